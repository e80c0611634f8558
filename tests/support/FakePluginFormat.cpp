#include "support/FakePluginFormat.h"

namespace pelun::sulvo::test
{
namespace
{
class FakeEditor final : public juce::AudioProcessorEditor
{
public:
    FakeEditor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};
/** A plain 0..1 value, as hosted plug-ins' parameters are. */
class FakeParam final : public juce::AudioPluginInstance::HostedParameter
{
public:
    FakeParam (juce::String parameterId, juce::String parameterName) : id (std::move (parameterId)), name (std::move (parameterName)) {}
    float getValue() const override { return value.load(); }
    void setValue (float v) override { value.store (v); }
    float getDefaultValue() const override { return 0.5f; }
    juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return id; }

private:
    const juce::String id, name;
    std::atomic<float> value { 0.5f };
};
} // namespace

juce::PluginDescription describe (const FakePluginSpec& spec)
{
    juce::PluginDescription d;
    d.name = spec.name;
    d.descriptiveName = spec.name;
    d.manufacturerName = spec.manufacturer;
    d.pluginFormatName = spec.format;
    d.category = spec.isInstrument ? "Synth" : "Fx";
    d.fileOrIdentifier = spec.identifier;
    d.isInstrument = spec.isInstrument;
    d.numInputChannels = spec.numInputs;
    d.numOutputChannels = 2;
    d.uniqueId = d.deprecatedUid = spec.uniqueId != 0 ? spec.uniqueId : spec.identifier.hashCode();
    return d;
}

juce::AudioProcessor::BusesProperties FakePluginInstance::busesOf (const FakePluginSpec& spec)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    auto buses = BusesProperties();
    if (spec.numInputs > 0)
        buses = buses.withInput ("In", stereo);
    if (spec.sidechain)
        buses = buses.withInput ("Side", stereo, false);
    buses = buses.withOutput ("Out", stereo);
    for (int i = 0; i < spec.extraOutputs; ++i)
        buses = buses.withOutput ("Out " + juce::String (i + 2), stereo, false);
    return buses;
}

FakePluginInstance::FakePluginInstance (const FakePluginSpec& s)
    : juce::AudioPluginInstance (busesOf (s)),
      spec (s)
{
    for (int i = 0; i < spec.numParams; ++i)
    {
        const auto paramName = spec.paramName != nullptr ? spec.paramName (i) : "Param " + juce::String (i);
        addHostedParameter (std::make_unique<FakeParam> ("p" + juce::String (i), paramName));
    }
}

juce::AudioProcessorEditor* FakePluginInstance::createEditor()
{
    if (! spec.editorSize.has_value())
        return nullptr;
    return new FakeEditor (*this, spec.editorSize->first, spec.editorSize->second);
}

void FakePluginInstance::getStateInformation (juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out (data, false);
    for (auto* param : getParameters())
        out.writeFloat (param->getValue());
}

void FakePluginInstance::setStateInformation (const void* data, int size)
{
    ++stateRestores;
    juce::MemoryInputStream in (data, (size_t) size, false);
    for (auto* param : getParameters())
        if (in.getNumBytesRemaining() >= 4)
            param->setValue (juce::jlimit (0.0f, 1.0f, in.readFloat()));
}

juce::PluginDescription FakePluginFormat::add (FakePluginSpec spec)
{
    spec.format = name;
    const auto d = describe (spec);
    specs[spec.identifier] = std::move (spec);
    return d;
}

void FakePluginFormat::createPluginInstance (const juce::PluginDescription& d, double rate, int block,
                                             PluginCreationCallback callback)
{
    lastRequestedRate = rate;
    lastRequestedBlock = block;
    const auto found = specs.find (d.fileOrIdentifier);
    if (found == specs.end() || found->second.failToCreate)
        return callback (nullptr, found == specs.end() ? "no such fake plug-in" : juce::String());
    ++instancesCreated;
    auto instance = std::make_unique<FakePluginInstance> (found->second);
    instance->setRateAndBufferSizeDetails (rate, block);
    callback (std::move (instance), {});
}

} // namespace pelun::sulvo::test
