// One block's settings for the effect algorithms, and the mixing and tempo rules they share.
#pragma once

#include "dsp/Constants.h"
#include "patch/SyncDivisions.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::fx
{

using dsp::kPi;
inline constexpr float kHalfPi = dsp::kHalfPiF;

/** The chord the comb tunes to, copied from the shared context once per block. */
struct FxChord
{
    int rootNote = 50;
    int size = 6;                                  // valid intervals, 1..8
    std::array<int, 8> intervals { 0, 4, 7, 11, 14, 19, 0, 0 };

    /** The chord's second and third intervals; a major third and a fifth where it has none. */
    int third() const noexcept { return size >= 2 ? intervals[1] : 4; }
    int fifth() const noexcept { return size >= 3 ? intervals[2] : 7; }
};

/** What an algorithm reads for one block; p holds the glided slot values, each 0..1, which an
    algorithm reads by the names of its Knob enum. */
struct FxBlock
{
    std::array<float, 9> p {};
    int subMode = 0;
    double sampleRate = 48000.0;
    float transitionMs = 450.0f;
    bool synced = false;
    double bpm = 120.0;
    int transportEpoch = 0;                        // grows whenever the transport restarts
    FxChord chord;

    template <class Knob>
    float knob (Knob k) const noexcept { return p[static_cast<std::size_t> (k)]; }
};

/** What the algorithms publish for the page: each writes only its own field. */
struct FxTelemetry
{
    float duck = 0.0f;                             // gain reduction of duck and comp, 0..1
    float pan = 0.0f;                              // autopan position, -1..1
};

struct MixGains { float dry, wet; };

/** Equal-power dry/wet for a mix value m in 0..1; fully wet at the top loses the dry entirely. */
inline MixGains equalPowerMix (float m) noexcept
{
    return { m >= 0.999f ? 0.0f : std::cos (m * kHalfPi), std::sin (m * kHalfPi) };
}

/** As equalPowerMix, but exactly dry at the bottom, so a knob at zero is a true bypass. */
inline MixGains gatedEqualPowerMix (float m) noexcept
{
    return m <= 0.001f ? MixGains { 1.0f, 0.0f } : equalPowerMix (m);
}

/** Gain of a level in decibels; -100 dB and below is silence. */
inline float decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

/** Tempo-synced length in seconds of a control value v: one of the nine divisions. */
inline double syncedLengthSeconds (float v, double bpm) noexcept
{
    const auto index = std::clamp (static_cast<int> (std::floor (9.0f * v)), 0, 8);
    return 60.0 / std::max (bpm, 40.0) * kSyncDivisions[static_cast<std::size_t> (index)].beats;
}

} // namespace pelun::sulvo::fx
