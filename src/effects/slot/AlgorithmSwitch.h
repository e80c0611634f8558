// The effect node's algorithm changes: fade the old algorithm out to dry, then the new one in.
#pragma once

namespace pelun::sulvo::fx
{

struct FxChoice
{
    int type = -1;        // algorithm table index; -1 before the first block
    int subMode = -1;
};

/** Plain state machine, one decision per rendered chunk: idle, fading out, fading in. */
class AlgorithmSwitch
{
public:
    enum class Phase { idle, fadingOut, fadingIn };

    struct Step
    {
        FxChoice render;          // what to render for this chunk
        bool crossfading;         // keep a dry copy and call crossfade() after rendering
        bool fadeOutStarted;      // the rendered algorithm begins to fade out in this chunk
    };

    /** After a prepare: the next request is taken at once, without a fade. */
    void reset() noexcept;

    /** Takes the chunk's request; selfFading tells whether the requested algorithm crossfades
        changes of its own sub-mode. A transition time of 0.5 ms or less switches at once. */
    Step choose (FxChoice request, bool selfFading, float transitionMs, double sampleRate) noexcept;

    /** Blends the rendered chunk with its dry copy and advances the fade. */
    void crossfade (const float* dryL, const float* dryR, float* left, float* right, int numSamples) noexcept;

    Phase phase() const noexcept { return current; }
    FxChoice active() const noexcept { return activeChoice; }
    float fadeOutSamples() const noexcept { return fadeOutLength; }
    float fadeInSamples() const noexcept { return fadeInLength; }

private:
    void setLengths (float transitionMs, double sampleRate) noexcept;

    FxChoice activeChoice, pendingChoice;
    Phase current = Phase::idle;
    float position = 0.0f;                          // samples into the current phase
    float fadeOutLength = 1.0f, fadeInLength = 1.0f;
};

} // namespace pelun::sulvo::fx
