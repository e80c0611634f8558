// What sulvo-host prints after a render: one line for a person, or one JSON object for a script.
#pragma once

#include "HostRender.h"

namespace pelun::sulvo::host
{

/** "OUT.wav: 8.00 s at 48000 Hz, peak …, RMS …, 31.2x real time, wall 0.256 s, CPU 0.251 s" */
juce::String summaryLine (const juce::File& output, const RenderSummary& summary);

/** The same figures unrounded, one key each: "output", "frames", "sampleRate", "seconds", "peak",
    "peakDbfs", "rms", "rmsDbfs", "speed", "wallSeconds", "cpuSeconds", "unbuiltTypes" (a list) and "midiOutNotes" (the note-ons of the plug-in's MIDI output).
    The level of silence in dBFS, minus infinity, is null. */
juce::var summaryJson (const juce::File& output, const RenderSummary& summary);

} // namespace pelun::sulvo::host
