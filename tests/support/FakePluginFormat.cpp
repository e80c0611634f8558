/*
 * Stands in for a plug-in format with recipes kept in memory under their identifiers. add
 * registers a recipe and returns its description; createPluginInstance finds the recipe again
 * through the description's fileOrIdentifier and builds an instance with its own copy. Buses and
 * parameters are fixed when the instance is constructed, and the parameters' order is also the
 * layout of the saved state.
 */
#include "support/FakePluginFormat.h"

namespace pelun::sulvo::test
{
namespace
{
class FakeEditor final : public juce::AudioProcessorEditor
{
public:
    // A JUCE editor needs its size set before its constructor ends, since the host reads it from
    // there.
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
    // Atomic, because a host may write the value on one thread while another reads it.
    std::atomic<float> value { 0.5f };
};
} // namespace

juce::PluginDescription describe (const FakePluginRecipe& recipe)
{
    juce::PluginDescription d;
    d.name = recipe.name;
    d.descriptiveName = recipe.name;
    d.manufacturerName = recipe.manufacturer;
    d.pluginFormatName = recipe.format;
    d.category = recipe.isInstrument ? "Synth" : "Fx";
    d.fileOrIdentifier = recipe.identifier;
    d.isInstrument = recipe.isInstrument;
    d.numInputChannels = recipe.numInputs;
    d.numOutputChannels = 2;
    // The hash depends only on the identifier's text, so describing the same recipe again gives
    // the same id.
    d.uniqueId = d.deprecatedUid = recipe.uniqueId != 0 ? recipe.uniqueId : recipe.identifier.hashCode();
    return d;
}

juce::AudioProcessor::BusesProperties FakePluginInstance::busesOf (const FakePluginRecipe& recipe)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    auto buses = BusesProperties();
    if (recipe.numInputs > 0)
        buses = buses.withInput ("In", stereo);
    if (recipe.sidechain)
        buses = buses.withInput ("Side", stereo, false);
    buses = buses.withOutput ("Out", stereo);
    // The main output counts as the first, so two extra outputs are named "Out 2" and "Out 3".
    for (int i = 0; i < recipe.extraOutputs; ++i)
        buses = buses.withOutput ("Out " + juce::String (i + 2), stereo, false);
    return buses;
}

// The buses are made from the argument, not from the recipe member, because the base class is
// constructed before that member exists.
FakePluginInstance::FakePluginInstance (const FakePluginRecipe& s)
    : juce::AudioPluginInstance (busesOf (s)),
      recipe (s)
{
    for (int i = 0; i < recipe.numParams; ++i)
    {
        const auto paramName = recipe.paramName != nullptr ? recipe.paramName (i) : "Param " + juce::String (i);
        addHostedParameter (std::make_unique<FakeParam> ("p" + juce::String (i), paramName));
    }
}

juce::AudioProcessorEditor* FakePluginInstance::createEditor()
{
    if (! recipe.editorSize.has_value())
        return nullptr;
    return new FakeEditor (*this, recipe.editorSize->first, recipe.editorSize->second);
}

void FakePluginInstance::getStateInformation (juce::MemoryBlock& data)
{
    // With false, the stream overwrites the block's old contents instead of appending. Four
    // parameters give 16 bytes.
    juce::MemoryOutputStream out (data, false);
    for (auto* param : getParameters())
        out.writeFloat (param->getValue());
}

void FakePluginInstance::setStateInformation (const void* data, int size)
{
    ++stateRestores;
    juce::MemoryInputStream in (data, (size_t) size, false);
    // Short data restores as many parameters as it has whole floats for: 10 bytes set the first
    // two, and the others keep their values. Values outside 0..1 are clamped here, as setValue
    // stores what it is given.
    for (auto* param : getParameters())
        if (in.getNumBytesRemaining() >= 4)
            param->setValue (juce::jlimit (0.0f, 1.0f, in.readFloat()));
}

juce::PluginDescription FakePluginFormat::add (FakePluginRecipe recipe)
{
    // The format's own name replaces the recipe's before describe runs, so the description names
    // the format that can create it.
    recipe.format = name;
    const auto d = describe (recipe);
    // A recipe with an identifier already in use replaces the earlier one; instances already made
    // keep their own copy.
    recipes[recipe.identifier] = std::move (recipe);
    return d;
}

void FakePluginFormat::createPluginInstance (const juce::PluginDescription& d, double rate, int block,
                                             PluginCreationCallback callback)
{
    // Recorded before the lookup, so a request that fails also shows here, while instancesCreated
    // counts only successes.
    lastRequestedRate = rate;
    lastRequestedBlock = block;
    const auto found = recipes.find (d.fileOrIdentifier);
    if (found == recipes.end() || found->second.failToCreate)
        return callback (nullptr, found == recipes.end() ? "no such fake plug-in" : juce::String());
    ++instancesCreated;
    auto instance = std::make_unique<FakePluginInstance> (found->second);
    // This sets the rate and block size without calling prepareToPlay, so a new instance still has
    // prepares at 0. The callback then runs before this function returns.
    instance->setRateAndBufferSizeDetails (rate, block);
    callback (std::move (instance), {});
}

} // namespace pelun::sulvo::test
