// A step sequencer driving "poly" through a note cable in the engine: the synth sounds where the
// sequencer's steps fall, and only there.
#include "catalogue/ModuleCatalogue.h"
#include "engine/SulvoEngine.h"

#include "support/PatchFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{

// The same patch is rendered for 4 seconds twice, once with the note cable and once without, each
// time in a new engine. The blocks are joined into one left-channel signal, and peaks over sample
// windows tell where the synth sounded. The run without the cable must be silent throughout. The
// cabled one must sound at the start, fade, and sound again one pattern later.
TEST (StepSequencerInEngine, ItsNotesReachAPolyThroughANoteCable)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;

    auto seq = mod ("seq", "stepseq").knob ("rate", 0.08f).knob ("swing", 0.0f);
    seq.desc.seqLength = 16;
    seq.desc.seqQuantMode = "chrom";
    // Every step starts inactive, so the pattern holds a single note and repeats after 16 * 6000 =
    // 96000 samples.
    seq.desc.seqSteps.assign (16, ModuleDesc::SeqStepDesc { false, 0, 0.8f, 0.5f, 1.0f, 1, false });
    seq.desc.seqSteps[0].active = true;      // one note every 16 quarter-beat steps: 2 s at 120 BPM
    auto synth = mod ("synth", "poly").knob ("decay", 0.0f);
    synth.desc.synthMode = "pluck";

    for (const bool cabled : { true, false })
    {
        SulvoEngine engine (true, false, builtinModuleTypes());
        engine.prepareForHost (kRate, kBlock);
        engine.setBpm (120.0);
        std::vector<CableDesc> cables { audio ("synth", "master") };
        if (cabled)
            cables.push_back (notes ("seq", "synth"));
        engine.syncModulesAndCables (modules ({ seq, synth, mod ("master", "master") }), cables, true);
        engine.setPlaying (true);

        std::vector<float> left;
        juce::AudioBuffer<float> buffer (2, kBlock);
        // 375 * 512 = 192000 samples, which takes in the notes at 0 and 96000 and ends just before
        // a third.
        for (int b = 0; b < 375; ++b)        // 4 s
        {
            buffer.clear();
            // The host's MIDI stays empty, so any note the synth plays comes from inside the
            // patch.
            juce::MidiBuffer midi;
            engine.processHostBlock (buffer, midi, nullptr);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
        }

        const auto peakIn = [&] (int from, int to)
        {
            float p = 0.0f;
            for (int i = from; i < to; ++i)
                p = std::max (p, std::abs (left[(std::size_t) i]));
            return p;
        };
        if (! cabled)
        {
            EXPECT_EQ (peakIn (0, (int) left.size()), 0.0f) << "no cable, no notes";
            continue;
        }
        // Notes at 0 and 96000: the synth takes a block's notes at the block's start (95744).
        EXPECT_GT (peakIn (0, 6000), 0.01f);
        // The first note must have died down before the second is due, or its ring could pass for
        // a new note in the next check.
        EXPECT_LT (peakIn (80000, 95744), 0.1f * peakIn (0, 6000));
        EXPECT_GT (peakIn (95744, 96256 + 6000), 0.01f);
        // The scan starts in the faded stretch and stops at the first sample above a fifth of the
        // second peak. If none is found it ends at 100000 and fails the upper bound below.
        int onset = 80000;
        while (onset < 100000 && std::abs (left[(std::size_t) onset]) < 0.2f * peakIn (95744, 102000))
            ++onset;
        EXPECT_GE (onset, 95744);
        // 96000 lies in the middle of the block from 187 * 512 = 95744 to 188 * 512 = 96256, so
        // the onset has to fall within that one block.
        EXPECT_LT (onset, 96256);
    }
}

} // namespace
} // namespace pelun::sulvo::test
