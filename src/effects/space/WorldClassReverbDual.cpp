// The space reverb's crossfading pair.
#include "effects/space/WorldClassReverbDual.h"

#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// Clearing initialised makes the next process() take its mode at once, with reverb 0 active and no
// fade. A fade still running is dropped here.
void WorldClassReverbDual::prepare (double sampleRate)
{
    rate = sampleRate > 8000.0 ? sampleRate : 48000.0;
    for (auto& r : reverbs)
        r.prepare (rate);
    initialised = false;
    crossfading = false;
}

// Swaps the two reverbs' roles and sets the fade lengths. process() calls it only when no fade
// runs and the idle reverb's lines are clear, which the new mode needs to start from silence.
void WorldClassReverbDual::startFade (float transitionMs) noexcept
{
    previous = active;
    // current still holds the settings of the previous process() call, so the old tail goes on as
    // last heard. Its mode is overwritten with the one actually playing, and mix is forced to 1
    // because renderFadeChunk() adds the dry signal itself.
    fading = current;
    fading.mode = mode;
    fading.decay = std::min (fading.decay, 0.88f);
    fading.mix = 1.0f;
    fading.frozen = false;
    active = 1 - previous;
    mode = requestedMode;
    reverbs[static_cast<std::size_t> (active)].resetStates();   // its lines were cleared while idle
    counterNew = counterOld = 0.0f;
    fadeSamples = 0;
    chunkOldPeak = 0.0f;
    const auto sr = static_cast<float> (rate);
    // For 100 ms at 48000 Hz, fadeIn is 4800 samples, tailFade is max (20160, 8880) = 20160 and
    // inputFade is 1344. The floors keep these later divisors above zero when transitionMs is 0.
    fadeIn = std::max (transitionMs * sr * 0.001f, 256.0f);
    tailFade = std::max (0.42f * sr, 1.85f * fadeIn);
    inputFade = std::max (0.28f * fadeIn, 128.0f);
    crossfading = true;
}

// Renders both reverbs and blends them in place. n must not exceed kChunk, the length of the
// scratch arrays.
void WorldClassReverbDual::renderFadeChunk (float* left, float* right, int n, const Params& params) noexcept
{
    const auto mix = params.mix;
    float dry = 0.0f, wet = 1.0f;
    // The ends snap to exactly dry or exactly wet; between them the law is equal power, so a mix
    // of 0.5 gives about 0.707 for each.
    if (mix <= 0.0005f)
    {
        dry = 1.0f;
        wet = 0.0f;
    }
    else if (mix < 0.998f)
    {
        dry = std::cos (dsp::kHalfPiF * mix);
        wet = std::sin (dsp::kHalfPiF * mix);
    }

    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        // The dry copy has to be taken now, because the active reverb overwrites left and right
        // below. The old reverb's input fades out over inputFade samples, after which it receives
        // silence and only its tail sounds.
        dryL[k] = left[i];
        dryR[k] = right[i];
        const auto ratio = std::min ((counterOld + static_cast<float> (i)) / inputFade, 1.0f);
        const auto g = ratio >= 1.0f ? 0.0f : std::cos (dsp::kHalfPiF * ratio);
        oldL[k] = left[i] * g;
        oldR[k] = right[i] * g;
    }

    reverbs[static_cast<std::size_t> (previous)].process (oldL.data(), oldR.data(), n, fading);
    auto wetParams = params;
    wetParams.mode = mode;
    wetParams.mix = 1.0f;
    reverbs[static_cast<std::size_t> (active)].process (left, right, n, wetParams);

    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        const auto gNew = std::sin (dsp::kHalfPiF * std::min (counterNew / fadeIn, 1.0f));
        const auto gOld = std::cos (dsp::kHalfPiF * std::min (counterOld / tailFade, 1.0f));
        const auto tailL = oldL[k] * gOld, tailR = oldR[k] * gOld;
        // The peak is taken after the tail's fade but before the wet gain, so a low mix doesn't
        // make the tail count as finished sooner.
        chunkOldPeak = std::max (chunkOldPeak, std::max (std::abs (tailL), std::abs (tailR)));
        left[i] = dryL[k] * dry + (left[i] * gNew + tailL) * wet;
        right[i] = dryR[k] * dry + (right[i] * gNew + tailR) * wet;
        counterNew += 1.0f;
        counterOld += 1.0f;
    }

    // The end is judged on whole chunks counted from the fade's start, whatever the host's blocks.
    fadeSamples += n;
    if (fadeSamples % kChunk == 0)
    {
        // The new mode must have reached full level. The old one must have faded out, or have had
        // 2048 samples without input and a chunk peak below 0.00025, about -72 dB. With the 100 ms
        // example the fade ends between sample 5120 and sample 20480, both whole chunks.
        if (counterNew >= fadeIn && (counterOld >= tailFade || (counterOld >= inputFade + 2048.0f && chunkOldPeak < 0.00025f)))
            crossfading = false;
        chunkOldPeak = 0.0f;
    }
}

void WorldClassReverbDual::process (float* left, float* right, int numSamples, const Params& params,
                                    float transitionMs) noexcept
{
    if (numSamples < 1 || ! reverbs[0].isPrepared())
        return;

    const auto m = std::clamp (params.mode, 0, 7);
    if (! initialised)
    {
        active = 0;
        previous = 1;
        mode = requestedMode = m;
        current = params;
        initialised = true;
    }
    requestedMode = m;
    if (m != mode && transitionMs <= 0.5f)
        mode = m;                      // same reverb, tail kept; a running fade goes on fading

    for (int start = 0; start < numSamples;)
    {
        // startFade() flips active, after which this reference names the reverb that has just
        // become active. It is used for clearing only in the branch where no fade has started.
        auto& idle = reverbs[static_cast<std::size_t> (1 - active)];
        if (! crossfading && requestedMode != mode && idle.linesClear())
            startFade (transitionMs);

        auto* l = left + start;
        auto* r = right + start;
        if (crossfading)
        {
            // Stops at the next chunk boundary of the fade, so fadeSamples lands exactly on
            // multiples of kChunk and the end test is reached with host blocks of any size.
            const auto n = std::min (numSamples - start, kChunk - fadeSamples % kChunk);
            renderFadeChunk (l, r, n, params);
            start += n;
        }
        else
        {
            const auto n = std::min (numSamples - start, kChunk);
            auto p = params;
            p.mode = mode;
            reverbs[static_cast<std::size_t> (active)].process (l, r, n, p);
            // A full chunk of 512 samples clears up to 65536 samples of line. Nothing is cleared
            // during a fade, since the other reverb is then still sounding its tail.
            idle.clearLines (kClearPerSample * static_cast<std::size_t> (n));
            start += n;
        }
    }
    // Stored last, so that a fade started in the next call gives the old reverb the settings from
    // before the change.
    current = params;
}

} // namespace pelun::sulvo::fx
