// The x86-only part of the vector vocabulary: the processor check, the 256-bit build's target, and
// the few operations whose generic form the compiler does not turn into the one instruction. Only
// Lanes.h and Dispatch.h include this file. No JUCE.
#pragma once

#include <type_traits>

#if defined (__x86_64__) || defined (__i386__)
#include <immintrin.h>
#define SULVO_SIMD_X86 1
/** The wide build's instruction set, for the functions Dispatch.h builds twice. */
#define SULVO_SIMD_WIDE_TARGET __attribute__ ((target ("avx2")))
#else
#define SULVO_SIMD_X86 0
#define SULVO_SIMD_WIDE_TARGET
#endif

namespace pelun::sulvo::simd::x86
{

/** Whether the processor runs the wide build (256-bit vectors with AVX2). */
inline bool hasWideVectors() noexcept
{
#if SULVO_SIMD_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

using F4 = float __attribute__ ((vector_size (16)));
using D2 = double __attribute__ ((vector_size (16)));
using D4 = double __attribute__ ((vector_size (32)));
using I4 = int __attribute__ ((vector_size (16)));

/** Lane types whose std::min and std::max are one SSE instruction: min (a, b) is minps (b, a),
    which gives its second operand where the comparison fails, as std::min gives a. */
template <typename V> inline constexpr bool hasMinMax = SULVO_SIMD_X86 && (std::is_same_v<V, F4> || std::is_same_v<V, D2>);

#if SULVO_SIMD_X86
inline F4 minOf (F4 a, F4 b) noexcept { return (F4) _mm_min_ps ((__m128) b, (__m128) a); }
inline F4 maxOf (F4 a, F4 b) noexcept { return (F4) _mm_max_ps ((__m128) b, (__m128) a); }
inline D2 minOf (D2 a, D2 b) noexcept { return (D2) _mm_min_pd ((__m128d) b, (__m128d) a); }
inline D2 maxOf (D2 a, D2 b) noexcept { return (D2) _mm_max_pd ((__m128d) b, (__m128d) a); }

/** Four floats or ints as doubles in one instruction; only the wide build calls them. */
__attribute__ ((target ("avx2"))) inline D4 widenFour (F4 v) noexcept { return (D4) _mm256_cvtps_pd ((__m128) v); }
__attribute__ ((target ("avx2"))) inline D4 widenFour (I4 v) noexcept { return (D4) _mm256_cvtepi32_pd ((__m128i) v); }
#else
template <typename V> V minOf (V a, V b) noexcept { return b < a ? b : a; }
template <typename V> V maxOf (V a, V b) noexcept { return a < b ? b : a; }
inline D4 widenFour (F4 v) noexcept { return __builtin_convertvector (v, D4); }
inline D4 widenFour (I4 v) noexcept { return __builtin_convertvector (v, D4); }
#endif

} // namespace pelun::sulvo::simd::x86
