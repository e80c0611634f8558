// The space reverb's process against the form it had before its coefficient step and stages were
// named, alternated block by block (bench/effects/AlternatingAb.h): the same bits, the same speed.
#include "BenchAlternation.h"
#include "BenchCounters.h"
#include "dsp/Constants.h"
#include "dsp/DelayLine.h"
#include "dsp/FastTanh.h"
#include "dsp/PrefaultedFloats.h"
#include "effects/space/WorldClassReverb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace pelun::sulvo::fx::reverb_before
{
// The previous form, kept here only to be measured against.
class ReverbBefore
{
public:
    // The values index every per-mode table below, so a new mode needs an entry at the same
    // position in each of them, and the clamp of params.mode in process must grow with it.
    enum Mode : int { hall, blossom, mist, nebula, plate, room, massive, voidMode, numModes };

    /** Every value but mode and frozen is used clamped to 0..1; mode is clamped to 0..7. */
    struct Params
    {
        int mode = hall;
        float decay = 0.66f, size = 0.64f, warp = 0.58f, predelay = 0.08f, shimmer = 0.0f,
              damp = 0.38f, lowcut = 0.2f, mod = 0.36f, mix = 0.58f;
        bool frozen = false;
    };

    /** Allocates and clears every line for a rate (at or below 1000 Hz: 48000). Message thread. */
    void prepare (double sampleRate);
    // A filled arena is the only mark of having been prepared; process tests the same thing before
    // it touches a line.
    bool isPrepared() const noexcept { return ! arena.empty(); }
    double sampleRate() const noexcept { return rate; }

    /** Silences the reverb: every line and filter state; write indices, LFO and shimmer phases and
        the smoothed controls keep their values. Clears all lines at once. */
    void reset() noexcept;

    /** The filter and freeze states of reset(), without the lines: cheap enough for any block. */
    void resetStates() noexcept;

    /** Clears at most `budget` more samples of the lines; true once all of them are clear. Lets an
        instance that no longer sounds be silenced a little per block. */
    bool clearLines (std::size_t budget) noexcept;
    // Also true before prepare, when both sides are zero.
    bool linesClear() const noexcept { return clearedUpTo >= arena.size(); }

    /** In place. Does nothing before prepare or for fewer than one sample. */
    void process (float* left, float* right, int numSamples, const Params& params) noexcept;

private:
    // A circular buffer cut out of arena, which owns the samples. The pointer holds only as long
    // as that allocation, so prepare cuts every line anew after sizing the arena.
    struct Line
    {
        float* data = nullptr;
        int length = 0;
        int write = 0;
    };

    static constexpr int kNetLines = 8;
    static constexpr int kStages = 4;

    double rate = 48000.0;
    dsp::PrefaultedFloats arena;                  // every line, so that clearing is one sweep
    std::size_t clearedUpTo = 0;               // arena[0, clearedUpTo) is known to be zero

    Line preL, preR;                           // predelay (one shared write index: preL.write)
    std::array<Line, kStages> diffL {}, diffR {};
    std::array<Line, kNetLines> net {};
    Line shimL, shimR;                         // one shared write index: shimL.write
    // Unmodulated stage delays in samples at the current rate: A for the left channel, B for the
    // right.
    std::array<float, kStages> diffLenA {}, diffLenB {};

    // One filter state per network line: damp is the high-cut low-pass, lowState the low-pass
    // subtracted from it, and dcIn and dcOut the previous input and output of the DC blocker.
    std::array<float, kNetLines> damp {}, lowState {}, dcIn {}, dcOut {};
    // The quarter-cycle offset makes the left and right grains cross-fade at different moments.
    double shimPhaseA = 0.0, shimPhaseB = 0.25;
    float shimSmoothL = 0.0f, shimSmoothR = 0.0f;
    double diffPhase = 0.0, netPhase = 0.0;
    float inLowL = 0.0f, inLowR = 0.0f;
    float frozenLpL = 0.0f, frozenLpR = 0.0f, frozenLowL = 0.0f, frozenLowR = 0.0f;
    float toneL = 0.0f, toneR = 0.0f;
    float smSize = 0.62f, smPredelay = 0.08f, smWarp = 0.58f, smGain = 1.0f;
    bool frozenLast = false;
    // energy is the smoothed mean square of the eight lines, freezeRef the level a frozen tail is
    // held at, and freezeGain the loop gain that replaces the per-line gains while frozen.
    float energy = 0.0f, freezeRef = 0.0f, freezeGain = 1.0f;
};


using dsp::kPi;
using dsp::kTwoPi;
using dsp::readLinear;

// Shortest and longest base delay of each mode in seconds; the smoothed size moves between the
// two.
constexpr std::array<float, 8> kMinBaseSec { 0.042f, 0.062f, 0.072f, 0.078f, 0.024f, 0.016f, 0.115f, 0.095f };
constexpr std::array<float, 8> kMaxBaseSec { 0.155f, 0.235f, 0.275f, 0.310f, 0.078f, 0.052f, 0.520f, 0.390f };
constexpr std::array<float, 8> kBaseModHz { 0.34f, 0.22f, 0.19f, 0.28f, 0.58f, 0.42f, 0.21f, 0.14f };
constexpr std::array<float, 8> kModMsMax { 2.6f, 3.4f, 4.0f, 4.6f, 1.3f, 0.9f, 5.2f, 5.8f };
constexpr std::array<float, 8> kWidthMul { 1.08f, 1.18f, 1.28f, 1.52f, 1.02f, 0.88f, 1.34f, 1.40f };
// Indexed by network line, not by mode: each line's length is the base delay times its ratio.
constexpr std::array<float, 8> kRatios { 0.541f, 0.631f, 0.727f, 0.839f, 0.967f, 1.109f, 1.277f, 1.451f };
// Stage delays in samples at 48 kHz; prepare scales them to the actual rate, so 149 becomes 298 at
// 96 kHz.
constexpr std::array<int, 4> kDiffA { 149, 311, 577, 941 };
constexpr std::array<int, 4> kDiffB { 173, 359, 641, 1031 };

// dampHigh and dampLow are the loop's low-pass corners in Hz at damp 0 and 1. A toneK of zero
// skips the last output low-pass.
struct ModeTone { float dampHigh, dampLow, outGain, toneK; };
constexpr std::array<ModeTone, 8> kTone {{
    { 13800.0f, 680.0f, 1.22f, 0.0f },    // hall
    { 13800.0f, 680.0f, 1.22f, 0.0f },    // blossom
    { 13800.0f, 680.0f, 1.22f, 0.38f },   // mist
    { 13800.0f, 680.0f, 1.22f, 0.0f },    // nebula
    { 16500.0f, 1400.0f, 1.15f, 0.0f },   // plate
    { 13800.0f, 680.0f, 1.22f, 0.0f },    // room
    { 13800.0f, 680.0f, 1.28f, 0.0f },    // massive
    { 7200.0f, 420.0f, 1.32f, 0.45f },    // void
}};

float clamp01 (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }

// Coefficient k for state += (input - state) * k with its corner at hz. For 5200 Hz at 48 kHz it
// is 1 - exp (-0.681), about 0.494.
float onePoleToward (double hz, double sr) noexcept
{
    return static_cast<float> (1.0 - std::exp (-kTwoPi * hz / sr));
}

// The same kind of coefficient from a time constant: 0.03 s at 48 kHz is 1440 samples, so k is
// about 0.00069 and some 63 % of a step is covered after those 1440 samples.
float perSample (double seconds, double sr) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * sr)));
}

/** Eight-point Walsh-Hadamard transform, scaled to keep energy. */
void hadamard8 (const std::array<float, 8>& in, std::array<float, 8>& out) noexcept
{
    float a[8];
    for (int i = 0; i < 8; i += 2)
    {
        a[i] = in[static_cast<std::size_t> (i)] + in[static_cast<std::size_t> (i + 1)];
        a[i + 1] = in[static_cast<std::size_t> (i)] - in[static_cast<std::size_t> (i + 1)];
    }
    // Sums and differences at distance 1, then 2, then 4. The input is fully read in the first
    // pass, before out is written.
    float b[8];
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j)
        {
            b[i + j] = a[i + j] + a[i + j + 2];
            b[i + j + 2] = a[i + j] - a[i + j + 2];
        }
    // Each of the three passes doubles the energy, so the product needs 1 / sqrt (8). A lone 1 in
    // lane 0 comes out as 0.354 in all eight lanes, whose squares again add up to 1.
    constexpr float scale = 0.35355339059327373f;   // 1 / sqrt (8)
    for (int j = 0; j < 4; ++j)
    {
        out[static_cast<std::size_t> (j)] = (b[j] + b[j + 4]) * scale;
        out[static_cast<std::size_t> (j + 4)] = (b[j] - b[j + 4]) * scale;
    }
}

// The position may be negative, as with write 10 and delay 64, which gives -54; wrapping it is
// left to readLinear.
inline float readBehind (const float* line, int length, int write, double delay) noexcept
{
    return readLinear (line, length, static_cast<double> (write) - delay);
}

// The equality test wraps only an index that was already within 0..length - 1.
inline void advance (int& index, int length) noexcept
{
    if (++index == length)
        index = 0;
}

//==============================================================================
void ReverbBefore::prepare (double sampleRate)
{
    // Written as a greater-than test so that NaN falls back to 48000 as well.
    const auto sr = sampleRate > 1000.0 ? sampleRate : 48000.0;
    rate = sr;
    const auto k = sr / 48000.0;

    // Holds 0.3 s where process reads at most 0.25 s back: 14416 samples against 12000 at 48 kHz.
    const auto preLen = std::max (static_cast<int> (std::ceil (0.3 * sr)), 496) + 16;
    std::array<int, kStages> stageLen {};
    for (std::size_t i = 0; i < kStages; ++i)
    {
        diffLenA[i] = static_cast<float> (std::max (static_cast<int> (std::round (k * kDiffA[i])), 32));
        diffLenB[i] = static_cast<float> (std::max (static_cast<int> (std::round (k * kDiffB[i])), 32));
        // Process stretches a stage by up to 3.0 and modulates it by up to 11 samples; 3.6 times
        // the longer B delay leaves room for both. Stage 0 at 48 kHz gets 623 + 64 = 687 samples,
        // and its longest read is about 526.
        stageLen[i] = std::max (static_cast<int> (std::ceil (3.6 * diffLenB[i])), 64) + 64;
    }
    const auto netLen = std::max (static_cast<int> (std::ceil (0.92 * sr)), 3840) + 256;
    const auto shimLen = std::max (static_cast<int> (std::ceil (0.18 * sr)), 1984) + 64;

    // Must count exactly the lines cut out below, since take does not check the arena's end.
    std::size_t total = 2u * static_cast<std::size_t> (preLen) + 8u * static_cast<std::size_t> (netLen)
                      + 2u * static_cast<std::size_t> (shimLen);
    for (auto len : stageLen)
        total += 2u * static_cast<std::size_t> (len);
    arena.assignZeroed (total);
    clearedUpTo = total;

    auto* next = arena.data();
    const auto take = [&next] (Line& line, int length) {
        // Also sets the write index back to zero. The lines lie end to end in the order of these
        // calls.
        line = { next, length, 0 };
        next += length;
    };
    take (preL, preLen);
    take (preR, preLen);
    for (std::size_t i = 0; i < kStages; ++i)
    {
        take (diffL[i], stageLen[i]);
        take (diffR[i], stageLen[i]);
    }
    for (auto& line : net)
        take (line, netLen);
    take (shimL, shimLen);
    take (shimR, shimLen);

    resetStates();
    // resetStates leaves the shimmer phases and smoothed controls alone, so they return to their
    // starting values here.
    shimPhaseA = 0.0;
    shimPhaseB = 0.25;
    smSize = 0.62f;
    smPredelay = 0.08f;
    smWarp = 0.58f;
    smGain = 1.0f;
}

void ReverbBefore::resetStates() noexcept
{
    damp.fill (0.0f);
    lowState.fill (0.0f);
    dcIn.fill (0.0f);
    dcOut.fill (0.0f);
    shimSmoothL = shimSmoothR = 0.0f;
    inLowL = inLowR = 0.0f;
    frozenLpL = frozenLpR = frozenLowL = frozenLowR = 0.0f;
    toneL = toneR = 0.0f;
    // If the next block is frozen it counts as a fresh freeze and takes a new reference, which is
    // zero because energy has just been cleared.
    frozenLast = false;
    energy = 0.0f;
    freezeRef = 0.0f;
    freezeGain = 1.0f;
}

void ReverbBefore::reset() noexcept
{
    resetStates();
    std::fill (arena.begin(), arena.end(), 0.0f);
    clearedUpTo = arena.size();
}

bool ReverbBefore::clearLines (std::size_t budget) noexcept
{
    // The sweep resumes where the last call stopped and ends at the arena's end: with 1000
    // samples, 900 of them clear and a budget of 256, only 100 are written.
    const auto end = std::min (arena.size(), clearedUpTo + budget);
    std::fill (arena.begin() + static_cast<std::ptrdiff_t> (clearedUpTo), arena.begin() + static_cast<std::ptrdiff_t> (end), 0.0f);
    clearedUpTo = end;
    return linesClear();
}

void ReverbBefore::process (float* left, float* right, int numSamples, const Params& params) noexcept
{
    if (numSamples < 1 || arena.empty())
        return;
    // The lines are about to be written, so an unfinished clearLines sweep has to start over from
    // the beginning.
    clearedUpTo = 0;

    const auto sr = rate;
    const auto srf = static_cast<float> (sr);
    const auto m = static_cast<std::size_t> (std::clamp (params.mode, 0, 7));
    const auto decay = clamp01 (params.decay), size = clamp01 (params.size), warp = clamp01 (params.warp);
    const auto predelay = clamp01 (params.predelay), shimmer = clamp01 (params.shimmer);
    const auto dampAmt = clamp01 (params.damp), lowcut = clamp01 (params.lowcut);
    const auto mod = clamp01 (params.mod), mix = clamp01 (params.mix);
    const auto frozen = params.frozen;
    const auto& tone = kTone[m];
    const auto isRoom = m == room;
    const auto bigGroup = m == massive || m == voidMode;

    // Decay time in seconds on an exponential curve: room runs from 0.25 to 12 s, the other modes
    // from 0.38 to 95 s.
    auto t60 = isRoom ? 0.25 * std::pow (48.0, std::pow (static_cast<double> (decay), 1.2))
                      : 0.38 * std::pow (250.0, std::pow (static_cast<double> (decay), 1.22));
    t60 = std::max (t60, 0.15);

    // Interpolates in ratio rather than in Hz: for hall, damp 0 gives 13800 Hz, 0.5 about 3063 Hz
    // and 1 gives 680 Hz.
    const auto fd = tone.dampHigh * std::pow (static_cast<double> (tone.dampLow / tone.dampHigh), static_cast<double> (dampAmt));
    const auto kDamp = std::clamp (onePoleToward (fd, sr), 0.02f, 0.98f);
    // Runs from 24 Hz up to 440 Hz. At or below 0.02 the network still uses 24 Hz, while the input
    // and frozen-output low cuts are skipped through lowCutOn.
    const auto fl = lowcut <= 0.02f ? 24.0 : 24.0 * std::pow (18.333334, static_cast<double> (lowcut));
    const auto kLow = std::clamp (onePoleToward (fl, sr), 0.001f, 0.25f);
    const auto lowCutOn = lowcut > 0.02f;

    // Equal-power mix: both gains are 0.707 at mix 0.5. The ends are set outright, because a float
    // cosine of half pi need not be exactly zero.
    const auto dry = mix >= 0.999f ? 0.0f : (mix <= 0.001f ? 1.0f : std::cos (dsp::kHalfPiF * mix));
    const auto wet = mix <= 0.001f ? 0.0f : std::sin (dsp::kHalfPiF * mix);

    const auto shimOn = shimmer > 0.008f;
    // Grain length in samples, 4224 at 48 kHz. It is at least 1024, which the minimum shimmer line
    // length still holds.
    const auto grain = 0.088 * sr < 1024.0 ? 1024.0 : std::min (0.72 * (shimL.length - 64), 0.088 * sr);
    // A phase step of 1 / grain shortens the read delay by one sample per sample, so the line
    // plays at double speed, an octave up. Nebula's right channel, at half that step, plays at 1.5
    // times speed, a fifth up; void's negative step lengthens the delay and plays an octave down.
    auto rateA = 1.0 / grain, rateB = (m == nebula ? 0.5 : 1.0) / grain;
    if (m == voidMode)
        rateA = rateB = -0.5 / grain;
    const auto shimGain = (frozen ? 0.14f : 0.34f) * shimmer;
    const auto kS = onePoleToward (5200.0, sr);

    const auto kP = perSample (0.03, sr);
    const auto kG = perSample (0.024, sr);
    // Freezing fades the reverb's input out over a 24 ms time constant instead of cutting it.
    const auto gainTarget = frozen ? 0.0f : 1.0f;

    const auto diffRate = (0.27 + 0.35 * mod) / sr;
    const auto diffDepth = 2.0f + 9.0f * mod;
    const auto netRate = (0.45 + 1.85 * mod) * kBaseModHz[m] / sr;
    // Milliseconds turned into samples: hall at mod 0.36 gives 0.4368 * 2.6 ms, about 54.5 samples
    // at 48 kHz.
    const auto netDepth = (0.12f + 0.88f * mod) * kModMsMax[m] * 0.001f * srf * (frozen ? 0.45f : 1.0f);

    // Runs only in the block where freeze begins. A tail too quiet to hold gets reference zero,
    // which later keeps freezeGain at 1.
    if (frozen && ! frozenLast)
    {
        const auto ref = std::sqrt (std::max (energy, 0.0f));
        freezeRef = ref > 0.0015f ? std::clamp (ref, 0.008f, 0.55f) : 0.0f;
        freezeGain = 1.0f;
    }
    frozenLast = frozen;

    const auto kE = perSample (0.065, sr);
    const auto kF = perSample (0.14, sr);
    const auto dcFactor = frozen ? 0.9994f : 0.9965f;
    const auto infinite = decay >= 0.985f;
    const auto widthMul = kWidthMul[m];
    const auto minBase = kMinBaseSec[m], spanBase = kMaxBaseSec[m] - kMinBaseSec[m];

    // The allpass coefficient and the length scales follow the smoothed warp.
    const auto gFromWarp = [m] (float w) {
        // Every branch tops out at 0.78 or less. The magnitude has to stay below 1, or the allpass
        // feedback would not die away.
        if (m == massive)
            return std::clamp (0.14f + 0.62f * w, 0.12f, 0.76f);
        if (m == mist || m == voidMode)
            return std::clamp (0.52f + 0.26f * w, 0.48f, 0.78f);
        return std::clamp (0.34f + 0.40f * w, 0.28f, 0.74f);
    };

    const auto netLen = net[0].length;
    std::array<float, kNetLines> delays {}, gains {};
    // The smoothed values are never negative, so -1 forces updateLines on the first sample of
    // every call, when mode, decay or rate may have changed.
    float cachedSize = -1.0f, cachedWarp = -1.0f;     // delays and gains are redone when these move
    const auto updateLines = [&] {
        // The partly squared curve gives finer control over small sizes: size 0.5 reaches 0.3625
        // of the span, so hall's base is about 0.083 s.
        const auto b = minBase + (0.45f * smSize + 0.55f * smSize * smSize) * spanBase;
        const auto z = bigGroup ? 0.8f + 0.48f * smWarp : 0.9f + 0.2f * smWarp;
        for (std::size_t j = 0; j < kNetLines; ++j)
        {
            // The upper limit leaves room for modulation and does take effect: massive at full
            // size and warp asks for 1.451 * 0.52 * 1.28 s, about 46358 samples at 48 kHz, and
            // gets 44256.
            const auto d = std::clamp (kRatios[j] * b * z * srf, 64.0f, static_cast<float> (netLen - 160));
            delays[j] = d;
            // The gain per pass that loses 60 dB in t60 whatever the line's length: a 0.1 s line
            // with a t60 of 2 s gets 10^-0.15, about 0.708.
            gains[j] = infinite ? 0.9992f
                                : std::clamp (static_cast<float> (std::pow (10.0, -3.0 * (d / sr) / t60)), 0.15f, 0.9985f);
        }
        cachedSize = smSize;
        cachedWarp = smWarp;
    };

    constexpr float kInvSqrt2 = 0.70710678118654752f;
    // Sine and cosine of j * pi / 4. With the angle-sum formula, one sine and one cosine per
    // sample give all eight lines their own modulation phase.
    constexpr std::array<float, 8> kRotSin { 0.0f, kInvSqrt2, 1.0f, kInvSqrt2, 0.0f, -kInvSqrt2, -1.0f, -kInvSqrt2 };
    constexpr std::array<float, 8> kRotCos { 1.0f, kInvSqrt2, 0.0f, -kInvSqrt2, -1.0f, -kInvSqrt2, 0.0f, kInvSqrt2 };

    std::array<float, kNetLines> o {}, mixed {};
    for (int i = 0; i < numSamples; ++i)
    {
        // Kept for the dry signal, since the output overwrites the same buffers.
        const auto xL = left[i], xR = right[i];

        smSize += (size - smSize) * kP;
        smPredelay += (predelay - smPredelay) * kP;
        smWarp += (warp - smWarp) * kP;
        smGain += (gainTarget - smGain) * kG;

        auto uL = xL * smGain, uR = xR * smGain;
        if (lowCutOn)
        {
            inLowL += (uL - inLowL) * kLow;
            inLowR += (uR - inLowR) * kLow;
            uL -= inLowL;
            uR -= inLowR;
        }

        // Predelay
        preL.data[preL.write] = uL;
        preR.data[preL.write] = uR;
        float pL = uL, pR = uR;
        if (smPredelay > 0.003f)
        {
            // 0.25 s at full predelay; 0.08 gives 960 samples at 48 kHz. The input is already
            // stored at the write index, so a delay of d reads exactly d samples back.
            const auto d = std::max (1.0, 0.25 * static_cast<double> (smPredelay) * sr);
            pL = readBehind (preL.data, preL.length, preL.write, d);
            pR = readBehind (preR.data, preR.length, preL.write, d);
        }
        // Moves only after both channels have used the shared index.
        advance (preL.write, preL.length);

        // Diffuser
        diffPhase += diffRate;
        if (diffPhase >= 1.0)
            diffPhase -= 1.0;
        const auto q = std::sin (static_cast<float> (kTwoPi * diffPhase)) * diffDepth;
        const auto g = gFromWarp (smWarp);
        const auto scale = bigGroup ? 0.85f + 2.15f * smWarp : 0.65f + 1.15f * smWarp;
        auto eL = 0.55f * pL, eR = 0.55f * pR;
        for (std::size_t s = 0; s < kStages; ++s)
        {
            auto& lineL = diffL[s];
            auto& lineR = diffR[s];
            const auto hi = static_cast<float> (lineL.length - 8);
            // With q at 5, left and right move by -3 and +3 samples in stage 0, +5 and +3 in stage
            // 1, and -3 and -5 in stage 2, so the stages and channels do not all swing together.
            const auto mL = s == 1 ? q : -0.6f * q;
            const auto mR = s == 2 ? q : -0.6f * q;
            const auto dL = std::clamp (diffLenA[s] * scale + mL, 8.0f, hi);
            const auto dR = std::clamp (diffLenB[s] * scale - mR, 8.0f, hi);
            const auto rL = readBehind (lineL.data, lineL.length, lineL.write, dL);
            const auto rR = readBehind (lineR.data, lineR.length, lineR.write, dR);
            // A Schroeder allpass: feeding back +g and forward -g colours the phase but not the
            // steady spectrum. Both uses need the same g, and the read must come before the write.
            const auto vL = eL + g * rL;
            const auto vR = eR + g * rR;
            lineL.data[lineL.write] = vL;
            lineR.data[lineR.write] = vR;
            advance (lineL.write, lineL.length);
            advance (lineR.write, lineR.length);
            eL = rL - g * vL;
            eR = rR - g * vR;
        }

        // Feedback network
        netPhase += netRate;
        if (netPhase >= 1.0)
            netPhase -= 1.0;
        const auto angle = static_cast<float> (kTwoPi * netPhase);
        const auto sinA = std::sin (angle), cosA = std::cos (angle);
        // Exact comparison is intended: once the smoothing has settled, the eight pow calls are
        // skipped.
        if (smSize != cachedSize || smWarp != cachedWarp)
            updateLines();

        // Per line: read, then the filters lane by lane, so that the compiler can vectorise them.
        std::array<float, kNetLines> y {};
        for (std::size_t j = 0; j < kNetLines; ++j)
        {
            const auto& line = net[j];
            const auto wobble = sinA * kRotCos[j] + cosA * kRotSin[j];   // sin (angle + j pi/4)
            const auto d = std::clamp (delays[j] + wobble * netDepth, 32.0f, static_cast<float> (line.length - 8));
            y[j] = readBehind (line.data, line.length, line.write, d);
        }
        if (! frozen)
        {
            for (std::size_t j = 0; j < kNetLines; ++j)
            {
                // Each line loses highs through damp, then lows by subtracting lowState, so the
                // losses add up with every trip round the loop.
                damp[j] += (y[j] - damp[j]) * kDamp;
                lowState[j] += (damp[j] - lowState[j]) * kLow;
                y[j] = damp[j] - lowState[j];
            }
        }
        else
        {
            for (std::size_t j = 0; j < kNetLines; ++j)
            {
                // Frozen lines skip both filters, which would otherwise wear the held tail away.
                // damp follows the line so that it resumes from the current signal on release.
                damp[j] = y[j];
                lowState[j] *= 0.995f;
            }
        }
        for (std::size_t j = 0; j < kNetLines; ++j)
        {
            // DC blocker: previous output times a factor just below 1, plus the change in input.
            // The factor nearer 1 used when frozen takes less low end out of the circulating tail.
            o[j] = dcFactor * dcOut[j] + y[j] - dcIn[j];
            dcIn[j] = y[j];
            dcOut[j] = o[j];
        }
        float sumSq = 0.0f;
        for (std::size_t j = 0; j < kNetLines; ++j)
            sumSq += o[j] * o[j];
        energy += (sumSq * 0.125f - energy) * kE;

        if (frozen)
        {
            const auto rms = std::sqrt (std::max (energy, 1.0e-10f));
            // While the input is still fading out, the reference may rise to the tail it adds;
            // after about three time constants, some 72 ms, it stays put.
            if (smGain > 0.05f && freezeRef < rms)
                freezeRef = std::clamp (rms, 0.008f, 0.55f);
            if (freezeRef > 0.001f)
            {
                const auto ratio = freezeRef / std::max (rms, 0.0008f);
                // Corrections are tiny and lopsided: a ratio of 0.9 aims at a gain of 0.9985 and a
                // ratio of 1.5 at 1.002, so the held level drifts back without an audible jump.
                const auto u = ratio < 0.994f ? -0.006f : std::min (ratio, 1.008f) - 1.0f;
                const auto t = std::clamp (1.0f + 0.25f * u, 0.995f, 1.006f);
                freezeGain += (t - freezeGain) * kF;
            }
            else
            {
                freezeGain = 1.0f;
            }
        }

        hadamard8 (o, mixed);
        // The output is tapped before the feedback gain and saturation: even lines feed the left,
        // odd lines the right.
        const auto tL = 0.44f * (o[0] + o[2] - o[4] + o[6]);
        const auto tR = 0.44f * (o[1] - o[3] + o[5] + o[7]);

        float shOutL = 0.0f, shOutR = 0.0f;
        if (shimOn)
        {
            shimL.data[shimL.write] = tL;
            shimR.data[shimL.write] = tR;
            shimPhaseA += rateA;
            // Subtracting the floor also wraps void's falling phase: -0.0001 becomes 0.9999.
            shimPhaseA -= std::floor (shimPhaseA);
            shimPhaseB += rateB;
            shimPhaseB -= std::floor (shimPhaseB);
            const auto grainRead = [&] (const Line& line, double phase) {
                const auto c = static_cast<float> (0.5 - 0.5 * std::cos (kTwoPi * phase));
                // The second read is half a grain away, where the same raised-cosine window equals
                // 1 - c. Each read is silent when its phase wraps and its delay jumps by a whole
                // grain, and the two weights always add up to 1.
                auto other = phase + 0.5;
                other -= std::floor (other);
                return c * readBehind (line.data, line.length, shimL.write, (1.0 - phase) * grain)
                     + (1.0f - c) * readBehind (line.data, line.length, shimL.write, (1.0 - other) * grain);
            };
            const auto valueL = grainRead (shimL, shimPhaseA);
            const auto valueR = grainRead (shimR, shimPhaseB);
            advance (shimL.write, shimL.length);
            shimSmoothL += (valueL - shimSmoothL) * kS;
            shimSmoothR += (valueR - shimSmoothR) * kS;
            shOutL = shimSmoothL * shimGain;
            shOutR = shimSmoothR * shimGain;
        }

        // The shimmer returns crosswise, left into right and right into left, which widens it with
        // each pass.
        const auto iL = eL + shOutR, iR = eR + shOutL;
        // Blends each line feeding itself with the Hadamard mix. A frozen loop uses the pure mix,
        // which keeps energy, so that freezeGain alone sets the level before the limiter.
        const auto hb = frozen ? 1.0f : (m == massive ? 0.28f + 0.72f * smWarp : 0.65f + 0.35f * smWarp);
        std::array<float, kNetLines> v {};
        for (std::size_t j = 0; j < kNetLines; ++j)
            v[j] = ((1.0f - hb) * o[j] + hb * mixed[j]) * (frozen ? freezeGain : gains[j]) + 0.62f * ((j & 1u) == 0 ? iL : iR);
        if (! frozen)
        {
            // Bounds the loop, while the division keeps quiet signals at about unit gain. When
            // frozen, only peaks above 0.95 are bent, so the rest of the tail is not reshaped on
            // every pass.
            for (auto& x : v)
                x = dsp::fastTanh (0.68f * x) * (1.0f / 0.68f);
        }
        else
        {
            for (auto& x : v)
                if (std::abs (x) > 0.95f)
                    x = dsp::fastTanh (0.72f * x) * (1.0f / 0.72f);
        }
        for (std::size_t j = 0; j < kNetLines; ++j)
        {
            auto& line = net[j];
            line.data[line.write] = v[j];
            advance (line.write, line.length);
        }

        const auto mid = (tL + tR) * 0.5f;
        // Scales only the difference between the channels: 1 and 0 with nebula's 1.52 become 1.26
        // and -0.26 before outGain.
        const auto side = (tL - tR) * 0.5f * widthMul;
        auto outL = (mid + side) * tone.outGain;
        auto outR = (mid - side) * tone.outGain;

        if (frozen)
        {
            // With the loop filters bypassed, damping and low cut act on the output instead, so
            // the controls still work without draining the tail.
            frozenLpL += (outL - frozenLpL) * kDamp;
            frozenLpR += (outR - frozenLpR) * kDamp;
            if (lowCutOn)
            {
                frozenLowL += (frozenLpL - frozenLowL) * kLow;
                frozenLowR += (frozenLpR - frozenLowR) * kLow;
                outL = frozenLpL - frozenLowL;
                outR = frozenLpR - frozenLowR;
            }
            else
            {
                outL = frozenLpL;
                outR = frozenLpR;
            }
        }
        else
        {
            // Follows the unfrozen output so that these filters start from the current level when
            // freeze begins.
            frozenLpL = outL;
            frozenLpR = outR;
            frozenLowL = frozenLowR = 0.0f;
        }

        if (tone.toneK > 0.0f)
        {
            toneL += (outL - toneL) * tone.toneK;
            toneR += (outR - toneR) * tone.toneK;
            outL = toneL;
            outR = toneR;
        }

        // The dry part uses the untouched input, so it still passes at full level while frozen.
        left[i] = xL * dry + outL * wet;
        right[i] = xR * dry + outR * wet;
    }
}

} // namespace pelun::sulvo::fx::reverb_before

namespace pelun::sulvo
{
namespace
{

struct ReverbAbCase { const char* name; fx::WorldClassReverb::Params params; };

// Both reverbs get the same rate, settings and calls, and each keeps its own state, so neither run
// affects the other's output.
void SpaceReverb_AlternatingBeforeAndAfter (benchmark::State& state, fx::WorldClassReverb::Params params)
{
    fx::WorldClassReverb current;
    fx::reverb_before::ReverbBefore before;
    current.prepare (bench::kRate);
    before.prepare (bench::kRate);
    fx::reverb_before::ReverbBefore::Params old;
    // The two Params are separate types, so each field is copied by hand; a field left out would
    // keep its default and the outputs could differ.
    old.mode = params.mode;
    old.decay = params.decay;
    old.size = params.size;
    old.warp = params.warp;
    old.predelay = params.predelay;
    old.shimmer = params.shimmer;
    old.damp = params.damp;
    old.lowcut = params.lowcut;
    old.mod = params.mod;
    old.mix = params.mix;
    old.frozen = params.frozen;
    bench::alternateOnNoise (state, bench::kBlock, [&] (float* l, float* r, int n) { current.process (l, r, n, params); },
                            [&] (float* l, float* r, int n) { before.process (l, r, n, old); });
}

// The flag exists only for its initialiser, which registers the cases during static
// initialisation, before main runs them.
const bool reverbAbRegistered = []
{
    using R = fx::WorldClassReverb;
    // Between them the cases reach the default path, the shimmer with falling phase, low cut and
    // output tone filter, and the frozen loop.
    const ReverbAbCase cases[] {
        { "hall", R::Params {} },
        { "voidShimmer", R::Params { .mode = R::voidMode, .shimmer = 0.7f, .lowcut = 0.5f } },
        { "plateFrozen", R::Params { .mode = R::plate, .frozen = true } },
    };
    // params is captured by value because the cases array is gone when the benchmark runs.
    for (const auto& c : cases)
        benchmark::RegisterBenchmark ((std::string ("SpaceReverb_AlternatingBeforeAndAfter/") + c.name).c_str(),
                                      [params = c.params] (benchmark::State& state)
                                      { SpaceReverb_AlternatingBeforeAndAfter (state, params); });
    return true;
}();

} // namespace
} // namespace pelun::sulvo
