// The deck's grain mode: grain timing free and tempo-synced, the scan and spray, the 24-grain
// limit, the note-driven voices (choice, stealing, release, reset), seeded renders and what the
// block stands whatever its settings and buffer.
#include "modules/deck/AudioDeckNode.h"
#include "support/DeckContent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{
using TrackRuntime = AudioDeckNode::TrackRuntime;

// At this rate the 0.01 cycles per sample of the test sine are 480 Hz, a period of exactly 100
// samples.
constexpr double kGrainTestRate = 48000.0;

// The edit runs last, so what a test sets wins over whatever deckTrackOf filled in; an empty
// function is skipped.
AudioTrackDesc grainTrack (const char* id, const std::function<void (AudioTrackDesc&)>& edit = {})
{
    auto t = deckTrackOf (id, "grain");
    if (edit)
        edit (t);
    return t;
}

/** A rig of a deck with the transport running at 120 BPM. */
struct GrainRig : NodeRig
{
    // The transport already runs when the constructor returns. A test that needs another tempo
    // calls startTransport again before it renders.
    GrainRig (const DeckContent& content, const ModuleDesc& desc, int blockSize = 512, double rate = kGrainTestRate)
        : NodeRig (content.factory(), desc, rate, blockSize)
    {
        startTransport (120.0);
    }
    explicit GrainRig (const DeckContent& content, int blockSize = 512) : GrainRig (content, content.desc(), blockSize) {}

    AudioDeckNode& deck() { return node<AudioDeckNode>(); }
    // Returns a copy taken now: later rendering does not change it, so a test can hold one from
    // before and one from after an event. An index past the last track throws.
    TrackRuntime track (std::size_t i) { return deck().copyTracks().at (i); }
    // Sets the follower's flag directly, so a test can plug and unplug harmony between two blocks
    // without building a cable.
    void connectHarmony (bool on) { deck().roles().harmonyFollower->setHarmonyDriven (on); }
};

/** A sine of 480 Hz at 48 kHz, whole periods, so that every read of it is that sine. */
DeckAudio grainSine() { return sineAudio (48000, 0.01); }

int activeGrains (const TrackRuntime& t)
{
    return (int) std::count_if (t.grains.begin(), t.grains.end(), [] (const deck::Grain& g) { return g.active; });
}

int activeVoices (const TrackRuntime& t)
{
    return (int) std::count_if (t.voices.begin(), t.voices.end(), [] (const deck::GrainVoice& v) { return v.active; });
}

//==============================================================================================
struct GrainTimingCase
{
    const char* name;
    bool synced;
    double bpm;
    float size, density;
    // The length is the one before the floor of 128 samples, which the test applies itself; the
    // rate counts grains started, not grains sounding.
    double expectedSeconds, expectedPerSecond;
};

void PrintTo (const GrainTimingCase& c, std::ostream* os) { *os << c.name; }

class DeckGrainTiming : public ::testing::TestWithParam<GrainTimingCase> {};

// Counts starts rather than live grains, so the cases whose overlap passes 24 still count right:
// 1.8 s at 36 a second would be about 65 at once. The shortest grain here is 720 samples, over 11
// blocks of 64, so none can start and end between two looks.
TEST_P (DeckGrainTiming, GrainsLastAndStartAsSizeDensityAndTempoSay)
{
    const auto& c = GetParam();
    DeckContent content;
    content.add (grainTrack ("g", [&] (auto& t) { t.grainSize = c.size; t.grainDensity = c.density; }), grainSine());
    constexpr int block = 64;
    GrainRig rig (content, content.desc().withSynced (c.synced), block);
    rig.startTransport (c.bpm);

    // A grain started within a block has gone at most a block's worth of its way at the block's end.
    constexpr double seconds = 3.0;
    int started = 0;
    double increment = 0.0;
    for (int b = 0; b < (int) (seconds * kGrainTestRate) / block; ++b)
    {
        rig.renderSamples (block);
        for (const auto& g : rig.track (0).grains)
            if (g.active)
            {
                increment = g.phaseIncrement;
                // Counts each grain once: at the end of its first block it has gone at most 64
                // increments, and a block later more than 64. The tiny factor absorbs rounding in
                // the summed phase.
                started += g.phase <= block * g.phaseIncrement * (1.0 + 1.0e-9) ? 1 : 0;
            }
    }
    // The inverse of the phase increment is the grain's length in samples, 720 for 0.015 s. The
    // count below may be off by one, for a start that falls on either edge of the three seconds.
    EXPECT_NEAR (1.0 / increment, std::max (128.0, c.expectedSeconds * kGrainTestRate), 1.0e-6);
    EXPECT_NEAR (started, c.expectedPerSecond * seconds, 1.0);
}

// Synced knobs at the middle give half a beat per grain and two grains per beat: 0.25 s and 4 a
// second at 120 BPM. At 30 BPM the beat is taken as 1.5 s (40 BPM), hence 0.75 s and 1.33 a
// second; at 300 it is 0.25 s (240 BPM), hence 0.125 s and 8.
INSTANTIATE_TEST_SUITE_P (Knobs, DeckGrainTiming, ::testing::Values (
    GrainTimingCase { "freeShortest", false, 120.0, 0.0f, 0.0f, 0.015, 2.0 },
    GrainTimingCase { "freeLongestAndDensest", false, 120.0, 1.0f, 1.0f, 1.8, 36.0 },
    GrainTimingCase { "syncedHalfAt120", true, 120.0, 0.5f, 0.5f, 0.25, 4.0 },
    GrainTimingCase { "syncedSparsestAt120", true, 120.0, 0.0f, 0.0f, 0.0625 * 0.5, 0.5 },
    GrainTimingCase { "syncedDensestAt120", true, 120.0, 1.0f, 1.0f, 2.0, 16.0 },
    GrainTimingCase { "tempo30CountsAs40", true, 30.0, 0.5f, 0.5f, 0.75, 2.0 / 1.5 },
    GrainTimingCase { "tempo300CountsAs240", true, 300.0, 0.5f, 0.5f, 0.125, 8.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DeckGrainTiming, AGrainIsAtLeast128SamplesLong)
{
    // Calls the block calculation directly, with a rate low enough to reach the floor. Only the
    // length in samples is raised; the seconds keep the knob's value.
    deck::TrackBlock track;
    const auto b = deck::makeGrainBlock ({ .size = 0.0f }, {}, track, { .synced = false, .bpm = 120.0, .sampleRate = 8000.0 }, 0.5f, false);
    EXPECT_DOUBLE_EQ (b.grainSeconds, 0.015);
    EXPECT_EQ (b.grainLength, 128.0);   // 120 samples would be shorter
}

// Size 0.7 + 0.5 is held at 1, which gives 1.8 s, and density 0.2 - 0.2 is 0, which gives 2 a
// second. The overlap is then 3.6 grains, so the gain is about 0.857 without voices and 0.752 with
// them.
TEST (DeckGrainTiming, OffsetsAddToTheKnobsAndTheSumIsClamped)
{
    deck::TrackBlock track;
    const deck::GrainClockSource clock { .synced = false, .bpm = 120.0, .sampleRate = 48000.0 };
    const auto b = deck::makeGrainBlock ({ .size = 0.7f, .density = 0.2f }, { .size = 0.5f, .density = -0.2f }, track, clock, 0.5f, false);
    EXPECT_NEAR (b.grainSeconds, 1.8, 1.0e-9);
    EXPECT_NEAR (b.grainsPerSecond, 2.0, 1.0e-9);
    // The overlap of 1.8 s grains at 2 a second, halved, sets the gain; with voices it counts 0.65.
    EXPECT_NEAR (b.norm, 1.15 / std::sqrt (1.8 * 2.0 * 0.5), 1.0e-6);
    const auto voiced = deck::makeGrainBlock ({ .size = 0.7f, .density = 0.2f }, { .size = 0.5f, .density = -0.2f }, track, clock, 0.5f, true);
    EXPECT_NEAR (voiced.norm, 1.15 / std::sqrt (1.8 * 2.0 * 0.65), 1.0e-6);
}

//==============================================================================================
/** Where each sounding grain started: its position less the way it has gone, within the window. */
std::vector<double> grainStarts (const TrackRuntime& t, double windowStart, double windowWidth)
{
    // Needs grains that advance at a constant rate, since the start is worked out backwards from
    // the present position and phase.
    std::vector<double> starts;
    for (const auto& g : t.grains)
        if (g.active)
        {
            // Phase over increment is the number of samples played; rounding it to a whole number
            // removes the error of the summed phase, which the rate would otherwise magnify.
            auto p = g.position - std::round (g.phase / g.phaseIncrement) * g.rate - windowStart;
            // fmod keeps the sign, so a start before the window comes out negative and needs one
            // width added. A grain at 100 that has gone 300 samples in a window of 48000 gives
            // -200, thus 47800.
            p = std::fmod (p, windowWidth);
            starts.push_back (windowStart + (p < 0.0 ? p + windowWidth : p));
        }
    return starts;
}

TEST (DeckGrainScan, ScanHalfwayHoldsThePlayheadAndTheEndsMoveItAtTheBuffersSpeed)
{
    // Speed is a multiple of the buffer's own speed and runs linearly through zero at the middle:
    // 0.75 gives half speed forward, 0 full speed backward.
    for (const auto& [scan, speed] : { std::pair { 0.5f, 0.0 }, std::pair { 1.0f, 1.0 }, std::pair { 0.0f, -1.0 }, std::pair { 0.75f, 0.5 } })
    {
        DeckContent content;
        // The buffer at half the node's rate: its own speed is half a sample per output sample.
        content.add (grainTrack ("g", [&] (auto& t) { t.grainScan = scan; t.startNorm = 0.25f; }), grainSine(), 24000.0);
        GrainRig rig (content);
        // Set well inside the window, so no case wraps: the playhead ends between 17600 and 22400,
        // and the window starts at 12000.
        rig.deck().editTracksForTests ([] (auto& tracks) { tracks[0].playhead = 20000.0; });
        rig.renderSamples (4800);
        EXPECT_NEAR (rig.track (0).playhead, 20000.0 + 4800.0 * speed * 0.5, 1.0e-6) << scan;
    }
}

TEST (DeckGrainScan, TheScanWrapsInsideTheWindowBothWays)
{
    for (const float scan : { 0.0f, 1.0f })
    {
        DeckContent content;
        // The window is 24000 to 26400, 2400 samples wide, so full scan speed crosses it in 2400
        // output samples.
        content.add (grainTrack ("g", [&] (auto& t) { t.grainScan = scan; t.startNorm = 0.5f; t.endNorm = 0.55f; }), grainSine());
        // With blocks of one sample the probe sees the playhead after every step, so a value
        // outside the window cannot hide in the middle of a block.
        GrainRig rig (content, 1);
        auto& deck = rig.deck();
        rig.watch ("playhead", [&deck] { return deck.uiPlayheads[0].load(); });
        const auto r = rig.renderSamples (6000);   // 2.5 windows
        const auto& heads = r.probes.at ("playhead");
        EXPECT_GE (*std::min_element (heads.begin(), heads.end()), 0.5f) << scan;
        EXPECT_LE (*std::max_element (heads.begin(), heads.end()), 0.55f) << scan;
        // Staying in range is not enough, as a playhead stuck at one edge would pass. It has to
        // cover nearly the whole 0.05.
        EXPECT_GT (*std::max_element (heads.begin(), heads.end()) - *std::min_element (heads.begin(), heads.end()), 0.049f) << scan;
    }
}

TEST (DeckGrainScan, SprayZeroStartsEveryGrainAtThePlayheadAndSprayOneWithin45PercentOfTheWindow)
{
    for (const float spray : { 0.0f, 1.0f })
    {
        DeckContent content;
        // Scan at the middle keeps the playhead still, so any distance between a grain's start and
        // 24000 comes from the spray alone.
        content.add (grainTrack ("g", [&] (auto& t) { t.grainSpray = spray; t.grainScan = 0.5f; t.grainDensity = 1.0f; t.grainSize = 0.6f; }),
                     grainSine());
        GrainRig rig (content);
        // From the centre a spray of at most 21600 samples reaches 2400 to 45600. No start wraps
        // round the buffer, so the plain difference is the true distance.
        rig.deck().editTracksForTests ([] (auto& tracks) { tracks[0].playhead = 24000.0; });
        double widest = 0.0;
        for (int b = 0; b < 20; ++b)
        {
            rig.renderSamples (2400);
            for (const auto start : grainStarts (rig.track (0), 0.0, 48000.0))
                widest = std::max (widest, std::abs (start - 24000.0));
        }
        if (spray == 0.0f)
            EXPECT_LT (widest, 1.0e-6);
        else
        {
            // The upper bound is the rule, 21600 samples. The lower one, 16800, shows that the
            // spray really uses its range, which a spray that is too narrow would fail.
            EXPECT_LE (widest, 0.45 * 48000.0);
            EXPECT_GT (widest, 0.35 * 48000.0);   // a few dozen grains reach near the limit
        }
    }
}

TEST (DeckGrainScan, MoreThan24OverlappingGrainsKeep24AndReplaceTheOneNearestItsEnd)
{
    DeckContent content;
    content.add (grainTrack ("g", [] (auto& t) { t.grainSize = 1.0f; t.grainDensity = 1.0f; }), grainSine());
    GrainRig rig (content, 64);
    // After one second 36 grains have started and none has reached its end at 1.8 s, so only
    // replacement can bring the count down to 24.
    rig.renderSamples (48000);   // 36 grains of 1.8 s
    const auto t = rig.track (0);
    ASSERT_EQ (activeGrains (t), 24);
    // The 24 youngest live: one starts every 1/36 s, so the oldest has gone 23 of those of its 1.8 s.
    double oldest = 0.0, youngest = 1.0;
    for (const auto& g : t.grains)
    {
        oldest = std::max (oldest, g.phase);
        youngest = std::min (youngest, g.phase);
    }
    // The phase one grain gains before the next starts, about 0.0154. The oldest survivor is thus
    // near 0.355; replacing any grain but the furthest gone would leave an older one alive.
    const auto step = 1.0 / 36.0 / 1.8;
    EXPECT_NEAR (oldest, 23.0 * step, step);
    EXPECT_LT (youngest, step);
}

//==============================================================================================
// The voices, with notes into the rig.

/** A grain track over the sine fed by a harmony cable, short grains and a short release. */
struct VoicedDeck
{
    // The tracks are all added before the rig is built, because the rig takes its factory and
    // description from the content at that moment.
    explicit VoicedDeck (int numTracks = 1, float size = 0.0f)
    {
        for (int i = 0; i < numTracks; ++i)
            content.add (grainTrack (juce::String (i).toRawUTF8(), [size] (auto& t) { t.grainSize = size; t.grainDensity = 1.0f; }),
                         grainSine());
        rig = std::make_unique<GrainRig> (content);
        rig->connectHarmony (true);
    }
    // Declared before the rig so that it is destroyed after it.
    DeckContent content;
    std::unique_ptr<GrainRig> rig;
};

TEST (DeckGrainVoices, WithAHarmonyCableAndNoNoteHeldTheTrackIsSilentOnceTheVoicesHaveReleased)
{
    VoicedDeck d;
    // Exactly zero, not merely quiet: a free-running grain stream would show here at once.
    EXPECT_EQ (d.rig->render (0.2).peak(), 0.0f);   // no note yet: no grain
    d.rig->noteOn (60, 1.0f);
    EXPECT_GT (d.rig->render (0.3).peak (0), 0.05f);
    d.rig->noteOff (60);
    d.rig->render (0.8);                             // at size 0 the release reaches its floor in 0.64 s
    EXPECT_EQ (activeVoices (d.rig->track (0)), 0);
    EXPECT_EQ (d.rig->render (0.2).peak(), 0.0f);
}

TEST (DeckGrainVoices, ANoteTransposesItsGrainStreamByNoteLess60)
{
    // Note 72 doubles the rate to 960 Hz, and note 55 is five semitones down, a ratio of 0.749 or
    // about 360 Hz.
    for (const auto& [note, hz] : { std::pair { 60, 480.0 }, std::pair { 72, 960.0 }, std::pair { 55, 480.0 * std::exp2 (-5.0 / 12.0) } })
    {
        VoicedDeck d (1, 0.5f);
        d.rig->holdNote (note, 1.0f);
        // Only the second half second is measured, which leaves out the attack. Half a semitone is
        // a ratio of 1.029, the source of the tolerance below.
        const auto r = d.rig->render (1.0).window (0.5, 1.0);
        // Overlapping grains at random phases blur the peak: within half a semitone.
        EXPECT_NEAR (r.strongestPartialHz (2), hz, hz * 0.029) << note;
    }
}

TEST (DeckGrainVoices, ThreeHeldNotesPlayThreeStreamsAtTheirRatios)
{
    VoicedDeck d (1, 0.5f);
    d.rig->holdNotes ({ 60, 64, 67 }, 1.0f);
    d.rig->render (0.5);
    const auto t = d.rig->track (0);
    EXPECT_EQ (activeVoices (t), 3);
    std::array<int, 3> grainsOf {};
    for (const auto& g : t.grains)
        if (g.active)
        {
            // A grain without a voice has index -1, which must be ruled out before it is used as
            // an index.
            ASSERT_GE (g.voice, 0);
            const auto& v = t.voices[(std::size_t) g.voice];
            ASSERT_TRUE (v.held);
            // The rate is the voice's ratio, detuned by at most 0.5 % at full spread (0.55 here).
            EXPECT_NEAR (g.rate / v.ratio, 1.0, 0.0028);
            const auto k = v.note == 60 ? 0 : v.note == 64 ? 1 : 2;
            EXPECT_NEAR (v.ratio, std::exp2 ((v.note - 60) / 12.0), 1.0e-12);
            ++grainsOf[(std::size_t) k];
        }
    for (const auto n : grainsOf)
        EXPECT_GE (n, 3);
}

/** Voices and notes without a rig, for the choice of voice. */
deck::GrainState heldVoices (std::initializer_list<int> notes)
{
    // All notes go into one block in list order, so note i of the list gets stamp i + 1 and, while
    // voices are free, voice i.
    deck::GrainState s;
    deck::BlockNotes block;
    for (const auto n : notes)
        block.addNote (true, n, 0.8f);
    deck::applyHarmonyNotes (s, block);
    return s;
}

void applyNotes (deck::GrainState& s, const std::function<void (deck::BlockNotes&)>& add)
{
    // One call stands for one block. A test that needs note-offs to be done before a later note-on
    // makes two calls.
    deck::BlockNotes block;
    add (block);
    deck::applyHarmonyNotes (s, block);
}

TEST (DeckGrainVoices, ASeventhNoteTakesTheOldestVoiceAndAReleasingOneFirst)
{
    auto s = heldVoices ({ 60, 62, 64, 65, 67, 69 });
    // The six voices are all held with stamps 1 to 6, so no free or releasing one is left and the
    // lowest stamp has to give way.
    applyNotes (s, [] (auto& b) { b.addNote (true, 71, 0.8f); });
    EXPECT_EQ (s.voices[0].note, 71);   // the oldest note-on
    EXPECT_EQ (s.voices[0].stamp, 7u);

    auto r = heldVoices ({ 60, 62, 64, 65, 67, 69 });
    // Released in the opposite order to their note-ons: 67 goes first but has stamp 5, while 64
    // has stamp 3. Taking voice 2 therefore shows that age is counted from the note-on, not from
    // the release.
    applyNotes (r, [] (auto& b) { b.addNote (false, 67, 0.0f); b.addNote (false, 64, 0.0f); });
    applyNotes (r, [] (auto& b) { b.addNote (true, 71, 0.8f); });
    EXPECT_EQ (r.voices[2].note, 71);   // of the two releasing, the older
    EXPECT_TRUE (r.voices[4].active);
    EXPECT_EQ (r.voices[4].note, 67);
}

TEST (DeckGrainVoices, AStolenVoicesGrainsGoOnAtTheLevelItGaveThem)
{
    auto s = heldVoices ({ 60, 62, 64, 65, 67, 69 });
    // Set by hand, as nothing is rendered here that would raise it.
    s.voices[0].envelope = 0.5f;
    s.grains[3] = { .active = true, .voice = 0 };
    s.grains[4] = { .active = true, .voice = 1 };
    applyNotes (s, [] (auto& b) { b.addNote (true, 71, 0.8f); });
    // The grain is cut loose from the voice and keeps envelope times velocity, 0.5 * 0.8 = 0.4, as
    // its own gain. Were it still tied to the voice, it would drop to nothing when the new note
    // starts the envelope at zero.
    EXPECT_EQ (s.grains[3].voice, -1);
    EXPECT_FLOAT_EQ (s.grains[3].fixedGain, 0.5f * 0.8f);
    EXPECT_EQ (s.grains[4].voice, 1);
    EXPECT_EQ (s.voices[0].envelope, 0.0f);
}

TEST (DeckGrainVoices, TwoNoteOnsOfOneNoteInABlockLeaveOneVoiceWithTheLaterVelocity)
{
    deck::GrainState s;
    applyNotes (s, [] (auto& b) { b.addNote (true, 64, 0.5f); b.addNote (true, 64, 0.9f); });
    EXPECT_TRUE (s.voices[0].active);
    EXPECT_FALSE (s.voices[1].active);
    EXPECT_FLOAT_EQ (s.voices[0].velocity, 0.9f);
    // The repeated note reuses its voice but still counts as a new note-on, so it is also the
    // younger one when a voice is next to be stolen.
    EXPECT_EQ (s.voices[0].stamp, 2u);

    // Its envelope goes on from where it was; the velocity keeps its floor.
    s.voices[0].envelope = 0.4f;
    // A velocity of 0.05 is raised to 0.18. The envelope stays at 0.4, unlike that of a stolen
    // voice, which restarts from zero.
    applyNotes (s, [] (auto& b) { b.addNote (true, 64, 0.05f); });
    EXPECT_EQ (s.voices[0].envelope, 0.4f);
    EXPECT_FLOAT_EQ (s.voices[0].velocity, 0.18f);
}

TEST (DeckGrainVoices, AllNotesOffReleasesEveryVoiceOfEveryGrainTrack)
{
    VoicedDeck d (2);
    d.rig->holdNotes ({ 60, 64, 67 });
    d.rig->render (0.1);
    ASSERT_EQ (activeVoices (d.rig->track (0)), 3);
    ASSERT_EQ (activeVoices (d.rig->track (1)), 3);
    d.rig->addMidi (juce::MidiMessage::allNotesOff (1));
    // After this block the voices are released but may still sound; the longer render below
    // outlasts their release before they are counted.
    d.rig->renderSamples (512);
    for (std::size_t i = 0; i < 2; ++i)
        for (const auto& v : d.rig->track (i).voices)
            EXPECT_FALSE (v.held);
    d.rig->render (0.8);
    EXPECT_EQ (activeVoices (d.rig->track (0)) + activeVoices (d.rig->track (1)), 0);
}

TEST (DeckGrainVoices, RemovingTheCableStopsTheVoicesAtOnceAndTheirGrainsFinishAtFullGain)
{
    VoicedDeck d (1, 0.6f);
    d.rig->holdNotes ({ 60, 67 });
    d.rig->render (0.3);
    // A copy from just before the change, to be compared slot by slot with the state one sample
    // later.
    const auto before = d.rig->track (0);
    ASSERT_GT (activeGrains (before), 2);

    d.rig->connectHarmony (false);
    // A single sample moves each grain by one increment, so almost every grain must still be there
    // to compare.
    d.rig->renderSamples (1);
    const auto after = d.rig->track (0);
    EXPECT_EQ (activeVoices (after), 0);
    int carried = 0, expected = 0;
    for (std::size_t k = 0; k < after.grains.size(); ++k)
    {
        const auto& was = before.grains[k];
        // A grain whose next step reaches phase 1 ends in that sample and cannot be carried over,
        // so it is not expected.
        expected += was.active && was.phase + was.phaseIncrement < 1.0 ? 1 : 0;
        // A phase that has grown means the same grain; a slot given to a new grain in that sample
        // would show a smaller one.
        if (was.active && after.grains[k].active && after.grains[k].phase > was.phase)
        {
            EXPECT_EQ (after.grains[k].voice, -1);
            // Full gain here, in contrast to a stolen voice, whose grains keep its envelope times
            // velocity.
            EXPECT_EQ (after.grains[k].fixedGain, 1.0f);
            ++carried;
        }
    }
    EXPECT_EQ (carried, expected);
}

TEST (DeckGrainVoices, AResetThatMeetsABusyLockStillReleasesEveryVoice)
{
    VoicedDeck d (2);
    d.rig->holdNotes ({ 60, 64 });
    d.rig->render (0.1);

    // The cable goes while the message thread holds the lock for a whole block.
    auto& deck = d.rig->deck();
    // The two flags order the threads: held tells this thread that the lock is taken, release lets
    // the holder go.
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::ScopedLock lock (deck.tracksLockForTests());
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    // Without this wait the block could render before the lock is taken and would never meet it
    // busy.
    while (! held)
        std::this_thread::yield();
    d.rig->connectHarmony (false);
    d.rig->renderSamples (512);
    // Has to come before the join, since the holder spins until it sees the flag and the join
    // would never return.
    release = true;
    holder.join();
    // Proves that the block with the cable removed was the one that found the lock busy; otherwise
    // the checks below would show nothing.
    ASSERT_EQ (deck.getBusyBlockCount(), 1u);

    // The flag is now what it was before, so comparing states at the next block would find no
    // change. The voices end only if the missed reset was remembered.
    d.rig->connectHarmony (true);   // and comes back before the next block
    d.rig->renderSamples (512);
    EXPECT_EQ (activeVoices (d.rig->track (0)) + activeVoices (d.rig->track (1)), 0);
}

TEST (DeckGrainVoices, AResetThatSkipsAMutedTrackReachesItWhenItPlaysAgain)
{
    VoicedDeck d (2);
    d.rig->holdNotes ({ 60, 64 });
    d.rig->render (0.1);
    auto& deck = d.rig->deck();
    deck.editTracksForTests ([] (auto& tracks) { tracks[1].muted = true; });
    d.rig->connectHarmony (false);
    d.rig->renderSamples (512);
    EXPECT_EQ (activeVoices (d.rig->track (0)), 0);
    EXPECT_EQ (activeVoices (d.rig->track (1)), 2);   // skipped: untouched while it does not render

    // The cable returns before the track is unmuted, so track 1 never renders without it. Its
    // reset has to be kept for it until it plays.
    d.rig->connectHarmony (true);
    deck.editTracksForTests ([] (auto& tracks) { tracks[1].muted = false; });
    d.rig->renderSamples (512);
    EXPECT_EQ (activeVoices (d.rig->track (1)), 0);
    // Gives the grains that the reset cut loose from their voices time to run out before silence
    // is checked.
    d.rig->render (0.2);
    EXPECT_EQ (d.rig->render (0.1).peak(), 0.0f);    // no note-off will come for those voices
}

//==============================================================================================
/** The content's seeded deck, told that a harmony cable feeds it when voiced. */
NodeFactory harmonyFed (const DeckContent& content, bool voiced)
{
    // Used where a helper makes the node through the factory: the flag is set on whichever node it
    // creates, whereas connectHarmony reaches only the rig's own.
    auto factory = content.factory();
    // The capture copies the old setUp before the assignment replaces it, so the wrapper calls the
    // earlier function and not itself.
    if (voiced)
        factory.setUp = [setUp = factory.setUp] (juce::AudioProcessor& p)
        {
            setUp (p);
            dynamic_cast<AudioDeckNode&> (p).setHarmonyDriven (true);
        };
    return factory;
}

TEST (DeckGrainRenders, ASeededPatchRendersTheSameGrainsEveryTime)
{
    const auto renderWith = [] (std::uint64_t seed)
    {
        // Built afresh on each call, so that the seed is the only thing that differs between two
        // renders.
        DeckContent content;
        content.seed = seed;
        content.add (grainTrack ("a", [] (auto& t) { t.grainSpray = 0.8f; t.grainDensity = 0.9f; }), grainSine())
               .add (grainTrack ("b", [] (auto& t) { t.reversed = true; t.pitchSt = 5; }), rampAudio (20000));
        GrainRig rig (content);
        return rig.render (0.5);
    };
    const auto a = renderWith (11);
    // Two silent renders would be equal too, so the patch must first be heard.
    EXPECT_GT (a.peak (0), 0.01f);
    EXPECT_EQ (a.channels, renderWith (11).channels);
    EXPECT_NE (a.channels, renderWith (12).channels);
}

TEST (DeckGrainRenders, RendersTheSameHoweverTheBlocksAreCutWithVoicesAndFreeGrains)
{
    DeckContent content;
    content.add (grainTrack ("a", [] (auto& t) { t.grainSpray = 0.5f; t.sx = 0.5f; t.filter = 0.2f; }), grainSine())
           .add (grainTrack ("b", [] (auto& t) { t.reversed = true; t.grainSize = 0.1f; t.grainDensity = 1.0f; }), sineAudio (3000, 0.013));
    // The flag also switches tempo sync: one pass has free grains without voices, the other synced
    // grains with voices.
    for (const bool voiced : { false, true })
    {
        NodeRig rig (harmonyFed (content, voiced), content.desc().withSynced (voiced), kGrainTestRate, 512);
        rig.startTransport (120.0);
        // The notes of a block act at its start, so only notes at the first sample meet every cut alike.
        rig.noteOn (60, 0.8f, 0);
        rig.noteOn (67, 0.6f, 0);
        // The tolerance is zero: cutting the blocks differently may not change a single sample.
        EXPECT_TRUE (rig.chunkingMatches (0.4, 0.0f)) << voiced;
    }
}

TEST (DeckGrainRenders, TheFirstSixGrainsShowInTheTelemetry)
{
    DeckContent content;
    content.add (grainTrack ("g", [] (auto& t) { t.grainSize = 1.0f; t.grainDensity = 0.5f; }), grainSine())
           .add (deckTrackOf ("l", "loop"), grainSine());
    GrainRig rig (content);
    rig.render (0.5);
    auto& deck = rig.deck();
    const auto first = rig.track (0);
    int shown = 0;
    // Slots without a grain hold a negative value and are skipped. As the count must equal all
    // active grains, none may yet sit in a slot past the sixth.
    for (std::size_t k = 0; k < 6; ++k)
        if (deck.uiGrainPositions[0][k].load() >= 0.0f)
        {
            EXPECT_FLOAT_EQ (deck.uiGrainPositions[0][k].load(), (float) (first.grains[k].position / 48000.0));
            ++shown;
        }
    EXPECT_EQ (shown, activeGrains (first));
    // The grains last 1.8 s and only 1.5 s have been rendered by now, so none has ended and the
    // first six slots are all filled.
    rig.render (1.0);
    for (std::size_t k = 0; k < 6; ++k)
    {
        EXPECT_GE (deck.uiGrainPositions[0][k].load(), 0.0f);
        // The loop track has no grains, so its slots hold the empty mark of -1 throughout.
        EXPECT_EQ (deck.uiGrainPositions[1][k].load(), -1.0f);
    }
}

TEST (DeckGrainRenders, StaysCleanOverEveryKnobAtThreeRatesWithVoicesAndWithout)
{
    DeckContent content;
    // The tracks pull the knobs to opposite ends, and their buffers differ in rate from the node
    // both ways: 96 kHz data at 22.05 kHz is read about 4.4 times as fast, 22.05 kHz data at 192
    // kHz about a ninth as fast.
    content.add (grainTrack ("a", [] (auto& t) { t.grainSize = 1.0f; t.grainDensity = 1.0f; t.grainSpray = 1.0f; t.pitchSt = 24; }),
                 sineAudio (3000, 0.013, 1.0f))
           .add (grainTrack ("b", [] (auto& t) { t.grainSize = 0.0f; t.grainScan = 0.0f; t.reversed = true; t.filter = 0.0f; }),
                 sineAudio (5, 0.2, 1.0f), 96000.0)
           .add (grainTrack ("c", [] (auto& t) { t.grainScan = 1.0f; t.fade = 1.0f; t.sx = 0.9f; }), sineAudio (900, 0.2, 1.0f), 22050.0);
    for (const bool voiced : { false, true })
        for (const auto rate : { 22050.0, 48000.0, 192000.0 })
            EXPECT_TRUE (parameterSweep (harmonyFed (content, voiced), content.desc().withSynced (voiced), kDeckParams,
                                         deckSweepOptions (rate, 6))) << rate << " " << voiced;
}

class DeckGrainTinyBuffer : public ::testing::TestWithParam<int> {};

TEST_P (DeckGrainTinyBuffer, ReadsOnlyInsideTheBufferWhateverTheSettings)
{
    const auto n = GetParam();
    DeckContent content;
    for (const bool reversed : { false, true })
        content.add (grainTrack (reversed ? "r" : "f", [reversed] (auto& t) {
                         // At 768 kHz in a 48 kHz node the ratio is 16, and 24 semitones up make
                         // it 64. Before any note or offset, one step is thus longer than even the
                         // buffer of 63 samples, so a single wrap by one length would not be
                         // enough.
                         t.reversed = reversed; t.grainSpray = 1.0f; t.grainSize = 1.0f; t.grainDensity = 1.0f;
                         t.grainScan = reversed ? 0.0f : 1.0f; t.pitchSt = 24; t.fade = 1.0f; }),
                     sineAudio (n, 0.25, 1.0f), 768000.0);
    // Blocks of 37 samples keep the block edges away from round numbers.
    GrainRig rig (content, content.desc().withModOffset ("trkPitch", 1.0f), 37);
    // Even lengths, 4 and 10, play through voices; odd ones, 5, 23 and 63, run free.
    rig.connectHarmony (n % 2 == 0);
    rig.holdNotes ({ 24, 60, 108 });
    EXPECT_TRUE (rig.render (0.3).isClean (64.0f));
}

INSTANTIATE_TEST_SUITE_P (Lengths, DeckGrainTinyBuffer, ::testing::Values (4, 5, 10, 23, 63));

TEST (DeckGrainRenders, NonFiniteGrainKnobsAndPositionsStillRenderCleanly)
{
    // NaN fails every comparison, so std::clamp hands it back unchanged; a range limit alone does
    // not stop it.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    DeckContent content;
    for (int i = 0; i < 34; ++i)   // beyond the 32 with slots, the tracks' own knobs play
        content.add (grainTrack (juce::String (i).toRawUTF8()), sineAudio (i % 2 ? 7 : 2000, 0.05, 1.0f));
    GrainRig rig (content, content.desc().withModOffset ("grainSize", nan).withModOffset ("grainDensity", 40.0f));
    rig.deck().editTracksForTests ([nan] (auto& tracks) {
        for (auto& t : tracks)
        {
            t.grainSize = t.grainDensity = t.grainSpray = t.grainScan = nan;
            // The grain names a voice although none is active, so rendering has to cope with a
            // grain whose voice is gone.
            t.grains[0] = { .active = true, .voice = 5 };   // a voice that has ended
        }
    });
    // Goes in by the lock-free path, so a bad value arrives there as well as in the track's own
    // fields.
    rig.deck().setTrackParamLockFree (3, "grainSpray", std::numeric_limits<float>::infinity());
    EXPECT_TRUE (rig.render (0.2).isClean (64.0f));
}

} // namespace
} // namespace pelun::sulvo::test
