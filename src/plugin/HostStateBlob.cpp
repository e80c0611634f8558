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

} // namespace pelun::sulvo
