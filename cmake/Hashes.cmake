# The check values' libraries: zlib (CRC-32; also the zip reader's inflate)
# and libtomcrypt (MD5, SHA-1, SHA-256). The Linux build takes Debian's
# packages (zlib1g-dev, libtomcrypt-dev). The Windows build takes zlib from
# Debian's libz-mingw-w64-dev and compiles the hashes of Debian's libtomcrypt
# source package (or CARTFW_TOMCRYPT_SOURCE), linked statically as pugixml is.
set(CARTFW_TOMCRYPT_DEBIAN_VERSION "1.18.2-6" CACHE STRING
    "The Debian source package of libtomcrypt the Windows build compiles")
set(CARTFW_TOMCRYPT_SOURCE "" CACHE PATH
    "An unpacked libtomcrypt source tree for the Windows build (empty: fetch Debian's)")

include("${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake")

if(WIN32)
    enable_language(C)
    find_library(CARTFW_ZLIB_STATIC NAMES libz.a REQUIRED)
    find_path(CARTFW_ZLIB_INCLUDE zlib.h REQUIRED)
    add_library(cartfw_zlib INTERFACE)
    target_link_libraries(cartfw_zlib INTERFACE "${CARTFW_ZLIB_STATIC}")
    target_include_directories(cartfw_zlib SYSTEM INTERFACE "${CARTFW_ZLIB_INCLUDE}")

    set(source "${CARTFW_TOMCRYPT_SOURCE}")
    if(NOT source)
        cartfw_debian_source(source libtomcrypt "${CARTFW_TOMCRYPT_DEBIAN_VERSION}"
                             src/hashes/sha2/sha256.c)
    endif()
    add_library(cartfw_tomcrypt STATIC
        "${source}/src/hashes/md5.c" "${source}/src/hashes/sha1.c"
        "${source}/src/hashes/sha2/sha256.c" "${source}/src/misc/crypt/crypt_argchk.c"
        "${source}/src/misc/compare_testvector.c" "${source}/src/misc/zeromem.c"
        "${source}/src/misc/burn_stack.c")
    # Only the three hashes; the same definitions for whoever includes it.
    target_compile_definitions(cartfw_tomcrypt PUBLIC LTC_NOTHING LTC_MD5 LTC_SHA1 LTC_SHA256
                               LTC_NO_TEST)
    # Not this project's code: built as it comes, its warnings not ours.
    target_compile_options(cartfw_tomcrypt PRIVATE -w)
    set_target_properties(cartfw_tomcrypt PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    target_include_directories(cartfw_tomcrypt SYSTEM PUBLIC "${source}/src/headers")
else()
    find_package(ZLIB)
    find_package(PkgConfig)
    if(PkgConfig_FOUND)
        pkg_check_modules(CARTFW_TOMCRYPT IMPORTED_TARGET libtomcrypt)
    endif()
    if(NOT ZLIB_FOUND OR NOT CARTFW_TOMCRYPT_FOUND)
        message(FATAL_ERROR
            "cartfw needs zlib and libtomcrypt: install zlib1g-dev and libtomcrypt-dev "
            "(scripts/install-deps)")
    endif()
    add_library(cartfw_zlib INTERFACE)
    target_link_libraries(cartfw_zlib INTERFACE ZLIB::ZLIB)
    add_library(cartfw_tomcrypt INTERFACE)
    target_link_libraries(cartfw_tomcrypt INTERFACE PkgConfig::CARTFW_TOMCRYPT)
endif()
