// The effect node's bit-set multi-effect.
#include "effects/aiact/AiactFx.h"

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/Pitch.h"
#include "effects/comb/CombFx.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// Splits the pitch knob into seven equal steps over chord-related offsets, then adds an octave.
// Pitch 0.5 gives floor(3.5) = 3, the chord's fifth; pitch 1 gives 7, which the clamp brings back
// to the last entry.
double AiactFx::tunedHz (float pitch, const FxChord& chord) noexcept
{
    const auto third = chord.third(), fifth = chord.fifth();
    const std::array<int, 7> offsets { -12, 0, third, fifth, 7, 12, 19 };
    const auto index = std::clamp (static_cast<int> (std::floor (7.0f * pitch)), 0, 6);
    return dsp::noteHzPrecise (chord.rootNote + offsets[static_cast<std::size_t> (index)] + 12);
}

// The wet path is a chain: comb or band-pass, then crush or a modulated delay, then the optional
// pump, then saturation and the dry/wet mix.
void AiactFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    // With at least 4 samples of line, maxDelay is 2 or more, so the delay clamps below keep valid
    // bounds.
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto pitch = block.knob (Knob::pitch), character = block.knob (Knob::character);
    const auto drivePump = block.knob (Knob::drivePump), wet = block.knob (Knob::mix), dry = 1.0f - wet;
    const auto bits = block.subMode;
    const auto comb = (bits & combBit) != 0, crush = (bits & crushBit) != 0, pump = (bits & pumpBit) != 0;
    const auto maxDelay = static_cast<double> (len - 2);

    // The centre sweeps exponentially: 180 Hz at pitch 0, about 1273 Hz at 0.5 and 9000 Hz at 1.
    const auto bp = dsp::SvfCoeffs::make (std::clamp (180.0 * std::pow (50.0, static_cast<double> (pitch)), 140.0, 11000.0),
                                          0.85 + 5.5 * character, sr);
    const auto D = CombFx::delaySamples (std::max (tunedHz (pitch, block.chord), 40.0), sr);
    // The right delay is 0.3 % longer, which detunes the two combs by about 5 cents and widens the
    // sound.
    const auto D1 = std::clamp (D, 1.0, maxDelay), D2 = std::clamp (1.003 * D, 1.0, maxDelay);
    const auto fc = std::clamp (0.25f + 0.6f * character, 0.2f, 0.88f);
    // Steps per unit of amplitude: 80 at character 0, about 24 at 0.5, and never fewer than 4.
    const auto levels = std::max (80.0f * (1.0f - 0.9f * character) * (1.0f - 0.9f * character), 4.0f);
    const auto holdStep = std::clamp (1.0f - 0.86f * character, 0.05f, 1.0f);
    const auto modStep = (0.28 + 1.6 * character) / sr;
    // One pump cycle lasts from a whole beat at drivePump 0 down to a quarter beat at 1, so 0.5 s
    // to 0.125 s at 120 BPM, with a floor of 0.08 s.
    const auto pumpStep = 1.0 / std::max ((0.25 + 0.75 * (1.0 - drivePump)) * 60.0 / std::max (block.bpm, 40.0), 0.08) / sr;
    const auto pumpDepth = 0.25f + 0.7f * drivePump;
    const auto drive = 1.0f + 3.2f * drivePump;
    const auto norm = std::max (0.62f * drive, 1.0f);

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto stateL = shared.feedbackL, stateR = shared.feedbackR;
    auto held = shared.held;
    auto modPhase = shared.modPhase;
    auto pPhase = pumpPhase;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto xl = left[i], xr = right[i];
        float yl, yr;
        if (comb)
        {
            // The delayed sample is read before this slot is overwritten, then smoothed so that
            // high partials fade first; fc stays at or below 0.88, so the loop decays.
            stateL += (readLinear (lineL, len, w - D1) - stateL) * 0.45f;
            stateR += (readLinear (lineR, len, w - D2) - stateR) * 0.45f;
            lineL[w] = xl + stateL * fc;
            lineR[w] = xr + stateR * fc;
            yl = stateL;
            yr = stateR;
        }
        else
        {
            // The line is fed without the comb too, because the modulated delay further down reads
            // from it.
            lineL[w] = xl;
            lineR[w] = xr;
            yl = 1.45f * bandPass[0].tick (bp, xl).bp + 0.35f * xl;
            yr = 1.45f * bandPass[1].tick (bp, xr).bp + 0.35f * xr;
        }
        // The index advances before the modulated reads, so a delay of 1 there means the sample
        // just written.
        if (++w == len)
            w = 0;

        if (crush)
        {
            held.position += holdStep;
            if (held.position >= 1.0f)
            {
                // Keeping the fraction holds the average refresh rate exact: a step of 0.14 renews
                // the held pair about every 7 samples.
                held.position -= std::floor (held.position);
                held.left = std::round (yl * levels) / levels;
                held.right = std::round (yr * levels) / levels;
            }
            yl = held.left;
            yr = held.right;
        }
        else
        {
            modPhase = dsp::wrapCycles (modPhase + modStep);
            const auto m = dsp::sinCycles (modPhase) * character * 0.0045;
            // The modulation moves the two sides in opposite directions: at full character and the
            // sine's peak, left reads 21.5 ms back and right 18.5 ms.
            yl = 0.62f * yl + 0.55f * readLinear (lineL, len, w - std::clamp ((0.017 + m) * sr, 1.0, maxDelay));
            yr = 0.62f * yr + 0.55f * readLinear (lineR, len, w - std::clamp ((0.023 - m) * sr, 1.0, maxDelay));
        }

        if (pump)
        {
            pPhase = dsp::wrapCycles (pPhase + pumpStep);
            // The gain drops to 1 - pumpDepth as each cycle starts and has nearly recovered by its
            // end, where exp(-6) is about 0.0025.
            const auto duck = 1.0f - pumpDepth * std::exp (-6.0f * static_cast<float> (pPhase));
            yl *= duck;
            yr *= duck;
        }

        left[i] = xl * dry + dsp::fastTanh (drive * yl) / norm * wet;
        right[i] = xr * dry + dsp::fastTanh (drive * yr) / norm * wet;
    }

    // The loop worked on local copies, so positions, feedback, held values and phases must be
    // stored for the next block to continue without a jump.
    lines.write = w;
    shared.feedbackL = stateL;
    shared.feedbackR = stateR;
    shared.held = held;
    shared.modPhase = modPhase;
    pumpPhase = pPhase;
}

} // namespace pelun::sulvo::fx
