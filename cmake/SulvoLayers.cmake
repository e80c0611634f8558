# sulvo_layer (<folder> [USES_JUCE] [USES <folder>...]): the folder src/<folder> as the static
# library sulvo_<folder>, linked to the layers it uses. Its files may include only its own headers
# and those of the layers it may use, directly or through another; the configure step fails on any
# other include of a layer's header, naming the file.
include ("${CMAKE_CURRENT_LIST_DIR}/SulvoIncludeCheck.cmake")

set (SULVO_LAYER_NAMES dsp io patch node graph harmony deck modules effects customdsp hosting update
                       library engine catalogue editor plugin)

function (sulvo_layer name)
    cmake_parse_arguments (ARG "USES_JUCE" "" "USES" ${ARGN})
    set (folder "${CMAKE_CURRENT_SOURCE_DIR}/${name}")

    # What the layer may include: itself, what it uses, and what those may include.
    set (allowed ${ARG_USES})
    foreach (used IN LISTS ARG_USES)
        get_property (below GLOBAL PROPERTY SULVO_LAYER_ALLOWED_${used})
        list (APPEND allowed ${below})
    endforeach()
    list (REMOVE_DUPLICATES allowed)
    set_property (GLOBAL PROPERTY SULVO_LAYER_ALLOWED_${name} ${allowed})

    sulvo_layer_include_faults (faults "${folder}" "${name}" "${allowed}" "${SULVO_LAYER_NAMES}")
    if (faults)
        string (REPLACE ";" "\n  " shown "${faults}")
        message (FATAL_ERROR "Includes across the floors:\n  ${shown}")
    endif()

    file (GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
    # The plug-in entry points belong to each plug-in's own target.
    list (FILTER sources EXCLUDE REGEX ".*Entry\\.cpp$")
    set (target sulvo_${name})
    add_library (${target} STATIC ${sources})
    target_include_directories (${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    list (TRANSFORM ARG_USES PREPEND sulvo_ OUTPUT_VARIABLE used_targets)
    target_link_libraries (${target} PUBLIC ${used_targets} sulvo_sanitize PRIVATE sulvo_warnings)
    if (ARG_USES_JUCE)
        # JUCE's headers to compile; its objects only on the final link line, after every layer
        # that calls them (whoever links a layer links sulvo_juce once).
        target_link_libraries (${target} PUBLIC sulvo_juce_headers INTERFACE "$<LINK_ONLY:sulvo_juce>")
    endif()

    # Most of a file's compile is JUCE's headers: a folder's files compile eight to a unit, so they
    # are parsed once per eight. Names at file scope must therefore be unique within a folder; a file
    # with a using-directive at file scope compiles on its own, since the directive would reach the
    # files after it in the unit.
    set (count 0)
    foreach (source IN LISTS sources)
        file (STRINGS "${source}" directives REGEX "^using namespace")
        if (directives)
            continue()
        endif()
        math (EXPR unit "${count} / 8")
        math (EXPR count "${count} + 1")
        set_source_files_properties ("${source}" PROPERTIES UNITY_GROUP "${name}_${unit}")
    endforeach()
    set_target_properties (${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)

    set (SULVO_LAYERS ${SULVO_LAYERS} ${target} PARENT_SCOPE)
endfunction()
