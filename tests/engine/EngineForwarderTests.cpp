// The page's commands to single nodes through the engine: drum pads and pad samples, the envelope's
// manual trigger, the audio input's test strum, and no effect on a module of another type.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "support/PatchFixtures.h"

#include "modules/adsr/AdsrEnvelopeNode.h"
#include "modules/audioin/AudioInputNode.h"
#include "modules/drums/DrumTestSupport.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun::sulvo::test
{
namespace
{

// Sends page commands for single modules to an engine that holds one drums, one adsr, one audioin
// and one poly module, then reads the effect from the nodes themselves. The fixture syncs that
// patch without cables before each test. Triggers are followed by rendered blocks of silence
// before the node state is read, while sample loading, clearing and slot removal are read back
// from the telemetry without a render. The helpers look a node up by module id on each call, so
// they hold no reference to it between calls.
class EngineForwarders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ModuleDesc drumModule = mod ("d", "drums");
        // With the sequencer off, the pad flashes seen later come from the commands a test sends.
        drumModule.drumSeqEnabled = false;
        for (int p = 0; p < AnalogDrumsNode::maxPads; ++p)
            drumModule.drumPads.push_back (drumPad ("kick"));
        engine.syncModulesAndCables ({ drumModule, mod ("e", "adsr"), mod ("a", "audioin"), mod ("p", "poly") }, {}, false);
    }

    template <typename Node>
    Node& node (const char* id)
    {
        // An unknown id makes at() throw and a wrong Node type makes the reference cast throw, so
        // a mistaken lookup fails the test at once.
        return dynamic_cast<Node&> (*SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
    }

    AnalogDrumsNode& drums() { return node<AnalogDrumsNode> ("d"); }

    std::vector<int> flashingPads()
    {
        std::vector<int> pads;
        // Pads are collected in rising order, so a test can compare the whole result with a
        // literal list and also catch a pad that should have stayed quiet.
        for (int p = 0; p < AnalogDrumsNode::maxPads; ++p)
            if (drums().padFlash[(std::size_t) p].load() > 0.0f)
                pads.push_back (p);
        return pads;
    }

    std::vector<bool> loadedPads()
    {
        std::vector<bool> loaded;
        // The local keeps the telemetry alive while the loop walks an array that lives inside it.
        const auto telemetry = drums().getPadTelemetryVar();
        for (const auto& pad : *telemetry["pads"].getArray())
            loaded.push_back ((bool) pad["loaded"]);
        return loaded;
    }

    bool strumming()
    {
        for (const auto& v : node<AudioInputNode> ("a").strumVoices())
            if (v.active)
                return true;
        return false;
    }

    void render (int blocks = 1) { renderHostBlocks (engine, blocks, 0.0f); }

    SulvoEngine engine { true, false, builtinModuleTypes() };
    // The signal is a sine at half amplitude that moves 0.05 radians per step.
    const juce::MemoryBlock wav = wavOf (48000.0, 1, 2400, [] (int i, int) { return 0.5f * std::sin ((float) i * 0.05f); });
};

struct PadCase { int asked, played; };

class EngineDrumPadAudition : public EngineForwarders, public ::testing::WithParamInterface<PadCase> {};

// Triggering clamps its index: -3 plays pad 0 and 14 plays pad 9.
TEST_P (EngineDrumPadAudition, PlaysTheAskedPadClampedToTheTen)
{
    engine.triggerDrumPad ("d", GetParam().asked);
    render();
    EXPECT_EQ (flashingPads(), std::vector<int> { GetParam().played });
}

INSTANTIATE_TEST_SUITE_P (Pads, EngineDrumPadAudition, ::testing::Values (
    PadCase { -3, 0 }, PadCase { 0, 0 }, PadCase { 4, 4 }, PadCase { 9, 9 }, PadCase { 14, 9 }));

TEST_F (EngineForwarders, PadSamplesLoadClearAndMoveThroughTheEngine)
{
    const auto file = juce::File::createTempFile (".wav");
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getSize()));

    EXPECT_TRUE (engine.loadSampleIntoDrumPad ("d", 2, file));
    EXPECT_TRUE (engine.loadSampleFromMemoryIntoDrumPad ("d", 3, wav, "hit.wav"));
    // Sixteen bytes cannot hold a complete WAV header, so the load must report false. Both failing
    // loads aim at pad 4, which must then still read as unloaded.
    EXPECT_FALSE (engine.loadSampleFromMemoryIntoDrumPad ("d", 4, juce::MemoryBlock (16), "short.wav"));
    EXPECT_FALSE (engine.loadSampleIntoDrumPad ("d", 4, file.getSiblingFile ("absent.wav")));
    EXPECT_EQ (loadedPads(), (std::vector<bool> { false, false, true, true, false, false, false, false, false, false }));

    // Pads outside 0..9 are not cleared, not even the nearest one.
    engine.clearDrumPadSample ("d", 10);
    engine.clearDrumPadSample ("d", -1);
    EXPECT_EQ (loadedPads(), (std::vector<bool> { false, false, true, true, false, false, false, false, false, false }));
    engine.clearDrumPadSample ("d", 2);
    EXPECT_EQ (loadedPads(), (std::vector<bool> { false, false, false, true, false, false, false, false, false, false }));

    // Removing a slot moves the ones above it down.
    engine.removeDrumPadSampleSlot ("d", 0);
    // Slot 0 was empty, yet its removal shifts the sample from pad 3 to pad 2, and the list still
    // reports ten pads.
    EXPECT_EQ (loadedPads(), (std::vector<bool> { false, false, true, false, false, false, false, false, false, false }));
    file.deleteFile();
}

TEST_F (EngineForwarders, EnvelopeManualCommandsGateAndReleaseIt)
{
    auto& envelope = node<AdsrEnvelopeNode> ("e");
    engine.triggerAdsrManual ("e", 1);
    render (4);
    EXPECT_GT (envelope.getLevel(), 0.0f);
    EXPECT_NE (envelope.getStage(), (int) adsr::Stage::idle);
    // Attack, decay and sustain would each pass here, so the test does not depend on how far four
    // blocks carry the envelope.
    EXPECT_NE (envelope.getStage(), (int) adsr::Stage::release);

    engine.triggerAdsrManual ("e", 0);
    render();
    EXPECT_EQ (envelope.getStage(), (int) adsr::Stage::release);
}

TEST_F (EngineForwarders, AudioInputStrumsItsTestChordOnRequest)
{
    // A block rendered before the request shows that the chord does not start by itself.
    render();
    EXPECT_FALSE (strumming());
    engine.triggerTestGuitar ("a");
    render();
    EXPECT_TRUE (strumming());
}

TEST_F (EngineForwarders, CommandsForAnotherTypeOrAnUnknownIdChangeNothing)
{
    // Each of the three id lists leaves out the one module whose type answers the command, and
    // adds an id that is not in the patch.
    for (const char* id : { "p", "e", "a", "nobody", "" })
    {
        engine.triggerDrumPad (id, 1);
        engine.clearDrumPadSample (id, 1);
        engine.removeDrumPadSampleSlot (id, 1);
        EXPECT_FALSE (engine.loadSampleFromMemoryIntoDrumPad (id, 1, wav, "hit.wav")) << id;
    }
    for (const char* id : { "d", "p", "a", "nobody" })
        engine.triggerAdsrManual (id, 1);
    for (const char* id : { "d", "p", "e", "nobody" })
        engine.triggerTestGuitar (id);

    // Four blocks give a wrongly accepted trigger time to show in the node state.
    render (4);
    EXPECT_TRUE (flashingPads().empty());
    EXPECT_EQ (node<AdsrEnvelopeNode> ("e").getStage(), (int) adsr::Stage::idle);
    EXPECT_FALSE (strumming());
}

} // namespace
} // namespace pelun::sulvo::test
