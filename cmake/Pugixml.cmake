# pugixml, the XML reader of the DAT files. The Linux build takes Debian's
# package (libpugixml-dev). The Windows build compiles the same release from
# Debian's source package, fetched with `apt-get source` (a deb-src line in
# apt's sources; scripts/install-deps adds one) and unpacked by dpkg-source
# with Debian's patches applied, or from CARTFW_PUGIXML_SOURCE when given.
# Either way the library is linked statically into cartrw.exe, so the
# program stays one file.
set(CARTFW_PUGIXML_DEBIAN_VERSION "1.13-0.2" CACHE STRING
    "The Debian source package of pugixml the Windows build compiles")
set(CARTFW_PUGIXML_SOURCE "" CACHE PATH
    "An unpacked pugixml source tree for the Windows build (empty: fetch Debian's)")

include("${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake")

function(cartfw_pugixml_from_source)
    set(source "${CARTFW_PUGIXML_SOURCE}")
    if(NOT source)
        cartfw_debian_source(source pugixml "${CARTFW_PUGIXML_DEBIAN_VERSION}" src/pugixml.cpp)
    endif()
    add_library(cartfw_pugixml STATIC "${source}/src/pugixml.cpp")
    # Not this project's code: built as it comes, its warnings not ours.
    target_compile_options(cartfw_pugixml PRIVATE -w)
    set_target_properties(cartfw_pugixml PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    target_include_directories(cartfw_pugixml SYSTEM PUBLIC "${source}/src")
    add_library(pugixml::pugixml ALIAS cartfw_pugixml)
endfunction()

if(WIN32)
    cartfw_pugixml_from_source()
else()
    find_package(pugixml 1.9 CONFIG)
    if(NOT pugixml_FOUND)
        message(FATAL_ERROR "cartrw needs pugixml: install libpugixml-dev (scripts/install-deps)")
    endif()
endif()
