// The string maths of "pluck".
#include "modules/pluck/KarplusStringDsp.h"

#include "dsp/FastTanh.h"
#include "dsp/simd/Dispatch.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::pluck
{

namespace
{
// The longest loop is that of a 2048-sample line at 48 kHz, scaled with the rate so that the lowest
// note keeps its pitch at high rates. The shortest is 18 samples, fewer below 48 kHz: scaling it up
// too would hold every rate's highest notes at 2667 Hz.
constexpr double referenceRate = 48000.0;
constexpr int referenceLineSize = 2048;
constexpr double referenceMinLoop = 18.0;

struct ModeInfo
{
    float smoothScale, smoothOffset;   // noise smoothing b = scale × pick + offset
    float pickScale, pickOffset;       // pick position as a share of the line
    float comb;                        // pick-position comb coefficient
    float loopLowpassBase;
};

constexpr std::array<ModeInfo, 4> kModes {{
    { 0.42f, 0.14f, 0.36f, 0.12f, 0.42f, 0.22f },   // pluck
    { 0.5f,  0.28f, 0.36f, 0.12f, 0.42f, 0.34f },   // harp
    { 0.48f, 0.48f, 0.16f, 0.07f, 0.55f, 0.34f },   // koto
    { 0.52f, 0.42f, 0.36f, 0.12f, 0.42f, 0.34f },   // sitar
}};

const ModeInfo& infoOf (Mode mode) noexcept { return kModes[std::size_t (std::clamp (int (mode), 0, 3))]; }
} // namespace

PluckBlock makePluckBlock (const PluckParams& params, Mode mode) noexcept
{
    const auto knob = [&params] (PluckSlot slot) { return std::clamp (params[slot], 0.0f, 1.0f); };
    const float damp = knob (dampSlot);

    PluckBlock b;
    b.mode = mode;
    b.lowpass = std::clamp (0.6f * damp + infoOf (mode).loopLowpassBase, 0.18f, 0.94f);
    b.feedback = std::clamp (0.945f + 0.05f * knob (decaySlot), 0.94f, 0.9965f);
    b.lowpassDelay = (1.0 - double (b.lowpass)) / double (b.lowpass);
    b.body = knob (bodySlot);
    b.bridgeLevel = 0.35f * damp + 0.48f;
    return b;
}

PluckExcitation makePluckExcitation (Mode mode, float pick) noexcept
{
    const auto& info = infoOf (mode);
    const float p = std::clamp (pick, 0.0f, 1.0f);
    return { info.smoothScale * p + info.smoothOffset, info.pickScale * p + info.pickOffset, info.comb };
}

KarplusStrings::KarplusStrings (std::uint64_t seed) : random (seed)
{
    prepare (referenceRate);
}

void KarplusStrings::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : referenceRate;
    const double scale = sampleRate / referenceRate;
    int size = referenceLineSize;
    while (double (size) < double (referenceLineSize) * scale)
        size *= 2;

    lineSize = size;
    lines.assign (numVoices * std::size_t (size), 0.0f);
    minLoop = referenceMinLoop * std::min (scale, 1.0);
    voices.fill (KarplusVoice {});
}

void KarplusStrings::beginBlock (Mode mode, int octaveShift, float pick) noexcept
{
    blockMode = mode;
    blockOctaveShift = std::clamp (octaveShift, -2, 2);
    blockPick = std::clamp (pick, 0.0f, 1.0f);
}

void KarplusStrings::noteOn (int note, int velocity) noexcept
{
    const int n = std::clamp (note + 12 * blockOctaveShift, 24, 102);

    // The first idle string, else the one that has rung longest.
    std::size_t index = 0;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        if (! voices[i].active)
        {
            index = i;
            break;
        }
        if (voices[i].age > voices[index].age)
            index = i;
    }

    auto& v = voices[index];
    v = KarplusVoice {};
    v.active = true;
    v.delay = std::clamp (sampleRate / double (synth::noteHz (n)), minLoop, maxDelay());
    v.pan = std::clamp (float (n - 60) * 0.03f, -0.85f, 0.85f);

    const int length = int (std::ceil (v.delay)) + 2;
    v.writeIndex = length;
    float* line = lineOf (index);
    std::fill (line, line + lineSize, 0.0f);

    const auto excitation = makePluckExcitation (blockMode, blockPick);
    const float smoothing = excitation.smoothing;
    const float amplitude = float (std::clamp (velocity, 0, 127)) / 127.0f * 0.95f;
    float y = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        y += (2.0f * random.nextFloat() - 1.0f - y) * smoothing;
        line[i] = amplitude * y;
    }

    // Plucking at a point along the string cancels the harmonics that have a node there.
    const int pickPos = std::max (2, int (excitation.pickFraction * float (length)));
    for (int i = length - 1; i >= pickPos; --i)
        line[i] -= excitation.comb * line[i - pickPos];

    float mean = 0.0f;
    for (int i = 0; i < length; ++i)
        mean += line[i];
    mean /= float (length);
    for (int i = 0; i < length; ++i)
        line[i] -= mean;
}

/** One string over a block: its state in locals, one sample at a time. */
class KarplusStrings::StringRun
{
public:
    StringRun (KarplusVoice& voice, float* stringLine, int lineSize, const PluckBlock& block, double sampleRate) noexcept
        : stored (voice), v (voice), line (stringLine), mask (lineSize - 1), b (block),
          gainL (0.55f - 0.35f * voice.pan), gainR (0.55f + 0.35f * voice.pan), ageStep (1.0f / float (sampleRate)),
          w (voice.writeIndex)
    {
        // The read point trails the write point by the loop length less the low-pass's own delay;
        // its fraction stays the same for the whole block.
        const double readDistance = std::clamp (v.delay - b.lowpassDelay, 2.0, double (lineSize - 12));
        const double back = double (lineSize) - readDistance;
        whole = int (back);
        frac = float (back - double (whole));
    }

    /** The next sample, added into left and right. */
    template <bool Sitar>
    [[gnu::always_inline]] void addNext (float& left, float& right) noexcept
    {
        const int i0 = (w + whole) & mask;
        const int i1 = (i0 + 1) & mask;
        const float x = line[i0] + (line[i1] - line[i0]) * frac;

        v.loopLowpass += (x - v.loopLowpass) * b.lowpass;
        line[w] = v.loopLowpass * b.feedback;

        v.bodyBand += 0.032f * (x - v.bodyLow - 0.72f * v.bodyBand);
        v.bodyLow += 0.032f * v.bodyBand;
        const float bo = b.body * v.bodyBand;

        float y;
        if constexpr (Sitar)
        {
            const float buzz = x + 1.35f * (synth::tanhViaExp (1.6f * x) - x);
            v.bridgeBand += 0.24f * (buzz - v.bridgeLow - 0.55f * v.bridgeBand);
            v.bridgeLow += 0.24f * v.bridgeBand;
            y = 0.78f * x + b.bridgeLevel * v.bridgeBand + 0.65f * bo;
        }
        else
        {
            y = x + 0.85f * bo;
        }

        w = (w + 1) & mask;
        y *= 0.48f;
        left += y * gainL;
        right += y * gainR;
        energy += std::abs (y);
        v.age += ageStep;
    }

    /** Keeps the string's state after a block of n samples. */
    void finish (int n) noexcept
    {
        v.writeIndex = w;
        // A string that has died away frees its voice, but never in its first quarter second.
        if (v.age > 0.25f && energy / float (n) < 0.00015f)
            v.active = false;
        stored = v;
    }

private:
    KarplusVoice& stored;
    KarplusVoice v;              // a local copy the compiler can keep in registers
    float* const line;
    const int mask;
    const PluckBlock b;
    const float gainL, gainR, ageStep;
    int w, whole = 0;
    float frac = 0.0f, energy = 0.0f;
};

template <bool Sitar>
void KarplusStrings::renderVoices (const std::size_t* which, std::size_t count, const PluckBlock& block, float* left,
                                   float* right, int numSamples) noexcept
{
    // Two strings in one loop, so that each one's filter chains run while the other's wait; each
    // adds into the output in turn, as one string after the other would. The reference build runs
    // them one at a time.
    const auto step = simd::chosenBuild() == simd::Build::reference ? 1 : 2;
    std::size_t k = 0;
    for (; step == 2 && k + 1 < count; k += 2)
    {
        StringRun first (voices[which[k]], lineOf (which[k]), lineSize, block, sampleRate);
        StringRun second (voices[which[k + 1]], lineOf (which[k + 1]), lineSize, block, sampleRate);
        for (int i = 0; i < numSamples; ++i)
        {
            first.addNext<Sitar> (left[i], right[i]);
            second.addNext<Sitar> (left[i], right[i]);
        }
        first.finish (numSamples);
        second.finish (numSamples);
    }
    for (; k < count; ++k)
    {
        StringRun string (voices[which[k]], lineOf (which[k]), lineSize, block, sampleRate);
        for (int i = 0; i < numSamples; ++i)
            string.addNext<Sitar> (left[i], right[i]);
        string.finish (numSamples);
    }
}

void KarplusStrings::render (const PluckBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    std::array<std::size_t, numVoices> active {};
    std::size_t count = 0;
    for (std::size_t i = 0; i < numVoices; ++i)
        if (voices[i].active)
            active[count++] = i;
    if (block.mode == Mode::sitar)
        renderVoices<true> (active.data(), count, block, left, right, numSamples);
    else
        renderVoices<false> (active.data(), count, block, left, right, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = dsp::fastTanh (left[i]);
        right[i] = dsp::fastTanh (right[i]);
    }
}

} // namespace pelun::sulvo::pluck
