// Defaults of the patch records, deep copies, and the chord publishing of the shared context.
#include "patch/SharedMusicalContext.h"
#include "patch/SyncDivisions.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{

// Pins the values that patch records, the shared context and the sync division table start with,
// so a changed default fails here. The ModuleDesc tests read a fresh record, then write through a
// copy and look back at its source. The context tests call setChord and read the result through
// the atomics a reader would load, including the slots beyond the published size.
TEST (ModuleDesc, DefaultHoldsTheLaneChannelRingAndEnvelopeDefaults)
{
    const ModuleDesc m;
    // Each row is in the order steps, hits, rot, divIdx, note, matching the array built from the
    // lane below, so the first lane expects 16 steps with 5 hits.
    const std::array<std::array<int, 5>, 3> lanes {{ { 16, 5, 0, 0, 0 }, { 12, 4, 2, 0, 2 }, { 8, 3, 1, 1, 4 } }};
    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto& l = m.euclidLanes[i];
        EXPECT_EQ ((std::array<int, 5> { l.steps, l.hits, l.rot, l.divIdx, l.note }), lanes[i]);
        EXPECT_FALSE (l.muted);
    }
    for (const auto& c : m.mixerChannels)
    {
        EXPECT_EQ (c.gain, 0.8f);
        EXPECT_EQ (c.pan, 0.0f);
    }
    EXPECT_EQ (m.orbitRings, (std::array<bool, 3> { true, true, true }));
    EXPECT_EQ ((std::array<float, 4> { m.envA, m.envD, m.envS, m.envR }), (std::array<float, 4> { 0.06f, 0.42f, 0.56f, 0.40f }));
    EXPECT_TRUE (m.params.empty());
    EXPECT_TRUE (m.modOffsets.empty());
    EXPECT_EQ (m.cloudMode, "swell");
}

TEST (ModuleDesc, CopyIsIndependentOfItsSource)
{
    ModuleDesc source;
    // The containers written through the copy by index or key get an element first, so storage
    // shared between the two records would show up as a changed source.
    source.params["cutoff"] = 0.5f;
    source.drumPads.emplace_back();
    source.tracks.emplace_back();
    source.seqSteps.emplace_back();
    source.pluginMappedParams.push_back (3);

    ModuleDesc copy = source;
    copy.params["cutoff"] = 0.9f;
    copy.modOffsets["cutoff"] = 0.1f;
    copy.drumPads[0].steps[0] = 2;
    copy.tracks[0].volume = 0.1f;
    copy.seqSteps[0].offset = 5;
    copy.pluginMappedParams[0] = 7;

    EXPECT_EQ (source.params.at ("cutoff"), 0.5f);
    EXPECT_TRUE (source.modOffsets.empty());
    EXPECT_EQ (source.drumPads[0].steps[0], 0);
    EXPECT_EQ (source.tracks[0].volume, 0.8f);
    EXPECT_EQ (source.seqSteps[0].offset, 0);
    EXPECT_EQ (source.pluginMappedParams[0], 3);
}

// Reads every slot rather than the first chordSize, so the tests can see what an earlier chord
// left behind.
std::vector<int> publishedIntervals (const SharedMusicalContext& ctx)
{
    std::vector<int> out;
    for (const auto& i : ctx.chordIntervals)
        out.push_back (i.load());
    return out;
}

TEST (SharedMusicalContext, SetChordPublishesAtMostEightIntervals)
{
    SharedMusicalContext ctx;
    ChordState chord;
    chord.rootNote = 57;
    // Ten intervals meet eight slots: 26 and 29 are dropped, and the size reads 8, not 10.
    chord.intervals = { 0, 3, 7, 10, 14, 17, 21, 24, 26, 29 };
    ctx.setChord (chord);
    EXPECT_EQ (ctx.chordRootNote.load(), 57);
    EXPECT_EQ (ctx.chordSize.load(), 8);
    EXPECT_EQ (publishedIntervals (ctx), (std::vector<int> { 0, 3, 7, 10, 14, 17, 21, 24 }));

    // The shorter chord overwrites slot 0 alone and leaves 3 to 24 in place, so a reader has to
    // stop at chordSize.
    chord.intervals = { 5 };
    ctx.setChord (chord);
    EXPECT_EQ (ctx.chordSize.load(), 1);
    EXPECT_EQ (publishedIntervals (ctx), (std::vector<int> { 5, 3, 7, 10, 14, 17, 21, 24 }));
}

TEST (SharedMusicalContext, SetChordWithoutIntervalsKeepsThePreviousOnes)
{
    SharedMusicalContext ctx;
    ChordState chord;
    chord.rootNote = 62;
    // With no intervals the root still moves to 62, but the size reads 1 rather than 0.
    chord.intervals.clear();
    ctx.setChord (chord);
    EXPECT_EQ (ctx.chordRootNote.load(), 62);
    EXPECT_EQ (ctx.chordSize.load(), 1);
    EXPECT_EQ (publishedIntervals (ctx), (std::vector<int> { 0, 4, 7, 11, 14, 19, 0, 0 }));
}

TEST (SharedMusicalContext, StartsWithTheEngineDefaults)
{
    const SharedMusicalContext ctx;
    EXPECT_EQ (ctx.bpm.load(), 88.0);
    EXPECT_FALSE (ctx.playing.load());
    EXPECT_EQ (ctx.transportEpoch.load(), 1);
    EXPECT_TRUE (ctx.spatialEnabled.load());
    EXPECT_EQ (ctx.spatialIntensity.load(), 0.72f);
    EXPECT_EQ (ctx.transitionMs.load(), 450.0f);
    EXPECT_EQ (ctx.keyRootPc.load(), 2);
    // The last scale slot wraps around the octave: 2 + 11 = 13, which is 1 modulo 12.
    EXPECT_EQ (ctx.scalePcs[6].load(), 1);
}

TEST (SyncDivisions, RunFromASixteenthToFourBars)
{
    ASSERT_EQ (kSyncDivisions.size(), 9u);
    EXPECT_EQ (kSyncDivisions.front().label, "1/16");
    EXPECT_EQ (kSyncDivisions.front().beats, 0.25);
    EXPECT_EQ (kSyncDivisions[2].label, "1/8D");
    // Beats are quarter notes: a dotted eighth is 0.5 * 1.5 = 0.75, and four bars of four beats
    // make 16.
    EXPECT_EQ (kSyncDivisions[2].beats, 0.75);
    EXPECT_EQ (kSyncDivisions.back().label, "4 BAR");
    EXPECT_EQ (kSyncDivisions.back().beats, 16.0);
}

} // namespace
} // namespace pelun::sulvo
