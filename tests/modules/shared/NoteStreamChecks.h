// Checks on what a note generator sends: channel 1 only, note-ons and note-offs in pairs, notes at
// least 64 samples long unless the same note is struck again, events in time order.
#pragma once

#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace pelun::sulvo::test
{

/** allSettled: every note must have ended by the end of the render. */
inline ::testing::AssertionResult isWellFormedNoteStream (const Render& r, bool allSettled)
{
    std::array<std::int64_t, 128> onAt {};
    onAt.fill (-1);
    std::int64_t last = 0;
    for (const auto& e : r.midi)
    {
        const auto& m = e.message;
        if (e.sample < last || e.sample >= r.numSamples())
            return ::testing::AssertionFailure() << "event at " << e.sample << " out of order or outside the render";
        last = e.sample;
        if (! m.isNoteOnOrOff())
            return ::testing::AssertionFailure() << "not a note at " << e.sample;
        if (m.getChannel() != 1)
            return ::testing::AssertionFailure() << "channel " << m.getChannel() << " at " << e.sample;
        auto& on = onAt[(std::size_t) m.getNoteNumber()];
        if (m.isNoteOn())
        {
            if (on >= 0)
                return ::testing::AssertionFailure() << "note " << m.getNoteNumber() << " struck at " << e.sample
                                                     << " while sounding since " << on;
            on = e.sample;
        }
        else
        {
            if (on < 0)
                return ::testing::AssertionFailure() << "note-off of silent note " << m.getNoteNumber() << " at " << e.sample;
            if (e.sample - on < 64)
            {
                // Only a new strike of the same note at that sample may cut a note short.
                const auto restruck = std::any_of (r.midi.begin(), r.midi.end(), [&] (const TimedMidi& o)
                    { return o.sample == e.sample && o.message.isNoteOn() && o.message.getNoteNumber() == m.getNoteNumber(); });
                if (! restruck)
                    return ::testing::AssertionFailure() << "note " << m.getNoteNumber() << " lasted " << e.sample - on;
            }
            on = -1;
        }
    }
    if (allSettled)
        for (int n = 0; n < 128; ++n)
            if (onAt[(std::size_t) n] >= 0)
                return ::testing::AssertionFailure() << "note " << n << " never ended";
    return ::testing::AssertionSuccess();
}

/** Renders seconds, then (after beforeStop, when given) stops the transport and renders
    tailSamples more; the two as one render, for a check that every note has ended. */
inline Render renderThenStop (NodeRig& rig, double seconds, std::int64_t tailSamples,
                              const std::function<void()>& beforeStop = {})
{
    auto r = rig.render (seconds);
    if (beforeStop)
        beforeStop();
    rig.stopTransport();
    const auto tail = rig.renderSamples (tailSamples);
    for (const auto& e : tail.midi)
        r.midi.push_back ({ e.sample + r.numSamples(), e.message });
    for (std::size_t ch = 0; ch < r.channels.size(); ++ch)
        r.channels[ch].insert (r.channels[ch].end(), tail.channels[ch].begin(), tail.channels[ch].end());
    return r;
}

inline std::vector<std::int64_t> noteOnSamples (const Render& r)
{
    std::vector<std::int64_t> s;
    for (const auto& e : r.noteOns())
        s.push_back (e.sample);
    return s;
}

inline std::vector<int> noteOnNumbers (const Render& r)
{
    std::vector<int> s;
    for (const auto& e : r.noteOns())
        s.push_back (e.message.getNoteNumber());
    return s;
}

} // namespace pelun::sulvo::test
