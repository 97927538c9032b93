# minizip, the reader of zip archives (DAT packs, ROM sets). The Linux build
# takes Debian's package (libminizip-dev). The Windows build compiles the
# reader of Debian's minizip source package (or CARTFW_MINIZIP_SOURCE) over
# the zlib of libz-mingw-w64-dev, linked statically as pugixml is.
set(CARTFW_MINIZIP_DEBIAN_VERSION "1.1-8+deb12u1" CACHE STRING
    "The Debian source package of minizip the Windows build compiles")
set(CARTFW_MINIZIP_SOURCE "" CACHE PATH
    "An unpacked minizip source tree for the Windows build (empty: fetch Debian's)")

include("${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake")

if(WIN32)
    enable_language(C)
    set(source "${CARTFW_MINIZIP_SOURCE}")
    if(NOT source)
        cartfw_debian_source(source minizip "${CARTFW_MINIZIP_DEBIAN_VERSION}" unzip.c)
    endif()
    add_library(cartfw_minizip STATIC "${source}/unzip.c" "${source}/ioapi.c")
    target_link_libraries(cartfw_minizip PUBLIC cartfw_zlib)
    # Not this project's code: built as it comes, its warnings not ours.
    target_compile_options(cartfw_minizip PRIVATE -w)
    set_target_properties(cartfw_minizip PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    target_include_directories(cartfw_minizip SYSTEM PUBLIC "${source}")
else()
    find_package(PkgConfig)
    if(PkgConfig_FOUND)
        pkg_check_modules(CARTFW_MINIZIP IMPORTED_TARGET minizip)
    endif()
    if(NOT CARTFW_MINIZIP_FOUND)
        message(FATAL_ERROR "cartrw needs minizip: install libminizip-dev (scripts/install-deps)")
    endif()
    add_library(cartfw_minizip INTERFACE)
    target_link_libraries(cartfw_minizip INTERFACE PkgConfig::CARTFW_MINIZIP)
endif()
