// Four floats in one vector register, for loops that run four voices or four samples side by
// side, and the few operations the shared approximations need on them. GCC's vector extension:
// the same IEEE operations as on single floats, so a lane gives the bits a float would. No JUCE.
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace pelun::sulvo::dsp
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

} // namespace pelun::sulvo::dsp
