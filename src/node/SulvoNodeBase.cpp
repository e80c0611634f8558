/*
 * Carries a module node's settings from the message thread to the audio thread and wraps the
 * node's own rendering in shared steps. The sync methods store descriptor values into atomics;
 * each block then glides its smoothed slots towards those targets, calls renderBlock and runs the
 * chosen block-end pass. The two threads share no lock, so a block may see part of a sync and pick
 * up the rest one block later. Glide, gain and placement state belong to the audio thread, while
 * waveform and energy travel back through atomics.
 */
#include "node/SulvoNodeBase.h"

#include "dsp/Finite.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelun::sulvo
{
namespace
{
// One-pole smoothing while no morph is under way: 12 ms, at least 32 samples.
float smoothingTau (double sampleRate) noexcept
{
    // At 48000 Hz this gives 576 samples, the same as the fallback for rates of 8000 or less.
    return sampleRate > 8000.0 ? std::max (32.0f, (float) (0.012 * sampleRate)) : 576.0f;
}
} // namespace

juce::AudioProcessor::BusesProperties SulvoNodeBase::stereoBuses (bool hasInput)
{
    BusesProperties buses;
    if (hasInput)
        buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true);
    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

SulvoNodeBase::SulvoNodeBase (const juce::String& nodeName, SharedMusicalContext& ctx, bool hasInput,
                              std::span<const ParamInfo> params, BlockEnd end)
    : SulvoNodeBase (nodeName, ctx, stereoBuses (hasInput), params, end)
{
}

SulvoNodeBase::SulvoNodeBase (const juce::String& nodeName, SharedMusicalContext& ctx, const BusesProperties& buses,
                              std::span<const ParamInfo> params, BlockEnd end)
      : GraphNodeProcessor (buses), context (ctx), name (nodeName), paramTable (params), blockEnd (end),
        rendersIntoSilence (buses.inputLayouts.isEmpty())
{
    // Debug builds only; in release the loops over the table stop at numParamSlots, so surplus
    // entries get no slot.
    jassert (params.size() <= numParamSlots);
    for (auto& t : paramTargets)
        t.store (0.5f);
    // Slots beyond the table keep 0.5. The table's defaults matter if a block runs before the
    // first sync, since the first block copies the targets without a glide.
    for (std::size_t slot = 0; slot < paramTable.size() && slot < numParamSlots; ++slot)
        paramTargets[slot].store (paramTable[slot].def);
    for (auto& w : waveform)
        w.store (0.0f);
}

SulvoNodeBase::~SulvoNodeBase() = default;

bool SulvoNodeBase::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void SulvoNodeBase::syncFromDesc (const ModuleDesc& desc, bool forceMute)
{
    // morphSeq goes out before the new targets. A block falling between the two already starts the
    // morph glide and meets the targets on its next step; in the other order it could chase them
    // with the short 12 ms smoothing first.
    syncCommonSettings (desc, forceMute);
    syncParamTable (desc);
}

void SulvoNodeBase::syncCommonSettings (const ModuleDesc& desc, bool forceMute)
{
    syncMuteAndGain (desc, forceMute);
    dspVersion.store (std::max (desc.dspVersion, 1));
    synced.store (desc.synced);
    octaveShift.store (std::clamp (desc.octaveShift, -2, 2));
    morphSeq.store (desc.morphSeq);
    // A value that is not finite would poison filter memory that is never reset.
    posX.store (dsp::finiteOr (desc.sx, 0.0f));
    posY.store (dsp::finiteOr (desc.sy, 0.0f));
}

//==============================================================================
void SulvoNodeBase::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    prepareDsp (currentSampleRate, std::max (maximumExpectedSamplesPerBlock, 1));
}

void SulvoNodeBase::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    if (rendersIntoSilence)
        buffer.clear();                       // sources add into the buffer
    const auto n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 2)
        return;

    // The glide comes first, so that every node renders on this block's values.
    advanceParamGlide (n);
    // JUCE skips operations such as gain on a buffer flagged as clear, so the flag must be off
    // before the node writes through raw pointers.
    buffer.setNotClear();
    // The mute flag is copied here so that rendering and block end agree even if a sync changes it
    // in between.
    BlockIO io { buffer, midi, buffer.getWritePointer (0), buffer.getWritePointer (1), n, muted.load() };
    renderBlock (io);

    switch (blockEnd)
    {
        case BlockEnd::full:       finishBlock (buffer, true, io.muted); break;
        case BlockEnd::noSpatial:  finishBlock (buffer, false, io.muted); break;
        case BlockEnd::passThroughWhenMuted:
            if (! io.muted)
                applyOutputGain (io.left, io.right, n);
            publishWaveformAndEnergy (io.left, io.right, n);
            break;
        case BlockEnd::none:       break;
    }
}

void SulvoNodeBase::syncMuteAndGain (const ModuleDesc& desc, bool forceMute)
{
    syncMute (desc, forceMute);
    // A "__outGain" knob in the descriptor wins over outputGain. Its default of 0.8 maps to unity
    // (0.8 * 1.25 = 1), and 1.0 gives 1.25.
    const auto gain = desc.params.count ("__outGain") > 0 ? effectiveKnob (desc, "__outGain", 0.8f) * 1.25f
                                                          : dsp::finiteOr (desc.outputGain, 1.0f);
    outputGain.store (std::clamp (gain, 0.0f, 1.35f));
}

void SulvoNodeBase::syncParamTable (const ModuleDesc& desc)
{
    for (std::size_t slot = 0; slot < paramTable.size() && slot < numParamSlots; ++slot)
        paramTargets[slot].store (effectiveKnob (desc, paramTable[slot].key, paramTable[slot].def));
}

void SulvoNodeBase::syncModulatedParams (const ModuleDesc& desc, bool forceMute)
{
    // This is a virtual call, so a derived node's syncFromDesc also runs for each modulation push
    // unless the node overrides this method too.
    syncFromDesc (desc, forceMute);
}

//==============================================================================
void SulvoNodeBase::advanceParamGlide (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto seq = morphSeq.load();
    // Adopting seq along with the values keeps a morph that was just jumped over from starting a
    // glide later.
    const auto copyTargets = [&]
    {
        for (std::size_t i = 0; i < numParamSlots; ++i)
            paramSmoothed[i] = paramTargets[i].load();
        lastMorphSeq = seq;
        morphGlideRemaining = 0.0f;
    };

    if (! glidePrimed)
    {
        // A new node starts at its targets rather than sweeping from the initial values.
        copyTargets();
        glidePrimed = true;
        return;
    }

    const auto transitionMs = context.transitionMs.load();
    // Written as a negation so that a NaN transition time also jumps straight to the targets.
    if (! (transitionMs > 0.5f))
    {
        copyTargets();
        return;
    }

    // Any change counts, not only an increase. A second morph during a glide restarts the window
    // from the values reached so far.
    if (seq != lastMorphSeq)
    {
        lastMorphSeq = seq;
        const auto sr = currentSampleRate > 8000.0 ? currentSampleRate : 48000.0;
        const auto transitionSamples = (float) (transitionMs * 0.001 * sr);
        // 1.45 transition times at a time constant of 0.34 reaches ~98.6 % of the jump.
        morphGlideRemaining = 1.45f * transitionSamples;
        // A 1000 ms transition at 48000 Hz gives a window of 69600 samples and a time constant of
        // 16320. The floor of 64 takes over for very short ones: 1 ms is 48 samples, and 0.34 of
        // that is only about 16.
        morphGlideTau = std::max (0.34f * transitionSamples, 64.0f);
    }

    const auto tau = morphGlideRemaining > 0.0f ? morphGlideTau : smoothingTau (currentSampleRate);
    // One step covers the whole block, so paramSmoothed holds a single value per block.
    const auto k = dsp::onePoleCoefficient ((float) numSamples, tau);
    for (std::size_t i = 0; i < numParamSlots; ++i)
        paramSmoothed[i] += (paramTargets[i].load() - paramSmoothed[i]) * k;

    // Counted down after the step, so the block in which the window runs out still uses the
    // morph's time constant.
    if (morphGlideRemaining > 0.0f)
        morphGlideRemaining = std::max (0.0f, morphGlideRemaining - (float) numSamples);
}

void SulvoNodeBase::finishBlock (juce::AudioBuffer<float>& buffer, bool spatial, bool isMuted) noexcept
{
    const auto n = buffer.getNumSamples();
    buffer.setNotClear();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // The flag is taken and reset on every pass, even without spatial placement, so an inline
    // placement never suppresses that of a later block.
    const auto alreadyPlaced = std::exchange (placedInline, false);
    if (spatial && ! alreadyPlaced)
        placer.place (spatialInput(), left, right, n);

    // The placer has already run on the signal, so its state keeps moving during mute, whereas
    // smoothedGain stays where it was.
    if (isMuted)
    {
        buffer.clear();
        energy.store (0.0f);
        for (auto& w : waveform)
            w.store (0.0f, std::memory_order_relaxed);
        return;
    }

    applyOutputGain (left, right, n);
    publishWaveformAndEnergy (left, right, n);
}

void SulvoNodeBase::applyOutputGain (float* left, float* right, int n) noexcept
{
    const auto gainTarget = outputGain.load();
    // Both values must be near unity: testing the target alone would cut off a glide still on its
    // way back to 1.
    if (std::abs (gainTarget - 1.0f) <= 0.001f && std::abs (smoothedGain - 1.0f) <= 0.001f)
        return;
    auto g = smoothedGain;
    for (int i = 0; i < n; ++i)
    {
        // The time constant is about 250 samples at any rate. From 1.0 towards 0.5 the first
        // sample gets 0.998, and after 250 samples the gain is near 0.68.
        g += (gainTarget - g) * 0.004f;
        left[i] *= g;
        right[i] *= g;
    }
    smoothedGain = g;
}

void SulvoNodeBase::publishWaveformAndEnergy (const float* left, const float* right, int n) noexcept
{
    if (n < 1)
        return;
    // 512 samples give a step of 8, with points at 0, 8 up to 504. With 32 samples the step is 1
    // and the points from 32 on repeat the last sample.
    const auto step = std::max (n / (int) numWaveformPoints, 1);
    float sum = 0.0f;
    for (std::size_t j = 0; j < numWaveformPoints; ++j)
    {
        const auto index = std::min ((int) j * step, n - 1);
        const auto m = (left[index] + right[index]) * 0.5f;
        // Relaxed: each point is read on its own, and an ordered store costs a locked exchange.
        waveform[j].store (std::clamp (m, -1.0f, 1.0f), std::memory_order_relaxed);
        sum += std::abs (m);
    }
    // A mean level of 0.2 reads as 0.5, and 0.4 or more reads as full.
    energy.store (std::clamp (sum / (float) numWaveformPoints * 2.5f, 0.0f, 1.0f), std::memory_order_relaxed);
}

dsp::SpatialPlacer::Input SulvoNodeBase::spatialInput() const noexcept
{
    if (! context.spatialEnabled.load())
        return {};
    return { .intensity = context.spatialIntensity.load(), .x = posX.load(), .y = posY.load(),
             .sampleRate = currentSampleRate };
}

bool SulvoNodeBase::beginInlineSpatial (dsp::SpatialPlacer::Inline& spatial) noexcept
{
    // The policy is tested first because only the full pass consumes placedInline; the flag is set
    // only once the placer has accepted.
    if (blockEnd != BlockEnd::full || ! placer.beginInline (spatialInput(), spatial))
        return false;
    placedInline = true;
    return true;
}

void SulvoNodeBase::endInlineSpatial (const dsp::SpatialPlacer::Inline& spatial) noexcept
{
    placer.endInline (spatial);
}

void SulvoNodeBase::captureWaveformAndSpatial (juce::AudioBuffer<float>& buffer, bool spatial) noexcept
{
    const auto n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 2)
        return;

    // This advances the glide itself, so a call from within processBlock would step it twice for
    // one block.
    advanceParamGlide (n);
    finishBlock (buffer, spatial, muted.load());
}

void SulvoNodeBase::copyWaveform64 (std::array<float, numWaveformPoints>& out) const noexcept
{
    for (std::size_t j = 0; j < numWaveformPoints; ++j)
        out[j] = waveform[j].load();
}

} // namespace pelun::sulvo
