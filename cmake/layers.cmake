# The library's folders (under library/) are layers. Each one is an object
# library whose include root holds its own folder and nothing else, and which
# names the layers it may use; only their roots reach it, and only its own
# root reaches a layer that uses it (the links are private). A header of a
# layer it does not name, above it or below, is then on no include path of
# the layer, so an include that climbs or skips the layers fails to build.

set(EGLSUB_LAYER_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# An include directory in which `#include "<folder>/..."` finds exactly the
# named source folders (paths from the source root; each is found by its last
# name).
function(eglsub_include_root name)
    set(root ${EGLSUB_LAYER_ROOTS}/${name})
    file(MAKE_DIRECTORY ${root})
    foreach(path IN LISTS ARGN)
        cmake_path(GET path FILENAME folder)
        if(NOT EXISTS ${root}/${folder})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${folder} SYMBOLIC)
        endif()
    endforeach()
    set(EGLSUB_INCLUDE_ROOT ${root} PARENT_SCOPE)
endfunction()

# eglsub_layer(<folder> [USES <layer>...]): the target eglsub_<folder>, an
# object library of library/<folder>'s sources (an interface library when the
# folder has headers only). A layer names every layer whose headers its own
# sources or headers include.
function(eglsub_layer folder)
    cmake_parse_arguments(LAYER "" "" "USES" ${ARGN})
    eglsub_include_root(${folder} library/${folder})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/library/${folder}/*.cpp)
    set(target eglsub_${folder})
    list(TRANSFORM LAYER_USES PREPEND eglsub_)
    if(sources)
        add_library(${target} OBJECT ${sources})
        target_include_directories(${target} PUBLIC ${EGLSUB_INCLUDE_ROOT})
        target_link_libraries(${target} PRIVATE ${LAYER_USES} project_options eglsub_library_options)
        set_property(GLOBAL APPEND PROPERTY EGLSUB_OBJECT_LAYERS ${target})
    else()
        # Headers only: nothing is compiled with them alone, so what they
        # use reaches whoever includes them.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${EGLSUB_INCLUDE_ROOT})
        target_link_libraries(${target} INTERFACE ${LAYER_USES})
    endif()
endfunction()

# The exported interface, written once in library/driver/exports.list: one symbol a
# line with its kind, and for data its size on the target. The version script
# and the symbols test's table are made from it.
function(eglsub_exports list_file version_script interface_table)
    file(STRINGS ${list_file} lines REGEX "^[^#]")
    set(globals "")
    set(rows "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
        list(LENGTH fields count)
        list(GET fields 0 name)
        list(GET fields 1 kind)
        if(kind STREQUAL "function" AND count EQUAL 2)
            string(APPEND rows "    {\"${name}\", elf::kTypeFunction, 0},\n")
        elseif(kind STREQUAL "data" AND count EQUAL 3)
            list(GET fields 2 size)
            if(size STREQUAL "pointer")
                set(size "sizeof(void*)")
            endif()
            string(APPEND rows "    {\"${name}\", elf::kTypeObject, ${size}},\n")
        else()
            message(FATAL_ERROR "${list_file}: cannot read \"${line}\"")
        endif()
        string(APPEND globals "        ${name};\n")
    endforeach()
    set(banner "generated from library/driver/exports.list; edit that file instead")
    file(CONFIGURE OUTPUT ${version_script} @ONLY CONTENT
         "/* @banner@ */\n{\n    global:\n@globals@    local:\n        *;\n};\n")
    file(CONFIGURE OUTPUT ${interface_table} @ONLY CONTENT "// @banner@\n@rows@")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()
