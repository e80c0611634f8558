// The full patch the telemetry benchmarks report on: 31 modules of every kind and a master,
// rendered a few blocks so every node has published.
#pragma once

#include "engine/SulvoEngine.h"

#include <iterator>
#include <vector>

namespace pelun::sulvo::bench
{

inline void syncTelemetryPatch32 (SulvoEngine& engine)
{
    engine.prepareForHost (48000.0, 512);
    const char* types[] { "poly", "fmsynth", "pluck", "drums", "fx", "mixer", "stepseq", "euclid", "arp", "adsr",
                          "envfol", "drone", "noise", "cloud", "orbit", "lfo" };
    std::vector<ModuleDesc> modules;
    for (int i = 0; i < 31; ++i)
    {
        ModuleDesc m;
        m.id = juce::String (types[i % std::size (types)]) + juce::String (i);
        m.type = types[i % std::size (types)];
        m.modOffsets = { { "level", 0.1f } };
        modules.push_back (m);
    }
    ModuleDesc master;
    master.id = "master";
    master.type = "master";
    modules.push_back (master);
    engine.syncModulesAndCables (modules, {}, false, 5);
    for (int b = 0; b < 4; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        engine.processHostBlock (buffer, midi, nullptr);
    }
}

} // namespace pelun::sulvo::bench
