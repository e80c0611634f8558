// The harmony node's message-thread half: settings, edits, renders, the state document and what
// it publishes to the shared context.
#include "modules/harmony/QordHarmonyNode.h"

#include "modules/harmony/HarmonyStemFilterNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelun::sulvo
{
namespace
{
using Qord::ChordEvent;
using Qord::PerformedNote;

// Below these the renderer sees no move: a knob's jitter must not cost a render.
constexpr float kSpiceStep = 0.01f, kSpreadStep = 0.015f, kMotionStep = 0.01f, kFeelStep = 0.01f;
constexpr double kConfigSpreadStep = 0.004;

// A finite number of a document, or nothing: absent, another type and non-finite all read as absent.
std::optional<double> numberOf (const juce::var& v)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return std::nullopt;
    const auto d = static_cast<double> (v);
    return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
}

std::optional<bool> boolOf (const juce::var& v)
{
    if (v.isBool())
        return static_cast<bool> (v);
    if (const auto n = numberOf (v))
        return *n != 0.0;
    return std::nullopt;
}

// Integers are read as the framework reads them (towards zero), clamped before any cast.
int clampedInt (double d, int lo, int hi)
{
    return static_cast<int> (std::clamp (std::trunc (d), static_cast<double> (lo), static_cast<double> (hi)));
}

int foldedPitchClass (double d)
{
    return Qord::foldPitchClass (static_cast<int> (std::fmod (std::trunc (d), 12.0)));
}

juce::var property (const juce::DynamicObject& object, const char* key)
{
    return object.getProperty (juce::Identifier (key));
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : entries)
        object->setProperty (juce::Identifier (key), value);
    return juce::var (object);
}

// One slot of a restored document, with every number held where the library can use it.
ChordEvent readSlot (const juce::DynamicObject& o, int position, double totalBeats)
{
    ChordEvent e;
    e.slotIndex = position;
    const auto root = numberOf (property (o, "rootPc"));
    e.chord.rootPc = root ? foldedPitchClass (*root) : 0;
    const auto bass = numberOf (property (o, "bassPc"));
    e.chord.bassPc = bass ? foldedPitchClass (*bass) : e.chord.rootPc;
    const auto quality = numberOf (property (o, "qualityIdx"));
    e.chord.quality = static_cast<Qord::ChordQuality> (quality ? clampedInt (*quality, 0, 19) : 0);

    // A degree beyond the scale would index the generator's tables: it counts as chromatic.
    const auto degree = numberOf (property (o, "scaleDegree"));
    e.chord.scaleDegree = ! degree ? 0 : (*degree >= -1.0 && *degree < 7.0) ? static_cast<int> (std::trunc (*degree)) : -1;
    e.chord.borrowed = boolOf (property (o, "borrowed")).value_or (false);

    // Held inside the loop, so that the renderer's per-slot work stays bounded.
    const double lastStart = std::max (totalBeats - 0.5, 0.0);
    e.startBeat = std::clamp (numberOf (property (o, "startBeat")).value_or (4.0 * position), 0.0, lastStart);
    const double duration = numberOf (property (o, "durationBeats")).value_or (4.0);
    e.durationBeats = std::clamp (duration, 0.5, std::max (totalBeats - e.startBeat, 0.5));

    e.locked = boolOf (property (o, "locked")).value_or (false);
    e.passing = boolOf (property (o, "passing")).value_or (false);
    e.anticipated = boolOf (property (o, "anticipated")).value_or (false);

    if (const auto* voiced = property (o, "voiced").getArray())
    {
        for (const auto& element : *voiced)
        {
            if (static_cast<int> (e.voicing.size()) >= QordHarmonyNode::maxRestoredVoicedNotes)
                break;
            const auto* note = element.getDynamicObject();
            if (note == nullptr)
                continue;
            Qord::VoicedNote v;
            v.midiNote = clampedInt (numberOf (property (*note, "n")).value_or (0.0), 21, 108);
            v.velocity = clampedInt (numberOf (property (*note, "v")).value_or (90.0), 1, 127);
            v.offsetBeats = std::clamp (numberOf (property (*note, "o")).value_or (0.0), -totalBeats, totalBeats);
            v.isBass = boolOf (property (*note, "b")).value_or (false);
            e.voicing.push_back (v);
        }
    }
    return e;
}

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

int stemKey (Qord::StemType stem) noexcept
{
    return stem == Qord::StemType::bass ? 1 : stem == Qord::StemType::topline ? 2 : 0;
}
} // namespace

//==================================================================================================
QordHarmonyNode::QordHarmonyNode (SharedMusicalContext& c) : QordHarmonyNode (c, 0) {}

QordHarmonyNode::QordHarmonyNode (SharedMusicalContext& c, std::uint64_t seed)
    : GraphNodeProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      context (c)
{
    if (seed != 0)
        seededRng.emplace (static_cast<std::uint32_t> (seed ^ (seed >> 32)));
    generate (false);
}

QordHarmonyNode::~QordHarmonyNode()
{
    const juce::ScopedLock l (lock);
    retiredSnapshots.clear();
}

void QordHarmonyNode::prepareToPlay (double rate, int)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
}

//==================================================================================================
namespace
{
// Playback limits: a note lasts at least this many samples; auditions at least this many.
constexpr int kMinNoteSamples = 64;
constexpr int kMinAuditionSamples = 2048;
constexpr double kAuditionBeats = 1.25;
constexpr double kMinTempo = 40.0, kMinRateForBeats = 8000.0;

// A sample index inside a block of n samples from a count that may be negative, huge or NaN.
int sampleInBlock (double samples, int n) noexcept
{
    if (! (samples > 0.0))
        return 0;
    return samples >= static_cast<double> (n - 1) ? std::max (n - 1, 0) : static_cast<int> (samples);
}

// A length in samples, held where sums with a block position cannot overflow.
int lengthInSamples (double samples, int minimum) noexcept
{
    constexpr double longest = 1.0e9;
    if (! (samples > static_cast<double> (minimum)))
        return minimum;
    return static_cast<int> (std::min (samples, longest));
}

double tempoOf (const SharedMusicalContext& context) noexcept
{
    const double bpm = context.bpm.load();
    return std::isfinite (bpm) ? std::max (bpm, kMinTempo) : kMinTempo;
}

int channelIndexOf (Qord::StemType stem) noexcept
{
    return stem == Qord::StemType::bass ? 1 : stem == Qord::StemType::topline ? 2 : 0;
}
} // namespace

void QordHarmonyNode::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    audio.clear();
    midi.clear();
    const int n = audio.getNumSamples();
    if (n <= 0)
        return;
    for (auto& channel : startsInBlock)
        channel.fill (-1);

    // Transport edges first, so that an audition queued for this block outlives them.
    const bool playing = context.playing.load();
    if (const int epoch = context.transportEpoch.load(); epoch != lastEpoch)
    {
        lastEpoch = epoch;
        releaseAllNotes (midi);
        running = false;
    }
    else if (! playing && running)
    {
        releaseAllNotes (midi);
        running = false;
    }

    playAudition (midi, n);

    if (playing)
    {
        std::shared_ptr<const Snapshot> current;
        bool busy = false;
        {
            const juce::SpinLock::ScopedTryLockType l (snapshotLock);
            busy = ! l.isLocked();
            if (! busy)
                current = snapshot;
        }
        // A busy lock: nothing plays, and the place and the running state stay for the next block.
        // Replaced snapshots are freed on the message thread, so this reference is never the last.
        if (current != nullptr)
            followTransport (midi, n, *current);
        else if (! busy)
            running = true;
    }

    // Last, so that a note struck again before its end is cut where the new one starts.
    runCountdowns (midi, n);
}

void QordHarmonyNode::releaseAllNotes (juce::MidiBuffer& midi) noexcept
{
    for (int c = 0; c < numStemChannels; ++c)
        for (int note = 0; note < 128; ++note)
            if (auto& countdown = countdowns[(std::size_t) c][(std::size_t) note]; countdown != 0)
            {
                midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), 0);
                countdown = 0;
            }
    for (auto& stem : noteStems)
        stem.store (0, std::memory_order_relaxed);
    position = 0.0;
    beat.store (0.0);
    playhead.store (0.0f);
}

void QordHarmonyNode::startNote (juce::MidiBuffer& midi, int c, int note, int velocity, int sample, int length) noexcept
{
    auto& countdown = countdowns[(std::size_t) c][(std::size_t) note];
    auto& startedAt = startsInBlock[(std::size_t) c][(std::size_t) note];
    const auto on = juce::MidiMessage::noteOn (c + 1, note, static_cast<juce::uint8> (velocity));
    if (countdown != 0 && startedAt > sample)
    {
        // The same note starts later in this block (a note folded into the loop comes later in the
        // list): this one sounds until just before that one.
        midi.addEvent (on, sample);
        midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), startedAt - 1);
        return;
    }
    // A note already sounding on the channel is cut and struck again at the same sample.
    if (countdown != 0)
        midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), sample);
    midi.addEvent (on, sample);
    countdown = sample + length + 1;
    startedAt = sample;
    recomputeStem (note);
}

void QordHarmonyNode::playAudition (juce::MidiBuffer& midi, int n) noexcept
{
    const juce::SpinLock::ScopedTryLockType l (auditionLock);
    if (! l.isLocked() || auditionQueue.empty())
        return;

    for (int c = 0; c < numStemChannels; ++c)
        for (int note = 0; note < 128; ++note)
            if (auto& countdown = countdowns[(std::size_t) c][(std::size_t) note]; countdown != 0)
            {
                midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), 0);
                countdown = 0;
                recomputeStem (note);
            }

    const int length = lengthInSamples (sampleRate * 60.0 / tempoOf (context) * kAuditionBeats, kMinAuditionSamples);
    for (const auto& queued : auditionQueue)
    {
        const int sample = sampleInBlock (queued.offsetSeconds * sampleRate, n);
        startNote (midi, 0, std::clamp (queued.note, 24, 108), std::clamp (queued.velocity, 20, 127), sample, length);
    }
    auditionQueue.clear();   // keeps its storage: the message thread frees queues
}

void QordHarmonyNode::runCountdowns (juce::MidiBuffer& midi, int n) noexcept
{
    // Most blocks have no note to end: one pass that vectorises finds that out.
    int sounding = 0;
    for (const auto& channel : countdowns)
        for (const auto countdown : channel)
            sounding |= countdown > 0 ? 1 : 0;
    if (sounding == 0)
        return;

    for (int c = 0; c < numStemChannels; ++c)
        for (int note = 0; note < 128; ++note)
        {
            auto& countdown = countdowns[(std::size_t) c][(std::size_t) note];
            if (countdown <= 0)
                continue;
            if (countdown > n)
            {
                countdown -= n;
                continue;
            }
            midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), countdown - 1);
            countdown = 0;
            recomputeStem (note);
        }
}

void QordHarmonyNode::followTransport (juce::MidiBuffer& midi, int n, const Snapshot& current) noexcept
{
    const double total = current.totalBeats;
    if (current.muted || ! current.autoCycle || ! (total > 0.0) || ! std::isfinite (total))
    {
        running = true;   // keeps its place while it does not cycle
        return;
    }
    if (! running)
    {
        const double start = context.blockStartBeat.load();
        position = std::fmod (std::isfinite (start) ? std::max (start, 0.0) : 0.0, total);
        running = true;
    }
    // A shorter progression may have come in since the last block.
    if (! (position >= 0.0 && position < total))
        position = std::isfinite (position) ? std::fmod (std::max (position, 0.0), total) : 0.0;

    const double beatsPerSample = tempoOf (context) / 60.0 / std::max (sampleRate, kMinRateForBeats);
    const double end = position + n * beatsPerSample;
    if (end < total)
    {
        playRange (midi, n, current, position, end, 0.0, beatsPerSample);
        position = end;
    }
    else
    {
        playRange (midi, n, current, position, total, 0.0, beatsPerSample);
        playRange (midi, n, current, 0.0, end - total, total - position, beatsPerSample);
        position = std::fmod (end - total, total);
    }

    beat.store (position);
    playhead.store (static_cast<float> (std::clamp (position / total, 0.0, 1.0)));
    publishActiveSlot (current);
}

void QordHarmonyNode::playRange (juce::MidiBuffer& midi, int n, const Snapshot& current, double from, double to,
                                 double offset, double beatsPerSample) noexcept
{
    const double total = current.totalBeats;
    for (const auto& performed : current.notes)
    {
        double t = performed.startBeat;
        if (! std::isfinite (t))
            continue;
        t = std::max (t, 0.0);
        if (t >= total)
            t = std::fmod (t, total);
        if (! (from <= t && t < to))
            continue;

        const int sample = sampleInBlock ((t - from + offset) / beatsPerSample, n);
        const int c = channelIndexOf (performed.stem);
        const int length = lengthInSamples (performed.durationBeats / beatsPerSample, kMinNoteSamples);
        startNote (midi, c, std::clamp (performed.midiNote, 21, 108), std::clamp (performed.velocity, 16, 127), sample, length);
    }
}

void QordHarmonyNode::publishActiveSlot (const Snapshot& current) noexcept
{
    int slot = 0;
    for (std::size_t i = 0; i < current.chords.size(); ++i)
    {
        const auto& chord = current.chords[i];
        if (chord.startBeat <= position && position < chord.startBeat + chord.durationBeats)
        {
            slot = static_cast<int> (i);
            break;
        }
    }
    const int before = activeSlot.exchange (slot);
    if (slot != before && slot < static_cast<int> (current.chordStates.size()))
        context.setChord (current.chordStates[(std::size_t) slot]);
}

void QordHarmonyNode::recomputeStem (int note) noexcept
{
    std::uint8_t stem = 0;
    for (int c = numStemChannels - 1; c >= 0 && stem == 0; --c)
        if (countdowns[(std::size_t) c][(std::size_t) note] != 0)
            stem = static_cast<std::uint8_t> (c + 1);
    noteStems[(std::size_t) note].store (stem, std::memory_order_relaxed);
}

juce::var QordHarmonyNode::getLiveTelemetryVar() const
{
    juce::Array<juce::var> notes;
    for (int note = 21; note <= 108; ++note)
        if (const int stem = noteStems[(std::size_t) note].load (std::memory_order_relaxed); stem != 0)
            notes.add (makeObject ({ { "n", note }, { "k", stem - 1 } }));
    return makeObject ({
        { "activeSlot", activeSlot.load() },
        { "playhead", static_cast<double> (playhead.load()) },
        { "beat", beat.load() },
        { "activeNotes", notes },
    });
}

std::unique_ptr<juce::AudioProcessor> QordHarmonyNode::makeStemRouter (int stem)
{
    return std::make_unique<HarmonyStemFilterNode> (*this, stem);
}

//==================================================================================================
void QordHarmonyNode::refreshTempoLocked()
{
    params.bpm = context.bpm.load();
    params.seed = 0;
}

std::vector<ChordEvent> QordHarmonyNode::timelineLocked (const std::vector<ChordEvent>& existing)
{
    return seededRng ? phraser.buildRhythmTimeline (existing, params, *seededRng)
                     : phraser.buildRhythmTimeline (existing, params);
}

void QordHarmonyNode::populateLocked()
{
    if (seededRng)
        engine.populateHarmony (events, params, *seededRng);
    else
        engine.populateHarmony (events, params);
}

void QordHarmonyNode::revoiceLocked()
{
    refreshTempoLocked();
    voiceLeader.voiceSequence (events, params.spread);
    if (seededRng)
        phraser.applyHumanization (events, params, *seededRng);
    else
        phraser.applyHumanization (events, params);
}

void QordHarmonyNode::clampActiveSlotLocked() noexcept
{
    const int count = static_cast<int> (events.size());
    activeSlot.store (std::clamp (activeSlot.load(), 0, std::max (count - 1, 0)));
}

void QordHarmonyNode::clampPublishLocked()
{
    const int count = static_cast<int> (events.size());
    publishActiveChordToSharedLocked (count <= 1 ? 0 : std::clamp (activeSlot.load(), 0, count - 1));
}

bool QordHarmonyNode::preferFlatsLocked() const noexcept
{
    return Qord::HarmonyEngine::shouldPreferFlats (params.keyPc, params.scale, params.mood);
}

//==================================================================================================
void QordHarmonyNode::generate (bool keepLocked)
{
    const juce::ScopedLock l (lock);
    refreshTempoLocked();
    std::vector<ChordEvent> kept;
    if (keepLocked)
        kept = events;
    else
        for (auto& e : events)
            e.locked = false;

    events = timelineLocked (kept);
    populateLocked();
    revoiceLocked();
    rerenderPerformanceLocked();
    // A shorter progression must not leave the active slot pointing past its end.
    clampActiveSlotLocked();
    publishActiveChordToSharedLocked (0);
}

void QordHarmonyNode::mutate()
{
    const juce::ScopedLock l (lock);
    if (events.empty())
    {
        generate (false);
        return;
    }
    refreshTempoLocked();
    if (seededRng)
        engine.mutateSequence (events, params, *seededRng, *seededRng);
    else
        engine.mutateSequence (events, params);
    revoiceLocked();
    rerenderPerformanceLocked();
    clampPublishLocked();
}

void QordHarmonyNode::rerollSlot (int slot)
{
    const juce::ScopedLock l (lock);
    if (slot < 0 || slot >= getNumSlotsLocked())
        return;
    refreshTempoLocked();
    events[(std::size_t) slot].locked = false;
    if (seededRng)
        engine.rerollSingleSlot (events, slot, params, *seededRng);
    else
        engine.rerollSingleSlot (events, slot, params);
    revoiceLocked();
    rerenderPerformanceLocked();
    queueAuditionForSlotLocked (slot);
}

void QordHarmonyNode::deleteSlot (int slot)
{
    const juce::ScopedLock l (lock);
    const int count = getNumSlotsLocked();
    if (slot < 0 || slot >= count || count < 2)
        return;

    const auto& gone = events[(std::size_t) slot];
    auto& neighbour = events[slot > 0 ? (std::size_t) slot - 1 : 1];
    // Restored slots may overlap: the grown slot still ends inside the loop (or where it ended).
    const double loopEnd = std::max (4.0 * params.lengthBars, neighbour.startBeat + neighbour.durationBeats);
    if (slot == 0)
        neighbour.startBeat = gone.startBeat;
    neighbour.durationBeats = std::max (0.5, std::min (neighbour.durationBeats + gone.durationBeats, loopEnd - neighbour.startBeat));
    events.erase (events.begin() + slot);
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].slotIndex = static_cast<int> (i);

    revoiceLocked();
    rerenderPerformanceLocked();
    const int next = std::min (std::max (slot - 1, 0), getNumSlotsLocked() - 1);
    activeSlot.store (next);
    publishActiveChordToSharedLocked (next);
}

void QordHarmonyNode::editSlot (int slot, int rootPc, int quality, int bassPc)
{
    const juce::ScopedLock l (lock);
    if (slot < 0 || slot >= getNumSlotsLocked())
        return;
    auto& chord = events[(std::size_t) slot].chord;
    chord.rootPc = Qord::foldPitchClass (rootPc);
    chord.bassPc = bassPc < 0 ? chord.rootPc : bassPc % 12;
    chord.quality = static_cast<Qord::ChordQuality> (std::clamp (quality, 0, 19));
    revoiceLocked();
    rerenderPerformanceLocked();
    queueAuditionForSlotLocked (slot);
}

void QordHarmonyNode::flipSlotLockLocked (int slot)
{
    if (slot >= 0 && slot < getNumSlotsLocked())
        events[(std::size_t) slot].locked = ! events[(std::size_t) slot].locked;
}

//==================================================================================================
void QordHarmonyNode::updateConfig (const juce::var& config, bool regenerate)
{
    const auto* object = config.getDynamicObject();
    if (object == nullptr)
        return;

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
        readInt (key, lo, hi, [&] (int v) {
            structural = structural || v != get();
            set (v);
        });
    };
    using namespace Qord;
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
    if (structural && regenerate)
    {
        events = timelineLocked (events);
        populateLocked();
        revoiceLocked();
        clampActiveSlotLocked();
    }
    else if (spreadMoved || events.empty())
    {
        if (events.empty())
        {
            events = timelineLocked ({});
            populateLocked();
        }
        revoiceLocked();
    }
    rerenderPerformanceLocked();
    clampPublishLocked();
}

void QordHarmonyNode::restoreFromStateVar (const juce::var& state)
{
    const auto* object = state.getDynamicObject();
    if (object == nullptr)
        return;

    const juce::ScopedLock l (lock);
    if (const auto seed = numberOf (property (*object, "perfSeed")))
    {
        // Clamped as a double first: a huge number must not reach an integer cast.
        constexpr double limit = 9.0e18;
        perf.seed = static_cast<std::uint32_t> (static_cast<std::int64_t> (std::clamp (std::trunc (*seed), -limit, limit)));
    }
    updateConfig (state, false);

    const auto* chords = property (*object, "chords").getArray();
    if (chords == nullptr || chords->isEmpty())
        return;

    const double total = totalBeatsLocked();
    std::vector<ChordEvent> restored;
    for (int i = 0; i < chords->size() && static_cast<int> (restored.size()) < maxRestoredSlots; ++i)
        if (const auto* slot = chords->getReference (i).getDynamicObject())
            restored.push_back (readSlot (*slot, i, total));
    events = std::move (restored);
    if (events.empty())
        return;   // the old snapshot keeps playing until the next edit

    const bool anyUnvoiced = std::any_of (events.begin(), events.end(), [] (const ChordEvent& e) { return e.voicing.empty(); });
    if (anyUnvoiced)
        revoiceLocked();

    const auto active = numberOf (property (*object, "activeSlot"));
    activeSlot.store (active ? clampedInt (*active, 0, getNumSlotsLocked() - 1) : 0);
    rerenderPerformanceLocked();
    publishActiveChordToSharedLocked (activeSlot.load());
}

void QordHarmonyNode::syncFromDesc (const ModuleDesc& module, bool)
{
    const auto knob = [&module] (HarmonySlot slot)
    {
        return effectiveKnob (module, kHarmonyParams[slot].key, kHarmonyParams[slot].def);
    };
    syncLiveKnobs (knob (spiceSlot), knob (spreadSlot), knob (motionSlot), knob (feelSlot), module.muted);
}

void QordHarmonyNode::syncLiveKnobs (float spice, float spread, float motion, float feel, bool shouldMute)
{
    const juce::ScopedTryLock l (lock);
    if (! l.isLocked())
        return;

    // NaN never moves a value.
    const auto take = [] (float& target, float value, float step)
    {
        if (! std::isfinite (value) || ! (std::abs (value - target) > step))
            return false;
        target = std::clamp (value, 0.0f, 1.0f);
        return true;
    };
    bool changed = take (params.spice, spice, kSpiceStep);
    const bool spreadTaken = take (params.spread, spread, kSpreadStep);
    changed = spreadTaken || changed;
    changed = take (perf.motion, motion, kMotionStep) || changed;
    changed = take (perf.feel, feel, kFeelStep) || changed;
    if (shouldMute != muted)
    {
        muted = shouldMute;
        changed = true;
    }
    if (! changed)
        return;
    if (spreadTaken && ! events.empty())
        revoiceLocked();
    rerenderPerformanceLocked();
}

//==================================================================================================
void QordHarmonyNode::rerenderPerformanceLocked()
{
    perf.keyPc = Qord::foldPitchClass (static_cast<int> (params.keyPc));
    perf.scale = params.scale;
    perf.mood = params.mood;
    perf.lengthBars = params.lengthBars;
    perf.bpm = context.bpm.load();

    auto notes = performer.renderPerformance (events, perf);
    applySpiceFilterLocked (notes);

    auto next = std::make_shared<Snapshot>();
    next->chords = events;
    next->notes = std::move (notes);
    next->totalBeats = totalBeatsLocked();
    next->stemIdx = stemIdx;
    next->autoCycle = autoCycle;
    next->muted = muted;
    const bool flats = preferFlatsLocked();
    next->chordStates.reserve (events.size());
    for (const auto& e : events)
        next->chordStates.push_back (toSharedChord (e, flats));
    currentStem.store (stemIdx);
    publishSnapshotLocked (std::move (next));
}

void QordHarmonyNode::applySpiceFilterLocked (std::vector<PerformedNote>& notes) const
{
    const float s = Qord::clampSpice (params.spice);
    const int count = static_cast<int> (events.size());

    if (s < 0.34f)
    {
        // Thin the chords to their core: colour tones go first, sevenths too at the lowest spice.
        const auto isColour = [s] (int interval)
        {
            return interval == 2 || interval == 5 || interval == 6 || interval == 9
                || (s < 0.16f && (interval == 10 || interval == 11));
        };
        notes.erase (std::remove_if (notes.begin(), notes.end(), [&] (const PerformedNote& n) {
            if (n.stem != Qord::StemType::chords || n.slotIndex < 0 || n.slotIndex >= count)
                return false;
            return isColour (Qord::foldPitchClass (n.midiNote - events[(std::size_t) n.slotIndex].chord.rootPc));
        }), notes.end());
        return;
    }
    if (s <= 0.62f)
        return;

    // Shimmer: a ninth above each voiced slot's top note, and at the highest spice a fifth above that.
    const float a = (s - 0.62f) / 0.38f;
    const int ninthVelocity = std::clamp (static_cast<int> (42.0f * a + 46.0f), 36, 98);
    const int fifthVelocity = std::clamp (static_cast<int> (38.0f * a + 36.0f), 32, 86);
    for (int i = 0; i < count; ++i)
    {
        const auto& e = events[(std::size_t) i];
        if (e.voicing.empty())
            continue;
        const int top = e.voicing.back().midiNote + 12 * perf.octaveShift;
        const int base = (top / 12) * 12;
        int ninth = base + (e.chord.rootPc + 2) % 12;
        if (! (ninth > top))
            ninth += 12;
        if (ninth >= 93)
            ninth -= 12;
        const double duration = std::max (e.durationBeats * 0.88, 0.5);
        notes.push_back ({ std::clamp (ninth, 48, 96), ninthVelocity, e.startBeat + 0.04, duration, Qord::StemType::chords, i });
        if (s > 0.82f)
        {
            int fifth = base + (e.chord.rootPc + 7) % 12;
            if (ninth >= fifth)
                fifth += 12;
            if (fifth <= 96)
                notes.push_back ({ fifth, fifthVelocity, e.startBeat + 0.1, duration, Qord::StemType::chords, i });
        }
    }
    // The renderer's own order, so that one progression always gives one list.
    Qord::sortPerformedNotes (notes);
}

void QordHarmonyNode::publishSnapshotLocked (std::shared_ptr<const Snapshot> next)
{
    {
        const juce::SpinLock::ScopedLockType l (snapshotLock);
        std::swap (snapshot, next);
    }
    // The replaced one waits here until the audio thread has let go of it, so that it is always
    // freed on this thread.
    if (next != nullptr)
        retiredSnapshots.push_back (std::move (next));
    releaseRetiredSnapshotsLocked();
}

void QordHarmonyNode::releaseRetiredSnapshotsLocked()
{
    // Once swapped out, a snapshot gains no new holder: a count of 1 is this list's own.
    retiredSnapshots.erase (std::remove_if (retiredSnapshots.begin(), retiredSnapshots.end(),
                                            [] (const auto& s) { return s.use_count() == 1; }),
                            retiredSnapshots.end());
}

//==================================================================================================
void QordHarmonyNode::publishActiveChordToSharedLocked (int slot)
{
    context.keyRootPc.store (Qord::foldPitchClass (static_cast<int> (params.keyPc)));
    const auto scale = Qord::HarmonyEngine::getScalePitchClasses (params.keyPc, params.scale, params.mood);
    for (std::size_t i = 0; i < scale.size(); ++i)
        context.scalePcs[i].store (scale[i]);
    if (events.empty())
        return;
    const int index = std::clamp (slot, 0, getNumSlotsLocked() - 1);
    context.setChord (toSharedChord (events[(std::size_t) index], preferFlatsLocked()));
}

ChordState QordHarmonyNode::toSharedChord (const ChordEvent& event, bool preferFlats)
{
    ChordState chord;
    chord.rootPc = event.chord.rootPc;
    chord.rootNote = event.chord.rootPc + 48;
    chord.quality = juce::String::fromUTF8 (Qord::HarmonyEngine::getQualityDisplayName (event.chord.quality));
    chord.name = juce::String::fromUTF8 (event.chord.getDisplayName (preferFlats).c_str());
    chord.intervals = event.chord.getIntervalStructure();
    chord.locked = event.locked;
    return chord;
}

void QordHarmonyNode::queueAuditionForSlotLocked (int slot)
{
    if (slot < 0 || slot >= getNumSlotsLocked())
        return;
    publishActiveChordToSharedLocked (slot);

    // A 12 ms strum from the bass up; the humanised offsets are for playback, not for auditions.
    std::vector<AuditionNote> strum;
    const auto& voicing = events[(std::size_t) slot].voicing;
    strum.reserve (voicing.size());
    for (std::size_t i = 0; i < voicing.size(); ++i)
        strum.push_back ({ voicing[i].midiNote + 12 * perf.octaveShift, voicing[i].velocity, 0.012 * static_cast<double> (i) });
    {
        const juce::SpinLock::ScopedLockType l (auditionLock);
        std::swap (auditionQueue, strum);
    }
    // The replaced queue is freed here, outside the spin lock.
}

//==================================================================================================
juce::var QordHarmonyNode::getStateAsVar() const
{
    const juce::ScopedLock l (lock);
    const bool flats = preferFlatsLocked();
    const auto current = getSnapshot();

    juce::Array<juce::var> scalePcs, chords, performed;
    for (const int pc : Qord::HarmonyEngine::getScalePitchClasses (params.keyPc, params.scale, params.mood))
        scalePcs.add (pc);
    for (const auto& e : events)
        chords.add (chordObject (e, flats));
    if (current != nullptr)
        for (const auto& n : current->notes)
            performed.add (makeObject ({ { "s", n.slotIndex }, { "st", n.startBeat }, { "du", n.durationBeats },
                                         { "n", n.midiNote }, { "v", n.velocity }, { "k", stemKey (n.stem) } }));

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

//==================================================================================================
std::vector<ChordEvent> QordHarmonyNode::getEvents() const
{
    const juce::ScopedLock l (lock);
    return events;
}

Qord::GenerationParams QordHarmonyNode::getGenerationParams() const
{
    const juce::ScopedLock l (lock);
    return params;
}

Qord::PerformanceParams QordHarmonyNode::getPerformanceParams() const
{
    const juce::ScopedLock l (lock);
    return perf;
}

std::shared_ptr<const QordHarmonyNode::Snapshot> QordHarmonyNode::getSnapshot() const
{
    const juce::SpinLock::ScopedLockType l (snapshotLock);
    return snapshot;
}

std::vector<QordHarmonyNode::AuditionNote> QordHarmonyNode::getQueuedAudition() const
{
    const juce::SpinLock::ScopedLockType l (auditionLock);
    return auditionQueue;
}

void QordHarmonyNode::replaceSnapshot (std::shared_ptr<const Snapshot> next)
{
    const juce::ScopedLock l (lock);
    if (next != nullptr)
        currentStem.store (next->stemIdx);
    publishSnapshotLocked (std::move (next));
}

int QordHarmonyNode::getRetiredSnapshotCount() const
{
    const juce::ScopedLock l (lock);
    return static_cast<int> (retiredSnapshots.size());
}

} // namespace pelun::sulvo
