#include "modules/master/MasterOutputNode.h"

#include "dsp/FollowerPair.h"
#include "dsp/simd/Dispatch.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace pelun::sulvo
{
namespace
{
// Runs short enough for the stack, long enough to vectorise.
constexpr int kMasterRun = 128;

// The limiter's gain: fast attack, slow release.
constexpr dsp::FollowerArms kLimiterArms { 0.85f, 0.15f, 0.9992f, 0.0008f };

// The limiter's steps beside a follower left by the node before, built wide and baseline: the wide
// build's blend is one instruction where the baseline's select takes two in turn, a step less in
// the chain that sets the pace, with the same bits.
template <typename Isa>
struct LimiterBesideKernel
{
    static void run (float& limiter, float* gains, int m, dsp::DeferredFollower& companion, int from) noexcept
    {
        limiter = dsp::followDownBeside (limiter, kLimiterArms, gains, m, companion, from);
    }
};

// isfinite in a form that vectorises.
inline bool isFiniteSample (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max(); }

// The largest magnitude and the sum of squares of a run. The sums run in float lanes over the run
// and gather in double per run: a meter needs no more, and the lanes vectorise.
void meterRun (const float* l, const float* r, int m, float& largestL, float& largestR,
               double& squaresL, double& squaresR) noexcept
{
    int i = 0;
    float peakL = 0.0f, peakR = 0.0f, sumL = 0.0f, sumR = 0.0f;
    // max (peak, |x|) as maxps (peak, |x|) gives it: |x| where either is NaN.
    auto pl = simd::Lanes<float, 4> {}, pr = pl, sl = pl, sr = pl;
    for (; i + 4 <= m; i += 4)
    {
        const auto a = simd::load<4> (l + i), b = simd::load<4> (r + i);
        pl = simd::maxOf (simd::magnitude (a), pl);
        pr = simd::maxOf (simd::magnitude (b), pr);
        sl = sl + a * a;
        sr = sr + b * b;
    }
    for (int k = 0; k < 4; ++k)
    {
        peakL = std::max (peakL, pl[k]);
        peakR = std::max (peakR, pr[k]);
        sumL += sl[k];
        sumR += sr[k];
    }
    for (; i < m; ++i)
    {
        peakL = std::max (peakL, std::abs (l[i]));
        peakR = std::max (peakR, std::abs (r[i]));
        sumL += l[i] * l[i];
        sumR += r[i] * r[i];
    }
    largestL = std::max (largestL, peakL);
    largestR = std::max (largestR, peakR);
    squaresL += sumL;
    squaresR += sumR;
}

// Whether every gain of a run is exactly 1: no sample went over the threshold.
bool allUnity (const float* gains, int m) noexcept
{
    int i = 0;
    auto other = simd::Lanes<int, 4> {};
    for (; i + 4 <= m; i += 4)
        other |= simd::load<4> (gains + i) != 1.0f;
    if (simd::anyOf (other))
        return false;
    for (; i < m; ++i)
        if (! (gains[i] == 1.0f))
            return false;
    return true;
}

float meterValue (float largest, double sumOfSquares, int n) noexcept
{
    const auto level = std::max (0.72f * largest, 1.4f * (float) std::sqrt (sumOfSquares / n));
    if (level < 0.0004f)
        return 0.0f;
    return std::clamp ((20.0f * std::log10 (level) + 48.0f) / 48.0f, 0.0f, 1.0f);   // -48..0 dBFS
}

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
    syncMute (desc, false);   // the master takes its own mute only
    syncParamTable (desc);
    dimmed.store (desc.dimmed);
    mono.store (desc.mono);
}

void MasterOutputNode::prepareDsp (double, int) {}

void MasterOutputNode::setActFade (float level, float ms) noexcept
{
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
    if (! std::isfinite (limiterGain) || limiterGain <= 0.0f || limiterGain > 1.0f)
        limiterGain = 1.0f;

    // Gain: +-12 dB around 0.72. Limiter threshold: -1 dBFS at 0 to -15 dBFS at 1.
    const auto preGain = 0.72f * std::pow (10.0f, (paramTarget (gainSlot) - 0.5f) * 24.0f / 20.0f);
    const auto threshold = std::pow (10.0f, (-14.0f * paramTarget (limiterSlot) - 1.0f) / 20.0f);
    const auto volumeKnob = paramTarget (volumeSlot);
    const auto volume = io.muted ? 0.0f : dimmed.load() ? volumeKnob * 0.25f : volumeKnob;
    const auto fadeTarget = std::clamp (actFadeTarget.load(), 0.0f, 1.0f);
    const auto fadeSamples = actFadeMs.load() * (float) currentSampleRate * 0.001f;
    const auto fadeStep = 1.0f / (fadeSamples >= 16.0f ? fadeSamples : 16.0f);   // NaN takes the floor too
    const auto monoFold = mono.load();

    // A follower left by the node before this one runs beside the limiter's, in the other lane,
    // where the blocks match and no fade moves; otherwise it runs here first, by itself.
    auto* companion = std::exchange (companionFollower, nullptr);
    if (companion != nullptr && ! companion->pending)
        companion = nullptr;
    if (companion != nullptr && (companion->numSamples != n || fadeLevel != fadeTarget))
    {
        companion->finish();
        companion = nullptr;
    }

    auto* left = io.left;
    auto* right = io.right;
    auto fade = fadeLevel, limiter = limiterGain;
    float largestL = 0.0f, largestR = 0.0f;
    double squaresL = 0.0, squaresR = 0.0;
    std::array<float, kMasterRun> gains, shapes;

    // Per run: the gain staging and the limiter's wanted gain vectorised, then the two followers
    // (limiter, act fade) alone, then the gains, the clip and the meters vectorised again.
    const auto render = [&] (auto fading) noexcept
    {
        // A settled fade stays where it is: one step leaves it there, and its shape is constant.
        const auto settledShape = fade * fade * (3.0f - 2.0f * fade);
        for (int start = 0; start < n; start += kMasterRun)
        {
            const int m = std::min (kMasterRun, n - start);
            float* l = left + start;
            float* r = right + start;

            const auto stage = [&] (auto folding) noexcept
            {
                for (int i = 0; i < m; ++i)
                {
                    auto x = l[i] * preGain;
                    auto y = r[i] * preGain;
                    x = isFiniteSample (x) ? x : 0.0f;
                    y = isFiniteSample (y) ? y : 0.0f;
                    if constexpr (folding.value)
                        x = y = (x + y) * 0.5f;
                    l[i] = x;
                    r[i] = y;
                    // threshold / peak above the threshold, exactly 1 at or below it, without a branch.
                    const auto peak = std::max (std::abs (x), std::abs (y));
                    gains[(std::size_t) i] = threshold / std::max (peak, threshold);
                }
            };
            monoFold ? stage (std::true_type {}) : stage (std::false_type {});

            const auto follow = [] (float current, float wanted) noexcept { return dsp::followDown (current, wanted, kLimiterArms); };
            const auto stepFade = [&] (int i) noexcept
            {
                if constexpr (fading.value)
                {
                    fade = fade < fadeTarget ? std::min (fade + fadeStep, fadeTarget) : std::max (fade - fadeStep, fadeTarget);
                    shapes[(std::size_t) i] = fade * fade * (3.0f - 2.0f * fade);
                }
            };
            // With every wanted gain at 1 and the follower where one step towards 1 leaves it (it
            // never exceeds 1), each step of the run leaves it there: the recursion is skipped.
            if (follow (limiter, 1.0f) == limiter && allUnity (gains.data(), m))
            {
                std::fill (gains.begin(), gains.begin() + m, limiter);
                if constexpr (fading.value)
                    for (int i = 0; i < m; ++i)
                        stepFade (i);
                else if (companion != nullptr)
                    companion->runAlone (start, start + m);
            }
            else if (! fading.value && companion != nullptr)
            {
                simd::run<LimiterBesideKernel> (limiter, gains.data(), m, *companion, start);
            }
            else
            {
                for (int i = 0; i < m; ++i)
                {
                    limiter = follow (limiter, gains[(std::size_t) i]);
                    gains[(std::size_t) i] = limiter;
                    stepFade (i);
                }
            }

            int i = 0;
            // The vocabulary's min and max are single instructions (minps/maxps, std::min's and
            // std::max's operand order); here the samples are finite and the bounds nonzero.
            {
                const auto vol = simd::broadcast<4> (volume), lo = simd::broadcast<4> (-0.99f), hi = simd::broadcast<4> (0.99f);
                auto shape4 = simd::broadcast<4> (settledShape);
                for (; i + 4 <= m; i += 4)
                {
                    if constexpr (fading.value)
                        shape4 = simd::load<4> (shapes.data() + i);
                    const auto g = simd::load<4> (gains.data() + i) * vol * shape4;
                    simd::store (l + i, simd::minOf (hi, simd::maxOf (lo, simd::load<4> (l + i) * g)));
                    simd::store (r + i, simd::minOf (hi, simd::maxOf (lo, simd::load<4> (r + i) * g)));
                }
            }
            for (; i < m; ++i)
            {
                const auto shape = fading.value ? shapes[(std::size_t) i] : settledShape;
                const auto g = gains[(std::size_t) i] * volume * shape;
                l[i] = std::clamp (l[i] * g, -0.99f, 0.99f);
                r[i] = std::clamp (r[i] * g, -0.99f, 0.99f);
            }

            meterRun (l, r, m, largestL, largestR, squaresL, squaresR);
        }
    };
    if (fade == fadeTarget)
        render (std::false_type {});
    else
        render (std::true_type {});
    fadeLevel = fade;
    limiterGain = limiter;
    if (companion != nullptr)
        companion->pending = false;

    followMeter (meterL, meterValue (largestL, squaresL, n));
    followMeter (meterR, meterValue (largestR, squaresR, n));

    if (onStereoTap)
        onStereoTap (left, right, n);
}

} // namespace pelun::sulvo
