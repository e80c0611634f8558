// sulvo-host's render job: one patch through the plug-in as a DAW drives it, into a WAV file.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <stdexcept>

namespace pelun::sulvo::host
{

/** A failure the user can act on; its message is one English line. */
struct HostError : std::runtime_error
{
    explicit HostError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

struct RenderOptions
{
    juce::File patch;              // patch JSON, as the page hands it over with "setHostPatchState"
    juce::File output;             // 24-bit stereo WAV
    bool effect = false;           // the effect build (in-process)
    juce::File vst3Bundle;         // when set: load this bundle instead of the linked processor
    juce::File input;              // audio for the plug-in's input
    juce::File midi;               // standard MIDI file, played as host MIDI
    double seconds = 0.0;          // 0: the input's length, or 8 s without an input
    double sampleRate = 48000.0;
    int blockSize = 512;
    double bpm = 120.0;
    bool stopped = false;          // host transport stopped
    juce::File recording;          // when set: the master output recorded over the whole render
    juce::File rescue;             // when set: the last 30 seconds of the master output after the render
    juce::File midiOut;            // when set: the plug-in's MIDI output as a standard MIDI file
};

struct RenderSummary
{
    juce::int64 frames = 0;
    double sampleRate = 0.0;
    float peak = 0.0f;             // largest magnitude on either channel
    double rms = 0.0;              // over both channels
    double speed = 0.0;            // seconds rendered per second taken
    double wallSeconds = 0.0;      // the render loop's time
    double cpuSeconds = 0.0;       // the process's CPU time (user and system, all threads) meanwhile
    juce::StringArray unbuiltTypes;   // module types of the patch that have no node yet
    double recordedSeconds = 0.0;  // the recording's length, when one was asked for
    bool recordingCutShort = false;   // it reached the longest take and stopped growing
    int midiOutNotes = 0;          // note-ons the plug-in sent the host
    std::map<juce::String, juce::String> pluginErrors;    // "plugin" module id -> its load error
    std::map<juce::String, juce::String> pluginNotices;   // "plugin" module id -> its fallback notice
};

inline constexpr double kMinRate = 22050.0, kMaxRate = 192000.0;
inline constexpr int kMaxBlock = 8192;
inline constexpr double kMinBpm = 30.0, kMaxBpm = 300.0, kMaxSeconds = 3600.0;
inline constexpr double kDefaultSeconds = 8.0;
/** The longest a hosted plug-in of the patch may take to load before the render fails. */
inline constexpr double kPluginLoadLimitSeconds = 30.0;

/** Renders and writes the output; throws HostError and leaves no output file when anything fails.
    Call on the message thread. */
RenderSummary renderPatch (const RenderOptions& options);

} // namespace pelun::sulvo::host
