// The effect node's crossfaded algorithm changes.
#include "effects/slot/AlgorithmSwitch.h"

#include "effects/shared/FxBlock.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

void AlgorithmSwitch::reset() noexcept
{
    // The negative type left here is what choose() tests to take the next request unfaded.
    activeChoice = pendingChoice = {};
    current = Phase::idle;
    position = 0.0f;
}

void AlgorithmSwitch::setLengths (float transitionMs, double sampleRate) noexcept
{
    // 38 % of the time fading out, 62 % fading in; the whole switch lasts 35..380 ms.
    const auto totalMs = std::clamp (0.65 * transitionMs, 35.0, 380.0);
    // The factors also turn milliseconds into seconds: 200 ms at 48 kHz gives 130 ms in all, about
    // 2371 samples out and 3869 in. The floors keep crossfade()'s divisor above zero.
    fadeOutLength = static_cast<float> (std::max (totalMs * sampleRate * 0.00038, 128.0));
    fadeInLength = static_cast<float> (std::max (totalMs * sampleRate * 0.00062, 192.0));
}

AlgorithmSwitch::Step AlgorithmSwitch::choose (FxChoice request, bool selfFading, float transitionMs, double sampleRate) noexcept
{
    // A short transition time also cuts off a fade already running; position can stay stale
    // because a fade started from idle zeroes it.
    if (activeChoice.type < 0 || transitionMs <= 0.5f)
    {
        activeChoice = pendingChoice = request;
        current = Phase::idle;
        return { request, false, false };
    }

    // For a self-fading algorithm a new sub-mode still counts as the same choice, and is handed
    // straight to the active one.
    const auto same = request.type == activeChoice.type && (selfFading || request.subMode == activeChoice.subMode);
    switch (current)
    {
        case Phase::idle:
            if (same)
            {
                activeChoice.subMode = request.subMode;
                return { activeChoice, false, false };
            }
            pendingChoice = request;
            current = Phase::fadingOut;
            position = 0.0f;
            setLengths (transitionMs, sampleRate);
            return { activeChoice, true, true };

        case Phase::fadingOut:
            // Asking for the active algorithm again does not cancel the fade: it still reaches
            // dry, then fades back in.
            pendingChoice = request;          // the latest request is what fades in
            return { activeChoice, true, false };

        case Phase::fadingIn:
            if (same)
            {
                activeChoice.subMode = request.subMode;
                return { activeChoice, true, false };
            }
            {
                // Turn round: fade the half-faded-in algorithm back out from the gain it has
                // reached, rather than swapping the new one in unfaded.
                const auto progress = std::min (position / fadeInLength, 1.0f);
                pendingChoice = request;
                current = Phase::fadingOut;
                // This overwrites fadeInLength, so progress has to be worked out first.
                setLengths (transitionMs, sampleRate);
                // A quarter of the way in, the wet gain is sin(22.5°) = 0.38; starting three
                // quarters through the fade-out gives cos(67.5°), the same gain, so there is no
                // step.
                position = (1.0f - progress) * fadeOutLength;
                return { activeChoice, true, true };
            }
    }
    return { activeChoice, false, false };
}

void AlgorithmSwitch::crossfade (const float* dryL, const float* dryR, float* left, float* right, int numSamples) noexcept
{
    if (current == Phase::idle)
        return;
    const auto fadingOut = current == Phase::fadingOut;
    const auto length = fadingOut ? fadeOutLength : fadeInLength;
    auto x = position;
    for (int i = 0; i < numSamples; ++i)
    {
        // The sine and cosine gains keep their squares summing to one. The clamp holds the end
        // gains for samples past the fade's length.
        const auto theta = std::min (x / length, 1.0f) * kHalfPi;
        const auto toDry = fadingOut ? std::sin (theta) : std::cos (theta);
        const auto toWet = fadingOut ? std::cos (theta) : std::sin (theta);
        left[i] = dryL[i] * toDry + left[i] * toWet;
        right[i] = dryR[i] * toDry + right[i] * toWet;
        x += 1.0f;
    }
    position = x;
    // Phases change only between chunks, so a fade-out ending mid-chunk leaves the rest dry, and
    // the overshoot is dropped.
    if (position < length)
        return;
    position = 0.0f;
    if (fadingOut)
    {
        // From here the next choose() compares requests with the new algorithm and renders it.
        activeChoice = pendingChoice;
        current = Phase::fadingIn;
    }
    else
    {
        current = Phase::idle;
    }
}

} // namespace pelun::sulvo::fx
