# The version of every artefact comes from project(VERSION) alone. A build
# from a git checkout whose HEAD is not the release tag v<version> appends
# the commit ("1.0.0+g0123456789ab"), so two builds that differ in source
# never carry the same version. The release date is the commit's date (or
# SOURCE_DATE_EPOCH when set), so that nothing depends on when it was built.
#
# Sets CARTFW_VERSION and CARTFW_RELEASE_DATE (YYYY-MM-DD).

set(CARTFW_VERSION "${PROJECT_VERSION}")
set(commit_time "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE commit_result ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" tag --points-at HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE tags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE commit_time
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" tags "${tags}")
    if(commit_result EQUAL 0 AND NOT "v${PROJECT_VERSION}" IN_LIST tags)
        set(CARTFW_VERSION "${PROJECT_VERSION}+g${commit}")
    endif()
    # Configure again when HEAD moves, so the version never goes stale.
    execute_process(COMMAND "${GIT_EXECUTABLE}" symbolic-ref -q HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(ref HEAD refs/tags ${branch})
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path ${ref}
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE git_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(git_path AND NOT IS_ABSOLUTE "${git_path}")
            set(git_path "${PROJECT_SOURCE_DIR}/${git_path}")
        endif()
        if(EXISTS "${git_path}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_path}")
        endif()
    endforeach()
endif()
# string(TIMESTAMP) follows SOURCE_DATE_EPOCH; without it or git (a source
# archive), the date is today's.
if(NOT commit_time STREQUAL "" AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    string(TIMESTAMP CARTFW_RELEASE_DATE "%Y-%m-%d" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
else()
    string(TIMESTAMP CARTFW_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
message(STATUS "cartfw ${CARTFW_VERSION} (${CARTFW_RELEASE_DATE})")
