// The graph node of "cloud".
#include "modules/cloud/HarmonicCloudNode.h"
#include "dsp/FreshSeeds.h"

#include "dsp/FastSine.h"
#include "dsp/Pitch.h"
#include "modules/shared/SynthNodeSupport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
using cloud::Mode;

struct ModeConstants
{
    float tone0, toneSq;                  // tone coefficient 0 + sq × tone²
    float vibrato, panDrift;
    bool smoothAttack;
    double ensembleRate, baseA, baseB, depth;
    float tapSmoothing;
    double interval;                      // seconds between automatic chords
};

constexpr std::array<ModeConstants, 3> kModes {{
    { 0.025f, 0.52f, 0.0012f, 0.0f,  true,  0.24, 0.019, 0.024, 0.0014, 0.22f, 2.1 },
    { 0.08f,  0.76f, 0.0022f, 0.14f, false, 0.68, 0.029, 0.038, 0.0032, 0.42f, 1.85 },
    { 0.04f,  0.62f, 0.0055f, 0.26f, true,  0.42, 0.047, 0.063, 0.0055, 0.22f, 2.4 },
}};

/** Linear interpolation in a circular line at a fractional position in [0, size). */
float readLine (const std::vector<float>& line, double position) noexcept
{
    const auto size = line.size();
    auto i0 = static_cast<std::size_t> (position);
    if (i0 >= size)
        i0 = size - 1;
    const auto frac = static_cast<float> (position - static_cast<double> (i0));
    const auto i1 = i0 + 1 == size ? 0 : i0 + 1;
    return line[i0] + (line[i1] - line[i0]) * frac;
}

double wrapInto (double position, double size) noexcept
{
    while (position < 0.0)
        position += size;
    while (position >= size)
        position -= size;
    return position;
}
} // namespace

HarmonicCloudNode::HarmonicCloudNode (SharedMusicalContext& context)
    : HarmonicCloudNode (context, dsp::freshSeed())
{
}

HarmonicCloudNode::HarmonicCloudNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Harmonic Cloud", context, false, cloud::kParams, BlockEnd::full), random (seed)
{
    // Sized for the default rate at once, so that a block before any prepare needs no allocation.
    resizeLines (currentSampleRate);
}

HarmonicCloudNode::~HarmonicCloudNode() = default;

void HarmonicCloudNode::resizeLines (double sampleRate)
{
    const auto length = std::max<std::size_t> (2048, static_cast<std::size_t> (0.22 * sampleRate));
    lineA.assign (length, 0.0f);
    lineB.assign (length, 0.0f);
    writeIndex = 0;
    toneL = toneR = 0.0f;
    ensemblePhase = 0.0;
    tapA = tapB = 0.0f;
}

void HarmonicCloudNode::prepareDsp (double sampleRate, int)
{
    resizeLines (sampleRate);             // voices, timers and mode carry on
}

void HarmonicCloudNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    mode.exchange (synth::modeIndex (cloud::kModeNames, desc.cloudMode.toStdString()));
}

HarmonicCloudNode::Voice& HarmonicCloudNode::pickVoice() noexcept
{
    std::size_t oldest = 0;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        if (! voiceBank[i].active)
            return voiceBank[i];
        if (voiceBank[i].age > voiceBank[oldest].age)
            oldest = i;
    }
    return voiceBank[oldest];
}

void HarmonicCloudNode::spawnNoteVoices (float note, float velocity, float bloom, float shimmer, int voiceMode) noexcept
{
    const auto n = std::clamp (static_cast<double> (note) + 12.0 * octaveShift.load(), 21.0, 108.0);
    const auto f = dsp::noteHzPrecise (n);
    const auto v = std::clamp (velocity, 0.2f, 1.0f);
    const auto b = bloom, s = shimmer;
    auto rnd = [this] { return random.nextFloat(); };

    // Every voice is overwritten whole; phase 1 is always drawn, the others where flagged, else 0.
    constexpr int phase1Only = 0, phase2Random = 2, phase3Random = 4, allRandom = 7;
    auto start = [&] (int layer, double frequency, int randomPhases, float delay, float attack, float release,
                      float gain, float pan, float lfoBase, float lfoSpread)
    {
        auto& voice = pickVoice();
        voice = Voice {};
        voice.active = true;
        voice.layer = layer;
        voice.frequency = frequency;
        voice.phase1 = rnd();
        if ((randomPhases & phase2Random) != 0)
            voice.phase2 = rnd();
        if ((randomPhases & phase3Random) != 0)
            voice.phase3 = rnd();
        voice.delay = delay;
        voice.attack = attack;
        voice.release = release;
        voice.gain = gain;
        voice.pan = pan;
        voice.lfoRate = lfoBase + lfoSpread * rnd();
        voice.lfoPhase = rnd();
    };
    auto detuned = [&] (double multiple, double spread) { return multiple * f * (1.0 + (rnd() - 0.5) * spread); };

    switch (Mode (voiceMode))
    {
        case Mode::shimmer:
        {
            start (cloud::body, f, phase3Random, 0.0f, 0.045f + 0.48f * b, 0.9f + 2.4f * b, 0.14f * v,
                   0.5f + (rnd() - 0.5f) * 0.24f, 0.48f, 0.3f);
            const auto pan = rnd() > 0.5f ? 0.18f : 0.82f;
            start (cloud::octave, detuned (2.0, 0.004), phase3Random, 0.03f + 0.1f * b, 0.1f + 0.65f * b, 1.35f + 2.95f * b,
                   0.16f * v, pan, 0.62f, 0.35f);
            if (s > 0.12f && 0.36 * currentSampleRate > 4.0 * f)
                start (cloud::air, detuned (4.0, 0.005), phase1Only, 0.08f + 0.18f * b, 0.16f + 0.85f * b, 1.45f + 3.1f * b,
                       0.11f * v, 1.0f - pan, 0.85f, 0.45f);
            break;
        }
        case Mode::cloud:
        {
            const auto spread = 0.5f + 0.9f * b;
            start (cloud::body, 0.9932 * f, allRandom, 0.0f, 0.24f + 1.4f * b, 1.6f + 3.2f * b, 0.115f * v, 0.14f, 0.42f, 0.25f);
            start (cloud::body, f, allRandom, 0.09f * spread, 0.34f + 1.4f * b, 1.6f + 3.2f * b, 0.115f * v, 0.5f, 0.73f, 0.25f);
            start (cloud::body, 1.0068 * f, allRandom, 0.19f * spread, 0.44f + 1.4f * b, 1.6f + 3.2f * b, 0.115f * v, 0.86f,
                   1.04f, 0.25f);
            start (cloud::octave, detuned (2.0, 0.011), phase1Only, 0.14f + 0.22f * b, 0.32f + 1.45f * b, 1.75f + 3.25f * b,
                   0.125f * v, rnd() > 0.5f ? 0.2f : 0.8f, 0.78f, 0.4f);
            break;
        }
        case Mode::swell:
        default:
            start (cloud::body, detuned (1.0, 0.0022), allRandom, 0.0f, 0.16f + 1.15f * b, 1.05f + 2.65f * b, 0.19f * v,
                   0.34f + 0.32f * rnd(), 0.22f, 0.18f);
            start (cloud::octave, detuned (2.0, 0.003), phase1Only, 0.06f + 0.16f * b, 0.30f + 1.35f * b, 1.25f + 2.85f * b,
                   0.12f * v, 0.26f + 0.48f * rnd(), 0.34f, 0.22f);
            break;
    }
}

void HarmonicCloudNode::playChord (float bloom, float shimmer, int voiceMode) noexcept
{
    const int root = context.chordRootNote.load();
    const int size = std::max (std::clamp (context.chordSize.load(), 0, SharedMusicalContext::maxChordSize), 1);
    const int notes = Mode (voiceMode) == Mode::cloud ? 2 : 3;
    for (int i = 0; i < notes; ++i)
    {
        const int j = 2 * i;
        const int index = (j + int (random.next() >> 63)) % size;
        const int interval = context.chordIntervals[(std::size_t) index].load();
        spawnNoteVoices (float (root + 12 + interval), 0.78f, bloom, shimmer, voiceMode);
    }
}

void HarmonicCloudNode::renderBlock (BlockIO& io) noexcept
{
    const auto bloom = currentParam (cloud::bloomSlot);
    const auto shimmer = currentParam (cloud::shimmerSlot);
    const auto tone = currentParam (cloud::toneSlot);
    const auto level = currentParam (cloud::levelSlot);
    const int blockMode = std::clamp (mode.load(), 0, 2);
    const auto& k = kModes[(std::size_t) blockMode];
    const auto sr = currentSampleRate;
    const auto blockSeconds = io.numSamples / sr;

    // All of a block's notes start at its first sample; note-offs are left to the envelopes.
    synth::forEachNoteOn (io.midi, [&] (int note, int velocity) {
        midiHold = midiHoldSeconds;
        spawnNoteVoices (float (note), float (velocity) / 127.0f, bloom, shimmer, blockMode);
    });
    midiHold = std::max (0.0, midiHold - blockSeconds);

    if (context.playing.load() && ! io.muted && midiHold <= 0.0)
    {
        autoTimer += blockSeconds;
        if (autoTimer >= k.interval)
        {
            autoTimer = 0.0;
            playChord (bloom, shimmer, blockMode);
        }
    }

    const auto c = std::clamp (k.tone0 + k.toneSq * tone * tone, 0.02f, 0.88f);
    const auto s = shimmer, b = bloom;
    float h, octaveGain, airGain, feedback, wet;
    switch (Mode (blockMode))
    {
        case Mode::shimmer:
            h = 0.18f + 0.62f * s; octaveGain = 0.28f + 1.15f * s; airGain = 1.05f * s * s;
            feedback = 0.34f + 0.32f * s; wet = 0.28f + 0.34f * s;
            break;
        case Mode::cloud:
            h = 0.40f * s; octaveGain = 0.88f * s; airGain = 0.42f * s * s;
            feedback = 0.48f + 0.24f * b; wet = 0.46f + 0.24f * b;
            break;
        case Mode::swell:
        default:
            h = 0.32f * s; octaveGain = 0.68f * s; airGain = 0.42f * s * s;
            feedback = 0.16f + 0.14f * b; wet = 0.14f + 0.12f * s;
            break;
    }
    const auto dry = 1.0f - 0.35f * wet;
    const auto dt = static_cast<float> (1.0 / sr);
    const auto size = static_cast<double> (lineA.size());
    const auto ensembleStep = k.ensembleRate / sr;

    for (int offset = 0; offset < io.numSamples; offset += chunk)
    {
        const int n = std::min (chunk, io.numSamples - offset);
        std::fill_n (sumL.begin(), n, 0.0f);
        std::fill_n (sumR.begin(), n, 0.0f);

        // Voice by voice over the chunk: each sample still sums the voices in index order.
        for (auto& v : voiceBank)
        {
            if (! v.active)
                continue;
            const auto step = v.frequency / sr;
            const auto invAttack = 1.0f / std::max (v.attack, 0.005f);
            const auto invRelease = 1.0f / std::max (v.release, 0.01f);
            const auto end = v.attack + v.release;
            const auto fixedPan = std::clamp (v.pan, 0.06f, 0.94f) * 0.25f;   // without drift, in cycles
            const auto fixedLeft = dsp::cosCycles (fixedPan), fixedRight = dsp::sinCycles (fixedPan);
            for (int i = 0; i < n; ++i)
            {
                if (v.delay > 0.0f)
                {
                    v.delay -= dt;
                    continue;
                }
                v.age += dt;
                if (v.age >= end)
                {
                    v.active = false;
                    break;
                }
                float env;
                if (v.age < v.attack)
                {
                    const auto x = v.age * invAttack;
                    env = k.smoothAttack ? x * x * (3.0f - 2.0f * x) : x;
                }
                else
                {
                    env = std::pow (std::max (0.0f, 1.0f - (v.age - v.attack) * invRelease), 2.1f);
                }

                v.lfoPhase += v.lfoRate * dt;
                if (v.lfoPhase >= 1.0f)
                    v.lfoPhase -= 1.0f;
                const auto q = dsp::sinCycles (v.lfoPhase);

                const auto inc = (1.0 + q * k.vibrato) * step;
                v.phase1 = dsp::wrapCycles (v.phase1 + inc);
                v.phase2 = dsp::wrapCycles (v.phase2 + inc * 0.5);
                v.phase3 = dsp::wrapCycles (v.phase3 + 2.0 * inc);

                const auto s1 = dsp::sinCycles (v.phase1);
                float wave, layerGain;
                if (v.layer == cloud::air)
                {
                    wave = s1;
                    layerGain = airGain;
                }
                else if (v.layer == cloud::octave)
                {
                    wave = 0.78f * s1 + 0.22f * s * dsp::sinCycles (v.phase3);
                    layerGain = octaveGain;
                }
                else
                {
                    const auto tri = 4.0f * std::abs (static_cast<float> (v.phase1) - 0.5f) - 1.0f;
                    const auto s3 = dsp::sinCycles (v.phase3);
                    layerGain = 1.0f;
                    switch (Mode (blockMode))
                    {
                        case Mode::shimmer:
                            wave = 0.6f * s1 + 0.72f * h * s3 + 0.34f * s * dsp::sinCycles (2.0 * v.phase3);
                            break;
                        case Mode::cloud:
                            wave = (0.55f * s1 + 0.45f * tri + 0.55f * h * s3)
                                 * (0.68f + 0.32f * dsp::sinCycles (2.0 * v.lfoPhase));
                            break;
                        case Mode::swell:
                        default:
                            wave = 0.28f * s1 + 0.62f * tri + 0.22f * dsp::sinCycles (v.phase2) + 0.52f * h * s3;
                            break;
                    }
                }

                const auto a = 1.45f * layerGain * env * wave * v.gain * level;
                if (k.panDrift != 0.0f)
                {
                    const auto p = std::clamp (v.pan + k.panDrift * q, 0.06f, 0.94f) * 0.25f;   // in cycles
                    sumL[(std::size_t) i] += a * dsp::cosCycles (p);
                    sumR[(std::size_t) i] += a * dsp::sinCycles (p);
                }
                else
                {
                    sumL[(std::size_t) i] += a * fixedLeft;
                    sumR[(std::size_t) i] += a * fixedRight;
                }
            }
        }

        for (int i = 0; i < n; ++i)
        {
            toneL += (sumL[(std::size_t) i] - toneL) * c;
            toneR += (sumR[(std::size_t) i] - toneR) * c;

            ensemblePhase += ensembleStep;
            if (ensemblePhase >= 1.0)
                ensemblePhase -= 1.0;
            const auto sine = dsp::sinCycles (ensemblePhase), cosine = dsp::cosCycles (ensemblePhase);
            const auto w = static_cast<double> (writeIndex);
            const auto valueA = readLine (lineA, wrapInto (w - (sine * k.depth + k.baseA) * sr, size));
            const auto valueB = readLine (lineB, wrapInto (w - (cosine * k.depth + k.baseB) * sr, size));
            tapA += (valueA - tapA) * k.tapSmoothing;
            tapB += (valueB - tapB) * k.tapSmoothing;
            lineA[writeIndex] = synth::tanhViaExp (tapB * feedback + toneL);
            lineB[writeIndex] = synth::tanhViaExp (tapA * feedback + toneR);
            if (++writeIndex == lineA.size())
                writeIndex = 0;

            io.left[offset + i] = synth::tanhViaExp (toneL * dry + tapA * wet);
            io.right[offset + i] = synth::tanhViaExp (toneR * dry + tapB * wet);
        }
    }
}

} // namespace pelun::sulvo
