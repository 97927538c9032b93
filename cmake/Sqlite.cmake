# SQLite, the DAT library's index. The Linux build takes Debian's package
# (libsqlite3-dev). The Windows build compiles the same release from Debian's
# source package (or CARTFW_SQLITE_SOURCE): its one-file form, sqlite3.c, is
# made from that tree by its own makefile with the build machine's compiler
# and tclsh, then compiled with MinGW-w64 and linked statically as pugixml is.
set(CARTFW_SQLITE_DEBIAN_VERSION "3.40.1-2+deb12u2" CACHE STRING
    "The Debian source package of SQLite the Windows build compiles")
set(CARTFW_SQLITE_SOURCE "" CACHE PATH
    "An unpacked SQLite source tree for the Windows build (empty: fetch Debian's)")

include("${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake")

if(WIN32)
    enable_language(C)
    set(source "${CARTFW_SQLITE_SOURCE}")
    if(NOT source)
        cartfw_debian_source(source sqlite3 "${CARTFW_SQLITE_DEBIAN_VERSION}" src/sqlite.h.in)
    endif()
    set(amalgamation "${CMAKE_BINARY_DIR}/_deps/sqlite3-amalgamation")
    if(NOT EXISTS "${amalgamation}/sqlite3.c")
        file(MAKE_DIRECTORY "${amalgamation}")
        message(STATUS "Making SQLite's sqlite3.c from ${source}")
        # The generators run on this machine: its own compiler, not MinGW's.
        execute_process(
            COMMAND env -u CC -u CFLAGS sh "${source}/configure" --disable-tcl --disable-readline
            WORKING_DIRECTORY "${amalgamation}" RESULT_VARIABLE status
            OUTPUT_QUIET ERROR_VARIABLE errors)
        if(status EQUAL 0)
            execute_process(COMMAND make sqlite3.c WORKING_DIRECTORY "${amalgamation}"
                            RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
        endif()
        if(NOT status EQUAL 0 OR NOT EXISTS "${amalgamation}/sqlite3.c")
            message(FATAL_ERROR "Making sqlite3.c failed (it needs cc, make and tclsh: "
                                "scripts/install-deps installs them).\n${errors}")
        endif()
    endif()
    add_library(cartfw_sqlite STATIC "${amalgamation}/sqlite3.c")
    target_compile_definitions(cartfw_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
                               SQLITE_DQS=0 SQLITE_DEFAULT_FOREIGN_KEYS=1)
    # Not this project's code: built as it comes, its warnings not ours.
    target_compile_options(cartfw_sqlite PRIVATE -w)
    set_target_properties(cartfw_sqlite PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    target_include_directories(cartfw_sqlite SYSTEM PUBLIC "${amalgamation}")
else()
    find_package(SQLite3)
    if(NOT SQLite3_FOUND)
        message(FATAL_ERROR "cartrw needs SQLite: install libsqlite3-dev (scripts/install-deps)")
    endif()
    add_library(cartfw_sqlite INTERFACE)
    target_link_libraries(cartfw_sqlite INTERFACE SQLite::SQLite3)
endif()
