// The floor every node stands on, generated for every module type with a node and every effect
// algorithm: any rate and block size, no heap on the audio thread, finite and bounded output at the
// knobs' extremes, the same output however the host cuts its blocks, mute, and a second prepare.
#include "support/ConformanceCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::test
{
namespace
{
// Full-scale noise into a resonance or a feedback loop rings up about tenfold; anything beyond this
// is a fault.
constexpr float kMaxPeak = 16.0f;
constexpr std::uint32_t kNoiseSeed = 3;
const std::vector<int> kHeldNotes { 48, 60, 67 };

void feed (NodeRig& rig, const ConformanceCase& c, bool noise = true, bool chunked = false)
{
    startCaseTransport (rig, c, chunked);
    if (noise)
        rig.setInput (input::noise (0.5f, kNoiseSeed));
    if (c.takesNotes)
        for (const auto note : kHeldNotes)
            rig.holdNote (note);
}

class Conformance : public ::testing::TestWithParam<std::size_t>
{
protected:
    const ConformanceCase& testCase() const { return conformanceCases()[GetParam()]; }
};

TEST_P (Conformance, StaysCleanAtEveryRateAndBlockSize)
{
    const auto& c = testCase();
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto block : { 1, 7, 64, 512, 4096 })
        {
            NodeRig rig (c.factory, c.desc, rate, block);
            rig.setAllocationCheck (false);   // reported through isClean, with the case
            feed (rig, c);
            // Two blocks at least, and enough samples for voices and lines to get going; the
            // one-sample blocks stay short, as they cost a call per sample.
            const auto samples = std::max<std::int64_t> (2 * block, block == 1 ? 1024 : 4096);
            EXPECT_TRUE (rig.renderSamples (samples).isClean (kMaxPeak)) << c.name << " at " << rate << " Hz, blocks of " << block;
        }
}

TEST_P (Conformance, StaysCleanWithEachKnobAtEitherEnd)
{
    const auto& c = testCase();
    for (const auto& key : c.keys)
        for (const auto value : { 0.0f, 1.0f })
            for (const auto noise : { true, false })
            {
                auto desc = DescBuilder { c.desc };
                desc.withParam (key, value);
                NodeRig rig (c.factory, desc);
                rig.setAllocationCheck (false);
                feed (rig, c, noise);
                EXPECT_TRUE (rig.render (0.1).isClean (kMaxPeak))
                    << c.name << " with " << key << " at " << value << (noise ? ", noise in" : ", silence in");
            }
}

TEST_P (Conformance, RendersTheSameHoweverTheBlocksAreCut)
{
    const auto& c = testCase();
    NodeRig rig (c.factory, c.desc);
    feed (rig, c, true, true);
    EXPECT_TRUE (rig.chunkingMatches (0.25, 1.0e-5f)) << c.name;
}

TEST_P (Conformance, MutedIsSilentOrPassesTheInputUnchanged)
{
    const auto& c = testCase();
    auto desc = DescBuilder { c.desc };
    desc.withMuted();
    NodeRig rig (c.factory, desc);
    feed (rig, c);
    const auto r = rig.render (0.1);
    if (! c.passesInputWhenMuted)
    {
        EXPECT_EQ (r.peak(), 0.0f) << c.name;
        return;
    }
    std::vector<float> expected ((std::size_t) r.numSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        input::noise (0.5f, kNoiseSeed) (expected.data(), ch, 0, (int) expected.size(), r.sampleRate);
        EXPECT_EQ (r.channels[(std::size_t) ch], expected) << c.name << " channel " << ch;
    }
}

TEST_P (Conformance, StaysCleanAfterASecondPrepare)
{
    const auto& c = testCase();
    NodeRig rig (c.factory, c.desc, 44100.0, 300);
    rig.prepare (96000.0, 700);               // a graph may prepare a node again at any time
    rig.setAllocationCheck (false);
    feed (rig, c);
    EXPECT_TRUE (rig.renderRandomBlocks (9600, 5).isClean (kMaxPeak)) << c.name;
}

TEST (ConformanceCases, TheTypesThatNeedTheTransportSoundInTheirRenders)
{
    std::vector<std::string> withTransport;
    for (const auto& c : conformanceCases())
    {
        if (! c.transport)
            continue;
        withTransport.push_back (c.name);
        NodeRig rig (c.factory, c.desc);
        feed (rig, c);
        EXPECT_GT (rig.render (0.25).peak(), 0.01f) << c.name;
    }
    EXPECT_EQ (withTransport, (std::vector<std::string> { "drone", "noise", "player" }));
}

INSTANTIATE_TEST_SUITE_P (Catalogue, Conformance, ::testing::Range<std::size_t> (0, conformanceCases().size()),
                          [] (const auto& info)
                          {
                              auto name = conformanceCases()[info.param].name;
                              std::replace (name.begin(), name.end(), '.', '_');
                              return name;
                          });

} // namespace
} // namespace pelun::sulvo::test
