// The MIDI injector: pass-through, held-back releases, retrigger cut, humanisation bounds and
// what survives a re-prepare.
#include "engine/LiveMidiInjectorNode.h"
#include "support/NodeRig.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// Queues messages into a LiveMidiInjectorNode, renders blocks through a NodeRig and checks which
// events come out and at which sample. Without a release time or spread, queued events leave at
// the start of the next block. A long enough releaseSeconds holds note-offs back, counted down in
// samples block by block and kept by channel and note, while spread delays note-ons and shifts
// their velocity from a seeded generator. The settings are stored on the node before the first
// render, and each test starts from a fresh node, so no held release or random state carries over.
NodeRig injectorRig (double sampleRate = 48000.0, int blockSize = 512, juce::int64 seed = 42)
{
    return NodeRig (factoryFor<LiveMidiInjectorNode> (seed), makeDesc ("injector"), sampleRate, blockSize);
}

bool sameBytes (const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    // Sizes are compared first so that std::equal never reads beyond b's bytes. Timestamps are
    // left out, since the rig reports positions separately.
    return a.getRawDataSize() == b.getRawDataSize()
           && std::equal (a.getRawData(), a.getRawData() + a.getRawDataSize(), b.getRawData());
}

//==============================================================================
TEST (LiveMidiInjector, PassesQueuedEventsUnchangedAtTheBlockStartInQueueOrder)
{
    auto rig = injectorRig();
    auto& injector = rig.node<LiveMidiInjectorNode>();
    const juce::MidiMessage queued[] { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOff (1, 60),
                                       juce::MidiMessage::programChange (3, 5) };
    for (const auto& m : queued)
        EXPECT_TRUE (injector.queueMidi (m));

    juce::MidiBuffer fromHost;
    const juce::uint8 sysex[] { 0xf0, 0x7d, 0x01, 0x02, 0xf7 };
    fromHost.addEvent (juce::MidiMessage::controllerEvent (2, 7, 90), 33);
    fromHost.addEvent (sysex, 5, 40);
    // The offsets 33 and 40 are dropped: these events follow the three queued ones at sample 0,
    // with the sysex let through although queueMidi refuses such long messages.
    injector.queueMidiFromAudioThread (fromHost);
    rig.noteOn (64, 0.5f, 100);   // arrives through the graph and stays where it is

    const auto r = rig.renderSamples (512);
    ASSERT_EQ (r.midi.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (r.midi[i].sample, 0);
        EXPECT_TRUE (sameBytes (r.midi[i].message, queued[i])) << i;
    }
    EXPECT_TRUE (r.midi[3].message.isController());
    EXPECT_EQ (r.midi[3].sample, 0);
    EXPECT_TRUE (r.midi[4].message.isSysEx());
    EXPECT_EQ (r.midi[4].sample, 0);
    EXPECT_EQ (r.midi[5].sample, 100);
    EXPECT_EQ (r.peak(), 0.0f);

    EXPECT_TRUE (rig.renderSamples (512).midi.empty());   // taken once
}

TEST (LiveMidiInjector, RefusesLongMessagesAndAFullQueueWithoutBlocking)
{
    LiveMidiInjectorNode injector (1);
    const juce::uint8 sysex[] { 0xf0, 0x7d, 0x01, 0xf7 };
    EXPECT_FALSE (injector.queueMidi (juce::MidiMessage (sysex, 4)));
    // The bound of 5000 ends the loop even if the queue never refuses; the test asks only for a
    // capacity from 1000 to 4999.
    int accepted = 0;
    while (accepted < 5000 && injector.queueMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1)))
        ++accepted;
    EXPECT_GE (accepted, 1000);
    EXPECT_LT (accepted, 5000);
}

//==============================================================================
struct ReleaseCase { double sampleRate; int blockSize; float releaseSeconds; std::int64_t expectedSample; };
class HeldRelease : public ::testing::TestWithParam<ReleaseCase> {};

// The countdown starts in the block the note-off arrives in and is first reduced a block later.
TEST_P (HeldRelease, NoteOffFallsDueAfterTheReleaseTimeOnItsOwnChannel)
{
    const auto [sampleRate, blockSize, releaseSeconds, expectedSample] = GetParam();
    auto rig = injectorRig (sampleRate, blockSize);
    auto& injector = rig.node<LiveMidiInjectorNode>();
    injector.releaseSeconds.store (releaseSeconds);
    injector.queueMidi (juce::MidiMessage::noteOff (3, 70, (juce::uint8) 64));

    // Renders four blocks past the expected sample, so a release sent twice would be counted.
    const auto r = rig.renderSamples (expectedSample + 4 * blockSize);
    const auto offs = r.noteOffs();
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].sample, expectedSample);
    EXPECT_EQ (offs[0].message.getChannel(), 3);
    EXPECT_EQ (offs[0].message.getNoteNumber(), 70);
}

// For the second row 44100 * 0.1 = 4410 samples: blocks 1 to 44 take off 4400, and the 10 left
// fall due in block 45 at offset 9, the last of them. Block 0, where the note-off arrives, takes
// off nothing. The 40 samples of the third row are held but the 48 of the fourth are not, so the
// cut-off is no plain sample count.
INSTANTIATE_TEST_SUITE_P (Releases, HeldRelease, ::testing::Values (
    ReleaseCase { 48000.0, 512, 0.5f, 47 * 512 + 447 },     // 24000 counted down to 448 by block 46
    ReleaseCase { 44100.0, 100, 0.1f, 45 * 100 + 9 },       // 4410
    ReleaseCase { 2000.0, 16, 0.02f, 4 * 16 + 15 },         // 40 raised to 64 samples
    ReleaseCase { 48000.0, 512, 0.001f, 0 },                // too short to hold back
    ReleaseCase { 48000.0, 512, 0.0f, 0 }));

TEST (LiveMidiInjector, RetriggerOnTheSameChannelCutsTheHeldReleaseBeforeTheNewNote)
{
    auto rig = injectorRig();
    auto& injector = rig.node<LiveMidiInjectorNode>();
    injector.releaseSeconds.store (0.2f);
    injector.queueMidi (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90));
    // Held for 0.2 * 48000 = 9600 samples, so it is still waiting when the same note starts again
    // in the next block.
    injector.queueMidi (juce::MidiMessage::noteOff (2, 60));
    rig.renderSamples (512);

    // The old release must come out ahead of this note-on; at the same sample the other order
    // would end the new note at once.
    injector.queueMidi (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 70));
    const auto retrigger = rig.renderSamples (512);
    ASSERT_EQ (retrigger.midi.size(), 2u);
    EXPECT_TRUE (retrigger.midi[0].message.isNoteOff());
    EXPECT_EQ (retrigger.midi[0].message.getChannel(), 2);
    EXPECT_EQ (retrigger.midi[0].sample, 0);
    EXPECT_TRUE (retrigger.midi[1].message.isNoteOn());
    EXPECT_EQ (retrigger.midi[1].sample, 0);
    EXPECT_TRUE (rig.render (0.5).midi.empty());   // the cut release never comes

    // A later held-back note-off for the same channel and note replaces the earlier one.
    injector.queueMidi (juce::MidiMessage::noteOff (4, 61));
    rig.renderSamples (5120);
    // By now the first release has 9600 - 9 * 512 = 4992 samples to go; had it survived, a second
    // note-off would appear at sample 4991.
    injector.queueMidi (juce::MidiMessage::noteOff (4, 61));
    const auto offs = rig.render (0.5).noteOffs();
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].message.getChannel(), 4);
    EXPECT_EQ (offs[0].sample, 19 * 512 + 383);   // 9600 = 18 * 512 + 384
}

TEST (LiveMidiInjector, ReleasesOfOneNoteHeldOnSeveralChannelsAllFallDue)
{
    auto rig = injectorRig();
    auto& injector = rig.node<LiveMidiInjectorNode>();
    injector.releaseSeconds.store (0.2f);
    for (const int channel : { 1, 2 })
        injector.queueMidi (juce::MidiMessage::noteOn (channel, 60, (juce::uint8) 90));
    // Both releases share the note number, so a holder keyed by note alone would lose one of them.
    for (const int channel : { 1, 2 })
        injector.queueMidi (juce::MidiMessage::noteOff (channel, 60));
    EXPECT_TRUE (rig.renderSamples (512).noteOffs().empty());

    // The same note started on a third channel cuts neither held release.
    injector.queueMidi (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 70));
    const auto offs = rig.render (0.5).noteOffs();
    ASSERT_EQ (offs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (offs[i].message.getChannel(), (int) i + 1);
        EXPECT_EQ (offs[i].message.getNoteNumber(), 60);
        // One block earlier than in a render that includes the arriving block: that block has
        // passed, so 18 blocks take off 9216 and 384 are left.
        EXPECT_EQ (offs[i].sample, 18 * 512 + 383);   // counted from the block after the first
    }

    // The channels hold releases again afterwards.
    injector.queueMidi (juce::MidiMessage::noteOff (1, 60));
    injector.queueMidi (juce::MidiMessage::noteOff (2, 61));
    EXPECT_EQ (rig.render (0.5).noteOffs().size(), 2u);
}

//==============================================================================
struct JitterCase { double sampleRate; int blockSize; float spread; int maxOffset; };
class OnsetJitter : public ::testing::TestWithParam<JitterCase> {};

// k = min (n - 1, sr * spread * 0.018), offsets 0..k-1, none in blocks under 17 samples;
// velocities move by at most 0.21 * spread and stay in 0.12..1.
TEST_P (OnsetJitter, StaysInsideTheBlockAndTheSpread)
{
    const auto [sampleRate, blockSize, spreadAmount, maxOffset] = GetParam();
    auto rig = injectorRig (sampleRate, blockSize);
    auto& injector = rig.node<LiveMidiInjectorNode>();
    injector.spread.store (spreadAmount);
    constexpr int blocks = 300;
    // Exactly MIDI velocity 80, so any other value seen below comes from the spread.
    constexpr float velocity = 80.0f / 127.0f;

    std::vector<TimedMidi> ons;
    for (int b = 0; b < blocks; ++b)
    {
        injector.queueMidi (juce::MidiMessage::noteOn (1, 40 + b % 40, velocity));
        for (const auto& e : rig.renderSamples (blockSize).noteOns())
            ons.push_back (e);
    }
    // A note-on pushed past the last block would be missing from this count.
    ASSERT_EQ (ons.size(), (std::size_t) blocks);

    int largestOffset = 0;
    bool velocityMoved = false;
    for (const auto& e : ons)
    {
        largestOffset = std::max (largestOffset, (int) e.sample);
        const auto v = e.message.getFloatVelocity();
        // MIDI keeps velocity in 7 bits, so rounding may move a value by half a step, 0.5 / 127,
        // beyond either limit.
        EXPECT_GE (v, 0.12f - 0.5f / 127.0f);
        EXPECT_LE (std::abs (v - velocity), 0.21f * spreadAmount + 0.5f / 127.0f);
        velocityMoved = velocityMoved || e.message.getVelocity() != 80;
    }
    EXPECT_LE (largestOffset, maxOffset);
    // 300 uniform draws from 0..maxOffset reach its top fifth.
    EXPECT_GE (largestOffset, maxOffset * 4 / 5);
    EXPECT_TRUE (velocityMoved);
}

// The block limits the offset in the second and third rows, the spread in the last two: 48000 *
// 0.05 * 0.018 = 43.2 gives k = 43 and a largest offset of 42.
INSTANTIATE_TEST_SUITE_P (Blocks, OnsetJitter, ::testing::Values (
    JitterCase { 48000.0, 16, 1.0f, 0 },       // too short a block to delay
    JitterCase { 48000.0, 512, 1.0f, 510 },    // k = min (511, 864)
    JitterCase { 48000.0, 64, 1.0f, 62 },
    JitterCase { 48000.0, 512, 0.05f, 42 },    // k = 43
    JitterCase { 22050.0, 2048, 0.5f, 197 })); // k = 198

TEST (LiveMidiInjector, JitteredVelocityNeverFallsBelowTheFloor)
{
    auto rig = injectorRig();
    auto& injector = rig.node<LiveMidiInjectorNode>();
    injector.spread.store (0.5f);
    for (int b = 0; b < 50; ++b)
    {
        injector.queueMidi (juce::MidiMessage::noteOn (1, 50, 0.01f));
        const auto ons = rig.renderSamples (512).noteOns();
        ASSERT_EQ (ons.size(), 1u);
        // The floor is 0.12 * 127 = 15.24, sent as 15; the velocity asked for would be about 1.
        EXPECT_EQ (ons[0].message.getVelocity(), 15);   // 0.01 + at most 0.105 is raised to 0.12
    }
}

TEST (LiveMidiInjector, SameSeedGivesTheSameHumanisation)
{
    // Builds a new node for each run, so its generator starts from the seed again. Offsets and
    // velocities are both compared.
    const auto run = [] (juce::int64 seed)
    {
        auto rig = injectorRig (48000.0, 512, seed);
        auto& injector = rig.node<LiveMidiInjectorNode>();
        injector.spread.store (0.8f);
        std::vector<std::pair<std::int64_t, int>> out;
        for (int b = 0; b < 20; ++b)
        {
            injector.queueMidi (juce::MidiMessage::noteOn (1, 60, 0.5f));
            for (const auto& e : rig.renderSamples (512).noteOns())
                out.emplace_back (e.sample, e.message.getVelocity());
        }
        return out;
    };
    EXPECT_EQ (run (7), run (7));
    EXPECT_NE (run (7), run (8));
}

//==============================================================================
TEST (LiveMidiInjector, PrepareEmitsHeldReleasesAtTheNextBlockAndKeepsQueuedEvents)
{
    auto rig = injectorRig();
    auto& injector = rig.node<LiveMidiInjectorNode>();
    injector.releaseSeconds.store (1.0f);
    injector.queueMidi (juce::MidiMessage::noteOn (6, 72, 0.7f));
    injector.queueMidi (juce::MidiMessage::noteOff (6, 72));
    EXPECT_TRUE (rig.renderSamples (512).noteOffs().empty());

    injector.queueMidi (juce::MidiMessage::controllerEvent (1, 64, 0));
    // The countdown was in samples of the old rate and would last longer at 44100 Hz. The held
    // note-off is instead sent at the next block's start, ahead of the controller queued before
    // the prepare.
    rig.prepare (44100.0, 256);
    const auto r = rig.renderSamples (256);
    ASSERT_EQ (r.midi.size(), 2u);
    EXPECT_TRUE (r.midi[0].message.isNoteOff());
    EXPECT_EQ (r.midi[0].message.getChannel(), 6);
    EXPECT_EQ (r.midi[0].sample, 0);
    EXPECT_TRUE (r.midi[1].message.isController());
    // Two seconds exceed the release of one second, so a copy still held would show up here.
    EXPECT_TRUE (rig.render (2.0).midi.empty());
}

TEST (LiveMidiInjector, BlockStartCallbackSeesEachBlockFirst)
{
    auto rig = injectorRig (44100.0, 512);
    auto& injector = rig.node<LiveMidiInjectorNode>();
    std::array<std::pair<int, double>, 8> calls {};
    std::size_t numCalls = 0;
    injector.onBlockStart = [&] (int n, double sr) { calls[numCalls++ % calls.size()] = { n, sr }; };
    // The blocks are shorter than the prepared 512, so the callback must report the actual length
    // and not the prepared one.
    rig.renderBlocks ({ 10, 300, 7 });
    ASSERT_EQ (numCalls, 3u);
    EXPECT_EQ (calls[0], std::make_pair (10, 44100.0));
    EXPECT_EQ (calls[1], std::make_pair (300, 44100.0));
    EXPECT_EQ (calls[2], std::make_pair (7, 44100.0));
}

} // namespace
} // namespace pelun::sulvo
