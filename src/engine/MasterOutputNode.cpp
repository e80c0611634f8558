/*
 * Renders the final output stage in place: gain, optional mono fold, one limiter shared by both
 * channels, volume and the act fade, then the meters and the stereo tap. Control calls store
 * values in atomics, and renderBlock loads them once before its sample loop, so a change is heard
 * from the next block on. The fade position and the limiter gain carry over from block to block.
 * setActFade moves the fade's target, while resetActFade also moves its position and so makes the
 * level jump.
 */
#include "engine/MasterOutputNode.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace pelun::sulvo
{
namespace
{
// Takes the louder of scaled peak and scaled RMS. A level of 0.1 is -20 dB, which gives (-20 + 48)
// / 48 = 0.58.
float meterValue (float largest, double sumOfSquares, int n) noexcept
{
    const auto level = std::max (0.72f * largest, 1.4f * (float) std::sqrt (sumOfSquares / n));
    // Returns before log10 could see 0; 0.0004 is about -68 dB, far below the scale's bottom.
    if (level < 0.0004f)
        return 0.0f;
    return std::clamp ((20.0f * std::log10 (level) + 48.0f) / 48.0f, 0.0f, 1.0f);   // -48..0 dBFS
}

// Rises at once and falls by 14% of the gap per call: 1.0 followed by silence reads 0.86, then
// 0.74.
void followMeter (std::atomic<float>& meter, float value) noexcept
{
    const auto m = meter.load();
    meter.store (value > m ? value : 0.86f * m + 0.14f * value);
}
} // namespace

// The master meters, mutes and taps itself: no block-end pass.
MasterOutputNode::MasterOutputNode (SharedMusicalContext& ctx)
    : SulvoNodeBase ("Master Output", ctx, true, kMasterParams, BlockEnd::none)
{
}

void MasterOutputNode::syncFromDesc (const ModuleDesc& desc, bool)
{
    muted.store (desc.muted);
    syncParamTable (desc);
    dimmed.store (desc.dimmed);
    mono.store (desc.mono);
}

void MasterOutputNode::prepareDsp (double, int) {}

void MasterOutputNode::setActFade (float level, float ms) noexcept
{
    // Time before target: renderBlock loads them the other way round, so a block that sees the new
    // target also has its time.
    actFadeMs.store (std::isfinite (ms) ? std::max (ms, 1.0f) : 1.0f);
    actFadeTarget.store (std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 1.0f);
}

void MasterOutputNode::resetActFade (float level) noexcept
{
    const auto l = std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 1.0f;
    fadeLevel = l;
    actFadeTarget.store (l);
}

void MasterOutputNode::renderBlock (BlockIO& io) noexcept
{
    const auto n = io.numSamples;
    // A bad gain would otherwise feed back through the smoothing for good.
    if (! std::isfinite (limiterGain) || limiterGain <= 0.0f || limiterGain > 1.0f)
        limiterGain = 1.0f;

    // Gain: +-12 dB around 0.72. Limiter threshold: -1 dBFS at 0 to -15 dBFS at 1.
    const auto preGain = 0.72f * std::pow (10.0f, (paramTargets[gainSlot].load() - 0.5f) * 24.0f / 20.0f);
    const auto threshold = std::pow (10.0f, (-14.0f * paramTargets[limiterSlot].load() - 1.0f) / 20.0f);
    const auto volumeKnob = paramTargets[volumeSlot].load();
    // Mute beats dim. Both act after the limiter, which keeps tracking the input meanwhile.
    const auto volume = io.muted ? 0.0f : dimmed.load() ? volumeKnob * 0.25f : volumeKnob;
    const auto fadeTarget = std::clamp (actFadeTarget.load(), 0.0f, 1.0f);
    const auto fadeSamples = actFadeMs.load() * (float) currentSampleRate * 0.001f;
    const auto fadeStep = 1.0f / (fadeSamples >= 16.0f ? fadeSamples : 16.0f);   // NaN takes the floor too
    const auto monoFold = mono.load();

    auto* left = io.left;
    auto* right = io.right;
    auto fade = fadeLevel, limiter = limiterGain;
    float largestL = 0.0f, largestR = 0.0f;
    double squaresL = 0.0, squaresR = 0.0;

    const auto render = [&] (auto fading) noexcept
    {
        // A settled fade stays where it is: one step leaves it there, and its shape is constant.
        auto shape = fade * fade * (3.0f - 2.0f * fade);
        for (int i = 0; i < n; ++i)
        {
            if constexpr (fading.value)
            {
                // min and max land exactly on the target, which the equality test before the loop
                // relies on.
                fade = fade < fadeTarget ? std::min (fade + fadeStep, fadeTarget) : std::max (fade - fadeStep, fadeTarget);
                shape = fade * fade * (3.0f - 2.0f * fade);
            }

            auto l = left[i] * preGain;
            auto r = right[i] * preGain;
            // One NaN reaching the limiter would spread to all later samples of the block.
            if (! std::isfinite (l)) l = 0.0f;
            if (! std::isfinite (r)) r = 0.0f;
            if (monoFold)
                l = r = (l + r) * 0.5f;

            // The louder channel sets one gain for both, so the stereo image does not shift.
            const auto peak = std::max (std::abs (l), std::abs (r));
            const auto wanted = peak > threshold ? threshold / peak : 1.0f;
            // Fast attack, slow release.
            limiter = limiter > wanted ? 0.85f * limiter + 0.15f * wanted : 0.9992f * limiter + 0.0008f * wanted;

            const auto g = limiter * volume * shape;
            // The limiter needs several samples to close, so this clamp catches the peaks that get
            // through first.
            const auto outL = std::clamp (l * g, -0.99f, 0.99f);
            const auto outR = std::clamp (r * g, -0.99f, 0.99f);
            left[i] = outL;
            right[i] = outR;
            largestL = std::max (largestL, std::abs (outL));
            largestR = std::max (largestR, std::abs (outR));
            squaresL += (double) outL * outL;
            squaresR += (double) outR * outR;
        }
    };
    if (fade == fadeTarget)
        render (std::false_type {});
    else
        render (std::true_type {});
    fadeLevel = fade;
    limiterGain = limiter;

    followMeter (meterL, meterValue (largestL, squaresL, n));
    followMeter (meterR, meterValue (largestR, squaresR, n));

    if (onStereoTap)
        onStereoTap (left, right, n);
}

} // namespace pelun::sulvo
