// A patch the page loads and the same patch the host restores: one reading, the same sound.
#include "MainComponentRig.h"
#include "plugin/PluginFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

// A saw through a comb, which tunes to the harmony node's chord, with a random walk moving the
// saw's cutoff: voices, progression and modulation draws all come from the seed. No harmony state,
// so the progression is drawn from the seed too.
const char* const seededRecord = R"({
    "bpm": 112, "seed": 77, "spatial": { "enabled": true, "intensity": 0.4 }, "name": "loaded",
    "modules": [ { "id": "p", "type": "poly", "synthWave": "saw", "sx": 0.3 },
                 { "id": "k", "type": "chaos", "chaosMode": "woggle", "params": { "rate": 1.0 } },
                 { "id": "f", "type": "fx", "fxEngine": "comb", "params": { "mix": 1.0 } },
                 { "id": "m", "type": "master" } ],
    "cables": [ { "id": "c1", "kind": "audio", "fromAct": "p", "toAct": "f" },
                { "id": "c2", "kind": "audio", "fromAct": "f", "toAct": "m" },
                { "id": "c3", "kind": "mod", "fromAct": "k", "toAct": "p", "toParam": "cutoff", "depth": 0.6 } ] })";

constexpr int kBlock = 512;

/** A chord held from the first block, a control tick every other block; the left channel. */
std::vector<float> render (SulvoEngine& engine, const std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>& block)
{
    std::vector<float> left;
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0)
            for (const int note : { 48, 55, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        block (buffer, midi);
        if (b % 2 == 1)
            engine.tickControlRate (1.0f / 60.0f);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
    }
    return left;
}

std::vector<float> restoredByTheHost()
{
    SulvoPluginProcessor p (false);
    restore (p, stateBlob ({}, seededRecord));
    p.prepareToPlay (48000.0, kBlock);
    return render (p.getEngine(), [&] (auto& buffer, auto& midi) { p.processBlock (buffer, midi); });
}

/** The arguments of the page's "syncGraph" for a loaded record: its graph, no restart, and the
    record's other keys (as the page's patch model sends them); without the keys, an edit's. */
std::vector<float> loadedByThePage (bool withRecordKeys)
{
    MainComponentRig rig;
    rig.engine.prepareForHost (48000.0, kBlock);
    const auto record = juce::JSON::parse (seededRecord);
    auto fields = record.getDynamicObject()->clone();
    fields->removeProperty ("modules");
    fields->removeProperty ("cables");
    juce::Array<juce::var> args { record["modules"], record["cables"] };
    if (withRecordKeys)
    {
        args.add (false);
        args.add (juce::var (fields.get()));
    }
    rig.call ("syncGraph", args);

    if (withRecordKeys)
    {
        const auto& context = rig.engine.getContext();
        EXPECT_EQ (SulvoEngineProbe (rig.engine).getPatchSeed(), 77u);
        EXPECT_EQ (context.bpm.load(), 112.0);
        EXPECT_EQ (context.spatialIntensity.load(), 0.4f);
    }
    return render (rig.engine, [&] (auto& buffer, auto& midi) { rig.engine.processHostBlock (buffer, midi, nullptr); });
}

TEST (PageLoad, ASeededPatchLoadedByThePagePlaysTheBitsTheHostsRestorePlays)
{
    const auto host = restoredByTheHost();
    ASSERT_GT (*std::max_element (host.begin(), host.end()), 0.01f);
    EXPECT_EQ (host, restoredByTheHost());
    EXPECT_EQ (loadedByThePage (true), host);

    // The graph alone, as an edit sends it, leaves the seed behind: voices start at random phases.
    EXPECT_NE (loadedByThePage (false), host);
}

} // namespace
} // namespace pelun::sulvo::test
