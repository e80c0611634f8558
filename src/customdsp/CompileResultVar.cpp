// Where compile results cross into JUCE.
#include "customdsp/CompileResultVar.h"

#include "customdsp/ScriptText.h"

namespace pelun::sulvo::customdsp
{

// Turns the outcome of a compile into the dynamic object the page reads. Validation compiles the
// script into a program that is dropped on return and hands only the result to the conversion,
// which passes each text through the UTF-8 repair here before it becomes a property. No state is
// kept between calls.
juce::String toJuceText (std::string_view utf8)
{
    const auto valid = toValidUtf8 (utf8);
    return juce::String::fromUTF8 (valid.data(), static_cast<int> (valid.size()));
}

juce::var compileResultToVar (const CompileResult& result)
{
    auto* object = new juce::DynamicObject();
    // Holds a reference from the start, so the object is freed if a later step throws and
    // otherwise lives on in the returned var.
    const juce::var holder (object);
    object->setProperty ("ok", result.ok);
    object->setProperty ("error", toJuceText (result.error));
    object->setProperty ("errorLine", result.errorLine);
    object->setProperty ("name", toJuceText (result.name));
    object->setProperty ("subtitle", toJuceText (result.subtitle));
    object->setProperty ("moduleType", toJuceText (result.moduleType));
    object->setProperty ("writesCv", result.writesCv);
    object->setProperty ("writesAudio", result.writesAudio);
    object->setProperty ("writesMidi", result.writesMidi);
    object->setProperty ("readsMidi", result.readsMidi);
    object->setProperty ("instructionCount", result.instructionCount);
    object->setProperty ("postInstructionCount", result.postInstructionCount);
    object->setProperty ("maxVoices", result.maxVoices);
    object->setProperty ("heavyWarning", result.heavyWarning);

    juce::Array<juce::var> params;
    for (const auto& knob : result.params)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", toJuceText (knob.id));
        entry->setProperty ("label", toJuceText (knob.label));
        entry->setProperty ("defaultVal", static_cast<double> (knob.defaultVal));
        params.add (juce::var (entry));
    }
    object->setProperty ("params", params);
    return holder;
}

juce::var validateScriptToVar (const juce::String& code)
{
    CompiledProgram program;
    CompileResult result;
    // The returned bool can be ignored: result.ok says the same, and a failed compile still gives
    // the page an object, with error and errorLine set.
    Compiler::compile (code.toStdString(), program, result);
    return compileResultToVar (result);
}

} // namespace pelun::sulvo::customdsp
