// What the keyboard instruments share about voices: note pitch, voice choice, releases held to the
// end of a block, and the custom envelope's knob mapping. Plain C++, no JUCE.
#pragma once

#include "dsp/Pitch.h"
#include "patch/ParamInfo.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo::synth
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

} // namespace pelun::sulvo::synth
