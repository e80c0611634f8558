// The harmony node's commands: generation and slot edits, the live knobs, the renders they cause
// and what the node publishes to the shared context. Message thread, under the node's lock.
#include "modules/harmony/QordHarmonyNode.h"

#include "modules/harmony/HarmonyStemFilterNode.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
using Qord::ChordEvent;
using Qord::PerformedNote;

// Below these the renderer sees no move: a knob's jitter must not cost a render.
constexpr float kSpiceStep = 0.01f, kSpreadStep = 0.015f, kMotionStep = 0.01f, kFeelStep = 0.01f;
} // namespace

//==================================================================================================
QordHarmonyNode::QordHarmonyNode (SharedMusicalContext& c) : QordHarmonyNode (c, 0) {}

// Seed 0, which the other constructor passes, leaves seededRng empty, so the library's overloads
// without a generator are used.
QordHarmonyNode::QordHarmonyNode (SharedMusicalContext& c, std::uint64_t seed)
    : GraphNodeProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      context (c)
{
    // Must come before generate, so that the first progression already draws from the seed. The
    // qualified name keeps the virtual call on this class during construction.
    QordHarmonyNode::reseed (seed);
    // Leaves a progression, a snapshot and a shared chord behind, so the node is playable as soon
    // as it exists.
    generate (false);
}

QordHarmonyNode::~QordHarmonyNode()
{
    const juce::ScopedLock l (lock);
    retiredSnapshots.clear();
}

void QordHarmonyNode::prepareToPlay (double rate, int)
{
    // A zero, negative or NaN rate fails the comparison and falls back to 48000.
    sampleRate = rate > 0.0 ? rate : 48000.0;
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

// Lays out the slots, starting from the given events. Timeline, harmony and humanisation draw from
// one generator in turn, so reordering those calls changes what a given seed produces.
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

// Gives all events new voicings and humanises them. It changes only events: the audio thread hears
// the result once the caller renders again.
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
    // With no events the upper bound becomes 0, so the slot is never negative. With 4 events, an
    // active slot of 6 becomes 3.
    activeSlot.store (std::clamp (activeSlot.load(), 0, std::max (count - 1, 0)));
}

void QordHarmonyNode::clampPublishLocked()
{
    const int count = static_cast<int> (events.size());
    // Counts of 0 and 1 go straight to slot 0, since std::clamp needs an upper bound that is not
    // below the lower one. The active slot itself is not rewritten.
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
    // With keepLocked the timeline builder gets the whole old list, lock flags included; otherwise
    // it gets an empty one.
    if (keepLocked)
        kept = events;
    else
        for (auto& e : events)
            e.locked = false;

    events = timelineLocked (kept);
    // The order is fixed: slots first, then their chords, then voicings of those chords, then the
    // render of those voicings.
    populateLocked();
    revoiceLocked();
    rerenderPerformanceLocked();
    // A shorter progression must not leave the active slot pointing past its end.
    clampActiveSlotLocked();
    publishActiveChordToSharedLocked (0);
}

// Affects only later draws; the present progression stays until another command changes it.
void QordHarmonyNode::reseed (std::uint64_t seed)
{
    const juce::ScopedLock l (lock);
    // Folds both halves of the seed into 32 bits: 0x100000002 gives 2 ^ 1 = 3. The test is on the
    // full 64 bits, so a seed that folds to 0 still counts as seeded.
    if (seed != 0)
        seededRng.emplace (static_cast<std::uint32_t> (seed ^ (seed >> 32)));
    else
        seededRng.reset();
}

void QordHarmonyNode::mutate()
{
    const juce::ScopedLock l (lock);
    // There is nothing to mutate, so a fresh progression is made. The nested call takes the lock
    // again, which works because a CriticalSection is re-entrant, and it publishes by itself.
    if (events.empty())
    {
        generate (false);
        return;
    }
    refreshTempoLocked();
    // This overload takes two generators; passing the same one twice keeps every draw on a single
    // seeded sequence.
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
    // Has to follow the revoicing, because the strum is built from the slot's voicing. It also
    // makes this slot's chord the shared one.
    queueAuditionForSlotLocked (slot);
}

// The slot's time goes to the previous slot, or to the next when the first is deleted. With three
// 4-beat slots, deleting the middle one makes the first last 8 beats. The last remaining slot
// cannot be deleted.
void QordHarmonyNode::deleteSlot (int slot)
{
    const juce::ScopedLock l (lock);
    const int count = getNumSlotsLocked();
    if (slot < 0 || slot >= count || count < 2)
        return;

    // Both references point into events and are invalid after the erase, so all reading and
    // writing through them is done before it.
    const auto& gone = events[(std::size_t) slot];
    auto& neighbour = events[slot > 0 ? (std::size_t) slot - 1 : 1];
    // Restored slots may overlap: the grown slot still ends inside the loop (or where it ended).
    const double loopEnd = std::max (4.0 * params.lengthBars, neighbour.startBeat + neighbour.durationBeats);
    if (slot == 0)
        neighbour.startBeat = gone.startBeat;
    // For a neighbour at beat 10 and two 4-beat durations in a 16-beat loop, the sum of 8 is cut
    // to 6. The start was moved above, so the room is measured from the new start.
    neighbour.durationBeats = std::max (0.5, std::min (neighbour.durationBeats + gone.durationBeats, loopEnd - neighbour.startBeat));
    events.erase (events.begin() + slot);
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].slotIndex = static_cast<int> (i);

    revoiceLocked();
    rerenderPerformanceLocked();
    // Deleting slot 3 activates slot 2; deleting slot 0 activates the new slot 0. At least one
    // slot remains, so the bound is never negative.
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
    // A negative bass means root position and copies the root, which is why the root is folded
    // first. Otherwise 14 becomes 2.
    chord.bassPc = bassPc < 0 ? chord.rootPc : bassPc % 12;
    // Clamped before the cast, so a number such as 25 becomes 19 and not an enum value outside the
    // accepted range.
    chord.quality = static_cast<Qord::ChordQuality> (std::clamp (quality, 0, 19));
    revoiceLocked();
    rerenderPerformanceLocked();
    queueAuditionForSlotLocked (slot);
}

// Flips the flag in events only. The published snapshot holds copies of the flag, so the caller
// must render again for it to show there.
void QordHarmonyNode::flipSlotLockLocked (int slot)
{
    if (slot >= 0 && slot < getNumSlotsLocked())
        events[(std::size_t) slot].locked = ! events[(std::size_t) slot].locked;
}

//==================================================================================================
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
    // When the lock is busy the whole update is skipped. No target has moved, so a later call
    // still sees the difference and catches up.
    const juce::ScopedTryLock l (lock);
    if (! l.isLocked())
        return;

    // NaN never moves a value.
    const auto take = [] (float& target, float value, float step)
    {
        // The comparison is with the last accepted value, so slow drift adds up: from 0.50, a
        // spice of 0.505 is ignored but 0.512 is taken.
        if (! std::isfinite (value) || ! (std::abs (value - target) > step))
            return false;
        target = std::clamp (value, 0.0f, 1.0f);
        return true;
    };
    bool changed = take (params.spice, spice, kSpiceStep);
    const bool spreadTaken = take (params.spread, spread, kSpreadStep);
    changed = spreadTaken || changed;
    // take stands left of the || on purpose: the other way round, an earlier change would
    // short-circuit it and this knob would be missed.
    changed = take (perf.motion, motion, kMotionStep) || changed;
    changed = take (perf.feel, feel, kFeelStep) || changed;
    if (shouldMute != muted)
    {
        muted = shouldMute;
        changed = true;
    }
    if (! changed)
        return;
    // Of these knobs only spread shapes the voicings. Skipping this for the others also spares the
    // humanisation draws, so they do not advance a seeded generator.
    if (spreadTaken && ! events.empty())
        revoiceLocked();
    rerenderPerformanceLocked();
}

//==================================================================================================
void QordHarmonyNode::rerenderPerformanceLocked()
{
    // The renderer has its own parameter set; key, scale, mood and length are copied from the
    // generation settings at each render so that the two agree.
    perf.keyPc = Qord::foldPitchClass (static_cast<int> (params.keyPc));
    perf.scale = params.scale;
    perf.mood = params.mood;
    perf.lengthBars = params.lengthBars;
    perf.bpm = context.bpm.load();

    auto notes = performer.renderPerformance (events, perf);
    applySpiceFilterLocked (notes);

    // All copying and allocation is done on this private object; the spin lock later covers just
    // the pointer swap.
    auto next = std::make_shared<Snapshot>();
    next->chords = events;
    next->notes = std::move (notes);
    next->totalBeats = totalBeatsLocked();
    next->stemIdx = stemIdx;
    next->autoCycle = autoCycle;
    next->muted = muted;
    const bool flats = preferFlatsLocked();
    // Chord names are built here, so that the audio thread can hand over a ready ChordState when
    // the active slot changes.
    next->chordStates.reserve (events.size());
    for (const auto& e : events)
        next->chordStates.push_back (toSharedChord (e, flats));
    currentStem.store (stemIdx);
    publishSnapshotLocked (std::move (next));
}

// Works on the rendered notes and leaves events alone. Spice from 0.34 to 0.62 changes nothing,
// which includes the default of 0.56.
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
            // Bass and top line are never thinned, and a chord note without a valid slot is kept
            // because its root cannot be looked up.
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
        // For root 0 and top note 67 the base is 60 and the ninth starts at 62; not being above
        // 67, it moves up to 74.
        int ninth = base + (e.chord.rootPc + 2) % 12;
        if (! (ninth > top))
            ninth += 12;
        // Very high ninths drop an octave, 94 to 82, which can place them below the chord's top
        // note.
        if (ninth >= 93)
            ninth -= 12;
        const double duration = std::max (e.durationBeats * 0.88, 0.5);
        notes.push_back ({ std::clamp (ninth, 48, 96), ninthVelocity, e.startBeat + 0.04, duration, Qord::StemType::chords, i });
        if (s > 0.82f)
        {
            // Continuing with root 0 and a ninth of 74, the fifth starts at 67 and is raised to
            // 79. One that ends above 96 is left out, not lowered.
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
        // After the swap, next holds the replaced snapshot, or null on the first publish, and is
        // dealt with once the spin lock is released.
        std::swap (snapshot, next);
    }
    // The replaced one waits here until the audio thread has let go of it, so that it is always
    // freed on this thread.
    if (next != nullptr)
        retiredSnapshots.push_back (std::move (next));
    // A snapshot that is still held elsewhere survives this sweep and is tried again at a later
    // one.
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
    // Key and scale are published even for an empty progression; the shared chord is then left as
    // it was.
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
    // Places the root in the octave from MIDI note 48: pitch class 9 becomes 57.
    chord.rootNote = event.chord.rootPc + 48;
    chord.quality = juce::String::fromUTF8 (Qord::HarmonyEngine::getQualityDisplayName (event.chord.quality));
    chord.name = juce::String::fromUTF8 (event.chord.getDisplayName (preferFlats).c_str());
    chord.intervals = event.chord.getIntervalStructure();
    chord.locked = event.locked;
    return chord;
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
    // Copies the pointer, not the contents. The caller's reference keeps the snapshot alive after
    // a replacement and holds it in the retired list meanwhile.
    return snapshot;
}

std::vector<QordHarmonyNode::AuditionNote> QordHarmonyNode::getQueuedAudition() const
{
    // While this copy runs, the audio thread's try-lock fails and the audition waits for the next
    // block. Once played, the queue reads as empty.
    const juce::SpinLock::ScopedLockType l (auditionLock);
    return auditionQueue;
}

void QordHarmonyNode::replaceSnapshot (std::shared_ptr<const Snapshot> next)
{
    const juce::ScopedLock l (lock);
    // Null is accepted: the stem selection stays as it is and playback finds no notes to play.
    if (next != nullptr)
        currentStem.store (next->stemIdx);
    publishSnapshotLocked (std::move (next));
}

int QordHarmonyNode::getRetiredSnapshotCount() const
{
    const juce::ScopedLock l (lock);
    // The list is not swept here, so the count can include snapshots released since the last
    // sweep.
    return static_cast<int> (retiredSnapshots.size());
}

} // namespace pelun::sulvo
