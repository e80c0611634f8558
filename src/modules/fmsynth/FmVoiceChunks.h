// The per-voice path of "fmsynth": a voice renders in chunks, first its envelopes and phases one
// sample after the other, then the sines and the drive over the whole chunk. The lanes fall back on
// it for a chunk in which a voice ends, and tests check the lanes against it (simd::Build::reference).
//
// Map. In lanes: only the second pass of a chunk, four samples of one voice to a vector (sines from
// the step tables, the carrier's series sine, the drive), where nothing depends on the sample
// before. Per sample: the envelopes and phases, whose stages can change at any sample.
#pragma once

#include "dsp/Constants.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/simd/Lanes.h"
#include "modules/fmsynth/FmKeysDsp.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace pelun::sulvo::fm::detail
{

constexpr float silentLevel = 0.0006f;   // below this a decaying voice ends

inline double advance (double& phase, double inc) noexcept
{
    phase += inc;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}

// A voice renders in chunks: first the envelopes and phases, one sample after the other, then the
// sines and the drive over the whole chunk, where nothing depends on the sample before and the
// compiler vectorises.
constexpr int chunkSize = ChunkRotation::size;
constexpr float inverseTwoPi = 1.0f / dsp::kTwoPiF;
constexpr float inaudibleThird = 1.0e-8f;

/** A chunk's start values of a constant-frequency sine, and its phase moved past the chunk. */
struct ChunkStart
{
    float sinStart, cosStart;

    static ChunkStart takeAndAdvance (double& phase, double inc, int count) noexcept
    {
        const ChunkStart start { dsp::sinCycles (phase), dsp::cosCycles (phase) };
        const double p = phase + double (count) * inc;
        phase = p - std::floor (p);
        return start;
    }
};

struct ChunkSettings
{
    float ageStep, plainMultiplier, depth, outScale, gainL, gainR;
    double carrierInc, modInc, thirdInc;
    bool held;
    bool rendersThisBlock;                       // sounding at the block's start
    const ChunkRotation* modRotation;
    const ChunkRotation* thirdRotation;          // prepared only while the transient partial sounds
};

/** One chunk of one voice, added into left and right (the chunk's first sample). */
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
inline void renderVoiceChunk (FmVoice& voice, const FmBlock& block, const ChunkSettings& settings, float* left, float* right,
                       int n) noexcept
{
    // Local copies the compiler can keep in registers, since the chunk's stores cannot touch them.
    FmVoice v = voice;
    const FmBlock b = block;
    const ChunkSettings c = settings;
    alignas (16) float carrier[chunkSize] {}, depth[chunkSize] {}, thirdGain[chunkSize] {};
    alignas (16) float fade[chunkSize] {}, level[chunkSize] {}, tailL[chunkSize] {}, tailR[chunkSize] {};
    float lastS = 0.0f;
    bool rendered = false;
    const ChunkRotation& modRotation = *c.modRotation;
    const ChunkRotation& thirdRotation = *c.thirdRotation;

    {
        // The transient partial only decays: once its level is far below the float's resolution
        // of the sum (under -150 dB), its sine is left out.
        const bool thirdAudible = HasThird && v.transEnv * b.thirdLevel > inaudibleThird;
        // Only a stolen voice has a tail, for a few hundred samples.
        const bool hasTail = v.tailL != 0.0f || v.tailR != 0.0f;
        // The fade-in is over after 2.2 ms: from then on it multiplies by one.
        const bool fading = ! CustomEnv && 450.0f * (v.age + c.ageStep) < 1.0f;
        int count = 0;
        for (; count < n; ++count)
        {
            bool multiplied = true;
            if constexpr (! CustomEnv)
            {
                v.level *= c.plainMultiplier;
            }
            else if (c.held && v.stage == stageAttack)
            {
                multiplied = false;
                v.level += b.attackInc;
                if (v.level >= 1.0f)
                {
                    v.level = 1.0f;
                    v.stage = stageDecay;
                }
            }
            else if (c.held && v.stage == stageDecay)
            {
                multiplied = false;
                v.level = b.sustain + (v.level - b.sustain) * b.decayCoef;
            }
            else
            {
                if (! c.held)
                    v.stage = stageRelease;
                v.level *= b.releaseCoef;
            }
            if (multiplied && v.level < silentLevel)
            {
                v.active = false;
                break;
            }

            v.age += c.ageStep;
            if (fading)
                fade[count] = std::min (450.0f * v.age, 1.0f);
            carrier[count] = float (advance (v.carrierPhase, c.carrierInc));
            v.modEnv *= b.modCoef;
            v.transEnv *= b.transCoef;
            depth[count] = (0.88f * v.modEnv + 0.12f) * c.depth;
            if (thirdAudible)
                thirdGain[count] = v.transEnv * b.thirdLevel;
            level[count] = (CustomEnv && b.shapedAttack && v.stage == stageAttack) ? v.level * v.level : v.level;
            if (hasTail)
            {
                tailL[count] = v.tailL;
                tailR[count] = v.tailR;
                v.tailL *= 0.965f;
                v.tailR *= 0.965f;
            }
        }

        const auto modStart = ChunkStart::takeAndAdvance (v.modPhase, c.modInc, count);
        ChunkStart thirdStart {};
        if constexpr (HasThird)
            thirdStart = ChunkStart::takeAndAdvance (v.thirdPhase, c.thirdInc, count);

        // Four samples at a time; the lanes past the count compute on stale values and are dropped.
        alignas (16) float sL[chunkSize], sR[chunkSize];
        for (int i = 0; i < count; i += 4)
        {
            const auto modSin = simd::load<4> (modRotation.cosSteps + i) * modStart.sinStart
                              + simd::load<4> (modRotation.sinSteps + i) * modStart.cosStart;
            auto m = modSin;
            if constexpr (SecondHarmonic)
            {
                const auto modCos = simd::load<4> (modRotation.cosSteps + i) * modStart.cosStart
                                  - simd::load<4> (modRotation.sinSteps + i) * modStart.sinStart;
                m += 2.0f * modSin * modCos * b.secondHarmonic;   // sin 2x = 2 sin x cos x
            }
            auto out = dsp::sinCyclesBlockwise (simd::load<4> (carrier + i) + simd::load<4> (depth + i) * m * inverseTwoPi);
            if constexpr (HasThird)
                if (thirdAudible)
                    out += (simd::load<4> (thirdRotation.cosSteps + i) * thirdStart.sinStart
                            + simd::load<4> (thirdRotation.sinSteps + i) * thirdStart.cosStart) * simd::load<4> (thirdGain + i);
            const auto drive = dsp::fastTanh (out * b.driveGain);
            const auto s = (fading ? simd::load<4> (fade + i) * drive : drive) * simd::load<4> (level + i) * c.outScale;
            if (hasTail)
            {
                simd::store (sL + i, simd::load<4> (tailL + i) + s * c.gainL);
                simd::store (sR + i, simd::load<4> (tailR + i) + s * c.gainR);
            }
            else
            {
                simd::store (sL + i, s * c.gainL);
                simd::store (sR + i, s * c.gainR);
            }
            if (i + 4 >= count)
                lastS = s[(count - 1) - i];
        }
        float* outL = left;
        float* outR = right;
        for (int i = 0; i < count; ++i)
        {
            outL[i] += sL[i];
            outR[i] += sR[i];
        }
        rendered = rendered || count > 0;
    }

    if (rendered)
    {
        v.lastL = lastS * c.gainL;
        v.lastR = lastS * c.gainR;
    }
    voice = v;
}

template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
inline void renderVoiceByVoice (FmVoice& v, const FmBlock& b, const ChunkSettings& c, float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples && v.active; start += chunkSize)
        renderVoiceChunk<CustomEnv, HasThird, SecondHarmonic> (v, b, c, left + start, right + start, std::min (chunkSize, numSamples - start));
    // The tail has long been inaudible: keep denormals out of the sum.
    if (std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
        v.tailL = v.tailR = 0.0f;
}

/** The reference the lanes are checked against: one voice after the other, each over chunks of samples. */
inline void renderByVoice (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                    float* left, float* right, int numSamples) noexcept
{
    const bool hasThird = b.thirdRatio > 0.0, secondHarmonic = b.secondHarmonic != 0.0f;
    const auto run = [&] (auto customEnv)
    {
        constexpr bool custom = decltype (customEnv)::value;
        for (std::size_t n = 0; n < FmSynth::numVoices; ++n)
        {
            auto& v = voices[n];
            if (! v.active)
                continue;
            const auto& c = settings[n];
            if (hasThird)
                secondHarmonic ? renderVoiceByVoice<custom, true, true> (v, b, c, left, right, numSamples)
                               : renderVoiceByVoice<custom, true, false> (v, b, c, left, right, numSamples);
            else
                secondHarmonic ? renderVoiceByVoice<custom, false, true> (v, b, c, left, right, numSamples)
                               : renderVoiceByVoice<custom, false, false> (v, b, c, left, right, numSamples);
        }
    };
    if (b.customEnv)
        run (std::true_type {});
    else
        run (std::false_type {});
}

/** Every active voice and its tail added into left and right: across the lanes in the build chosen
    for the process, or one voice after the other under simd::Build::reference. The lanes read the
    step tables side by side. */
void renderBlock (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                  const FmLaneTables* mod, const FmLaneTables* third, FmLaneChunk& chunk, float* left, float* right,
                  int numSamples) noexcept;

} // namespace pelun::sulvo::fm::detail
