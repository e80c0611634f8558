# Runs the configure-time JUCE patch in script mode on a small module made here. CASE chooses the
# patch: "present" must write the patched copy, "missing" and "twice" must stop the configure step.
cmake_minimum_required (VERSION 3.22)
include ("${SULVO_SOURCE_DIR}/cmake/SulvoJucePatch.cmake")

file (REMOVE_RECURSE "${WORK}")
set (JUCE_MODULES_DIR "${WORK}/modules")
set (SULVO_JUCE_PATCHED_DIR "${WORK}/patched")
file (WRITE "${JUCE_MODULES_DIR}/juce_fake/juce_fake.cpp"
      "#include <juce_fake/native/inner.h>\r\nint pollTimeoutMs = 0;\r\nint other = 0;\r\nint other = 0;\r\n")
file (WRITE "${JUCE_MODULES_DIR}/juce_fake/native/inner.h" "#pragma once\n")

if (CASE STREQUAL "present")
    sulvo_patch_juce_module (juce_fake FILE juce_fake.cpp REPLACE "int pollTimeoutMs = 0;\n" WITH "int pollTimeoutMs = 10; // a; b\n")
    file (READ "${SULVO_JUCE_PATCHED_DIR}/juce_fake/juce_fake.cpp" patched)
    string (FIND "${patched}" "int pollTimeoutMs = 10; // a; b\n" replaced)
    string (FIND "${patched}" "#include <${SULVO_JUCE_PATCHED_DIR}/juce_fake/native/inner.h>" included)
    if (replaced EQUAL -1 OR included EQUAL -1 OR NOT EXISTS "${SULVO_JUCE_PATCHED_DIR}/juce_fake/native/inner.h")
        message (FATAL_ERROR "the patched copy is wrong:\n${patched}")
    endif()
elseif (CASE STREQUAL "missing")
    sulvo_patch_juce_module (juce_fake FILE juce_fake.cpp REPLACE "int pollTimeoutMs = 5;" WITH "int pollTimeoutMs = 10;")
elseif (CASE STREQUAL "twice")
    sulvo_patch_juce_module (juce_fake FILE juce_fake.cpp REPLACE "int other = 0;" WITH "int other = 1;")
else()
    message (FATAL_ERROR "unknown CASE '${CASE}'")
endif()
