# The floors' include rule, usable from the configure step and on its own as a script:
#   cmake -D FOLDER=<dir of one layer> -D LAYER=<its name> -D ALLOWED=a,b -D LAYERS=all,layer,names -P SulvoIncludeCheck.cmake
# A file of the layer may include "<x>/..." only where x is the layer itself, one of ALLOWED, or
# no layer at all (a generated or third-party path).

cmake_policy (SET CMP0057 NEW)   # if (... IN_LIST ...), also when run on its own

# Sets <out> to one line per include that breaks the rule, empty when there is none.
function (sulvo_layer_include_faults out folder layer allowed layers)
    file (GLOB_RECURSE files "${folder}/*.h" "${folder}/*.cpp" "${folder}/*.hpp" "${folder}/*.h.in")
    set (faults "")
    string (REPLACE ";" ", " may_use "${allowed}")
    foreach (file IN LISTS files)
        file (STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
        foreach (line IN LISTS includes)
            string (REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*$" "\\1" used "${line}")
            if (used STREQUAL layer OR NOT used IN_LIST layers OR used IN_LIST allowed)
                continue()
            endif()
            file (RELATIVE_PATH shown "${folder}/.." "${file}")
            string (STRIP "${line}" line)
            list (APPEND faults "${shown}: ${line} (${layer} may use: ${may_use})")
        endforeach()
    endforeach()
    set (${out} "${faults}" PARENT_SCOPE)
endfunction()

if (CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    string (REPLACE "," ";" allowed "${ALLOWED}")
    string (REPLACE "," ";" layers "${LAYERS}")
    sulvo_layer_include_faults (faults "${FOLDER}" "${LAYER}" "${allowed}" "${layers}")
    if (faults)
        string (REPLACE ";" "\n  " shown "${faults}")
        message (FATAL_ERROR "Includes across the floors:\n  ${shown}")
    endif()
endif()
