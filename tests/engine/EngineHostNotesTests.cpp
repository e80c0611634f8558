// Host notes on their way to the "midiin" routes: held back, never lost, while the routes lock is busy.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

// Reads three bytes without looking at the message's length, so it suits three-byte messages such
// as the note-ons and note-offs compared here.
std::array<juce::uint8, 3> bytes (const juce::MidiMessage& m)
{
    return { m.getRawData()[0], m.getRawData()[1], m.getRawData()[2] };
}

TEST (HostNoteBacklog, KeepsNotesOnlyInArrivalOrder)
{
    HostNoteBacklog backlog;
    // Of the five messages, those at indices 0, 2 and 3 are notes. The controller and the pitch
    // wheel sit between them, so the test shows both that they are skipped and that skipping them
    // leaves the order alone.
    const std::array<juce::MidiMessage, 5> messages { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100),
                                                      juce::MidiMessage::controllerEvent (1, 7, 100),
                                                      juce::MidiMessage::noteOff (2, 60),
                                                      juce::MidiMessage::noteOn (3, 61, (juce::uint8) 0),
                                                      juce::MidiMessage::pitchWheel (1, 9000) };
    for (const auto& m : messages)
        backlog.push (m.getRawData(), m.getRawDataSize());

    std::vector<std::array<juce::uint8, 3>> kept;
    backlog.forEach ([&] (const juce::uint8* note) { kept.push_back ({ note[0], note[1], note[2] }); });
    ASSERT_EQ (kept.size(), 3u);
    EXPECT_EQ (kept[0], bytes (messages[0]));
    EXPECT_EQ (kept[1], bytes (messages[2]));
    // The raw bytes are compared, so the message must come back with its note-on status and
    // velocity 0, not rewritten as a note-off.
    EXPECT_EQ (kept[2], bytes (messages[3]));   // a note-on of velocity 0 is a release
}

TEST (HostNoteBacklog, WhenFullDropsNoteOnsBeforeReleases)
{
    HostNoteBacklog backlog;
    const auto on = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90);
    const auto off = juce::MidiMessage::noteOff (1, 64);

    // Each loop offers a full capacity of messages, more than can be taken. The note-ons stop
    // short by noteOffReserve, and the note-offs then fill just that remainder, so the size ends
    // at capacity.
    int acceptedOns = 0;
    for (int i = 0; i < HostNoteBacklog::capacity; ++i)
        acceptedOns += backlog.push (on.getRawData(), 3) ? 1 : 0;
    EXPECT_EQ (acceptedOns, HostNoteBacklog::capacity - HostNoteBacklog::noteOffReserve);

    int acceptedOffs = 0;
    for (int i = 0; i < HostNoteBacklog::capacity; ++i)
        acceptedOffs += backlog.push (off.getRawData(), 3) ? 1 : 0;
    EXPECT_EQ (acceptedOffs, HostNoteBacklog::noteOffReserve);
    EXPECT_EQ (backlog.size(), HostNoteBacklog::capacity);

    backlog.clear();
    EXPECT_EQ (backlog.size(), 0);
}

TEST (EngineHostNotes, BusyRoutesLockHoldsNotesBackUntilTheNextFreeBlock)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // Two signals fix the order: "locked" tells the test that the other thread holds the routes
    // lock, and "release" keeps it held for both blocks below.
    std::promise<void> locked, release;
    auto releaseSignal = release.get_future().share();
    std::thread rebuild ([&]
    {
        // The lock has to be held by another thread. A juce::CriticalSection is re-entrant, so the
        // test's own thread could enter it again and the engine would not find it busy.
        const juce::ScopedLock lock (SulvoEngineProbe (engine).getMidiLock());
        locked.set_value();
        releaseSignal.wait();
    });
    locked.get_future().wait();

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 4);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 200);
    engine.processHostBlock (buffer, midi, nullptr);
    // Two, not three: the controller at sample 4 is not held back.
    EXPECT_EQ (SulvoEngineProbe (engine).getHeldBackHostNoteCount(), 2);

    // Cleared so that the first block's notes are not offered a second time; the count of 3 is the
    // two already held plus this release.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 62), 0);
    engine.processHostBlock (buffer, midi, nullptr);
    EXPECT_EQ (SulvoEngineProbe (engine).getHeldBackHostNoteCount(), 3);

    // The signal must come before the join, as the thread waits for it while holding the lock.
    release.set_value();
    rebuild.join();

    midi.clear();
    // The block brings no notes of its own, yet it empties the backlog once the lock is free.
    engine.processHostBlock (buffer, midi, nullptr);
    EXPECT_EQ (SulvoEngineProbe (engine).getHeldBackHostNoteCount(), 0);
}

} // namespace
} // namespace pelun::sulvo::test
