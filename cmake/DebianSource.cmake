# Libraries built from Debian's source packages: fetched with `apt-get
# source` (a deb-src line in apt's sources; scripts/install-deps adds one)
# and unpacked by dpkg-source with Debian's patches applied, into the build
# tree's _deps/. `found_file` is a file of the unpacked tree that shows it
# is there. Sets `${out}` to the unpacked tree's path.
function(cartfw_debian_source out package debian_version found_file)
    string(REGEX REPLACE "-[^-]*$" "" upstream "${debian_version}")
    set(deps "${CMAKE_BINARY_DIR}/_deps/${package}")
    set(source "${deps}/${package}-${upstream}")
    if(NOT EXISTS "${source}/${found_file}")
        file(REMOVE_RECURSE "${deps}")
        file(MAKE_DIRECTORY "${deps}")
        message(STATUS "Fetching Debian's ${package} ${debian_version} source package")
        execute_process(
            COMMAND apt-get source --only-source "${package}=${debian_version}"
            WORKING_DIRECTORY "${deps}"
            RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
        if(NOT status EQUAL 0 OR NOT EXISTS "${source}/${found_file}")
            message(FATAL_ERROR
                "apt-get source ${package}=${debian_version} failed: apt needs a deb-src line "
                "for Debian and dpkg-dev (scripts/install-deps sets up both).\n${errors}")
        endif()
    endif()
    set(${out} "${source}" PARENT_SCOPE)
endfunction()
