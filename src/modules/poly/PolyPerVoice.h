// The per-voice path of "poly": a voice's envelopes and oscillators a sample at a time, and the
// whole render one voice after the other. The lanes fall back on it for a chunk in which a voice
// ends or glides, and tests check the lanes against it (simd::Build::reference).
//
// Map. Nothing here runs in lanes but the filters of renderVoicesByVoice, four voices to a
// vector, each lane one voice's own recursion; envelopes, glides and oscillators are per sample
// and per voice, since a voice's stage can change at any sample.
#pragma once

#include "dsp/FastTanh.h"
#include "modules/poly/PolyOscillators.h"

namespace pelun::sulvo::poly::detail
{

/** Envelopes and oscillators of one voice for n samples into its lane; returns how many it
    rendered before it fell silent (then it is no longer active). */
template <Wave W, bool Glides>
int oscillateChunk (PolyVoice& voice, const PolyBlock& block, const WaveShape& waveShape, GroupChunk& out, int lane, int n) noexcept
{
    // Local copies: the compiler keeps them in registers, since the chunk's stores cannot touch them.
    PolyVoice v = voice;
    const PolyBlock b = block;
    const WaveShape shape = waveShape;
    int rendered = n;
    const double invRate = 1.0 / b.sampleRate;
    const float ageStep = 1.0f / b.sr;
    double inc[5];
    const auto updateIncrements = [&]
    {
        const double baseInc = v.freq * invRate;
        for (std::size_t k = 0; k < 5; ++k)
            inc[k] = baseInc * shape.ratios[k];
    };
    updateIncrements();   // the same every sample unless the pitch glides

    for (int i = 0; i < n; ++i)
    {
        if constexpr (Glides)
        {
            v.freq += (v.targetFreq - v.freq) * b.glideMix;
            updateIncrements();
        }

        bool inAttack = false;
        if (v.stage == stageAttack)
        {
            v.level += b.attackInc;
            if (v.level >= 1.0f)
            {
                v.level = 1.0f;
                v.stage = stageDecay;
            }
            else
            {
                inAttack = true;
            }
        }
        else if (v.stage == stageDecay)
        {
            v.level = b.sustain + (v.level - b.sustain) * b.decayCoef;
            if (b.autoRelease && v.level < 0.055f)
                v.stage = stageRelease;
        }
        else
        {
            v.level *= b.releaseCoef;
            if (v.level < 0.0005f)
            {
                v.active = false;
                rendered = i;
                break;
            }
        }
        if (! inAttack)
            v.filterEnv *= b.filterEnvCoef;

        v.age += ageStep;

        const auto x = oscillate<W> (v, shape, inc);

        // A slow attack also opens the filter along the squared level.
        const bool shaped = inAttack && b.shapedAttack;
        const float squared = v.level * v.level;
        const float cutoffHz = b.baseCutoffHz + (shaped ? squared : v.filterEnv) * b.envDepthHz;
        const int k = i * lanes + lane;
        out.cutoffHz[k] = cutoffHz < 65.0f ? 65.0f : std::min (cutoffHz, b.maxCutoffHz);
        out.left[k] = x.left;
        out.right[k] = x.right;
        out.amp[k] = (shaped ? squared : v.level) * v.velocity * b.voiceGain;
    }
    voice = v;
    return rendered;
}

/** Envelopes and oscillators of one group for a chunk, one voice after the other. */
template <Wave W>
void oscillateByVoice (PolyVoice* const* voice, int used, const PolyBlock& b, const WaveShape& shape, GroupChunk& out,
                       int n, int* counts) noexcept
{
    for (int j = 0; j < lanes; ++j)
    {
        counts[j] = 0;
        if (j < used && voice[j]->active)
            counts[j] = b.mode == Mode::acid ? oscillateChunk<W, true> (*voice[j], b, shape, out, j, n)
                                             : oscillateChunk<W, false> (*voice[j], b, shape, out, j, n);
        for (int i = counts[j]; i < n; ++i)   // a lane past its voice's end runs on silence
        {
            const int k = i * lanes + j;
            out.left[k] = out.right[k] = out.amp[k] = 0.0f;
            out.cutoffHz[k] = 65.0f;
        }
    }
}

/** The reference: the eight lanes of a group run as two vectors of four through the filters only,
    the envelopes and oscillators voice by voice. */
template <Wave W>
void renderVoicesByVoice (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& b, const WaveShape& shape,
                          detail::PolyLaneScratch& s, float* left, float* right, int numSamples) noexcept
{
    PolyVoice* voice[PolySynth::numVoices] {};
    int active = 0;
    for (auto& v : voices)
        if (v.active)
            voice[active++] = &v;
    GroupChunk& chunk = s.group[0];
    const float cyclesPerHz = 0.5f / b.sr;   // the coefficient's sine takes π × fc / rate
    const simd::Lanes<float, 4> damping = simd::broadcast<4> (b.damping);
    for (int first = 0; first < active; first += lanes)
    {
        const int used = std::min (lanes, active - first);
        PolyVoice* const* group = voice + first;
        alignas (16) float state[4][lanes] {};   // lowL, bandL, lowR, bandR by lane
        for (int j = 0; j < used; ++j)
        {
            state[0][j] = group[j]->lowL;  state[1][j] = group[j]->bandL;  state[2][j] = group[j]->lowR;  state[3][j] = group[j]->bandR;
        }
        simd::Lanes<float, 4> lowL[2], bandL[2], lowR[2], bandR[2];
        for (int h = 0; h < 2; ++h)
        {
            lowL[h] = simd::load<4> (state[0] + 4 * h);  bandL[h] = simd::load<4> (state[1] + 4 * h);
            lowR[h] = simd::load<4> (state[2] + 4 * h);  bandR[h] = simd::load<4> (state[3] + 4 * h);
        }
        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const int n = std::min (chunkSize, numSamples - start);
            int counts[lanes] {};
            oscillateByVoice<W> (group, used, b, shape, chunk, n, counts);
            for (int k = 0; k < n * lanes; ++k)
                chunk.g[k] = std::min (2.0f * dsp::sinCyclesBlockwise (chunk.cutoffHz[k] * cyclesPerHz), 0.82f);
            for (int i = 0; i < n; ++i)
                for (int h = 0; h < 2; ++h)
                {
                    const int k = i * lanes + 4 * h;
                    const auto g = simd::load<4> (chunk.g + k), amp = simd::load<4> (chunk.amp + k);
                    bandL[h] = dsp::fastTanh (bandL[h] + g * (simd::load<4> (chunk.left + k) - lowL[h] - damping * bandL[h]));
                    lowL[h] += g * bandL[h];
                    bandR[h] = dsp::fastTanh (bandR[h] + g * (simd::load<4> (chunk.right + k) - lowR[h] - damping * bandR[h]));
                    lowR[h] += g * bandR[h];
                    simd::store (chunk.outL + k, lowL[h] * amp);
                    simd::store (chunk.outR + k, lowR[h] * amp);
                }
            // Summed in voice order, as one voice after the other would be.
            if (std::all_of (counts, counts + used, [n] (int c) { return c == n; }))
            {
                for (int i = 0; i < n; ++i)
                {
                    float sumL = left[start + i], sumR = right[start + i];
                    for (int j = 0; j < used; ++j)
                    {
                        sumL += chunk.outL[i * lanes + j];
                        sumR += chunk.outR[i * lanes + j];
                    }
                    left[start + i] = sumL;
                    right[start + i] = sumR;
                }
            }
            else
            {
                for (int j = 0; j < used; ++j)
                    for (int i = 0; i < counts[j]; ++i)
                    {
                        left[start + i] += chunk.outL[i * lanes + j];
                        right[start + i] += chunk.outR[i * lanes + j];
                    }
            }
        }
        for (int h = 0; h < 2; ++h)
        {
            simd::store (state[0] + 4 * h, lowL[h]);  simd::store (state[1] + 4 * h, bandL[h]);
            simd::store (state[2] + 4 * h, lowR[h]);  simd::store (state[3] + 4 * h, bandR[h]);
        }
        for (int j = 0; j < used; ++j)
        {
            group[j]->lowL = state[0][j];  group[j]->bandL = state[1][j];  group[j]->lowR = state[2][j];  group[j]->bandR = state[3][j];
        }
    }
}

} // namespace pelun::sulvo::poly::detail
