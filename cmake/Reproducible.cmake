# Two builds of one commit, in any two directories, give the same bytes.
#
# MD2_SOURCE_DATE_EPOCH: the time stamp every package carries. It is the
# environment's SOURCE_DATE_EPOCH if set, else the commit's time, else (a
# tree without git) the date of the newest entry of packaging/changelog.
# CPack gets it through the project config file (cmake/CPackProject.cmake.in).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    set(epoch "")
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
        string(REGEX REPLACE "^ -- .*  " "" date "${trailer}")
        execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no source date: set SOURCE_DATE_EPOCH (seconds since 1970)")
endif()
set(MD2_SOURCE_DATE_EPOCH ${epoch})
# string(TIMESTAMP) and configure-time tools read it from the environment.
set(ENV{SOURCE_DATE_EPOCH} ${epoch})

# Optimised objects name no build path: the source and build trees map to
# "." in __FILE__ and in any debug information.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
endif()
