// What the processor tests share: a page that records what the processor tells it, and state blobs.
#pragma once

#include "plugin/SulvoPluginProcessor.h"
#include "support/BuildOutputs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace pelun::sulvo::test
{

/** Stands in for the open page; registered with the processor as its active editor. */
class RecordingPage final : public HostPageLink
{
public:
    struct ParamEvent { juce::String id; float value; };

    explicit RecordingPage (SulvoPluginProcessor& p) : processor (p) { processor.registerActiveEditor (this); }
    ~RecordingPage() override { processor.unregisterActiveEditor (this); }

    void notifyHostStateChanged() override { ++stateRestores; }
    void notifyHostParamChanged (const juce::String& id, float value) override { paramEvents.push_back ({ id, value }); }

    int stateRestores = 0;
    std::vector<ParamEvent> paramEvents;

private:
    SulvoPluginProcessor& processor;
};

/** A host state blob as the processor writes it, with the given attributes and text. */
inline juce::MemoryBlock stateBlob (std::initializer_list<std::pair<const char*, juce::String>> attributes,
                                    const juce::String& text = {}, const char* tag = "SULVO_PLUGIN_STATE")
{
    juce::XmlElement xml (tag);
    for (const auto& [name, value] : attributes)
        xml.setAttribute (name, value);
    if (text.isNotEmpty())
        xml.addTextElement (text);

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

/** The one plug-in a built VST3 bundle holds, as a host scans it; null when the plug-ins are not
    built or the bundle holds anything else. */
inline std::unique_ptr<juce::PluginDescription> builtVst3Description (juce::VST3PluginFormat& format, bool effect)
{
    const auto bundle = builtVst3Bundle (effect);
    if (! bundle.isDirectory())
        return nullptr;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types.size() == 1 ? std::make_unique<juce::PluginDescription> (*types.getFirst()) : nullptr;
}

inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

} // namespace pelun::sulvo::test
