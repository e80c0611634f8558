// The pure functions and the twenty-one stateful units that compiled scripts call, one sample per
// call on the audio thread. Every unit makes its arguments safe first: whatever a script computes,
// no unit reads outside a buffer, converts a non-finite or huge float to an integer, or allocates.
#pragma once

#include "customdsp/CustomDspProgram.h"
#include "dsp/Constants.h"
#include "dsp/Finite.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace pelun::sulvo::customdsp
{

inline constexpr float kPi = dsp::kPiF;
inline constexpr float kHalfPi = dsp::kHalfPiF;

/** x limited to lo..hi (lo <= hi); NaN stays NaN, as the functions' own arithmetic expects. */
inline float clampF (float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

/** x limited to lo..hi with NaN taken as lo: for values about to become an index. */
inline float clampIndexF (float x, float lo, float hi) noexcept { return ! (x >= lo) ? lo : (x > hi ? hi : x); }

//==============================================================================
// Where a clamp or a default can hand the maths library a constant, that call is compiled as one
// body, called from every dispatch. Inlined into a caller that knows where the clamp leaves the
// argument, the compiler would evaluate the call itself, more exactly than the library does at run
// time, and the dispatches would no longer give the same bits. Calls whose arguments always
// depend on a run-time value (the rate, a phase, a signal) stay inline.
#define SULVO_ONE_BODY [[gnu::noipa]]

/** The functions that take their argument through a clamp into the maths library. */
template <Pure1Fn F>
SULVO_ONE_BODY inline float pure1Clamped (float x) noexcept
{
    if constexpr (F == Pure1Fn::exp)       return std::exp (clampF (x, -18.0f, 18.0f));
    else if constexpr (F == Pure1Fn::log)  return std::log (std::max (x, 1.0e-6f));
    else if constexpr (F == Pure1Fn::mtof) return x >= 0.0f ? 440.0f * std::exp2 ((std::min (x, 127.0f) - 69.0f) / 12.0f)
                                                            : 440.0f * std::exp2 (-5.75f);
    else return x >= -80.0f ? std::pow (10.0f, std::min (x, 24.0f) * 0.05f) : 1.0e-4f;   // dbtoa
}

template <Pure2Fn F>
SULVO_ONE_BODY inline float pure2Clamped (float a, float b) noexcept
{
    if constexpr (F == Pure2Fn::panL) return a * std::cos ((clampF (b, -1.0f, 1.0f) * 0.5f + 0.5f) * kHalfPi);
    else return a * std::sin ((clampF (b, -1.0f, 1.0f) * 0.5f + 0.5f) * kHalfPi);   // panR
}

/** Each function by its id as a template argument, so that a caller that knows the id at build
    time (the register form) takes no switch per call; pure1 and pure2 below run the same bodies. */
template <Pure1Fn F>
inline float pure1Of (float x) noexcept
{
    if constexpr (F == Pure1Fn::sin)        return std::sin (x);
    else if constexpr (F == Pure1Fn::cos)   return std::cos (x);
    else if constexpr (F == Pure1Fn::tanh)  return std::tanh (x);
    else if constexpr (F == Pure1Fn::abs)   return std::fabs (x);
    else if constexpr (F == Pure1Fn::sqrt)  return std::sqrt (std::max (x, 0.0f));
    else if constexpr (F == Pure1Fn::floor) return std::floor (x);
    else if constexpr (F == Pure1Fn::ceil)  return std::ceil (x);
    else if constexpr (F == Pure1Fn::fract) return x - std::floor (x);
    else if constexpr (F == Pure1Fn::sign)  return x < 0.0f ? -1.0f : (x > 0.0f ? 1.0f : 0.0f);
    else return pure1Clamped<F> (x);
}

template <Pure2Fn F>
inline float pure2Of (float a, float b) noexcept
{
    if constexpr (F == Pure2Fn::min)       return std::min (a, b);
    else if constexpr (F == Pure2Fn::max)  return std::max (a, b);
    else if constexpr (F == Pure2Fn::pow)  return std::pow (std::max (a, 0.0f), clampF (b, -12.0f, 12.0f));
    else return pure2Clamped<F> (a, b);
}

#define SULVO_PURE1_FNS(X) X (sin) X (cos) X (tanh) X (abs) X (sqrt) X (exp) X (log) X (floor) X (ceil) X (fract) \
                           X (sign) X (mtof) X (dbtoa)
#define SULVO_PURE2_FNS(X) X (min) X (max) X (pow) X (panL) X (panR)

inline float pure1 (std::uint16_t fn, float x) noexcept
{
    switch (static_cast<Pure1Fn> (fn))
    {
#define SULVO_PURE1_CASE(name) case Pure1Fn::name: return pure1Of<Pure1Fn::name> (x);
        SULVO_PURE1_FNS (SULVO_PURE1_CASE)
#undef SULVO_PURE1_CASE
    }
    return x;   // an id the compiler never emits
}

inline float pure2 (std::uint16_t fn, float a, float b) noexcept
{
    switch (static_cast<Pure2Fn> (fn))
    {
#define SULVO_PURE2_CASE(name) case Pure2Fn::name: return pure2Of<Pure2Fn::name> (a, b);
        SULVO_PURE2_FNS (SULVO_PURE2_CASE)
#undef SULVO_PURE2_CASE
    }
    return a;
}

/** clamp (a between b and c, in either order) for fn 0, lerp for fn 1; another id gives a. */
inline float pure3 (std::uint16_t fn, float a, float b, float c) noexcept
{
    if (fn == static_cast<std::uint16_t> (Pure3Fn::lerp))
        return a + clampF (c, 0.0f, 1.0f) * (b - a);
    if (fn == static_cast<std::uint16_t> (Pure3Fn::clamp))
    {
        const float lo = std::min (b, c), hi = std::max (b, c);
        return a < lo ? lo : (a > hi ? hi : a);
    }
    return a;
}

//==============================================================================
/** What a unit sees besides its slot and arguments. */
struct UnitContext
{
    ExecInstance& instance;
    double nodeRate;                                // the rate the program was reset for
    juce::MidiBuffer* midiOut = nullptr;            // set only while emitting is allowed
    PendingNoteOffList* pendingNoteOffs = nullptr;
    int sampleOffset = 0;
};

/** Each unit's argument values when missing or not finite, in argument order. */
inline constexpr std::array<std::array<float, 5>, 21> kUnitDefaults {{
    { 0.0f, 0.5f, 0.2f },           // lp
    { 0.0f, 0.5f, 0.2f },           // hp
    { 0.0f, 0.5f, 0.2f },           // bp
    { 0.0f, 250.0f, 0.4f },         // delay
    { 0.0f, 220.0f, 0.6f },         // comb
    { 0.0f, 18.0f, 0.5f },          // allpass
    {{ 1.0f }}, {{ 1.0f }}, {{ 1.0f }}, {{ 1.0f }},     // lfo tri saw sqr
    { 0.0f, 8.0f, 120.0f },         // env
    { 0.0f, 8.0f, 4.0f },           // crush
    {{ 0.0f, 2.0f }},               // sat
    {{ 0.0f, 2.0f }},               // fold
    {{ 0.0f }},                     // dcblock
    {{ 0.0f, 20.0f }},              // smooth
    {},                             // noise
    { 0.0f, 0.01f, 0.2f, 0.7f, 0.35f },  // adsr: gate, attack s, decay s, sustain, release s
    {{ 0.0f, 0.0f }},               // bufWrite
    {{ 0.0f, 1.0f }},               // bufRead
    { 0.0f, 60.0f, 0.8f, 0.25f },   // emitNote: trigger, note, velocity, duration s
}};

/** Adds a note-on on channel 1 (the one place the units touch JUCE). */
void addNoteOn (juce::MidiBuffer& midi, int note, float velocity, int sampleOffset) noexcept;

namespace units
{
/** sr as the script left it; a value that is not a positive finite rate counts as the node's rate. */
inline float rate (const UnitContext& ctx) noexcept
{
    const float sr = ctx.instance.vars[varSr];
    return sr > 0.0f && sr <= FLT_MAX ? sr : static_cast<float> (ctx.nodeRate);
}

inline float period (const UnitContext& ctx) noexcept
{
    const float dt = ctx.instance.vars[varDt];
    return dsp::finiteOr (dt, static_cast<float> (1.0 / ctx.nodeRate));
}

/** Linear read d samples behind writePos; samples at or beyond validEnd read as 0. d is in 1..N-3. */
inline float readLine (const float* buf, int n, int validEnd, int writePos, float d) noexcept
{
    float p = static_cast<float> (writePos) - d;
    if (p < 0.0f)
        p += static_cast<float> (n);
    const int i = static_cast<int> (p) % n;     // p may round up to n itself
    const int j = i + 1 == n ? 0 : i + 1;
    const float frac = p - std::floor (p);
    const float a = i < validEnd ? buf[i] : 0.0f;
    const float b = j < validEnd ? buf[j] : 0.0f;
    return (1.0f - frac) * a + frac * b;
}

/** A slot's own delay line: its length, with the write position made valid. */
inline int lineLength (StateSlot& s) noexcept
{
    const int n = static_cast<int> (s.buffer.size());
    if (static_cast<unsigned> (s.writePos) >= static_cast<unsigned> (std::max (n, 1)))
        s.writePos = 0;
    return n;
}

inline float readSlot (const StateSlot& s, int n, float d) noexcept
{
    return readLine (s.buffer.data(), n, s.wrapped ? n : s.writePos, s.writePos, d);
}

inline void writeSlot (StateSlot& s, int n, float v) noexcept
{
    s.buffer[static_cast<std::size_t> (s.writePos)] = v;
    if (++s.writePos >= n)
    {
        s.writePos = 0;
        s.wrapped = true;
    }
}

/** Glides a slot's delay length (z1, in samples) toward timeMs, with a 0.5 ms floor and at most
    maxMs. The target stays far inside float range whatever sr holds. */
inline void glideLength (StateSlot& s, float timeMs, float maxMs, float speed, const UnitContext& ctx) noexcept
{
    const float seconds = timeMs < 0.5f ? 0.0005f : std::min (timeMs, maxMs) * 0.001f;
    s.z1 += (std::min (seconds * rate (ctx), 1.0e37f) - s.z1) * speed;
}

/** The filters' tan (π f / sr) for cutoff position c (0..1), once per change of c. */
SULVO_ONE_BODY inline float svfCoefficient (float c, const UnitContext& ctx) noexcept
{
    // 35 Hz to 16100 Hz exponentially; the upper bound never falls below the lower one.
    const float f = clampF (35.0f * std::pow (460.0f, c), 20.0f, std::max (0.42f * rate (ctx), 20.0f));
    return std::tan (kPi * f * period (ctx));
}

inline float svf (StateSlot& s, const float* a, const UnitContext& ctx, StateFn fn) noexcept
{
    const float x = a[0];
    const float c = clampF (a[1], 0.0f, 1.0f), r = clampF (a[2], 0.0f, 0.96f);
    float g = s.coef;
    if (std::fabs (c - s.lastParam) > 1.0e-4f)
    {
        g = svfCoefficient (c, ctx);
        s.coef = g;
        s.lastParam = c;
    }
    const float k = 2.0f - 1.88f * r;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    const float u = x - s.z2;
    const float band = a1 * s.z1 + a2 * u;
    const float low = s.z2 + a2 * s.z1 + a3 * u;
    const float z1 = 2.0f * band - s.z1, z2 = 2.0f * low - s.z2;
    if (std::isfinite (z1) && std::isfinite (z2))
    {
        s.z1 = z1;
        s.z2 = z2;
    }
    else
    {
        s.z1 = 0.0f;
        s.z2 = 0.0f;
    }
    if (fn == StateFn::lp)
        return low;
    if (fn == StateFn::bp)
        return band;
    return x - k * band - low;
}

inline float delay (StateSlot& s, const float* a, const UnitContext& ctx) noexcept
{
    const float x = a[0];
    const float fb = clampF (a[2], -0.94f, 0.94f);
    glideLength (s, a[1], 1980.0f, 0.004f, ctx);
    const int n = lineLength (s);
    if (n < 4)
        return 0.0f;
    const float y = readSlot (s, n, clampIndexF (s.z1, 2.0f, static_cast<float> (n - 3)));
    writeSlot (s, n, std::tanh (fb * y + x));
    return y;
}

inline float comb (StateSlot& s, const float* a, const UnitContext& ctx) noexcept
{
    const float x = a[0];
    const float fb = clampF (a[2], -0.95f, 0.95f), freq = clampF (a[1], 25.0f, 2400.0f);
    s.z1 += (rate (ctx) / freq - s.z1) * 0.015f;
    const int n = lineLength (s);
    if (n < 4)
    {
        s.z2 += (0.0f - s.z2) * 0.35f;
        return 0.0f;
    }
    const float y = readSlot (s, n, clampIndexF (s.z1, 4.0f, static_cast<float> (n - 3)));
    s.z2 += (y - s.z2) * 0.35f;
    writeSlot (s, n, std::tanh ((s.z2 * fb + x) * 0.95f));
    return y;
}

inline float allpass (StateSlot& s, const float* a, const UnitContext& ctx) noexcept
{
    const float x = a[0];
    const float g = clampF (a[2], -0.88f, 0.88f);
    glideLength (s, a[1], 140.0f, 0.008f, ctx);
    const int n = lineLength (s);
    float w = x, y = 0.0f;
    if (n >= 4)
    {
        y = readSlot (s, n, clampIndexF (s.z1, 2.0f, static_cast<float> (n - 3)));
        w = y * g + x;
        writeSlot (s, n, std::tanh (w));
    }
    return y - g * w;
}

inline float oscillator (StateSlot& s, const float* a, const UnitContext& ctx, StateFn fn) noexcept
{
    double phase = s.phase + static_cast<double> (clampF (a[0], 0.002f, 14000.0f)) * static_cast<double> (period (ctx));
    phase -= std::floor (phase);
    if (! (phase >= 0.0 && phase < 1.0))    // only after a step beyond double range
        phase = 0.0;
    s.phase = phase;
    switch (fn)
    {
        case StateFn::saw: return static_cast<float> (2.0 * phase - 1.0);
        case StateFn::tri: return static_cast<float> (std::fabs (phase - 0.5) * 4.0 - 1.0);
        case StateFn::lfo: return std::sin (static_cast<float> (2.0 * 3.141592653589793 * phase));
        default:           return phase < 0.5 ? 1.0f : -1.0f;
    }
}

inline float env (StateSlot& s, const float* a, const UnitContext& ctx) noexcept
{
    const float attack = clampF (a[1], 0.5f, 2000.0f), release = clampF (a[2], 2.0f, 3000.0f);
    const float level = std::fabs (a[0]);
    const float ms = s.z1 < level ? attack : release;
    const float k = std::exp (-1.0f / (ms * 0.001f * rate (ctx)));
    s.z1 += (level - s.z1) * (1.0f - k);
    return clampF (s.z1, 0.0f, 1.0f);
}

inline float crush (StateSlot& s, const float* a) noexcept
{
    const float bits = clampF (a[1], 2.0f, 16.0f), hold = clampF (a[2], 1.0f, 64.0f);
    s.z2 += 1.0f;
    if (s.z2 >= hold)
    {
        s.z2 -= hold;
        const float steps = std::exp2 (bits);
        s.z1 = dsp::finiteOr (std::round (a[0] * steps) / steps);   // halves away from zero, never via an integer
    }
    return s.z1;
}

inline float smoothing (StateSlot& s, const float* a, const UnitContext& ctx) noexcept
{
    const float time = a[1];
    const float seconds = time < 0.2f ? 0.0002f : std::min (time, 2000.0f) * 0.001f;
    const float k = std::exp (-1.0f / (seconds * rate (ctx)));
    s.z1 = dsp::finiteOr (s.z1 + (a[0] - s.z1) * (1.0f - k));
    return s.z1;
}

SULVO_ONE_BODY inline float saturate (const float* a) noexcept
{
    const float d = clampF (a[1], 0.2f, 20.0f);
    return std::tanh (a[0] * d) / std::tanh (clampF (d, 0.65f, 2.5f));
}

inline float noise (StateSlot& s) noexcept
{
    auto seed = s.seed;
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    s.seed = seed;
    return static_cast<float> (seed & 0xFFFFu) / 32767.5f - 1.0f;
}

/** a holds all five arguments; with fewer than five values present (only after a stack overflow)
    the gate counts as low, and a[4] is then the last value present or the default release. */
SULVO_ONE_BODY inline float adsr (StateSlot& s, const float* a, bool complete, const UnitContext& ctx) noexcept
{
    const float release = clampF (a[4], 0.004f, 8.0f);
    const bool on = complete && a[0] > 0.5f;
    const bool wasOn = s.z2 > 0.5f;
    s.z2 = on ? 1.0f : 0.0f;
    const float sr = rate (ctx);

    const auto attackStep = [&] {
        const float samples = clampF (a[1], 0.001f, 6.0f) * sr;
        s.z1 += 1.0f / std::max (samples, 8.0f);
        if (s.z1 >= 1.0f)
        {
            s.z1 = 1.0f;
            s.stage = 2;
        }
        return s.z1;
    };
    const float sustain = clampF (a[3], 0.0f, 1.0f);
    const auto decayStep = [&] {
        const float samples = clampF (a[2], 0.004f, 6.0f) * sr;
        s.z1 = (s.z1 - sustain) * std::exp (-3.5f / std::max (samples, 16.0f)) + sustain;
        if (std::fabs (s.z1 - sustain) < 0.002f)
        {
            s.z1 = sustain;
            s.stage = 3;
        }
        return s.z1;
    };
    const auto releaseStep = [&] {
        s.z1 *= std::exp (-4.0f / std::max (release * sr, 16.0f));
        if (s.z1 < 4.0e-4f)
        {
            s.z1 = 0.0f;
            s.stage = 0;
        }
        return s.z1;
    };

    if (on && ! wasOn)
    {
        s.stage = 1;
        return attackStep();
    }
    if (on)
    {
        switch (s.stage)
        {
            case 1: return attackStep();
            case 2: return decayStep();
            case 3: s.z1 += (sustain - s.z1) * 0.004f; return s.z1;
            case 4: return releaseStep();
            default: return s.z1;
        }
    }
    if (s.stage != 0)
    {
        s.stage = 4;
        return releaseStep();
    }
    return s.z1;
}

/** The ring buffer a float names: truncated toward zero, limited to 0..7. */
inline std::size_t ringIndex (float v) noexcept { return static_cast<std::size_t> (clampIndexF (v, 0.0f, 7.0f)); }

inline float bufWrite (const float* a, const UnitContext& ctx) noexcept
{
    const auto b = ringIndex (a[0]);
    const float x = a[1];
    auto& buf = ctx.instance.buffers[b];
    const int n = static_cast<int> (buf.size());
    if (n < 5)
        return x;
    auto& pos = ctx.instance.bufferPos[b];
    if (static_cast<unsigned> (pos) >= static_cast<unsigned> (n))
        pos = 0;
    buf[static_cast<std::size_t> (pos)] = clampF (x, -2.0f, 2.0f);
    pos = pos + 1 == n ? 0 : pos + 1;
    return x;
}

inline float bufRead (const float* a, const UnitContext& ctx) noexcept
{
    const auto b = ringIndex (a[0]);
    const auto& buf = ctx.instance.buffers[b];
    const int n = static_cast<int> (buf.size());
    if (n < 4)
        return 0.0f;
    int pos = ctx.instance.bufferPos[b];
    if (static_cast<unsigned> (pos) >= static_cast<unsigned> (n))
        pos = 0;
    return readLine (buf.data(), n, n, pos, clampIndexF (a[1], 1.0f, static_cast<float> (n - 3)));
}

inline float emitNote (StateSlot& s, const float* a, bool complete, const UnitContext& ctx) noexcept
{
    if (! complete)
    {
        s.z1 = 0.0f;
        return 0.0f;
    }
    const bool on = a[0] > 0.5f;
    const bool wasOn = s.z1 > 0.5f;
    s.z1 = on ? 1.0f : 0.0f;
    if (! on || wasOn || ctx.midiOut == nullptr || ctx.pendingNoteOffs == nullptr || ! ctx.pendingNoteOffs->mayStartNote())
        return 0.0f;
    const int note = static_cast<int> (std::lround (clampF (a[1], 12.0f, 115.0f)));
    const float velocity = clampF (a[2], 0.05f, 1.0f);
    // In the node's own rate, not the script's `sr`, which a script may overwrite: a length of no
    // samples would end and restart notes every sample and flood the MIDI output.
    const double length = clampF (a[3], 0.015f, 4.0f) * ctx.nodeRate;
    const auto samples = static_cast<std::int32_t> (std::clamp (length, 1.0, 2147483520.0));
    addNoteOn (*ctx.midiOut, note, velocity, ctx.sampleOffset);
    ctx.pendingNoteOffs->add ({ note, samples });
    return 1.0f;
}
} // namespace units

#define SULVO_STATE_FNS(X) X (lp) X (hp) X (bp) X (delay) X (comb) X (allpass) X (lfo) X (tri) X (saw) X (sqr) \
                           X (env) X (crush) X (sat) X (fold) X (dcblock) X (smooth) X (noise) X (adsr) X (bufWrite) \
                           X (bufRead) X (emitNote)

/** Unit F on its checked arguments (all of its arity; complete is false only after a stack
    overflow). A caller that knows F at build time takes no switch over the unit kinds. */
template <StateFn F>
inline float runUnit (StateSlot& s, const float* args, [[maybe_unused]] bool complete, const UnitContext& ctx) noexcept
{
    if constexpr (F == StateFn::lp || F == StateFn::hp || F == StateFn::bp) return units::svf (s, args, ctx, F);
    else if constexpr (F == StateFn::delay)    return units::delay (s, args, ctx);
    else if constexpr (F == StateFn::comb)     return units::comb (s, args, ctx);
    else if constexpr (F == StateFn::allpass)  return units::allpass (s, args, ctx);
    else if constexpr (F == StateFn::lfo || F == StateFn::tri || F == StateFn::saw || F == StateFn::sqr)
        return units::oscillator (s, args, ctx, F);
    else if constexpr (F == StateFn::env)      return units::env (s, args, ctx);
    else if constexpr (F == StateFn::crush)    return units::crush (s, args);
    else if constexpr (F == StateFn::sat)      return units::saturate (args);
    else if constexpr (F == StateFn::fold)     return std::sin (clampF (args[1], 0.5f, 12.0f) * args[0] * kHalfPi);
    else if constexpr (F == StateFn::dcblock)
    {
        const float y = dsp::finiteOr (0.995f * s.z2 + (args[0] - s.z1));
        s.z1 = args[0];
        s.z2 = y;
        return y;
    }
    else if constexpr (F == StateFn::smooth)   return units::smoothing (s, args, ctx);
    else if constexpr (F == StateFn::noise)    return units::noise (s);
    else if constexpr (F == StateFn::adsr)     return units::adsr (s, args, complete, ctx);
    else if constexpr (F == StateFn::bufWrite) return units::bufWrite (args, ctx);
    else if constexpr (F == StateFn::bufRead)  return units::bufRead (args, ctx);
    else return units::emitNote (s, args, complete, ctx);
}

/** Runs unit fn in slot s on count argument values (the last count of its arity; fewer only after a
    stack overflow). Missing and non-finite arguments take the unit's defaults. */
inline float runStateUnit (std::uint16_t fn, StateSlot& s, const float* values, int count, const UnitContext& ctx) noexcept
{
    if (fn >= kStateFns.size())
        return 0.0f;
    const int arity = kStateFns[fn].arity;
    const auto& defaults = kUnitDefaults[fn];
    const int missing = arity - count;
    std::array<float, 5> a {};
    for (int i = 0; i < arity; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        const float v = i < missing ? defaults[k] : values[i - missing];
        a[k] = dsp::finiteOr (v, defaults[k]);
    }
    const float* args = a.data();
    const bool complete = missing <= 0;

    switch (static_cast<StateFn> (fn))
    {
#define SULVO_STATE_CASE(name) case StateFn::name: return runUnit<StateFn::name> (s, args, complete, ctx);
        SULVO_STATE_FNS (SULVO_STATE_CASE)
#undef SULVO_STATE_CASE
    }
    return 0.0f;
}

} // namespace pelun::sulvo::customdsp
