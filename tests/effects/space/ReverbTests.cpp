// The eight-mode reverb: decay times, freeze, stereo spread, predelay and crossfaded mode changes.
#include "effects/space/WorldClassReverbDual.h"
#include "effects/slot/EffectSlotNode.h"
#include "support/NodeRig.h"
#include "effects/FxSignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pelun::sulvo::fx::test
{
namespace
{

using Params = WorldClassReverb::Params;
using pelun::sulvo::test::makeDesc;
using pelun::sulvo::test::NodeRig;
namespace input = pelun::sulvo::test::input;
constexpr const char* kReverbModeNames[] { "hall", "blossom", "mist", "nebula", "plate", "room", "massive", "void" };

Params wetOnly (int mode)
{
    Params p;
    p.mode = mode;
    p.mix = 1.0f;
    p.predelay = 0.0f;
    p.shimmer = 0.0f;
    return p;
}

/** Runs a reverb over a signal in blocks of 512. */
void run (WorldClassReverb& reverb, Stereo& s, const Params& p, int from = 0, int to = -1)
{
    to = to < 0 ? s.size() : to;
    for (int start = from; start < to; start += 512)
    {
        const auto n = std::min (512, to - start);
        reverb.process (s.left.data() + start, s.right.data() + start, n, p);
    }
}

/** Decay time from the backward-integrated energy of both channels, fitted between -5 and -25 dB
    and extended to 60 dB. */
double decaySeconds (const Stereo& s, int start)
{
    std::vector<double> edc (static_cast<std::size_t> (s.size() - start));
    double acc = 0.0;
    for (int i = s.size() - 1; i >= start; --i)
    {
        const auto k = static_cast<std::size_t> (i);
        acc += static_cast<double> (s.left[k]) * s.left[k] + static_cast<double> (s.right[k]) * s.right[k];
        edc[static_cast<std::size_t> (i - start)] = acc;
    }
    const auto total = edc.front();
    int at5 = -1, at25 = -1;
    for (std::size_t i = 0; i < edc.size(); ++i)
    {
        const auto db = 10.0 * std::log10 (edc[i] / total);
        if (at5 < 0 && db <= -5.0)
            at5 = static_cast<int> (i);
        if (at25 < 0 && db <= -25.0)
        {
            at25 = static_cast<int> (i);
            break;
        }
    }
    if (at5 < 0 || at25 < 0)
        return -1.0;
    return 3.0 * (at25 - at5) / kRate;
}

double correlation (const std::vector<float>& a, const std::vector<float>& b, int start, int end)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = start; i < end; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        ab += static_cast<double> (a[k]) * b[k];
        aa += static_cast<double> (a[k]) * a[k];
        bb += static_cast<double> (b[k]) * b[k];
    }
    return ab / std::sqrt (aa * bb + 1.0e-30);
}

double rms (const Stereo& s, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        sum += static_cast<double> (s.left[k]) * s.left[k] + static_cast<double> (s.right[k]) * s.right[k];
    }
    return std::sqrt (sum / (2.0 * (end - start)));
}

Stereo noise (int n, float amplitude, std::uint32_t seed)
{
    Stereo s (n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-amplitude, amplitude);
    for (int i = 0; i < n; ++i)
    {
        s.left[static_cast<std::size_t> (i)] = u (rng);
        s.right[static_cast<std::size_t> (i)] = u (rng);
    }
    return s;
}

//==============================================================================
// The lines lose 60 dB over the decay time the decay control names. Small sizes keep every line's
// gain inside its limits, and full warp makes the feedback a pure Hadamard mix, which loses
// nothing, so the time is the formula's alone (below full warp the blend with the lines' own
// signal is not energy-preserving and the tail dies sooner).
struct DecayCase { int mode; float decay; double expectedSeconds; };

class ReverbDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P (ReverbDecay, AnImpulseDiesAwayOverTheDecayTime)
{
    const auto c = GetParam();
    WorldClassReverb reverb;
    reverb.prepare (kRate);
    auto p = wetOnly (c.mode);
    p.decay = c.decay;
    p.size = 0.2f;
    p.warp = 1.0f;
    p.damp = 0.0f;
    p.lowcut = 0.0f;
    constexpr int settle = 24000;       // the size glides to its value first
    Stereo s (settle + static_cast<int> (2.2 * c.expectedSeconds * kRate));
    s.left[settle] = s.right[settle] = 1.0f;
    run (reverb, s, p);
    ASSERT_TRUE (allFinite (s.left) && allFinite (s.right));
    const auto t60 = decaySeconds (s, settle);
    EXPECT_NEAR (t60, c.expectedSeconds, 0.2 * c.expectedSeconds) << kReverbModeNames[c.mode];
}

// 0.38 x 250^(d^1.22) s, room 0.25 x 48^(d^1.2) s. At full warp the diffuser rings for about
// 0.8 s (1.5 s in the big modes), so the times chosen lie well above that.
INSTANTIATE_TEST_SUITE_P (Modes, ReverbDecay, ::testing::Values (
    DecayCase { 0, 0.3f, 0.38 * std::pow (250.0, std::pow (0.3, 1.22)) },
    DecayCase { 0, 0.45f, 0.38 * std::pow (250.0, std::pow (0.45, 1.22)) },
    DecayCase { 1, 0.3f, 0.38 * std::pow (250.0, std::pow (0.3, 1.22)) },
    DecayCase { 2, 0.3f, 0.38 * std::pow (250.0, std::pow (0.3, 1.22)) },
    DecayCase { 3, 0.3f, 0.38 * std::pow (250.0, std::pow (0.3, 1.22)) },
    DecayCase { 4, 0.3f, 0.38 * std::pow (250.0, std::pow (0.3, 1.22)) },
    DecayCase { 5, 0.7f, 0.25 * std::pow (48.0, std::pow (0.7, 1.2)) },
    DecayCase { 6, 0.55f, 0.38 * std::pow (250.0, std::pow (0.55, 1.22)) },
    DecayCase { 7, 0.55f, 0.38 * std::pow (250.0, std::pow (0.55, 1.22)) }));

TEST (Reverb, DecayAtTheTopHoldsTheTailNearlyForeverWhateverTheSize)
{
    for (const auto size : { 0.0f, 1.0f })
    {
        WorldClassReverb reverb;
        reverb.prepare (kRate);
        auto p = wetOnly (Params {}.mode);
        p.decay = 0.99f;
        p.size = size;
        p.warp = 1.0f;
        p.damp = 0.0f;
        auto s = noise (4 * 48000, 0.3f, 3);
        for (int i = 24000; i < s.size(); ++i)
            s.left[static_cast<std::size_t> (i)] = s.right[static_cast<std::size_t> (i)] = 0.0f;
        run (reverb, s, p);
        // A line gain of 0.9992 per pass loses well under 6 dB in two seconds at any size, once
        // the damping has taken the highs.
        const auto early = rms (s, 72000, 96000), late = rms (s, 168000, 192000);
        EXPECT_GT (late, 0.5 * early) << size;
    }
}

//==============================================================================
class ReverbFreeze : public ::testing::TestWithParam<int> {};

TEST_P (ReverbFreeze, HoldsTheTailsLevelAndIgnoresNewInput)
{
    const auto mode = GetParam();
    auto p = wetOnly (mode);
    p.decay = 0.4f;
    constexpr int freezeAt = 48000, loudAt = 48000 + 14400, end = 48000 * 4;

    const auto render = [&] (bool loudLater) {
        WorldClassReverb reverb;
        reverb.prepare (kRate);
        auto s = noise (end, 0.3f, 5);
        auto loud = noise (end, 0.9f, 9);
        for (int i = freezeAt; i < end; ++i)
        {
            const auto k = static_cast<std::size_t> (i);
            const auto on = loudLater && i >= loudAt;
            s.left[k] = on ? loud.left[k] : 0.0f;
            s.right[k] = on ? loud.right[k] : 0.0f;
        }
        run (reverb, s, p, 0, freezeAt);
        auto frozen = p;
        frozen.frozen = true;
        run (reverb, s, frozen, freezeAt, end);
        return s;
    };
    const auto quiet = render (false);
    const auto loud = render (true);
    ASSERT_TRUE (allFinite (quiet.left) && allFinite (loud.left));

    // Level steady within 1.5 dB from half a second in to the end, where unfrozen it would have
    // dropped by far more than that (decay time about 1.6 s).
    const auto first = rms (quiet, freezeAt + 24000, freezeAt + 48000);
    const auto last = rms (quiet, end - 24000, end);
    EXPECT_GT (first, 0.01) << kReverbModeNames[mode];
    EXPECT_NEAR (20.0 * std::log10 (last / first), 0.0, 1.5) << kReverbModeNames[mode];

    // Input arriving 300 ms into the freeze is shut out by about 110 dB.
    float most = 0.0f;
    for (int i = loudAt; i < end; ++i)
        most = std::max (most, std::abs (loud.left[static_cast<std::size_t> (i)] - quiet.left[static_cast<std::size_t> (i)]));
    EXPECT_LT (most, 1.0e-4f * static_cast<float> (first) * 10.0f) << kReverbModeNames[mode];
}

INSTANTIATE_TEST_SUITE_P (Modes, ReverbFreeze, ::testing::Values (0, 4, 5, 6, 7));

//==============================================================================
TEST (Reverb, EachModeSpreadsAMonoInputIntoTwoDifferentChannels)
{
    for (int mode = 0; mode < 8; ++mode)
    {
        WorldClassReverb reverb;
        reverb.prepare (kRate);
        auto s = noise (48000, 0.3f, 21);
        s.right = s.left;                                    // mono in
        run (reverb, s, wetOnly (mode));
        EXPECT_LT (std::abs (correlation (s.left, s.right, 12000, 48000)), 0.6) << kReverbModeNames[mode];
        EXPECT_GT (rms (s, 12000, 48000), 0.01) << kReverbModeNames[mode];
    }
}

TEST (Reverb, PredelayMovesTheOnsetByAQuarterSecondAtMost)
{
    const auto onset = [] (float predelay) {
        WorldClassReverb reverb;
        reverb.prepare (kRate);
        auto p = wetOnly (WorldClassReverb::plate);
        p.mod = 0.0f;
        Stereo s (48000);
        run (reverb, s, [&] { auto q = p; q.predelay = predelay; return q; }(), 0, 24000);   // predelay glides in
        s.left[24000] = s.right[24000] = 1.0f;
        p.predelay = predelay;
        run (reverb, s, p, 24000, 48000);
        for (int i = 24000; i < 48000; ++i)
            if (std::abs (s.left[static_cast<std::size_t> (i)]) > 1.0e-4f)
                return i;
        return -1;
    };
    const auto none = onset (0.0f), full = onset (1.0f), half = onset (0.5f);
    ASSERT_GT (none, 0);
    // The diffuser's modulation (two samples a stage) moves the first arrival a little.
    EXPECT_NEAR (full - none, 0.25 * kRate, 16.0);
    EXPECT_NEAR (half - none, 0.125 * kRate, 16.0);
}

TEST (Reverb, ShimmerAddsTheOctaveAboveAndVoidTheOctaveBelow)
{
    const auto bandRatio = [] (int mode, float shimmer, double hz) {
        WorldClassReverb reverb;
        reverb.prepare (kRate);
        auto p = wetOnly (mode);
        p.shimmer = shimmer;
        p.decay = 0.7f;
        p.damp = 0.0f;
        p.lowcut = 0.0f;
        auto s = sine (96000, 440.0, kRate, 0.3f);
        run (reverb, s, p);
        return bandEnergy (s.left, 96000 - 16384, 14, hz * 0.97, hz * 1.03, kRate)
             / bandEnergy (s.left, 96000 - 16384, 14, 440.0 * 0.97, 440.0 * 1.03, kRate);
    };
    EXPECT_GT (bandRatio (WorldClassReverb::hall, 1.0f, 880.0), 10.0 * bandRatio (WorldClassReverb::hall, 0.0f, 880.0));
    EXPECT_GT (bandRatio (WorldClassReverb::voidMode, 1.0f, 220.0), 10.0 * bandRatio (WorldClassReverb::voidMode, 0.0f, 220.0));
}

TEST (Reverb, ClearingTheLinesBitByBitLeavesTrueSilence)
{
    WorldClassReverb reverb;
    reverb.prepare (kRate);
    auto s = noise (24000, 0.5f, 2);
    run (reverb, s, wetOnly (0));
    EXPECT_FALSE (reverb.linesClear());
    int steps = 0;
    while (! reverb.clearLines (4096))
        ++steps;
    EXPECT_GT (steps, 10);                                   // it really is spread
    reverb.resetStates();
    Stereo silence (24000);
    run (reverb, silence, wetOnly (0));
    EXPECT_EQ (rms (silence, 0, 24000), 0.0);
}

//==============================================================================
// Mode changes in the pair, heard on a steady tone through short, long and random blocks.
constexpr float kTone = 0.25f;

/** The pair under a steady tone. */
class ReverbPair
{
public:
    explicit ReverbPair (const BlockPattern& b) : tone (b, kRate, 250.0, kTone) { pair.prepare (kRate); }

    /** The largest step in n samples rendered with p. */
    float render (int n, const Params& p, float transitionMs = 450.0f)
    {
        return tone.render (n, [&] (float* l, float* r, int size) { pair.process (l, r, size, p, transitionMs); });
    }

    WorldClassReverbDual pair;

private:
    ToneThroughBlocks tone;
};

Params withMode (int mode)
{
    Params p;
    p.mode = mode;
    return p;
}

TEST (ReverbPair, ModeChangesCrossfadeWithoutAClickAndCompleteAtAnyBlockSize)
{
    for (const auto& blocks : kChangeBlockPatterns)
    {
        ReverbPair rig (blocks);
        const auto steady = rig.render (48000, withMode (0));
        for (const auto to : { 4, 6, 5, 7, 0 })
        {
            const auto step = rig.render (96000, withMode (to));
            EXPECT_FALSE (rig.pair.isCrossfading()) << blocks.name << " to " << kReverbModeNames[to];
            EXPECT_EQ (rig.pair.currentMode(), to) << blocks.name;
            // The tone moves 0.033 of its amplitude per sample; a cut tail would jump by far more.
            EXPECT_LT (step, std::max (1.5f * steady, 0.5f * kTone)) << blocks.name << " to " << kReverbModeNames[to];
        }
    }
}

TEST (ReverbPair, AChangeDuringAFadeWaitsForItSoTheFadingTailIsNeverCut)
{
    for (const auto& blocks : kChangeBlockPatterns)
    {
        ReverbPair rig (blocks);
        const auto steady = rig.render (48000, withMode (6));
        auto most = rig.render (4800, withMode (4));
        EXPECT_TRUE (rig.pair.isCrossfading()) << blocks.name;
        most = std::max (most, rig.render (4800, withMode (5)));    // asked 100 ms into the fade
        EXPECT_EQ (rig.pair.currentMode(), 4) << blocks.name;
        EXPECT_TRUE (rig.pair.changePending()) << blocks.name;
        most = std::max (most, rig.render (4 * 48000, withMode (5)));
        EXPECT_EQ (rig.pair.currentMode(), 5) << blocks.name;
        EXPECT_FALSE (rig.pair.isCrossfading() || rig.pair.changePending()) << blocks.name;
        EXPECT_LT (most, std::max (1.5f * steady, 0.5f * kTone)) << blocks.name;
    }
}

TEST (ReverbPair, AShortTransitionSwitchesAtOnceAndKeepsTheTail)
{
    WorldClassReverbDual pair;
    pair.prepare (kRate);
    auto s = noise (24000, 0.3f, 4);
    for (int i = 12000; i < 24000; ++i)
        s.left[static_cast<std::size_t> (i)] = s.right[static_cast<std::size_t> (i)] = 0.0f;
    auto p = withMode (0);
    p.mix = 1.0f;
    pair.process (s.left.data(), s.right.data(), 12000, p, 450.0f);
    p.mode = 4;
    pair.process (s.left.data() + 12000, s.right.data() + 12000, 12000, p, 0.5f);
    EXPECT_EQ (pair.currentMode(), 4);
    EXPECT_FALSE (pair.isCrossfading());
    // The hall's tail goes on in the same lines: no restart from silence.
    EXPECT_GT (rms (s, 12000, 12512), 0.5 * rms (s, 11488, 12000));
}

//==============================================================================
TEST (ReverbNode, ModeAndFreezeReachTheReverbThroughTheSlot)
{
    auto desc = makeDesc ("fx");
    desc.fxEngine = "space";
    desc.withParam ("mix", 1.0f);
    auto rig = NodeRig::make<EffectSlotNode> (desc);
    rig.setInput (input::noise (0.3f));
    rig.render (1.0);
    desc.frozen = true;
    desc.reverbMode = "plate";               // changing mode and freezing at once
    rig.sync (desc);
    rig.setInput (input::silence());
    const auto r = rig.render (3.0);
    EXPECT_TRUE (r.isClean (4.0f));
    // Frozen from silence onwards: the new plate starts from silence and its tail is the
    // fading hall's, so the level that remains after the fade is what the freeze holds.
    const auto a = r.window (1.5, 2.0).rms(), b = r.window (2.5, 3.0).rms();
    EXPECT_NEAR (a, b, 0.2 * a + 1.0e-6);
}

TEST (ReverbNode, ChangesOfReverbModeThroughTheSlotAreClickFreeAtAnyBlockSize)
{
    for (const int blockSize : { 16, 4096 })
    {
        auto desc = makeDesc ("fx");
        desc.fxEngine = "space";
        auto rig = NodeRig::make<EffectSlotNode> (desc, 48000.0, blockSize);
        rig.setInput (input::sine (250.0, kTone));
        const auto before = rig.renderRandomBlocks (48000, 5);
        desc.reverbMode = "massive";
        rig.sync (desc);
        const auto during = rig.renderRandomBlocks (96000, 6);
        EXPECT_TRUE (during.isClean (2.0f));
        EXPECT_LT (during.largestJump().size, std::max (1.5f * before.largestJump().size, 0.5f * kTone)) << blockSize;
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
