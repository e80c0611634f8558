// The "adsr" node in the rig: scripts of notes, audio, harmony drive, the editor's commands and the
// transport against the stage sequence they must give, sample-accurate at several block sizes;
// then levels, velocity, retrigger, the amplifier's floor, the event table and the pass-through MIDI.
#include "modules/adsr/AdsrEnvelopeNode.h"

#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelun::sulvo
{
namespace
{
using namespace test;
using adsr::Stage;

// Shared by each rig in these tests, so a test differs from the next by its description, sample
// rate and block size rather than by how the node is made.
const auto kAdsrEnvelopeFactory = factoryFor<AdsrEnvelopeNode>();
constexpr double kRate = 48000.0;

// Rounds instead of truncating, because a decimal time may have a product just below the whole
// sample it means. 0.02 s gives 960 and 0.149 s gives 7152.
std::int64_t sampleAt (double seconds) { return (std::int64_t) std::llround (seconds * kRate); }

//==============================================================================
enum class Act { noteOn, noteOff, allNotesOff, gateOn, oneShot, release, harmonyOn, harmonyOff, play, stop, toGateMode };

// One timed action. The note and velocity matter for the note acts alone. Acts that are not MIDI
// must stand in time order, because run() only moves forward: one with an earlier time than its
// predecessor would act at the sample already reached.
struct Step
{
    double at;                 // seconds
    Act act;
    int note = 60;
    int velocity = 100;        // 1..127
};

// The interval is half open, so bursts can meet without sharing a sample. Where two overlap, the
// later one in the list sets the level.
struct Burst { double from, to; float level; };   // a constant input level over [from, to) seconds

// Tests fill this with designated initialisers, which must follow the order of the fields here, so
// a field moved in this struct breaks the scripts that name it.
struct Script
{
    const char* name;
    const char* mode = "gate";
    bool retrigger = false;
    std::vector<Step> steps = {};
    std::vector<Burst> bursts = {};
    // Length of the whole render. It has to leave room for the last stage change: with the default
    // knobs a release from the sustain lasts about 0.33 s, so a note-off at 0.6 s reaches idle at
    // about 0.93 s.
    double seconds = 1.0;
    // The numbers are those of getStage(): 0 idle, 1 attack, 2 decay, 3 sustain, 4 release. Tests
    // that measure times themselves leave it empty.
    std::vector<int> stages = {};   // the sequence of stages the envelope passes through, from the first sample
    // Values on the knobs' own 0 to 1 scale. A key that is not listed keeps its default, on which
    // the timing sums below depend.
    std::map<std::string, float> knobs = {};
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter by its name
// instead of dumping its bytes.
void PrintTo (const Script& s, std::ostream* os) { *os << s.name; }

// Splits the acts in two groups for run(): these are queued in advance at sample offsets, the
// others are calls on the node or the rig made between two renders.
bool isMidi (Act a) { return a == Act::noteOn || a == Act::noteOff || a == Act::allNotesOff; }

// Takes the bursts by value and copies them into the signal, which therefore does not depend on
// the lifetime of the script. The channel is ignored, so both sides receive the same level.
InputSignal burstsOf (std::vector<Burst> bursts)
{
    return [bursts] (float* dest, int, std::int64_t start, int n, double rate)
    {
        for (int i = 0; i < n; ++i)
        {
            // Time comes from the absolute sample position, not from the place in the block. A
            // burst edge thus falls on the same sample at each block size, which the comparison
            // between block sizes needs.
            const double t = (double) (start + i) / rate;
            float v = 0.0f;
            for (const auto& b : bursts)
                if (t >= b.from && t < b.to)
                    v = b.level;
            dest[i] = v;
        }
    };
}

/** The stage and level after every block, with the sample each block ended on, and the audio. */
struct Trace
{
    std::vector<int> stage;
    std::vector<float> level;
    // An entry describes the state after sample end - 1. In a trace made with blocks of one
    // sample, the index of an entry is therefore the sample number itself.
    std::vector<std::int64_t> end;   // samples rendered when the entry was taken
    std::vector<float> left;
};

// Also used in the middle of a run: the change to gate mode builds the same description again and
// replaces the mode alone, so the retrigger setting and the knobs stay as they were.
DescBuilder descOf (const Script& s)
{
    auto d = makeDesc ("adsr");
    d.adsrMode = s.mode;
    d.adsrRetrig = s.retrigger;
    for (const auto& [key, value] : s.knobs)
        d.withParam (key, value);
    return d;
}

// Plays a script at one block size and records it. Notes may fall anywhere inside a block, while
// the other acts split the render at their sample, so the blocks before them can be shorter than
// blockSize.
Trace run (const Script& s, int blockSize)
{
    NodeRig rig (kAdsrEnvelopeFactory, descOf (s), kRate, blockSize);
    auto& node = rig.node<AdsrEnvelopeNode>();
    rig.context().spatialEnabled.store (false);
    // Probes hold floats, one per block. The stages are small whole numbers, which a float holds
    // exactly, so the cast back to int in take loses nothing.
    rig.watch ("stage", [&] { return (float) node.getStage(); });
    rig.watch ("level", [&] { return node.getLevel(); });
    rig.setInput (burstsOf (s.bursts));

    // Notes go in ahead at their sample offsets; the rest acts between blocks at its sample.
    for (const auto& step : s.steps)
    {
        // Nothing has been rendered yet, so the offset from the start of the script is also the
        // offset from the rig's present position.
        const auto at = sampleAt (step.at);
        if (step.act == Act::noteOn)
            rig.addMidi (juce::MidiMessage::noteOn (1, step.note, (juce::uint8) step.velocity), at);
        else if (step.act == Act::noteOff)
            rig.addMidi (juce::MidiMessage::noteOff (1, step.note), at);
        else if (step.act == Act::allNotesOff)
            rig.addMidi (juce::MidiMessage::allNotesOff (1), at);
    }

    Trace t;
    // Appends one render to the trace. A script is rendered in several pieces, each with its own
    // list of block sizes, so the running end goes on from the last entry instead of starting at
    // zero.
    const auto take = [&] (const Render& r)
    {
        std::int64_t end = t.end.empty() ? 0 : t.end.back();
        for (std::size_t b = 0; b < r.blockSizes.size(); ++b)
        {
            end += r.blockSizes[b];
            t.end.push_back (end);
            t.stage.push_back ((int) r.probes.at ("stage")[b]);
            t.level.push_back (r.probes.at ("level")[b]);
        }
        t.left.insert (t.left.end(), r.left().begin(), r.left().end());
    };
    // Advances to an absolute sample and does nothing if it has been reached. Acts at time 0, or
    // several at the same time, are then applied together before the next sample is rendered.
    const auto renderTo = [&] (std::int64_t sample)
    {
        if (sample > rig.now())
            take (rig.renderSamples (sample - rig.now()));
    };

    for (const auto& step : s.steps)
    {
        // Skipped before renderTo, not just left to the default case. Otherwise the render would
        // be cut at each note, each note would start a block, and offsets inside a block would go
        // untested.
        if (isMidi (step.act))
            continue;
        renderTo (sampleAt (step.at));
        switch (step.act)
        {
            // The argument selects the command: 1 opens the manual gate, 2 starts the timed
            // one-shot and 0 releases. The node takes it up in the next block rendered, not during
            // the call.
            case Act::gateOn:     node.triggerManual (1); break;
            case Act::oneShot:    node.triggerManual (2); break;
            case Act::release:    node.triggerManual (0); break;
            case Act::harmonyOn:  node.setHarmonyDriven (true); break;
            case Act::harmonyOff: node.setHarmonyDriven (false); break;
            case Act::play:       rig.startTransport (120.0); break;
            case Act::stop:       rig.stopTransport(); break;
            // Changes the mode of the live node through a sync, so the envelope keeps the stage
            // and level it had in the old mode.
            case Act::toGateMode: rig.sync (descOf (s).with ([] (ModuleDesc& d) { d.adsrMode = "gate"; })); break;
            default: break;
        }
    }
    renderTo (sampleAt (s.seconds));
    return t;
}

// Collapses neighbouring repeats only: 0 0 1 1 2 1 becomes 0 1 2 1, so a second attack stays
// visible. A stage that begins and ends within one block would be missed, which is why the
// expected sequences are checked on a trace with blocks of one sample.
std::vector<int> runsOf (const std::vector<int>& stages)
{
    std::vector<int> runs;
    for (const auto s : stages)
        if (runs.empty() || runs.back() != s)
            runs.push_back (s);
    return runs;
}

/** The first sample index (0-based) at which the per-sample trace shows stage, from sample from on. */
std::int64_t firstSampleIn (const Trace& perSample, int stage, std::int64_t from = 0)
{
    // A negative start, such as the -1 of an earlier search that found nothing, turns into a huge
    // index here. The loop then does not run and the answer is -1 again.
    for (auto i = (std::size_t) from; i < perSample.stage.size(); ++i)
        if (perSample.stage[i] == stage)
            return (std::int64_t) i;
    return -1;
}

//==============================================================================
class AdsrScript : public ::testing::TestWithParam<Script> {};

// Renders the script sample by sample as the reference, checks the stage sequence on it, then
// compares larger blocks with it. The levels and the audio must be equal to the bit, not just
// close: state that advances per block instead of per sample would show up here.
TEST_P (AdsrScript, PassesThroughTheExpectedStagesAtTheSameSamplesWhateverTheBlockSize)
{
    const auto& s = GetParam();
    const auto reference = run (s, 1);
    EXPECT_EQ (runsOf (reference.stage), s.stages) << s.name;

    // 37 divides neither 48000 nor 512, so its block edges fall at changing places around the
    // events, while 512 puts whole attacks, about 267 samples by default, inside one block.
    for (const int block : { 37, 512 })
    {
        const auto t = run (s, block);
        // Stops the test on unequal lengths, since the loops below index the reference with
        // positions taken from this trace.
        ASSERT_EQ (t.left.size(), reference.left.size());
        for (std::size_t b = 0; b < t.end.size(); ++b)
        {
            // Turns a count of samples into an index. The first block of 37 ends with 37 samples
            // rendered, and its state must match reference entry 36.
            const auto i = (std::size_t) t.end[b] - 1;
            ASSERT_EQ (t.stage[b], reference.stage[i]) << s.name << ", blocks of " << block << ", sample " << i;
            ASSERT_EQ (t.level[b], reference.level[i]) << s.name << ", blocks of " << block << ", sample " << i;
        }
        for (std::size_t i = 0; i < t.left.size(); ++i)
            ASSERT_EQ (t.left[i], reference.left[i]) << s.name << ", blocks of " << block << ", sample " << i;
    }
}

// The times are chosen against the default knobs: the attack lasts about 5.6 ms, the decay reaches
// the sustain about 0.24 s later, and the release takes about 0.33 s. A script that expects a 3
// must hold the gate for some 0.25 s, and a second note at 0.2 s still finds the decay. The
// retrigger guard is bracketed by the notes at 0.1 s, which only rescales, and at 0.2 s, which
// restarts.
const Script kScripts[] {
    { .name = "note on and off", .steps = { { 0.02, Act::noteOn }, { 0.5, Act::noteOff } },
      .stages = { 0, 1, 2, 3, 4, 0 } },
    { .name = "overlapping notes release after the last off",
      .steps = { { 0.01, Act::noteOn, 60 }, { 0.1, Act::noteOn, 64 }, { 0.3, Act::noteOff, 60 }, { 0.6, Act::noteOff, 64 } },
      .stages = { 0, 1, 2, 3, 4, 0 } },
    { .name = "retrigger after the guard restarts the attack", .retrigger = true,
      .steps = { { 0.0, Act::noteOn, 60 }, { 0.2, Act::noteOn, 64 }, { 0.6, Act::noteOff, 60 }, { 0.62, Act::noteOff, 64 } },
      .stages = { 1, 2, 1, 2, 3, 4, 0 } },
    { .name = "retrigger within the guard only rescales", .retrigger = true,
      .steps = { { 0.0, Act::noteOn, 60 }, { 0.1, Act::noteOn, 64 }, { 0.6, Act::noteOff, 60 }, { 0.62, Act::noteOff, 64 } },
      .stages = { 1, 2, 3, 4, 0 } },
    // All notes off acts at its block's start: here a sample where blocks of 1, 37 and 512 all start.
    { .name = "all notes off releases held notes",
      .steps = { { 0.0, Act::noteOn, 60 }, { 0.0, Act::noteOn, 64 }, { 37.0 * 512.0 / kRate, Act::allNotesOff } },
      .stages = { 1, 2, 3, 4, 0 } },
    { .name = "oneshot ignores note offs", .mode = "oneshot",
      .steps = { { 0.01, Act::noteOn }, { 0.05, Act::noteOff } }, .stages = { 0, 1, 2, 0 } },
    { .name = "audio opens and closes the gate", .bursts = { { 0.1, 0.5, 0.2f } }, .seconds = 2.0,
      .stages = { 0, 1, 2, 3, 4, 0 } },
    { .name = "audio onset fires a oneshot", .mode = "oneshot", .bursts = { { 0.1, 0.3, 0.2f } },
      .stages = { 0, 1, 2, 0 } },
    { .name = "harmony drive ignores audio and its removal releases", .steps = { { 0.0, Act::harmonyOn },
      { 0.05, Act::noteOn }, { 0.5, Act::harmonyOff } }, .bursts = { { 0.0, 0.3, 0.3f } }, .seconds = 1.2,
      .stages = { 0, 1, 2, 3, 4, 0 } },
    // The first held note restarts the attack; its note-off leaves the manual gate holding.
    { .name = "manual gate holds past note offs until released",
      .steps = { { 0.1, Act::gateOn }, { 0.2, Act::noteOn }, { 0.3, Act::noteOff }, { 0.6, Act::release } },
      .stages = { 0, 1, 2, 1, 2, 3, 4, 0 } },
    { .name = "manual one-shot lasts 0.35 s", .steps = { { 0.05, Act::oneShot } }, .stages = { 0, 1, 2, 3, 4, 0 } },
    { .name = "loop cycles on its own while the transport plays", .mode = "loop",
      .steps = { { 0.0, Act::play }, { 1.3, Act::stop } }, .seconds = 1.8,
      .stages = { 1, 2, 4, 1, 2, 4, 1, 2, 4, 0 } },
    { .name = "transport stop releases held notes", .steps = { { 0.0, Act::play }, { 0.01, Act::noteOn }, { 0.4, Act::stop } },
      .stages = { 0, 1, 2, 3, 4, 0 } },
    { .name = "transport stop releases a oneshot held by a note", .mode = "oneshot",
      .steps = { { 0.0, Act::play }, { 0.01, Act::noteOn }, { 0.1, Act::stop } }, .stages = { 0, 1, 2, 4, 0 },
      .knobs = { { "decay", 1.0f } } },
    { .name = "transport stop leaves the manual gate alone",
      .steps = { { 0.0, Act::play }, { 0.01, Act::gateOn }, { 0.4, Act::stop } }, .stages = { 0, 1, 2, 3 } },
    // A harmony cable removed during the attack or decay: the release request finds no sustain, and
    // nothing holds the gate once the decay reaches it.
    { .name = "harmony removed before the sustain still releases",
      .steps = { { 0.0, Act::harmonyOn }, { 0.01, Act::noteOn }, { 0.05, Act::harmonyOff } },
      .stages = { 0, 1, 2, 3, 4, 0 } },
    // A faint sound starts the loop, too faint for the gate mode's trigger to hold it afterwards.
    { .name = "a mode change leaves no unheld sustain", .mode = "loop",
      .steps = { { 0.004, Act::toGateMode } }, .bursts = { { 0.0, 0.003, 0.015f } },
      .stages = { 0, 1, 2, 3, 4, 0 } },
};

// Builds the name of each case from the script's own. GoogleTest accepts letters, digits and
// underscores and wants unique names, so two scripts must differ in more than their punctuation.
// "note on and off" becomes note_on_and_off.
INSTANTIATE_TEST_SUITE_P (Scripts, AdsrScript, ::testing::ValuesIn (kScripts), [] (const auto& info)
{
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char ch : std::string (info.param.name))
        name += std::isalnum ((unsigned char) ch) ? ch : '_';
    return name;
});

//==============================================================================
TEST (AdsrTiming, StagesChangeOnTheSamplesTheTimesGive)
{
    // Defaults: attack 0.002 × 1500^0.14 s, decay 0.02 × 180^0.44 s, sustain 0.58, release 0.02 × 210^0.46 s.
    const Script s { .name = "timing", .steps = { { 0.02, Act::noteOn, 60, 127 }, { 0.5, Act::noteOff } } };
    // Velocity 127 gives a peak of exactly 1, so the decay starts 0.42 above the sustain of 0.58.
    // Both logarithms below rest on these figures.
    const auto t = run (s, 1);
    const auto on = sampleAt (0.02), off = sampleAt (0.5);

    // About 267.3 samples. With the note on sample 960, the decay is expected at 960 + 268 - 1 =
    // 1227, since the note's own sample already takes the first step.
    const double attackSamples = 0.002 * std::pow (1500.0, 0.14) * kRate;
    // The factor per sample leaves exp(-3.8), about 2 percent, of the gap after the nominal decay
    // time. The release uses exp(-4.2), about 1.5 percent. Neither stage ends at its nominal time,
    // but where its threshold is crossed.
    const double decayCoeff = std::exp (-3.8 / (0.02 * std::pow (180.0, 0.44) * kRate));
    const double releaseCoeff = std::exp (-4.2 / (0.02 * std::pow (210.0, 0.46) * kRate));

    EXPECT_EQ (firstSampleIn (t, 1), on);
    // The attack climbs one step per sample from the note's own sample on.
    EXPECT_NEAR ((double) firstSampleIn (t, 2), (double) on + std::ceil (attackSamples) - 1.0, 1.0);
    // The decay reaches within 0.004 of the sustain after k steps: 0.42 c^k < 0.004.
    const double decaySteps = std::ceil (std::log (0.004 / 0.42) / std::log (decayCoeff));
    // About 11,550 steps, or 0.24 s. The tolerance of two samples absorbs the difference between
    // the node's float arithmetic and the doubles used here.
    EXPECT_NEAR ((double) (firstSampleIn (t, 3) - firstSampleIn (t, 2)), decaySteps, 2.0);
    EXPECT_EQ (firstSampleIn (t, 4), off);
    // The sustain has settled on 0.58 by the note-off; the release falls to 0.0015 in k steps.
    const double releaseSteps = std::ceil (std::log (0.0015 / 0.58) / std::log (releaseCoeff));
    // The search starts at the note-off because the trace also shows stage 0 before the note. The
    // expected distance is about 15,930 samples.
    EXPECT_NEAR ((double) (firstSampleIn (t, 0, off) - off), releaseSteps, 2.0);
}

TEST (AdsrTiming, AudioGateClosesAQuietTimeAfterBothDetectorsFall)
{
    const Script s { .name = "audio", .bursts = { { 0.1, 0.5, 0.2f } }, .seconds = 2.0 };
    const auto t = run (s, 1);
    // The fast detector (45 ms fall) drops below 0.014 and the slow one (85 ms rise, 220 ms fall)
    // below 0.011; the gate closes 0.115 s after the later of the two.
    const double fast0 = 0.2, slow0 = 0.2 * (1.0 - std::exp (-0.4 / 0.085));
    // The larger of the two counts because both detectors must be quiet. The fast one needs about
    // 0.12 s and the slow one, charged to about 0.198 by the burst, about 0.636 s. The gate
    // therefore closes near 0.5 + 0.636 + 0.115 = 1.251 s.
    const double quiet = std::max (0.045 * std::log (fast0 / 0.014), 0.22 * std::log (slow0 / 0.011));
    EXPECT_NEAR ((double) firstSampleIn (t, 4) / kRate, 0.5 + quiet + 0.115, 0.002);
    // It opened as soon as the fast detector (4 ms rise) passed 0.018.
    EXPECT_NEAR ((double) firstSampleIn (t, 1) / kRate, 0.1 - 0.004 * std::log (1.0 - 0.018 / 0.2), 0.0002);
}

TEST (AdsrTiming, AudioGateCannotReopenWithinItsHoldoff)
{
    // A faint burst opens the gate at about 14 ms; it closes 115 ms after the fast detector falls
    // below 0.014 (about 147 ms) and the fast release is below 0.25 a few ms later. A loud burst
    // from 149 ms would reopen it at once, but the holdoff runs until 0.14 s after the opening.
    const Script s { .name = "holdoff", .bursts = { { 0.0, 0.02, 0.0185f }, { 0.149, 0.3, 0.5f } }, .seconds = 0.3,
                     .knobs = { { "attack", 0.0f }, { "decay", 0.0f }, { "release", 0.0f } } };
    const auto t = run (s, 1);
    const auto firstOpen = firstSampleIn (t, 1);
    const auto closed = firstSampleIn (t, 4, firstOpen);
    // These three assertions secure the scene: the gate has opened, and has closed before the loud
    // burst. Without them the last check could measure some other opening.
    ASSERT_GT (firstOpen, 0);
    ASSERT_GT (closed, 0);
    ASSERT_LT (closed, sampleAt (0.149));
    // 6720 samples after the first opening, at about 154 ms. The loud burst alone would have
    // opened the gate at about 149.2 ms, so the difference shows the holdoff at work.
    EXPECT_EQ (firstSampleIn (t, 1, closed) - firstOpen, (std::int64_t) (0.14 * kRate));
}

TEST (AdsrTiming, ManualOneShotReleasesAfterThirtyFiveHundredths)
{
    const Script s { .name = "oneshot", .steps = { { 0.05, Act::oneShot } } };
    const auto t = run (s, 1);
    EXPECT_EQ (firstSampleIn (t, 1), sampleAt (0.05));
    // The sample that starts the attack is the first of the 16,800 counted, so the release shows
    // on the last of them: the attack at sample 2400, the release at 19,199.
    EXPECT_EQ (firstSampleIn (t, 4) - firstSampleIn (t, 1), (std::int64_t) (0.35 * kRate) - 1);
}

TEST (AdsrTiming, LoopHeldByANoteKeepsCyclingWhenACycleIsShorterThanTheLoopMinimum)
{
    // 2 ms attack, 20 ms decay, 20 ms release: a cycle of about 47 ms, under the 95 ms minimum.
    const Script s { .name = "fast loop", .mode = "loop", .steps = { { 0.0, Act::noteOn }, { 1.0, Act::noteOff } },
                     .seconds = 1.3, .knobs = { { "attack", 0.0f }, { "decay", 0.0f }, { "release", 0.0f } } };
    const auto t = run (s, 1);
    const auto runs = runsOf (t.stage);
    // Each attack is one run, so this counts cycles. One per 95 ms gives about 10.5 in a second. A
    // loop that stalls would stay below the lower bound, and one that ignores the minimum would
    // make about 21.
    const auto attacks = std::count (runs.begin(), runs.end(), 1);
    EXPECT_GE (attacks, 9);   // one per 95 ms over the second the note is held
    EXPECT_LE (attacks, 11);
    EXPECT_EQ (runs.back(), 0);
}

//==============================================================================
struct VelocityCase { int velocity; float peak; };
class AdsrVelocity : public ::testing::TestWithParam<VelocityCase> {};

// The peak is 0.42 v / 127 + 0.58, so the softest note still reaches more than half. Velocity 64
// gives about 0.792, and its sustain is 0.58 times that, about 0.459.
TEST_P (AdsrVelocity, SustainLevelIsSustainTimesTheVelocityScaling)
{
    const auto c = GetParam();
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr"));
    auto& node = rig.node<AdsrEnvelopeNode>();
    rig.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) c.velocity));
    rig.setInput (input::silence());
    rig.render (0.6);
    // Checked first because the level is that of the sustain only once the decay is over, after
    // about 0.25 s of the 0.6 s rendered.
    ASSERT_EQ (node.getStage(), 3);
    EXPECT_NEAR (node.getLevel(), 0.58f * c.peak, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Velocities, AdsrVelocity, ::testing::Values (
    VelocityCase { 127, 1.0f }, VelocityCase { 1, 0.42f / 127.0f + 0.58f }, VelocityCase { 64, 0.42f * 64.0f / 127.0f + 0.58f }));

TEST (AdsrNode, RetriggerRestartsTheAttackFromAtMostEightHundredths)
{
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr").with ([] (ModuleDesc& d) { d.adsrRetrig = true; }), kRate, 1);
    auto& node = rig.node<AdsrEnvelopeNode>();
    rig.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127));
    rig.addMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), sampleAt (0.2));
    // One sample more than the offset, so the second note's own sample is the last one rendered.
    // The envelope stood at about 0.59 in its decay; the restart caps it at 0.08 and the first
    // step of about 0.0037 is added.
    rig.renderSamples (sampleAt (0.2) + 1);
    EXPECT_EQ (node.getStage(), 1);
    const float step = 1.0f / (0.002f * std::pow (1500.0f, 0.14f) * (float) kRate);
    EXPECT_NEAR (node.getLevel(), 0.08f + step, 1.0e-6f);
}

TEST (AdsrNode, AmplifierFollowsTheEnvelopeAboveTheFloor)
{
    for (const float floor : { 0.0f, 0.3f, 1.0f })
    {
        NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr").withParam ("floor", floor));
        rig.context().spatialEnabled.store (false);
        rig.setInput (input::constant (0.001f));   // below every audio trigger
        const auto idle = rig.render (0.1);
        EXPECT_NEAR (idle.left().back(), 0.001f * floor, 1.0e-7f) << "idle, floor " << floor;

        rig.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127));
        const auto held = rig.render (0.6);
        // The envelope covers only the range between the floor and 1. A floor of 0.3 gives 0.58 ×
        // 0.7 + 0.3 = 0.706, and a floor of 1 holds the gain at 1 whatever the envelope does.
        const float g = 0.58f * (1.0f - floor) + floor;
        EXPECT_NEAR (held.left().back(), 0.001f * g, 1.0e-7f) << "sustain, floor " << floor;
        EXPECT_NEAR (held.right().back(), 0.001f * g, 1.0e-7f) << "sustain, floor " << floor;
    }
}

TEST (AdsrNode, AmplifierGainGlidesOverAboutTwentyEightSamples)
{
    // A floor of 1 sets the target gain to 1 even while the envelope is idle, so the smoothing is
    // the only thing that shapes the output.
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr").withParam ("floor", 1.0f), kRate, 64);
    rig.setInput (input::constant (0.001f));
    const auto r = rig.renderSamples (64);
    // From 0 towards 1 by 0.035 of the gap per sample.
    EXPECT_NEAR (r.left()[0], 0.001f * 0.035f, 1.0e-9f);
    // After 28 steps 0.965^28, about 0.37, of the gap is left, so the gain is about 0.63: one time
    // constant of the glide.
    EXPECT_NEAR (r.left()[27], 0.001f * (1.0f - std::pow (0.965f, 28.0f)), 1.0e-8f);
}

TEST (AdsrNode, OnlyTheFirstThirtyTwoEventsOfABlockActButAllPassOn)
{
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr"));
    auto& node = rig.node<AdsrEnvelopeNode>();
    for (int k = 0; k < 32; ++k)
        rig.addMidi (juce::MidiMessage::noteOff (1, 30 + k), 10);     // stray offs fill the table
    // The 33rd event of the block. It finds the table full and does not start the envelope, but
    // still counts among the 33 messages that come out.
    rig.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);
    const auto r = rig.renderSamples (512);
    EXPECT_EQ (node.getStage(), 0);
    EXPECT_EQ (r.midi.size(), 33u);
    EXPECT_TRUE (rig.processor().producesMidi());

    // The offset counts from the next block, not from the start of the rig.
    rig.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);   // alone, it acts
    rig.renderSamples (512);
    // The attack needs about 268 samples from sample 100, so by the end of the block the decay has
    // begun.
    EXPECT_EQ (node.getStage(), 2);
}

TEST (AdsrNode, MidiPassesThroughUnchanged)
{
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr"));
    rig.noteOn (60, 0.5f, 3);
    rig.addMidi (juce::MidiMessage::controllerEvent (2, 74, 33), 7);
    rig.noteOff (60, 300);
    const auto r = rig.renderSamples (512);
    ASSERT_EQ (r.midi.size(), 3u);
    EXPECT_EQ (r.midi[0].sample, 3);
    EXPECT_TRUE (r.midi[0].message.isNoteOn());
    EXPECT_TRUE (r.midi[1].message.isController());
    EXPECT_EQ (r.midi[1].message.getChannel(), 2);
    EXPECT_EQ (r.midi[2].sample, 300);
}

// A muted node hides its level from readers and its audio from the output but keeps following the
// note, so the stage still arrives at the sustain.
TEST (AdsrNode, MutedPublishesZeroAndIsSilentWhileTheEnvelopeRuns)
{
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr").withMuted());
    auto& node = rig.node<AdsrEnvelopeNode>();
    rig.setInput (input::constant (0.001f));
    rig.holdNote (60);
    const auto r = rig.render (0.6);
    EXPECT_EQ (r.peak(), 0.0f);
    EXPECT_EQ (node.getLevel(), 0.0f);
    EXPECT_EQ (node.getStage(), 3);
}

TEST (AdsrNode, NonFiniteInputLeavesAsSilenceAndTriggersNothing)
{
    // With the floor at 1 the amplifier is open while idle, so a bad sample that was not replaced
    // would reach the output.
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr").withParam ("floor", 1.0f));
    rig.setInput ([] (float* dest, int channel, std::int64_t start, int n, double)
    {
        for (int i = 0; i < n; ++i)
            dest[i] = (start + i) % 3 == 0 ? (channel == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                           : std::numeric_limits<float>::infinity())
                                           : 0.001f;
    });
    const auto r = rig.render (0.3);
    EXPECT_TRUE (r.isClean (1.0f));
    // Index 3 is one of the samples fed as not-a-number, which would not compare equal to zero if
    // it had passed through.
    EXPECT_EQ (r.left()[3], 0.0f);
    EXPECT_EQ (rig.node<AdsrEnvelopeNode>().getStage(), 0);
}

// Calls the processor directly with one channel. The node leaves such a block alone: the note does
// not start the envelope, and it stays in the buffer for whatever follows.
TEST (AdsrNode, MonoBlockRendersNothing)
{
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr"));
    auto& node = rig.node<AdsrEnvelopeNode>();
    juce::AudioBuffer<float> mono (1, 64);
    mono.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    rig.processor().processBlock (mono, midi);
    EXPECT_EQ (node.getStage(), 0);
    EXPECT_EQ (midi.getNumEvents(), 1);
}

TEST (AdsrNode, PrepareResetsTheEnvelopeButKeepsModeAndPendingCommand)
{
    NodeRig rig (kAdsrEnvelopeFactory, makeDesc ("adsr").with ([] (ModuleDesc& d) { d.adsrMode = "oneshot"; }));
    auto& node = rig.node<AdsrEnvelopeNode>();
    rig.holdNote (60);
    rig.render (0.05);
    ASSERT_EQ (node.getStage(), 2);
    // Only stored by this call. The prepare comes before the next block, so the command is still
    // waiting when the envelope is reset.
    node.triggerManual (1);
    rig.prepare (kRate, 512);
    EXPECT_EQ (node.getStage(), 0);
    EXPECT_EQ (node.getLevel(), 0.0f);
    rig.renderSamples (1);
    EXPECT_EQ (node.getStage(), 1);                 // the command survived the prepare
    // In gate mode the manual gate would hold the sustain for this whole second. Coming to idle is
    // what shows that the one-shot mode was kept.
    rig.render (1.0);
    EXPECT_EQ (node.getStage(), 0);                 // and the mode: decays to nothing
}

// The match is exact and distinguishes upper and lower case. Text that is not known, the empty
// text included, falls back to the gate mode instead of failing.
TEST (AdsrNode, ModeTextsMapAndUnknownIsGate)
{
    EXPECT_EQ (adsr::modeOf ("gate"), adsr::Mode::gate);
    EXPECT_EQ (adsr::modeOf ("oneshot"), adsr::Mode::oneshot);
    EXPECT_EQ (adsr::modeOf ("loop"), adsr::Mode::loop);
    EXPECT_EQ (adsr::modeOf ("Loop"), adsr::Mode::gate);
    EXPECT_EQ (adsr::modeOf (""), adsr::Mode::gate);
}

TEST (AdsrNode, PlaysTheHarmonyFollowerRole)
{
    SharedMusicalContext context;
    AdsrEnvelopeNode node (context);
    // The node plays these roles itself, so the pointers are valid only as long as the node is.
    EXPECT_EQ (node.roles().harmonyFollower, &node);
    EXPECT_EQ (node.roles().descriptors, &node);
}

TEST (AdsrNode, StaysCleanAcrossItsKnobsInEveryMode)
{
    for (const char* mode : { "gate", "oneshot", "loop" })
    {
        SweepOptions options;
        // A held note keeps the envelope running during the sweep, so the knobs act on moving
        // stages and not only on an idle node.
        options.heldNotes = { 60 };
        EXPECT_TRUE (parameterSweep (kAdsrEnvelopeFactory, makeDesc ("adsr").with ([mode] (ModuleDesc& d) { d.adsrMode = mode; }),
                                     adsr::kAdsrParams, options)) << mode;
    }
}

} // namespace
} // namespace pelun::sulvo
