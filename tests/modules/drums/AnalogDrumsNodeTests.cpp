// The "drums" node in the rig: the pattern's timing at several tempos, swings and block sizes,
// MIDI notes and auditions at their samples, the note map, accents, solo, mute and busy locks.
#include "modules/drums/AnalogDrumsNode.h"

#include "DrumTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// A short tom: silent again well within a bar at every tempo used here.
ModuleDesc::DrumPadDesc tomWithSteps (std::initializer_list<int> steps, std::uint8_t hit = 1)
{
    // A decay of 0.05 is the shortest a pad keeps; a descriptor's 0 is raised to it.
    auto pad = drumPad ("tom", 0.05f);
    // A hit of 1 is a plain step and 2 an accent. The step numbers index the pad's steps
    // unchecked, so they must lie within the pattern.
    for (const auto s : steps)
        pad.steps[(std::size_t) s] = hit;
    return pad;
}

/** The sample at which step k starts, from beat 0: the first sample at or after the sum of the
    step lengths before it, the even ones (1 + s) L and the odd ones (1 - s) L. */
std::int64_t stepStartSample (int k, double bpm, double rate, float swingKnob)
{
    // A sixteenth is a quarter of a beat: 6000 samples at 120 BPM and 48 kHz. The tempo is held at
    // 40 BPM or more first, then the length at 256 samples or more.
    const auto length = std::max (60.0 / std::max (bpm, 40.0) * 0.25 * rate, 256.0);
    // A full knob gives 0.44, so the upper limit of 0.55 does not act for knobs up to 1. At 0.5
    // the swing is 0.22, and steps last 1.22 and 0.78 lengths in turn.
    const auto s = (double) std::clamp (swingKnob * 0.44f, 0.0f, 0.55f);
    double t = 0.0;
    // A long and a short step add up to two plain lengths, so a bar of 16 steps lasts as long at
    // any swing.
    for (int j = 0; j < k; ++j)
        t += (j % 2 == 0 ? 1.0 + s : 1.0 - s) * length;
    // Only the final sum is rounded up, so errors do not pile up over the steps. The small
    // subtraction keeps a sum that rounding left a hair above a whole sample from moving to the
    // next one.
    return (std::int64_t) std::ceil (t - 1e-9);
}

AnalogDrumsNode& drums (NodeRig& rig) { return rig.node<AnalogDrumsNode>(); }

//==============================================================================
struct DrumPatternCase { double bpm; float swing; int block; int step; };

void PrintTo (const DrumPatternCase& c, std::ostream* os)
{
    *os << c.bpm << " bpm, swing " << c.swing << ", blocks of " << c.block << ", step " << c.step;
}

class DrumPatternTiming : public ::testing::TestWithParam<DrumPatternCase> {};

// The second bar's onset is computed from step + 16 and not by adding the rounded bar to the
// rounded first onset, since two values rounded up can add to one sample too many.
TEST_P (DrumPatternTiming, AStepSoundsOnItsFirstSampleInEveryBar)
{
    const auto c = GetParam();
    auto rig = drumsRig (drumsDesc ({ tomWithSteps ({ c.step }) }, true).withParam ("swing", c.swing), 48000.0, c.block);
    rig.startTransport (c.bpm);
    const auto barSamples = stepStartSample (16, c.bpm, 48000.0, c.swing);
    // The steps used lie early in the bar, so two bars hold both hits with room to spare.
    const auto r = rig.renderSamples (2 * barSamples + 2000);
    EXPECT_TRUE (r.isClean (1.0f));

    const auto first = stepStartSample (c.step, c.bpm, 48000.0, c.swing);
    const auto second = stepStartSample (c.step + 16, c.bpm, 48000.0, c.swing);
    EXPECT_EQ (r.onsetSample(), first);
    // Half a bar on, the first hit has faded below the onset threshold.
    const auto from = first + barSamples / 2;
    const auto tail = r.window ((double) from / 48000.0, (double) r.numSamples() / 48000.0);
    // The window is cut in seconds and its onsets count from its own start, so the start is added
    // back before comparing.
    EXPECT_EQ (tail.onsetSample() + from, second);
}

// Blocks range from one sample to 2048. At 90 BPM and swing 0.5, step 5 follows three long steps
// of 9760 samples and two short ones of 6240, about 41760 samples in.
INSTANTIATE_TEST_SUITE_P (TemposSwingsBlocks, DrumPatternTiming, ::testing::Values (
    DrumPatternCase { 120.0, 0.0f, 512, 5 }, DrumPatternCase { 90.0, 0.5f, 37, 5 }, DrumPatternCase { 173.0, 1.0f, 1, 3 },
    DrumPatternCase { 150.0, 0.3f, 2048, 6 }, DrumPatternCase { 100.0, 0.14f, 300, 0 }));

struct StepLengthCase { double bpm; double rate; std::int64_t stepOne; };

class DrumStepLength : public ::testing::TestWithParam<StepLengthCase> {};

// With swing at 0, step 1 starts exactly one step length after beat 0, so its onset measures the
// length directly.
TEST_P (DrumStepLength, TheSixteenthFollowsTempoFromFortyBpmAndIsNeverShorterThan256Samples)
{
    const auto c = GetParam();
    auto rig = drumsRig (drumsDesc ({ tomWithSteps ({ 1 }) }, true).withParam ("swing", 0.0f), c.rate, 512);
    rig.startTransport (c.bpm);
    EXPECT_EQ (rig.renderSamples (c.stepOne + 100).onsetSample(), c.stepOne);
}

INSTANTIATE_TEST_SUITE_P (Tempos, DrumStepLength, ::testing::Values (
    StepLengthCase { 30.0, 48000.0, 18000 },        // computed at 40 BPM
    StepLengthCase { 120.0, 44100.0, 5513 },        // 5512.5 samples
    StepLengthCase { 3000.0, 22050.0, 256 }));      // 110 samples, held at 256

TEST (DrumPattern, StartingAtBeatOnePointOneResumesAtStepFourWithoutFiringItAndFiresStepFive)
{
    // Steps 4 and 5 both hit: only step 5 may sound.
    auto rig = drumsRig (drumsDesc ({ tomWithSteps ({ 4, 5 }) }, true).withParam ("swing", 0.0f).withMuted());
    // The transport starts while the node is muted, so the node misses the beginning of the
    // pattern and has to find its place when it is unmuted.
    rig.startTransport (120.0);
    rig.renderSamples (26400);                       // 1.1 beats at 120 BPM, 48 kHz
    auto unmuted = rig.desc();
    unmuted.muted = false;
    rig.sync (unmuted);
    // Step 4 began at sample 24000 and step 5 begins at 30000, which is 3600 samples after 26400.
    // The render ends at 32400, still inside step 5, so that is the step published.
    const auto r = rig.renderSamples (6000);
    EXPECT_EQ (drums (rig).currentStep.load(), 5);
    // 0.15 beats: 3600 samples.
    EXPECT_NEAR ((double) r.onsetSample(), 3600.0, 1.0);
}

TEST (DrumPattern, StartingAtBeatZeroFiresStepZeroOnTheFirstSampleAndPublishesTheStep)
{
    auto rig = drumsRig (drumsDesc ({ tomWithSteps ({ 0 }) }, true));
    // The probe is read once per block: its first value belongs to the first block and its last to
    // block 13.
    rig.watch ("step", [&] { return (float) drums (rig).currentStep.load(); });
    // -1 stands for no step: before the transport has run, and again after it stops.
    EXPECT_EQ (drums (rig).currentStep.load(), -1);
    rig.startTransport (120.0);
    const auto r = rig.renderSamples (512 * 13);
    EXPECT_EQ (r.onsetSample(), 0);
    EXPECT_EQ (r.probes.at ("step").front(), 0.0f);
    // Swing 0.14: the even step lasts 1.0616 × 6000 samples, so block 13 ends in step 1.
    EXPECT_EQ (r.probes.at ("step").back(), 1.0f);
    rig.stopTransport();
    // Stopping the transport is not enough by itself here; the step is checked after one more
    // block has been rendered.
    rig.renderSamples (512);
    EXPECT_EQ (drums (rig).currentStep.load(), -1);
}

TEST (DrumPattern, ALengthOf16PlaysOnlyTheFirst16StepsOfA64StepPattern)
{
    for (const int length : { 16, 32 })
    {
        // Without swing, step 20 starts at exactly 20 × 6000 = 120000 samples.
        auto desc = drumsDesc ({ tomWithSteps ({ 20 }) }, true).withParam ("swing", 0.0f);
        desc.drumLengthSteps = length;
        auto rig = drumsRig (desc);
        rig.startTransport (120.0);
        // 34 steps cover a 16-step pattern twice and a 32-step pattern once. With length 16 the
        // only hit lies outside the part played, and onsetSample returns -1 when it finds none.
        const auto r = rig.renderSamples (34 * 6000);
        if (length == 16)
            EXPECT_EQ (r.onsetSample(), -1);
        else
            EXPECT_EQ (r.onsetSample(), 20 * 6000);
    }
}

TEST (DrumPattern, AnAccentPlaysVelocity098AndOpensAClosedHatAPlainHitPlays076)
{
    for (const std::uint8_t hit : { std::uint8_t (1), std::uint8_t (2) })
    {
        auto pad = drumPad ("chat");
        pad.steps[0] = hit;
        // Blocks of 480 samples are 10 ms, so after the first one the flash has decayed by 480 /
        // 4800 = 0.1 of its time constant.
        auto rig = drumsRig (drumsDesc ({ pad }, true), 48000.0, 480);
        rig.startTransport (120.0);
        rig.renderSamples (480);
        // A reference to the node's own voice, so it shows the voice's present state without being
        // fetched again.
        const auto& voice = drums (rig).drumVoice (0);
        EXPECT_EQ (voice.velocity, hit == 2 ? 0.98f : 0.76f);
        EXPECT_EQ (voice.open, hit == 2);
        // The flash decays by e every 0.1 s.
        EXPECT_NEAR (drums (rig).padFlash[0].load(), (hit == 2 ? 0.98f : 0.76f) * std::exp (-0.1f), 1e-6f);
        // 4800 more samples bring the flash's age to 5280, and 5280 / 4800 = 1.1.
        rig.renderSamples (4800);
        EXPECT_NEAR (drums (rig).padFlash[0].load(), (hit == 2 ? 0.98f : 0.76f) * std::exp (-1.1f), 1e-6f);
    }
}

TEST (DrumPattern, WhileTheNodeIsMutedNoVoiceAdvancesAndThePatternRealignsAfterwards)
{
    // The pattern is off so that the MIDI note plays, and the long decay leaves the tom still
    // sounding after the muted stretch.
    auto rig = drumsRig (drumsDesc ({ drumPad ("tom", 1.0f) }, false));
    rig.noteOn (36);
    rig.render (0.1);
    const auto& voice = drums (rig).drumVoice (0);
    // The envelope is copied as a number, while voice stays a live reference; the comparisons
    // below need one of each.
    const auto before = voice.envA;
    auto muted = rig.desc();
    muted.muted = true;
    rig.sync (muted);
    EXPECT_EQ (rig.render (0.3).peak(), 0.0f);
    EXPECT_EQ (voice.envA, before);
    muted.muted = false;
    rig.sync (muted);
    // No new note is sent, so this sound can only be the old hit, carrying on from where the mute
    // froze it.
    EXPECT_GT (rig.render (0.05).peak(), 0.01f);
    EXPECT_LT (voice.envA, before);
}

TEST (DrumPattern, ABusyPatternLockKeepsThePreviousPattern)
{
    auto rig = drumsRig (drumsDesc ({ tomWithSteps ({ 4 }) }, true).withParam ("swing", 0.0f));
    rig.startTransport (120.0);
    // One block before the lock is taken lets the node read the pattern it must then keep.
    rig.renderSamples (512);
    // Held until the test ends. Rendering must only try this lock: waiting for it would hang,
    // because the test releases it after the render has returned.
    const juce::SpinLock::ScopedLockType busy (drums (rig).patternLockForTests());
    const auto r = rig.renderSamples (5 * 6000);
    // The render began 512 samples into the bar, so that much is added to reach step 4 at 24000.
    EXPECT_EQ (r.onsetSample() + 512, 4 * 6000);
}

TEST (DrumPattern, AFreshNodePlaysItsOwnFiveVoicePattern)
{
    // This descriptor carries no pads, so the pattern and the voices are the node's own.
    auto rig = drumsRig (makeDesc ("drums"));
    rig.startTransport (120.0);
    rig.watch ("kick", [&] { return drums (rig).padFlash[0].load(); });
    const auto r = rig.renderSamples (16 * 6000);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_EQ (r.onsetSample(), 0);
    EXPECT_EQ (drums (rig).padCount.load(), 5);
    // The probe is read at the end of the first 512-sample block, so the accent's 0.98 has already
    // decayed by 512 / 4800 of its time constant.
    EXPECT_NEAR (r.probes.at ("kick").front(), 0.98f * std::exp (-512.0f / 4800.0f), 1e-6f);   // an accented kick
    EXPECT_EQ (drums (rig).drumVoice (4).voiceIndex, drums::perc);   // pad 4 played steps 7 and 15
}

//==============================================================================
struct DrumNoteCase { int note; int pads; int pad; bool open; };

class DrumNoteMap : public ::testing::TestWithParam<DrumNoteCase> {};

// Some notes have a fixed pad, held to the last one when there are fewer: 46 means pad 3, but pad
// 0 in a one-pad kit. In these cases 41, 49 and 56 aim at pad 4 in the same way. The rest wrap
// round the pad count: 37 mod 5 = 2, 60 mod 7 = 4, 127 mod 10 = 7. Only 46 opens the hat.
TEST_P (DrumNoteMap, ANoteChoosesItsPad)
{
    const auto c = GetParam();
    const auto t = AnalogDrumsNode::padForNote (c.note, c.pads);
    EXPECT_EQ (t.pad, c.pad) << c.note;
    EXPECT_EQ (t.open, c.open) << c.note;
}

INSTANTIATE_TEST_SUITE_P (Notes, DrumNoteMap, ::testing::Values (
    DrumNoteCase { 35, 5, 0, false }, DrumNoteCase { 36, 10, 0, false }, DrumNoteCase { 38, 5, 1, false }, DrumNoteCase { 40, 1, 0, false },
    DrumNoteCase { 39, 5, 2, false }, DrumNoteCase { 39, 2, 1, false }, DrumNoteCase { 42, 5, 3, false }, DrumNoteCase { 44, 3, 2, false },
    DrumNoteCase { 46, 5, 3, true }, DrumNoteCase { 46, 1, 0, true }, DrumNoteCase { 41, 4, 3, false }, DrumNoteCase { 56, 4, 3, false },
    DrumNoteCase { 49, 10, 4, false }, DrumNoteCase { 37, 5, 2, false }, DrumNoteCase { 60, 7, 4, false }, DrumNoteCase { 127, 10, 7, false },
    DrumNoteCase { 0, 3, 0, false }, DrumNoteCase { 57, 1, 0, false }, DrumNoteCase { 34, 1, 0, false }));

// The offset counts from the start of the render and not from a block. In blocks of 512, sample
// 1023 is the last of the second block; in blocks of 37, sample 1000 is the second of block 28.
struct MidiCase { int block; std::int64_t offset; };

class DrumMidiTiming : public ::testing::TestWithParam<MidiCase> {};

TEST_P (DrumMidiTiming, ANoteOnSoundsItsPadOnItsSample)
{
    const auto c = GetParam();
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick"), drumPad ("tom") }, false), 48000.0, c.block);
    rig.noteOn (38, 1.0f, c.offset);            // pad 1
    const auto r = rig.renderSamples (c.offset + 2000);
    EXPECT_EQ (r.onsetSample(), c.offset);
    EXPECT_TRUE (drums (rig).drumVoice (1).active);
    // Pad 0 staying idle shows that the note chose its pad and did not set off the whole kit.
    EXPECT_FALSE (drums (rig).drumVoice (0).active);
}

INSTANTIATE_TEST_SUITE_P (Blocks, DrumMidiTiming, ::testing::Values (
    MidiCase { 512, 0 }, MidiCase { 512, 300 }, MidiCase { 512, 1023 }, MidiCase { 37, 1000 }, MidiCase { 1, 77 }, MidiCase { 2048, 1999 }));

// With the transport stopped the pattern makes no sound of its own, so any output would have to
// come from the note.
TEST (DrumMidi, WhileThePatternIsOnNotesAreIgnoredEvenWithTheTransportStopped)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick") }, true));
    rig.noteOn (36, 1.0f, 10);
    EXPECT_EQ (rig.render (0.1).peak(), 0.0f);
    EXPECT_EQ (drums (rig).padFlash[0].load(), 0.0f);
}

TEST (DrumMidi, OnlyTheFirst32NoteOnsOfABlockPlay)
{
    std::vector<ModuleDesc::DrumPadDesc> pads (10, drumPad ("rim"));
    // The note on pad 1 is the 32nd of the block after 31 earlier ones, and the 33rd after 32.
    for (const int earlier : { 31, 32 })
    {
        auto rig = drumsRig (drumsDesc (pads, false));
        // All notes fall inside one 512-sample block, as the limit counts per block. They go to
        // pad 0, which leaves pad 1's flash to the last note alone.
        for (int i = 0; i < earlier; ++i)
            rig.noteOn (36, 0.5f, i);
        rig.noteOn (61, 0.5f, 40);              // 61 mod 10: pad 1
        rig.renderSamples (512);
        EXPECT_EQ (drums (rig).padFlash[1].load() > 0.0f, earlier == 31) << earlier;
    }
}

TEST (DrumMidi, AQuietHitFlashesAtLeastPointFourAndANoteOnOfVelocityZeroPlaysNothing)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick") }, false), 48000.0, 480);
    rig.addMidi (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 0));
    rig.renderSamples (480);
    EXPECT_EQ (drums (rig).padFlash[0].load(), 0.0f);
    rig.noteOn (36, 0.1f);
    rig.renderSamples (480);
    // The flash is raised to 0.4 before it decays, while the voice below keeps the velocity it was
    // played with.
    EXPECT_NEAR (drums (rig).padFlash[0].load(), 0.4f * std::exp (-0.1f), 1e-6f);
    // MIDI velocities are whole numbers: 0.1 × 127 = 12.7 becomes 13, so the voice gets about
    // 0.102.
    EXPECT_NEAR (drums (rig).drumVoice (0).velocity, 13.0f / 127.0f, 1e-6f);
}

TEST (DrumAudition, APadSoundsOnceAtTheNextBlocksFirstSampleWithItsVelocity)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick"), drumPad ("snare"), drumPad ("tom") }, true), 48000.0, 480);
    // One block goes by first, so the auditions arrive between blocks. The transport is stopped
    // and the pattern is on, and neither holds an audition back.
    rig.renderSamples (480);
    drums (rig).auditionPad (2, 0.92f);
    drums (rig).auditionPad (7, 0.92f);        // beyond the pad count: nothing
    const auto r = rig.renderSamples (480);
    EXPECT_EQ (r.onsetSample(), 0);
    EXPECT_TRUE (drums (rig).drumVoice (2).active);
    // The voice at index 7 can be read although the kit has three pads.
    EXPECT_FALSE (drums (rig).drumVoice (7).active);
    EXPECT_NEAR (drums (rig).padFlash[2].load(), 0.92f * std::exp (-0.1f), 1e-6f);
    EXPECT_EQ (drums (rig).drumVoice (2).velocity, 0.92f);
}

TEST (DrumPads, WithOnePadSoloedTheOthersNeitherSoundNorFlashFromAnySource)
{
    // All three pads hit step 0, so without the solo each would flash in the first block.
    auto pads = std::vector<ModuleDesc::DrumPadDesc> { tomWithSteps ({ 0 }), tomWithSteps ({ 0 }), tomWithSteps ({ 0 }) };
    pads[1].solo = true;
    pads[1].voiceType = "snare";
    auto rig = drumsRig (drumsDesc (pads, true));
    rig.startTransport (120.0);
    // Pad 0 is asked for twice, by the pattern and by an audition, and the solo must silence both.
    drums (rig).auditionPad (0, 1.0f);
    rig.renderSamples (512);
    EXPECT_EQ (drums (rig).padFlash[0].load(), 0.0f);
    EXPECT_GT (drums (rig).padFlash[1].load(), 0.0f);
    EXPECT_EQ (drums (rig).padFlash[2].load(), 0.0f);
    EXPECT_FALSE (drums (rig).drumVoice (0).active);
    EXPECT_FALSE (drums (rig).drumVoice (2).active);

    // Notes are ignored while a pattern is on, so the MIDI source needs a second rig with the
    // pattern off. Neither note reaches the soloed pad 1.
    auto midiDesc = drumsDesc (pads, false);
    auto midiRig = drumsRig (midiDesc);
    midiRig.noteOn (36);                        // pad 0
    midiRig.noteOn (39);                        // pad 2
    EXPECT_EQ (midiRig.render (0.1).peak(), 0.0f);
}

TEST (DrumPads, AMutedPadIsSilentAndPanAndLevelPlaceThePad)
{
    auto left = drumPad ("tom");
    left.pan = -1.0f;
    auto quiet = drumPad ("tom");
    quiet.level = 0.0f;
    auto muted = drumPad ("tom");
    muted.muted = true;
    auto rig = drumsRig (drumsDesc ({ left, quiet, muted }, false).withParam ("tone", 0.5f));
    rig.noteOn (38);                            // pad 1: level 0
    rig.noteOn (39);                            // pad 2: muted
    // The silent pads are played before pad 0, whose sound would otherwise hide what they let
    // through.
    EXPECT_EQ (rig.render (0.1).peak(), 0.0f);
    EXPECT_EQ (drums (rig).padFlash[2].load(), 0.0f);
    rig.noteOn (36);                            // pad 0: hard left
    const auto r = rig.render (0.1);
    EXPECT_GT (r.peak (0), 0.05f);
    EXPECT_LT (r.peak (1), 0.01f * r.peak (0));
}

TEST (DrumPads, DescriptorValuesAreClampedAndTwentyPadsBecomeTen)
{
    auto pad = drumPad ("perc");
    pad.pitchSt = 30.0f;
    pad.decay = 0.0f;
    pad.pan = -4.0f;
    pad.level = 2.0f;
    pad.sampleStart = 0.9f;
    pad.steps[3] = 9;
    // Index 9 is the last pad kept, so checking it covers both the limit of ten and the clamping
    // up to the end. No block is rendered: the values must be in place once the descriptor is
    // applied.
    std::vector<ModuleDesc::DrumPadDesc> pads (20, pad);
    auto rig = drumsRig (drumsDesc (pads, true));
    auto& node = drums (rig);
    EXPECT_EQ (node.padCount.load(), 10);
    EXPECT_EQ (node.padPitch[9].load(), 12.0f);
    EXPECT_EQ (node.padDecay[9].load(), 0.05f);
    EXPECT_EQ (node.padPan[9].load(), -1.0f);
    EXPECT_EQ (node.padLevel[9].load(), 1.0f);
    EXPECT_EQ (node.padSampleStart[9].load(), 0.75f);
    EXPECT_EQ (node.padVoice[9].load(), drums::perc);

    // An empty pad list leaves the pads alone; the kit comes from the mode text.
    auto plain = makeDesc ("drums");
    plain.synthMode = "lofi";
    rig.sync (plain);
    EXPECT_EQ (node.padCount.load(), 10);
    EXPECT_EQ (node.kit.load(), 2);
}

TEST (DrumPads, ThePadsKeepSilentVoicesBeyondThePadCount)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick"), drumPad ("snare"), drumPad ("sub808", 1.0f) }, false));
    rig.noteOn (39);                            // pad 2, a long sub
    rig.render (0.05);
    auto fewer = rig.desc();
    // Removes the pad whose voice is still sounding.
    fewer.drumPads.resize (2);
    rig.sync (fewer);
    // Copied as a number before the next render. The check at the end then shows that the voice is
    // held still and does not ring out unheard.
    const auto envBefore = drums (rig).drumVoice (2).envA;
    // The node's output stops at once; the placement's short memory fades within 0.1 s.
    EXPECT_EQ (rig.render (0.2).window (0.1, 0.2).peak(), 0.0f);
    EXPECT_EQ (drums (rig).drumVoice (2).envA, envBefore);
}

//==============================================================================
TEST (DrumRig, RendersMatchInAnyBlockSizesWithPatternAndNotes)
{
    std::vector<ModuleDesc::DrumPadDesc> pads;
    for (const char* voice : { "kick", "snare", "clap", "chat", "ohat", "rim", "tom", "shaker", "perc", "sub808" })
    {
        auto pad = drumPad (voice);
        // The pads' first steps are 0, 1 and 2 in turn, as pads does not yet hold the new one.
        // Each pad then hits every third step, plain on even steps and accented on odd ones.
        for (int s = (int) pads.size() % 3; s < 16; s += 3)
            pad.steps[(std::size_t) s] = (std::uint8_t) (1 + s % 2);
        pads.push_back (pad);
    }
    auto rig = drumsRig (drumsDesc (pads, true).withParam ("swing", 0.6f).withParam ("tone", 0.2f));
    // At 133 BPM a step lasts about 5413.5 samples, so steps fall between samples. A bar takes
    // about 1.8 s, so 2.5 s also cover the return to step 0.
    rig.startTransport (133.0);
    EXPECT_TRUE (rig.chunkingMatches (2.5));

    auto midiRig = drumsRig (drumsDesc (pads, false).withParam ("tone", 0.9f));
    // The notes run from 35 to 56 with rising velocities, 997 samples apart, so they land at
    // changing places in the blocks. The last is at 38883, inside the rendered second.
    for (int i = 0; i < 40; ++i)
        midiRig.noteOn (35 + i % 22, 0.3f + 0.017f * (float) i, 997 * i);
    EXPECT_TRUE (midiRig.chunkingMatches (1.0));
}

TEST (DrumRig, EveryKnobSettingStaysClean)
{
    SweepOptions options;
    options.heldNotes = { 36, 38, 42, 46, 49 };
    // The empty pad list leaves the node's own five pads in place, and the pattern is off so that
    // these held notes are played. They reach pads 0, 1, 3 and 4, with 46 as the open hat on pad
    // 3.
    EXPECT_TRUE (parameterSweep (factoryFor<AnalogDrumsNode> (std::uint64_t (3)), drumsDesc ({}, false), kDrumParams, options));
}

} // namespace
} // namespace pelun::sulvo
