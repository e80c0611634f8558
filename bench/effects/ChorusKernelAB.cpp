// The chorus kernel as it was before the vector vocabulary (in namespace before, with the
// helpers it stood on), for the in-process A/B in ChorusKernelAB.cpp.
#include "dsp/Constants.h"
#include "dsp/DelayLine.h"
#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <immintrin.h>

namespace pelun::sulvo::before::dsp { using namespace pelun::sulvo::dsp; }
namespace pelun::sulvo::before::fx { using namespace pelun::sulvo::fx; }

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


// ---- LineRuns.h as it was before the vector vocabulary ----
// Interpolated reads of a delay line for a run of positions at once: the values readLinear gives,
// bit for bit, with the positions split two at a time and no branch per tap.


#include <array>
#include <cstddef>
#include <immintrin.h>
#include <type_traits>

namespace pelun::sulvo::before::fx
{

/** Taps a LineTapRun holds. */
inline constexpr int kLineRunLength = 128;

using DoublePair = double __attribute__ ((vector_size (16)));
using LongPair = long long __attribute__ ((vector_size (16)));
using IntPair = int __attribute__ ((vector_size (8)));
using FloatPair = float __attribute__ ((vector_size (8)));

/** Four of each, for the loops that place four taps at once: one register each where the
    processor has 256-bit vectors, two elsewhere. Their helpers are templates or built for such
    vectors, so that a file built without them compiles the helpers only where it uses them. */
using DoubleQuad = dsp::DoubleLanes4;
using LongQuad = long long __attribute__ ((vector_size (32)));

/** Two doubles from two floats, exactly. */
inline DoublePair widenPair (const float* p) noexcept
{
    return __builtin_convertvector (dsp::loadVector<FloatPair> (p), DoublePair);
}

/** Whole cycles of two phases within +-2^31, as a cast to an integer takes them. */
inline DoublePair wholeCycles (DoublePair phase) noexcept
{
    return __builtin_convertvector (__builtin_convertvector (phase, IntPair), DoublePair);
}

/** Four floats from two pairs of doubles, and back (exactly, for floats). */
inline dsp::FloatLanes floatsOf (DoublePair low, DoublePair high) noexcept
{
    return __builtin_shufflevector (__builtin_convertvector (low, FloatPair), __builtin_convertvector (high, FloatPair), 0, 1, 2, 3);
}
inline DoublePair lowPair (dsp::FloatLanes v) noexcept
{
    return __builtin_convertvector (__builtin_shufflevector (v, v, 0, 1), DoublePair);
}
inline DoublePair highPair (dsp::FloatLanes v) noexcept
{
    return __builtin_convertvector (__builtin_shufflevector (v, v, 2, 3), DoublePair);
}

/** std::clamp (d, lo, hi) for two values at once. */
inline DoublePair clampPair (DoublePair d, double lo, double hi) noexcept
{
    const auto low = DoublePair {} + lo, high = DoublePair {} + hi;
#if defined (__SSE2__)
    d = __builtin_ia32_maxpd (low, d);   // lo > d ? lo : d, as the clamp compares
#else
    d = d < low ? low : d;
#endif
    return high < d ? high : d;
}

/** Four floats or integers as doubles, exactly, in one instruction (the generic conversion takes
    the halves apart): for code built for 256-bit vectors, which inlines them. */
__attribute__ ((target ("avx2"))) inline DoubleQuad widenQuad (dsp::FloatLanes v) noexcept
{
    return (DoubleQuad) _mm256_cvtps_pd ((__m128) v);
}
__attribute__ ((target ("avx2"))) inline DoubleQuad widenQuad (dsp::IntLanes v) noexcept
{
    return (DoubleQuad) _mm256_cvtepi32_pd ((__m128i) v);
}

/** x, or x - y where the mask is set: the same bits as a select, since x - 0 is x. */
inline DoublePair minusWhere (DoublePair x, LongPair mask, DoublePair y) noexcept
{
    return x - (DoublePair) (mask & (LongPair) y);
}

/** Two consecutive write positions from w, wrapped at the length, and the two after them. */
inline DoublePair writePositions (int w, int length) noexcept
{
    const auto len = DoublePair {} + static_cast<double> (length);
    const auto p = DoublePair {} + static_cast<double> (w) + DoublePair { 0.0, 1.0 };
    return minusWhere (p, p >= len, len);
}
inline DoublePair nextWritePositions (DoublePair p, int length) noexcept
{
    const auto len = DoublePair {} + static_cast<double> (length);
    p += 2.0;
    return minusWhere (p, p >= len, len);
}

/** Four consecutive write positions from w, wrapped at the length, and the four after them. */
template <typename V = DoubleQuad> requires std::is_same_v<V, DoubleQuad>
inline V writeQuad (int w, int length) noexcept
{
    const auto p = V { 0.0, 1.0, 2.0, 3.0 } + static_cast<double> (w);
    return p >= length ? p - length : p;
}
template <typename V> requires std::is_same_v<V, DoubleQuad>
inline V nextWriteQuad (V p, int length) noexcept
{
    p += 4.0;
    return p >= length ? p - length : p;
}

/** A run of up to kLineRunLength taps of one line: placed four at a time, then read with
    dsp::readLinear's interpolation, bit for bit. */
class LineTapRun
{
public:
    explicit LineTapRun (int lineLength) noexcept
        : len (DoublePair {} + static_cast<double> (lineLength)), length (lineLength) {}

    /** Taps k and k + 1 (k even) at positions q = w - d for write positions w in 0..length and
        delays d in 0..length: readLinear's wrap below 0 applies. A lane beyond the run may hold
        any such position. */
    void place (int k, DoublePair q) noexcept
    {
        // q + 0 is q here: w - d is never -0.
        q += (DoublePair) ((q < 0.0) & (LongPair) len);
        // Truncation as static_cast<int>. A sum that rounded up to the length itself gives the
        // index of the length and a fraction of 0; readLinear reads index 0 there (read below).
        const auto i = __builtin_convertvector (q, IntPair);
        const auto f = __builtin_convertvector (q - __builtin_convertvector (i, DoublePair), FloatPair);
        dsp::storeVector (at.data() + k, i);
        dsp::storeVector (frac.data() + k, f);
    }

    /** Taps k to k + 3 (k a multiple of four), as place does them. */
    template <typename V> requires std::is_same_v<V, DoubleQuad>
    [[gnu::always_inline]] void placeQuad (int k, V q) noexcept
    {
        q += (V) ((q < 0.0) & (LongQuad) (V {} + len[0]));
        const auto i = __builtin_convertvector (q, dsp::IntLanes);
        const auto f = __builtin_convertvector (q - widenQuad (i), dsp::FloatLanes);
        dsp::storeVector (at.data() + k, i);
        dsp::storeVector (frac.data() + k, f);
    }

    /** Whether one of the first n taps interpolates from the line's last sample, or sits at its
        end; such a run needs tap<true>. */
    bool reachesEnd (int n) const noexcept
    {
        const auto lastInside = length - 2;
        int nearEnd = 0;   // negative once an index reaches length - 1
        for (int k = 0; k < n; ++k)
            nearEnd |= lastInside - at[(std::size_t) k];
        return nearEnd < 0;
    }

    /** Tap k alone, read when its samples are in the line. */
    template <bool nearEnd>
    float tap (const float* line, int k) const noexcept
    {
        auto i = at[(std::size_t) k];
        if constexpr (nearEnd)
        {
            if (i >= length)
                i -= length;
            const auto next = i + 1 == length ? 0 : i + 1;
            return line[i] + (line[next] - line[i]) * frac[(std::size_t) k];
        }
        return line[i] + (line[i + 1] - line[i]) * frac[(std::size_t) k];
    }

    /** out[k] for k < n, n at most the taps placed. */
    void read (const float* line, float* out, int n) const noexcept
    {
        if (! reachesEnd (n))
        {
#pragma GCC unroll 4
            for (int k = 0; k < n; ++k)
            {
                const auto* a = line + at[(std::size_t) k];
                out[k] = a[0] + (a[1] - a[0]) * frac[(std::size_t) k];
            }
            return;
        }
        for (int k = 0; k < n; ++k)
            out[k] = tap<true> (line, k);
    }

private:
    alignas (16) std::array<int, kLineRunLength> at;
    alignas (16) std::array<float, kLineRunLength> frac;
    DoublePair len;
    int length;
};

/** out[k] = dsp::readLinear (line, length, q[k]) for k < n <= kLineRunLength, positions of the
    form LineTapRun::place takes. */
inline void readLinearRun (const float* line, int length, const double* q, float* out, int n) noexcept
{
    LineTapRun taps (length);
    for (int k = 0; k < n; k += 2)
        taps.place (k, k + 1 < n ? dsp::loadVector<DoublePair> (q + k) : DoublePair {} + q[k]);
    taps.read (line, out, n);
}

} // namespace pelun::sulvo::before::fx


// ---- ChorusFx.h as it was before the vector vocabulary ----
// The effect node's stereo chorus on the shared delay lines.


namespace pelun::sulvo::before::fx
{

/** p0 rate, p1 depth, p2 spread, p3 mix. Two taps around 16 ms swing by up to ±6.2 ms; spread
    offsets the right tap's phase and delay and widens the side signal. */
class ChorusFx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "chorus",
        .params = {{ { "rate", 0.28f }, { "depth", 0.6f }, { "spread", 0.78f }, { "mix", 0.58f } }} };

    void prepare (double) noexcept {}
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    static double rateHz (float p0, bool synced, double bpm) noexcept;

    /** 256-bit vectors where the processor has them (the default); the same bits either way. */
    void setWideVectors (bool on) noexcept { wide = on && dsp::hasWideVectors(); }

private:
    bool wide = dsp::hasWideVectors();
};

} // namespace pelun::sulvo::before::fx


// ---- ChorusFx.cpp as it was before the vector vocabulary ----
// The effect node's stereo chorus.


#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::before::fx
{

namespace
{
struct ChorusRun
{
    float* lineL;
    float* lineR;
    int len;
    double step, offsetCycles, depthSec, sr, baseL, baseR;
    float width;
    MixGains mix;
};

/** Steps the phase serially over n samples into phases[0, n), and to the end of the last four
    with the last phase. */
[[gnu::always_inline]] inline void stepPhases (double& phase, double step, double* phases, int n) noexcept
{
    auto ph = phase;
    for (int i = 0; i < n; ++i)
    {
        ph += step;
        if (ph >= 1.0)
            ph -= 1.0;
        phases[i] = ph;
    }
    for (int i = n; i < ((n + 3) & ~3); ++i)
        phases[i] = ph;
    phase = ph;
}

/** sin (2π phase) and sin (2π (phase + offset)) for four phases in [0, 1) and an offset in [0, 1):
    the whole cycles come off by one comparison. Stored as the four left sines, then the four right. */
template <bool Wide>
[[gnu::always_inline]] inline void chorusSines (const double* phases, double offset, float* out) noexcept
{
    if constexpr (Wide)
    {
        const auto own = dsp::loadVector<DoubleQuad> (phases);
        const auto other = own + offset;
        const auto otherFraction = other - (DoubleQuad) ((other >= 1.0) & (LongQuad) (DoubleQuad {} + 1.0));
        dsp::storeVector (out, dsp::sinCyclesBlockwise<dsp::FloatLanes8> (
            __builtin_shufflevector (__builtin_convertvector (own, dsp::FloatLanes),
                                     __builtin_convertvector (otherFraction, dsp::FloatLanes), 0, 1, 2, 3, 4, 5, 6, 7)));
    }
    else
    {
        const auto own0 = dsp::loadVector<DoublePair> (phases), own1 = dsp::loadVector<DoublePair> (phases + 2);
        const auto fraction = [offset] (DoublePair own)
        {
            const auto other = own + offset;
            return minusWhere (other, other >= 1.0, DoublePair {} + 1.0);
        };
        dsp::storeVector (out, dsp::sinCyclesBlockwise (floatsOf (own0, own1)));
        dsp::storeVector (out + 4, dsp::sinCyclesBlockwise (floatsOf (fraction (own0), fraction (own1))));
    }
}

/** A block, a run of up to kLineRunLength samples at a time: the run's inputs into the lines, its
    sines, its taps' places, the reads and the mix, each a pass (short chains the processor can
    overlap). The phase steps are one serial chain: the next run's go into the places pass, which
    does not wait on them. */
template <bool Wide>
[[gnu::always_inline]] inline void chorusBlock (const ChorusRun& c, double& phase, int& write, float* left, float* right, int numSamples) noexcept
{
    // Locals, so that the stores below need not reload them.
    const auto [step, offsetCycles, depthSec, sr, baseL, baseR] =
        std::array { c.step, c.offsetCycles, c.depthSec, c.sr, c.baseL, c.baseR };
    const auto len = c.len;
    auto w = write;
    auto ph = phase;

    alignas (32) std::array<double, kLineRunLength + 4> phases;
    alignas (32) std::array<float, 2 * kLineRunLength> sines;
    alignas (32) std::array<float, kLineRunLength> tapL, tapR;
    LineTapRun tapsL (len), tapsR (len);
    stepPhases (ph, step, phases.data(), std::min (kLineRunLength, numSamples));
    for (int start = 0; start < numSamples; start += kLineRunLength)
    {
        const int m = std::min (kLineRunLength, numSamples - start);
        const int next = std::min (kLineRunLength, numSamples - start - m);
        float* l = left + start;
        float* r = right + start;
        const auto firstPart = std::min (m, len - w);
        std::copy (l, l + firstPart, c.lineL + w);
        std::copy (r, r + firstPart, c.lineR + w);
        std::copy (l + firstPart, l + m, c.lineL);
        std::copy (r + firstPart, r + m, c.lineR);

        for (int i = 0; i < m; i += 4)
            chorusSines<Wide> (phases.data() + i, offsetCycles, sines.data() + 2 * i);

        // A run is whole when another follows it, so this pass has a place for each of its steps.
        const auto stepNext = [&] (int i) { stepPhases (ph, step, phases.data() + i, std::clamp (next - i, 0, 4)); };
        const auto sinesAt = [&] (int i, int side) { return dsp::loadVector<dsp::FloatLanes> (sines.data() + 2 * i + 4 * side); };
        if constexpr (Wide)
        {
            auto where = writeQuad (w, len);
            for (int i = 0; i < m; i += 4)
            {
                stepNext (i);
                const auto sinL = widenQuad (sinesAt (i, 0));
                const auto sinR = widenQuad (sinesAt (i, 1));
                tapsL.placeQuad (i, where - (baseL + sinL * depthSec) * sr);
                tapsR.placeQuad (i, where - (baseR + sinR * depthSec) * sr);
                where = nextWriteQuad (where, len);
            }
        }
        else
        {
            const auto delays = [&] (DoublePair s, double base) { return (base + s * depthSec) * sr; };
            auto whereLow = writePositions (w, len), whereHigh = nextWritePositions (whereLow, len);
            for (int i = 0; i < m; i += 4)
            {
                stepNext (i);
                const auto sinL = sinesAt (i, 0), sinR = sinesAt (i, 1);
                tapsL.place (i, whereLow - delays (lowPair (sinL), baseL));
                tapsR.place (i, whereLow - delays (lowPair (sinR), baseR));
                tapsL.place (i + 2, whereHigh - delays (highPair (sinL), baseL));
                tapsR.place (i + 2, whereHigh - delays (highPair (sinR), baseR));
                whereLow = nextWritePositions (nextWritePositions (whereLow, len), len);
                whereHigh = nextWritePositions (nextWritePositions (whereHigh, len), len);
            }
        }

        tapsL.read (c.lineL, tapL.data(), m);
        tapsR.read (c.lineR, tapR.data(), m);
        for (int i = 0; i < m; ++i)
        {
            const auto tL = tapL[(std::size_t) i], tR = tapR[(std::size_t) i];
            const auto mid = (tL + tR) * 0.5f;
            const auto side = (tL - tR) * 0.5f * c.width;
            l[i] = l[i] * c.mix.dry + (mid + side) * c.mix.wet;
            r[i] = r[i] * c.mix.dry + (mid - side) * c.mix.wet;
        }
        w += m;
        if (w >= len)
            w -= len;
    }
    write = w;
    phase = ph;
}

__attribute__ ((target ("avx2"), flatten))
void chorusBlockWide (const ChorusRun& c, double& phase, int& write, float* left, float* right, int numSamples) noexcept
{
    chorusBlock<true> (c, phase, write, left, right, numSamples);
}

__attribute__ ((flatten))
void chorusBlockBaseline (const ChorusRun& c, double& phase, int& write, float* left, float* right, int numSamples) noexcept
{
    chorusBlock<false> (c, phase, write, left, right, numSamples);
}
} // namespace

double ChorusFx::rateHz (float p0, bool synced, double bpm) noexcept
{
    return synced ? 1.0 / syncedLengthSeconds (p0, bpm) : 0.15 + 3.2 * p0;
}

void ChorusFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto p1 = block.p[1], p2 = block.p[2];
    const auto step = rateHz (block.p[0], block.synced, block.bpm) / sr;
    const auto mix = equalPowerMix (block.p[3]);
    const auto width = 0.35f + 1.45f * p2;
    const auto depthSec = p1 * 0.0062;
    const auto baseL = 0.016, baseR = 0.016 + 0.009 * p2;
    const auto offsetCycles = 0.5 * p2;   // up to half a cycle between the taps
    const auto maxDelay = static_cast<double> (len - 2);

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto phase = shared.modPhase;

    // Without feedback the taps only read the lines. A run's inputs can go in first, and the
    // sines, reads and mix follow in passes, as long as no read reaches back far enough to meet
    // the samples the run has written ahead of it (the lines are far longer than the delays).
    // The passes take the phase and the taps' offset within [0, 1), and delays that stay within
    // the clamp's range, so that they need no clamp.
    const auto swing = std::abs (depthSec) * 1.001;   // the series sine stays within 2.5e-7 of ±1
    const auto longest = (std::max (baseL, baseR) + swing) * sr, shortest = (std::min (baseL, baseR) - swing) * sr;
    if (longest + kLineRunLength + 4.0 < maxDelay && shortest >= 1.0 && phase >= 0.0 && phase < 1.0 && step >= 0.0 && step < 1.0
        && offsetCycles >= 0.0 && offsetCycles < 1.0)
    {
        const ChorusRun run { lineL, lineR, len, step, offsetCycles, depthSec, sr, baseL, baseR, width, mix };
        if (wide)
            chorusBlockWide (run, phase, w, left, right, numSamples);
        else
            chorusBlockBaseline (run, phase, w, left, right, numSamples);
        lines.write = w;
        shared.modPhase = phase;
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        phase += step;
        if (phase >= 1.0)
            phase -= 1.0;
        // The series sine stays within 3e-7 of the library's, at a fraction of its cost.
        const auto mL = dsp::sinCycles (phase) * depthSec;
        const auto mR = dsp::sinCycles (phase + offsetCycles) * depthSec;
        const auto inL = left[i], inR = right[i];
        lineL[w] = inL;
        lineR[w] = inR;
        const auto tL = readLinear (lineL, len, w - std::clamp ((baseL + mL) * sr, 1.0, maxDelay));
        const auto tR = readLinear (lineR, len, w - std::clamp ((baseR + mR) * sr, 1.0, maxDelay));
        if (++w == len)
            w = 0;
        const auto mid = (tL + tR) * 0.5f;
        const auto side = (tL - tR) * 0.5f * width;
        left[i] = inL * mix.dry + (mid + side) * mix.wet;
        right[i] = inR * mix.dry + (mid - side) * mix.wet;
    }

    lines.write = w;
    shared.modPhase = phase;
}

} // namespace pelun::sulvo::before::fx


// ---- the A/B ----
#include "BenchAlternation.h"
#include "dsp/simd/Dispatch.h"
#include "effects/chorus/ChorusFx.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace pelun::sulvo::bench
{
namespace
{
/** The chorus of before and of today on the same noise, one block of each in turn. */
void chorusAB (benchmark::State& state, bool wide)
{
    constexpr int kChorusBlock = 512;
    constexpr double rate = 48000.0;
    const simd::ScopedBuild only (wide ? simd::Build::wide : simd::Build::baseline);
    fx::FxShared oldShared, newShared;
    oldShared.lines.prepare (static_cast<int> (2.5 * rate));
    newShared.lines.prepare (static_cast<int> (2.5 * rate));
    fx::FxBlock block;
    block.sampleRate = rate;
    block.p = { 0.7f, 0.8f, 0.6f, 0.55f };
    before::fx::ChorusFx oldChorus;
    oldChorus.setWideVectors (wide);
    fx::ChorusFx newChorus;
    // A minute of noise, read a block at a time by each side in turn: the copy is all either pays.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> inL (60 * 48000), inR (inL.size());
    for (std::size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = noise (random);
        inR[i] = noise (random);
    }
    const auto process = [&] (auto& chorus, fx::FxShared& shared, std::size_t& at, float* l, float* r)
    {
        if (at + kChorusBlock > inL.size())
            at = 0;
        std::copy_n (inL.begin() + (std::ptrdiff_t) at, kChorusBlock, l);
        std::copy_n (inR.begin() + (std::ptrdiff_t) at, kChorusBlock, r);
        at += kChorusBlock;
        chorus.process (shared, block, l, r, kChorusBlock);
    };
    std::size_t oldAt = 0, newAt = 0;
    auto renderOld = [&] (float* l, float* r) { process (oldChorus, oldShared, oldAt, l, r); };
    auto renderNew = [&] (float* l, float* r) { process (newChorus, newShared, newAt, l, r); };
    alternate (state, kChorusBlock, renderOld, renderNew);
}

void ChorusKernelAB_Wide (benchmark::State& state) { chorusAB (state, true); }
void ChorusKernelAB_Baseline (benchmark::State& state) { chorusAB (state, false); }
BENCHMARK (ChorusKernelAB_Wide);
BENCHMARK (ChorusKernelAB_Baseline);
} // namespace
} // namespace pelun::sulvo::bench
