// Fast-attack, slow-release peak followers, and two of them carried in the lanes of one vector: a
// follower that one node leaves to a node rendered after it in the same block. No JUCE.
//
// A follower's step is a multiply and an add that wait on the step before: a chain of latency that
// no reordering shortens without moving its bits (the slow arm keeps 0.9992 of the state, so a
// change of rounding piles up over thousands of samples). Two independent followers in two lanes
// cost one chain. Each lane runs the very operations of its own per-sample form, so the bits match:
// the second lane carries a downward follower (a limiter's gain, which attacks while above its
// input) negated, which is exact and turns its comparison round.
#pragma once

#include "dsp/simd/Lanes.h"

namespace pelun::sulvo::dsp
{

/** The two arms of a step y' = y * keep + x * take: the attack's and the slow release's. */
struct FollowerArms
{
    float attackKeep, attackTake, releaseKeep, releaseTake;
};

/** y one step towards x: the attack's arm while x is above y. */
inline float followUp (float y, float x, const FollowerArms& a) noexcept
{
    return x > y ? y * a.attackKeep + x * a.attackTake : y * a.releaseKeep + x * a.releaseTake;
}

/** y one step towards x: the attack's arm while y is above x (a limiter's gain). */
inline float followDown (float y, float x, const FollowerArms& a) noexcept
{
    return y > x ? a.attackKeep * y + a.attackTake * x : a.releaseKeep * y + a.releaseTake * x;
}

/** An upward follower whose steps for one block a node leaves to a node rendered after it in the
    same block (audio thread only). The render sequence says, before the leaving node's block,
    whether a later node takes it; the leaving node fills in its inputs and marks it pending; the
    later node runs it and clears pending. Whoever finds it still pending runs it first. */
struct DeferredFollower
{
    FollowerArms arms {};
    float* state = nullptr;            // the follower's value, kept by the leaving node
    const float* inputs = nullptr;     // the block's inputs
    int numSamples = 0;
    bool pending = false;
    bool laterNodeTakes = false;       // set by the render sequence before the leaving node's block

    /** The steps over inputs [from, to), one at a time. */
    void runAlone (int from, int to) noexcept
    {
        auto y = *state;
        for (int i = from; i < to; ++i)
            y = followUp (y, inputs[i], arms);
        *state = y;
    }

    /** Whatever is pending, now. */
    void finish() noexcept
    {
        if (pending)
            runAlone (0, numSamples);
        pending = false;
    }
};

/** Steps the downward follower y over inputs[0..m), writing each new value in place, and the
    deferred follower over its inputs [from, from + m), in two lanes of one vector: the two chains
    overlap. Returns the downward follower's value; the other keeps its own. */
inline float followDownBeside (float y, const FollowerArms& own, float* inputs, int m, DeferredFollower& other, int from) noexcept
{
    using V = simd::Lanes<float, 4>;
    const auto& o = other.arms;
    const V attackKeep { o.attackKeep, own.attackKeep }, attackTake { o.attackTake, own.attackTake };
    const V releaseKeep { o.releaseKeep, own.releaseKeep }, releaseTake { o.releaseTake, own.releaseTake };
    const float* otherInputs = other.inputs + from;
    auto both = V { *other.state, -y };
    for (int i = 0; i < m; ++i)
    {
        const V x { otherInputs[i], -inputs[i] };
        both = simd::select (x > both, both * attackKeep + x * attackTake, both * releaseKeep + x * releaseTake);
        inputs[i] = -both[1];
    }
    *other.state = both[0];
    return -both[1];
}

} // namespace pelun::sulvo::dsp
