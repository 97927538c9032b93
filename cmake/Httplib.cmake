# cpp-httplib, the HTTP server of `cartrw gui`, and nlohmann's JSON.
#
# The server is the header-only form of cpp-httplib from Debian's source
# package (Debian's patches applied), on both builds: the same server code
# on Linux and Windows, without the TLS and compression that Debian's
# shared library is built with and a loopback page has no use for.
# CARTFW_HTTPLIB_SOURCE names an unpacked tree instead. Windows needs the
# posix thread model of MinGW-w64 (the toolchain file picks it) for the
# server's std::thread.
#
# JSON is nlohmann's header-only library from Debian's nlohmann-json3-dev;
# the Windows build takes the same headers.
set(CARTFW_HTTPLIB_DEBIAN_VERSION "0.11.4+ds-1+deb12u1" CACHE STRING
    "The Debian source package of cpp-httplib the gui compiles")
set(CARTFW_HTTPLIB_SOURCE "" CACHE PATH
    "An unpacked cpp-httplib source tree (empty: fetch Debian's)")
include("${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake")

set(httplib_source "${CARTFW_HTTPLIB_SOURCE}")
if(NOT httplib_source)
    cartfw_debian_source(httplib_source cpp-httplib "${CARTFW_HTTPLIB_DEBIAN_VERSION}" httplib.h)
endif()
add_library(cartfw_httplib INTERFACE)
# Not this project's code: its warnings are not ours.
target_include_directories(cartfw_httplib SYSTEM INTERFACE "${httplib_source}")
# poll() rather than select(): no limit on a socket's number. A listening
# queue of 5 (the library's) drops a burst of connections, and the page's
# own requests with them, for a second.
target_compile_definitions(cartfw_httplib INTERFACE CPPHTTPLIB_USE_POLL
                           CPPHTTPLIB_LISTEN_BACKLOG=128)
find_package(Threads REQUIRED)
target_link_libraries(cartfw_httplib INTERFACE Threads::Threads)
if(WIN32)
    target_link_libraries(cartfw_httplib INTERFACE ws2_32)
endif()

# nlohmann/json.hpp: the system's on Linux; for Windows the same headers,
# through a folder of their own (the cross build never searches /usr/include).
find_path(CARTFW_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT CARTFW_NLOHMANN_INCLUDE)
    message(FATAL_ERROR "cartrw gui needs nlohmann's JSON: install nlohmann-json3-dev (scripts/install-deps)")
endif()
add_library(cartfw_json INTERFACE)
if(WIN32)
    set(json_include "${CMAKE_BINARY_DIR}/_deps/nlohmann-include")
    file(MAKE_DIRECTORY "${json_include}")
    file(CREATE_LINK "${CARTFW_NLOHMANN_INCLUDE}/nlohmann" "${json_include}/nlohmann" SYMBOLIC)
    target_include_directories(cartfw_json SYSTEM INTERFACE "${json_include}")
else()
    target_include_directories(cartfw_json SYSTEM INTERFACE "${CARTFW_NLOHMANN_INCLUDE}")
endif()
