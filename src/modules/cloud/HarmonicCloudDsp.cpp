// The sound of "cloud": voices started per note, the voice loop and the ensemble.
#include "modules/cloud/HarmonicCloudDsp.h"

#include "dsp/FastSine.h"
#include "modules/shared/SynthVoices.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::cloud
{
namespace
{
// One row of fixed settings per mode. makeCloudBlock copies a row into the block, converting only
// the ensemble rate to a per-sample step; autoChordInterval reads the interval alone.
struct ModeConstants
{
    float tone0, toneSq;                  // tone coefficient 0 + sq × tone²
    float vibrato, panDrift;
    bool smoothAttack;
    // The rate is in cycles per second; the two bases and the depth are tap delays in seconds,
    // which renderEnsemble multiplies by the sample rate.
    double ensembleRate, baseA, baseB, depth;
    float tapSmoothing;
    double interval;                      // seconds between automatic chords
};

// Rows are picked by the numeric value of Mode, so their order must follow the enum. Each base
// must exceed its depth, or a tap would reach ahead of the write position; the longest tap is
// 0.063 + 0.0055 = 0.0685 s, well inside the 0.22 s that resize provides.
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
    // Guards the index for a position equal to size: i0 becomes the last sample and frac 1, which
    // yields line[0], the right neighbour on the circle.
    if (i0 >= size)
        i0 = size - 1;
    const auto frac = static_cast<float> (position - static_cast<double> (i0));
    const auto i1 = i0 + 1 == size ? 0 : i0 + 1;
    return line[i0] + (line[i1] - line[i0]) * frac;
}

// Size must be positive, or a negative position would never leave the first loop. Adding size to a
// tiny negative position can round to size itself, which the second loop then brings to 0.
double wrapInto (double position, double size) noexcept
{
    while (position < 0.0)
        position += size;
    while (position >= size)
        position -= size;
    return position;
}

/** One voice over n samples, added into the sums; a voice whose envelope ends stops there. */
void renderVoice (Voice& v, const CloudBlock& b, float* sumL, float* sumR, int n) noexcept
{
    const auto step = v.frequency / b.sampleRate;
    // The floors keep very short or zero times from dividing by zero.
    const auto invAttack = 1.0f / std::max (v.attack, 0.005f);
    const auto invRelease = 1.0f / std::max (v.release, 0.01f);
    // Age starts counting only after the delay has run out, so the delay is not part of the end.
    const auto end = v.attack + v.release;
    // Pan 0..1 maps to a quarter cycle, so that the squares of the cosine and sine gains sum to
    // one: 0.5 gives 0.125 cycles and about 0.707 on both sides.
    const auto fixedPan = std::clamp (v.pan, 0.06f, 0.94f) * 0.25f;   // without drift, in cycles
    const auto fixedLeft = dsp::cosCycles (fixedPan), fixedRight = dsp::sinCycles (fixedPan);
    const auto dt = b.dt, s = b.shimmer, h = b.harmonic;
    for (int i = 0; i < n; ++i)
    {
        // A waiting voice adds nothing and its phases and LFO stand still, so it begins at exactly
        // the phases drawn for it.
        if (v.delay > 0.0f)
        {
            v.delay -= dt;
            continue;
        }
        v.age += dt;
        if (v.age >= end)
        {
            // Clearing the flag frees the slot for pickVoice. The rest of the chunk needs no
            // writing, as this voice only adds to the sums.
            v.active = false;
            break;
        }
        float env;
        if (v.age < v.attack)
        {
            const auto x = v.age * invAttack;
            env = b.smoothAttack ? x * x * (3.0f - 2.0f * x) : x;
        }
        else
        {
            // The fall is steeper than linear at first: halfway through the release the envelope
            // is 0.5^2.1, about 0.23. The max keeps rounding from handing pow a negative base.
            env = std::pow (std::max (0.0f, 1.0f - (v.age - v.attack) * invRelease), 2.1f);
        }

        v.lfoPhase += v.lfoRate * dt;
        if (v.lfoPhase >= 1.0f)
            v.lfoPhase -= 1.0f;
        const auto q = dsp::sinCycles (v.lfoPhase);

        // One vibrato increment drives all three phases, so they stay locked at 1, 1/2 and 2 times
        // the voice's frequency. With a vibrato of 0.0055, a 440 Hz voice swings by about 2.4 Hz
        // either way.
        const auto inc = (1.0 + q * b.vibrato) * step;
        v.phase1 = dsp::wrapCycles (v.phase1 + inc);
        v.phase2 = dsp::wrapCycles (v.phase2 + inc * 0.5);
        v.phase3 = dsp::wrapCycles (v.phase3 + 2.0 * inc);

        const auto s1 = dsp::sinCycles (v.phase1);
        float wave, layerGain;
        if (v.layer == air)
        {
            wave = s1;
            layerGain = b.airGain;
        }
        else if (v.layer == octave)
        {
            wave = 0.78f * s1 + 0.22f * s * dsp::sinCycles (v.phase3);
            layerGain = b.octaveGain;
        }
        else
        {
            // A triangle from the same phase as s1: 1 at phase 0, 0 at 0.25 and -1 at 0.5.
            const auto tri = 4.0f * std::abs (static_cast<float> (v.phase1) - 0.5f) - 1.0f;
            const auto s3 = dsp::sinCycles (v.phase3);
            layerGain = 1.0f;
            // The mode is the block's, not the one the voice was started in, so body voices
            // already ringing change their wave with the mode.
            switch (b.mode)
            {
                case Mode::shimmer:
                    // Doubling the wrapped phase 3 stays continuous, since its wrap of one cycle
                    // becomes two whole cycles; the result is the fourth harmonic.
                    wave = 0.6f * s1 + 0.72f * h * s3 + 0.34f * s * dsp::sinCycles (2.0 * v.phase3);
                    break;
                case Mode::cloud:
                    // The second factor is a tremolo at twice the LFO rate, between 0.36 and 1.
                    wave = (0.55f * s1 + 0.45f * tri + 0.55f * h * s3)
                         * (0.68f + 0.32f * dsp::sinCycles (2.0 * v.lfoPhase));
                    break;
                case Mode::swell:
                default:
                    wave = 0.28f * s1 + 0.62f * tri + 0.22f * dsp::sinCycles (v.phase2) + 0.52f * h * s3;
                    break;
            }
        }

        // The level scales the voices before the ensemble, so it also sets how hard they drive the
        // tanh stages, and echoes already in the lines ring on when it drops.
        const auto a = 1.45f * layerGain * env * wave * v.gain * b.level;
        if (b.panDrift != 0.0f)
        {
            const auto p = std::clamp (v.pan + b.panDrift * q, 0.06f, 0.94f) * 0.25f;   // in cycles
            sumL[i] += a * dsp::cosCycles (p);
            sumR[i] += a * dsp::sinCycles (p);
        }
        else
        {
            sumL[i] += a * fixedLeft;
            sumR[i] += a * fixedRight;
        }
    }
}
} // namespace

CloudBlock makeCloudBlock (Mode mode, float bloom, float shimmer, float tone, float level, double sampleRate) noexcept
{
    const auto& k = kModes[(std::size_t) mode];
    CloudBlock block;
    block.mode = mode;
    block.shimmer = shimmer;
    block.level = level;
    // With tone in 0..1 the rows stay inside these bounds (the second reaches 0.08 + 0.76 = 0.84);
    // the clamp matters for values outside that range or edited rows.
    block.toneCoeff = std::clamp (k.tone0 + k.toneSq * tone * tone, 0.02f, 0.88f);

    const auto s = shimmer, b = bloom;
    float h, octaveGain, airGain, feedback, wet;
    // For knobs in 0..1 the feedback peaks at 0.66, 0.72 and 0.30 in the cases below. It has to
    // stay under 1 for the echoes to die away.
    switch (mode)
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
    block.harmonic = h;
    block.octaveGain = octaveGain;
    block.airGain = airGain;
    block.feedback = feedback;
    block.wet = wet;
    // The dry part gives way as the wet part grows: wet 0.62 leaves 0.783.
    block.dry = 1.0f - 0.35f * wet;
    block.dt = static_cast<float> (1.0 / sampleRate);
    block.sampleRate = sampleRate;

    block.vibrato = k.vibrato;
    block.panDrift = k.panDrift;
    block.smoothAttack = k.smoothAttack;
    block.ensembleStep = k.ensembleRate / sampleRate;
    block.baseA = k.baseA;
    block.baseB = k.baseB;
    block.depth = k.depth;
    block.tapSmoothing = k.tapSmoothing;
    return block;
}

double autoChordInterval (Mode mode) noexcept
{
    return kModes[(std::size_t) mode].interval;
}

//==================================================================================================
void HarmonicCloudDsp::resize (double sampleRate)
{
    // 0.22 s is 10560 samples at 48 kHz. Both lines must share one length, because renderEnsemble
    // uses a single write index and the size of lineA for both. This allocates and clears the
    // echoes but leaves the voices as they are.
    const auto length = std::max<std::size_t> (2048, static_cast<std::size_t> (0.22 * sampleRate));
    lineA.assign (length, 0.0f);
    lineB.assign (length, 0.0f);
    writeIndex = 0;
    toneL = toneR = 0.0f;
    ensemblePhase = 0.0;
    tapA = tapB = 0.0f;
}

// Takes the first idle voice, else the one with the greatest age. A voice still in its delay has
// age 0, so it is the last to be taken over; a stolen voice is cut at once.
Voice& HarmonicCloudDsp::pickVoice() noexcept
{
    std::size_t oldest = 0;
    for (std::size_t i = 0; i < kNumVoices; ++i)
    {
        if (! voiceBank[i].active)
            return voiceBank[i];
        if (voiceBank[i].age > voiceBank[oldest].age)
            oldest = i;
    }
    return voiceBank[oldest];
}

void HarmonicCloudDsp::spawnNoteVoices (double frequencyHz, float velocity, float bloom, float shimmer, Mode mode,
                                        double sampleRate, dsp::SeededRandom& random) noexcept
{
    const auto f = frequencyHz;
    // The floor keeps even a velocity of 0 audible.
    const auto v = std::clamp (velocity, 0.2f, 1.0f);
    const auto b = bloom, s = shimmer;
    auto rnd = [&random] { return random.nextFloat(); };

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
    // Spread is the full width of the detuning: 0.004 at twice 220 Hz gives 439.12 to 440.88 Hz.
    auto detuned = [&] (double multiple, double spread) { return multiple * f * (1.0 + (rnd() - 0.5) * spread); };

    switch (mode)
    {
        case Mode::shimmer:
        {
            start (body, f, phase3Random, 0.0f, 0.045f + 0.48f * b, 0.9f + 2.4f * b, 0.14f * v,
                   0.5f + (rnd() - 0.5f) * 0.24f, 0.48f, 0.3f);
            // The octave goes to one side at random, and the air voice below takes the mirrored
            // side.
            const auto pan = rnd() > 0.5f ? 0.18f : 0.82f;
            start (octave, detuned (2.0, 0.004), phase3Random, 0.03f + 0.1f * b, 0.1f + 0.65f * b, 1.35f + 2.95f * b,
                   0.16f * v, pan, 0.62f, 0.35f);
            // Leaves out the air layer when it would be faint or when four times the note reaches
            // 0.36 of the sample rate; at 48 kHz that is a note of 4320 Hz. The margin below half
            // the rate leaves room for detuning and vibrato.
            if (s > 0.12f && 0.36 * sampleRate > 4.0 * f)
                start (air, detuned (4.0, 0.005), phase1Only, 0.08f + 0.18f * b, 0.16f + 0.85f * b, 1.45f + 3.1f * b,
                       0.11f * v, 1.0f - pan, 0.85f, 0.45f);
            break;
        }
        case Mode::cloud:
        {
            // Bloom staggers the later body voices further apart: the third waits 0.095 s at bloom
            // 0 and 0.266 s at 1.
            const auto spread = 0.5f + 0.9f * b;
            start (body, 0.9932 * f, allRandom, 0.0f, 0.24f + 1.4f * b, 1.6f + 3.2f * b, 0.115f * v, 0.14f, 0.42f, 0.25f);
            start (body, f, allRandom, 0.09f * spread, 0.34f + 1.4f * b, 1.6f + 3.2f * b, 0.115f * v, 0.5f, 0.73f, 0.25f);
            start (body, 1.0068 * f, allRandom, 0.19f * spread, 0.44f + 1.4f * b, 1.6f + 3.2f * b, 0.115f * v, 0.86f,
                   1.04f, 0.25f);
            start (octave, detuned (2.0, 0.011), phase1Only, 0.14f + 0.22f * b, 0.32f + 1.45f * b, 1.75f + 3.25f * b,
                   0.125f * v, rnd() > 0.5f ? 0.2f : 0.8f, 0.78f, 0.4f);
            break;
        }
        case Mode::swell:
        default:
            start (body, detuned (1.0, 0.0022), allRandom, 0.0f, 0.16f + 1.15f * b, 1.05f + 2.65f * b, 0.19f * v,
                   0.34f + 0.32f * rnd(), 0.22f, 0.18f);
            start (octave, detuned (2.0, 0.003), phase1Only, 0.06f + 0.16f * b, 0.30f + 1.35f * b, 1.25f + 2.85f * b,
                   0.12f * v, 0.26f + 0.48f * rnd(), 0.34f, 0.22f);
            break;
    }
}

void HarmonicCloudDsp::render (const CloudBlock& block, float* left, float* right, int numSamples) noexcept
{
    // The sum buffers are reused for each chunk, so they are cleared before the voices add to
    // them.
    for (int offset = 0; offset < numSamples; offset += chunk)
    {
        const int n = std::min (chunk, numSamples - offset);
        std::fill_n (sumL.begin(), n, 0.0f);
        std::fill_n (sumR.begin(), n, 0.0f);

        // Voice by voice over the chunk: each sample still sums the voices in index order.
        for (auto& v : voiceBank)
            if (v.active)
                renderVoice (v, block, sumL.data(), sumR.data(), n);

        // Runs even when no voice is active, so that the echoes in the lines can fade out.
        renderEnsemble (block, left + offset, right + offset, n);
    }
}

void HarmonicCloudDsp::renderEnsemble (const CloudBlock& block, float* left, float* right, int n) noexcept
{
    const auto c = block.toneCoeff, feedback = block.feedback, dry = block.dry, wet = block.wet;
    const auto sr = block.sampleRate;
    const auto size = static_cast<double> (lineA.size());
    for (int i = 0; i < n; ++i)
    {
        toneL += (sumL[(std::size_t) i] - toneL) * c;
        toneR += (sumR[(std::size_t) i] - toneR) * c;

        ensemblePhase += block.ensembleStep;
        if (ensemblePhase >= 1.0)
            ensemblePhase -= 1.0;
        // Sine and cosine put the two tap movements a quarter cycle apart, so the sides do not
        // shift together.
        const auto sine = dsp::sinCycles (ensemblePhase), cosine = dsp::cosCycles (ensemblePhase);
        const auto w = static_cast<double> (writeIndex);
        const auto valueA = readLine (lineA, wrapInto (w - (sine * block.depth + block.baseA) * sr, size));
        const auto valueB = readLine (lineB, wrapInto (w - (cosine * block.depth + block.baseB) * sr, size));
        tapA += (valueA - tapA) * block.tapSmoothing;
        tapB += (valueB - tapB) * block.tapSmoothing;
        // The feedback crosses over: each line is fed by the other's tap and its own side's input.
        // The tanh bounds what is stored, whatever the voices add up to.
        lineA[writeIndex] = synth::tanhViaExp (tapB * feedback + toneL);
        lineB[writeIndex] = synth::tanhViaExp (tapA * feedback + toneR);
        if (++writeIndex == lineA.size())
            writeIndex = 0;

        left[i] = synth::tanhViaExp (toneL * dry + tapA * wet);
        right[i] = synth::tanhViaExp (toneR * dry + tapB * wet);
    }
}

} // namespace pelun::sulvo::cloud
