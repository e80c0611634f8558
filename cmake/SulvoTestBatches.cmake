# Registers a GoogleTest program with CTest in batches of cases, each batch one process: where
# starting a test program costs more than most of its cases (a sanitizer's start-up, JUCE's), one
# process per case spends most of a run starting processes. The cases are listed when CTest starts,
# as gtest_discover_tests does; suites named "...Slow", "...Display" and "...Browser" get batches of
# their own, labelled "slow", "display" and "browser" (a display suite's process starts its own X server);
# a "...BrowserDisplay" suite carries both "browser" and "display".
#
# Run with -P, this file writes the batches of one program (see sulvo_add_test_batches).

if (CMAKE_SCRIPT_MODE_FILE)
    execute_process (COMMAND "${EXECUTABLE}" --gtest_list_tests
                     WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                     OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
    if (NOT result EQUAL 0)
        message (FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
    endif()

    string (REPLACE "|" ";" environment "${ENVIRONMENT}")
    set (script "")
    set (number 0)

    # Writes one CTest entry running the filter.
    function (sulvo_emit_batch title filter label)
        math (EXPR next "${number} + 1")
        set (number ${next} PARENT_SCOPE)
        string (LENGTH "${next}" digits)
        set (padded "${next}")
        if (digits LESS 2)
            set (padded "0${next}")
        endif()
        set (name "${PREFIX}#${padded} ${title}")
        set (labels "${PREFIX}")
        if (label)
            list (APPEND labels ${label})
        endif()
        string (APPEND script
            "add_test ([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
            "set_tests_properties ([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
            " TIMEOUT ${TIMEOUT} LABELS [==[${labels}]==] ENVIRONMENT [==[${environment}]==])\n")
        set (script "${script}" PARENT_SCOPE)
    endfunction()

    # Suites in listing order, each with its cases.
    set (suites "")
    string (REPLACE "\n" ";" lines "${listing}")
    foreach (line IN LISTS lines)
        string (REGEX REPLACE "[ \t]+#.*$" "" line "${line}")
        if (line MATCHES "^  ([^ ]+)$")
            list (APPEND cases_${suite_id} "${CMAKE_MATCH_1}")
        elseif (line MATCHES "^([^ ]+)\\.$")
            list (LENGTH suites suite_id)
            set (suite_${suite_id} "${CMAKE_MATCH_1}")
            set (cases_${suite_id} "")
            list (APPEND suites ${suite_id})
        endif()
    endforeach()

    # Whole suites are packed until a batch holds about BATCH cases; a larger suite is cut into
    # near-equal parts that name their cases.
    set (open_filter "")
    set (open_count 0)
    set (open_first "")
    set (open_last "")
    macro (sulvo_close_open_batch)
        if (open_count GREATER 0)
            if (open_first STREQUAL open_last)
                sulvo_emit_batch ("${open_first}" "${open_filter}" "")
            else()
                sulvo_emit_batch ("${open_first} .. ${open_last}" "${open_filter}" "")
            endif()
        endif()
        set (open_filter "")
        set (open_count 0)
    endmacro()

    foreach (id IN LISTS suites)
        set (suite "${suite_${id}}")
        list (LENGTH cases_${id} count)
        if (count EQUAL 0)
            continue()
        endif()
        set (label "")
        if (suite MATCHES "BrowserDisplay$")
            set (label "browser;display")
        elseif (suite MATCHES "(Slow|Display|Browser)$")
            string (TOLOWER "${CMAKE_MATCH_1}" label)
        endif()

        if (NOT label AND count LESS BATCH)
            math (EXPR total "${open_count} + ${count}")
            if (total GREATER BATCH)
                sulvo_close_open_batch()
            endif()
            if (open_count EQUAL 0)
                set (open_filter "${suite}.*")
                set (open_first "${suite}")
            else()
                string (APPEND open_filter ":${suite}.*")
            endif()
            set (open_last "${suite}")
            math (EXPR open_count "${open_count} + ${count}")
            continue()
        endif()

        math (EXPR parts "(${count} + ${BATCH} - 1) / ${BATCH}")
        if (parts LESS_EQUAL 1)
            sulvo_emit_batch ("${suite}" "${suite}.*" "${label}")
            continue()
        endif()
        set (index 0)
        foreach (part RANGE 1 ${parts})
            # Part k takes cases [count·(k−1)/parts, count·k/parts).
            math (EXPR end "${count} * ${part} / ${parts}")
            set (filter "")
            while (index LESS end)
                list (GET cases_${id} ${index} case)
                if (filter STREQUAL "")
                    set (filter "${suite}.${case}")
                else()
                    string (APPEND filter ":${suite}.${case}")
                endif()
                math (EXPR index "${index} + 1")
            endwhile()
            sulvo_emit_batch ("${suite} part ${part} of ${parts}" "${filter}" "${label}")
        endforeach()
    endforeach()
    sulvo_close_open_batch()

    file (WRITE "${OUTPUT}" "${script}")
    return()
endif()

set (SULVO_TEST_BATCHES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# sulvo_add_test_batches (target BATCH n WORKING_DIRECTORY dir TIMEOUT s ENVIRONMENT a=b c=d ...)
function (sulvo_add_test_batches target)
    cmake_parse_arguments (PARSE_ARGV 1 arg "" "BATCH;WORKING_DIRECTORY;TIMEOUT" "ENVIRONMENT")
    set (batches "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches.cmake")
    set (include "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches_include.cmake")
    string (REPLACE ";" "|" environment "${arg_ENVIRONMENT}")
    string (CONFIGURE [==[
if (EXISTS "$<TARGET_FILE:@target@>")
    if (NOT EXISTS "@batches@" OR "$<TARGET_FILE:@target@>" IS_NEWER_THAN "@batches@")
        execute_process (COMMAND "@CMAKE_COMMAND@"
            "-DEXECUTABLE=$<TARGET_FILE:@target@>" "-DOUTPUT=@batches@" "-DPREFIX=@target@"
            "-DBATCH=@arg_BATCH@" "-DWORKING_DIRECTORY=@arg_WORKING_DIRECTORY@" "-DTIMEOUT=@arg_TIMEOUT@"
            "-DENVIRONMENT=@environment@" -P "@SULVO_TEST_BATCHES_SCRIPT@"
            RESULT_VARIABLE result)
        if (NOT result EQUAL 0)
            add_test (@target@_NOT_LISTED @target@_NOT_LISTED)
            return()
        endif()
    endif()
    include ("@batches@")
else()
    add_test (@target@_NOT_BUILT @target@_NOT_BUILT)
endif()
]==] content @ONLY)
    file (GENERATE OUTPUT "${include}" CONTENT "${content}")
    set_property (DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
