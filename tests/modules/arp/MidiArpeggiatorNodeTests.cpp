// "arp" in the rig: the orders of its modes over octaves, step timing and swing, gate and
// velocity, the tail after a release, latch, mute, an empty pattern, and well-formed notes over
// long random runs.
#include "modules/arp/MidiArpeggiatorNode.h"

#include "modules/shared/NoteStreamChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kMidiArpeggiatorFactory = factoryFor<MidiArpeggiatorNode> (std::uint64_t (9));

// Swing is set even when it is 0, so the steps are even unless a test asks otherwise, whatever the
// default of the knob.
DescBuilder arpDesc (const char* mode = "up", float swing = 0.0f)
{
    auto d = makeDesc ("arp");
    d.arpMode = mode;
    d.withParam ("swing", swing);
    return d;
}

struct ArpModeCase { const char* mode; std::vector<int> expected; };

class ArpModes : public ::testing::TestWithParam<ArpModeCase> {};

// The render stops 0.01 s, or 480 samples, before the step after the last expected one. For eight
// notes that is sample 32,248, between the onsets at 28,637 and 32,728, so the number of notes is
// checked as well as their order.
TEST_P (ArpModes, PlayTheHeldNotesOverTwoOctavesInOrder)
{
    const auto& c = GetParam();
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc (c.mode));         // octaves 0.34: two octaves
    rig.holdNotes ({ 60, 64, 67 });
    // Steps of 3000 samples at 88 BPM are 4091: render one step fewer than twice the order.
    const auto notes = noteOnNumbers (rig.render (c.expected.size() * 4091.0 / 48000.0 - 0.01));
    EXPECT_EQ (notes, c.expected);
}

// The lists run past the end of a cycle to show how it wraps. Up and down jump back to their first
// note, updown turns without repeating its end notes, inout takes pairs from the outside inwards,
// and a text that is not a mode plays upwards.
INSTANTIATE_TEST_SUITE_P (Modes, ArpModes, ::testing::Values (
    ArpModeCase { "up", { 60, 64, 67, 72, 76, 79, 60, 64 } },
    ArpModeCase { "down", { 79, 76, 72, 67, 64, 60, 79 } },
    ArpModeCase { "updown", { 60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64 } },
    ArpModeCase { "inout", { 60, 79, 64, 76, 67, 72, 60 } },
    ArpModeCase { "other", { 60, 64, 67, 72 } }),
    [] (const auto& info) { return std::string (info.param.mode); });

// 12,000 samples hold the steps at 0, 4091 and 8182, three notes each. The octave setting adds
// nothing in this mode.
TEST (ArpModes, ChordPlaysOnlyTheHeldNotesTogetherEveryStep)
{
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc ("chord"));
    rig.holdNotes ({ 60, 64, 67 });
    const auto ons = rig.render (0.25).noteOns();
    ASSERT_EQ (ons.size(), 9u);
    constexpr std::array<int, 3> chord { 60, 64, 67 };
    for (std::size_t i = 0; i < ons.size(); ++i)
    {
        EXPECT_EQ (ons[i].message.getNoteNumber(), chord[i % 3]);
        // i - i % 3 is the first note of the same chord: note 5 is compared with note 3.
        EXPECT_EQ (ons[i].sample, ons[i - i % 3].sample);
    }
    EXPECT_EQ (rig.node<MidiArpeggiatorNode>().getCurrentNote(), 67);
    EXPECT_EQ (rig.node<MidiArpeggiatorNode>().getHeldCount(), 3);
}

TEST (ArpModes, RandomPicksFromThePattern)
{
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc ("rnd").withParam ("octaves", 1.0f));   // four octaves
    rig.holdNotes ({ 60, 64 });
    std::set<int> seen;
    for (const auto n : noteOnNumbers (rig.render (6.0)))
        seen.insert (n);
    // Equality checks both directions: no note from outside the pattern, and each of its eight
    // notes drawn at least once in about 70 steps.
    EXPECT_EQ (seen, (std::set<int> { 60, 64, 72, 76, 84, 88, 96, 100 }));
}

// At 120 BPM an eighth of a beat is 48000 × 0.5 / 8 = 3000 samples. Swing 0.5 takes 600 from the
// first wait and gives them to the second, so each pair still lasts 6000 and the tempo holds.
TEST (Arp, StepsAreAnEighthBeatAndSwingShortensTheFirstWait)
{
    struct Case { float swing; std::vector<std::int64_t> expected; };
    for (const auto& c : { Case { 0.0f, { 0, 3000, 6000, 9000 } }, Case { 0.5f, { 0, 2400, 6000, 8400 } } })
    {
        NodeRig rig (kMidiArpeggiatorFactory, arpDesc ("up", c.swing), 48000.0, 37);
        rig.context().bpm.store (120.0);
        rig.holdNotes ({ 60, 64, 67 });
        auto onsets = noteOnSamples (rig.render (0.2));
        // 9600 samples contain exactly four onsets in both cases. Were there fewer, resize would
        // add zeros and the comparison would fail.
        onsets.resize (4);
        EXPECT_EQ (onsets, c.expected) << "swing " << c.swing;
    }
}

// Steps start from the block that brings the first key, not from the key's own offset: the key
// lies at sample 300, the first note at 0.
TEST (Arp, TheFirstStepPlaysAtTheStartOfTheBlockThatBringsTheKey)
{
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc());
    rig.renderSamples (1000);
    rig.noteOn (60, 0.8f, 300);
    const auto r = rig.renderSamples (2048);
    ASSERT_FALSE (r.noteOns().empty());
    EXPECT_EQ (r.noteOns()[0].sample, 0);
}

TEST (Arp, GateAndVelocity)
{
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc().withParam ("gate", 0.0f), 22050.0);
    rig.context().bpm.store (240.0);        // steps of 689 samples; gate 0.1 computes 68
    rig.noteOn (60, 0.1f);
    auto r = rig.render (0.1);
    ASSERT_FALSE (r.noteOns().empty());
    // A tenth of full velocity would be about 13, so soft keys are lifted before they are sent.
    EXPECT_EQ (r.noteOns()[0].message.getVelocity(), 31);
    EXPECT_EQ (r.noteOffs()[0].sample, 68);

    NodeRig slow (kMidiArpeggiatorFactory, arpDesc().withParam ("gate", 0.0f), 8000.0);
    slow.context().bpm.store (240.0);       // steps of 250 samples, 200 at least: gate computes 25
    slow.noteOn (60);
    r = slow.render (0.1);
    // The computed gate of 25 samples is below the shortest note allowed, so the note lasts 64.
    EXPECT_EQ (r.noteOffs()[0].sample - r.noteOns()[0].sample, 64);
}

TEST (Arp, AReleaseRingsOn140msWhilePlayingAndStopsAtOnceWhenStopped)
{
    for (const bool playing : { true, false })
    {
        NodeRig rig (kMidiArpeggiatorFactory, arpDesc());      // steps of 3000 samples at 120 BPM: 60 and 72 in turn
        rig.watch ("note", [&] { return (float) rig.node<MidiArpeggiatorNode>().getCurrentNote(); });
        if (playing)
            rig.startTransport (120.0);
        else
            rig.context().bpm.store (120.0);
        rig.noteOn (60);
        // 5120 is 10 × 512, so the release falls on the first sample of block 10 and the block
        // sums below come out exactly.
        rig.noteOff (60, 5120);
        const auto r = rig.renderSamples (512 * 40);
        const auto ons = noteOnSamples (r);
        if (playing)
        {
            // The tail ends in the first block after 6720 samples: 5120 + 7168 = 12288.
            EXPECT_EQ (ons.back(), 12000);
            // The step at 12,000 lies in block 23, samples 11,776 to 12,287. It is the fifth step,
            // so it plays 60 again.
            EXPECT_EQ (r.probes.at ("note")[23], 60.0f);
            EXPECT_EQ (r.probes.at ("note")[24], -1.0f);
        }
        else
        {
            EXPECT_EQ (ons.back(), 3000);
            EXPECT_EQ (r.probes.at ("note")[9], 72.0f);
            EXPECT_EQ (r.probes.at ("note")[10], -1.0f);     // the block that brings the release
        }
        EXPECT_TRUE (isWellFormedNoteStream (r, true));
    }
}

// Both keys go up at sample 1000, yet the chord plays on for the rest of the second. At 88 BPM
// that makes about 12 steps, hence the check for more than 10.
TEST (Arp, LatchKeepsTheChordUntilTheNextOneAndSwitchingItOffEmptiesIt)
{
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc().with ([] (ModuleDesc& d) { d.arpLatch = true; }));
    rig.noteOn (60);
    rig.noteOn (64);
    rig.noteOff (60, 1000);
    rig.noteOff (64, 1000);
    auto r = rig.renderSamples (48000);
    EXPECT_EQ (rig.node<MidiArpeggiatorNode>().getHeldCount(), 2);
    EXPECT_GT (r.noteOns().size(), 10u);

    rig.noteOn (70);                         // a new chord replaces the latched one
    r = rig.renderSamples (48000);
    std::set<int> notes;
    for (const auto n : noteOnNumbers (r))
        notes.insert (n);
    // 70 and its copy an octave higher. A leftover 60 or 64 would show that the new key had been
    // added to the latched chord.
    EXPECT_EQ (notes, (std::set<int> { 70, 82 }));
    rig.noteOff (70);
    rig.renderSamples (4800);

    auto off = rig.desc();
    off.arpLatch = false;
    // No key is down at this point, so the latch is all that keeps 70 playing; without it nothing
    // may remain held.
    rig.sync (off);
    r = rig.renderSamples (9600);
    EXPECT_LE (r.noteOns().size(), 0u);
    EXPECT_EQ (rig.node<MidiArpeggiatorNode>().getHeldCount(), 0);
    EXPECT_EQ (rig.node<MidiArpeggiatorNode>().getCurrentNote(), -1);
}

TEST (Arp, MutedItEndsItsNotesAndPassesTheInputThrough)
{
    // A full gate keeps a note sounding when the mute arrives, so there is something to end. Its
    // note-off comes out on the first sample, ahead of the key that passes through.
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc().withParam ("gate", 1.0f));
    rig.holdNote (60);
    rig.renderSamples (1024);
    rig.sync (arpDesc().withParam ("gate", 1.0f).withMuted());
    rig.noteOn (72, 0.5f, 100);
    const auto r = rig.renderSamples (512);
    ASSERT_EQ (r.midi.size(), 2u);
    EXPECT_TRUE (r.midi[0].message.isNoteOff());
    EXPECT_EQ (r.midi[0].sample, 0);
    EXPECT_TRUE (r.midi[1].message.isNoteOn());
    EXPECT_EQ (r.midi[1].message.getNoteNumber(), 72);
    EXPECT_EQ (r.midi[1].sample, 100);
}

// The limit applies to the pattern, not to the keys: both still count as held. Chord mode plays
// the held keys directly and so still sounds.
TEST (Arp, NotesAbove108MakeAnEmptyPatternThatPlaysNothing)
{
    for (const auto* mode : { "up", "rnd", "inout" })
    {
        NodeRig rig (kMidiArpeggiatorFactory, arpDesc (mode));
        rig.holdNotes ({ 110, 120 });
        const auto r = rig.render (0.5);
        EXPECT_TRUE (r.midi.empty()) << mode;
        EXPECT_EQ (rig.node<MidiArpeggiatorNode>().getHeldCount(), 2);
        EXPECT_EQ (rig.node<MidiArpeggiatorNode>().getCurrentNote(), -1);
    }
    NodeRig chord (kMidiArpeggiatorFactory, arpDesc ("chord"));
    chord.holdNotes ({ 110, 120 });
    EXPECT_FALSE (chord.render (0.5).noteOns().empty());
}

TEST (Arp, OctaveCopiesAbove108AreLeftOut)
{
    arp::HeldNotes held;
    held.push (100);
    held.push (104);
    arp::Pattern scratch, pattern;
    arp::buildPattern (held, 4, arp::Mode::up, scratch, pattern);
    // The next copies would be 112 and 116, above the limit, so four octaves add nothing to the
    // two keys.
    EXPECT_EQ (std::vector<int> (pattern.begin(), pattern.end()), (std::vector<int> { 100, 104 }));
    const std::vector<std::pair<float, int>> spans { { 0.0f, 1 }, { 0.25f, 1 }, { 0.26f, 2 }, { 0.34f, 2 }, { 0.76f, 4 }, { 1.0f, 4 } };
    for (const auto& [knob, span] : spans)
        EXPECT_EQ (arp::octaveSpan (knob), span) << knob;
}

// Random mode with swing and a long gate makes both the draws and the times depend on the node's
// running state, which must advance by steps and not by blocks.
TEST (Arp, ChunkingDoesNotMoveAnEvent)
{
    NodeRig rig (kMidiArpeggiatorFactory, arpDesc ("rnd", 0.4f).withParam ("gate", 0.9f));
    rig.holdNotes ({ 48, 55, 60, 63 });
    EXPECT_TRUE (rig.chunkingMatches (2.0));
}

TEST (Arp, LongRandomRunsSendWellFormedNotes)
{
    // A fixed seed makes each trial the same on each run, so the trial number in a failure is
    // enough to repeat it.
    juce::Random random (23);
    for (int trial = 0; trial < 12; ++trial)
    {
        auto d = makeDesc ("arp");
        for (const auto& p : arp::kParams)
            d.withParam (p.key, random.nextFloat());
        d.arpMode = std::array { "up", "down", "updown", "inout", "rnd", "chord" }[(std::size_t) random.nextInt (6)];
        d.arpLatch = random.nextBool();
        NodeRig rig (factoryFor<MidiArpeggiatorNode> ((std::uint64_t) trial + 1), d, 48000.0, 1 + random.nextInt (700));
        rig.startTransport (45.0 + 195.0 * random.nextDouble());
        for (int k = 0; k < 60; ++k)
        {
            const auto at = (std::int64_t) random.nextInt (48000 * 6);
            // Keys run from 30 to 119, so some lie above the pattern's limit of 108. The same key
            // may overlap itself, and its release may share the sample of its press.
            const auto note = 30 + random.nextInt (90);
            rig.noteOn (note, 0.05f + 0.95f * random.nextFloat(), at);
            rig.noteOff (note, at + random.nextInt (24000));
        }
        rig.addMidi (juce::MidiMessage::allNotesOff (1), 48000 * 6);
        auto unlatched = d;
        unlatched.arpLatch = false;
        // The keys are released at 6 s and the latch is switched off as well, since a latched
        // chord would otherwise play on and leave notes open at the end.
        const auto r = renderThenStop (rig, 6.0, 48000, [&] { rig.sync (unlatched); });
        EXPECT_TRUE (isWellFormedNoteStream (r, true)) << "trial " << trial;
        EXPECT_FALSE (r.noteOns().empty());
        EXPECT_EQ (r.peak(), 0.0f);
    }
}

} // namespace
} // namespace pelun::sulvo
