/*
 * Builds saved-state blobs without a processor instance: a patch is packed as the processor's own
 * binary XML, and that block can then be wrapped as base64 text for a VST3 or LV2 host.
 */
#include "plugin/HostStateBlob.h"

#include "plugin/SulvoPluginProcessor.h"

namespace pelun::sulvo
{

juce::MemoryBlock hostStateForPatch (const juce::String& patchJson)
{
    std::array<float, kHostParams.size()> defaults {};
    for (std::size_t slot = 0; slot < kHostParams.size(); ++slot)
        defaults[slot] = kHostParams[slot].def;

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*SulvoPluginProcessor::makeStateElement (defaults, patchJson), state);
    return state;
}

juce::MemoryBlock asVst3HostState (const juce::MemoryBlock& processorState)
{
    juce::XmlElement vst3State ("VST3PluginState");
    vst3State.createNewChildElement ("IComponent")->addTextElement (processorState.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (vst3State, wrapped);
    return wrapped;
}

juce::MemoryBlock asLv2HostState (const juce::String& lv2StateTemplate, const juce::MemoryBlock& processorState)
{
    // Each search runs only if the one before it succeeded, so a miss carries -1 through to the
    // empty return.
    const auto at = lv2StateTemplate.indexOf ("StateString>");
    const auto open = at < 0 ? -1 : lv2StateTemplate.indexOfChar (at, '"');
    const auto close = open < 0 ? -1 : lv2StateTemplate.indexOfChar (open + 1, '"');
    if (close < 0)
        return {};
    // Replaces only what lies between the quotes: quotes at 10 and 15 give start 11, length 4.
    const auto text = lv2StateTemplate.replaceSection (open + 1, close - open - 1, processorState.toBase64Encoding());
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

} // namespace pelun::sulvo
