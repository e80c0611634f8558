// A plug-in format of the tests' own: instances made from a recipe, with chosen names, parameters
// and editors, that record how they were prepared. Named "VST3" or "LV2" to stand in for either.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>

namespace pelun::sulvo::test
{

struct FakePluginRecipe
{
    juce::String identifier;        // the description's file or identifier
    juce::String name = "Fake";
    juce::String manufacturer = "Fakers";
    juce::String format = "VST3";
    int numParams = 4;
    std::function<juce::String (int)> paramName {};   // empty: "Param " + index
    std::optional<std::pair<int, int>> editorSize {}; // none: no editor of its own
    bool isInstrument = false;
    int numInputs = 2;
    bool failToCreate = false;      // the format answers with no instance and no error text
    int uniqueId = 0;               // 0: from the identifier's hash
    bool sidechain = false;         // a stereo side-chain input, off until the host enables it
    int extraOutputs = 0;           // stereo outputs after the main one, off until enabled
};

/** A description as a scan of the recipe would give. */
juce::PluginDescription describe (const FakePluginRecipe& recipe);

class FakePluginInstance final : public juce::AudioPluginInstance
{
public:
    explicit FakePluginInstance (const FakePluginRecipe& recipe);

    void fillInPluginDescription (juce::PluginDescription& d) const override { d = describe (recipe); }
    const juce::String getName() const override { return recipe.name; }
    void prepareToPlay (double rate, int block) override { preparedRate = rate; preparedBlock = block; ++prepares; }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return recipe.isInstrument; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return recipe.editorSize.has_value(); }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    /** The state is the parameters' values, one float each. */
    void getStateInformation (juce::MemoryBlock& data) override;
    void setStateInformation (const void* data, int size) override;

    /** Sets a parameter as a plug-in's own window would: notifying listeners on the calling thread. */
    void moveParam (int index, float value) { getParameters()[index]->setValueNotifyingHost (value); }

    const FakePluginRecipe recipe;
    std::atomic<double> preparedRate { 0.0 };
    std::atomic<int> preparedBlock { 0 };
    std::atomic<int> prepares { 0 };
    int stateRestores = 0;

private:
    static BusesProperties busesOf (const FakePluginRecipe& recipe);
};

class FakePluginFormat final : public juce::AudioPluginFormat
{
public:
    explicit FakePluginFormat (juce::String formatName = "VST3") : name (std::move (formatName)) {}

    /** Makes the recipe's plug-in creatable; its description, as the known list should hold it. */
    juce::PluginDescription add (FakePluginRecipe recipe);

    /** Every instance made so far keeps its rate here (the last one's). */
    double lastRequestedRate = 0.0;
    int lastRequestedBlock = 0;
    int instancesCreated = 0;

    juce::String getName() const override { return name; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& id) override { return recipes.count (id) != 0; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription& d) override { return recipes.count (d.fileOrIdentifier) != 0; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double rate, int block, PluginCreationCallback) override;

    juce::String name;
    std::map<juce::String, FakePluginRecipe> recipes;
};

} // namespace pelun::sulvo::test
