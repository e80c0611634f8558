// Hand-made voiced slots and views of a render shared by the performance tests.
#pragma once

#include "HarmonyTestSupport.h"
#include "harmony/PerformanceEngine.h"

#include <algorithm>
#include <vector>

namespace harmonytest
{

// A voiced slot: bass first, then the given upper notes.
inline Qord::ChordEvent voicedSlot (double start, double beats, int bass, std::vector<int> upper = { 60, 64, 67 })
{
    Qord::ChordEvent e;
    e.startBeat = start;
    e.durationBeats = beats;
    e.voicing.push_back ({ bass, 92, 0.0, true });
    for (int note : upper)
        e.voicing.push_back ({ note, 80, 0.0, false });
    return e;
}

inline std::vector<Qord::PerformedNote> stemOf (const std::vector<Qord::PerformedNote>& notes, Qord::StemType stem,
                                                int slotIndex = -1)
{
    std::vector<Qord::PerformedNote> out;
    for (const auto& n : notes)
        if (n.stem == stem && (slotIndex < 0 || n.slotIndex == slotIndex))
            out.push_back (n);
    return out;
}

// Two renders note for note, exactly.
inline void expectIdenticalNotes (const std::vector<Qord::PerformedNote>& again, const std::vector<Qord::PerformedNote>& notes)
{
    ASSERT_EQ (again.size(), notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k)
    {
        EXPECT_EQ (again[k].midiNote, notes[k].midiNote);
        EXPECT_EQ (again[k].velocity, notes[k].velocity);
        EXPECT_EQ (again[k].startBeat, notes[k].startBeat);
        EXPECT_EQ (again[k].durationBeats, notes[k].durationBeats);
        EXPECT_EQ (again[k].stem, notes[k].stem);
        EXPECT_EQ (again[k].slotIndex, notes[k].slotIndex);
    }
}

// The render's own stream for a seed, past the three opening words.
inline ReferenceStream renderStream (std::uint32_t seed)
{
    ReferenceStream stream (seed ^ 0x51f15e5u);
    for (int k = 0; k < 3; ++k)
        stream.word();
    return stream;
}

// The first seed from `from` whose opening words give the strum base (which 1) or stab pattern
// (which 2) the wanted value.
inline std::uint32_t seedWithOpening (int which, std::uint32_t wanted, std::uint32_t from = 1)
{
    for (std::uint32_t seed = from;; ++seed)
    {
        ReferenceStream stream (seed ^ 0x51f15e5u);
        std::uint32_t w[3] = { stream.word(), stream.word(), stream.word() };
        if (w[which] % 3 == wanted)
            return seed;
    }
}

// The velocity rule as written: base times energy plus a scatter of ±h, h = 7.5 feel + 1, in single
// precision, rounded half away from zero and kept in 28..122.
inline int ruleVelocity (int base, float energy, float u, float feel)
{
    const float h = 7.5f * feel + 1.0f;
    const float v = static_cast<float> (base) * energy + u * 2.0f * h - h;
    return std::clamp (static_cast<int> (std::lround (v)), 28, 122);
}

} // namespace harmonytest
