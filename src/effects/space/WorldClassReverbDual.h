// Two of the space reverbs, so that a change of mode crossfades from the old tail to the new mode.
#pragma once

#include "effects/space/WorldClassReverb.h"

#include <array>

namespace pelun::sulvo::fx
{

/** Two reverbs: a change of mode starts the new mode in the idle one from silence and crossfades,
    while the old one's tail fades out. Works in chunks, so a fade completes whatever the block size;
    a change asked for while a fade runs waits for it, so no fading tail is ever cut; the idle
    reverb's lines are cleared a little per block ahead of need, so no block pays for all of them. */
class WorldClassReverbDual
{
public:
    using Params = WorldClassReverb::Params;

    /** Prepares both reverbs (at or below 8000 Hz: 48000) and sizes the scratch. Message thread. */
    void prepare (double sampleRate);

    void process (float* left, float* right, int numSamples, const Params& params, float transitionMs) noexcept;

    bool isCrossfading() const noexcept { return crossfading; }
    int currentMode() const noexcept { return mode; }
    /** Whether a change of mode is waiting for the running fade (or the idle lines) to finish. */
    bool changePending() const noexcept { return initialised && requestedMode != mode; }

    static constexpr int kChunk = 512;         // scratch length; fades run in chunks of it
    /** Samples of line cleared per sample rendered, for the idle reverb. */
    static constexpr std::size_t kClearPerSample = 128;

private:
    void startFade (float transitionMs) noexcept;
    void renderFadeChunk (float* left, float* right, int n, const Params& params) noexcept;

    double rate = 48000.0;
    std::array<WorldClassReverb, 2> reverbs;
    int active = 0, previous = 1;
    int mode = 0, requestedMode = 0;
    bool initialised = false, crossfading = false;
    Params current, fading;
    float counterNew = 0.0f, counterOld = 0.0f;
    float fadeIn = 256.0f, tailFade = 256.0f, inputFade = 128.0f;
    int fadeSamples = 0;                       // since the fade began
    float chunkOldPeak = 0.0f;                 // of the tail, over the current chunk
    std::array<float, kChunk> dryL {}, dryR {}, oldL {}, oldR {};
};

} // namespace pelun::sulvo::fx
