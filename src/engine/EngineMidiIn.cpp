// The "midiin" routes, the page's live notes and chord audition, and the stored controller learn.
#include "engine/LiveMidiInjectorNode.h"
#include "engine/NodeSyncPlan.h"
#include "engine/SulvoEngine.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

// Host notes reach the patch through a table of routes, one for each midi injector module that has
// an injector node. refreshMidiInRoutesLocked() rebuilds the table from the modules, and
// routeHostNoteLocked() runs a host message through its routes. Neither takes a lock itself, so
// the caller must hold midiLock, which getMidiInRoutes() takes for its copy. Notes from the page
// skip the table: triggerLiveNote() queues them straight into a module's injector or the live one.
// The learn target and the controller mappings are guarded by the same midiLock.
LiveMidiInjectorNode* SulvoEngine::injectorFor (const juce::String& moduleId) const
{
    const auto found = midiInInjectorNodes.find (moduleId);
    if (found == midiInInjectorNodes.end() || found->second == nullptr)
        return nullptr;
    return dynamic_cast<LiveMidiInjectorNode*> (found->second->getProcessor());
}

void SulvoEngine::refreshMidiInRoutesLocked()
{
    // The swap empties the table but keeps the old routes until the rebuild ends, because their
    // held notes are copied into the new routes below.
    std::vector<MidiInRoute> previous;
    std::swap (previous, midiInRoutes);

    for (const auto* module : firstModulePerId (modules))
    {
        const auto* type = moduleTypes.find (module->type);
        if (type == nullptr || ! type->is (ModuleRole::midiInjector))
            continue;
        // Null means that the module has no injector node, or that the node holds another kind of
        // processor. Such a module gets no route.
        auto* injector = injectorFor (module->id);
        if (injector == nullptr)
            continue;

        const auto knobs = midiInKnobsOf (*module);
        MidiInRoute route;
        route.moduleId = module->id;
        // An empty device id is stored as "all", so readers of the table need no case for an empty
        // one.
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

        // Release time and spread are not part of the route; they are stored in the injector
        // itself.
        injector->releaseSeconds.store (knobs.releaseSeconds);
        injector->spread.store (knobs.spread);
        midiInRoutes.push_back (std::move (route));
    }
}

std::vector<SulvoEngine::MidiInRoute> SulvoEngine::getMidiInRoutes()
{
    const juce::ScopedLock lock (midiLock);
    return midiInRoutes;
}

void SulvoEngine::routeHostNoteLocked (const juce::uint8* bytes) noexcept
{
    for (auto& route : midiInRoutes)
    {
        if (route.injector == nullptr)
            continue;
        const MidiInRules rules { route.channel, route.transpose, route.velocityScale, route.muted };
        // The length is fixed at 3, so bytes must point to three readable bytes. Each route
        // applies its own rules, so one host note can sound in several modules.
        routeHostMessage (rules, route.held, bytes, 3,
                          [&route] (const juce::MidiMessage& m) { route.injector->queueMidiFromAudioThread (m); });
    }
}

//==============================================================================================
void SulvoEngine::triggerLiveNote (const juce::String& moduleId, int note, float velocity, bool on)
{
    if (moduleId.isNotEmpty())
        for (const auto* module : firstModulePerId (modules))
            if (module->id == moduleId)
            {
                // The module's transposition is added before the clamp below: note 60 with
                // transpose 12 becomes 72, while 120 becomes 132 and is cut to 127.
                if (const auto* type = moduleTypes.find (module->type); type != nullptr && type->is (ModuleRole::midiInjector))
                    note += midiInKnobsOf (*module).transpose;
                break;
            }

    const auto clampedNote = std::clamp (note, 0, 127);
    // A note-on always sounds: its velocity never falls to 0, which would read as a note-off.
    const auto clampedVelocity = std::isfinite (velocity) ? std::clamp (velocity, 0.01f, 1.0f) : 0.01f;
    // The lowest velocity, 0.01, gives 0.01 * 127 = 1.27, which rounds to the velocity byte 1.
    const auto message = on ? juce::MidiMessage::noteOn (1, clampedNote, clampedVelocity)
                            : juce::MidiMessage::noteOff (1, clampedNote);

    // An empty id, or a module without an injector, falls back to the live injector. With neither
    // present the note is dropped.
    auto* injector = moduleId.isNotEmpty() ? injectorFor (moduleId) : nullptr;
    if (injector == nullptr && liveInjectorNode != nullptr)
        injector = dynamic_cast<LiveMidiInjectorNode*> (liveInjectorNode->getProcessor());
    if (injector != nullptr)
        injector->queueMidi (message);
}

void SulvoEngine::auditionPluginChord (const juce::String&)
{
    auto* live = liveInjectorNode != nullptr ? dynamic_cast<LiveMidiInjectorNode*> (liveInjectorNode->getProcessor()) : nullptr;
    const auto count = std::min<std::size_t> (4, activeChord.intervals.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        // Sounds one octave up: root 48 with interval 7 gives 67. The clamp is needed here
        // although triggerLiveNote() clamps too, because the delayed note-off must name the same
        // note as the note-on.
        const auto note = std::clamp (activeChord.rootNote + activeChord.intervals[i] + 12, 0, 127);
        triggerLiveNote ({}, note, auditionVelocity, true);
        // The injector holds the release back by rendered time, so it comes whether or not the
        // message thread is free when it falls due.
        if (live != nullptr)
            live->queueNoteOffAfter (1, note, auditionSeconds);
    }
}

//==============================================================================================
void SulvoEngine::armMidiCcLearn (const juce::String& moduleId, const juce::String& paramId)
{
    const juce::ScopedLock lock (midiLock);
    // Both ids are needed to arm. With one empty they are still stored, so a non-empty target
    // alone does not mean that learn is on.
    ccLearnArmed = moduleId.isNotEmpty() && paramId.isNotEmpty();
    ccLearnModuleId = moduleId;
    ccLearnParamId = paramId;
}

void SulvoEngine::cancelMidiCcLearn()
{
    const juce::ScopedLock lock (midiLock);
    ccLearnArmed = false;
    ccLearnModuleId.clear();
    ccLearnParamId.clear();
}

void SulvoEngine::setMidiCcMappings (const std::vector<MidiCcMapping>& mappings)
{
    const juce::ScopedLock lock (midiLock);
    ccMappings = mappings;
}

bool SulvoEngine::isMidiCcLearnArmed()
{
    const juce::ScopedLock lock (midiLock);
    return ccLearnArmed;
}

std::pair<juce::String, juce::String> SulvoEngine::getMidiCcLearnTarget()
{
    const juce::ScopedLock lock (midiLock);
    // Both ids are copied under one lock, so the pair cannot mix two calls of armMidiCcLearn().
    return { ccLearnModuleId, ccLearnParamId };
}

std::vector<MidiCcMapping> SulvoEngine::getMidiCcMappings()
{
    const juce::ScopedLock lock (midiLock);
    return ccMappings;
}

} // namespace pelun::sulvo
