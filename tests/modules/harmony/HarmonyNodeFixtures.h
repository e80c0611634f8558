// What the harmony node tests share: seeded nodes, state documents built by hand and read back.
#pragma once

#include "modules/harmony/QordHarmonyNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace pelun::sulvo::test
{

/** A node whose generations repeat: every random draw comes from its seed. */
struct SeededHarmony
{
    // The seed defaults to 7, so two instances built without arguments start from the same random
    // state and can be compared with each other.
    explicit SeededHarmony (std::uint64_t seed = 7) : node (context, seed) {}
    // Has to stay above the node: the node is built from it, and members are constructed in
    // declaration order and destroyed in reverse.
    SharedMusicalContext context;
    QordHarmonyNode node;
};

// JSON text on a single line. Tests can compare whole documents as strings, which also compares
// the order of the keys.
inline juce::String jsonOf (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

// Keys keep the order they are listed in; a key listed twice ends up with its last value.
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : entries)
        o->setProperty (juce::Identifier (key), value);
    // The object is reference counted and the var takes hold of it here, so the raw pointer needs
    // no delete.
    return juce::var (o);
}

/** One voiced note of a chord object. */
inline juce::var voiced (int n, int v = 90, double o = 0.0, bool b = false)
{
    return object ({ { "n", n }, { "v", v }, { "o", o }, { "b", b } });
}

/** A chord object of a state document with the given place and voicing. */
inline juce::var chordAt (double start, double beats, int rootPc, int quality, juce::Array<juce::var> voicing = {})
{
    // The bass takes the root's pitch class, so the chord is not inverted.
    auto chord = object ({ { "rootPc", rootPc }, { "bassPc", rootPc }, { "qualityIdx", quality }, { "scaleDegree", 0 },
                           { "startBeat", start }, { "durationBeats", beats } });
    // With no voicing the "voiced" key is left out altogether instead of being written as an empty
    // array.
    if (! voicing.isEmpty())
        chord.getDynamicObject()->setProperty ("voiced", voicing);
    return chord;
}

/** A document holding only these chords (settings keep their values). */
inline juce::var chordsDocument (juce::Array<juce::var> chords)
{
    return object ({ { "chords", chords } });
}

/** The document with one key replaced. */
inline juce::var withKey (const juce::var& document, const char* key, const juce::var& value)
{
    // Goes through text to get a deep copy. Copying a var that holds an object only shares that
    // object, so setting the key on a plain copy would change the caller's document too. The
    // document must be an object, or there is nothing to set the key on.
    auto copy = juce::JSON::parse (jsonOf (document));
    copy.getDynamicObject()->setProperty (key, value);
    return copy;
}

// Notes come out in the order the voicing stores them, not sorted by pitch.
inline std::vector<int> voicingNotes (const Qord::ChordEvent& e)
{
    std::vector<int> notes;
    for (const auto& v : e.voicing)
        notes.push_back (v.midiNote);
    return notes;
}

// Copies the atomics one at a time into plain ints, so that a test can compare the scale with a
// vector.
inline std::vector<int> sharedScale (const SharedMusicalContext& c)
{
    std::vector<int> pcs;
    for (const auto& pc : c.scalePcs)
        pcs.push_back (pc.load());
    return pcs;
}

// Reads just the first chordSize entries; what the array holds beyond them is not part of the
// chord.
inline std::vector<int> sharedChordIntervals (const SharedMusicalContext& c)
{
    std::vector<int> intervals;
    for (int i = 0; i < c.chordSize.load(); ++i)
        intervals.push_back (c.chordIntervals[(std::size_t) i].load());
    return intervals;
}

/** Invariants every state of the node keeps, whatever it was fed. */
inline ::testing::AssertionResult holdsItsInvariants (const QordHarmonyNode& node)
{
    const auto events = node.getEvents();
    const auto params = node.getGenerationParams();
    const auto perf = node.getPerformanceParams();
    // A new length without regenerating keeps the old slots: they stay inside the longest loop.
    const double total = 64.0;
    const auto fail = [] (const juce::String& what) { return ::testing::AssertionFailure() << what; };

    // The 0 to 1 ranges are written as a negated "inside" test because NaN fails every comparison:
    // "below 0 or above 1" would let it pass. The seed reported back has to be 0.
    if (params.lengthBars < 1 || params.lengthBars > 16 || (int) params.keyPc < 0 || (int) params.keyPc > 11
        || (int) params.scale < 0 || (int) params.scale > 5 || (int) params.mood < 0 || (int) params.mood > 11
        || (int) params.phrasing < 0 || (int) params.phrasing > 3 || ! (params.spice >= 0.0f && params.spice <= 1.0f)
        || ! (params.spread >= 0.0f && params.spread <= 1.0f) || params.seed != 0)
        return fail ("generation settings out of range");
    if (perf.octaveShift < -2 || perf.octaveShift > 2 || ! (perf.motion >= 0.0f && perf.motion <= 1.0f)
        || ! (perf.feel >= 0.0f && perf.feel <= 1.0f) || (int) perf.playStyle < 0 || (int) perf.playStyle > 5
        || (int) perf.arpPattern < 0 || (int) perf.arpPattern > 6 || (int) perf.bassStyle < 0 || (int) perf.bassStyle > 3
        || (int) perf.topline < 0 || (int) perf.topline > 3 || (int) perf.energyArc < 0 || (int) perf.energyArc > 4)
        return fail ("performance settings out of range");
    if ((int) events.size() > QordHarmonyNode::maxRestoredSlots)
        return fail ("too many slots: ") << events.size();
    // With no slots there is nothing to index, so just a negative active slot is an error then.
    const int active = node.getActiveSlot();
    if (active < 0 || (! events.empty() && active >= (int) events.size()))
        return fail ("active slot ") << active << " of " << events.size();
    for (const auto& e : events)
    {
        const auto& c = e.chord;
        // A scale degree of -1 is accepted beside 0 to 6.
        if (c.rootPc < 0 || c.rootPc > 11 || c.bassPc < 0 || c.bassPc > 11 || (int) c.quality < 0 || (int) c.quality > 19
            || c.scaleDegree < -1 || c.scaleDegree > 6)
            return fail ("chord out of range at slot ") << e.slotIndex;
        // Finiteness comes first, since a NaN would slip through the range comparisons after it. A
        // start of exactly 64 is allowed, a length of 0 is not.
        if (! std::isfinite (e.startBeat) || ! std::isfinite (e.durationBeats) || e.startBeat < 0.0
            || e.startBeat > total || e.durationBeats <= 0.0 || e.durationBeats > total)
            return fail ("slot outside the loop: ") << e.startBeat << " +" << e.durationBeats;
        if ((int) e.voicing.size() > QordHarmonyNode::maxRestoredVoicedNotes)
            return fail ("voicing of ") << e.voicing.size();
        for (const auto& v : e.voicing)
            if (v.velocity < 1 || v.velocity > 127 || ! std::isfinite (v.offsetBeats))
                return fail ("voiced note out of range");
    }
    const auto snapshot = node.getSnapshot();
    if (snapshot == nullptr)
        return fail ("no snapshot");
    // The two lists are read by the same slot index, so they must have equal lengths.
    if (snapshot->chords.size() != snapshot->chordStates.size())
        return fail ("chord states do not match the chords");
    // The pitch is not checked here: playback clamps it to 21 to 108 when it sends the note.
    for (const auto& n : snapshot->notes)
        if (! std::isfinite (n.startBeat) || ! std::isfinite (n.durationBeats) || n.velocity < 1 || n.velocity > 127)
            return fail ("performed note out of range");
    return ::testing::AssertionSuccess();
}

} // namespace pelun::sulvo::test
