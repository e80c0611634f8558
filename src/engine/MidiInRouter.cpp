/*
 * Passes host notes to the injector of each route, plays notes and chords from the page, and keeps
 * the controller-learn target and mappings. routesLock guards the routes and the learn state. The
 * host path just tries that lock and stores its notes in heldBack when it is busy, so it never
 * waits for a rebuild. Live notes bypass the routes: they look up their injector directly and fall
 * back to liveInjector.
 */
#include "engine/MidiInRouter.h"

#include "engine/LiveMidiInjectorNode.h"
#include "engine/NodeSyncPlan.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

MidiInRouter::MidiInRouter (const ModuleTypeTable& typeTable, const std::vector<ModuleDesc>& patchModules,
                            InjectorLookup lookup)
    : types (typeTable), modules (patchModules), injectorFor (std::move (lookup))
{
}

// Does not take routesLock itself; the caller must hold it. The old list is set aside first
// because its held notes are still needed for the new routes.
void MidiInRouter::rebuildRoutesLocked()
{
    std::vector<Route> previous;
    std::swap (previous, routes);

    for (const auto* module : firstModulePerId (modules))
    {
        const auto* type = types.find (module->type);
        // A module of unknown type, without the injector role or without an injector gets no
        // route.
        if (type == nullptr || ! type->is (ModuleRole::midiInjector))
            continue;
        auto* injector = injectorFor (module->id);
        if (injector == nullptr)
            continue;

        const auto knobs = midiInKnobsOf (*module);
        Route route;
        route.moduleId = module->id;
        // An empty device id becomes "all".
        route.deviceId = module->midiDeviceId.isNotEmpty() ? module->midiDeviceId : juce::String ("all");
        route.channel = module->midiChannel;
        route.transpose = knobs.transpose;
        route.velocityScale = knobs.velocityScale;
        route.muted = module->muted;
        route.injector = injector;

        // Notes the route passed on before the rebuild still get their releases.
        for (auto& old : previous)
            if (old.moduleId == route.moduleId && old.injector == injector)
                route.held = old.held;

        // These two go straight to the injector, unlike transpose and velocity, which the route
        // applies to each message.
        injector->releaseSeconds.store (knobs.releaseSeconds);
        injector->spread.store (knobs.spread);
        routes.push_back (std::move (route));
    }
}

std::vector<MidiInRouter::Route> MidiInRouter::getRoutes()
{
    const juce::ScopedLock lock (routesLock);
    // Returns a copy, which stays valid when a later rebuild replaces the list.
    return routes;
}

void MidiInRouter::handOverHostNotes (const juce::MidiBuffer& midi) noexcept
{
    // With an empty block, notes kept from an earlier one must still go out, so both have to be
    // empty.
    if (midi.isEmpty() && heldBack.size() == 0)
        return;

    const juce::ScopedTryLock lock (routesLock);
    if (! lock.isLocked())
    {
        // The routes are being rebuilt: keep the notes for the next block rather than lose a release.
        for (const auto event : midi)
            heldBack.push (event.data, event.numBytes);
        return;
    }

    if (! routes.empty())
    {
        // Older notes go first, so a release cannot overtake the note-on it belongs to.
        heldBack.forEach ([this] (const juce::uint8* note) { routeHostNoteLocked (note); });

        // The router passes on a fixed length of 3 bytes, so other events have to be filtered out
        // here.
        for (const auto event : midi)
            if (HostNoteBacklog::isRouted (event.data, event.numBytes))
                routeHostNoteLocked (event.data);
    }

    // Cleared even when there are no routes; otherwise old notes would sound late, once a route
    // appears.
    heldBack.clear();
}

// Offers the note to every route with its own rules. route.held is passed along and stays with the
// route between calls.
void MidiInRouter::routeHostNoteLocked (const juce::uint8* bytes) noexcept
{
    for (auto& route : routes)
    {
        if (route.injector == nullptr)
            continue;
        const MidiInRules rules { route.channel, route.transpose, route.velocityScale, route.muted };
        routeHostMessage (rules, route.held, bytes, 3,
                          [&route] (const juce::MidiMessage& m) { route.injector->queueMidiFromAudioThread (m); });
    }
}

//==============================================================================================
void MidiInRouter::triggerLiveNote (const juce::String& moduleId, int note, float velocity, bool on)
{
    // Stays 0 for an empty id, an unknown module or one without the injector role.
    int transpose = 0;
    if (moduleId.isNotEmpty())
        for (const auto* module : firstModulePerId (modules))
            if (module->id == moduleId)
            {
                if (const auto* type = types.find (module->type); type != nullptr && type->is (ModuleRole::midiInjector))
                    transpose = midiInKnobsOf (*module).transpose;
                break;
            }
    // Summed wide: the page's note may be the int limit, where adding in int overflows.
    const auto clampedNote = (int) std::clamp ((juce::int64) note + transpose, (juce::int64) 0, (juce::int64) 127);

    // A note-on always sounds: its velocity never falls to 0, which would read as a note-off.
    const auto clampedVelocity = std::isfinite (velocity) ? std::clamp (velocity, 0.01f, 1.0f) : 0.01f;
    const auto message = on ? juce::MidiMessage::noteOn (1, clampedNote, clampedVelocity)
                            : juce::MidiMessage::noteOff (1, clampedNote);

    auto* injector = moduleId.isNotEmpty() ? injectorFor (moduleId) : nullptr;
    // If liveInjector is null as well, the note is dropped.
    if (injector == nullptr)
        injector = liveInjector;
    if (injector != nullptr)
        injector->queueMidi (message);
}

void MidiInRouter::auditionChord (const ChordState& chord)
{
    const auto count = std::min<std::size_t> (4, chord.intervals.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        // Sounds an octave above the written chord: root 60 with interval 7 gives 79. The release
        // below uses this same clamped value and channel 1, so it matches the note-on.
        const auto note = std::clamp (chord.rootNote + chord.intervals[i] + 12, 0, 127);
        triggerLiveNote ({}, note, auditionVelocity, true);
        // The injector holds the release back by rendered time, so it comes whether or not the
        // message thread is free when it falls due.
        if (liveInjector != nullptr)
            liveInjector->queueNoteOffAfter (1, note, auditionSeconds);
    }
}

//==============================================================================================
void MidiInRouter::armCcLearn (const juce::String& moduleId, const juce::String& paramId)
{
    const juce::ScopedLock lock (routesLock);
    // With either id empty, learning is off, although both ids are still stored.
    ccLearnArmed = moduleId.isNotEmpty() && paramId.isNotEmpty();
    ccLearnModuleId = moduleId;
    ccLearnParamId = paramId;
}

void MidiInRouter::cancelCcLearn()
{
    const juce::ScopedLock lock (routesLock);
    ccLearnArmed = false;
    ccLearnModuleId.clear();
    ccLearnParamId.clear();
}

void MidiInRouter::setCcMappings (const std::vector<MidiCcMapping>& mappings)
{
    const juce::ScopedLock lock (routesLock);
    ccMappings = mappings;
}

bool MidiInRouter::isCcLearnArmed()
{
    const juce::ScopedLock lock (routesLock);
    return ccLearnArmed;
}

std::pair<juce::String, juce::String> MidiInRouter::getCcLearnTarget()
{
    const juce::ScopedLock lock (routesLock);
    // Both ids are copied under one lock, so they belong to the same arming.
    return { ccLearnModuleId, ccLearnParamId };
}

std::vector<MidiCcMapping> MidiInRouter::getCcMappings()
{
    const juce::ScopedLock lock (routesLock);
    return ccMappings;
}

} // namespace pelun::sulvo
