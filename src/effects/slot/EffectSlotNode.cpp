// The effect node: parameter binding, the block frame and the crossfaded algorithm switch.
#include "effects/slot/EffectSlotNode.h"
#include "dsp/FreshSeeds.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

EffectSlotNode::EffectSlotNode (SharedMusicalContext& ctx, const juce::String& effectName)
    : EffectSlotNode (ctx, effectName, dsp::freshSeed())
{
}

EffectSlotNode::EffectSlotNode (SharedMusicalContext& ctx, const juce::String& effectName, std::uint64_t seed)
    : SulvoNodeBase ("Effect Engine", ctx, true, {}, BlockEnd::passThroughWhenMuted)
{
    shared.seed (seed);
    // Ready before the graph prepares it, so no block ever has to size a line.
    prepareToPlay (48000.0, 512);
    const auto type = fx::fxTypeIndex (effectName.toStdString());
    makeReady (type);
    fxType.store (type);
}

EffectSlotNode::~EffectSlotNode() = default;

void EffectSlotNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);

    const auto type = fx::fxTypeOf (desc);
    const auto& info = fx::kFxAlgorithms[static_cast<std::size_t> (type)];
    makeReady (type);
    fxType.store (type);
    algorithms.sync (desc);

    for (std::size_t slot = 0; slot < static_cast<std::size_t> (info.numParams); ++slot)
        setParamTarget (slot, fx::fxKnobOf (info, desc, slot));

    if (const auto mode = fx::fxSubModeOf (info, desc); mode >= 0)
        subMode.store (mode);
}

void EffectSlotNode::prepareDsp (double r, int maxBlockSize)
{
    algorithmSwitch.reset();
    chunkCapacity = std::max (2 * maxBlockSize, 512);
    dryL.assign (static_cast<std::size_t> (chunkCapacity), 0.0f);
    dryR.assign (static_cast<std::size_t> (chunkCapacity), 0.0f);
    shared.prepare (r);
    algorithms.prepare (r);
}

void EffectSlotNode::makeReady (int type)
{
    shared.makeLines (fx::kFxAlgorithms[static_cast<std::size_t> (type)].lines);
    algorithms.makeReady (type);
}

void EffectSlotNode::makeEveryAlgorithmReady()
{
    for (int type = 0; type < fx::kNumFxAlgorithms; ++type)
        makeReady (type);
}

void EffectSlotNode::renderAlgorithm (fx::FxChoice choice, fx::FxBlock& block, float* left, float* right, int n) noexcept
{
    block.subMode = choice.subMode;
    if (standIn != nullptr && choice.type == standInType)
    {
        standIn (block, left, right, n);
        return;
    }
    algorithms.process (choice.type, shared, block, left, right, n);
    algorithms.report (choice.type, published);
    duckMeter.store (published.duck);
    panPosition.store (published.pan);
}

void EffectSlotNode::renderChunk (float* left, float* right, int n, fx::FxChoice request, fx::FxBlock& block,
                                  bool muted) noexcept
{
    const auto selfFading = fx::kFxAlgorithms[static_cast<std::size_t> (request.type)].fadesOwnSubMode;
    const auto step = algorithmSwitch.choose (request, selfFading, block.transitionMs, block.sampleRate);
    if (step.fadeOutStarted)
        fadingOut = lastRendered;
    if (muted)
    {
        lastRendered = block.p;   // what it would be running on, should a switch start now
        return;                   // the input passes unchanged; the switch waits
    }

    // The algorithm fading out keeps the values it was running with: on the new algorithm's
    // values it would jump at the first block of the switch.
    const auto current = block.p;
    if (algorithmSwitch.phase() == fx::AlgorithmSwitch::Phase::fadingOut)
        block.p = fadingOut;

    if (step.crossfading)
    {
        std::copy (left, left + n, dryL.begin());
        std::copy (right, right + n, dryR.begin());
        renderAlgorithm (step.render, block, left, right, n);
        algorithmSwitch.crossfade (dryL.data(), dryR.data(), left, right, n);
    }
    else
    {
        renderAlgorithm (step.render, block, left, right, n);
    }
    lastRendered = block.p;
    block.p = current;
}

void EffectSlotNode::renderBlock (BlockIO& io) noexcept
{
    const auto n = io.numSamples;
    auto* left = io.left;
    auto* right = io.right;
    // One bad value must not lock a feedback loop at infinity or NaN. A select rather than a
    // branch, so that the loop vectorises.
    for (int i = 0; i < n; ++i)
    {
        left[i] = std::isfinite (left[i]) ? left[i] : 0.0f;
        right[i] = std::isfinite (right[i]) ? right[i] : 0.0f;
    }
    if (! std::isfinite (shared.feedbackL))
        shared.feedbackL = 0.0f;
    if (! std::isfinite (shared.feedbackR))
        shared.feedbackR = 0.0f;

    const fx::FxChoice request { std::clamp (fxType.load(), 0, fx::kNumFxAlgorithms - 1), subMode.load() };
    // Only a request that skipped syncFromDesc can name an algorithm without its memory: the input
    // passes as it came.
    if (! algorithms.isReady (request.type))
        return;
    const auto isMuted = io.muted;
    fx::FxBlock block;
    for (std::size_t slot = 0; slot < numFxSlots; ++slot)
        block.p[slot] = currentParam (slot);
    block.sampleRate = currentSampleRate;
    block.transitionMs = context.transitionMs.load();
    block.synced = synced.load();
    block.bpm = context.bpm.load();
    block.transportEpoch = context.transportEpoch.load();
    block.chord.rootNote = context.chordRootNote.load();
    block.chord.size = context.chordSize.load();
    for (std::size_t i = 0; i < block.chord.intervals.size(); ++i)
        block.chord.intervals[i] = context.chordIntervals[i].load();

    // In chunks no longer than the dry copies, so a switch completes whatever the host's block.
    for (int start = 0; start < n; start += chunkCapacity)
        renderChunk (left + start, right + start, std::min (chunkCapacity, n - start), request, block, isMuted);
}

} // namespace pelun::sulvo
