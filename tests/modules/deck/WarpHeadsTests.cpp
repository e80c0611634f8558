// Warp while it stretches: the heads' pitch apart from the playhead's tempo, where a head starts
// again, the heads kept from block to block and placed again when cleared, and short buffers read
// only inside them.
#include "modules/deck/AudioDeckNode.h"
#include "modules/deck/WarpHeads.h"
#include "support/DeckContent.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{
// Checks the warp arithmetic at two levels. The value tests call makeWarpBlock, headWindows,
// alignedRestart and playWarpHeads directly on blocks and buffers they build themselves, so
// expected numbers can be worked out by hand. The others put a track and its audio in a
// DeckContent, build a WarpRig from it, render, and then look at the sound or at a copy of the
// track's runtime state. Both rest on the same constants: a head's position moves at the head
// rate, its phase at one window per cycle, and the four heads lie a quarter window apart.
constexpr double kWarpRate = 48000.0;
constexpr double kComplexWindow = 0.056 * kWarpRate;   // 2688 samples
// A quarter of the 2688-sample window is 672 samples. The foremost head starts at phase 0.75, and
// 512 samples add 512 / 2688 = 0.19, so it ends a first block at 0.94, short of its restart.
constexpr int kWarpBlock = 512;                         // less than a quarter window: no head restarts in it

AudioTrackDesc warpTrack (int pitchSt, float stretch, const std::function<void (AudioTrackDesc&)>& edit = {})
{
    auto t = deckTrackOf ("w", "warp");
    t.pitchSt = pitchSt;
    t.stretch = stretch;
    // The edit runs last and so can override pitch and stretch as well. The default argument is an
    // empty std::function, which tests false here; calling it would throw.
    if (edit)
        edit (t);
    return t;
}

// The descriptor is read while the base class is constructed, so the tests add their tracks to the
// DeckContent first. The transport is already running when the constructor returns.
struct WarpRig : NodeRig
{
    explicit WarpRig (const DeckContent& deck, int blockSize = kWarpBlock, double rate = kWarpRate)
        : NodeRig (deck.factory(), deck.desc(), rate, blockSize)
    {
        startTransport (120.0);
    }
    AudioDeckNode& deck() { return node<AudioDeckNode>(); }
    // Returns a copy taken at the time of the call. A test that has rendered or cleared something
    // since must call it again to see the new state.
    AudioDeckNode::TrackRuntime track() { return deck().copyTracks().at (0); }
};

/** A block of a warp track as the deck makes it, over a buffer of n samples at 48 kHz. */
deck::TrackBlock warpBlockOver (int n, float pitchSt, float stretch)
{
    deck::TrackSettings s;
    s.mode = deck::warpMode;
    s.pitchSt = pitchSt;
    s.stretch = stretch;
    // Buffer and output share one rate, so pitch and stretch alone make the head and playhead
    // rates differ from 1.
    s.bufferRate = kWarpRate;
    return deck::makeTrackBlock (s, {}, n, kWarpRate);
}

//==============================================================================================
struct WarpBlockCase
{
    const char* name;
    int algo;
    // The inputs. The direction is 1 forwards and -1 reversed, and it gives the rates their sign.
    double semitones, stretch, rateRatio, direction, sampleRate;
    bool stretching;
    // The expected results: the window in samples, the rates in buffer samples per output sample.
    // Window and headRate are compared only when stretching is true, so the plain cases leave them
    // at 0.
    double window, headRate, playheadRate;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo (const WarpBlockCase& c, std::ostream* os) { *os << c.name; }

class WarpBlockValues : public ::testing::TestWithParam<WarpBlockCase> {};

// The head rate is pitch ratio × rate ratio × direction, and the playhead rate has the stretch in
// place of the pitch. For the reversed case that is 2 × 2 × -1 = -4 for the heads and 0.5 × 2 × -1
// = -1 for the playhead.
TEST_P (WarpBlockValues, StretchPastTheThresholdsWithTheAlgorithmsWindowAndSeparateRates)
{
    const auto& c = GetParam();
    const auto ratio = std::exp2 (c.semitones / 12.0);
    const auto b = deck::makeWarpBlock ({ .algo = c.algo, .semitones = c.semitones, .ratio = ratio, .stretch = c.stretch,
                                          .rateRatio = c.rateRatio, .direction = c.direction, .windowWidth = 48000.0,
                                          .sampleRate = c.sampleRate });
    EXPECT_EQ (b.stretching, c.stretching);
    EXPECT_DOUBLE_EQ (b.playheadRate, c.playheadRate);
    // The plain rate holds neither pitch nor stretch: -2 in the reversed case. Below the
    // thresholds the playhead moves at this rate too, so a stretch of 1.0039 still expects exactly
    // 1.
    EXPECT_DOUBLE_EQ (b.plainRate, c.rateRatio * c.direction);
    if (! c.stretching)
        return;
    EXPECT_DOUBLE_EQ (b.window, c.window);
    EXPECT_DOUBLE_EQ (b.phaseStep, 1.0 / c.window);
    EXPECT_DOUBLE_EQ (b.headRate, c.headRate);
    // At 48 kHz the radius is 172.8 samples and at 8 kHz 28.8. The other bound, 12 % of the
    // 48000-sample window width, is 5760 and decides none of these cases.
    EXPECT_DOUBLE_EQ (b.searchRadius, std::min (c.sampleRate * 0.0036, 48000.0 * 0.12));
}

// The cases bracket the thresholds, between 0.004 and 0.3 semitones and between stretches of
// 1.0039 and 1.01. At 8 kHz the 30 ms window would be 240 samples and is held at 256. The last
// argument turns each name into a test name, which may hold only letters, digits and underscores,
// hence 0_3 for 0.3.
INSTANTIATE_TEST_SUITE_P (Cases, WarpBlockValues, ::testing::Values (
    WarpBlockCase { "plainAtPitch0Stretch1", deck::complexAlgo, 0.0, 1.0, 1.0, 1.0, kWarpRate, false, 0, 0, 1.0 },
    WarpBlockCase { "belowBothThresholds", deck::complexAlgo, 0.004, 1.0039, 1.0, 1.0, kWarpRate, false, 0, 0, 1.0 },
    WarpBlockCase { "pitch0_3Stretches", deck::complexAlgo, 0.3, 1.0, 1.0, 1.0, kWarpRate, true, kComplexWindow, std::exp2 (0.3 / 12.0), 1.0 },
    WarpBlockCase { "stretch1_01Stretches", deck::complexAlgo, 0.0, 1.01, 1.0, 1.0, kWarpRate, true, kComplexWindow, 1.0, 1.01 },
    WarpBlockCase { "beats30ms", deck::beatsAlgo, 7.0, 2.0, 1.0, 1.0, kWarpRate, true, 1440.0, std::exp2 (7.0 / 12.0), 2.0 },
    WarpBlockCase { "tones88ms", deck::tonesAlgo, -12.0, 0.5, 1.0, 1.0, kWarpRate, true, 4224.0, 0.5, 0.5 },
    WarpBlockCase { "atLeast256", deck::beatsAlgo, 0.0, 2.0, 1.0, 1.0, 8000.0, true, 256.0, 1.0, 2.0 },
    WarpBlockCase { "reversedAtTwiceTheRate", deck::complexAlgo, 12.0, 0.5, 2.0, -1.0, kWarpRate, true, kComplexWindow, -4.0, -1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (WarpHeads, TheFourWindowsInOneGoAreTheBitsOfEachHeadsOwnFastCosine)
{
    // Comparing the bits is stricter than comparing floats: it tells 0 from -0 and catches a
    // difference in the last place.
    const auto bits = [] (float x) { return std::bit_cast<std::uint32_t> (x); };
    std::array<deck::WarpHead, 4> heads {};
    const double edges[] { 0.0, 0.25, 0.5, 0.75, 1.0 / 3.0, std::nextafter (1.0, 0.0), std::nextafter (0.75, 0.0), 1.0e-12 };
    for (int i = 0; i < 40000; ++i)
    {
        // In the first eight rounds each head meets each edge value once, two places apart from
        // its neighbour. After that the phases sweep the cycle, with offsets a little off a
        // quarter so the heads do not share the same fractions; fmod keeps them below 1.
        for (int k = 0; k < 4; ++k)
            heads[(std::size_t) k].phase = i < 8 ? edges[(i + 2 * k) % 8] : std::fmod ((double) i / 40000.0 + k * 0.2500037, 1.0);
        const auto windows = deck::headWindows (heads);
        // The window is 0 at phase 0 and 1 at phase 0.5. ASSERT stops at the first mismatch, where
        // EXPECT could report up to 160000.
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ (bits (windows[k]), bits (0.5f - 0.5f * dsp::cosCycles (heads[(std::size_t) k].phase))) << i << " " << k;
    }
}

//==============================================================================================
/** The two channels of a buffer the test owns. */
struct OwnedAudio
{
    std::vector<float> left, right;
    // The view holds bare pointers: it is valid only while this object lives and its vectors keep
    // their size. The length is taken from the left channel, so the right one must be as long.
    deck::TrackAudio view() const { return { left.data(), right.data(), (int) left.size() }; }
};

TEST (WarpHeads, ARestartTakesTheOneOf13OffsetsAroundThePlayheadWhoseTapsMatchTheOppositeHeads)
{
    // Silence but for one pattern of 8 taps, every second sample, beside the opposite head and at
    // one candidate: only that candidate scores above 0.
    constexpr int n = 48000;
    constexpr float pattern[] { 0.9f, -0.5f, 0.7f, 0.2f, -0.8f, 0.4f, 0.6f, -0.3f };
    const auto block = warpBlockOver (n, 7.0f, 1.0f);
    const auto radius = block.warp.searchRadius;        // 172.8 samples
    ASSERT_DOUBLE_EQ (radius, 0.0036 * kWarpRate);
    // Each candidate stays clear of the buffer's ends, so wrapping plays no part. The furthest is
    // 47700.5 + 172.8 = 47873.3, and its last tap, 14 samples on, is still below 48000.
    for (const double playhead : { 1000.0, 20000.25, 47700.5 })
        for (int o = -6; o <= 6; ++o)
        {
            // Fresh silence in each round, so that no pattern from an earlier offset can score.
            OwnedAudio audio { std::vector<float> (n), std::vector<float> (n) };
            const auto put = [&] (int at, float sign)
            {
                for (int j = 0; j < 8; ++j)
                    audio.left[(std::size_t) (at + 2 * j)] = sign * pattern[j];
            };
            // The candidates lie radius / 6 = 28.8 samples apart. For playhead 1000 and o = 3 this
            // is 1086.4: the pattern goes to sample 1086, but the restart must come back with its
            // fraction.
            const auto expected = playhead + (double) o / 6.0 * radius;
            // The opposite head is passed as 30000.7 while its pattern starts at 30000, so the
            // taps have to drop the fraction. Rounded to 30001 they would fall on the zeros
            // between the pattern's values.
            put (30000, 1.0f);
            put ((int) expected, 1.0f);
            // The same material upside down, at the next candidate, scores below the silence.
            if (o < 6)
                put ((int) (playhead + (double) (o + 1) / 6.0 * radius), -1.0f);
            EXPECT_DOUBLE_EQ (deck::alignedRestart (audio.view(), block, 30000.7, playhead), expected) << playhead << " " << o;
        }
}

// With all scores equal, a later candidate must not replace an earlier one. The first lies a whole
// radius behind: 2400 - 172.8 = 2227.2. From playhead 10 it is -162.8, which wraps to 4637.2 in
// the 4800-sample buffer.
TEST (WarpHeads, OnSilenceTheFirstCandidateWinsAndTheHeadStartsARadiusBehind)
{
    const OwnedAudio silence { std::vector<float> (4800), std::vector<float> (4800) };
    const auto block = warpBlockOver (4800, 0.0f, 2.0f);
    const auto radius = block.warp.searchRadius;
    EXPECT_DOUBLE_EQ (deck::alignedRestart (silence.view(), block, 100.0, 2400.0), 2400.0 - radius);
    // Behind the window's start it comes round from its end.
    EXPECT_DOUBLE_EQ (deck::alignedRestart (silence.view(), block, 100.0, 10.0), 4800.0 - (radius - 10.0));
}

//==============================================================================================
/** A buffer of n samples inside guards of another value on both sides: what lands in the output
    from the guards changes with their value. */
struct GuardedAudio
{
    std::vector<float> left, right;
    int n;
    static constexpr int guard = 64;

    GuardedAudio (int length, float guardValue)
        : left ((std::size_t) (length + 2 * guard), guardValue), right ((std::size_t) (length + 2 * guard), guardValue), n (length)
    {
        for (int i = 0; i < n; ++i)
        {
            // The channels carry different signals, so reading one in place of the other would
            // change the output too.
            left[(std::size_t) (guard + i)] = 0.5f * (float) std::sin (1.3 * i);
            right[(std::size_t) (guard + i)] = 0.4f * (float) std::cos (0.7 * i);
        }
    }
    // Points past the front guard and reports only the inner n samples, so the code that reads it
    // is not told of the guards. A temporary GuardedAudio lives until the end of the full
    // expression, long enough for headsOver to return its own vector.
    deck::TrackAudio view() const { return { left.data() + guard, right.data() + guard, n }; }
};

/** Three windows' worth of heads over the audio at pitch +7, stretched 0.5, from the window's start. */
std::vector<float> headsOver (const deck::TrackAudio& audio)
{
    const auto block = warpBlockOver (audio.numFrames, 7.0f, 0.5f);
    deck::TrackPlayState state;
    // The order matters: the heads are placed from the playhead, and playWarpHeads then moves the
    // heads it finds in the state.
    state.playhead = block.start;
    deck::placeWarpHeads (state, block);
    // Over three windows each head passes the end of its phase at least twice, so restarts are
    // covered as well as plain reading.
    const auto numSamples = (int) (3.0 * block.warp.window);
    std::vector<float> left ((std::size_t) numSamples), right ((std::size_t) numSamples);
    deck::playWarpHeads (state, audio, block, left.data(), right.data(), numSamples);
    left.insert (left.end(), right.begin(), right.end());
    // Restart positions join the samples in one vector, so a single comparison covers both. The
    // inputs lie before the start, on it, between samples, half a sample before the end and far
    // beyond it.
    for (const double p : { -70.0, -1.0, 0.0, 3.5, (double) audio.numFrames - 0.5, 1.0e6 })
        left.push_back ((float) deck::alignedRestart (audio, block, p, p));
    return left;
}

class WarpShortBuffer : public ::testing::TestWithParam<int> {};

TEST_P (WarpShortBuffer, HeadsAndRestartsReadOnlyInsideTheBuffer)
{
    const auto n = GetParam();
    // Exactly n samples on the heap: the sanitizer build stops at any read past them.
    const GuardedAudio content (n, 0.0f);
    const auto from = GuardedAudio::guard;
    // The same samples as inside the guards, copied without them. Its output is the reference for
    // the guarded runs.
    const OwnedAudio tight { std::vector<float> (content.left.begin() + from, content.left.begin() + from + n),
                             std::vector<float> (content.right.begin() + from, content.right.begin() + from + n) };
    const auto out = headsOver (tight.view());
    // A NaN is unequal to itself and would only show up as a puzzling mismatch in the comparisons
    // below, so it is ruled out first.
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return std::isfinite (v); }));

    // Any build: guards of other values around the same samples change nothing.
    EXPECT_EQ (headsOver (GuardedAudio (n, 0.0f).view()), out);
    EXPECT_EQ (headsOver (GuardedAudio (n, 1.0e6f).view()), out);
    EXPECT_EQ (headsOver (GuardedAudio (n, -3.0f).view()), out);

    // Through the deck, at every rate's extreme.
    for (const auto rate : { 22050.0, 192000.0 })
    {
        DeckContent deck;
        deck.add (warpTrack (7, 0.5f), generatedAudio (n, [] (int i, int c) { return c == 0 ? 0.9f : -0.9f * (float) (i % 2); }), rate);
        // A block of 37 frames is longer than any of these buffers. Each head covers about 37 ×
        // 1.498 = 55 samples in it, more than twice round the longest, so wrapping happens
        // repeatedly within one block.
        WarpRig rig (deck, 37, rate);
        EXPECT_TRUE (rig.render (0.1).isClean (4.0f)) << rate;
    }
}

// Range leaves out its upper end: the lengths are 4 to 23.
INSTANTIATE_TEST_SUITE_P (Lengths, WarpShortBuffer, ::testing::Range (4, 24));

//==============================================================================================
struct HeadPitchCase
{
    const char* name;
    int pitchSt;
    float stretch;
    bool reversed;
};

void PrintTo (const HeadPitchCase& c, std::ostream* os) { *os << c.name; }

class WarpHeadPitch : public ::testing::TestWithParam<HeadPitchCase> {};

TEST_P (WarpHeadPitch, ASineSoundsAtItsPitchTimesTheHeadsRatioWhateverTheStretch)
{
    const auto& c = GetParam();
    // 480 Hz at 48 kHz is 100 samples a cycle, so the 48000-sample buffer holds 480 whole cycles
    // and loops without a jump.
    constexpr double hz = 480.0;
    DeckContent deck;
    deck.add (warpTrack (c.pitchSt, c.stretch, [&] (auto& t) { t.reversed = c.reversed; }), sineAudio (48000, hz / kWarpRate));
    WarpRig rig (deck);
    const auto r = rig.render (1.0);
    // Seven semitones up give 480 × 1.4983 = 719.2 Hz, an octave down 240 Hz. The 1 % tolerance is
    // far narrower than a semitone, about 6 %, and the stretch does not enter the expectation.
    const auto expected = hz * std::exp2 (c.pitchSt / 12.0);
    EXPECT_NEAR (r.strongestPartialHz (2), expected, 0.01 * expected);
    EXPECT_GT (r.window (0.5, 1.0).rms (2), 0.1f);
}

INSTANTIATE_TEST_SUITE_P (Cases, WarpHeadPitch, ::testing::Values (
    HeadPitchCase { "fifthUpAtStretch1", 7, 1.0f, false },
    HeadPitchCase { "fifthUpAtStretch2", 7, 2.0f, false },
    HeadPitchCase { "fifthUpReversedAtStretch1_5", 7, 1.5f, true },
    HeadPitchCase { "octaveDownAtStretch0_5", -12, 0.5f, false },
    HeadPitchCase { "unisonAtStretch0_5", 0, 0.5f, false },
    HeadPitchCase { "unisonAtStretch2", 0, 2.0f, false }),
    [] (const auto& info) { return std::string (info.param.name); });

/** The click clusters that start in a bus between two frames: a cluster starts above a tenth of
    the peak after more than 1200 samples below it (a click's echoes from the heads lie closer). */
int clickClusters (const std::vector<float>& bus, std::int64_t from, std::int64_t to)
{
    // The bus must not be empty, as the result of max_element is dereferenced. On a silent bus the
    // threshold is 0 and each sample passes it, which makes one long cluster from frame 0.
    const auto peak = *std::max_element (bus.begin(), bus.end());
    const auto threshold = 0.1f * peak;
    int count = 0;
    // Far enough back that a sample at frame 0 can start a cluster.
    std::int64_t lastAbove = -100000;
    for (std::int64_t i = 0; i < (std::int64_t) bus.size(); ++i)
    {
        if (std::abs (bus[(std::size_t) i]) < threshold)
            continue;
        // The scan covers the whole bus, and lastAbove moves on outside the range too. A cluster
        // that began before the range is therefore not counted again when it runs into it.
        if (i - lastAbove > 1200 && i >= from && i < to)
            ++count;
        lastAbove = i;
    }
    return count;
}

TEST (WarpHeads, AtPitch0TheStretchChangesAClickTrainsRate)
{
    // Five clicks a second of the buffer, away from the loop's edges.
    const auto clicks = generatedAudio (48000, [] (int i, int) { return i % 9600 == 4800 ? 1.0f : 0.0f; });
    const auto second = (std::int64_t) kWarpRate;
    for (const float stretch : { 0.5f, 1.0f, 2.0f })
    {
        DeckContent deck;
        deck.add (warpTrack (0, stretch, [] (auto& t) { t.fade = 0.0f; }), clicks);
        WarpRig rig (deck);
        // Two counted seconds hold 5, 10 and 20 clicks at the three stretches; the tolerance of 1
        // allows for a click at the range's edge. Stretch 1 at pitch 0 takes the plain path and
        // serves as the reference.
        const auto r = rig.renderSamples (3 * second);
        // Over two seconds, past the first.
        EXPECT_NEAR (clickClusters (r.channels[2], second, 3 * second), 10.0 * stretch, 1.0) << stretch;
    }
}

//==============================================================================================
double wrappedInto (double p, double width) { return p - width * std::floor (p / width); }

/** Heads placed from playhead p0 over a whole-buffer window of 48000, after m samples at headRate. */
void expectPlacedHeads (const AudioDeckNode::TrackRuntime& t, double p0, double headRate, int m)
{
    // ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE (t.warpHeadsReady);
    for (std::size_t k = 0; k < 4; ++k)
    {
        // The phase is not wrapped here, so m must be short enough that no head restarts: below
        // 672 samples.
        EXPECT_NEAR (t.warpHeads[k].phase, (double) k / 4.0 + m / kComplexWindow, 1.0e-9) << k;
        // Head k starts k quarter windows behind the playhead, in buffer samples and not scaled by
        // the head rate. From p0 = 0 head 1 is placed at 47328; 512 samples at 1.4983 add 767.1,
        // which wraps it to about 95.1.
        const auto placed = wrappedInto (p0 - kComplexWindow * (double) k / 4.0, 48000.0);
        EXPECT_NEAR (t.warpHeads[k].position, wrappedInto (placed + m * headRate, 48000.0), 1.0e-6) << k;
    }
}

struct ReplaceCase
{
    const char* name;
    // Must clear the heads without rendering, because the test looks at the ready flag before the
    // next block.
    std::function<void (WarpRig&, const DeckContent&)> clear;
};

void PrintTo (const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class WarpHeadsPlacedAgain : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P (WarpHeadsPlacedAgain, HeadsPersistAcrossBlocksUntilClearedThenArePlacedFromThePlayhead)
{
    const auto headRate = std::exp2 (7.0 / 12.0);
    DeckContent deck;
    deck.add (warpTrack (7, 1.25f), sineAudio (48000, 0.01));
    WarpRig rig (deck);

    rig.renderSamples (kWarpBlock);
    expectPlacedHeads (rig.track(), 0.0, headRate, kWarpBlock);

    // Later blocks go on from where the heads were, through their restarts.
    rig.renderSamples (3 * kWarpBlock);
    auto t = rig.track();
    for (std::size_t k = 0; k < 4; ++k)
    {
        // After 2048 samples the phase has grown by 0.762, so heads 1 to 3 have wrapped once, head
        // 1 to 0.012. Only phases are checked here, since a restart's position depends on the
        // alignment search.
        const auto phase = (double) k / 4.0 + 4 * kWarpBlock / kComplexWindow;
        EXPECT_NEAR (t.warpHeads[k].phase, phase - std::floor (phase), 1.0e-9) << k;
    }

    GetParam().clear (rig, deck);
    t = rig.track();
    EXPECT_FALSE (t.warpHeadsReady);
    // Read after the clearing action, which may have moved the playhead, and before the block that
    // places the heads from it.
    const auto p0 = t.playhead;
    rig.renderSamples (kWarpBlock);
    expectPlacedHeads (rig.track(), p0, headRate, kWarpBlock);
}

INSTANTIATE_TEST_SUITE_P (Clears, WarpHeadsPlacedAgain, ::testing::Values (
    ReplaceCase { "retrigger", [] (WarpRig& rig, const DeckContent&) { rig.deck().retriggerTrack ("w"); } },
    ReplaceCase { "scrub", [] (WarpRig& rig, const DeckContent&) { rig.deck().scrubTrack ("w", 0.5f); } },
    ReplaceCase { "load", [] (WarpRig& rig, const DeckContent&)
    {
        // The new buffer has 48000 samples like the old one, because expectPlacedHeads wraps
        // positions at that width.
        ASSERT_TRUE (rig.deck().loadBufferIntoTrack ("w", *sineAudio (48000, 0.02), kWarpRate, "again"));
    } },
    ReplaceCase { "modeChange", [] (WarpRig& rig, const DeckContent& deck)
    {
        // Goes to loop mode and back with no block between, so the descriptor changes alone have
        // to clear the heads.
        auto looped = deck.desc();
        looped.tracks[0].mode = "loop";
        rig.sync (looped);
        rig.sync (deck.desc());
    } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace pelun::sulvo::test
