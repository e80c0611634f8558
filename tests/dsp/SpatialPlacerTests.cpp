// The spatial placer: its block, frame-by-frame and inline forms give the same bits as one another
// and as the per-frame formula the node base placed with, through moves, settled stretches and any
// run lengths; an input that places nothing leaves frames and state alone.
#include "dsp/SpatialPlacer.h"

#include "dsp/Constants.h"
#include "dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace pelun::sulvo::dsp
{
namespace
{
using PlacerInput = SpatialPlacer::Input;

/** The placement exactly as the node base computed it frame by frame before the placer took it
    over: clamps, followers, equal-power pan, distance gain and tone, the far ear's delay. */
struct PlacerReference
{
    // One ring of past input per ear. The delay stops at 60 samples, within the 64 held, and the
    // power of two lets the index wrap with a mask.
    std::array<float, 64> lineL {}, lineR {};
    int w = 0;
    // pan and dist trail the target position; fl and fr are the states of the two tone filters.
    // All start at zero, the centre.
    float pan = 0.0f, dist = 0.0f, fl = 0.0f, fr = 0.0f;

    void place (const PlacerInput& in, float& left, float& right)
    {
        // The finite check comes before the clamp, which would let NaN through and turn infinity
        // into full intensity. Both count as 0 here, so the input is off.
        const float a = std::clamp (std::isfinite (in.intensity) ? in.intensity : 0.0f, 0.0f, 1.0f);
        // Returning before any state changes keeps followers, rings and filters frozen while off.
        // Exactly 0.001 is still off.
        if (! (a > 0.001f))
            return;
        const auto x = std::clamp (in.x, -0.95f, 0.95f), y = std::clamp (in.y, -0.95f, 0.95f);
        // The axes are clamped separately, so a corner can lie further out than 1.05: 0.95 and
        // 0.95 give about 1.34, which is cut to 1.05.
        const auto d = std::clamp (std::sqrt (x * x + y * y), 0.0f, 1.05f);
        // The delay grows with the rate up to the cap: 26.4 samples at 48000, but 105.6 becomes 60
        // at 192000. Rates under 8000 are treated as 8000.
        const auto maxDelay = (float) std::min (60.0, std::max (in.sampleRate, 8000.0) * 0.00055);
        // Each frame closes 0.25 % of the gap, so about 8 % is left after 1000 frames. In float
        // the follower stops once the step is too small to change it, roughly 0.00001 short of a
        // target of 0.6. Settled therefore cannot mean equal to the target.
        pan += (x - pan) * 0.0025f;
        dist += (d - dist) * 0.0025f;
        const auto p = a * pan;
        const auto angle = (0.5f * p + 0.5f) * kHalfPiF;
        // At full intensity the gain runs from 1.12 at the centre to about 0.76 at distance 1.05.
        const auto g = 1.0f + 0.12f * a - 0.34f * a * dist;
        // A smaller coefficient means a duller tone. At full intensity it is capped at 0.99 in the
        // centre and falls to about 0.2 at distance 1.05.
        const auto coeff = std::clamp (1.0f - 0.76f * a * dist, 0.07f, 0.99f);
        lineL[(std::size_t) w] = left;
        lineR[(std::size_t) w] = right;
        // At most one ear is delayed, the one away from the source. With p = 0.6 at 48000 the left
        // ear lags by 15.84 samples and the right by none.
        const auto vl = readBehind (lineL, w, p > 0.0f ? p * maxDelay : 0.0f);
        const auto vr = readBehind (lineR, w, p < 0.0f ? -p * maxDelay : 0.0f);
        fl += (vl - fl) * coeff;
        fr += (vr - fr) * coeff;
        left = fl * (std::cos (angle) * g);
        right = fr * (std::sin (angle) * g);
        w = (w + 1) & 63;
    }
};

/** Noise in -1..1 with runs of exact zeros of both signs, the same for every form. */
float placerSignal (int channel, std::int64_t n)
{
    // Three frames in every 1201 are zero, +0 on the left and -0 on the right, so a form that
    // loses the sign of zero fails the bit comparison.
    if (n % 1201 < 3)
        return channel == 0 ? 0.0f : -0.0f;
    // The remainder is 0 to 2000, which maps to -1..1: channel 0 at frame 3 gives 1746, hence
    // 0.746. The value depends only on channel and frame, so the test can recompute the input
    // after the forms have overwritten it.
    return (float) (((n * 7919 + channel * 104729) % 2001) - 1000) / 1000.0f;
}

/** Places one run the way the node runs the inline form: inside the loop while settled, else the
    block form. True when the inline form ran. */
bool placeInline (SpatialPlacer& placer, const PlacerInput& in, float* left, float* right, int n)
{
    SpatialPlacer::Inline frames;
    // A refusal must leave the placer unchanged, because the block form then places the same run
    // from the same state.
    if (! placer.beginInline (in, frames))
    {
        placer.place (in, left, right, n);
        return false;
    }
    for (int i = 0; i < n; ++i)
        frames.place (left[i], right[i]);
    // Ends the run with the object beginInline filled. The placer's next run, in either form, has
    // to continue bit for bit from the loop's last frame.
    placer.endInline (frames);
    return true;
}

// Comparing bits tells -0 from +0, which == treats as equal, and lets identical NaNs match.
std::uint32_t placerBits (float v) { return std::bit_cast<std::uint32_t> (v); }

enum class PlacerMotion
{
    stepsAndHolds,     // a jump, held until the followers rest, twice, then back to the centre
    glidesEveryBlock   // a new position every run: the followers never rest
};

struct PlacerCase
{
    const char* name;
    float x, y, intensity;
    double sampleRate;
    int runLength;          // 0: random lengths of 1..700
    PlacerMotion motion;
};

void PrintTo (const PlacerCase& c, std::ostream* os) { *os << c.name; }

class SpatialPlacerForms : public ::testing::TestWithParam<PlacerCase> {};

TEST_P (SpatialPlacerForms, MatchOneAnotherAndTheNodeBasesFormulaBitForBit)
{
    const auto c = GetParam();
    // Each form has its own placer because placing changes state. All of them get the same runs,
    // so their states must stay in step.
    SpatialPlacer block, eachFrame, inlined;
    PlacerReference reference;
    // The fixed seed makes the random run lengths the same each time.
    std::mt19937 lengths (17);
    int settledRuns = 0, inlineRuns = 0, movingRuns = 0;

    constexpr std::int64_t stretch = 20000;
    const std::int64_t total = c.motion == PlacerMotion::stepsAndHolds ? 3 * stretch : stretch;
    std::vector<float> blockL, blockR, frameL, frameR, inlineL, inlineR;
    int runIndex = 0;
    for (std::int64_t start = 0; start < total; ++runIndex)
    {
        const int n = (int) std::min<std::int64_t> (c.runLength > 0 ? c.runLength : 1 + (int) (lengths() % 700), total - start);
        PlacerInput in { .intensity = c.intensity, .x = c.x, .y = c.y, .sampleRate = c.sampleRate };
        if (c.motion == PlacerMotion::stepsAndHolds)
        {
            // The leg is chosen by where a run starts, so a run may cross the boundary with its
            // old position. With runs of 4096 the first jump comes at frame 20480, not 20000.
            const auto leg = start / stretch;
            // A quarter turn: (0.6, -0.3) becomes (0.3, 0.6). The distance stays the same, so this
            // jump tests the pan follower on its own.
            if (leg == 1) { in.x = -c.y; in.y = c.x; }
            if (leg == 2) { in.x = 0.0f; in.y = 0.0f; }
        }
        else
        {
            // The position circles by 0.05 radian per run, a full turn in about 126 runs.
            in.x = c.x * std::sin (0.05f * (float) runIndex);
            in.y = c.y * std::cos (0.05f * (float) runIndex);
        }

        for (auto* v : { &blockL, &blockR, &frameL, &frameR, &inlineL, &inlineR })
            v->resize ((std::size_t) n);
        for (int i = 0; i < n; ++i)
        {
            blockL[(std::size_t) i] = frameL[(std::size_t) i] = inlineL[(std::size_t) i] = placerSignal (0, start + i);
            blockR[(std::size_t) i] = frameR[(std::size_t) i] = inlineR[(std::size_t) i] = placerSignal (1, start + i);
        }

        // Asked before placing, since place moves the followers: this is the state the run starts
        // in.
        const bool settled = block.isSettled (in);
        settledRuns += settled ? 1 : 0;
        movingRuns += settled ? 0 : 1;
        block.place (in, blockL.data(), blockR.data(), n);
        eachFrame.placeEachFrame (in, frameL.data(), frameR.data(), n);
        inlineRuns += placeInline (inlined, in, inlineL.data(), inlineR.data(), n) ? 1 : 0;

        for (int i = 0; i < n; ++i)
        {
            // The forms worked in place, so the input is generated afresh for the reference, which
            // advances one frame at a time across all runs.
            float l = placerSignal (0, start + i), r = placerSignal (1, start + i);
            reference.place (in, l, r);
            const auto k = (std::size_t) i;
            ASSERT_EQ (placerBits (blockL[k]), placerBits (l)) << "block form, left, frame " << start + i << (settled ? " (settled)" : "");
            ASSERT_EQ (placerBits (blockR[k]), placerBits (r)) << "block form, right, frame " << start + i << (settled ? " (settled)" : "");
            ASSERT_EQ (placerBits (frameL[k]), placerBits (l)) << "frame-by-frame form, left, frame " << start + i;
            ASSERT_EQ (placerBits (frameR[k]), placerBits (r)) << "frame-by-frame form, right, frame " << start + i;
            ASSERT_EQ (placerBits (inlineL[k]), placerBits (l)) << "inline form, left, frame " << start + i;
            ASSERT_EQ (placerBits (inlineR[k]), placerBits (r)) << "inline form, right, frame " << start + i;
        }
        start += n;
    }

    // Each form was under test: the two-tap run and the inline loop while settled, the followers
    // while moving.
    if (c.motion == PlacerMotion::stepsAndHolds)
    {
        EXPECT_GT (settledRuns, 0);
        // The inline form must accept a run exactly as often as the block placer reports itself
        // settled.
        EXPECT_EQ (inlineRuns, settledRuns);
    }
    // The centred case is left out because its followers already start on their target and need
    // not move.
    if (c.x != 0.0f || c.y != 0.0f)
    {
        EXPECT_GT (movingRuns, 0);
    }
}

// The held cases vary position, rate and run length. In the clamped case 2, -3 and 3 act as 0.95,
// -0.95 and 1, and 0.0015 lies just above the threshold where placing starts.
INSTANTIATE_TEST_SUITE_P (Places, SpatialPlacerForms, ::testing::Values (
    PlacerCase { "centred", 0.0f, 0.0f, 1.0f, 48000.0, 0, PlacerMotion::stepsAndHolds },
    PlacerCase { "fractional delay", 0.6f, -0.3f, 1.0f, 48000.0, 0, PlacerMotion::stepsAndHolds },
    PlacerCase { "left and far at half intensity", -0.95f, 0.5f, 0.5f, 44100.0, 0, PlacerMotion::stepsAndHolds },
    PlacerCase { "the 60-sample delay cap", 0.95f, 0.95f, 1.0f, 192000.0, 0, PlacerMotion::stepsAndHolds },
    PlacerCase { "straight ahead and far", 0.0f, 0.9f, 1.0f, 96000.0, 0, PlacerMotion::stepsAndHolds },
    PlacerCase { "position and intensity clamped", 2.0f, -3.0f, 3.0f, 22050.0, 0, PlacerMotion::stepsAndHolds },
    PlacerCase { "barely on", 0.4f, 0.2f, 0.0015f, 48000.0, 0, PlacerMotion::stepsAndHolds },
    PlacerCase { "single frames", 0.6f, -0.3f, 1.0f, 48000.0, 1, PlacerMotion::stepsAndHolds },
    PlacerCase { "runs of 64", -0.3f, 0.7f, 0.8f, 48000.0, 64, PlacerMotion::stepsAndHolds },
    PlacerCase { "runs of 129", 0.3f, 0.7f, 0.8f, 48000.0, 129, PlacerMotion::stepsAndHolds },
    PlacerCase { "runs of 4096", 0.8f, -0.1f, 1.0f, 48000.0, 4096, PlacerMotion::stepsAndHolds },
    PlacerCase { "moving every run", 0.8f, 0.7f, 1.0f, 48000.0, 256, PlacerMotion::glidesEveryBlock },
    PlacerCase { "moving every frame", 0.5f, 0.5f, 0.7f, 48000.0, 1, PlacerMotion::glidesEveryBlock }),
    [] (const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores here, so "the 60-sample delay
        // cap" becomes "the_60_sample_delay_cap". The cast is needed because isalnum is undefined
        // for negative char values.
        std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
        return name;
    });

//==============================================================================
struct PlacerOffCase { const char* name; float intensity; };
void PrintTo (const PlacerOffCase& c, std::ostream* os) { *os << c.name; }
class SpatialPlacerOff : public ::testing::TestWithParam<PlacerOffCase> {};

TEST_P (SpatialPlacerOff, LeavesFramesAndStateAlone)
{
    // The position is off-centre so that a follower moving while off would be heard once the
    // placer is switched on.
    const PlacerInput off { .intensity = GetParam().intensity, .x = 0.7f, .y = -0.2f, .sampleRate = 48000.0 };
    SpatialPlacer placer, fresh;
    std::array<float, 300> l {}, r {};
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        l[i] = placerSignal (0, (std::int64_t) i);
        r[i] = placerSignal (1, (std::int64_t) i);
    }
    const auto inL = l, inR = r;
    placer.place (off, l.data(), r.data(), (int) l.size());
    placer.placeEachFrame (off, l.data(), r.data(), (int) l.size());
    SpatialPlacer::Inline frames;
    // An input that is off is not settled either, so a caller falls back to the block form, which
    // then does nothing.
    EXPECT_FALSE (placer.beginInline (off, frames));
    EXPECT_FALSE (placer.isSettled (off));
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ (placerBits (l[i]), placerBits (inL[i])) << i;
        ASSERT_EQ (placerBits (r[i]), placerBits (inR[i])) << i;
    }

    // Switched on, it places as a placer that was never switched off.
    const PlacerInput on { .intensity = 1.0f, .x = 0.7f, .y = -0.2f, .sampleRate = 48000.0 };
    // The comparison placer starts from the saved input and has never seen the off runs. Equal
    // output over 300 frames, more than four times round a 64-sample ring, means those runs left
    // no trace in followers, filters or delay.
    auto freshL = inL, freshR = inR;
    placer.place (on, l.data(), r.data(), (int) l.size());
    fresh.place (on, freshL.data(), freshR.data(), (int) l.size());
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ (placerBits (l[i]), placerBits (freshL[i])) << i;
        ASSERT_EQ (placerBits (r[i]), placerBits (freshR[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Intensities, SpatialPlacerOff, ::testing::Values (
    PlacerOffCase { "zero", 0.0f },
    PlacerOffCase { "at the threshold", 0.001f },
    PlacerOffCase { "negative", -0.5f },
    PlacerOffCase { "not a number", std::numeric_limits<float>::quiet_NaN() },
    PlacerOffCase { "infinite", std::numeric_limits<float>::infinity() }),
    [] (const auto& info) {
        std::string name = info.param.name;
        std::replace (name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST (SpatialPlacer, MovedSourceIsSettledOnlyOnceItsFollowersRestAndTheInlineFormWaitsForThat)
{
    const PlacerInput moved { .intensity = 1.0f, .x = -0.5f, .y = 0.4f, .sampleRate = 48000.0 };
    SpatialPlacer placer;
    // A new placer's followers rest at the centre, so an off-centre target is not settled yet.
    EXPECT_FALSE (placer.isSettled (moved));

    // Refused while moving, the inline form changes nothing: the next run is as a copy's.
    auto copy = placer;
    SpatialPlacer::Inline frames;
    EXPECT_FALSE (placer.beginInline (moved, frames));
    std::array<float, 64> l, r, copyL, copyR;
    l.fill (0.25f); r.fill (-0.5f); copyL = l; copyR = r;
    placer.place (moved, l.data(), r.data(), 64);
    copy.place (moved, copyL.data(), copyR.data(), 64);
    EXPECT_EQ (l, copyL);
    EXPECT_EQ (r, copyR);

    // 0.9975 per frame: after 20000 frames the followers rest in float.
    std::vector<float> silence (20000, 0.0f), other (20000, 0.0f);
    // The followers move on each placed frame whatever the samples are, so silence will do.
    placer.place (moved, silence.data(), other.data(), 20000);
    EXPECT_TRUE (placer.isSettled (moved));
    EXPECT_TRUE (placer.beginInline (moved, frames));
}

} // namespace
} // namespace pelun::sulvo::dsp
