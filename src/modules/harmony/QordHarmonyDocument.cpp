// The harmony node's state document: its settings read from and written to JSON, and a saved
// progression restored. Every value from a document is checked and clamped here, before use.
#include "modules/harmony/QordHarmonyNode.h"

#include "modules/harmony/QordHarmonyNodeParts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace pelun::sulvo
{
namespace
{
using Qord::ChordEvent;
using harmony::makeObject;

// Below this the renderer sees no move: a knob's jitter must not cost a render.
constexpr double kConfigSpreadStep = 0.004;

// A finite number of a document, or nothing: absent, another type and non-finite all read as absent.
std::optional<double> numberOf (const juce::var& v)
{
    // The type is tested before the conversion, so a bool or a text such as "5" is not taken for a
    // number.
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return std::nullopt;
    const auto d = static_cast<double> (v);
    return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
}

std::optional<bool> boolOf (const juce::var& v)
{
    if (v.isBool())
        return static_cast<bool> (v);
    // A number also serves as a flag: 0 is false, anything else true. Texts, objects and missing
    // values give nothing, so the caller keeps its default.
    if (const auto n = numberOf (v))
        return *n != 0.0;
    return std::nullopt;
}

// Integers are read as the framework reads them (towards zero), clamped before any cast.
int clampedInt (double d, int lo, int hi)
{
    // Casting a double outside the int range is undefined, hence the clamp first. With 0..11, 3.9
    // gives 3, -2.7 gives 0 and 1e20 gives 11. The value must be finite, which numberOf ensures.
    return static_cast<int> (std::clamp (std::trunc (d), static_cast<double> (lo), static_cast<double> (hi)));
}

int foldedPitchClass (double d)
{
    // fmod brings even 1e20 within -11..11 before the cast, but keeps the sign: -13 becomes -1,
    // which is left to foldPitchClass.
    return Qord::foldPitchClass (static_cast<int> (std::fmod (std::trunc (d), 12.0)));
}

juce::var property (const juce::DynamicObject& object, const char* key)
{
    // A missing key yields a void var, which numberOf and boolOf read as absent and whose getArray
    // is null.
    return object.getProperty (juce::Identifier (key));
}

// One slot of a restored document, with every number held where the library can use it.
ChordEvent readSlot (const juce::DynamicObject& o, int position, double totalBeats)
{
    ChordEvent e;
    // The slot's place in the array counts; the saved "slotIndex" is not read.
    e.slotIndex = position;
    const auto root = numberOf (property (o, "rootPc"));
    e.chord.rootPc = root ? foldedPitchClass (*root) : 0;
    const auto bass = numberOf (property (o, "bassPc"));
    // Without a bass of its own the chord stands on its root, so the root must be settled first.
    e.chord.bassPc = bass ? foldedPitchClass (*bass) : e.chord.rootPc;
    const auto quality = numberOf (property (o, "qualityIdx"));
    e.chord.quality = static_cast<Qord::ChordQuality> (quality ? clampedInt (*quality, 0, 19) : 0);

    // A degree beyond the scale would index the generator's tables: it counts as chromatic.
    const auto degree = numberOf (property (o, "scaleDegree"));
    // A missing degree reads as 0, 6.9 as 6, and both 7 and -3 as -1.
    e.chord.scaleDegree = ! degree ? 0 : (*degree >= -1.0 && *degree < 7.0) ? static_cast<int> (std::trunc (*degree)) : -1;
    e.chord.borrowed = boolOf (property (o, "borrowed")).value_or (false);

    // Held inside the loop, so that the renderer's per-slot work stays bounded.
    const double lastStart = std::max (totalBeats - 0.5, 0.0);
    // With 16 beats the start lies in 0..15.5. A sixth slot without a start would default to beat
    // 20 and lands on 15.5, where the duration below can only be 0.5.
    e.startBeat = std::clamp (numberOf (property (o, "startBeat")).value_or (4.0 * position), 0.0, lastStart);
    const double duration = numberOf (property (o, "durationBeats")).value_or (4.0);
    // The inner max keeps the upper bound from falling below 0.5, since std::clamp needs ordered
    // bounds.
    e.durationBeats = std::clamp (duration, 0.5, std::max (totalBeats - e.startBeat, 0.5));

    e.locked = boolOf (property (o, "locked")).value_or (false);
    e.passing = boolOf (property (o, "passing")).value_or (false);
    e.anticipated = boolOf (property (o, "anticipated")).value_or (false);

    if (const auto* voiced = property (o, "voiced").getArray())
    {
        for (const auto& element : *voiced)
        {
            // The cap bounds the notes kept, so entries skipped for not being objects don't use it
            // up.
            if (static_cast<int> (e.voicing.size()) >= QordHarmonyNode::maxRestoredVoicedNotes)
                break;
            const auto* note = element.getDynamicObject();
            if (note == nullptr)
                continue;
            Qord::VoicedNote v;
            // The range is that of an 88-key piano; a note without "n" starts from 0 and so ends
            // up on 21.
            v.midiNote = clampedInt (numberOf (property (*note, "n")).value_or (0.0), 21, 108);
            // Never 0, because a note-on with velocity 0 would end the note.
            v.velocity = clampedInt (numberOf (property (*note, "v")).value_or (90.0), 1, 127);
            // The offset may be negative, for a note ahead of its chord's start, but reaches no
            // further than one whole length either way.
            v.offsetBeats = std::clamp (numberOf (property (*note, "o")).value_or (0.0), -totalBeats, totalBeats);
            v.isBass = boolOf (property (*note, "b")).value_or (false);
            e.voicing.push_back (v);
        }
    }
    return e;
}

// The counterpart of readSlot: a key renamed here must be renamed there too, or it silently reads
// as absent. "slotIndex", "name" and "notes" are extras for whoever reads the document; readSlot
// restores the notes from "voiced" alone.
juce::var chordObject (const ChordEvent& e, bool preferFlats)
{
    juce::Array<juce::var> notes, voiced;
    for (const auto& v : e.voicing)
    {
        notes.add (v.midiNote);
        voiced.add (makeObject ({ { "n", v.midiNote }, { "v", v.velocity }, { "o", v.offsetBeats }, { "b", v.isBass } }));
    }
    return makeObject ({
        { "slotIndex", e.slotIndex },
        { "rootPc", e.chord.rootPc },
        { "bassPc", e.chord.bassPc },
        { "qualityIdx", static_cast<int> (e.chord.quality) },
        { "scaleDegree", e.chord.scaleDegree },
        { "borrowed", e.chord.borrowed },
        { "name", juce::String::fromUTF8 (e.chord.getDisplayName (preferFlats).c_str()) },
        { "startBeat", e.startBeat },
        { "durationBeats", e.durationBeats },
        { "locked", e.locked },
        { "passing", e.passing },
        { "anticipated", e.anticipated },
        { "notes", notes },
        { "voiced", voiced },
    });
}
} // namespace

//==================================================================================================
void QordHarmonyNode::updateConfig (const juce::var& config, bool regenerate)
{
    // The document works as a patch: a key that is absent or of the wrong type leaves its setting
    // as it was, so callers may send just what changed.
    const auto* object = config.getDynamicObject();
    if (object == nullptr)
        return;

    // restoreFromStateVar calls in here with the lock already held, which works because the
    // framework's critical section is re-entrant.
    const juce::ScopedLock l (lock);
    bool structural = false;
    const auto readInt = [object] (const char* key, int lo, int hi, auto&& store)
    {
        if (const auto n = numberOf (property (*object, key)))
            store (clampedInt (*n, lo, hi));
    };
    const auto readUnit = [object] (const char* key, float& target)
    {
        if (const auto n = numberOf (property (*object, key)))
            target = static_cast<float> (std::clamp (*n, 0.0, 1.0));
    };
    const auto readBool = [object] (const char* key, bool& target)
    {
        if (const auto b = boolOf (property (*object, key)))
            target = *b;
    };
    // A structural key changes the progression's frame: key, scale, mood, rhythm or length.
    const auto structuralInt = [&] (const char* key, int lo, int hi, auto get, auto set)
    {
        // The old value is compared before set overwrites it, and one change is enough to mark the
        // whole patch. Sending the current value again is not structural.
        readInt (key, lo, hi, [&] (int v) {
            structural = structural || v != get();
            set (v);
        });
    };
    using namespace Qord;
    // The casts to enums rely on these bounds, so a list that grows or shrinks needs its upper
    // bound changed with it.
    structuralInt ("keyPc", 0, 11, [&] { return (int) params.keyPc; }, [&] (int v) { params.keyPc = (KeyRoot) v; });
    structuralInt ("scaleIdx", 0, 5, [&] { return (int) params.scale; }, [&] (int v) { params.scale = (ScaleType) v; });
    structuralInt ("moodIdx", 0, 11, [&] { return (int) params.mood; }, [&] (int v) { params.mood = (MoodType) v; });
    structuralInt ("phrasingIdx", 0, 3, [&] { return (int) params.phrasing; }, [&] (int v) { params.phrasing = (PhrasingMode) v; });
    structuralInt ("lengthBars", 1, 16, [&] { return params.lengthBars; }, [&] (int v) { params.lengthBars = v; });

    readUnit ("spice", params.spice);
    bool spreadMoved = false;
    if (const auto n = numberOf (property (*object, "spread")))
    {
        const auto spread = std::clamp (*n, 0.0, 1.0);
        // The comparison is with the last spread taken over, so small moves add up: from 0.500,
        // 0.503 is ignored, but a following 0.505 is applied.
        if (std::abs (spread - static_cast<double> (params.spread)) > kConfigSpreadStep)
        {
            params.spread = static_cast<float> (spread);
            spreadMoved = true;
        }
    }
    readInt ("playStyleIdx", 0, 5, [&] (int v) { perf.playStyle = (PlayStyle) v; });
    readInt ("arpPatternIdx", 0, 6, [&] (int v) { perf.arpPattern = (ArpPattern) v; });
    readInt ("bassStyleIdx", 0, 3, [&] (int v) { perf.bassStyle = (BassStyle) v; });
    readInt ("toplineIdx", 0, 3, [&] (int v) { perf.topline = (ToplineMode) v; });
    readInt ("energyArcIdx", 0, 4, [&] (int v) { perf.energyArc = (EnergyArc) v; });
    readInt ("stemIdx", 0, 3, [&] (int v) { stemIdx = v; });
    readUnit ("motion", perf.motion);
    readUnit ("feel", perf.feel);
    readInt ("octaveShift", -2, 2, [&] (int v) { perf.octaveShift = v; });
    readBool ("autoCycle", autoCycle);
    readBool ("muted", muted);

    refreshTempoLocked();
    // The costliest step needed is chosen: a structural change repopulates and revoices the
    // progression, a moved spread only revoices it, and other settings just reach the render
    // below. With regenerate false a structural change leaves existing chords alone.
    if (structural && regenerate)
    {
        events = timelineLocked (events);
        populateLocked();
        revoiceLocked();
        clampActiveSlotLocked();
    }
    else if (spreadMoved || events.empty())
    {
        // There is nothing to revoice yet, so a progression is built first, even when regenerate
        // is false.
        if (events.empty())
        {
            events = timelineLocked ({});
            populateLocked();
        }
        revoiceLocked();
    }
    // Runs for every patch, since the performance settings read above aren't tracked for changes.
    rerenderPerformanceLocked();
    clampPublishLocked();
}

void QordHarmonyNode::restoreFromStateVar (const juce::var& state)
{
    const auto* object = state.getDynamicObject();
    if (object == nullptr)
        return;

    // Held to the end, so that no other holder of the lock meets the new settings with the old
    // chords.
    const juce::ScopedLock l (lock);
    // Read ahead of updateConfig, which doesn't read this key but already renders the performance.
    if (const auto seed = numberOf (property (*object, "perfSeed")))
    {
        // Clamped as a double first: a huge number must not reach an integer cast.
        constexpr double limit = 9.0e18;
        // The limit lies just under the 64-bit maximum of about 9.22e18. The second cast then
        // wraps modulo 2^32: -1 becomes 4294967295, and 4294967296 becomes 0.
        perf.seed = static_cast<std::uint32_t> (static_cast<std::int64_t> (std::clamp (std::trunc (*seed), -limit, limit)));
    }
    // Passing false spares the repopulating, as the document's own chords replace the events
    // below. If it has none, the present progression stays under the new settings.
    updateConfig (state, false);

    const auto* chords = property (*object, "chords").getArray();
    if (chords == nullptr || chords->isEmpty())
        return;

    // Taken after updateConfig, so that the slots are clamped to the length under the restored
    // settings.
    const double total = totalBeatsLocked();
    std::vector<ChordEvent> restored;
    for (int i = 0; i < chords->size() && static_cast<int> (restored.size()) < maxRestoredSlots; ++i)
        if (const auto* slot = chords->getReference (i).getDynamicObject())
            restored.push_back (readSlot (*slot, i, total));
    events = std::move (restored);
    if (events.empty())
        return;   // the old snapshot keeps playing until the next edit

    // Saved voicings are kept when every slot has one. A slot counts as unvoiced if "voiced" is
    // missing, empty or holds no objects.
    const bool anyUnvoiced = std::any_of (events.begin(), events.end(), [] (const ChordEvent& e) { return e.voicing.empty(); });
    if (anyUnvoiced)
        revoiceLocked();

    const auto active = numberOf (property (*object, "activeSlot"));
    // Clamped only now, because the upper bound must come from the restored slots and not from
    // those they replaced.
    activeSlot.store (active ? clampedInt (*active, 0, getNumSlotsLocked() - 1) : 0);
    rerenderPerformanceLocked();
    publishActiveChordToSharedLocked (activeSlot.load());
}

juce::var QordHarmonyNode::getStateAsVar() const
{
    const juce::ScopedLock l (lock);
    const bool flats = preferFlatsLocked();
    // May be null; then "performedNotes" stays empty and "totalBeats" is worked out from the
    // settings.
    const auto current = getSnapshot();

    juce::Array<juce::var> scalePcs, chords, performed;
    for (const int pc : Qord::HarmonyEngine::getScalePitchClasses (params.keyPc, params.scale, params.mood))
        scalePcs.add (pc);
    for (const auto& e : events)
        chords.add (chordObject (e, flats));
    if (current != nullptr)
        for (const auto& n : current->notes)
            performed.add (makeObject ({ { "s", n.slotIndex }, { "st", n.startBeat }, { "du", n.durationBeats },
                                         { "n", n.midiNote }, { "v", n.velocity }, { "k", harmony::stemChannelIndex (n.stem) } }));

    // The settings go out under the keys updateConfig and restoreFromStateVar read, so the two
    // sides must change together. "playhead", "scalePcs", "totalBeats" and "performedNotes" are
    // output only. The seed is widened to 64 bits, because as a plain int a value of 2^31 or more
    // would turn negative.
    return makeObject ({
        { "keyPc", static_cast<int> (params.keyPc) },
        { "scaleIdx", static_cast<int> (params.scale) },
        { "moodIdx", static_cast<int> (params.mood) },
        { "phrasingIdx", static_cast<int> (params.phrasing) },
        { "lengthBars", params.lengthBars },
        { "spice", static_cast<double> (params.spice) },
        { "spread", static_cast<double> (params.spread) },
        { "playStyleIdx", static_cast<int> (perf.playStyle) },
        { "arpPatternIdx", static_cast<int> (perf.arpPattern) },
        { "bassStyleIdx", static_cast<int> (perf.bassStyle) },
        { "toplineIdx", static_cast<int> (perf.topline) },
        { "energyArcIdx", static_cast<int> (perf.energyArc) },
        { "stemIdx", stemIdx },
        { "motion", static_cast<double> (perf.motion) },
        { "feel", static_cast<double> (perf.feel) },
        { "octaveShift", perf.octaveShift },
        { "perfSeed", static_cast<juce::int64> (perf.seed) },
        { "autoCycle", autoCycle },
        { "muted", muted },
        { "activeSlot", activeSlot.load() },
        { "playhead", static_cast<double> (playhead.load()) },
        { "scalePcs", scalePcs },
        { "chords", chords },
        { "totalBeats", current != nullptr ? current->totalBeats : static_cast<double> (totalBeatsLocked()) },
        { "performedNotes", performed },
    });
}

} // namespace pelun::sulvo
