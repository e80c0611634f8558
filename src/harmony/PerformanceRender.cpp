// The rules every stem of a performance plays by: velocity, swing, energy and emission.
#include "harmony/PerformanceRender.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Qord
{
namespace
{
float clampUnit (float x) noexcept
{
    return std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);
}

double totalBeats (int lengthBars) noexcept
{
    return 4.0 * std::clamp (lengthBars, 1, 16);
}

double beatsPerMillisecond (double bpm) noexcept
{
    // A tempo that is not a number counts as the slowest.
    return (std::isnan (bpm) ? 40.0 : std::clamp (bpm, 40.0, 240.0)) / 60000.0;
}

// Whole octaves into 24..108, in wide integers so that no note can overflow on the way.
int foldIntoRange (std::int64_t note) noexcept
{
    constexpr std::int64_t lowest = 24, highest = 108;
    if (note < lowest)
        note += 12 * ((lowest - note + 11) / 12);
    if (note > highest)
        note -= 12 * ((note - highest + 11) / 12);
    return static_cast<int> (note);
}
} // namespace

PerformanceRender::PerformanceRender (const PerformanceParams& p, Rng& generator)
    : params (p),
      rng (generator),
      total (totalBeats (p.lengthBars)),
      beatsPerMs (beatsPerMillisecond (p.bpm)),
      motion (clampUnit (p.motion)),
      feel (clampUnit (p.feel)),
      scatter (7.5f * feel + 1.0f),
      scale (HarmonyEngine::getScalePitchClasses (static_cast<KeyRoot> (foldPitchClass (p.keyPc)), p.scale, p.mood)),
      shiftSemitones (12 * std::clamp (p.octaveShift, -2, 2))
{
}

float PerformanceRender::energyAt (double beat) const noexcept
{
    return PerformanceEngine::evaluateEnergyArc (params.energyArc, beat / std::max (total, 1.0), beat);
}

int PerformanceRender::velocity (int base, float energy)
{
    const float u = rng.unitFloat();
    const float v = static_cast<float> (base) * energy + u * 2.0f * scatter - scatter;
    return std::clamp (static_cast<int> (std::lround (v)), 28, 122);
}

double PerformanceRender::swung (double onset) const noexcept
{
    if (feel > 0.05f && std::abs (onset - std::floor (onset) - 0.5) < 0.04)
        return onset + 0.055 * static_cast<double> (feel);
    return onset;
}

void PerformanceRender::emit (StemType stem, int slotIndex, int note, int vel, double start, double duration)
{
    // Written as negations so that a start or length that is not a number drops the note too.
    if (! (duration > 0.02) || ! (start < total - 0.01))
        return;
    start = std::clamp (start, 0.0, total - 0.03);
    // Never past the end, yet long enough to sound.
    const double end = std::max (std::min (start + duration, total - 0.005), start + 0.04);
    notes.push_back ({ foldIntoRange (static_cast<std::int64_t> (note) + shiftSemitones),
                       std::clamp (vel, 24, 125), start, end - start, stem, slotIndex });
}

} // namespace Qord
