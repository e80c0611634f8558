// The one family of vector types the kernels use, and the named operations on them. Every lane
// runs the IEEE operation a single value would, so a lane gives the bits the scalar code gives.
// Compiler builtins stay in this folder; what is x86-only sits in X86.h. No JUCE.
#pragma once

#include "dsp/simd/X86.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace pelun::sulvo::simd
{

namespace detail
{
template <typename T, int N> struct LaneType;
#define SULVO_SIMD_LANES(T, N) \
    template <> struct LaneType<T, N> { using type = T __attribute__ ((vector_size (sizeof (T) * N))); };
SULVO_SIMD_LANES (float, 2)
SULVO_SIMD_LANES (float, 4)
SULVO_SIMD_LANES (float, 8)
SULVO_SIMD_LANES (double, 2)
SULVO_SIMD_LANES (double, 4)
SULVO_SIMD_LANES (int, 2)
SULVO_SIMD_LANES (int, 4)
SULVO_SIMD_LANES (int, 8)
SULVO_SIMD_LANES (long long, 2)
SULVO_SIMD_LANES (long long, 4)
#undef SULVO_SIMD_LANES

template <typename T> struct MaskElement { using type = T; };
template <> struct MaskElement<float> { using type = int; };
template <> struct MaskElement<double> { using type = long long; };
} // namespace detail

/** N values of T side by side: float 2, 4 or 8; double 2 or 4; int and long long lanes are the
    masks and the whole numbers. Float and double pairs of four lanes fill one 128-bit register,
    eight floats and four doubles one 256-bit register (two elsewhere). */
template <typename T, int N> using Lanes = typename detail::LaneType<T, N>::type;

template <typename V> using ElementOf = std::remove_cvref_t<decltype (V {}[0])>;
template <typename V> inline constexpr int laneCount = int (sizeof (V) / sizeof (ElementOf<V>));

template <typename V> concept AnyLanes = requires { typename detail::LaneType<ElementOf<V>, laneCount<V>>::type; }
                                         && std::is_same_v<V, Lanes<ElementOf<V>, laneCount<V>>>;

/** What a comparison of two V gives: all bits set in a lane where it holds, else 0. */
template <AnyLanes V> using MaskOf = Lanes<typename detail::MaskElement<ElementOf<V>>::type, laneCount<V>>;

/** x in every lane, as 0 + x (so -0 becomes +0, as the kernels have always had it). */
template <AnyLanes V> inline V broadcast (ElementOf<V> x) noexcept { return V {} + x; }
template <int N, typename T> inline Lanes<T, N> broadcast (T x) noexcept { return Lanes<T, N> {} + x; }

/** From or to memory, without alignment. */
template <AnyLanes V> inline V load (const ElementOf<V>* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}
/** N lanes from memory, of the type the pointer points to. */
template <int N, typename T> inline Lanes<T, N> load (const T* p) noexcept { return load<Lanes<T, N>> (p); }
template <AnyLanes V> inline void store (ElementOf<V>* p, V v) noexcept { std::memcpy (p, &v, sizeof v); }

/** The bits of V as integer lanes of the same width, and back. */
template <AnyLanes V> inline MaskOf<V> bitsOf (V x) noexcept { return (MaskOf<V>) x; }
template <AnyLanes V> inline V fromBits (MaskOf<V> bits) noexcept { return (V) bits; }

/** Lane by lane: a where the mask is set, else b. */
template <AnyLanes V> inline V select (MaskOf<V> mask, V a, V b) noexcept { return mask ? a : b; }

/** x where the mask is set, else +0. */
template <AnyLanes V> inline V onlyWhere (MaskOf<V> mask, V x) noexcept { return (V) (mask & (MaskOf<V>) x); }

/** x, or x - y where the mask is set: the same bits as a select, since x - 0 is x. */
template <AnyLanes V> inline V minusWhere (V x, MaskOf<V> mask, V y) noexcept { return x - (V) (mask & (MaskOf<V>) y); }

/** x, or x + y where the mask is set: a select wherever x is not -0 (x + 0 is x otherwise). */
template <AnyLanes V> inline V plusWhere (V x, MaskOf<V> mask, V y) noexcept { return x + (V) (mask & (MaskOf<V>) y); }

/** Whether any lane of a mask is set. */
template <AnyLanes M> inline bool anyOf (M mask) noexcept
{
    bool any = false;
    for (int j = 0; j < laneCount<M>; ++j)
        any = any || mask[j] != 0;
    return any;
}

/** |x|, by clearing the sign bit. */
template <AnyLanes V> inline V magnitude (V x) noexcept
{
    using Bits = MaskOf<V>;
    return (V) ((Bits) x & std::numeric_limits<ElementOf<Bits>>::max());
}

/** Float lanes as doubles (exact), whole numbers as doubles or floats, doubles rounded to floats. */
template <AnyLanes V> inline Lanes<double, laneCount<V>> widen (V x) noexcept
{
    return __builtin_convertvector (x, Lanes<double, laneCount<V>>);
}
template <AnyLanes V> inline Lanes<float, laneCount<V>> toFloat (V x) noexcept
{
    return __builtin_convertvector (x, Lanes<float, laneCount<V>>);
}
template <AnyLanes V> inline Lanes<float, laneCount<V>> narrow (V x) noexcept { return toFloat (x); }

/** Whole part towards zero as whole numbers, as a cast to int takes it (|x| < 2^31). */
template <AnyLanes V> inline Lanes<int, laneCount<V>> truncateToInt (V x) noexcept
{
    return __builtin_convertvector (x, Lanes<int, laneCount<V>>);
}

/** Whole part towards zero, for |x| < 2^31. */
inline float truncated (float x) noexcept { return static_cast<float> (static_cast<int> (x)); }
template <AnyLanes V> inline V truncated (V x) noexcept
{
    return __builtin_convertvector (truncateToInt (x), V);
}

/** Two halves side by side, and each half alone. */
template <AnyLanes V> inline Lanes<ElementOf<V>, 2 * laneCount<V>> concat (V low, V high) noexcept
{
    if constexpr (laneCount<V> == 2)
        return __builtin_shufflevector (low, high, 0, 1, 2, 3);
    else
        return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
template <AnyLanes V> inline Lanes<ElementOf<V>, laneCount<V> / 2> lowHalf (V x) noexcept
{
    if constexpr (laneCount<V> == 4)
        return __builtin_shufflevector (x, x, 0, 1);
    else
        return __builtin_shufflevector (x, x, 0, 1, 2, 3);
}
template <AnyLanes V> inline Lanes<ElementOf<V>, laneCount<V> / 2> highHalf (V x) noexcept
{
    if constexpr (laneCount<V> == 4)
        return __builtin_shufflevector (x, x, 2, 3);
    else
        return __builtin_shufflevector (x, x, 4, 5, 6, 7);
}

/** Four rows of four as four columns. */
inline void transpose (Lanes<float, 4>& a, Lanes<float, 4>& b, Lanes<float, 4>& c, Lanes<float, 4>& d) noexcept
{
    const auto ab0 = __builtin_shufflevector (a, b, 0, 4, 1, 5), cd0 = __builtin_shufflevector (c, d, 0, 4, 1, 5);
    const auto ab1 = __builtin_shufflevector (a, b, 2, 6, 3, 7), cd1 = __builtin_shufflevector (c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector (ab0, cd0, 0, 1, 4, 5);
    b = __builtin_shufflevector (ab0, cd0, 2, 3, 6, 7);
    c = __builtin_shufflevector (ab1, cd1, 0, 1, 4, 5);
    d = __builtin_shufflevector (ab1, cd1, 2, 3, 6, 7);
}

/** Eight rows of eight as eight columns: row[i][j] moves to row[j][i]. In the wide build, eight
    unpacks, eight shuffles and eight 128-bit swaps. */
inline void transpose (Lanes<float, 8>* row) noexcept
{
    using V = Lanes<float, 8>;
    V t[8], u[8];
    for (int r = 0; r < 8; r += 2)
    {
        t[r] = __builtin_shufflevector (row[r], row[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[r + 1] = __builtin_shufflevector (row[r], row[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int r = 0; r < 8; r += 4)
        for (int h = 0; h < 2; ++h)
        {
            u[r + h] = __builtin_shufflevector (t[r + h], t[r + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[r + h + 2] = __builtin_shufflevector (t[r + h], t[r + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    // u[0..3] hold columns 0, 2, 1, 3 of rows 0..3 in their low halves and 4, 6, 5, 7 in their high.
    constexpr int column[4] { 0, 2, 1, 3 };
    for (int c = 0; c < 4; ++c)
    {
        row[column[c]] = __builtin_shufflevector (u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        row[column[c] + 4] = __builtin_shufflevector (u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/** Four lanes moved k places up, zeros in the k lowest: lane i holds x[i - k]. */
template <int K> inline Lanes<float, 4> shiftedUp (Lanes<float, 4> x) noexcept
{
    static_assert (K >= 0 && K <= 4, "a shift within four lanes");
    constexpr auto from = [] (int i) { return i >= K ? i - K : 4; };   // lane 4 is the zero vector's first
    return __builtin_shufflevector (x, Lanes<float, 4> {}, from (0), from (1), from (2), from (3));
}

/** The highest of four lanes in every lane. */
inline Lanes<float, 4> highestLane (Lanes<float, 4> x) noexcept { return __builtin_shufflevector (x, x, 3, 3, 3, 3); }

/** std::min and std::max, lane by lane: a where the two compare equal or either is NaN, as they give. */
inline float minOf (float a, float b) noexcept { return std::min (a, b); }
inline float maxOf (float a, float b) noexcept { return std::max (a, b); }
template <AnyLanes V> inline V minOf (V a, V b) noexcept
{
    if constexpr (x86::hasMinMax<V>)
        return x86::minOf (a, b);
    else
        return b < a ? b : a;
}
template <AnyLanes V> inline V maxOf (V a, V b) noexcept
{
    if constexpr (x86::hasMinMax<V>)
        return x86::maxOf (a, b);
    else
        return a < b ? b : a;
}

/** std::clamp (x, lo, hi) lane by lane, NaN included. */
template <AnyLanes V> inline V clamp (V x, ElementOf<V> lo, ElementOf<V> hi) noexcept
{
    return minOf (maxOf (x, broadcast<V> (lo)), broadcast<V> (hi));
}

/** 1 where x > limit, else 0; 1 where x < limit, else 0. */
inline float oneAbove (float x, float limit) noexcept { return x > limit ? 1.0f : 0.0f; }
inline float oneBelow (float x, float limit) noexcept { return x < limit ? 1.0f : 0.0f; }
template <AnyLanes V> inline V oneAbove (V x, ElementOf<V> limit) noexcept { return x > limit ? broadcast<V> (1) : V {}; }
template <AnyLanes V> inline V oneBelow (V x, ElementOf<V> limit) noexcept { return x < limit ? broadcast<V> (1) : V {}; }

/** Phases one step on, back into [0, 1) where they reached 1. */
template <AnyLanes V> inline V wrappedPhase (V p) noexcept { return p >= 1 ? p - 1 : p; }

/** The instruction sets a kernel is built for (see Dispatch.h). */
struct Baseline { static constexpr bool wide = false; };
struct Wide { static constexpr bool wide = true; };

/** Four floats or whole numbers as doubles, exactly: in one instruction in the wide build, where
    the generic conversion would take the halves apart. */
// Always inlined, so that the wide build's flatten reaches the one-instruction form inside it.
template <typename Isa, AnyLanes V> requires (laneCount<V> == 4)
[[gnu::always_inline]] inline Lanes<double, 4> widen (V x) noexcept
{
    if constexpr (Isa::wide)
        return x86::widenFour (x);
    else
        return widen (x);
}

} // namespace pelun::sulvo::simd
