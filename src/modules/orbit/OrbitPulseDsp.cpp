// The sound of "orbit": ring patterns, pluck starts and the pluck loop.
#include "modules/orbit/OrbitPulseDsp.h"

#include "dsp/Constants.h"
#include "dsp/FastSine.h"
#include "modules/shared/SynthVoices.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::orbit
{
namespace
{
// Decides which rings fire on a step and synthesises the plucks they start. Starting a pluck fills
// one slot of a fixed pool with its pitch, mode, timbre and decay factors; rendering advances the
// active slots and frees each one when its envelope dies. Ringing plucks therefore keep the
// settings they started with. Starting and rendering need the same sample rate, because the decay
// factors are fixed at the start while the phase step is worked out at each render.
constexpr float kSilent = 0.0005f;        // a pluck ends once its envelope falls below this

float onePole (float& state, float x, float coefficient) noexcept
{
    state += (x - state) * coefficient;
    return state;
}

/** One pluck over n samples, added into the sums; a pluck whose envelope dies stops there. */
void renderPluck (Pluck& p, float* sumL, float* sumR, int n, double sampleRate) noexcept
{
    const auto inc = p.frequency / sampleRate;
    const auto t = p.timbre;
    const auto pluckMode = Mode (p.mode);
    double ratio;
    switch (pluckMode)
    {
        case Mode::bell:    ratio = p.ring == 0 ? 2.0 : (p.ring == 1 ? 4.0 : 3.0); break;
        case Mode::marimba: ratio = 4.0; break;
        // A ratio just above 1 detunes the second saw: at 220 Hz it runs at 221.21 Hz, beating
        // about 1.2 times a second.
        case Mode::synth:   ratio = 1.0055; break;
        case Mode::pluck:
        default:            ratio = p.ring == 2 ? 3.0 : 2.0; break;
    }
    // Constant-power panning; the factor near the square root of 2 brings a centred pluck to about
    // 1.0 on each side.
    const auto pl = 1.42f * std::cos (p.pan * dsp::kHalfPiF);
    const auto pr = 1.42f * std::sin (p.pan * dsp::kHalfPiF);

    for (int i = 0; i < n; ++i)
    {
        p.ampEnv *= p.ampDecay;
        p.toneEnv *= p.toneDecay;
        // From 1 down to the threshold takes about 7.6 time constants, so a decay of 0.412 s
        // sounds for roughly 3.1 s.
        if (p.ampEnv < kSilent)
        {
            p.active = false;
            break;
        }
        p.phase = dsp::wrapCycles (p.phase + inc);
        p.phase2 = dsp::wrapCycles (p.phase2 + inc * ratio);
        const auto ph = static_cast<float> (p.phase);
        const auto a = p.ampEnv, e = p.toneEnv;
        const auto q = dsp::sinCycles (p.phase2);

        float x;
        switch (pluckMode)
        {
            case Mode::bell:
                // Phase modulation: the depth is in radians, and the division turns it into
                // cycles. With t = 0.6 it starts at 1.91 rad and sinks to 15% of that as the tone
                // envelope fades.
                x = dsp::sinCycles (q * (0.15f + 0.85f * e) * (0.35f + 2.6f * t) / dsp::kTwoPiF + ph);
                break;
            case Mode::marimba:
                x = synth::tanhViaExp (1.15f * (dsp::sinCycles (ph) + q * e * (0.18f + 0.55f * t)));
                break;
            case Mode::synth:
                x = 0.52f * ((2.0f * ph - 1.0f) + (2.0f * static_cast<float> (p.phase2) - 1.0f));
                // The filter closes with the tone envelope: for t = 0.6 the coefficient falls from
                // 0.87 to 0.35.
                x = onePole (p.filterState, x, std::clamp (0.08f + 0.45f * t + (0.25f + 0.45f * t) * e, 0.05f, 0.9f));
                break;
            case Mode::pluck:
            default:
            {
                // A triangle from the phase: 1 at 0, -1 at 0.5, back to 1 at the wrap.
                const auto tri = 4.0f * std::abs (ph - 0.5f) - 1.0f;
                if (p.ring == 0)
                    x = 0.78f * tri + 0.35f * dsp::sinCycles (ph) + 0.25f * t * e * q;
                else if (p.ring == 1)
                    x = tri * (1.0f - 0.65f * t) + 0.65f * t * (2.0f * ph - 1.0f) + 0.22f * e * q;
                else
                    x = 0.65f * dsp::sinCycles (ph) + (0.3f + 0.6f * t) * e * q;
                // Here the amplitude envelope moves the filter, so the tone darkens as the pluck
                // gets quieter.
                x = onePole (p.filterState, x, std::clamp (0.08f + 0.35f * t + (0.2f + 0.55f * t) * a, 0.06f, 0.92f));
                break;
            }
        }

        const auto y = x * a * p.gain;
        sumL[i] += y * pl;
        sumR[i] += y * pr;
    }
}
} // namespace

// Each ring has one fixed hit per cycle and gains a second and a third as density passes its
// thresholds. At 0.58 the bass fires on remainders 0 and 3, the middle on 0 and 3, the top on 2
// and 6.
std::array<bool, 3> firingRings (int k, float density, const std::array<bool, 3>& ringOn) noexcept
{
    return { ringOn[0] && (k % 5 == 0 || (density > 0.42f && k % 5 == 3) || (density > 0.8f && k % 5 == 1)),
             ringOn[1] && (k % 7 == 0 || (density > 0.32f && k % 7 == 3) || (density > 0.68f && k % 7 == 5)),
             ringOn[2] && (k % 11 == 2 || (density > 0.46f && k % 11 == 6) || (density > 0.78f && k % 11 == 9)) };
}

void OrbitPulseDsp::startPluck (double frequencyHz, float gain, int ring, float pan, float timbre, Mode pluckMode,
                                double sampleRate) noexcept
{
    std::size_t index = kNumPlucks;
    // The search ends at the first free slot, since index then no longer equals kNumPlucks.
    for (std::size_t i = 0; i < kNumPlucks && index == kNumPlucks; ++i)
        if (! voices[i].active)
            index = i;
    // With all slots busy, the counter walks round the pool, and the pluck found there is cut off
    // at once.
    if (index == kNumPlucks)
        index = (std::size_t) (stealCounter++ % (int) kNumPlucks);

    auto& p = voices[index];
    p.active = true;
    p.phase = p.phase2 = 0.0;
    p.frequency = frequencyHz;
    p.ampEnv = p.toneEnv = 1.0f;
    p.filterState = 0.0f;
    p.timbre = timbre;
    p.gain = gain;
    p.pan = pan;
    p.ring = ring;
    p.mode = int (pluckMode);

    const auto t = timbre;
    float decay;
    switch (pluckMode)
    {
        case Mode::bell:    decay = 0.38f + 0.85f * t; break;
        case Mode::marimba: decay = 0.11f + 0.24f * t; break;
        case Mode::synth:   decay = 0.18f + 0.45f * t; break;
        case Mode::pluck:
        default:            decay = 0.16f + 0.42f * t; break;
    }
    // The outer rings ring longer: a bell at t = 0.6 has 0.89 s on the middle ring and about 1.25
    // s on the top.
    decay *= ring == 0 ? 1.25f : (ring == 2 ? 1.4f : 1.0f);
    const auto toneTime = 0.14f * t + (pluckMode == Mode::marimba ? 0.022f : 0.09f);
    // Multiplying by this factor once per sample brings the envelope to 1/e after decay seconds.
    p.ampDecay = static_cast<float> (std::exp (-1.0 / (decay * sampleRate)));
    p.toneDecay = static_cast<float> (std::exp (-1.0 / (toneTime * sampleRate)));
}

void OrbitPulseDsp::render (float* left, float* right, int numSamples, double sampleRate) noexcept
{
    // The sum buffers have a fixed size, so longer blocks are split: 600 samples run as 256, 256
    // and 88.
    for (int offset = 0; offset < numSamples; offset += chunk)
    {
        const int n = std::min (chunk, numSamples - offset);
        std::fill_n (sumL.begin(), n, 0.0f);
        std::fill_n (sumR.begin(), n, 0.0f);

        // Pluck by pluck over the chunk: each sample still sums the plucks in index order.
        for (auto& p : voices)
            if (p.active)
                renderPluck (p, sumL.data(), sumR.data(), n, sampleRate);

        for (int i = 0; i < n; ++i)
        {
            // Saturating the sum, not each pluck, keeps the output bounded however many plucks
            // overlap.
            left[offset + i] = synth::tanhViaExp (sumL[(std::size_t) i]);
            right[offset + i] = synth::tanhViaExp (sumR[(std::size_t) i]);
        }
    }
}

} // namespace pelun::sulvo::orbit
