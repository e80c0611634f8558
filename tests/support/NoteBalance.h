// MIDI note streams reduced to what a receiver hears: note events in order, and whether every
// note-on is followed by a note-off on its channel.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace pelun::sulvo::test
{

struct NoteEvent
{
    std::int64_t sample = 0;
    int channel = 1;       // 1..16
    int note = 60;
    int velocity = 0;      // 0 for note-offs
    bool on = false;

    bool operator== (const NoteEvent& o) const
    {
        return sample == o.sample && channel == o.channel && note == o.note && velocity == o.velocity && on == o.on;
    }
};

inline void PrintTo (const NoteEvent& e, std::ostream* os)
{
    *os << (e.on ? "on " : "off ") << e.sample << " ch" << e.channel << " n" << e.note;
    if (e.on)
        *os << " v" << e.velocity;
}

/** The note events of a block at an absolute start sample, appended in the buffer's order. */
inline void appendNoteEvents (std::vector<NoteEvent>& out, const juce::MidiBuffer& midi, std::int64_t blockStart)
{
    for (const auto m : midi)
    {
        const auto message = m.getMessage();
        if (! message.isNoteOnOrOff())
            continue;
        out.push_back ({ blockStart + m.samplePosition, message.getChannel(), message.getNoteNumber(),
                         message.isNoteOn() ? (int) message.getVelocity() : 0, message.isNoteOn() });
    }
}

/** Notes started and not ended, per channel and note, as a receiver that stacks them counts. */
class NoteLedger
{
public:
    void add (const NoteEvent& e)
    {
        auto& count = counts[(std::size_t) (e.channel - 1) & 15][(std::size_t) e.note & 127];
        if (e.on)
            ++count;
        else if (count > 0)
            --count;
    }
    void add (const std::vector<NoteEvent>& events)
    {
        for (const auto& e : events)
            add (e);
    }
    int sounding() const
    {
        int total = 0;
        for (const auto& channel : counts)
            for (const auto c : channel)
                total += c;
        return total;
    }
    int sounding (int channel, int note) const { return counts[(std::size_t) (channel - 1) & 15][(std::size_t) note & 127]; }

private:
    std::array<std::array<int, 128>, 16> counts {};
};

/** Every note-on has a later (or same-sample, after it) note-off of its channel and note. */
inline ::testing::AssertionResult everyNoteEnds (const std::vector<NoteEvent>& events)
{
    NoteLedger ledger;
    for (std::size_t i = 1; i < events.size(); ++i)
        if (events[i].sample < events[i - 1].sample)
            return ::testing::AssertionFailure() << "events out of order at " << events[i].sample;
    ledger.add (events);
    if (ledger.sounding() == 0)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << ledger.sounding() << " notes never end:";
    for (int c = 1; c <= 16; ++c)
        for (int n = 0; n < 128; ++n)
            if (ledger.sounding (c, n) > 0)
                failure << " ch" << c << " n" << n;
    return failure;
}

inline std::vector<NoteEvent> noteOnsOf (const std::vector<NoteEvent>& events)
{
    std::vector<NoteEvent> ons;
    for (const auto& e : events)
        if (e.on)
            ons.push_back (e);
    return ons;
}

} // namespace pelun::sulvo::test
