// Host notes held back for the "midiin" routes while the routes lock is busy.
#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace pelun::sulvo
{

/** A fixed FIFO of note-on and note-off messages and of the host's all-notes-off and all-sound-off,
    filled and drained by the audio thread only. The last places are kept for releases: a full
    backlog drops a note-on rather than a release, so a busy lock can delay a note but never leave
    one hanging. */
class HostNoteBacklog
{
public:
    static constexpr int capacity = 256;
    static constexpr int noteOffReserve = 64;

    static bool isNoteOn (const juce::uint8* bytes) noexcept
    {
        return (bytes[0] & 0xf0) == 0x90 && bytes[2] > 0;
    }

    static bool isNoteOff (const juce::uint8* bytes) noexcept
    {
        return (bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0);
    }

    /** Controllers 120 (all sound off) and 123 (all notes off). */
    static bool isPanic (const juce::uint8* bytes) noexcept
    {
        return (bytes[0] & 0xf0) == 0xb0 && (bytes[1] == 120 || bytes[1] == 123);
    }

    /** A message the "midiin" routes take (three bytes at least). */
    static bool isRouted (const juce::uint8* bytes, int numBytes) noexcept
    {
        return numBytes >= 3 && (isNoteOn (bytes) || isNoteOff (bytes) || isPanic (bytes));
    }

    /** Keeps a routed message (three bytes); anything else is ignored. False when it was dropped. */
    bool push (const juce::uint8* bytes, int numBytes) noexcept
    {
        if (! isRouted (bytes, numBytes))
            return false;

        const auto off = isNoteOff (bytes) || isPanic (bytes);

        if (count >= (off ? capacity : capacity - noteOffReserve))
            return false;

        notes[(std::size_t) count++] = { bytes[0], bytes[1], bytes[2] };
        return true;
    }

    /** Calls fn (const juce::uint8* bytes) for every kept note, oldest first. */
    template <typename Fn>
    void forEach (Fn&& fn) const
    {
        for (int i = 0; i < count; ++i)
            fn (notes[(std::size_t) i].data());
    }

    void clear() noexcept { count = 0; }
    int size() const noexcept { return count; }

private:
    std::array<std::array<juce::uint8, 3>, capacity> notes {};
    int count = 0;
};

} // namespace pelun::sulvo
