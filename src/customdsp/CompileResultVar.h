// Where compile results cross into JUCE: the page's result object and UTF-8 safe texts.
#pragma once

#include "customdsp/CustomDspCompiler.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace pelun::sulvo::customdsp
{

/** A compiler text as a juce::String; bytes that are not UTF-8 characters arrive as U+FFFD. */
juce::String toJuceText (std::string_view utf8);

/** The compile result object the page reads: "ok", "error", "errorLine", "name", "subtitle",
    "moduleType", "writesCv", "writesAudio", "writesMidi", "readsMidi", "instructionCount",
    "postInstructionCount", "maxVoices", "heavyWarning" and "params" ({ "id", "label",
    "defaultVal" } per knob), in that order. */
juce::var compileResultToVar (const CompileResult& result);

/** The result object of compiling code without running it: nothing is reset or published. */
juce::var validateScriptToVar (const juce::String& code);

} // namespace pelun::sulvo::customdsp
