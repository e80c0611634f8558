// Interpolated reads of a delay line for a run of positions at once: the values readLinear gives,
// bit for bit, with the positions split two at a time and no branch per tap.
#pragma once

#include "dsp/DelayLine.h"
#include "dsp/simd/Lanes.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace pelun::sulvo::fx
{

/** Taps a LineTapRun holds. */
inline constexpr int kLineRunLength = 128;

using simd::Lanes;

/** Two consecutive write positions from w, wrapped at the length, and the two after them. */
inline Lanes<double, 2> writePositions (int w, int length) noexcept
{
    const auto len = simd::broadcast<2> (static_cast<double> (length));
    const auto p = simd::broadcast<2> (static_cast<double> (w)) + Lanes<double, 2> { 0.0, 1.0 };
    return simd::minusWhere (p, p >= len, len);
}
inline Lanes<double, 2> nextWritePositions (Lanes<double, 2> p, int length) noexcept
{
    const auto len = simd::broadcast<2> (static_cast<double> (length));
    p += 2.0;
    return simd::minusWhere (p, p >= len, len);
}

/** Four consecutive write positions from w, wrapped at the length, and the four after them. */
template <typename V = Lanes<double, 4>> requires std::is_same_v<V, Lanes<double, 4>>
inline V writeQuad (int w, int length) noexcept
{
    const auto p = V { 0.0, 1.0, 2.0, 3.0 } + static_cast<double> (w);
    return p >= length ? p - length : p;
}
template <typename V> requires std::is_same_v<V, Lanes<double, 4>>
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
        : len (simd::broadcast<2> (static_cast<double> (lineLength))), length (lineLength) {}

    /** Taps k and k + 1 (k even) at positions q = w - d for write positions w in 0..length and
        delays d in 0..length: readLinear's wrap below 0 applies. A lane beyond the run may hold
        any such position. */
    void place (int k, Lanes<double, 2> q) noexcept
    {
        // q + 0 is q here: w - d is never -0.
        q = simd::plusWhere (q, q < 0.0, len);
        // Truncation as static_cast<int>. A sum that rounded up to the length itself gives the
        // index of the length and a fraction of 0; readLinear reads index 0 there (read below).
        const auto i = simd::truncateToInt (q);
        simd::store (at.data() + k, i);
        simd::store (frac.data() + k, simd::narrow (q - simd::widen (i)));
    }

    /** Taps k to k + 3 (k a multiple of four), as place does them, in the build Isa. */
    template <typename Isa>
    [[gnu::always_inline]] void placeQuad (int k, Lanes<double, 4> q) noexcept
    {
        q = simd::plusWhere (q, q < 0.0, simd::broadcast<4> (len[0]));
        const auto i = simd::truncateToInt (q);
        simd::store (at.data() + k, i);
        simd::store (frac.data() + k, simd::narrow (q - simd::widen<Isa> (i)));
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

    /** Whether none of the first n taps reads one of the n samples written from w on (the line
        samples a run of n writes while it reads): then every tap may be read before the writes. */
    bool readsBefore (int w, int n) const noexcept
    {
        // A tap reads its index (the length counts as 0) and the sample after it: both lie behind
        // w by at least one sample and by less than the length less the run. Without a branch, so
        // that the loop vectorises.
        int reaches = 0;
        for (int k = 0; k < n; ++k)
        {
            auto i = at[(std::size_t) k];
            i -= i >= length ? length : 0;
            auto behind = w - i;
            behind += behind < 0 ? length : 0;
            reaches |= (behind < 2) | (behind > length - n);
        }
        return reaches == 0;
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
    Lanes<double, 2> len;
    int length;
};

/** out[k] = dsp::readLinear (line, length, q[k]) for k < n <= kLineRunLength, positions of the
    form LineTapRun::place takes. */
inline void readLinearRun (const float* line, int length, const double* q, float* out, int n) noexcept
{
    LineTapRun taps (length);
    for (int k = 0; k < n; k += 2)
        taps.place (k, k + 1 < n ? simd::load<2> (q + k) : simd::broadcast<2> (q[k]));
    taps.read (line, out, n);
}

} // namespace pelun::sulvo::fx
