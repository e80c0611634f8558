// The eight-mode reverb and its crossfading pair.
#include "effects/space/WorldClassReverb.h"

#include "dsp/Constants.h"
#include "dsp/FastTanh.h"
#include "dsp/DelayLine.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{
namespace
{
using dsp::kPi;
using dsp::kTwoPi;
using dsp::readLinear;

// These tables are indexed by mode number, in the order of the Mode enum. Size moves the network's
// base time from kMinBaseSec to kMaxBaseSec, so both tables must keep min below max for each mode.
constexpr std::array<float, 8> kMinBaseSec { 0.042f, 0.062f, 0.072f, 0.078f, 0.024f, 0.016f, 0.115f, 0.095f };
constexpr std::array<float, 8> kMaxBaseSec { 0.155f, 0.235f, 0.275f, 0.310f, 0.078f, 0.052f, 0.520f, 0.390f };
constexpr std::array<float, 8> kBaseModHz { 0.34f, 0.22f, 0.19f, 0.28f, 0.58f, 0.42f, 0.21f, 0.14f };
constexpr std::array<float, 8> kModMsMax { 2.6f, 3.4f, 4.0f, 4.6f, 1.3f, 0.9f, 5.2f, 5.8f };
constexpr std::array<float, 8> kWidthMul { 1.08f, 1.18f, 1.28f, 1.52f, 1.02f, 0.88f, 1.34f, 1.40f };
// One multiplier per network line, applied to the base time. They are spread unevenly so that the
// eight echoes do not fall on common multiples of one delay.
constexpr std::array<float, 8> kRatios { 0.541f, 0.631f, 0.727f, 0.839f, 0.967f, 1.109f, 1.277f, 1.451f };
// Diffuser lengths in samples at 48 kHz, A for the left channel and B for the right. They are all
// primes and differ between the channels, which keeps the echoes from lining up and decorrelates
// left from right.
constexpr std::array<int, 4> kDiffA { 149, 311, 577, 941 };
constexpr std::array<int, 4> kDiffB { 173, 359, 641, 1031 };

// dampHigh and dampLow are the damping cutoffs in Hz at damp 0 and damp 1. toneK is used directly
// as a per-sample filter coefficient, and 0 skips that filter.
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

// Coefficient of a one-pole low-pass for a cutoff in Hz: 5200 Hz at 48000 gives 1 - exp (-0.681),
// about 0.49.
float onePoleToward (double hz, double sr) noexcept
{
    return static_cast<float> (1.0 - std::exp (-kTwoPi * hz / sr));
}

// Coefficient that covers about 63% of the remaining distance in the given time: 0.03 s at 48000
// gives about 1/1440 per sample.
float perSample (double seconds, double sr) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * sr)));
}

/** Eight-point Walsh-Hadamard transform, scaled to keep energy. */
void hadamard8 (const std::array<float, 8>& in, std::array<float, 8>& out) noexcept
{
    // Three butterfly passes combine neighbours at distance 1, 2 and 4. A lone 1 at the input
    // becomes eight values of magnitude 0.354, whose squares again sum to 1; the feedback loop
    // relies on this to add no gain of its own.
    float a[8];
    for (int i = 0; i < 8; i += 2)
    {
        a[i] = in[static_cast<std::size_t> (i)] + in[static_cast<std::size_t> (i + 1)];
        a[i + 1] = in[static_cast<std::size_t> (i)] - in[static_cast<std::size_t> (i + 1)];
    }
    float b[8];
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j)
        {
            b[i + j] = a[i + j] + a[i + j + 2];
            b[i + j + 2] = a[i + j] - a[i + j + 2];
        }
    constexpr float scale = 0.35355339059327373f;   // 1 / sqrt (8)
    for (int j = 0; j < 4; ++j)
    {
        out[static_cast<std::size_t> (j)] = (b[j] + b[j + 4]) * scale;
        out[static_cast<std::size_t> (j + 4)] = (b[j] - b[j + 4]) * scale;
    }
}

// The position goes negative whenever the delay exceeds the write index, so this depends on
// readLinear wrapping around the line.
inline float readBehind (const float* line, int length, int write, double delay) noexcept
{
    return readLinear (line, length, static_cast<double> (write) - delay);
}

inline void advance (int& index, int length) noexcept
{
    if (++index == length)
        index = 0;
}
} // namespace

//==============================================================================
void WorldClassReverb::prepare (double sampleRate)
{
    // The fallback keeps every length and coefficient below finite when the host reports no usable
    // rate.
    const auto sr = sampleRate > 1000.0 ? sampleRate : 48000.0;
    rate = sr;
    const auto k = sr / 48000.0;

    // The longest predelay is 0.25 s, so 0.3 s leaves headroom for the interpolated read.
    const auto preLen = std::max (static_cast<int> (std::ceil (0.3 * sr)), 496) + 16;
    std::array<int, kStages> stageLen {};
    for (std::size_t i = 0; i < kStages; ++i)
    {
        diffLenA[i] = static_cast<float> (std::max (static_cast<int> (std::round (k * kDiffA[i])), 32));
        diffLenB[i] = static_cast<float> (std::max (static_cast<int> (std::round (k * kDiffB[i])), 32));
        // Both channels of a stage share the length derived from the longer B delay. The length
        // scale reaches at most 3.0 in diffused, so 3.6 also leaves room for the modulation: at 48
        // kHz the last stage needs about 3093 + 11 samples and gets 3776.
        stageLen[i] = std::max (static_cast<int> (std::ceil (3.6 * diffLenB[i])), 64) + 64;
    }
    const auto netLen = std::max (static_cast<int> (std::ceil (0.92 * sr)), 3840) + 256;
    const auto shimLen = std::max (static_cast<int> (std::ceil (0.18 * sr)), 1984) + 64;

    // This sum must match the take calls below exactly, since they slice the arena without
    // checking its end.
    std::size_t total = 2u * static_cast<std::size_t> (preLen) + 8u * static_cast<std::size_t> (netLen)
                      + 2u * static_cast<std::size_t> (shimLen);
    for (auto len : stageLen)
        total += 2u * static_cast<std::size_t> (len);
    // The lines hold raw pointers into the arena, so they can only be handed out after this
    // allocation, and have to be handed out again whenever it is repeated.
    arena.assignZeroed (total);
    clearedUpTo = total;

    auto* next = arena.data();
    const auto take = [&next] (Line& line, int length) {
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

    // The smoothed controls start at fixed values and glide to the real targets once process runs.
    // The quarter-cycle offset between the shimmer phases makes the left and right grains overlap
    // at different moments.
    resetStates();
    shimPhaseA = 0.0;
    shimPhaseB = 0.25;
    smSize = 0.62f;
    smPredelay = 0.08f;
    smWarp = 0.58f;
    smGain = 1.0f;
}

// Clearing frozenLast makes a block that is still frozen take its reference level again, now from
// an energy of zero.
void WorldClassReverb::resetStates() noexcept
{
    damp.fill (0.0f);
    lowState.fill (0.0f);
    dcIn.fill (0.0f);
    dcOut.fill (0.0f);
    shimSmoothL = shimSmoothR = 0.0f;
    inLowL = inLowR = 0.0f;
    frozenLpL = frozenLpR = frozenLowL = frozenLowR = 0.0f;
    toneL = toneR = 0.0f;
    frozenLast = false;
    energy = 0.0f;
    freezeRef = 0.0f;
    freezeGain = 1.0f;
}

void WorldClassReverb::reset() noexcept
{
    resetStates();
    std::fill (arena.begin(), arena.end(), 0.0f);
    clearedUpTo = arena.size();
}

// Continues from where the last call stopped: with 1000 samples and a budget of 400, the third
// call returns true. Any process call moves the mark back to zero, so the sweep then starts over.
// Filter states are left alone; resetStates covers those.
bool WorldClassReverb::clearLines (std::size_t budget) noexcept
{
    const auto end = std::min (arena.size(), clearedUpTo + budget);
    std::fill (arena.begin() + static_cast<std::ptrdiff_t> (clearedUpTo), arena.begin() + static_cast<std::ptrdiff_t> (end), 0.0f);
    clearedUpTo = end;
    return linesClear();
}

// The stages run once per sample: inlined into the loop, as they were written before they had names.

/** One block's settings of the reverb, from its parameters and the rate. */
struct WorldClassReverb::BlockSettings
{
    std::size_t mode;
    float outGain, toneCoeff;                      // the mode's output gain and tone filter (0: none)
    bool bigGroup;                                 // massive and void: longer lines, a wider warp
    bool frozen;
    float size, predelay, warp;                    // targets of the smoothed controls, 0..1
    float controlGlide, inputGlide;                // per-sample smoothing of those and of the input gain
    float inputGain;                               // 0 while frozen: nothing new enters the tank
    double t60Seconds;
    bool infinite;                                 // decay at the top: the lines hold
    float dampCoeff, lowCutCoeff;                  // one-pole coefficients, 0..1
    bool lowCutOn;
    float dry, wet;
    bool shimmerOn;
    double grainSamples, shimmerStepA, shimmerStepB;   // grain length; grain phase steps in cycles
    float shimmerGain, shimmerSmoothCoeff;
    double diffuserModStep;                        // cycles per sample
    float diffuserModDepth;                        // samples
    double networkModStep;                         // cycles per sample
    float networkModDepth;                         // samples
    float energyGlide, freezeGlide;
    // Pole of the network's DC blocker. Closer to 1 means a lower corner, about 5 Hz when frozen
    // against 27 Hz otherwise at 48 kHz, so a held tail loses less bass on each pass.
    float dcFactor;
    float width;
    float minBaseSec, spanBaseSec;                 // network line lengths at size 0 and their range
};

/** The network's delays and feedback gains: redone only when the smoothed size or warp moves. */
struct WorldClassReverb::NetworkTaps
{
    std::array<float, kNetLines> delays {}, gains {};
    // The smoothed values stay within 0..1, so -1 never matches them and the first sample of a
    // block computes the taps. That is also how a new mode or decay reaches them.
    float size = -1.0f, warp = -1.0f;
};

// Holds the costly pow, exp and trigonometric work, so that it runs once per block. Only size,
// predelay, warp and the input gain are then smoothed per sample; the other settings step at the
// block boundary.
WorldClassReverb::BlockSettings WorldClassReverb::blockSettings (const Params& params) const noexcept
{
    const auto sr = rate;
    const auto srf = static_cast<float> (sr);
    const auto m = static_cast<std::size_t> (std::clamp (params.mode, 0, 7));
    const auto decay = clamp01 (params.decay), shimmer = clamp01 (params.shimmer);
    const auto dampAmt = clamp01 (params.damp), lowcut = clamp01 (params.lowcut);
    const auto mod = clamp01 (params.mod), mix = clamp01 (params.mix);
    const auto frozen = params.frozen;
    const auto& tone = kTone[m];

    // Time to fall by 60 dB. Room spans 0.25 s to 12 s and the other modes 0.38 s to 95 s; the
    // default decay of 0.66 gives about 10.6 s outside room.
    auto t60 = m == room ? 0.25 * std::pow (48.0, std::pow (static_cast<double> (decay), 1.2))
                         : 0.38 * std::pow (250.0, std::pow (static_cast<double> (decay), 1.22));
    t60 = std::max (t60, 0.15);

    // Interpolates geometrically so that equal knob steps are equal pitch steps: hall at damp 0.5
    // lands near 3063 Hz, not halfway in Hz.
    const auto dampHz = tone.dampHigh * std::pow (static_cast<double> (tone.dampLow / tone.dampHigh), static_cast<double> (dampAmt));
    // Runs from 24 Hz to 440 Hz. At or below 0.02 the input and output low cuts are skipped, but
    // the network still uses the 24 Hz coefficient to keep rumble from building up.
    const auto lowCutHz = lowcut <= 0.02f ? 24.0 : 24.0 * std::pow (18.333334, static_cast<double> (lowcut));

    const auto grain = 0.088 * sr < 1024.0 ? 1024.0 : std::min (0.72 * (shimL.length - 64), 0.088 * sr);
    // A step of 1/grain shortens the read delay by one sample per sample, so the head moves at
    // double speed, an octave up. Half that step gives 1.5 times the speed, a fifth up, on
    // nebula's right channel. The negative step in void lengthens the delay and reads at half
    // speed, an octave down.
    auto stepA = 1.0 / grain, stepB = (m == nebula ? 0.5 : 1.0) / grain;
    if (m == voidMode)
        stepA = stepB = -0.5 / grain;

    // Dry and wet follow cosine and sine, so at mix 0.5 both are about 0.707 and the summed power
    // stays even. The ends are pinned to get an exact zero instead of a rounding residue.
    return {
        .mode = m,
        .outGain = tone.outGain,
        .toneCoeff = tone.toneK,
        .bigGroup = m == massive || m == voidMode,
        .frozen = frozen,
        .size = clamp01 (params.size),
        .predelay = clamp01 (params.predelay),
        .warp = clamp01 (params.warp),
        .controlGlide = perSample (0.03, sr),
        .inputGlide = perSample (0.024, sr),
        .inputGain = frozen ? 0.0f : 1.0f,
        .t60Seconds = t60,
        .infinite = decay >= 0.985f,
        .dampCoeff = std::clamp (onePoleToward (dampHz, sr), 0.02f, 0.98f),
        .lowCutCoeff = std::clamp (onePoleToward (lowCutHz, sr), 0.001f, 0.25f),
        .lowCutOn = lowcut > 0.02f,
        .dry = mix >= 0.999f ? 0.0f : (mix <= 0.001f ? 1.0f : std::cos (dsp::kHalfPiF * mix)),
        .wet = mix <= 0.001f ? 0.0f : std::sin (dsp::kHalfPiF * mix),
        .shimmerOn = shimmer > 0.008f,
        .grainSamples = grain,
        .shimmerStepA = stepA,
        .shimmerStepB = stepB,
        .shimmerGain = (frozen ? 0.14f : 0.34f) * shimmer,
        .shimmerSmoothCoeff = onePoleToward (5200.0, sr),
        .diffuserModStep = (0.27 + 0.35 * mod) / sr,
        .diffuserModDepth = 2.0f + 9.0f * mod,
        .networkModStep = (0.45 + 1.85 * mod) * kBaseModHz[m] / sr,
        .networkModDepth = (0.12f + 0.88f * mod) * kModMsMax[m] * 0.001f * srf * (frozen ? 0.45f : 1.0f),
        .energyGlide = perSample (0.065, sr),
        .freezeGlide = perSample (0.14, sr),
        .dcFactor = frozen ? 0.9994f : 0.9965f,
        .width = kWidthMul[m],
        .minBaseSec = kMinBaseSec[m],
        .spanBaseSec = kMaxBaseSec[m] - kMinBaseSec[m],
    };
}

void WorldClassReverb::updateNetworkTaps (const BlockSettings& b, NetworkTaps& taps) const noexcept
{
    const auto srf = static_cast<float> (rate);
    const auto netLen = net[0].length;
    // The two weights sum to 1, so size 1 reaches the mode's maximum exactly, while the squared
    // part gives finer control over short sizes.
    const auto base = b.minBaseSec + (0.45f * smSize + 0.55f * smSize * smSize) * b.spanBaseSec;
    const auto stretch = b.bigGroup ? 0.8f + 0.48f * smWarp : 0.9f + 0.2f * smWarp;
    for (std::size_t j = 0; j < kNetLines; ++j)
    {
        // The upper limit does take effect: massive at full size and warp asks for 0.52 * 1.451 *
        // 1.28, about 0.966 s, from lines of roughly 0.92 s.
        const auto d = std::clamp (kRatios[j] * base * stretch * srf, 64.0f, static_cast<float> (netLen - 160));
        taps.delays[j] = d;
        // Each line's gain is matched to its own length so that all of them fade at the same rate:
        // a 0.1 s line with a 2 s decay gets 10^-0.15, about 0.71. The caps stay below 1, which
        // keeps the loop decaying even at the longest setting.
        taps.gains[j] = b.infinite ? 0.9992f
                                   : std::clamp (static_cast<float> (std::pow (10.0, -3.0 * (d / rate) / b.t60Seconds)), 0.15f, 0.9985f);
    }
    taps.size = smSize;
    taps.warp = smWarp;
}

// Must be the first stage of a sample, because it advances the smoothed size, warp and input gain
// that the later stages read.
[[gnu::always_inline]] inline StereoSample WorldClassReverb::predelayed (const BlockSettings& b, float xL, float xR) noexcept
{
    smSize += (b.size - smSize) * b.controlGlide;
    smPredelay += (b.predelay - smPredelay) * b.controlGlide;
    smWarp += (b.warp - smWarp) * b.controlGlide;
    smGain += (b.inputGain - smGain) * b.inputGlide;

    // While frozen the gain glides to zero over a few tens of milliseconds, so that the input
    // leaves the tank without a click.
    auto uL = xL * smGain, uR = xR * smGain;
    if (b.lowCutOn)
    {
        // The low-pass follows the bass, and subtracting it leaves a high-pass.
        inLowL += (uL - inLowL) * b.lowCutCoeff;
        inLowR += (uR - inLowR) * b.lowCutCoeff;
        uL -= inLowL;
        uR -= inLowR;
    }

    // Written even when the predelay is bypassed, so that turning it up finds recent audio. Both
    // channels use preL.write; preR.write is not advanced.
    preL.data[preL.write] = uL;
    preR.data[preL.write] = uR;
    StereoSample p { uL, uR };
    if (smPredelay > 0.003f)
    {
        const auto d = std::max (1.0, 0.25 * static_cast<double> (smPredelay) * rate);
        p.left = readBehind (preL.data, preL.length, preL.write, d);
        p.right = readBehind (preR.data, preR.length, preL.write, d);
    }
    advance (preL.write, preL.length);
    return p;
}

// Runs each channel through four all-pass stages in series, which smear the input in time while
// leaving its overall spectrum nearly flat. The modulation slowly moves the delays to break up
// ringing.
[[gnu::always_inline]] inline StereoSample WorldClassReverb::diffused (const BlockSettings& b, StereoSample p) noexcept
{
    diffPhase += b.diffuserModStep;
    if (diffPhase >= 1.0)
        diffPhase -= 1.0;
    const auto q = std::sin (static_cast<float> (kTwoPi * diffPhase)) * b.diffuserModDepth;
    // The all-pass coefficient and the length scale follow the smoothed warp.
    const auto m = b.mode;
    // The coefficient is also the feedback inside each all-pass, so every branch keeps it well
    // below 1.
    const auto g = m == massive ? std::clamp (0.14f + 0.62f * smWarp, 0.12f, 0.76f)
                 : (m == mist || m == voidMode) ? std::clamp (0.52f + 0.26f * smWarp, 0.48f, 0.78f)
                                                : std::clamp (0.34f + 0.40f * smWarp, 0.28f, 0.74f);
    const auto scale = b.bigGroup ? 0.85f + 2.15f * smWarp : 0.65f + 1.15f * smWarp;
    auto eL = 0.55f * p.left, eR = 0.55f * p.right;
    for (std::size_t s = 0; s < kStages; ++s)
    {
        auto& lineL = diffL[s];
        auto& lineR = diffR[s];
        const auto hi = static_cast<float> (lineL.length - 8);
        // Gives the channels different motion. Since mR is subtracted below, stages 0 and 3 move
        // by -0.6q on the left and +0.6q on the right, while stage 1 moves by the full q on the
        // left and stage 2 by -q on the right.
        const auto mL = s == 1 ? q : -0.6f * q;
        const auto mR = s == 2 ? q : -0.6f * q;
        const auto dL = std::clamp (diffLenA[s] * scale + mL, 8.0f, hi);
        const auto dR = std::clamp (diffLenB[s] * scale - mR, 8.0f, hi);
        const auto rL = readBehind (lineL.data, lineL.length, lineL.write, dL);
        const auto rR = readBehind (lineR.data, lineR.length, lineR.write, dR);
        // The all-pass pair: the line stores the input plus g times the delayed value, and the
        // output is the delayed value minus g times what was stored. Both lines must use the same
        // g to stay all-pass.
        const auto vL = eL + g * rL;
        const auto vR = eR + g * rR;
        lineL.data[lineL.write] = vL;
        lineR.data[lineR.write] = vR;
        advance (lineL.write, lineL.length);
        advance (lineR.write, lineR.length);
        eL = rL - g * vL;
        eR = rR - g * vR;
    }
    return { eL, eR };
}

// Reads and filters all eight lines before writeNetwork stores anything, so every line sees the
// same instant. The result in o feeds both the output taps and the feedback mix.
[[gnu::always_inline]] inline void WorldClassReverb::readNetwork (const BlockSettings& b, NetworkTaps& taps, std::array<float, kNetLines>& o) noexcept
{
    constexpr float kInvSqrt2 = 0.70710678118654752f;
    // Sine and cosine of j * 45 degrees. With the angle-sum rule they give eight evenly spaced LFO
    // phases from a single sin and cos call per sample.
    constexpr std::array<float, 8> kRotSin { 0.0f, kInvSqrt2, 1.0f, kInvSqrt2, 0.0f, -kInvSqrt2, -1.0f, -kInvSqrt2 };
    constexpr std::array<float, 8> kRotCos { 1.0f, kInvSqrt2, 0.0f, -kInvSqrt2, -1.0f, -kInvSqrt2, 0.0f, kInvSqrt2 };

    netPhase += b.networkModStep;
    if (netPhase >= 1.0)
        netPhase -= 1.0;
    const auto angle = static_cast<float> (kTwoPi * netPhase);
    const auto sinA = std::sin (angle), cosA = std::cos (angle);
    // The exact comparison works because the smoothed values stop changing once they settle, after
    // which the pow calls cease until the next block.
    if (smSize != taps.size || smWarp != taps.warp)
        updateNetworkTaps (b, taps);

    // Per line: read, then the filters lane by lane, so that the compiler can vectorise them.
    std::array<float, kNetLines> y {};
    for (std::size_t j = 0; j < kNetLines; ++j)
    {
        const auto& line = net[j];
        const auto wobble = sinA * kRotCos[j] + cosA * kRotSin[j];   // sin (angle + j pi/4)
        // Clamped again because the wobble is added after the limit set in updateNetworkTaps.
        const auto d = std::clamp (taps.delays[j] + wobble * b.networkModDepth, 32.0f, static_cast<float> (line.length - 8));
        y[j] = readBehind (line.data, line.length, line.write, d);
    }
    if (! b.frozen)
    {
        for (std::size_t j = 0; j < kNetLines; ++j)
        {
            // Damping sits inside the loop, so highs lose more on every pass and die sooner than
            // the rest. The slower follower is then subtracted to do the same for lows.
            damp[j] += (y[j] - damp[j]) * b.dampCoeff;
            lowState[j] += (damp[j] - lowState[j]) * b.lowCutCoeff;
            y[j] = damp[j] - lowState[j];
        }
    }
    else
    {
        for (std::size_t j = 0; j < kNetLines; ++j)
        {
            // Frozen lines bypass both filters, which would otherwise wear the tail away pass by
            // pass. damp keeps tracking the signal so that unfreezing continues without a jump.
            damp[j] = y[j];
            lowState[j] *= 0.995f;
        }
    }
    for (std::size_t j = 0; j < kNetLines; ++j)
    {
        // DC blocker: passes changes in y and lets a constant offset leak away, so that it cannot
        // accumulate in the feedback.
        o[j] = b.dcFactor * dcOut[j] + y[j] - dcIn[j];
        dcIn[j] = y[j];
        dcOut[j] = o[j];
    }
    float sumSq = 0.0f;
    for (std::size_t j = 0; j < kNetLines; ++j)
        sumSq += o[j] * o[j];
    // Smoothed mean square over the eight lines, with a time constant of 65 ms. It runs unfrozen
    // too, so that the level is already known when a freeze begins.
    energy += (sumSq * 0.125f - energy) * b.energyGlide;

    if (b.frozen)
    {
        const auto rms = std::sqrt (std::max (energy, 1.0e-10f));
        // While the input is still fading out, roughly the first 72 ms of a freeze, sound already
        // on its way can raise the reference. After that it is fixed.
        if (smGain > 0.05f && freezeRef < rms)
            freezeRef = std::clamp (rms, 0.008f, 0.55f);
        if (freezeRef > 0.001f)
        {
            // Steers the loop gain gently towards the reference. With a reference of 0.2, an rms
            // of 0.21 gives a target of 0.9985 and an rms of 0.19 gives 1.002; larger errors push
            // no harder, which avoids audible pumping.
            const auto ratio = freezeRef / std::max (rms, 0.0008f);
            const auto u = ratio < 0.994f ? -0.006f : std::min (ratio, 1.008f) - 1.0f;
            const auto t = std::clamp (1.0f + 0.25f * u, 0.995f, 1.006f);
            freezeGain += (t - freezeGain) * b.freezeGlide;
        }
        else
        {
            freezeGain = 1.0f;
        }
    }
}

// Pitch-shifts by sweeping the read delay across a grain. Two heads half a cycle apart crossfade
// with weights that sum to 1, and each head jumps back only when its own weight is zero.
[[gnu::always_inline]] inline StereoSample WorldClassReverb::shimmered (const BlockSettings& b, float tL, float tR) noexcept
{
    // Written before reading, because a head's delay shrinks to nearly zero at the end of its
    // sweep. Both lines share shimL.write.
    shimL.data[shimL.write] = tL;
    shimR.data[shimL.write] = tR;
    shimPhaseA += b.shimmerStepA;
    // Subtracting the floor wraps in both directions, which void needs for its negative steps.
    shimPhaseA -= std::floor (shimPhaseA);
    shimPhaseB += b.shimmerStepB;
    shimPhaseB -= std::floor (shimPhaseB);
    const auto grain = b.grainSamples;
    const auto grainRead = [&] (const Line& line, double phase) {
        const auto c = static_cast<float> (0.5 - 0.5 * std::cos (kTwoPi * phase));
        auto other = phase + 0.5;
        other -= std::floor (other);
        return c * readBehind (line.data, line.length, shimL.write, (1.0 - phase) * grain)
             + (1.0f - c) * readBehind (line.data, line.length, shimL.write, (1.0 - other) * grain);
    };
    const auto valueL = grainRead (shimL, shimPhaseA);
    const auto valueR = grainRead (shimR, shimPhaseB);
    advance (shimL.write, shimL.length);
    shimSmoothL += (valueL - shimSmoothL) * b.shimmerSmoothCoeff;
    shimSmoothR += (valueR - shimSmoothR) * b.shimmerSmoothCoeff;
    return { shimSmoothL * b.shimmerGain, shimSmoothR * b.shimmerGain };
}

// Closes the loop: blends each line's own signal with the Hadamard mix, applies the decay or
// freeze gain and adds the new input, left into even lines and right into odd ones.
[[gnu::always_inline]] inline void WorldClassReverb::writeNetwork (const BlockSettings& b, const NetworkTaps& taps,
                                                                     const std::array<float, kNetLines>& o,
                                                                     const std::array<float, kNetLines>& mixed, float iL,
                                                                     float iR) noexcept
{
    // Warp raises the cross-mixing, so low settings keep the lines more separate, most of all in
    // massive at 0.28. Frozen uses the full mix, which keeps energy and leaves the level to
    // freezeGain.
    const auto hb = b.frozen ? 1.0f : (b.mode == massive ? 0.28f + 0.72f * smWarp : 0.65f + 0.35f * smWarp);
    std::array<float, kNetLines> v {};
    for (std::size_t j = 0; j < kNetLines; ++j)
        v[j] = ((1.0f - hb) * o[j] + hb * mixed[j]) * (b.frozen ? freezeGain : taps.gains[j]) + 0.62f * ((j & 1u) == 0 ? iL : iR);
    if (! b.frozen)
    {
        // Dividing by the drive again gives small signals unity gain, so only loud ones are
        // compressed. This bounds the loop when input and shimmer pile up.
        for (auto& x : v)
            x = dsp::fastTanh (0.68f * x) * (1.0f / 0.68f);
    }
    else
    {
        // Samples up to 0.95 pass untouched, since a curve applied on every pass would slowly wear
        // down the held tail.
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
}

[[gnu::always_inline]] inline StereoSample WorldClassReverb::output (const BlockSettings& b, float tL, float tR) noexcept
{
    // Scaling only the side changes the stereo width without altering the mono sum: nebula's 1.52
    // widens, room's 0.88 narrows.
    const auto mid = (tL + tR) * 0.5f;
    const auto side = (tL - tR) * 0.5f * b.width;
    auto outL = (mid + side) * b.outGain;
    auto outR = (mid - side) * b.outGain;

    if (b.frozen)
    {
        // With the loop filters bypassed, damp and low cut act here on the output instead. They
        // still shape a frozen sound, but without eating into what circulates.
        frozenLpL += (outL - frozenLpL) * b.dampCoeff;
        frozenLpR += (outR - frozenLpR) * b.dampCoeff;
        if (b.lowCutOn)
        {
            frozenLowL += (frozenLpL - frozenLowL) * b.lowCutCoeff;
            frozenLowR += (frozenLpR - frozenLowR) * b.lowCutCoeff;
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
        // Follows the live output so that the filters start from the current signal when a freeze
        // begins.
        frozenLpL = outL;
        frozenLpR = outR;
        frozenLowL = frozenLowR = 0.0f;
    }

    if (b.toneCoeff > 0.0f)
    {
        toneL += (outL - toneL) * b.toneCoeff;
        toneR += (outR - toneR) * b.toneCoeff;
        outL = toneL;
        outR = toneR;
    }
    return { outL, outR };
}

void WorldClassReverb::process (float* left, float* right, int numSamples, const Params& params) noexcept
{
    if (numSamples < 1 || arena.empty())
        return;
    // The lines are about to be written, so none of the arena counts as clear any more.
    clearedUpTo = 0;

    const auto b = blockSettings (params);
    // Freezing holds the tail at the level it had: the reference is taken as the freeze begins.
    if (b.frozen && ! frozenLast)
    {
        const auto ref = std::sqrt (std::max (energy, 0.0f));
        // A tail below 0.0015 counts as silence and sets no reference, so that the gain control
        // does not pull noise up to the 0.008 minimum.
        freezeRef = ref > 0.0015f ? std::clamp (ref, 0.008f, 0.55f) : 0.0f;
        freezeGain = 1.0f;
    }
    frozenLast = b.frozen;

    NetworkTaps taps;
    std::array<float, kNetLines> o {}, mixed {};
    for (int i = 0; i < numSamples; ++i)
    {
        const auto xL = left[i], xR = right[i];
        const auto e = diffused (b, predelayed (b, xL, xR));

        readNetwork (b, taps, o);
        hadamard8 (o, mixed);
        // Even lines feed the left output and odd ones the right, matching how writeNetwork
        // injects them. The mixed signs keep correlated lines from simply adding up.
        const auto tL = 0.44f * (o[0] + o[2] - o[4] + o[6]);
        const auto tR = 0.44f * (o[1] - o[3] + o[5] + o[7]);

        // The shimmer feeds back crossed, into the other channel's lines.
        const auto sh = b.shimmerOn ? shimmered (b, tL, tR) : StereoSample {};
        writeNetwork (b, taps, o, mixed, e.left + sh.right, e.right + sh.left);

        const auto out = output (b, tL, tR);
        // The buffers are processed in place, so the dry signal comes from the copies taken at the
        // top of the loop.
        left[i] = xL * b.dry + out.left * b.wet;
        right[i] = xR * b.dry + out.right * b.wet;
    }
}

} // namespace pelun::sulvo::fx
