// The host's notes into the patch's "midiin" modules: their routes, the notes held back while the
// routes are rebuilt, the page's live notes and chord audition, and the stored controller learn.
#pragma once

#include "engine/HostNoteBacklog.h"
#include "engine/MidiInRoutes.h"
#include "patch/ModuleTypes.h"
#include "patch/PatchDescriptors.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace pelun::sulvo
{

class LiveMidiInjectorNode;

class MidiInRouter
{
public:
    struct Route
    {
        juce::String moduleId;
        juce::String deviceId { "all" };
        int channel = 0;                          // 0: every channel, else 1..16
        int transpose = 0;                        // semitones, -12..12
        float velocityScale = 1.0f;               // 0.1..1.4
        bool muted = false;
        LiveMidiInjectorNode* injector = nullptr; // owned by the graph
        RoutedNotes held;                         // audio thread, under the lock; kept across rebuilds
    };

    /** The injector node of a "midiin" module, or null. Message thread. */
    using InjectorLookup = std::function<LiveMidiInjectorNode* (const juce::String& moduleId)>;

    /** modules is the patch as the patch synchronisation keeps it; both outlive the router. */
    MidiInRouter (const ModuleTypeTable& types, const std::vector<ModuleDesc>& modules, InjectorLookup injectorFor);

    /** The injector the page's keyboards and the chord audition play when no module is named. */
    void setLiveInjector (LiveMidiInjectorNode* injector) noexcept { liveInjector = injector; }

    /** Rebuilds the routes from the patch and sets each injector's release and spread; the caller
        holds getLock(). */
    void rebuildRoutesLocked();
    void rebuildRoutes()
    {
        const juce::ScopedLock lock (routesLock);
        rebuildRoutesLocked();
    }

    /** A copy of the routes, taken under the lock (message thread). */
    std::vector<Route> getRoutes();

    /** Audio thread: the host's notes into the routes, or held back for the next block while the
        lock is busy. */
    void handOverHostNotes (const juce::MidiBuffer& midi) noexcept;

    /** Host notes waiting for the routes lock (audio-thread state, for tests). */
    int getHeldBackHostNoteCount() const noexcept { return heldBack.size(); }

    /** The page's keyboards: a note into the "midiin" module's injector (transposed by its knob),
        or into the live injector when the id names none. Note clamped to 0..127, velocity of a
        note-on to 0.01..1, MIDI channel 1. Message thread. */
    void triggerLiveNote (const juce::String& moduleId, int note, float velocity, bool on);

    /** Plays the first four notes of chord an octave up through the live injector and releases
        them after auditionSeconds of rendered audio. Message thread. */
    void auditionChord (const ChordState& chord);

    static constexpr float auditionVelocity = 0.82f;
    static constexpr float auditionSeconds = 1.1f;

    // Controller learn and mappings act on MIDI devices the engine opens itself, which the
    // plug-ins never do: here they are only stored.
    void armCcLearn (const juce::String& moduleId, const juce::String& paramId);
    void cancelCcLearn();
    void setCcMappings (const std::vector<MidiCcMapping>& mappings);
    bool isCcLearnArmed();
    std::pair<juce::String, juce::String> getCcLearnTarget();   // module id, parameter id
    std::vector<MidiCcMapping> getCcMappings();

    /** Guards the routes, the learn state and the mappings; the audio thread only tries it. */
    juce::CriticalSection& getLock() noexcept { return routesLock; }

private:
    void routeHostNoteLocked (const juce::uint8* noteBytes) noexcept;

    const ModuleTypeTable& types;
    const std::vector<ModuleDesc>& modules;
    InjectorLookup injectorFor;
    LiveMidiInjectorNode* liveInjector = nullptr;

    juce::CriticalSection routesLock;
    std::vector<Route> routes;
    bool ccLearnArmed = false;
    juce::String ccLearnModuleId, ccLearnParamId;
    std::vector<MidiCcMapping> ccMappings;

    HostNoteBacklog heldBack;   // audio thread only
};

} // namespace pelun::sulvo
