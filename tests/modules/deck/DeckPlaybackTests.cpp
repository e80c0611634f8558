// The deck's playback: the transport and the lock, read positions and speeds in each mode, the track
// filter, the per-track placement, the routing to the buses and the master chain, and what the
// block stands whatever its settings hold.
#include "modules/deck/AudioDeckNode.h"
#include "support/DeckContent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{
// The filter and delay formulas below divide by this rate, so their expected values hold only for
// rigs that run at it, as a PlayingDeck does unless told otherwise.
constexpr double kRate = 48000.0;
// A ramp sample is its own frame index times this scale. As a power of two it keeps the product
// exact in a float, and frame 47999 of a 48000-frame ramp stays below full scale at about 0.73.
constexpr float kRampScale = 1.0f / 65536.0f;
const double kPi = juce::MathConstants<double>::pi;

/** A track's gain per side at volume v and pan 0: the equal-power centre, times 1.15. */
double centreGain (double volume) { return volume * std::cos (kPi / 4.0) * 1.15; }

/** The frame index a ramp track's bus sample shows, at full edge gain. */
double rampIndex (float busSample, double volume = 0.8) { return busSample / centreGain (volume) / kRampScale; }

/** A deck's rig with the transport running. */
struct PlayingDeck : NodeRig
{
    // The node is built with its tracks already in place and the transport starts before any block
    // is rendered, so sample k of the first render is frame k of playback. Tests index their
    // output on that basis.
    explicit PlayingDeck (const DeckContent& deck, int blockSize = 512, double rate = kRate)
        : NodeRig (deck.factory(), deck.desc(), rate, blockSize)
    {
        startTransport (120.0);
    }
};

// The edit runs on the descriptor before it goes into the deck, so the node sees the changed
// settings from its first synchronisation on and no transition from the defaults takes part.
AudioTrackDesc trackWith (const char* id, const char* mode, const std::function<void (AudioTrackDesc&)>& edit)
{
    auto t = deckTrackOf (id, mode);
    edit (t);
    return t;
}

// The position is in buffer frames, not a fraction as in uiPlayheads. It is read from a copy of
// the tracks, and at() throws for a track the deck does not have.
double playheadOf (NodeRig& rig, std::size_t track = 0) { return rig.node<AudioDeckNode>().copyTracks().at (track).playhead; }

//==============================================================================================
TEST (DeckPlayback, AStoppedTransportIsSilentAndFreezesEveryPlayhead)
{
    DeckContent deck;
    deck.add (deckTrackOf ("a", "loop"), sineAudio (4800, 0.01)).add (deckTrackOf ("b", "warp"), rampAudio (4800));
    NodeRig rig (deck.factory(), deck.desc());
    rig.render (0.05);
    // Taken after a first stopped render, so the comparison below covers a block that follows
    // another, not just the state after construction.
    const auto before = rig.node<AudioDeckNode>().copyTracks();
    EXPECT_EQ (rig.render (0.1).peak(), 0.0f);   // every channel
    EXPECT_EQ (playheadOf (rig, 0), before[0].playhead);
    EXPECT_EQ (playheadOf (rig, 1), before[1].playhead);

    rig.startTransport (120.0);
    // The same rig has to sound once it runs; otherwise the silence above could come from tracks
    // that hold no audio.
    EXPECT_GT (rig.render (0.05).peak(), 0.0f);
    // Read after playing and before the stop, so the last check shows that stopping holds the
    // position where it was instead of returning it to the start.
    const auto moved = playheadOf (rig, 0);
    rig.stopTransport();
    EXPECT_EQ (rig.render (0.05).peak(), 0.0f);
    EXPECT_EQ (playheadOf (rig, 0), moved);
}

TEST (DeckPlayback, ABlockWithTheLockBusyIsSilentAndTheNextContinuesWhereTheLastStopped)
{
    DeckContent deck;
    // A ramp gives neighbouring frames different values, so a skipped or repeated block would
    // shift the output and fail the exact comparison. The one-shot adds a track whose progress
    // must also pause.
    deck.add (deckTrackOf ("a", "loop"), rampAudio (48000)).add (deckTrackOf ("b", "oneshot"), sineAudio (4800, 0.02));
    constexpr int block = 256;
    // Two blocks without interruption. The second rig has to produce the same two with a silent
    // one between them.
    PlayingDeck reference (deck, block);
    const auto expected = reference.renderSamples (2 * block);

    PlayingDeck rig (deck, block);
    const auto first = rig.renderSamples (block);

    // Another thread holds the lock for one block, as a synchronisation would.
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::ScopedLock lock (rig.node<AudioDeckNode>().tracksLockForTests());
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    // Rendering before the holder owns the lock would let the block through, so the flag is
    // awaited first.
    while (! held)
        std::this_thread::yield();
    const auto busy = rig.renderSamples (block);
    release = true;
    // The join comes before the next block, so the lock is surely free by then and that block
    // cannot count as busy too.
    holder.join();
    const auto next = rig.renderSamples (block);

    // Exactly one: the blocks before and after took the lock, and only the one in the middle went
    // without.
    EXPECT_EQ (rig.node<AudioDeckNode>().getBusyBlockCount(), 1u);
    // Channels 0 and 1 are the mix and track t, counted from 0, has the pair at 2 + 2t. The count
    // is asserted because the loop below indexes all 18.
    ASSERT_EQ (busy.channels.size(), 18u);
    EXPECT_EQ (busy.peak(), 0.0f);
    for (std::size_t ch = 0; ch < 18; ++ch)
        for (int i = 0; i < block; ++i)
        {
            ASSERT_EQ (first.channels[ch][(std::size_t) i], expected.channels[ch][(std::size_t) i]) << ch << " " << i;
            // The third block rendered here matches the second of the reference, so the busy block
            // moved no playhead and its audio is delayed, not lost.
            ASSERT_EQ (next.channels[ch][(std::size_t) i], expected.channels[ch][(std::size_t) (block + i)]) << ch << " " << i;
        }
}

TEST (DeckPlayback, ASingleTrackIsNeverPlacedOnItsOwn)
{
    // The sample has the same signal on both sides, so a difference between the bus's two channels
    // can come only from placement. With sx at 0.95 they differ once a second track exists,
    // although that track is muted and adds no sound: it is the number of tracks that matters, not
    // how many are heard.
    for (const int numTracks : { 1, 2 })
    {
        DeckContent deck;
        deck.add (trackWith ("a", "loop", [] (auto& t) { t.sx = 0.95f; }), sineAudio (4800, 0.01));
        if (numTracks == 2)
            deck.add (trackWith ("b", "loop", [] (auto& t) { t.muted = true; }), sineAudio (4800, 0.01));
        PlayingDeck rig (deck);
        // Full intensity, so that equal channels in the single-track case cannot be explained by
        // placement being turned down.
        rig.context().spatialIntensity.store (1.0f);
        const auto r = rig.render (0.1);
        // The track's bus shows its own placement only among two.
        EXPECT_EQ (r.channels[2] == r.channels[3], numTracks == 1) << numTracks;
    }
}

TEST (DeckPlayback, ATrackWithItsMaskBitLeavesOnlyOnItsOwnBus)
{
    for (const bool masked : { false, true })
    {
        DeckContent deck;
        // The two muted tracks push c to the third bus and leave it the only source of the mix, so
        // the mix is exactly zero when c is kept out of it.
        deck.add (trackWith ("a", "loop", [] (auto& t) { t.muted = true; }), sineAudio (4800, 0.01))
            .add (trackWith ("b", "loop", [] (auto& t) { t.muted = true; }), sineAudio (4800, 0.01))
            .add (deckTrackOf ("c", "loop"), sineAudio (4800, 0.01));
        // Bit i stands for track i, counted from 0: 0b100 is bit 2, the track c on channels 6 and
        // 7.
        deck.outputMask = masked ? 0b100u : 0u;
        PlayingDeck rig (deck);
        const auto r = rig.render (0.1);
        EXPECT_GT (r.peak (6), 0.1f);                     // "Track 3"
        EXPECT_GT (r.peak (7), 0.1f);
        EXPECT_EQ (r.peak (0) == 0.0f, masked) << masked;  // "Mix Out"
        EXPECT_EQ (r.peak (1) == 0.0f, masked) << masked;
        EXPECT_EQ (r.peak (2), 0.0f);                     // the muted tracks' buses
    }
}

//==============================================================================================
TEST (DeckPlayback, ALoopOverAQuarterOfTheBufferPlaysItsSamplesAndWraps)
{
    for (const bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "reversed" : "forwards");
        DeckContent deck;
        // Of 48000 frames the window takes 12000 up to but not including 24000. Forwards it begins
        // at frame 12000, reversed at 23999.
        deck.add (trackWith ("a", "loop", [&] (auto& t) { t.startNorm = 0.25f; t.endNorm = 0.5f; t.reversed = reversed; }),
                  rampAudio (48000, kRampScale));
        PlayingDeck rig (deck);
        // Two and a half cycles of 12000, so the wrap is crossed twice and the last cycle is left
        // unfinished.
        const auto r = rig.renderSamples (30000);
        const auto& bus = r.channels[2];
        for (int k = 0; k < 30000; ++k)
        {
            // Each cycle plays the window's 12000 samples once, from its edge.
            const auto step = k % 12000;
            // For k = 12100 the step is 100, which is frame 12100 forwards and 23899 reversed: the
            // second cycle starts at the same edge as the first.
            const auto index = reversed ? 23999 - step : 12000 + step;
            // The fade scales the samples within 72 frames of either edge, so the ramp no longer
            // shows its index there.
            if (index < 12000 + 72 || index > 23999 - 72)
                continue;                                   // the edge fade
            ASSERT_NEAR (rampIndex (bus[(std::size_t) k]), index, 0.01) << k;
        }
        // The window's start is the fade's zero.
        EXPECT_EQ (bus[reversed ? 11999u : 0u], 0.0f);
    }
}

struct SpeedCase
{
    // This becomes the test's name unchanged, and GoogleTest accepts only letters, digits and
    // underscores in it.
    const char* name;
    const char* mode;
    int pitchSt;
    float stretch;
    bool reversed;
    double bufferRate;
    // A magnitude without sign; the direction comes from reversed.
    double expectedSpeed;           // buffer samples per output sample
};

void PrintTo (const SpeedCase& c, std::ostream* os) { *os << c.name; }

class DeckReadSpeed : public ::testing::TestWithParam<SpeedCase> {};

// The largest expected speed, 3.2, moves 4800 * 3.2 = 15360 frames, well inside the 96000-frame
// buffer, so no wrap disturbs the distance. Reversed at speed 2 the playhead ends at 96000 - 9600
// = 86400.
TEST_P (DeckReadSpeed, MovesThePlayheadAtTheSpeedOfPitchStretchAndRates)
{
    const auto& c = GetParam();
    DeckContent deck;
    deck.add (trackWith ("a", c.mode, [&] (auto& t) { t.pitchSt = c.pitchSt; t.stretch = c.stretch; t.reversed = c.reversed; }),
              rampAudio (96000), c.bufferRate);
    PlayingDeck rig (deck);
    rig.renderSamples (4800);
    // A loaded track starts at 0, which reversed wraps a whole window up.
    const auto start = c.reversed ? 96000.0 : 0.0;
    EXPECT_NEAR (playheadOf (rig), start + (c.reversed ? -1.0 : 1.0) * 4800.0 * c.expectedSpeed, 1.0e-6);
}

// In loop and one-shot mode the speed is the pitch factor times the stretch, held between 0.18 and
// 3.2, times buffer rate over output rate. An octave up with stretch 2 asks for 4 and gets 3.2;
// two octaves down with stretch 0.25 asks for 0.0625 and gets 0.18. In warp mode pitch leaves the
// playhead alone: stretch 0.5 on a buffer at twice the rate gives 0.5 * 2 = 1. A buffer rate of
// 1000 is not taken as a rate, and the ratio is then 1.
INSTANTIATE_TEST_SUITE_P (Modes, DeckReadSpeed, ::testing::Values (
    SpeedCase { "loopPlain", "loop", 0, 1.0f, false, kRate, 1.0 },
    SpeedCase { "loopOctaveUpDoubles", "loop", 12, 1.0f, false, kRate, 2.0 },
    SpeedCase { "loopOctaveUpStretchedIsLimited", "loop", 12, 2.0f, false, kRate, 3.2 },
    SpeedCase { "loopOctaveDownHalves", "loop", -12, 1.0f, false, kRate, 0.5 },
    SpeedCase { "loopSlowestIsLimited", "loop", -24, 0.25f, false, kRate, 0.18 },
    SpeedCase { "loopReversed", "loop", 12, 1.0f, true, kRate, 2.0 },
    SpeedCase { "oneShotStretched", "oneshot", 0, 1.5f, false, kRate, 1.5 },
    SpeedCase { "bufferAtTwiceTheRate", "loop", 0, 1.0f, false, 2.0 * kRate, 2.0 },
    SpeedCase { "bufferWithoutARate", "loop", 0, 1.0f, false, 1000.0, 1.0 },
    SpeedCase { "warpPlain", "warp", 0, 1.0f, false, kRate, 1.0 },
    SpeedCase { "warpStretchingMovesAtTheStretch", "warp", 12, 2.0f, false, kRate, 2.0 },
    SpeedCase { "warpPitchedKeepsItsTempo", "warp", -7, 1.0f, false, kRate, 1.0 },
    SpeedCase { "warpStretchedReversedAtTheBufferRate", "warp", 0, 0.5f, true, 2.0 * kRate, 1.0 },
    SpeedCase { "warpReversedAtTheBufferRate", "warp", 3, 1.0f, true, 2.0 * kRate, 2.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

class DeckShortBuffer : public ::testing::TestWithParam<int> {};

// The window ends with the buffer and reaches back 64 frames, so its start n - 64 is negative for
// these lengths. For n = 4 it covers positions -60 to 3, and each position is taken modulo 4 to
// find its sample.
TEST_P (DeckShortBuffer, GetsAWindowOf64SamplesThatStartsBeforeItAndReadsAround)
{
    const auto n = GetParam();
    DeckContent deck;
    // The values rise from 0.1 with no zero among them, so each index is recognisable and a read
    // of silence cannot pass for frame 0.
    deck.add (deckTrackOf ("a", "loop"), generatedAudio (n, [] (int i, int) { return 0.1f * (float) (i + 1); }));
    PlayingDeck rig (deck, 1);
    auto& node = rig.node<AudioDeckNode>();
    // uiPlayheads holds the position as a fraction of the buffer, so a position before the buffer
    // shows as a negative number: -60 of 4 frames is -15.
    rig.watch ("playhead", [&node] { return node.uiPlayheads[0].load(); });
    // Two passes over the 64-frame window, so both ends and the middle come up.
    const auto r = rig.renderSamples (128);

    // Blocks of one: after each frame the probe holds the position the next frame reads.
    const auto& heads = r.probes.at ("playhead");
    EXPECT_FLOAT_EQ (*std::min_element (heads.begin(), heads.end()), (float) (n - 64) / (float) n);
    EXPECT_FLOAT_EQ (*std::max_element (heads.begin(), heads.end()), (float) (n - 1) / (float) n);
    // Position n - 32, the window's middle, plays at full edge gain: the buffer's sample there,
    // counted around the buffer when it lies before it.
    const auto index = ((n - 32) % n + n) % n;
    // For n = 4 the middle is -28 and the index 0; for n = 10 it is -22 and the index 8. The
    // remainder of a negative number is negative in C++, hence the added n before the second
    // remainder.
    int checked = 0;
    // Starts at 1 because frame k reads the position that the probe stored after frame k - 1.
    // Rounding undoes the division by n.
    for (std::size_t k = 1; k < heads.size(); ++k)
        if (std::lround (heads[k - 1] * (float) n) == n - 32)
        {
            EXPECT_NEAR (r.channels[2][k], 0.1f * (float) (index + 1) * centreGain (0.8), 1.0e-6) << k;
            ++checked;
        }
    // Without this the test would pass even if no frame ever stood at the middle.
    EXPECT_GE (checked, 1);
}

// 63 is the longest buffer that still falls short of the window; its window starts at -1.
INSTANTIATE_TEST_SUITE_P (Lengths, DeckShortBuffer, ::testing::Values (4, 10, 63));

TEST (DeckPlayback, FarOrNonFinitePlayheadsStartAtTheWindowAndReadsStayInTheBuffer)
{
    for (const double far : { 1.0e300, -1.0e300, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN() })
    {
        DeckContent deck;
        // A 4-sample buffer read 111 samples a step: every read lies far outside it.
        deck.add (trackWith ("a", "loop", [] (auto& t) { t.pitchSt = 24; t.stretch = 2.0f; }),
                  sineAudio (4, 0.25), 768000.0);
        // The step comes from pitch factor 4 times stretch 2, limited to 3.2, times 768000 /
        // 22050, about 34.8, which gives about 111 frames.
        NodeRig rig (deck.factory(), deck.desc(), 22050.0, 512);
        rig.startTransport (120.0);
        // Writes the value straight into the running track before its first block, so that block
        // has to deal with it.
        rig.node<AudioDeckNode>().editTracksForTests ([far] (auto& tracks) { tracks[0].playhead = far; });
        EXPECT_TRUE (rig.render (0.1).isClean (2.0f)) << far;
        const auto p = playheadOf (rig);
        // The window of a 4-frame buffer runs from 4 - 64 = -60 to 4. A NaN fails both
        // comparisons, so it cannot slip through as in range.
        EXPECT_TRUE (p >= -60.0 && p < 4.0) << far << " left the playhead at " << p;
    }
}

TEST (DeckPlayback, AOneShotPlaysOnceStaysSilentAndRestartsOnTheNextNote)
{
    for (const bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "reversed" : "forwards");
        DeckContent deck;
        deck.add (trackWith ("a", "oneshot", [&] (auto& t) { t.reversed = reversed; }), rampAudio (4800, kRampScale));
        PlayingDeck rig (deck);
        rig.noteOn (60, 0.8f, 0);
        rig.noteOn (60, 0.8f, 19 * 512);            // a block's start: the note restarts the whole block
        // The first pass ends at frame 4800 and the second starts at 19 * 512 = 9728, which leaves
        // 4928 frames of silence between them. The render stops exactly where the second pass
        // ends.
        const auto r = rig.renderSamples (19 * 512 + 4800);
        const auto& bus = r.channels[2];
        // Both passes are held to the same indices, so the restart begins at the edge again, frame
        // 4799 when reversed. The first and last 100 frames are left out because the edge gain is
        // not full there.
        for (const int from : { 0, 19 * 512 })
            for (int k = 100; k < 4700; ++k)
                ASSERT_NEAR (rampIndex (bus[(std::size_t) (from + k)]), reversed ? 4799 - k : k, 0.01) << from + k;
        // Exactly zero: the finished one-shot neither loops nor leaves a tail.
        for (int k = 4800; k < 19 * 512; ++k)
            ASSERT_EQ (bus[(std::size_t) k], 0.0f) << k;
    }
}

//==============================================================================================
/** Amplitude of the bus's left channel over the settled second half of a render, as a fraction of
    the unfiltered one. */
double filteredGain (float filter, double hz)
{
    // Only the filter setting differs between two renders, so track volume, pan and bus gain
    // cancel in the ratio.
    const auto render = [hz] (float f)
    {
        DeckContent deck;
        // Whole periods in the buffer, so that the loop joins without a step.
        deck.add (trackWith ("a", "loop", [f] (auto& t) { t.filter = f; }), sineAudio (48000, hz / kRate));
        PlayingDeck rig (deck);
        // The first quarter second gives the filter time to settle. The render is half as long as
        // the buffer, so the loop's edge does not fall inside the measured part.
        return rig.render (0.5).window (0.25, 0.5).rms (2);
    };
    return render (filter) / render (0.5f);
}

/** |H| of a one-pole low-pass of coefficient a at hz. */
double onePoleLowPass (double a, double hz)
{
    // The filter is y[n] = a x[n] + (1 - a) y[n - 1], so H = a / (1 - (1 - a) z1), where z1 is a
    // delay of one sample at this frequency. At 0 Hz z1 is 1 and H is 1.
    const auto z1 = std::polar (1.0, -2.0 * kPi * hz / kRate);
    return std::abs (a / (1.0 - (1.0 - a) * z1));
}

// 140 Hz gives about 0.018 and 4800 Hz about 0.467 at 48 kHz.
double coefficient (double cornerHz) { return 1.0 - std::exp (-2.0 * kPi * cornerHz / kRate); }

TEST (DeckPlayback, TheTrackFilterIsOpenInTheMiddleALowPassAtZeroAndAHighPassAtOne)
{
    EXPECT_NEAR (filteredGain (0.5f, 1000.0), 1.0, 1.0e-9);
    EXPECT_NEAR (filteredGain (0.49f, 12000.0), 1.0, 1.0e-9);   // inside the open middle

    // 0: two one-poles at 140 Hz, 12 dB per octave above it.
    const auto aLow = coefficient (140.0);
    // Two equal stages in series multiply, so the gain of one is squared. The tolerance is 1 % of
    // the expected value, which keeps it meaningful where the gain is small.
    for (const double hz : { 70.0, 560.0, 1120.0, 2240.0 })
        EXPECT_NEAR (filteredGain (0.0f, hz), std::pow (onePoleLowPass (aLow, hz), 2.0), 0.01 * std::pow (onePoleLowPass (aLow, hz), 2.0)) << hz;
    // From 1120 to 2240 Hz is one octave, far enough above the corner for both poles to give
    // nearly their full 6 dB.
    EXPECT_NEAR (20.0 * std::log10 (filteredGain (0.0f, 1120.0) / filteredGain (0.0f, 2240.0)), 12.0, 0.5);

    // 1: one high-pass at 4800 Hz, what the low-pass takes away.
    const auto aHigh = coefficient (4800.0);
    for (const double hz : { 600.0, 4800.0, 12000.0 })
    {
        const auto z1 = std::polar (1.0, -2.0 * kPi * hz / kRate);
        // The low-pass is subtracted as a complex number before the magnitude is taken. One minus
        // its magnitude would ignore the phase shift and give a different curve.
        const auto expected = std::abs (1.0 - aHigh / (1.0 - (1.0 - aHigh) * z1));
        EXPECT_NEAR (filteredGain (1.0f, hz), expected, 0.01 * expected) << hz;
    }
}

//==============================================================================================
struct PlacedTrack
{
    std::vector<float> left, right;
};

/** A track stepping from silence to 0.5 at frame 2400, alone on its bus beside a muted one, at
    intensity 1. */
PlacedTrack placedStep (float sx)
{
    // The muted second track is needed because a lone track is not placed. The step at frame 2400
    // leaves as many frames again for the delay and levels to settle, and 4800 frames do not reach
    // the loop's end.
    DeckContent deck;
    deck.add (trackWith ("a", "loop", [sx] (auto& t) { t.sx = sx; }), generatedAudio (48000, [] (int i, int) { return i < 2400 ? 0.0f : 0.5f; }))
        .add (trackWith ("b", "loop", [] (auto& t) { t.muted = true; }), rampAudio (48000));
    PlayingDeck rig (deck);
    rig.context().spatialIntensity.store (1.0f);
    const auto r = rig.renderSamples (4800);
    return { r.channels[2], r.channels[3] };
}

/** The fractional frame at which a rising channel first reaches half its final value. */
double halfwayFrame (const std::vector<float>& x)
{
    // Half of the channel's own final value, since the two ears end at different levels and a
    // common threshold would add a false delay. The vector must not be empty.
    const auto half = 0.5 * x.back();
    // Starts at 1 because the crossing is interpolated from the sample before. With 0.1 at frame
    // 9, 0.3 at frame 10 and a half of 0.2, the result is 9.5.
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i] >= half)
            return (double) (i - 1) + (half - x[i - 1]) / (x[i] - x[i - 1]);
    return -1.0;
}

TEST (DeckPlayback, ATrackOnTheRightIsPlacedThereWithItsLeftEarLate)
{
    const auto right = placedStep (0.95f);
    const auto maxItd = 0.00055 * kRate;                          // 26.4 samples, 0.55 ms
    // The side from -1 to 1 is mapped to 0 to 90 degrees: 0.95 gives 87.75 degrees, so the left
    // ear keeps about 4 % and the right nearly all of the level.
    const auto angle = (0.95 * 0.5 + 0.5) * kPi / 2.0;
    // The level drops with the distance from the middle, from 1.12 at the centre to about 0.797
    // here.
    const auto level = 1.12 - 0.34 * 0.95;
    const auto track = 0.5 * centreGain (0.8);
    EXPECT_NEAR (right.left.back(), track * level * std::cos (angle), 1.0e-5);
    EXPECT_NEAR (right.right.back(), track * level * std::sin (angle), 1.0e-5);
    // Positive when the left ear is late, as it must be for a sound on the right. The expected
    // delay is 0.95 * 26.4, about 25 samples.
    const auto delay = halfwayFrame (right.left) - halfwayFrame (right.right);
    EXPECT_NEAR (delay, 0.95 * maxItd, 0.3);                       // about 0.52 ms
    EXPECT_NEAR (delay / kRate * 1000.0, 0.52, 0.01);

    const auto centre = placedStep (0.0f);
    EXPECT_NEAR (centre.left.back(), track * 1.12 * std::cos (kPi / 4.0), 1.0e-5);
    // At the centre there is neither a delay nor a level difference, so the channels match sample
    // for sample.
    EXPECT_EQ (centre.left, centre.right);
}

//==============================================================================================
struct MasterCase
{
    const char* name;
    float spread;
    double midGain, sideGain;       // of the mix against the track's bus
};

void PrintTo (const MasterCase& c, std::ostream* os) { *os << c.name; }

class DeckMaster : public ::testing::TestWithParam<MasterCase> {};

TEST_P (DeckMaster, SpreadScalesTheSideSignalAndTheRestLeavesTheMixAlone)
{
    const auto& c = GetParam();
    DeckContent deck;
    // The two channels carry different frequencies. With equal ones the side signal would be zero
    // and the spread would have nothing to act on.
    deck.add (deckTrackOf ("a", "loop"), generatedAudio (4800, [] (int i, int ch) {
        return 0.4f * (float) std::sin (0.01 * i * (ch + 1)); }));
    // Full level, no drive and an open tone keep the rest of the master chain out of the result,
    // so the mix can be compared with the bus sample by sample.
    NodeRig rig (deck.factory(), deck.desc().withParam ("spread", c.spread).withParam ("level", 1.0f)
                                            .withParam ("drive", 0.0f).withParam ("tone", 1.0f));
    rig.startTransport (120.0);
    rig.context().spatialEnabled.store (false);
    const auto r = rig.renderSamples (4800);
    for (std::size_t i = 0; i < 4800; ++i)
    {
        // Mid is half the sum and side half the difference. Comparing these instead of left and
        // right shows the gain of each part separately.
        const double busMid = 0.5 * (r.channels[2][i] + r.channels[3][i]), busSide = 0.5 * (r.channels[2][i] - r.channels[3][i]);
        const double mid = 0.5 * (r.channels[0][i] + r.channels[1][i]), side = 0.5 * (r.channels[0][i] - r.channels[1][i]);
        ASSERT_NEAR (mid, c.midGain * busMid, 1.0e-6) << i;
        ASSERT_NEAR (side, c.sideGain * busSide, 1.0e-6) << i;
    }
    // Guards against silence, for which the comparisons above would hold trivially.
    EXPECT_GT (r.rms (2), 0.05f);
}

// The side gain is twice the spread while the mid gain stays 1, so the sum to mono does not change
// with the spread.
INSTANTIATE_TEST_SUITE_P (Spread, DeckMaster, ::testing::Values (
    MasterCase { "halfLeavesTheImage", 0.5f, 1.0, 1.0 },
    MasterCase { "zeroIsMono", 0.0f, 1.0, 0.0 },
    MasterCase { "fullDoublesTheSide", 1.0f, 1.0, 2.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DeckPlayback, DriveAndToneShapeTheMixAndTheToneStartsFromTheMixWithoutAStep)
{
    DeckContent deck;
    deck.add (deckTrackOf ("a", "loop"), sineAudio (4800, 0.01, 0.9f));
    // Builds a fresh rig for each setting, so no filter memory carries over, and measures only the
    // second tenth of a second.
    const auto renderWith = [&] (float drive, float tone)
    {
        NodeRig rig (deck.factory(), deck.desc().withParam ("drive", drive).withParam ("tone", tone).withParam ("level", 1.0f));
        rig.startTransport (120.0);
        rig.context().spatialEnabled.store (false);
        return rig.render (0.2).window (0.1, 0.2);
    };
    // Peak over RMS does not depend on level, so it shows the change of waveform alone: about
    // 1.414 for a sine and 1 for a square wave.
    const auto crest = [] (const Render& r) { return r.peak (0) / r.rms (0); };
    const auto clean = renderWith (0.0f, 1.0f);
    EXPECT_NEAR (crest (clean), std::sqrt (2.0f), 0.02f);
    EXPECT_LT (crest (renderWith (1.0f, 1.0f)), 1.2f);             // tanh squares the sine off
    EXPECT_LT (renderWith (0.0f, 0.0f).peak (0), 0.5f * clean.peak (0));   // 180 Hz takes the 480 Hz sine down

    // The tone turned down between blocks starts from where the bypassed mix ended.
    NodeRig rig (deck.factory(), deck.desc().withParam ("tone", 1.0f));
    rig.startTransport (120.0);
    rig.context().spatialEnabled.store (false);
    // No transition time, so the new tone applies at once and a smoothed change cannot hide a
    // step.
    rig.context().transitionMs.store (0.0f);
    // A period is 100 frames, so the last frame, 1024, lies at 0.24 of one, near the crest. A tone
    // filter that started from zero instead of from the mix would jump by much of the amplitude
    // here.
    const auto before = rig.renderSamples (1025);             // ends near the sine's crest
    rig.sync (deck.desc().withParam ("tone", 0.9f));
    const auto after = rig.renderSamples (1);
    EXPECT_LT (std::abs (after.channels[0][0] - before.channels[0].back()), 0.05f);
}

//==============================================================================================
TEST (DeckPlayback, RendersTheSameHoweverTheBlocksAreCut)
{
    DeckContent deck;
    // The tracks carry state across block edges: filter memory, placement delays, fractional
    // positions (5 semitones step by about 1.335 frames), warp heads and a one-shot's end. The
    // last buffer, at 40 frames, is shorter than the 64-frame window. Anything restarted or
    // rounded at a block edge would change the output.
    deck.add (trackWith ("a", "loop", [] (auto& t) { t.filter = 0.1f; t.sx = 0.6f; t.pitchSt = 5; }), sineAudio (3000, 0.013))
        .add (trackWith ("b", "oneshot", [] (auto& t) { t.filter = 0.9f; t.sx = -0.4f; t.reversed = true; }), rampAudio (9000))
        .add (trackWith ("c", "warp", [] (auto& t) { t.stretch = 1.3f; t.startNorm = 0.2f; t.endNorm = 0.6f; }), sineAudio (5000, 0.004))
        .add (trackWith ("d", "loop", [] (auto& t) { t.reversed = true; t.detuneCents = 37.0f; }), sineAudio (40, 0.1));
    // Bit 1 takes track b out of the mix, so the masked route is compared as well.
    deck.outputMask = 0b10u;
    NodeRig rig (deck.factory(), deck.desc().withParam ("drive", 0.4f).withParam ("tone", 0.6f));
    rig.startTransport (120.0);
    rig.noteOn (60, 0.8f, 0);
    EXPECT_TRUE (rig.chunkingMatches (0.5, 0.0f));
}

TEST (DeckPlayback, StaysCleanOverEveryKnobAtThreeRatesWithTheTransportRunning)
{
    DeckContent deck;
    // The tracks sit at the ends of their ranges: filter at 0 and 1, pitch at two octaves up and
    // down, and buffers of 5 and 17 frames that are shorter than the 64-frame window.
    deck.add (trackWith ("a", "loop", [] (auto& t) { t.filter = 0.0f; t.sx = 0.9f; }), sineAudio (3000, 0.013, 1.0f))
        .add (trackWith ("b", "oneshot", [] (auto& t) { t.filter = 1.0f; }), sineAudio (900, 0.2, 1.0f))
        .add (trackWith ("c", "warp", [] (auto& t) { t.volume = 1.35f; t.pitchSt = 24; }), sineAudio (5, 0.2, 1.0f))
        // The read heads in each algorithm, reversed and over a narrow window.
        .add (trackWith ("d", "warp", [] (auto& t) { t.warpAlgo = "tones"; t.stretch = 0.25f; t.pitchSt = -24; t.reversed = true; }),
              sineAudio (3000, 0.01, 1.0f), 96000.0)
        .add (trackWith ("e", "warp", [] (auto& t) { t.warpAlgo = "beats"; t.stretch = 2.0f; t.pitchSt = 7; t.startNorm = 0.3f; t.endNorm = 0.33f; }),
              sineAudio (2000, 0.05, 1.0f))
        .add (trackWith ("f", "warp", [] (auto& t) { t.stretch = 1.5f; t.fade = 1.0f; }), sineAudio (17, 0.3, 1.0f), 22050.0);
    // With buffers at 22050 and 96000 Hz, the rate ratio runs from about 0.11 to about 4.4 over
    // these output rates.
    for (const auto rate : { 22050.0, 48000.0, 192000.0 })
        EXPECT_TRUE (parameterSweep (deck.factory(), deck.desc(), kDeckParams, deckSweepOptions (rate, 8))) << rate;
}

TEST (DeckPlayback, SettingsThatAreNotFiniteOrFarOutOfRangeStillRenderCleanly)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    DeckContent deck;
    // The mode changes with i modulo 3 and the length with its parity, so each mode meets both a
    // 7-frame and a 2000-frame buffer.
    for (int i = 0; i < 34; ++i)   // beyond the 32 with slots, the tracks' own settings play
        deck.add (deckTrackOf (juce::String (i).toRawUTF8(), i % 3 == 0 ? "oneshot" : i % 3 == 1 ? "loop" : "warp"),
                  sineAudio (i % 2 ? 7 : 2000, 0.05, 1.0f), i == 5 ? 768000.0 : kRate);
    PlayingDeck rig (deck);
    rig.context().spatialIntensity.store (nan);
    // These values go straight into the running tracks, so the block itself has to withstand them.
    rig.node<AudioDeckNode>().editTracksForTests ([&] (auto& tracks) {
        for (std::size_t i = 0; i < tracks.size(); ++i)
        {
            auto& t = tracks[i];
            const float wild[] { nan, inf, -inf, 1.0e30f, -1.0e30f };
            // Start, end and playhead take the following entries, so one track mixes different
            // kinds: track 0 has a NaN volume, an infinite start, a minus infinite end and a
            // playhead at 1e30.
            const auto w = wild[i % 5];
            t.volume = t.pan = t.detuneCents = t.stretch = t.fade = t.filter = t.sx = t.sy = w;
            t.startNorm = wild[(i + 1) % 5];
            t.endNorm = wild[(i + 2) % 5];
            // A million semitones is 2 to the power of about 83333, which overflows a double to
            // infinity; the negative value underflows to 0.
            t.pitchSt = i % 2 ? 1'000'000 : -1'000'000;
            t.sampleRate = i == 7 ? (double) nan : t.sampleRate;
            t.playhead = (double) wild[(i + 3) % 5];
        }
    });
    auto& node = rig.node<AudioDeckNode>();
    // The lock-free route is separate from the track's own settings, so it gets NaN too, on a
    // track that has a slot.
    for (const auto key : { "trkVolume", "trkPan", "trkPitch", "trkStretch", "trkFilter", "trkFade" })
        node.setTrackParamLockFree (3, key, nan);
    EXPECT_TRUE (rig.render (0.2).isClean (64.0f));
}

} // namespace
} // namespace pelun::sulvo::test
