// The control-rate modulation sources: chaos generators, LFOs, macro panels and XY pads, which live
// only as descriptors and runtime state, and the modules whose nodes publish a control value.
#pragma once

#include "node/NodeRoles.h"
#include "patch/ParamInfo.h"
#include "patch/PatchDescriptors.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <deque>
#include <optional>
#include <utility>

namespace pelun::sulvo
{

/** The runtime state of one modulation source module, kept by module id for the engine's life. */
struct ModRuntime
{
    float value = 0.0f;          // the source's output, -1..1 (node-backed: as the node publishes it)
    float smoothed = 0.0f;       // smoothed raw output (chaos, LFO)
    double phase = 0.0;          // cycle phase 0..1 (chaos, LFO); the envelope stage for "adsr"
    float held = 0.0f;           // LFO: sample-and-hold or glide value; woggle: the y walker
    float target = 0.0f;         // LFO: glide target; woggle: the x walker
    int step = -1;               // index of the last random step (LFO, woggle)
    double x = 1.0, y = 1.0, z = 20.0;   // attractor or oscillator state (chaos)
    int lastKick = 0;            // last seen chaosKick counter
    juce::String mode;           // the chaos mode the state belongs to
    std::deque<float> trail;     // recent values, oldest first
    std::deque<std::pair<float, float>> chaosTrail;   // recent (X, Y) of a chaos module, oldest first
};

/** The knobs of the sources without a node, with the defaults the tick reads when a key is
    missing. "bias" of a chaos module, "tension" of macros and "x" of an XY pad act only when
    present; their entries give the value that sounds the same as a missing key. */
inline constexpr std::array<ParamInfo, 5> kChaosKnobs {{
    { "rate", 0.34f }, { "chaos", 0.52f }, { "depth", 0.58f }, { "smooth", 0.32f }, { "bias", 0.5f },
}};
enum ChaosKnob : std::size_t { chaosRate, chaosAmount, chaosDepth, chaosSmooth, chaosBias };
inline constexpr std::array<ParamInfo, 4> kLfoKnobs {{
    { "rate", 0.52f }, { "phase", 0.0f }, { "smooth", 0.18f }, { "depth", 0.64f },
}};
enum LfoKnob : std::size_t { lfoRate, lfoPhase, lfoSmooth, lfoDepth };
inline constexpr std::array<ParamInfo, 1> kMacrosKnobs {{ { "tension", 0.36f } }};
inline constexpr std::array<ParamInfo, 2> kXyPadKnobs {{ { "x", 0.5f }, { "y", 0.5f } }};
static_assert (kChaosKnobs[chaosBias].key == "bias" && kLfoKnobs[lfoDepth].key == "depth", "tables and slots drifted apart");

/** How the tick computes a module's value. */
enum class ModSourceKind { none, chaos, lfo, macros, xypad, nodeBacked };

ModSourceKind modSourceKindOf (const juce::String& type) noexcept;

inline constexpr std::size_t kChaosTrailLength = 72;
inline constexpr std::size_t kTrailLength = 64;

/** The beat phase after dt seconds at bpm (tempo floored at 40 BPM), wrapped into 0..1. */
double advanceBeatPhase (double phase, float dt, double bpm) noexcept;

/** Cycles per second of a tempo-synced rate: the division row floor(9 × rate), clamped to the table. */
double syncedCyclesPerSecond (float rate, double bpm) noexcept;

/** One tick of a chaos generator: mode change, kick, then (unless frozen) the integration. */
void tickChaos (ModRuntime& rt, const ModuleDesc& module, float dt, double bpm, juce::Random& random);

/** One tick of an LFO. */
void tickLfo (ModRuntime& rt, const ModuleDesc& module, float dt, double bpm, juce::Random& random);

/** A macro panel's value: its tension knob, -0.252 without one. */
float macrosValue (const ModuleDesc& module);

/** An XY pad's value: its x knob, 0 without one. */
float xypadValue (const ModuleDesc& module);

/** The published control value of a node-backed source module: 0 without a node or for a node
    that is no control source. Single atomic loads. */
NodeControlReading readNodeControlValue (juce::AudioProcessor* processor) noexcept;

/** Takes a node's reading as the source's value (no depth, smoothing or clamp) and trails it. */
void takeNodeReading (ModRuntime& rt, const NodeControlReading& reading);

} // namespace pelun::sulvo
