// Parameter learn on a hosted plug-in: a snapshot of its parameters, and the poll that finds the one
// the user moved in the plug-in's own window.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace pelun::sulvo
{

/** Parameters that only carry MIDI or the bypass: never watched or reported. */
bool isIgnoredMidiFillerParamName (const juce::String& name);

/** One parameter the user moved or renamed. */
struct PluginParamTouch
{
    int index = 0;
    juce::String name;
    float value = 0.0f;
    juce::String text;
};

class PluginParamLearn
{
public:
    static constexpr int maxParams = 4096;
    static constexpr float moveThreshold = 0.0025f;
    static constexpr int nameLength = 32;

    /** Chooses the learn module (empty: none) and snapshots its processor's parameters when it has
        one. Message thread. */
    void setModule (const juce::String& moduleId, juce::AudioProcessor* processor);

    /** The learn module's id, copied under the lock (any thread). */
    juce::String moduleId() const;

    /** One poll of the learn module's processor: a new parameter count takes a silent snapshot;
        otherwise the lowest-indexed parameter that moved or took a new name updates the snapshot and
        is answered, unless it is a MIDI filler, which only updates the snapshot. Message thread. */
    std::optional<PluginParamTouch> poll (juce::AudioProcessor& processor);

    /** The engine wrote a parameter itself (a knob or its modulation): the snapshot takes the new
        value, so the poll does not report it as the user's move. Message thread. */
    void noteEngineWrite (const juce::String& moduleId, int index, float value);

    /** A change a watcher kept: true, taking it into the snapshot, when it moved the parameter by
        more than the poll's threshold from the snapshot; so one move is reported once, whether the
        watcher or the poll finds it, and a late report of the engine's own write is not the user's.
        Message thread. */
    bool takeWatchedMove (int index, float value);

    int snapshotSize() const noexcept { return (int) values.size(); }

private:
    void takeSnapshot (juce::AudioProcessor& processor);

    juce::CriticalSection lock;   // guards learnModuleId only; watchers read it from any thread
    juce::String learnModuleId;
    std::vector<float> values;
    std::vector<juce::String> names;
};

} // namespace pelun::sulvo
