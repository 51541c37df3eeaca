# Include paths that keep each layer to what it may use.
#
# Sources name headers from the source root ("engines/MD.h"), but no shipped
# target gets the source root as an include path. Instead each layer has two
# trees of one-line forwarding headers in the build directory:
#   layers/<dir>/<dir>/...      every header under <dir>/, for the layer's own
#                               sources only (PRIVATE): its internals;
#   layers/<dir>-api/<dir>/...  the headers the layer declares public, for
#                               everything that links it;
#   layers/<dir>-for-<target>/<dir>/...  headers of a layer that one target
#                               of the layer above uses in its own sources
#                               only (the service's view of the engines):
#                               neither passed on to its users nor installed.
# A service source that names an engine-internal header, or a tool or the
# plug-in that names any engine header, then fails to compile. Tests, fuzzers and benchmarks look
# inside on purpose and link md2_whitebox for the whole source root.

# Writes forwarders for HEADERS (paths below the source root) under ROOT and
# removes any left from headers that are gone.
function(md2_write_forwarders root)
    set(wanted "")
    foreach(header IN LISTS ARGN)
        set(forwarder ${root}/${header})
        list(APPEND wanted ${forwarder})
        file(CONFIGURE OUTPUT ${forwarder}
             CONTENT "#include \"${PROJECT_SOURCE_DIR}/${header}\"\n" @ONLY)
    endforeach()
    file(GLOB_RECURSE existing ${root}/*.h)
    foreach(forwarder IN LISTS existing)
        if(NOT forwarder IN_LIST wanted)
            file(REMOVE ${forwarder})
        endif()
    endforeach()
endfunction()

# md2_layer_internals(TARGET DIR): TARGET's sources see every header of DIR/.
function(md2_layer_internals target dir)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    set(root ${PROJECT_BINARY_DIR}/layers/${dir})
    md2_write_forwarders(${root} ${headers})
    target_include_directories(${target} PRIVATE ${root})
endfunction()

# md2_layer_api(TARGET DIR HEADER...): TARGET's users see DIR/HEADER... (and
# TARGET's own sources do too). The list is kept on the target, in
# MD2_PUBLIC_HEADERS, for installation.
function(md2_layer_api target dir)
    set(headers "")
    foreach(name IN LISTS ARGN)
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/${name})
            message(FATAL_ERROR "md2_layer_api(${target}): no header ${dir}/${name}")
        endif()
        list(APPEND headers ${dir}/${name})
    endforeach()
    set(root ${PROJECT_BINARY_DIR}/layers/${dir}-api)
    md2_write_forwarders(${root} ${headers})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
    else()
        target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY MD2_PUBLIC_HEADERS ${headers})
endfunction()

# md2_layer_friend(DIR TARGET HEADER...): TARGET's own sources see
# DIR/HEADER...; TARGET's users do not, and nothing is installed.
function(md2_layer_friend dir target)
    set(headers "")
    foreach(name IN LISTS ARGN)
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/${name})
            message(FATAL_ERROR "md2_layer_friend(${dir} ${target}): no header ${dir}/${name}")
        endif()
        list(APPEND headers ${dir}/${name})
    endforeach()
    set(root ${PROJECT_BINARY_DIR}/layers/${dir}-for-${target})
    md2_write_forwarders(${root} ${headers})
    target_include_directories(${target} PRIVATE ${root})
endfunction()

# The whole source tree, for code that tests or measures internals.
add_library(md2_whitebox INTERFACE)
target_include_directories(md2_whitebox INTERFACE ${PROJECT_SOURCE_DIR})
