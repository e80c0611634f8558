// In-process A/B of the keyboard instruments' kernels: the voice loops as they were before the
// vector vocabulary (copied below, in namespace before, with the helpers they stood on) against
// today's, one block of each in turn, in the wide and the baseline builds. The ratio new / old is
// the verdict; both sides render the same notes, and their outputs are compared bit for bit.
#include "dsp/Constants.h"
#include "dsp/Pitch.h"
#include "dsp/SeededRandom.h"
#include "dsp/Smoothing.h"
#include "patch/ParamInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <immintrin.h>

namespace pelun::sulvo::before::dsp { using namespace pelun::sulvo::dsp; }

// ---- FloatLanes.h as it was before the vector vocabulary ----
// Four floats in one vector register, for loops that run four voices or four samples side by
// side, and the few operations the shared approximations need on them. GCC's vector extension:
// the same IEEE operations as on single floats, so a lane gives the bits a float would. No JUCE.

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace pelun::sulvo::before::dsp
{

using FloatLanes = float __attribute__ ((vector_size (16)));
using IntLanes = int __attribute__ ((vector_size (16)));

inline FloatLanes broadcast (float v) noexcept { return FloatLanes {} + v; }

inline FloatLanes loadLanes (const float* p) noexcept
{
    FloatLanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, FloatLanes v) noexcept { std::memcpy (p, &v, sizeof v); }

/** Whole part towards zero, for |x| < 2^31. */
inline float truncated (float x) noexcept { return static_cast<float> (static_cast<int> (x)); }
inline FloatLanes truncated (FloatLanes x) noexcept
{
    return __builtin_convertvector (__builtin_convertvector (x, IntLanes), FloatLanes);
}

/** 1 where x > limit, else 0. */
inline float oneAbove (float x, float limit) noexcept { return x > limit ? 1.0f : 0.0f; }
inline FloatLanes oneAbove (FloatLanes x, float limit) noexcept { return x > limit ? broadcast (1.0f) : broadcast (0.0f); }

/** 1 where x < limit, else 0. */
inline float oneBelow (float x, float limit) noexcept { return x < limit ? 1.0f : 0.0f; }
inline FloatLanes oneBelow (FloatLanes x, float limit) noexcept { return x < limit ? broadcast (1.0f) : broadcast (0.0f); }

/** std::min and std::max, lane by lane for vectors. */
inline float minOf (float a, float b) noexcept { return std::min (a, b); }
inline FloatLanes minOf (FloatLanes a, FloatLanes b) noexcept { return b < a ? b : a; }
inline float maxOf (float a, float b) noexcept { return std::max (a, b); }
inline FloatLanes maxOf (FloatLanes a, FloatLanes b) noexcept { return a < b ? b : a; }

/** Whether the processor has 256-bit vectors with AVX2, which loops built twice use when present. */
inline bool hasWideVectors() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

/** Eight floats: one register where the processor has 256-bit vectors, two of four elsewhere.
    The helpers are templates so that a file built without such vectors instantiates them only
    where it uses them. */
using FloatLanes8 = float __attribute__ ((vector_size (32)));
using IntLanes8 = int __attribute__ ((vector_size (32)));

template <typename V> concept EightFloats = std::is_same_v<V, FloatLanes8>;

template <EightFloats V> inline V truncated (V x) noexcept
{
    return __builtin_convertvector (__builtin_convertvector (x, IntLanes8), V);
}
template <EightFloats V> inline V oneAbove (V x, float limit) noexcept { return x > limit ? V {} + 1.0f : V {}; }
template <EightFloats V> inline V oneBelow (V x, float limit) noexcept { return x < limit ? V {} + 1.0f : V {}; }
template <EightFloats V> inline V minOf (V a, V b) noexcept { return b < a ? b : a; }
template <EightFloats V> inline V maxOf (V a, V b) noexcept { return a < b ? b : a; }

/** Four doubles, for the phases of four lanes. */
using DoubleLanes4 = double __attribute__ ((vector_size (32)));

/** Any of the vectors above from or to memory, without alignment. */
template <typename V> inline V loadVector (const void* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}
template <typename V> inline void storeVector (void* p, V v) noexcept { std::memcpy (p, &v, sizeof v); }

/** Phases one step on, back into [0, 1) where they reached 1. */
template <typename V> requires std::is_same_v<V, DoubleLanes4>
inline V wrappedPhase (V p) noexcept { return p >= 1.0 ? p - 1.0 : p; }

} // namespace pelun::sulvo::before::dsp


// ---- FastSine.h as it was before the vector vocabulary ----
// Sine of a phase in cycles without the C library: the texture sources evaluate several per voice
// and sample. Plain C++, no JUCE.


#include <algorithm>
#include <cmath>

namespace pelun::sulvo::before::dsp
{

/** sin(2π × cycles) for |cycles| < 2^31, in single precision and free of branches, so that a loop
    over a block of phases vectorises; within 2.5e-7 of the exact value. For one float, or lane by
    lane for four (the bits a float would give). */
template <typename T>
inline T sinCyclesBlockwise (T cycles) noexcept
{
    // Whole cycles off by truncation, then folded to [-0.25, 0.25] by constant selects and min/max,
    // which the compiler turns into masks (a select between computed values it would not, since
    // the arithmetic may not run speculatively).
    auto x = cycles - truncated (cycles);
    x -= oneAbove (x, 0.5f);
    x += oneBelow (x, -0.5f);
    x = minOf (x, 0.5f - x);      // sin (π - t) = sin t
    x = maxOf (x, -0.5f - x);
    const auto t = x * kTwoPiF;
    const auto t2 = t * t;
    return t * (1.0f + t2 * (-1.0f / 6.0f + t2 * (1.0f / 120.0f + t2 * (-1.0f / 5040.0f
                    + t2 * (1.0f / 362880.0f + t2 * (-1.0f / 39916800.0f))))));
}

/** sin(2π × cycles) to within about 1e-7 for phases within ±2^62 cycles. */
inline float sinCycles (double cycles) noexcept
{
    // Whole cycles off in double (truncation is one instruction; nearbyint is a library call on
    // the baseline x86-64), so that the float below keeps the fraction's precision.
    return sinCyclesBlockwise<float> (static_cast<float> (cycles - static_cast<double> (static_cast<long long> (cycles))));
}

/** cos(2π × cycles), through the same series. */
inline float cosCycles (double cycles) noexcept { return sinCycles (cycles + 0.25); }

/** Subtracts whole cycles so that the phase is back in [0, 1); one subtraction covers the usual step. */
inline double wrapCycles (double phase) noexcept
{
    if (phase >= 1.0)
        phase -= 1.0;
    if (phase >= 1.0)
        phase -= std::floor (phase);
    return phase;
}

} // namespace pelun::sulvo::before::dsp


// ---- FastTanh.h as it was before the vector vocabulary ----
// Hyperbolic tangent in float as a rational function: within 4e-7 of the exact value everywhere,
// several times faster than the library's, and free of branches so that loops vectorise. No JUCE.


namespace pelun::sulvo::before::dsp
{

namespace detail
{
inline constexpr float tanhSaturatesAt = 7.90531110763549805f;   // beyond, the value rounds to +-1

/** The rational function on an argument already limited to +-tanhSaturatesAt; the same
    operations in the same order for one float and for four lanes. */
template <typename T>
inline T tanhRational (T x) noexcept
{
    const auto x2 = x * x;
    auto p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = p * x2 - 8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    auto q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return x * p / q;
}
} // namespace detail

/** For one float, or lane by lane for four (the bits a float would give). */
template <typename T>
inline T fastTanh (T x) noexcept
{
    // As clamp, in a form that vectorises.
    x = minOf (maxOf (x, T {} - detail::tanhSaturatesAt), T {} + detail::tanhSaturatesAt);
    return detail::tanhRational (x);
}

} // namespace pelun::sulvo::before::dsp


// ---- SynthVoices.h as it was before the vector vocabulary ----
// What the keyboard instruments share about voices: note pitch, voice choice, releases held to the
// end of a block, and the custom envelope's knob mapping. Plain C++, no JUCE.


#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo::before::synth
{

using pelun::sulvo::ParamInfo;

/** Index of a mode's text in a node's name table; any other text is mode 0. Case-sensitive. */
template <std::size_t N>
constexpr int modeIndex (const std::array<std::string_view, N>& names, std::string_view text) noexcept
{
    for (std::size_t i = 1; i < N; ++i)
        if (names[i] == text)
            return int (i);
    return 0;
}

/** tanh to within about 1e-7, several times faster than the C library's: every voice saturates
    several times per sample. */
inline float fastTanh (float x) noexcept
{
    const float a = std::abs (x);
    if (a < 0.125f)
    {
        // Taylor series: the exponential form below would lose the low bits of small values.
        const float x2 = x * x;
        return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f))));
    }
    if (a > 9.0f)
        return std::copysign (1.0f, x);
    return std::copysign (1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f), x);
}

using dsp::hasWideVectors;

/** Equal-tempered pitch of a MIDI note, A4 = 440 Hz, in single precision. */
using dsp::noteHz;

/** The voice a new note takes: the first idle one; else the quietest released one; else the
    quietest of all. Ties go to the lower index. Voice needs active, gate and level. */
template <typename Voice, std::size_t N>
std::size_t chooseVoice (const std::array<Voice, N>& voices) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        if (! voices[i].active)
            return i;

    std::size_t best = N;
    for (std::size_t i = 0; i < N; ++i)
        if (! voices[i].gate && (best == N || voices[i].level < voices[best].level))
            best = i;

    if (best < N)
        return best;

    best = 0;
    for (std::size_t i = 1; i < N; ++i)
        if (voices[i].level < voices[best].level)
            best = i;

    return best;
}

/** A block's MIDI is applied before its first sample, so a note-off in the same block as its
    note-on would silence the note before it sounds. Such releases wait for the block's end. */
template <std::size_t N>
class BlockReleases
{
public:
    void beginBlock() noexcept { started.fill (false); held.fill (false); }

    void voiceStarted (std::size_t voice) noexcept { started[voice] = true; held[voice] = false; }

    /** True when the voice started in this block: its release then waits for the block's end,
        and the voice counts as held until then. */
    bool holdUntilBlockEnd (std::size_t voice) noexcept
    {
        held[voice] = started[voice];
        return held[voice];
    }

    bool isHeld (std::size_t voice) const noexcept { return held[voice]; }

    template <typename Fn>
    void forEachHeld (Fn&& release) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            if (held[i])
                release (i);
    }

private:
    std::array<bool, N> started {}, held {};
};

/** The optional ADSR from the module's descriptor: knobs 0..1, mapped with squared curves. */
struct CustomEnvelope
{
    bool on = false;
    float a = 0.06f, d = 0.42f, s = 0.56f, r = 0.4f;

    float attackSec() const noexcept  { return 3.2f * a * a + 0.002f; }
    float decaySec() const noexcept   { return 3.4f * d * d + 0.02f; }
    float releaseSec() const noexcept { return 4.0f * r * r + 0.02f; }
};

} // namespace pelun::sulvo::before::synth


// ---- PolyAnalogDsp.h as it was before the vector vocabulary ----
// The voice maths of "poly": 32 subtractive voices with band-limited oscillators, amplitude and
// filter envelopes and a saturating state-variable low-pass. Plain C++, no JUCE.


#include <array>
#include <cstdint>
#include <string_view>

namespace pelun::sulvo::before::poly
{

inline constexpr std::array<synth::ParamInfo, 4> kPolyParams {{
    { "cutoff", 0.58f }, { "reso", 0.36f }, { "detune", 0.34f }, { "decay", 0.48f },
}};
enum PolySlot : std::size_t { cutoffSlot, resoSlot, detuneSlot, decaySlot };
static_assert (kPolyParams[decaySlot].key == "decay", "table and slots drifted apart");

using PolyParams = std::array<float, kPolyParams.size()>;

enum class Wave : int { saw, pulse, supersaw, tri, subsaw };
enum class Mode : int { pluck, poly, pad, acid };

/** "synthWave" and "synthMode" texts by enum value; unknown texts give the first. */
inline constexpr std::array<std::string_view, 5> kWaveNames { "saw", "pulse", "supersaw", "tri", "subsaw" };
inline constexpr std::array<std::string_view, 4> kModeNames { "pluck", "poly", "pad", "acid" };

enum Stage : int { stageNone = 0, stageAttack = 1, stageDecay = 2, stageRelease = 3 };

struct PolyVoice
{
    bool active = false, gate = false;
    int note = 60;                          // as received, before the octave shift
    double freq = 220.0, targetFreq = 220.0;   // Hz as sounding; acid glides freq to targetFreq
    std::array<double, 5> phase {};         // cycles, 0..1
    float velocity = 0.8f;                  // 0..1
    float age = 0.0f;                       // seconds since the note-on
    float level = 0.0f;                     // amplitude envelope, 0..1
    float filterEnv = 0.0f;                 // decaying filter envelope, 0..1
    int stage = stageNone;
    float lowL = 0.0f, bandL = 0.0f, lowR = 0.0f, bandR = 0.0f;
};

/** One block's settings, in units. */
struct PolyBlock
{
    Wave wave = Wave::saw;
    Mode mode = Mode::pluck;
    double sampleRate = 48000.0;
    float sr = 48000.0f;
    float detune = 0.34f;                   // the knob, 0..1
    float attackInc = 0.0f, decayCoef = 0.0f, releaseCoef = 0.0f, sustain = 0.0f;
    float filterEnvCoef = 0.0f;
    float glideMix = 0.0f;                  // 1 - g: share of the remaining glide per sample
    bool autoRelease = false, shapedAttack = false;
    float baseCutoffHz = 1000.0f, envDepthHz = 0.0f, maxCutoffHz = 20000.0f;
    float damping = 1.0f, voiceGain = 0.28f;
};

PolyBlock makePolyBlock (const PolyParams& params, Wave wave, Mode mode,
                         const synth::CustomEnvelope& env, double sampleRate) noexcept;

namespace detail
{
inline constexpr int polyChunk = 64;      // samples a chunk renders at a time
inline constexpr int polyLanes = 8;       // voices side by side
inline constexpr int polyGroups = 4;      // groups of lanes: every voice

/** One group's chunk, sample by sample with its lanes side by side. */
struct PolyGroupChunk
{
    alignas (32) float left[polyChunk * polyLanes], right[polyChunk * polyLanes];   // oscillator output
    alignas (32) float cutoffHz[polyChunk * polyLanes], amp[polyChunk * polyLanes];
    alignas (32) float g[polyChunk * polyLanes];                                     // filter coefficient
    alignas (32) float outL[polyChunk * polyLanes], outR[polyChunk * polyLanes];
};

/** Working memory of a render, kept with the voices so that the audio thread's stack stays small. */
struct PolyLaneScratch
{
    PolyGroupChunk group[polyGroups];
    alignas (32) double phaseAt[5][polyChunk * polyLanes], aux[polyChunk * polyLanes];
    alignas (32) float ageAt[polyChunk * polyLanes], wave[polyChunk * polyLanes];
    bool nearAt[polyChunk];
};
} // namespace detail

class PolySynth
{
public:
    static constexpr std::size_t numVoices = 32;

    explicit PolySynth (std::uint64_t seed = 1) noexcept : random (seed) {}

    /** Whether voices run side by side in 256-bit vectors (where the processor has them) or,
        with the same output, one after the other. */
    void setWideLanes (bool wide) noexcept { wideLanes = wide && synth::hasWideVectors(); }

    void setSeed (std::uint64_t seed) noexcept { random.setSeed (seed); }

    /** Every voice back to silence. */
    void reset() noexcept;

    /** Before a block's MIDI: note-ons of this block use this mode and octave shift (-2..2). */
    void beginBlock (Mode mode, int octaveShift) noexcept;
    void noteOn (int note, int velocity) noexcept;   // velocity 1..127
    void noteOff (int note) noexcept;
    void allNotesOff() noexcept;

    /** Adds every active voice into left and right, then saturates the sum. */
    void render (const PolyBlock& block, float* left, float* right, int numSamples) noexcept;

    /** After the block: releases that waited for it take effect. */
    void endBlock() noexcept;

    const std::array<PolyVoice, numVoices>& getVoices() const noexcept { return voices; }

private:
    void release (std::size_t voice) noexcept;

    std::array<PolyVoice, numVoices> voices {};
    detail::PolyLaneScratch scratch;
    dsp::SeededRandom random;
    synth::BlockReleases<numVoices> releases;
    bool wideLanes = synth::hasWideVectors();
    Mode blockMode = Mode::pluck;
    int blockOctaveShift = 0;
};

} // namespace pelun::sulvo::before::poly


// ---- PolyAnalogDsp.cpp as it was before the vector vocabulary ----
// The voice maths of "poly".


#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace pelun::sulvo::before::poly
{

namespace
{
constexpr float inverseTwoPi = 1.0f / dsp::kTwoPiF;

// Polynomial band-limiting residual around the wrap of a phase p advancing by d per sample.
inline double residual (double p, double d) noexcept
{
    if (d <= 0.0)
        return 0.0;
    if (p < d)
    {
        const double t = p / d;
        return 2.0 * t - t * t - 1.0;
    }
    if (p > 1.0 - d)
    {
        const double t = (p - 1.0) / d;
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

inline double saw (double p, double d) noexcept { return (2.0 * p - 1.0) - residual (p, d); }

inline double pulse (double p, double d, double width) noexcept
{
    double shifted = p + 1.0 - width;
    if (shifted >= 1.0)
        shifted -= 1.0;
    return (p < width ? 1.0 : -1.0) + residual (p, d) - residual (shifted, d);
}

inline double advance (double& phase, double inc) noexcept
{
    phase += inc;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}

struct StereoSample { float left, right; };

// Per-wave constants that depend only on the block.
struct WaveShape
{
    double ratios[5] {};
    float gainL[5] {}, gainR[5] {};
    float triSubLevel = 0.0f;
    float pulsePhase = 0.0f;        // the pulse-width LFO's phase offset, radians
};

WaveShape makeWaveShape (Wave wave, float d) noexcept
{
    WaveShape w;
    switch (wave)
    {
        case Wave::saw:
            w.ratios[0] = 1.0 - 0.0048 * d;  w.ratios[1] = 1.0 + 0.0048 * d;
            break;
        case Wave::pulse:
            w.ratios[0] = 1.0 - 0.0042 * d;  w.ratios[1] = 1.0 + 0.0042 * d;
            w.pulsePhase = 4.0f * d;
            break;
        case Wave::supersaw:
        {
            const double q = 0.92 * d + 0.22;
            const double ratios[5] { 1.0, 1.0 - 0.0048 * q, 1.0 + 0.0048 * q, 1.0 - 0.0102 * q, 1.0 + 0.0102 * q };
            const float s = 0.65f * d + 0.35f;
            const float spread[5] { 0.0f, 0.2625f * s, -0.2625f * s, 0.35f * s, -0.35f * s };
            for (int i = 0; i < 5; ++i)
            {
                w.ratios[i] = ratios[i];
                w.gainL[i] = 0.36f * (0.5f + spread[i]);   // the 0.36 saw level folded in
                w.gainR[i] = 0.36f * (0.5f - spread[i]);
            }
            break;
        }
        case Wave::tri:
            w.ratios[0] = 1.0;  w.ratios[1] = 0.5;
            w.triSubLevel = 0.45f * (0.45f * d + 0.25f);
            break;
        case Wave::subsaw:
            w.ratios[0] = 1.0 - 0.0036 * d;  w.ratios[1] = 1.0 + 0.0036 * d;  w.ratios[2] = 0.5;
            break;
    }
    return w;
}

/** One sample of a voice's oscillators; inc holds each phase's increment per sample. */
template <Wave W>
inline StereoSample oscillate (PolyVoice& v, const WaveShape& w, const double* inc) noexcept
{
    if constexpr (W == Wave::saw)
    {
        const double d0 = inc[0], d1 = inc[1];
        return { float (0.65 * saw (advance (v.phase[0], d0), d0)),
                 float (0.65 * saw (advance (v.phase[1], d1), d1)) };
    }
    else if constexpr (W == Wave::pulse)
    {
        const double d0 = inc[0], d1 = inc[1];
        const double width = 0.14 + 0.36 * (0.5 + 0.5 * dsp::sinCyclesBlockwise ((2.4f * v.age + w.pulsePhase) * inverseTwoPi));
        return { float (0.55 * pulse (advance (v.phase[0], d0), d0, width)),
                 float (0.55 * pulse (advance (v.phase[1], d1), d1, width)) };
    }
    else if constexpr (W == Wave::supersaw)
    {
        float left = 0.0f, right = 0.0f;
        for (int i = 0; i < 5; ++i)
        {
            const double d = inc[i];
            const auto s = float (saw (advance (v.phase[(std::size_t) i], d), d));
            left += s * w.gainL[i];
            right += s * w.gainR[i];
        }
        return { left, right };
    }
    else if constexpr (W == Wave::tri)
    {
        const auto p0 = float (advance (v.phase[0], inc[0]));
        const auto p1 = float (advance (v.phase[1], inc[1]));
        const float x = 0.72f * (4.0f * std::abs (p0 - 0.5f) - 1.0f) + w.triSubLevel * dsp::sinCyclesBlockwise (p1);
        return { x, x };
    }
    else
    {
        const double d0 = inc[0], d1 = inc[1];
        const double l = 0.65 * saw (advance (v.phase[0], d0), d0);
        const double r = 0.65 * saw (advance (v.phase[1], d1), d1);
        const double sub = advance (v.phase[2], inc[2]) < 0.5 ? 0.3025 : -0.3025;
        return { float (l + sub), float (r + sub) };
    }
}

// Voices render in chunks of samples, in groups of eight side by side, one voice per vector lane.
// A chunk in which every voice of a group goes on sounding (none ends, no glide) runs the group's
// envelopes and oscillators across the lanes too; otherwise its voices run one after the other.
// The filter coefficients then come over the whole chunk at once, and the filters of all groups
// run sample by sample, each group's chain waiting on its tanh while the others compute. The lanes
// do the operations of one voice in the same order, so the bits are those of one voice at a time.
using Floats = dsp::FloatLanes8;
using Ints = dsp::IntLanes8;
using Doubles = dsp::DoubleLanes4;
using detail::polyChunk;
using detail::polyLanes;
constexpr int chunkSize = polyChunk;
constexpr int lanes = polyLanes;
using GroupChunk = detail::PolyGroupChunk;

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

using dsp::loadVector;
using dsp::storeVector;

/** Lanes whose phase p sits within one increment of a wrap: only there the band-limiting residual
    is not zero. upper is 1 - d. */
inline auto nearWrap (Doubles p, Doubles d, Doubles upper) noexcept { return (p < d) | (p > upper); }
inline bool nearWrap (double p, double d) noexcept { return d > 0.0 && (p < d || p > 1.0 - d); }

/** One group's envelopes, lane by lane. */
struct LaneEnvelopes
{
    Floats level, filterEnv, age, velocity;
    Ints stage;
};

enum class StageMix { mixed, decaying, releasing };

/** Envelopes of eight lanes for n samples into the chunk's cutoff and amplitude; returns the lanes
    that fell silent (then the chunk must run voice by voice). With all lanes decaying (and no
    automatic release) or all releasing, the stages cannot change but by ending. */
template <StageMix Mix, bool KeepAge>
inline Ints runEnvelopes (LaneEnvelopes& e, const PolyBlock& b, GroupChunk& out, float* ageAt, int n) noexcept
{
    Ints ended {};
    const float ageStep = 1.0f / b.sr;
    const Ints autoRelease = Ints {} + (b.autoRelease ? -1 : 0), shapedAttack = Ints {} + (b.shapedAttack ? -1 : 0);
    const Floats maxCutoff = Floats {} + b.maxCutoffHz, minCutoff = Floats {} + 65.0f, one = Floats {} + 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const Floats before = e.level;
        Floats now;
        Ints shaped {};
        if constexpr (Mix == StageMix::decaying)
        {
            now = b.sustain + (before - b.sustain) * b.decayCoef;
            e.filterEnv *= b.filterEnvCoef;
        }
        else if constexpr (Mix == StageMix::releasing)
        {
            now = before * b.releaseCoef;
            ended |= now < 0.0005f;
            e.filterEnv *= b.filterEnvCoef;
        }
        else
        {
            const Ints attacking = e.stage == int (stageAttack), decaying = e.stage == int (stageDecay);
            const Floats rising = before + b.attackInc;
            const Ints attackDone = rising >= 1.0f;
            const Floats falling = b.sustain + (before - b.sustain) * b.decayCoef;
            const Floats releasing = before * b.releaseCoef;
            now = attacking ? (attackDone ? one : rising) : (decaying ? falling : releasing);
            const Ints inAttack = attacking & ~attackDone;
            const Ints autoReleased = decaying & autoRelease & (falling < 0.055f);
            e.stage = attacking ? (attackDone ? Ints {} + int (stageDecay) : e.stage)
                                : (autoReleased ? Ints {} + int (stageRelease) : e.stage);
            ended |= ~(attacking | decaying) & (releasing < 0.0005f);
            e.filterEnv = inAttack ? e.filterEnv : e.filterEnv * b.filterEnvCoef;
            shaped = inAttack & shapedAttack;
        }
        e.level = now;
        e.age += ageStep;
        const Floats squared = now * now;
        const Floats cutoffHz = b.baseCutoffHz + (shaped ? squared : e.filterEnv) * b.envDepthHz;
        const int k = i * lanes;
        storeVector (out.cutoffHz + k, cutoffHz < 65.0f ? minCutoff : (maxCutoff < cutoffHz ? maxCutoff : cutoffHz));
        storeVector (out.amp + k, (shaped ? squared : now) * e.velocity * b.voiceGain);
        if constexpr (KeepAge)
            storeVector (ageAt + k, e.age);
    }
    return ended;
}

/** The phases of the first Count oscillators of the eight lanes over n samples, into phaseAt:
    each sample waits on the one before, so all oscillators advance in one loop. */
template <int Count>
inline void advancePhases (double (*phase)[lanes], const double (*inc)[lanes], double (*phaseAt)[chunkSize * lanes], int n) noexcept
{
    Doubles p[Count][2], d[Count][2];
    for (int osc = 0; osc < Count; ++osc)
        for (int h = 0; h < 2; ++h)
        {
            p[osc][h] = loadVector<Doubles> (phase[osc] + 4 * h);
            d[osc][h] = loadVector<Doubles> (inc[osc] + 4 * h);
        }
    for (int i = 0; i < n; ++i)
        for (int osc = 0; osc < Count; ++osc)
            for (int h = 0; h < 2; ++h)
            {
                p[osc][h] = dsp::wrappedPhase (p[osc][h] + d[osc][h]);
                storeVector (phaseAt[osc] + i * lanes + 4 * h, p[osc][h]);
            }
    for (int osc = 0; osc < Count; ++osc)
        for (int h = 0; h < 2; ++h)
            storeVector (phase[osc] + 4 * h, p[osc][h]);
}

/** Phases of one group's oscillators, by oscillator then lane. */
struct LaneOscillators
{
    alignas (32) double phase[5][lanes], inc[5][lanes];
};

/** Oscillators of eight lanes for n samples into the chunk's left and right: each output first
    without the band-limiting residual, which is zero away from the wraps, then the samples near a
    wrap again through the one-voice formula. */
template <Wave W>
void oscillateLanes (LaneOscillators& o, const WaveShape& shape, detail::PolyLaneScratch& s, GroupChunk& out, int n) noexcept
{
    constexpr int oscillators = W == Wave::supersaw ? 5 : (W == Wave::subsaw ? 3 : 2);
    advancePhases<oscillators> (o.phase, o.inc, s.phaseAt, n);
    bool* const nearAt = s.nearAt;
    const auto rounded = [] (Doubles v) { return __builtin_convertvector (v, dsp::FloatLanes); };
    // dst gets exact.value (p, d, k) rounded, for the lanes of oscillator osc; PhaseAlone: a lane
    // needs its residual only near a wrap of its own phase.
    const auto sawLanes = [&] (int osc, float* dst, const auto& exact, auto phaseAlone)
    {
        const double* phaseAt = s.phaseAt[osc];
        if constexpr (decltype (phaseAlone)::value)
        {
            for (int k = 0; k < n * lanes; k += 4)
                storeVector (dst + k, rounded (exact.naive (loadVector<Doubles> (phaseAt + k), k)));
            // A phase climbs by d a sample: from one away from a wrap, the next sample that can be
            // near one is (1 - d - p) / d samples on; one less, for the rounding of the sums.
            for (int j = 0; j < lanes; ++j)
            {
                const double d = o.inc[osc][j];
                if (! (d > 0.0))
                    continue;
                for (int i = 0; i < n;)
                {
                    const int k = i * lanes + j;
                    const double p = phaseAt[k];
                    if (nearWrap (p, d))
                    {
                        dst[k] = float (exact.value (p, d, k));
                        ++i;
                    }
                    else
                    {
                        const double clear = (1.0 - d - p) / d;
                        i += clear < double (n) ? std::max (1, int (clear) - 1) : n;
                    }
                }
            }
        }
        else
        {
            const Doubles d0 = loadVector<Doubles> (o.inc[osc]), d1 = loadVector<Doubles> (o.inc[osc] + 4);
            const Doubles upper0 = 1.0 - d0, upper1 = 1.0 - d1;
            for (int i = 0; i < n; ++i)
            {
                const int k = i * lanes;
                const auto p0 = loadVector<Doubles> (phaseAt + k), p1 = loadVector<Doubles> (phaseAt + k + 4);
                storeVector (dst + k, rounded (exact.naive (p0, k)));
                storeVector (dst + k + 4, rounded (exact.naive (p1, k + 4)));
                const auto near = exact.nearLanes (p0, d0, upper0, k) | exact.nearLanes (p1, d1, upper1, k + 4);
                nearAt[i] = (near[0] | near[1] | near[2] | near[3]) != 0;
            }
            for (int i = 0; i < n; ++i)
                if (nearAt[i])
                    for (int j = 0; j < lanes; ++j)
                    {
                        const int k = i * lanes + j;
                        if (exact.near (phaseAt[k], o.inc[osc][j], k))
                            dst[k] = float (exact.value (phaseAt[k], o.inc[osc][j], k));
                    }
        }
    };

    if constexpr (W == Wave::saw || W == Wave::subsaw)
    {
        const double* sub = s.aux;
        if constexpr (W == Wave::subsaw)
        {
            // The square an octave down, without band-limiting, joins each saw before the rounding.
            for (int k = 0; k < n * lanes; k += 4)
                storeVector (s.aux + k, loadVector<Doubles> (s.phaseAt[2] + k) < 0.5 ? Doubles {} + 0.3025 : Doubles {} - 0.3025);
        }
        struct
        {
            const double* sub;
            Doubles naive (Doubles p, int k) const noexcept
            {
                const Doubles v = 0.65 * (2.0 * p - 1.0);
                if constexpr (W == Wave::subsaw)
                    return v + loadVector<Doubles> (sub + k);
                return v;
            }
            auto nearLanes (Doubles p, Doubles d, Doubles upper, int) const noexcept { return nearWrap (p, d, upper); }
            bool near (double p, double d, int) const noexcept { return nearWrap (p, d); }
            double value (double p, double d, int k) const noexcept
            {
                if constexpr (W == Wave::subsaw)
                    return 0.65 * saw (p, d) + sub[k];
                return 0.65 * saw (p, d);
            }
        } const exact { sub };
        sawLanes (0, out.left, exact, std::true_type {});
        sawLanes (1, out.right, exact, std::true_type {});
    }
    else if constexpr (W == Wave::pulse)
    {
        for (int k = 0; k < n * lanes; k += 8)
        {
            const auto sine = dsp::sinCyclesBlockwise ((2.4f * loadVector<Floats> (s.ageAt + k) + shape.pulsePhase) * inverseTwoPi);
            const auto low = __builtin_convertvector (__builtin_shufflevector (sine, sine, 0, 1, 2, 3), Doubles);
            const auto high = __builtin_convertvector (__builtin_shufflevector (sine, sine, 4, 5, 6, 7), Doubles);
            storeVector (s.aux + k, 0.14 + 0.36 * (0.5 + 0.5 * low));
            storeVector (s.aux + k + 4, 0.14 + 0.36 * (0.5 + 0.5 * high));
        }
        struct
        {
            const double* width;
            Doubles naive (Doubles p, int k) const noexcept
            {
                return 0.55 * (p < loadVector<Doubles> (width + k) ? Doubles {} + 1.0 : Doubles {} - 1.0);
            }
            auto nearLanes (Doubles p, Doubles d, Doubles upper, int k) const noexcept
            {
                return nearWrap (p, d, upper) | nearWrap (dsp::wrappedPhase (p + 1.0 - loadVector<Doubles> (width + k)), d, upper);
            }
            bool near (double p, double d, int k) const noexcept
            {
                double shifted = p + 1.0 - width[k];
                if (shifted >= 1.0)
                    shifted -= 1.0;
                return nearWrap (p, d) || nearWrap (shifted, d);
            }
            double value (double p, double d, int k) const noexcept { return 0.55 * pulse (p, d, width[k]); }
        } const exact { s.aux };
        // The shifted phase wraps too: every sample is checked.
        sawLanes (0, out.left, exact, std::false_type {});
        sawLanes (1, out.right, exact, std::false_type {});
    }
    else if constexpr (W == Wave::supersaw)
    {
        struct
        {
            Doubles naive (Doubles p, int) const noexcept { return 2.0 * p - 1.0; }
            auto nearLanes (Doubles p, Doubles d, Doubles upper, int) const noexcept { return nearWrap (p, d, upper); }
            bool near (double p, double d, int) const noexcept { return nearWrap (p, d); }
            double value (double p, double d, int) const noexcept { return saw (p, d); }
        } const exact {};
        for (int osc = 0; osc < 5; ++osc)
        {
            sawLanes (osc, s.wave, exact, std::true_type {});
            const float gainL = shape.gainL[osc], gainR = shape.gainR[osc];
            for (int k = 0; k < n * lanes; k += 8)
            {
                const auto x = loadVector<Floats> (s.wave + k);
                storeVector (out.left + k, (osc == 0 ? Floats {} : loadVector<Floats> (out.left + k)) + x * gainL);
                storeVector (out.right + k, (osc == 0 ? Floats {} : loadVector<Floats> (out.right + k)) + x * gainR);
            }
        }
    }
    else
    {
        for (int osc = 0; osc < 2; ++osc)
        {
            float* dst = osc == 0 ? out.left : out.right;
            for (int k = 0; k < n * lanes; k += 4)
                storeVector (dst + k, rounded (loadVector<Doubles> (s.phaseAt[osc] + k)));
        }
        for (int k = 0; k < n * lanes; k += 8)
        {
            const auto p0 = loadVector<Floats> (out.left + k);
            auto folded = p0 - 0.5f;
            folded = folded < 0.0f ? -folded : folded;   // |x|, as std::abs
            const auto x = 0.72f * (4.0f * folded - 1.0f) + shape.triSubLevel * dsp::sinCyclesBlockwise (loadVector<Floats> (out.right + k));
            storeVector (out.left + k, x);
            storeVector (out.right + k, x);
        }
    }
}

/** Up to eight voices' envelopes and oscillators over n samples, side by side. Returns false,
    with nothing changed, when a voice would end inside the chunk. */
template <Wave W>
bool runGroupLanes (PolyVoice* const* voice, int used, const PolyBlock& b, const WaveShape& shape,
                    detail::PolyLaneScratch& s, GroupChunk& out, int n, int* counts) noexcept
{
    constexpr int oscillators = W == Wave::supersaw ? 5 : (W == Wave::subsaw ? 3 : 2);
    alignas (32) float level[lanes], filterEnv[lanes], age[lanes], velocity[lanes];
    alignas (32) int stage[lanes];
    LaneOscillators o;
    bool idleLanes = false, allDecaying = ! b.autoRelease, allReleasing = true;
    const double invRate = 1.0 / b.sampleRate;
    for (int j = 0; j < lanes; ++j)
    {
        const bool live = j < used && voice[j]->active;
        counts[j] = live ? n : 0;
        if (live)
        {
            const auto& v = *voice[j];
            level[j] = v.level;  filterEnv[j] = v.filterEnv;  age[j] = v.age;  velocity[j] = v.velocity;
            stage[j] = v.stage;
            allDecaying = allDecaying && v.stage == stageDecay;
            allReleasing = allReleasing && v.stage == stageRelease;
            const double baseInc = v.freq * invRate;
            for (int k = 0; k < oscillators; ++k)
            {
                o.phase[k][j] = v.phase[(std::size_t) k];
                o.inc[k][j] = baseInc * shape.ratios[k];
            }
        }
        else
        {
            // An idle lane runs on harmless values; its output is replaced by silence.
            idleLanes = true;
            level[j] = 1.0f;  filterEnv[j] = 0.0f;  age[j] = 0.0f;  velocity[j] = 0.0f;
            stage[j] = stageRelease;
            for (int k = 0; k < oscillators; ++k)
            {
                o.phase[k][j] = 0.0;
                o.inc[k][j] = 0.0;
            }
        }
    }

    LaneEnvelopes e { loadVector<Floats> (level), loadVector<Floats> (filterEnv), loadVector<Floats> (age),
                      loadVector<Floats> (velocity), loadVector<Ints> (stage) };
    constexpr bool keepAge = W == Wave::pulse;
    const Ints ended = allDecaying ? runEnvelopes<StageMix::decaying, keepAge> (e, b, out, s.ageAt, n)
                     : allReleasing ? runEnvelopes<StageMix::releasing, keepAge> (e, b, out, s.ageAt, n)
                                    : runEnvelopes<StageMix::mixed, keepAge> (e, b, out, s.ageAt, n);
    for (int j = 0; j < lanes; ++j)
        if (ended[j] != 0 && counts[j] != 0)
            return false;

    oscillateLanes<W> (o, shape, s, out, n);

    storeVector (level, e.level);  storeVector (filterEnv, e.filterEnv);  storeVector (age, e.age);
    storeVector (stage, e.stage);
    for (int j = 0; j < lanes; ++j)
    {
        if (counts[j] == 0)
            continue;
        auto& v = *voice[j];
        v.level = level[j];  v.filterEnv = filterEnv[j];  v.age = age[j];  v.stage = stage[j];
        for (int k = 0; k < oscillators; ++k)
            v.phase[(std::size_t) k] = o.phase[k][j];
    }
    if (idleLanes)
        for (int j = 0; j < lanes; ++j)
            if (counts[j] == 0)
                for (int i = 0; i < n; ++i)
                {
                    const int k = i * lanes + j;
                    out.left[k] = out.right[k] = out.amp[k] = 0.0f;
                    out.cutoffHz[k] = 65.0f;
                }
    return true;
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

/** Envelopes and oscillators of one group for a chunk: across the lanes where it can, else voice by voice. */
template <Wave W>
void oscillateGroup (PolyVoice* const* voice, int used, const PolyBlock& b, const WaveShape& shape,
                     detail::PolyLaneScratch& s, GroupChunk& out, int n, int* counts) noexcept
{
    if (b.mode == Mode::acid || ! runGroupLanes<W> (voice, used, b, shape, s, out, n, counts))
        oscillateByVoice<W> (voice, used, b, shape, out, n, counts);
}

/** Without 256-bit vectors the eight lanes run as two vectors of four through the filters only:
    the envelopes and oscillators run voice by voice. */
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
    const dsp::FloatLanes damping = dsp::broadcast (b.damping);
    for (int first = 0; first < active; first += lanes)
    {
        const int used = std::min (lanes, active - first);
        PolyVoice* const* group = voice + first;
        alignas (16) float state[4][lanes] {};   // lowL, bandL, lowR, bandR by lane
        for (int j = 0; j < used; ++j)
        {
            state[0][j] = group[j]->lowL;  state[1][j] = group[j]->bandL;  state[2][j] = group[j]->lowR;  state[3][j] = group[j]->bandR;
        }
        dsp::FloatLanes lowL[2], bandL[2], lowR[2], bandR[2];
        for (int h = 0; h < 2; ++h)
        {
            lowL[h] = dsp::loadLanes (state[0] + 4 * h);  bandL[h] = dsp::loadLanes (state[1] + 4 * h);
            lowR[h] = dsp::loadLanes (state[2] + 4 * h);  bandR[h] = dsp::loadLanes (state[3] + 4 * h);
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
                    const auto g = dsp::loadLanes (chunk.g + k), amp = dsp::loadLanes (chunk.amp + k);
                    bandL[h] = dsp::fastTanh (bandL[h] + g * (dsp::loadLanes (chunk.left + k) - lowL[h] - damping * bandL[h]));
                    lowL[h] += g * bandL[h];
                    bandR[h] = dsp::fastTanh (bandR[h] + g * (dsp::loadLanes (chunk.right + k) - lowR[h] - damping * bandR[h]));
                    lowR[h] += g * bandR[h];
                    dsp::storeLanes (chunk.outL + k, lowL[h] * amp);
                    dsp::storeLanes (chunk.outR + k, lowR[h] * amp);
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
            dsp::storeLanes (state[0] + 4 * h, lowL[h]);  dsp::storeLanes (state[1] + 4 * h, bandL[h]);
            dsp::storeLanes (state[2] + 4 * h, lowR[h]);  dsp::storeLanes (state[3] + 4 * h, bandR[h]);
        }
        for (int j = 0; j < used; ++j)
        {
            group[j]->lowL = state[0][j];  group[j]->bandL = state[1][j];  group[j]->lowR = state[2][j];  group[j]->bandR = state[3][j];
        }
    }
}

/** Every active voice, in groups of eight in voice order, added into left and right. */
template <Wave W>
void renderVoices (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& b, const WaveShape& shape,
                   detail::PolyLaneScratch& s, float* left, float* right, int numSamples) noexcept
{
    constexpr int maxGroups = detail::polyGroups;
    PolyVoice* voice[maxGroups * lanes] {};
    int active = 0;
    for (auto& v : voices)
        if (v.active)
            voice[active++] = &v;
    if (active == 0)
        return;
    const int groups = (active + lanes - 1) / lanes;

    alignas (32) float state[maxGroups][4][lanes] {};   // lowL, bandL, lowR, bandR by group and lane
    for (int j = 0; j < active; ++j)
    {
        const auto& v = *voice[j];
        auto& st = state[j / lanes];
        st[0][j % lanes] = v.lowL;  st[1][j % lanes] = v.bandL;  st[2][j % lanes] = v.lowR;  st[3][j % lanes] = v.bandR;
    }
    Floats lowL[maxGroups], bandL[maxGroups], lowR[maxGroups], bandR[maxGroups];
    for (int g = 0; g < groups; ++g)
    {
        lowL[g] = loadVector<Floats> (state[g][0]);  bandL[g] = loadVector<Floats> (state[g][1]);
        lowR[g] = loadVector<Floats> (state[g][2]);  bandR[g] = loadVector<Floats> (state[g][3]);
    }
    const float damping = b.damping;
    const float cyclesPerHz = 0.5f / b.sr;   // the coefficient's sine takes π × fc / rate

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        int counts[maxGroups][lanes] {};
        bool whole = true;
        for (int g = 0; g < groups; ++g)
        {
            const int used = std::min (lanes, active - g * lanes);
            oscillateGroup<W> (voice + g * lanes, used, b, shape, s, s.group[g], n, counts[g]);
            for (int j = 0; j < used; ++j)
                whole = whole && counts[g][j] == n;
        }

        // An ended voice's lane runs on: an idle voice's filter starts from zero again.
        const auto coefficientAt = [cyclesPerHz] (const float* cutoffHz)
        {
            return dsp::minOf (2.0f * dsp::sinCyclesBlockwise (loadVector<Floats> (cutoffHz) * cyclesPerHz), Floats {} + 0.82f);
        };
        const auto runFilters = [&] (auto&& gainAt)
        {
            for (int i = 0; i < n; ++i)
            {
                const int k = i * lanes;
                for (int g = 0; g < groups; ++g)
                {
                    auto& c = s.group[g];
                    const auto gain = gainAt (c, k);
                    const auto amp = loadVector<Floats> (c.amp + k);
                    bandL[g] = dsp::fastTanh (bandL[g] + gain * (loadVector<Floats> (c.left + k) - lowL[g] - damping * bandL[g]));
                    lowL[g] += gain * bandL[g];
                    bandR[g] = dsp::fastTanh (bandR[g] + gain * (loadVector<Floats> (c.right + k) - lowR[g] - damping * bandR[g]));
                    lowR[g] += gain * bandR[g];
                    storeVector (c.outL + k, lowL[g] * amp);
                    storeVector (c.outR + k, lowR[g] * amp);
                }
            }
        };
        if (groups == 1)
        {
            // One group's filters mostly wait on their tanh: the coefficients' sines fill the waits.
            runFilters ([&] (const GroupChunk& c, int k) { return coefficientAt (c.cutoffHz + k); });
        }
        else
        {
            for (int g = 0; g < groups; ++g)
                for (int k = 0; k < n * lanes; k += lanes)
                    storeVector (s.group[g].g + k, coefficientAt (s.group[g].cutoffHz + k));
            runFilters ([] (const GroupChunk& c, int k) { return loadVector<Floats> (c.g + k); });
        }

        // Summed in voice order, as one voice after the other would be.
        if (whole)
        {
            for (int i = 0; i < n; ++i)
            {
                float sumL = left[start + i], sumR = right[start + i];
                for (int g = 0; g < groups; ++g)
                {
                    const float* l = s.group[g].outL + i * lanes;
                    const float* r = s.group[g].outR + i * lanes;
                    const int used = std::min (lanes, active - g * lanes);
                    for (int j = 0; j < used; ++j)
                    {
                        sumL += l[j];
                        sumR += r[j];
                    }
                }
                left[start + i] = sumL;
                right[start + i] = sumR;
            }
        }
        else
        {
            for (int j = 0; j < active; ++j)
            {
                const auto& c = s.group[j / lanes];
                for (int i = 0; i < counts[j / lanes][j % lanes]; ++i)
                {
                    left[start + i] += c.outL[i * lanes + j % lanes];
                    right[start + i] += c.outR[i * lanes + j % lanes];
                }
            }
        }
    }

    for (int g = 0; g < groups; ++g)
    {
        storeVector (state[g][0], lowL[g]);  storeVector (state[g][1], bandL[g]);
        storeVector (state[g][2], lowR[g]);  storeVector (state[g][3], bandR[g]);
    }
    for (int j = 0; j < active; ++j)
    {
        auto& v = *voice[j];
        const auto& st = state[j / lanes];
        v.lowL = st[0][j % lanes];  v.bandL = st[1][j % lanes];  v.lowR = st[2][j % lanes];  v.bandR = st[3][j % lanes];
    }
}

template <bool Wide>
inline void renderWave (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                        detail::PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
{
    const auto shape = makeWaveShape (block.wave, block.detune);
    const auto run = [&] (auto wave)
    {
        constexpr Wave W = decltype (wave)::value;
        if constexpr (Wide)
            renderVoices<W> (voices, block, shape, scratch, left, right, numSamples);
        else
            renderVoicesByVoice<W> (voices, block, shape, scratch, left, right, numSamples);
    };
    switch (block.wave)
    {
        case Wave::pulse:    run (std::integral_constant<Wave, Wave::pulse> {}); break;
        case Wave::supersaw: run (std::integral_constant<Wave, Wave::supersaw> {}); break;
        case Wave::tri:      run (std::integral_constant<Wave, Wave::tri> {}); break;
        case Wave::subsaw:   run (std::integral_constant<Wave, Wave::subsaw> {}); break;
        case Wave::saw:
        default:             run (std::integral_constant<Wave, Wave::saw> {}); break;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = dsp::fastTanh (left[i]);
        right[i] = dsp::fastTanh (right[i]);
    }
}

/** The voices' lanes in 256-bit vectors, for processors that have them. */
__attribute__ ((target ("avx2"), flatten))
void renderWide (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                 detail::PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
{
    renderWave<true> (voices, block, scratch, left, right, numSamples);
}

__attribute__ ((flatten))
void renderBaseline (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                     detail::PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
{
    renderWave<false> (voices, block, scratch, left, right, numSamples);
}
} // namespace

PolyBlock makePolyBlock (const PolyParams& params, Wave wave, Mode mode,
                         const synth::CustomEnvelope& env, double sampleRate) noexcept
{
    const auto knob = [&params] (PolySlot slot) { return std::clamp (params[slot], 0.0f, 1.0f); };
    const float cutoff = knob (cutoffSlot), reso = knob (resoSlot), decay = knob (decaySlot);

    PolyBlock b;
    b.wave = wave;
    b.mode = mode;
    b.sampleRate = sampleRate;
    b.sr = float (sampleRate);
    b.detune = knob (detuneSlot);

    float attack, decayTime, sustain, releaseTime;   // seconds, except sustain
    if (env.on)
    {
        attack = env.attackSec();  decayTime = env.decaySec();
        sustain = std::clamp (env.s, 0.0f, 1.0f);  releaseTime = env.releaseSec();
    }
    else
    {
        switch (mode)
        {
            case Mode::poly:  attack = 0.012f; decayTime = 1.4f * decay + 0.18f;  sustain = 0.58f; break;
            case Mode::pad:   attack = 0.42f;  decayTime = 2.4f * decay + 0.8f;   sustain = 0.82f; break;
            case Mode::acid:  attack = 0.002f; decayTime = 0.72f * decay + 0.045f; sustain = 0.42f; break;
            case Mode::pluck:
            default:          attack = 0.002f; decayTime = 0.72f * decay + 0.045f; sustain = 0.04f; break;
        }
        releaseTime = mode == Mode::pad ? 2.2f * decay + 0.65f : 0.85f * decay + 0.08f;
    }

    const float sr = b.sr;
    b.attackInc = 1.0f / std::max (8.0f, attack * sr);
    b.decayCoef = std::exp (-3.2f / std::max (32.0f, decayTime * sr));
    b.releaseCoef = std::exp (-3.8f / std::max (32.0f, releaseTime * sr));
    b.sustain = sustain;
    const float filterTime = env.on ? 0.65f * decayTime : 0.58f * decay + 0.035f;
    b.filterEnvCoef = std::exp (-1.0f / std::max (32.0f, filterTime * sr));
    b.glideMix = dsp::onePoleCoefficient (1.0f, 0.045f * sr);   // 45 ms time constant
    b.autoRelease = mode == Mode::pluck && ! env.on;
    b.shapedAttack = attack > 0.025f;

    b.baseCutoffHz = 75.0f * std::pow (160.0f, cutoff);      // 75 Hz .. 12 kHz
    b.envDepthHz = (mode == Mode::pluck || mode == Mode::acid) ? (0.75f * cutoff + 0.25f) * 6200.0f : 3200.0f;
    b.maxCutoffHz = float (0.42 * sampleRate);                // keeps the filter stable at any rate
    b.damping = std::clamp (1.85f - 1.68f * reso, 0.1f, 1.85f);
    b.voiceGain = mode == Mode::acid ? 0.52f : 0.28f;
    return b;
}

void PolySynth::reset() noexcept
{
    voices.fill (PolyVoice {});
    releases.beginBlock();
}

void PolySynth::beginBlock (Mode mode, int octaveShift) noexcept
{
    blockMode = mode;
    blockOctaveShift = std::clamp (octaveShift, -2, 2);
    releases.beginBlock();
}

void PolySynth::noteOn (int note, int velocity) noexcept
{
    const int pitch = std::clamp (note + 12 * blockOctaveShift, 21, 108);
    const auto hz = double (synth::noteHz (pitch));
    const bool acid = blockMode == Mode::acid;

    std::size_t index = 0;
    if (acid)
    {
        // One gliding voice: a key pressed while another is held is legato.
        auto& v = voices[0];
        v.targetFreq = hz;
        if (! (v.active && v.gate))
            v.freq = hz;
    }
    else
    {
        index = synth::chooseVoice (voices);
        voices[index].freq = voices[index].targetFreq = hz;
    }

    auto& v = voices[index];
    const bool wasActive = v.active;
    v.active = v.gate = true;
    v.note = note;
    v.velocity = float (std::clamp (velocity, 0, 127)) / 127.0f;
    v.age = 0.0f;
    v.stage = stageAttack;
    v.filterEnv = 1.0f;

    if (wasActive)
    {
        // A stolen voice keeps its phases and filter and restarts softly, so the cut is no click.
        if (! acid)
            v.level = std::min (v.level, 0.15f);
    }
    else
    {
        v.lowL = v.bandL = v.lowR = v.bandR = 0.0f;
        v.level = 0.0f;
        if (! acid)
            for (auto& p : v.phase)
                p = double (random.nextFloat());
    }
    releases.voiceStarted (index);
}

void PolySynth::release (std::size_t index) noexcept
{
    auto& v = voices[index];
    v.gate = false;
    if (! releases.holdUntilBlockEnd (index))
        v.stage = stageRelease;
}

void PolySynth::noteOff (int note) noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
        if (voices[i].active && voices[i].note == note)
            release (i);
}

void PolySynth::allNotesOff() noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
        release (i);
}

void PolySynth::endBlock() noexcept
{
    releases.forEachHeld ([this] (std::size_t i) { voices[i].stage = stageRelease; });
    releases.beginBlock();
}

void PolySynth::render (const PolyBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    if (wideLanes)
        renderWide (voices, block, scratch, left, right, numSamples);
    else
        renderBaseline (voices, block, scratch, left, right, numSamples);
}

} // namespace pelun::sulvo::before::poly


// ---- FmKeysDsp.h as it was before the vector vocabulary ----
// The voice maths of "fmsynth": 32 two-operator phase-modulation voices in five timbres, with a
// transient partial, tanh drive, key panning and a de-click tail for stolen voices. No JUCE.


#include <array>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo::before::fm
{

inline constexpr std::array<synth::ParamInfo, 4> kFmParams {{
    { "index", 0.52f }, { "color", 0.35f }, { "decay", 0.56f }, { "drive", 0.28f },
}};
enum FmSlot : std::size_t { indexSlot, colorSlot, decaySlot, driveSlot };
static_assert (kFmParams[driveSlot].key == "drive", "table and slots drifted apart");

using FmParams = std::array<float, kFmParams.size()>;

enum class Timbre : int { keys, glass, marimba, bass, metal };

/** "synthMode" texts by timbre; any other text (the descriptor's default "pluck" too) is keys. */
inline constexpr std::array<std::string_view, 5> kTimbreNames { "keys", "glass", "marimba", "bass", "metal" };

/** Modulator-to-carrier ratio by timbre (metal's moves with "color"). */
inline constexpr std::array<double, 5> kBaseRatios { 1.0, 3.0, 4.0, 2.0, 2.756 };

enum Stage : int { stageAttack = 1, stageDecay = 2, stageRelease = 3 };

struct FmVoice
{
    bool active = false, gate = false;
    int note = 60;                              // as received
    double freq = 220.0;                        // Hz, after the octave shift
    double carrierPhase = 0.0, modPhase = 0.0, thirdPhase = 0.0;   // cycles, 0..1
    float velocity = 0.8f;                      // 0..1
    float level = 0.0f;                         // amplitude envelope
    float modEnv = 0.0f, transEnv = 0.0f;       // modulation-index and third-partial envelopes
    float age = 0.0f;                           // seconds since the note-on
    float pan = 0.0f;                           // -1..1 once clamped
    float lastL = 0.0f, lastR = 0.0f;           // the voice's last output sample
    float tailL = 0.0f, tailR = 0.0f;           // what a stolen note still had to say
    int stage = stageAttack;                    // used only with the custom envelope
};

/** One block's settings, in units. */
struct FmBlock
{
    Timbre timbre = Timbre::keys;
    bool customEnv = false;
    double sampleRate = 48000.0;
    float sr = 48000.0f;
    float decayCoef = 0.0f, releaseCoef = 0.0f, attackInc = 0.0f, sustain = 0.0f;
    bool shapedAttack = false;                  // custom attack slower than 25 ms: squared level
    float modCoef = 0.0f, transCoef = 0.0f;
    float indexAmount = 0.0f, driveGain = 1.0f, thirdLevel = 0.0f;
    float secondHarmonic = 0.0f;                // level of the modulator's octave (marimba, bass)
    double ratio = 1.0, thirdRatio = 0.0;       // thirdRatio 0: no third partial
    double pitchScale = 1.0;                    // bass sounds an octave down
};

FmBlock makeFmBlock (const FmParams& params, Timbre timbre, const synth::CustomEnvelope& env,
                     double sampleRate) noexcept;

/** A sine of constant frequency over a chunk of samples from the angle-sum rule: entry i holds sin
    and cos of (i + 1) steps, so sample i of a chunk that starts at phase p is
    sin p · cos[i] + cos p · sin[i], two products instead of a series per sample. */
struct ChunkRotation
{
    static constexpr int size = 64;

    double step = -1.0;                         // cycles per sample the entries hold; none yet
    alignas (16) float sinSteps[size] {}, cosSteps[size] {};

    /** Fills the entries for a step, unless they already hold it (a held note keeps its step);
        true when it filled them. */
    bool prepare (double cyclesPerSample) noexcept;
};

namespace detail
{
inline constexpr int fmLanes = 8;                   // voices side by side
inline constexpr int fmChunk = ChunkRotation::size;

/** Step tables of a group's voices side by side: entry i of lane j at i × fmLanes + j. */
struct FmLaneTables
{
    alignas (32) float sinSteps[fmChunk * fmLanes] {}, cosSteps[fmChunk * fmLanes] {};
};

/** Working memory of one group's chunk, by sample then lane. */
struct FmLaneChunk
{
    alignas (32) float carrier[fmChunk * fmLanes], depth[fmChunk * fmLanes], thirdGain[fmChunk * fmLanes];
    alignas (32) float fade[fmChunk * fmLanes], level[fmChunk * fmLanes], tailL[fmChunk * fmLanes], tailR[fmChunk * fmLanes];
    alignas (32) float sL[fmChunk * fmLanes], sR[fmChunk * fmLanes];
};
} // namespace detail

class FmSynth
{
public:
    static constexpr std::size_t numVoices = 32;

    void reset() noexcept;

    /** Whether voices run side by side in 256-bit vectors (where the processor has them) or,
        with the same output, one after the other. */
    void setWideLanes (bool wide) noexcept { wideLanes = wide && synth::hasWideVectors(); }

    /** Before a block's MIDI: whether note-ons start from silence (custom envelope) or full
        level, and the octave shift (-2..2). */
    void beginBlock (bool customEnv, int octaveShift) noexcept;
    void noteOn (int note, int velocity) noexcept;   // velocity 1..127
    void noteOff (int note) noexcept;
    void allNotesOff() noexcept;

    /** Adds every active voice and its tail into left and right. */
    void render (const FmBlock& block, float* left, float* right, int numSamples) noexcept;

    void endBlock() noexcept { releases.beginBlock(); }

    const std::array<FmVoice, numVoices>& getVoices() const noexcept { return voices; }

private:
    std::array<FmVoice, numVoices> voices {};
    std::array<ChunkRotation, numVoices> modRotations {}, thirdRotations {};
    std::array<detail::FmLaneTables, numVoices / detail::fmLanes> modLaneTables {}, thirdLaneTables {};
    detail::FmLaneChunk laneChunk;
    synth::BlockReleases<numVoices> releases;
    bool wideLanes = synth::hasWideVectors();
    bool blockCustomEnv = false;
    int blockOctaveShift = 0;
};

} // namespace pelun::sulvo::before::fm


// ---- FmKeysDsp.cpp as it was before the vector vocabulary ----
// The voice maths of "fmsynth".


#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace pelun::sulvo::before::fm
{

namespace
{
constexpr float twoPi = dsp::kTwoPiF;
constexpr float silentLevel = 0.0006f;   // below this a decaying voice ends

struct TimbreInfo
{
    float indexScale;
    double thirdRatio;                   // 0: none
    float decayScale, decayOffset;       // decay time (custom off) = scale × "decay" + offset
    float modTimeOffset;                 // seconds added to the modulation time
};

constexpr std::array<TimbreInfo, 5> kTimbres {{
    { 2.2f, 8.0, 2.6f, 0.45f, 0.22f },    // keys
    { 3.4f, 6.0, 2.6f, 0.45f, 0.22f },    // glass
    { 2.6f, 0.0, 0.55f, 0.14f, 0.055f },  // marimba
    { 4.2f, 0.0, 2.6f, 0.24f, 0.045f },   // bass
    { 5.2f, 0.0, 2.6f, 0.45f, 0.22f },    // metal
}};

inline double advance (double& phase, double inc) noexcept
{
    phase += inc;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}
} // namespace

FmBlock makeFmBlock (const FmParams& params, Timbre timbre, const synth::CustomEnvelope& env,
                     double sampleRate) noexcept
{
    const auto knob = [&params] (FmSlot slot) { return std::clamp (params[slot], 0.0f, 1.0f); };
    const float index = knob (indexSlot), color = knob (colorSlot), decay = knob (decaySlot), drive = knob (driveSlot);
    const auto t = std::size_t (std::clamp (int (timbre), 0, 4));
    const auto& info = kTimbres[t];

    FmBlock b;
    b.timbre = Timbre (t);
    b.customEnv = env.on;
    b.sampleRate = sampleRate;
    b.sr = float (sampleRate);
    const float sr = b.sr;

    const float attackTime = env.attackSec();
    const float decayTime = env.on ? env.decaySec() : info.decayScale * decay + info.decayOffset;
    const float releaseTime = env.on ? env.releaseSec() : 0.85f * decay + 0.08f;
    b.attackInc = 1.0f / std::max (8.0f, attackTime * sr);
    b.shapedAttack = env.on && attackTime > 0.025f;
    b.sustain = std::clamp (env.s, 0.0f, 1.0f);
    // The custom envelope reaches its target in about three time constants, the plain decay in one.
    const float decayConstants = env.on ? 3.2f : 1.0f, releaseConstants = env.on ? 3.8f : 1.0f;
    b.decayCoef = std::exp (-decayConstants / std::max (64.0f, decayTime * sr));
    b.releaseCoef = std::exp (-releaseConstants / std::max (32.0f, releaseTime * sr));

    const float modTime = (env.on ? std::clamp (env.d, 0.0f, 1.0f) : decay) * 0.65f + info.modTimeOffset;
    b.modCoef = std::exp (-1.0f / std::max (32.0f, modTime * sr));
    b.transCoef = std::exp (-1.0f / std::max (32.0f, 0.048f * sr));

    b.indexAmount = (1.1f * index + 0.18f) * info.indexScale;
    b.driveGain = 1.0f + 2.8f * drive;
    b.thirdLevel = 0.28f * color + 0.1f;
    b.thirdRatio = info.thirdRatio;
    b.secondHarmonic = (b.timbre == Timbre::marimba || b.timbre == Timbre::bass) ? color * 0.35f : 0.0f;
    b.ratio = b.timbre == Timbre::metal ? ((double (color) - 0.35) * 0.32 + 1.0) * kBaseRatios[t] : kBaseRatios[t];
    b.pitchScale = b.timbre == Timbre::bass ? 0.5 : 1.0;
    return b;
}

void FmSynth::reset() noexcept
{
    voices.fill (FmVoice {});
    releases.beginBlock();
}

void FmSynth::beginBlock (bool customEnv, int octaveShift) noexcept
{
    blockCustomEnv = customEnv;
    blockOctaveShift = std::clamp (octaveShift, -2, 2);
    releases.beginBlock();
}

void FmSynth::noteOn (int note, int velocity) noexcept
{
    const auto index = synth::chooseVoice (voices);
    auto& v = voices[index];

    // A stolen voice's last output keeps sounding as its tail, so the cut does not click.
    if (v.active)
    {
        v.tailL += v.lastL;
        v.tailR += v.lastR;
    }

    v.active = v.gate = true;
    v.note = note;
    v.freq = double (synth::noteHz (std::clamp (note + 12 * blockOctaveShift, 21, 108)));
    v.velocity = float (std::clamp (velocity, 0, 127)) / 127.0f;
    v.carrierPhase = v.modPhase = v.thirdPhase = 0.0;
    v.level = blockCustomEnv ? 0.0f : 1.0f;
    v.modEnv = v.transEnv = 1.0f;
    v.age = 0.0f;
    v.pan = float (note - 60) * 0.025f;
    v.stage = stageAttack;
    releases.voiceStarted (index);
}

void FmSynth::noteOff (int note) noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        if (voices[i].active && voices[i].note == note)
        {
            voices[i].gate = false;
            releases.holdUntilBlockEnd (i);
        }
    }
}

void FmSynth::allNotesOff() noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        voices[i].gate = false;
        releases.holdUntilBlockEnd (i);
    }
}

namespace
{
// A voice renders in chunks: first the envelopes and phases, one sample after the other, then the
// sines and the drive over the whole chunk, where nothing depends on the sample before and the
// compiler vectorises.
constexpr int chunkSize = ChunkRotation::size;
constexpr float inverseTwoPi = 1.0f / twoPi;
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
void renderVoiceChunk (FmVoice& voice, const FmBlock& block, const ChunkSettings& settings, float* left, float* right,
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
            using dsp::loadLanes;
            const auto modSin = loadLanes (modRotation.cosSteps + i) * modStart.sinStart
                              + loadLanes (modRotation.sinSteps + i) * modStart.cosStart;
            auto m = modSin;
            if constexpr (SecondHarmonic)
            {
                const auto modCos = loadLanes (modRotation.cosSteps + i) * modStart.cosStart
                                  - loadLanes (modRotation.sinSteps + i) * modStart.sinStart;
                m += 2.0f * modSin * modCos * b.secondHarmonic;   // sin 2x = 2 sin x cos x
            }
            auto out = dsp::sinCyclesBlockwise (loadLanes (carrier + i) + loadLanes (depth + i) * m * inverseTwoPi);
            if constexpr (HasThird)
                if (thirdAudible)
                    out += (loadLanes (thirdRotation.cosSteps + i) * thirdStart.sinStart
                            + loadLanes (thirdRotation.sinSteps + i) * thirdStart.cosStart) * loadLanes (thirdGain + i);
            const auto drive = dsp::fastTanh (out * b.driveGain);
            const auto s = (fading ? loadLanes (fade + i) * drive : drive) * loadLanes (level + i) * c.outScale;
            if (hasTail)
            {
                dsp::storeLanes (sL + i, loadLanes (tailL + i) + s * c.gainL);
                dsp::storeLanes (sR + i, loadLanes (tailR + i) + s * c.gainR);
            }
            else
            {
                dsp::storeLanes (sL + i, s * c.gainL);
                dsp::storeLanes (sR + i, s * c.gainR);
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

// Voices also run in groups of eight side by side, one voice per vector lane: voice n in lane n % 8
// of group n / 8. A chunk in which no voice of the group ends runs across the lanes, with the
// operations of one voice in the same order, so the same bits; otherwise voice by voice.
using Floats = dsp::FloatLanes8;
using Ints = dsp::IntLanes8;
using Doubles = dsp::DoubleLanes4;
constexpr int lanes = detail::fmLanes;
using detail::FmLaneTables;

using dsp::loadVector;
using dsp::storeVector;

/** Lane by lane: one group's settings for the block and state between chunks. */
struct LaneGroup
{
    alignas (32) float level[lanes], modEnv[lanes], transEnv[lanes], age[lanes];
    alignas (32) float multiplier[lanes], depth[lanes], outScale[lanes], gainL[lanes], gainR[lanes];
    alignas (32) float tailL[lanes], tailR[lanes];
    alignas (32) int stage[lanes], held[lanes], live[lanes];
    alignas (32) double carrierPhase[lanes], carrierInc[lanes];
    alignas (32) float lastS[lanes];
};

using LaneChunk = detail::FmLaneChunk;

/** One chunk of a group across its lanes, added into left and right; false, with nothing changed,
    when a voice would end inside it. */
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
bool renderLaneChunk (LaneGroup& group, FmVoice* voice, const FmBlock& b, const ChunkSettings* settings,
                      const FmLaneTables& mod, const FmLaneTables& third, LaneChunk& chunk,
                      float* left, float* right, int n) noexcept
{
    const float ageStep = settings[0].ageStep;
    Floats level = loadVector<Floats> (group.level), modEnv = loadVector<Floats> (group.modEnv);
    Floats transEnv = loadVector<Floats> (group.transEnv), age = loadVector<Floats> (group.age);
    Floats tailL = loadVector<Floats> (group.tailL), tailR = loadVector<Floats> (group.tailR);
    Ints stage = loadVector<Ints> (group.stage);
    const Ints held = loadVector<Ints> (group.held), live = loadVector<Ints> (group.live);
    const Floats multiplier = loadVector<Floats> (group.multiplier), depthScale = loadVector<Floats> (group.depth);
    Doubles carrier0 = loadVector<Doubles> (group.carrierPhase), carrier1 = loadVector<Doubles> (group.carrierPhase + 4);
    const Doubles inc0 = loadVector<Doubles> (group.carrierInc), inc1 = loadVector<Doubles> (group.carrierInc + 4);

    // As one voice decides at its chunk's start: the transient partial is left out once inaudible,
    // the tail only where there is one, the fade-in only while it lasts.
    const Ints thirdAudible = HasThird ? (transEnv * b.thirdLevel > inaudibleThird) : Ints {};
    const Ints tailLanes = (tailL != 0.0f) | (tailR != 0.0f);
    bool hasTail = false, fading = false;
    for (int j = 0; j < lanes; ++j)
    {
        hasTail = hasTail || (live[j] != 0 && tailLanes[j] != 0);
        fading = fading || (live[j] != 0 && ! CustomEnv && 450.0f * (age[j] + ageStep) < 1.0f);
    }

    Ints ended {};
    const Floats one = Floats {} + 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const int k = i * lanes;
        if constexpr (! CustomEnv)
        {
            level *= multiplier;
            ended |= level < silentLevel;
        }
        else
        {
            const Ints attacking = held & (stage == int (stageAttack)), decaying = held & (stage == int (stageDecay));
            const Floats rising = level + b.attackInc;
            const Ints attackDone = rising >= 1.0f;
            const Floats falling = b.sustain + (level - b.sustain) * b.decayCoef;
            const Floats releasing = level * b.releaseCoef;
            const Ints multiplied = ~(attacking | decaying);
            level = attacking ? (attackDone ? one : rising) : (decaying ? falling : releasing);
            stage = attacking ? (attackDone ? Ints {} + int (stageDecay) : stage)
                              : (held ? stage : Ints {} + int (stageRelease));
            ended |= multiplied & (level < silentLevel);
        }
        age += ageStep;
        if (fading)
            storeVector (chunk.fade + k, dsp::minOf (450.0f * age, one));
        carrier0 = dsp::wrappedPhase (carrier0 + inc0);
        carrier1 = dsp::wrappedPhase (carrier1 + inc1);
        storeVector (chunk.carrier + k, __builtin_convertvector (carrier0, dsp::FloatLanes));
        storeVector (chunk.carrier + k + 4, __builtin_convertvector (carrier1, dsp::FloatLanes));
        modEnv *= b.modCoef;
        transEnv *= b.transCoef;
        storeVector (chunk.depth + k, (0.88f * modEnv + 0.12f) * depthScale);
        if constexpr (HasThird)
            storeVector (chunk.thirdGain + k, transEnv * b.thirdLevel);
        if constexpr (CustomEnv)
            storeVector (chunk.level + k, b.shapedAttack ? (stage == int (stageAttack) ? level * level : level) : level);
        else
            storeVector (chunk.level + k, level);
        if (hasTail)
        {
            storeVector (chunk.tailL + k, tailL);
            storeVector (chunk.tailR + k, tailR);
            tailL *= 0.965f;
            tailR *= 0.965f;
        }
    }
    for (int j = 0; j < lanes; ++j)
        if (live[j] != 0 && ended[j] != 0)
            return false;

    // The modulator and the transient partial from each lane's start values and step tables.
    alignas (32) float modSin[lanes], modCos[lanes], thirdSin[lanes], thirdCos[lanes];
    for (int j = 0; j < lanes; ++j)
    {
        if (live[j] == 0)
        {
            modSin[j] = modCos[j] = thirdSin[j] = thirdCos[j] = 0.0f;
            continue;
        }
        auto& v = voice[j];
        const auto modStart = ChunkStart::takeAndAdvance (v.modPhase, settings[j].modInc, n);
        modSin[j] = modStart.sinStart;  modCos[j] = modStart.cosStart;
        if constexpr (HasThird)
        {
            const auto thirdStart = ChunkStart::takeAndAdvance (v.thirdPhase, settings[j].thirdInc, n);
            thirdSin[j] = thirdStart.sinStart;  thirdCos[j] = thirdStart.cosStart;
        }
    }
    const Floats sinStart = loadVector<Floats> (modSin), cosStart = loadVector<Floats> (modCos);
    const Floats thirdSinStart = loadVector<Floats> (thirdSin), thirdCosStart = loadVector<Floats> (thirdCos);
    const Floats outScale = loadVector<Floats> (group.outScale);
    const Floats gainL = loadVector<Floats> (group.gainL), gainR = loadVector<Floats> (group.gainR);
    Floats s {};
    for (int i = 0; i < n; ++i)
    {
        const int k = i * lanes;
        const Floats cosSteps = loadVector<Floats> (mod.cosSteps + k), sinSteps = loadVector<Floats> (mod.sinSteps + k);
        const Floats modSine = cosSteps * sinStart + sinSteps * cosStart;
        Floats m = modSine;
        if constexpr (SecondHarmonic)
        {
            const Floats modCosine = cosSteps * cosStart - sinSteps * sinStart;
            m += 2.0f * modSine * modCosine * b.secondHarmonic;   // sin 2x = 2 sin x cos x
        }
        Floats out = dsp::sinCyclesBlockwise (loadVector<Floats> (chunk.carrier + k) + loadVector<Floats> (chunk.depth + k) * m * inverseTwoPi);
        if constexpr (HasThird)
        {
            const Floats partial = (loadVector<Floats> (third.cosSteps + k) * thirdSinStart
                                    + loadVector<Floats> (third.sinSteps + k) * thirdCosStart) * loadVector<Floats> (chunk.thirdGain + k);
            out += thirdAudible ? partial : Floats {};
        }
        const Floats drive = dsp::fastTanh (out * b.driveGain);
        s = (fading ? loadVector<Floats> (chunk.fade + k) * drive : drive) * loadVector<Floats> (chunk.level + k) * outScale;
        if (hasTail)
        {
            storeVector (chunk.sL + k, tailLanes ? loadVector<Floats> (chunk.tailL + k) + s * gainL : s * gainL);
            storeVector (chunk.sR + k, tailLanes ? loadVector<Floats> (chunk.tailR + k) + s * gainR : s * gainR);
        }
        else
        {
            storeVector (chunk.sL + k, s * gainL);
            storeVector (chunk.sR + k, s * gainR);
        }
    }

    // Added in voice order, as one voice after the other would be.
    int liveLanes[lanes], liveCount = 0;
    for (int j = 0; j < lanes; ++j)
        if (live[j] != 0)
            liveLanes[liveCount++] = j;
    if (liveCount == lanes)
    {
        for (int i = 0; i < n; ++i)
        {
            float sumL = left[i], sumR = right[i];
            for (int j = 0; j < lanes; ++j)
            {
                sumL += chunk.sL[i * lanes + j];
                sumR += chunk.sR[i * lanes + j];
            }
            left[i] = sumL;
            right[i] = sumR;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            float sumL = left[i], sumR = right[i];
            for (int j = 0; j < liveCount; ++j)
            {
                sumL += chunk.sL[i * lanes + liveLanes[j]];
                sumR += chunk.sR[i * lanes + liveLanes[j]];
            }
            left[i] = sumL;
            right[i] = sumR;
        }
    }

    storeVector (group.level, level);  storeVector (group.modEnv, modEnv);  storeVector (group.transEnv, transEnv);
    storeVector (group.age, age);  storeVector (group.stage, stage);
    storeVector (group.tailL, tailL);  storeVector (group.tailR, tailR);
    storeVector (group.carrierPhase, carrier0);  storeVector (group.carrierPhase + 4, carrier1);
    if (n > 0)
        storeVector (group.lastS, s);
    return true;
}

/** The group's lane state back into its voices. */
inline void storeLanes (const LaneGroup& group, FmVoice* voice, const ChunkSettings* settings, bool rendered) noexcept
{
    for (int j = 0; j < lanes; ++j)
    {
        if (group.live[j] == 0)
            continue;
        auto& v = voice[j];
        v.level = group.level[j];  v.modEnv = group.modEnv[j];  v.transEnv = group.transEnv[j];  v.age = group.age[j];
        v.stage = group.stage[j];  v.tailL = group.tailL[j];  v.tailR = group.tailR[j];
        v.carrierPhase = group.carrierPhase[j];
        if (rendered)
        {
            v.lastL = group.lastS[j] * settings[j].gainL;
            v.lastR = group.lastS[j] * settings[j].gainR;
        }
    }
}

inline void loadLanes (LaneGroup& group, const FmVoice* voice, const ChunkSettings* settings) noexcept
{
    for (int j = 0; j < lanes; ++j)
    {
        const auto& v = voice[j];
        const auto& c = settings[j];
        group.live[j] = v.active ? -1 : 0;
        group.level[j] = v.level;  group.modEnv[j] = v.modEnv;  group.transEnv[j] = v.transEnv;  group.age[j] = v.age;
        group.stage[j] = v.stage;  group.held[j] = c.held ? -1 : 0;
        group.tailL[j] = v.tailL;  group.tailR[j] = v.tailR;
        group.multiplier[j] = c.plainMultiplier;  group.depth[j] = c.depth;  group.outScale[j] = c.outScale;
        group.gainL[j] = c.gainL;  group.gainR[j] = c.gainR;
        group.carrierPhase[j] = v.carrierPhase;  group.carrierInc[j] = c.carrierInc;
        group.lastS[j] = 0.0f;
    }
}

/** One group of eight voices over the block: chunks across the lanes, or voice by voice where one ends. */
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
void renderGroup (FmVoice* voice, const FmBlock& b, const ChunkSettings* settings, const FmLaneTables& mod,
                  const FmLaneTables& third, LaneChunk& chunk, float* left, float* right, int numSamples) noexcept
{
    LaneGroup group;
    loadLanes (group, voice, settings);
    bool lanesCurrent = true;        // the group holds the voices' state
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        if (! lanesCurrent)
        {
            loadLanes (group, voice, settings);
            lanesCurrent = true;
        }
        if (renderLaneChunk<CustomEnv, HasThird, SecondHarmonic> (group, voice, b, settings, mod, third, chunk,
                                                                  left + start, right + start, n))
        {
            storeLanes (group, voice, settings, true);
            continue;
        }
        for (int j = 0; j < lanes; ++j)
            if (voice[j].active)
                renderVoiceChunk<CustomEnv, HasThird, SecondHarmonic> (voice[j], b, settings[j], left + start, right + start, n);
        lanesCurrent = false;
    }
    for (int j = 0; j < lanes; ++j)
    {
        // The tail has long been inaudible: keep denormals out of the sum.
        auto& v = voice[j];
        if (settings[j].rendersThisBlock && std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
            v.tailL = v.tailR = 0.0f;
    }
}

template <bool CustomEnv>
void renderGroupFor (bool hasThird, bool secondHarmonic, FmVoice* voice, const FmBlock& b, const ChunkSettings* settings,
                     const FmLaneTables& mod, const FmLaneTables& third, LaneChunk& chunk, float* left, float* right,
                     int numSamples) noexcept
{
    if (hasThird)
        secondHarmonic ? renderGroup<CustomEnv, true, true> (voice, b, settings, mod, third, chunk, left, right, numSamples)
                       : renderGroup<CustomEnv, true, false> (voice, b, settings, mod, third, chunk, left, right, numSamples);
    else
        secondHarmonic ? renderGroup<CustomEnv, false, true> (voice, b, settings, mod, third, chunk, left, right, numSamples)
                       : renderGroup<CustomEnv, false, false> (voice, b, settings, mod, third, chunk, left, right, numSamples);
}

/** Every group with a sounding voice, in voice order, in 256-bit vectors. */
__attribute__ ((target ("avx2"), flatten))
void renderGroups (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                   const FmLaneTables* mod, const FmLaneTables* third, LaneChunk& chunk, float* left, float* right,
                   int numSamples) noexcept
{
    const bool hasThird = b.thirdRatio > 0.0, secondHarmonic = b.secondHarmonic != 0.0f;
    for (std::size_t g = 0; g < FmSynth::numVoices / lanes; ++g)
    {
        FmVoice* voice = voices.data() + g * lanes;
        if (std::none_of (voice, voice + lanes, [] (const FmVoice& v) { return v.active; }))
            continue;
        const auto* c = settings + g * lanes;
        if (b.customEnv)
            renderGroupFor<true> (hasThird, secondHarmonic, voice, b, c, mod[g], third[g], chunk, left, right, numSamples);
        else
            renderGroupFor<false> (hasThird, secondHarmonic, voice, b, c, mod[g], third[g], chunk, left, right, numSamples);
    }
}
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
void renderVoiceByVoice (FmVoice& v, const FmBlock& b, const ChunkSettings& c, float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples && v.active; start += chunkSize)
        renderVoiceChunk<CustomEnv, HasThird, SecondHarmonic> (v, b, c, left + start, right + start, std::min (chunkSize, numSamples - start));
    // The tail has long been inaudible: keep denormals out of the sum.
    if (std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
        v.tailL = v.tailR = 0.0f;
}

/** Without 256-bit vectors: one voice after the other, each over chunks of samples. */
__attribute__ ((flatten))
void renderByVoice (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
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
} // namespace

bool ChunkRotation::prepare (double cyclesPerSample) noexcept
{
    if (cyclesPerSample == step)
        return false;
    step = cyclesPerSample;
    for (int i = 0; i < size; ++i)
    {
        const double p = double (i + 1) * cyclesPerSample;
        const double cycles = p - std::floor (p);
        sinSteps[i] = dsp::sinCycles (cycles);
        cosSteps[i] = dsp::cosCycles (cycles);
    }
    return true;
}

void FmSynth::render (const FmBlock& b, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const bool hasThird = b.thirdRatio > 0.0;
    std::array<ChunkSettings, numVoices> settings {};
    for (std::size_t n = 0; n < numVoices; ++n)
    {
        auto& v = voices[n];
        auto& c = settings[n];
        c.modRotation = &modRotations[n];
        c.thirdRotation = &thirdRotations[n];
        c.ageStep = 1.0f / b.sr;
        if (! v.active)
            continue;

        c.rendersThisBlock = true;
        // A note released in the block it started in sounds through this block.
        c.held = v.gate || releases.isHeld (n);
        const double f = v.freq * b.pitchScale;
        c.carrierInc = f / b.sampleRate;
        c.modInc = b.ratio * f / b.sampleRate;
        c.thirdInc = b.thirdRatio * f / b.sampleRate;
        const float pan = std::clamp (v.pan, -1.0f, 1.0f);
        c.gainL = 0.5f - 0.32f * pan;
        c.gainR = 0.5f + 0.32f * pan;
        c.plainMultiplier = c.held ? b.decayCoef : b.releaseCoef;
        c.depth = b.indexAmount * v.velocity;
        c.outScale = v.velocity * 0.42f;
        // The lanes read the step tables side by side: a refilled table is copied into its lane.
        const auto copyToLane = [n] (const ChunkRotation& r, detail::FmLaneTables& t)
        {
            for (int i = 0; i < ChunkRotation::size; ++i)
            {
                t.sinSteps[i * detail::fmLanes + int (n) % detail::fmLanes] = r.sinSteps[i];
                t.cosSteps[i * detail::fmLanes + int (n) % detail::fmLanes] = r.cosSteps[i];
            }
        };
        if (modRotations[n].prepare (c.modInc))
            copyToLane (modRotations[n], modLaneTables[n / detail::fmLanes]);
        if (hasThird && v.transEnv * b.thirdLevel > inaudibleThird && thirdRotations[n].prepare (c.thirdInc))
            copyToLane (thirdRotations[n], thirdLaneTables[n / detail::fmLanes]);
    }
    if (wideLanes)
        renderGroups (voices, b, settings.data(), modLaneTables.data(), thirdLaneTables.data(), laneChunk, left, right, numSamples);
    else
        renderByVoice (voices, b, settings.data(), left, right, numSamples);
}

} // namespace pelun::sulvo::before::fm


// ---- the A/B ----
#include "BenchAlternation.h"
#include "dsp/simd/Dispatch.h"
#include "modules/fmsynth/FmKeysDsp.h"
#include "modules/poly/PolyAnalogDsp.h"

#include <benchmark/benchmark.h>


namespace pelun::sulvo::bench
{
namespace
{
constexpr int kAbBlock = 512;
constexpr double kAbRate = 48000.0;

void polyAB (benchmark::State& state, poly::Wave wave, bool wide)
{
    const simd::ScopedBuild only (wide ? simd::Build::wide : simd::Build::baseline);
    before::poly::PolySynth oldSynth (1);
    poly::PolySynth newSynth (1);
    oldSynth.setWideLanes (wide);
    const auto oldBlock = before::poly::makePolyBlock ({ 0.58f, 0.36f, 0.34f, 0.48f }, before::poly::Wave (int (wave)),
                                                      before::poly::Mode::poly, {}, kAbRate);
    const auto newBlock = poly::makePolyBlock ({ 0.58f, 0.36f, 0.34f, 0.48f }, wave, poly::Mode::poly, {}, kAbRate);
    oldSynth.beginBlock (before::poly::Mode::poly, 0);
    newSynth.beginBlock (poly::Mode::poly, 0);
    for (int n = 0; n < 32; ++n)
    {
        oldSynth.noteOn (36 + n, 100);
        newSynth.noteOn (36 + n, 100);
    }
    auto renderOld = [&] (float* l, float* r) { oldSynth.render (oldBlock, l, r, kAbBlock); oldSynth.endBlock(); oldSynth.beginBlock (before::poly::Mode::poly, 0); };
    auto renderNew = [&] (float* l, float* r) { newSynth.render (newBlock, l, r, kAbBlock); newSynth.endBlock(); newSynth.beginBlock (poly::Mode::poly, 0); };
    alternate (state, kAbBlock, renderOld, renderNew);
}

void fmAB (benchmark::State& state, fm::Timbre timbre, bool wide)
{
    const simd::ScopedBuild only (wide ? simd::Build::wide : simd::Build::baseline);
    before::fm::FmSynth oldSynth;
    fm::FmSynth newSynth;
    oldSynth.setWideLanes (wide);
    // A custom envelope that sustains: every voice sounds through the whole run.
    const before::synth::CustomEnvelope oldEnv { .on = true, .s = 0.8f };
    const synth::CustomEnvelope newEnv { .on = true, .s = 0.8f };
    const auto oldBlock = before::fm::makeFmBlock ({ 0.5f, 0.5f, 0.9f, 0.3f }, before::fm::Timbre (int (timbre)), oldEnv, kAbRate);
    const auto newBlock = fm::makeFmBlock ({ 0.5f, 0.5f, 0.9f, 0.3f }, timbre, newEnv, kAbRate);
    oldSynth.beginBlock (true, 0);
    newSynth.beginBlock (true, 0);
    for (int n = 0; n < 32; ++n)
    {
        oldSynth.noteOn (36 + n, 100);
        newSynth.noteOn (36 + n, 100);
    }
    auto renderOld = [&] (float* l, float* r) { oldSynth.render (oldBlock, l, r, kAbBlock); oldSynth.endBlock(); oldSynth.beginBlock (true, 0); };
    auto renderNew = [&] (float* l, float* r) { newSynth.render (newBlock, l, r, kAbBlock); newSynth.endBlock(); newSynth.beginBlock (true, 0); };
    alternate (state, kAbBlock, renderOld, renderNew);
}

void PolyKernelAB_SawWide (benchmark::State& state) { polyAB (state, poly::Wave::saw, true); }
void PolyKernelAB_SupersawWide (benchmark::State& state) { polyAB (state, poly::Wave::supersaw, true); }
void PolyKernelAB_PulseWide (benchmark::State& state) { polyAB (state, poly::Wave::pulse, true); }
void PolyKernelAB_SawBaseline (benchmark::State& state) { polyAB (state, poly::Wave::saw, false); }
void PolyKernelAB_SupersawBaseline (benchmark::State& state) { polyAB (state, poly::Wave::supersaw, false); }
void FmKernelAB_KeysWide (benchmark::State& state) { fmAB (state, fm::Timbre::keys, true); }
void FmKernelAB_MarimbaWide (benchmark::State& state) { fmAB (state, fm::Timbre::marimba, true); }
void FmKernelAB_KeysBaseline (benchmark::State& state) { fmAB (state, fm::Timbre::keys, false); }
BENCHMARK (PolyKernelAB_SawWide);
BENCHMARK (PolyKernelAB_SupersawWide);
BENCHMARK (PolyKernelAB_PulseWide);
BENCHMARK (PolyKernelAB_SawBaseline);
BENCHMARK (PolyKernelAB_SupersawBaseline);
BENCHMARK (FmKernelAB_KeysWide);
BENCHMARK (FmKernelAB_MarimbaWide);
BENCHMARK (FmKernelAB_KeysBaseline);
} // namespace
} // namespace pelun::sulvo::bench
