// Interpolated reads of a delay line for a run of positions at once: the values readLinear gives,
// bit for bit, with the positions split two at a time and no branch per tap.
#pragma once

#include "dsp/DelayLine.h"
#include "dsp/FloatLanes.h"

#include <array>
#include <cstddef>
#include <immintrin.h>
#include <type_traits>

namespace pelun::sulvo::fx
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

} // namespace pelun::sulvo::fx
