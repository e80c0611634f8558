// The graph node of "envfol".
#include "modules/envfol/EnvelopeFollowerNode.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
using namespace envfol;

namespace
{
// A time constant in ms as the per-sample step of a one-pole follower.
float followerCoefficient (float ms, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (0.001f * ms * sampleRate));
}

// Well above any level whose tanh float tells from 1, so that an absurd input neither turns the
// follower's state infinite nor holds the value at its ceiling for long after it stops.
constexpr float kMaxLevel = 64.0f;
} // namespace

EnvelopeFollowerNode::EnvelopeFollowerNode (SharedMusicalContext& ctx)
    : SulvoNodeBase ("Envelope Follower", ctx, true, kEnvFolParams, BlockEnd::noSpatial)
{
}

EnvelopeFollowerNode::~EnvelopeFollowerNode() = default;

void EnvelopeFollowerNode::prepareDsp (double, int)
{
    envelope = 0.0f;
    smoothed = 0.0f;
}

void EnvelopeFollowerNode::renderBlock (BlockIO& io) noexcept
{
    const auto sr = (float) currentSampleRate;
    const float g = inputGain (currentParam (gainSlot));
    const float attackCoeff = followerCoefficient (attackMs (currentParam (attackSlot)), sr);
    const float releaseCoeff = followerCoefficient (releaseMs (currentParam (releaseSlot)), sr);
    const float smoothCoeff = followerCoefficient (smoothMs (currentParam (smoothSlot)), sr);

    float env = envelope, smooth = smoothed;
    for (int i = 0; i < io.numSamples; ++i)
    {
        float& l = io.left[i];
        float& r = io.right[i];
        // A non-finite sample counts as silence, for the follower and for the audio passed on.
        if (! std::isfinite (l))
            l = 0.0f;
        if (! std::isfinite (r))
            r = 0.0f;
        const float x = std::min (g * std::max (std::abs (l), std::abs (r)), kMaxLevel);
        env += (x - env) * (x > env ? attackCoeff : releaseCoeff);
        smooth += (env - smooth) * smoothCoeff;
    }
    envelope = env;
    smoothed = smooth;

    // The follower keeps running while muted; only what it publishes is held at 0.
    value.store (io.muted ? 0.0f : std::clamp (std::tanh (1.4f * smooth), 0.0f, 1.0f));
}

} // namespace pelun::sulvo
