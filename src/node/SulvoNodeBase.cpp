#include "node/SulvoNodeBase.h"

#include "dsp/Constants.h"
#include "dsp/DelayLine.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace pelun::sulvo
{
namespace
{
// A non-finite value would poison filter memory that is never reset: treat it as the fallback.
float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

// The placement's pan, gains and tone from the followed position, at intensity a.
struct SpatialShape
{
    float p = 0.0f, gainL = 0.0f, gainR = 0.0f, c = 0.0f;
};

SpatialShape spatialShape (float a, float pan, float dist) noexcept
{
    SpatialShape s;
    s.p = a * pan;
    const auto angle = (0.5f * s.p + 0.5f) * dsp::kHalfPiF;
    const auto g = 1.0f + 0.12f * a - 0.34f * a * dist;
    s.gainL = std::cos (angle) * g;
    s.gainR = std::sin (angle) * g;
    s.c = std::clamp (1.0f - 0.76f * a * dist, 0.07f, 0.99f);
    return s;
}

// Whether the position followers sit where one more step leaves them: then every later step of
// the block leaves them there too. They may rest a little short of their targets in float.
bool followersRest (float pan, float dist, float x, float d) noexcept
{
    return pan + (x - pan) * 0.0025f == pan && dist + (d - dist) * 0.0025f == dist;
}

// One-pole smoothing while no morph is under way: 12 ms, at least 32 samples.
float smoothingTau (double sampleRate) noexcept
{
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
    jassert (params.size() <= numParamSlots);
    for (auto& t : paramTargets)
        t.store (0.5f);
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
float SulvoNodeBase::eff (const ModuleDesc& desc, std::string_view key, float def)
{
    const auto k = juce::String::fromUTF8 (key.data(), (int) key.size());
    float v = def;
    if (const auto it = desc.params.find (k); it != desc.params.end())
        v = finiteOr (it->second, def);
    if (const auto it = desc.modOffsets.find (k); it != desc.modOffsets.end())
        v += finiteOr (it->second, 0.0f);
    return std::clamp (finiteOr (v, 0.0f), 0.0f, 1.0f);
}

void SulvoNodeBase::syncFromDesc (const ModuleDesc& desc, bool forceMute)
{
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
    posX.store (finiteOr (desc.sx, 0.0f));
    posY.store (finiteOr (desc.sy, 0.0f));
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
    buffer.setNotClear();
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
    muted.store (forceMute || desc.muted);
    const auto gain = desc.params.count ("__outGain") > 0 ? eff (desc, "__outGain", 0.8f) * 1.25f
                                                          : finiteOr (desc.outputGain, 1.0f);
    outputGain.store (std::clamp (gain, 0.0f, 1.35f));
}

void SulvoNodeBase::syncParamTable (const ModuleDesc& desc)
{
    for (std::size_t slot = 0; slot < paramTable.size() && slot < numParamSlots; ++slot)
        paramTargets[slot].store (eff (desc, paramTable[slot].key, paramTable[slot].def));
}

void SulvoNodeBase::syncModulatedParams (const ModuleDesc& desc, bool forceMute)
{
    syncFromDesc (desc, forceMute);
}

//==============================================================================
void SulvoNodeBase::advanceParamGlide (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto seq = morphSeq.load();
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
    if (! (transitionMs > 0.5f))
    {
        copyTargets();
        return;
    }

    if (seq != lastMorphSeq)
    {
        lastMorphSeq = seq;
        const auto sr = currentSampleRate > 8000.0 ? currentSampleRate : 48000.0;
        const auto transitionSamples = (float) (transitionMs * 0.001 * sr);
        // 1.45 transition times at a time constant of 0.34 reaches ~98.6 % of the jump.
        morphGlideRemaining = 1.45f * transitionSamples;
        morphGlideTau = std::max (0.34f * transitionSamples, 64.0f);
    }

    const auto tau = morphGlideRemaining > 0.0f ? morphGlideTau : smoothingTau (currentSampleRate);
    const auto k = dsp::onePoleCoefficient ((float) numSamples, tau);
    for (std::size_t i = 0; i < numParamSlots; ++i)
        paramSmoothed[i] += (paramTargets[i].load() - paramSmoothed[i]) * k;

    if (morphGlideRemaining > 0.0f)
        morphGlideRemaining = std::max (0.0f, morphGlideRemaining - (float) numSamples);
}

void SulvoNodeBase::captureWaveformAndSpatial (juce::AudioBuffer<float>& buffer, bool spatial) noexcept
{
    const auto n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 2)
        return;

    advanceParamGlide (n);
    finishBlock (buffer, spatial, muted.load());
}

void SulvoNodeBase::finishBlock (juce::AudioBuffer<float>& buffer, bool spatial, bool isMuted) noexcept
{
    const auto n = buffer.getNumSamples();
    buffer.setNotClear();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    const auto alreadyPlaced = std::exchange (placedInline, false);
    if (spatial && ! alreadyPlaced)
        applySpatial (left, right, n);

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
    if (std::abs (gainTarget - 1.0f) <= 0.001f && std::abs (smoothedGain - 1.0f) <= 0.001f)
        return;
    auto g = smoothedGain;
    for (int i = 0; i < n; ++i)
    {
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
    energy.store (std::clamp (sum / (float) numWaveformPoints * 2.5f, 0.0f, 1.0f), std::memory_order_relaxed);
}

bool SulvoNodeBase::spatialTargets (float& a, float& x, float& d, float& maxDelay) const noexcept
{
    if (! context.spatialEnabled.load())
        return false;
    a = std::clamp (finiteOr (context.spatialIntensity.load(), 0.0f), 0.0f, 1.0f);
    if (! (a > 0.001f))
        return false;

    x = std::clamp (posX.load(), -0.95f, 0.95f);
    const auto y = std::clamp (posY.load(), -0.95f, 0.95f);
    d = std::clamp (std::sqrt (x * x + y * y), 0.0f, 1.05f);
    // Interaural delay: 0.55 ms, at most 60 samples so that it fits the 64-sample lines.
    maxDelay = (float) std::min (60.0, std::max (currentSampleRate, 8000.0) * 0.00055);
    return true;
}

bool SulvoNodeBase::beginInlineSpatial (InlineSpatial& spatial) noexcept
{
    float a = 0.0f, x = 0.0f, d = 0.0f, maxDelay = 0.0f;
    if (blockEnd != BlockEnd::full || ! spatialTargets (a, x, d, maxDelay) || ! followersRest (smoothedPan, smoothedDist, x, d))
        return false;

    // Settled: one step of the followers leaves them where every later step would.
    smoothedPan += (x - smoothedPan) * 0.0025f;
    smoothedDist += (d - smoothedDist) * 0.0025f;
    const auto shape = spatialShape (a, smoothedPan, smoothedDist);
    static_assert (delayLength == 64, "the inline placement names the lines' length");
    spatial.lineL = &delayL;
    spatial.lineR = &delayR;
    spatial.w = delayWriteIndex;
    spatial.delayL = shape.p > 0.0f ? shape.p * maxDelay : 0.0f;
    spatial.delayR = shape.p < 0.0f ? -shape.p * maxDelay : 0.0f;
    spatial.centred = spatial.delayL == 0.0f && spatial.delayR == 0.0f;
    spatial.c = shape.c;
    spatial.gainL = shape.gainL;
    spatial.gainR = shape.gainR;
    spatial.fl = filterL;
    spatial.fr = filterR;
    placedInline = true;
    return true;
}

void SulvoNodeBase::endInlineSpatial (const InlineSpatial& spatial) noexcept
{
    filterL = spatial.fl;
    filterR = spatial.fr;
    delayWriteIndex = spatial.w;
}

void SulvoNodeBase::applySpatial (float* left, float* right, int n) noexcept
{
    float a = 0.0f, x = 0.0f, d = 0.0f, maxDelay = 0.0f;
    if (! spatialTargets (a, x, d, maxDelay))
        return;
    constexpr auto mask = delayLength - 1;
    static_assert ((delayLength & mask) == 0, "the delay index wraps by masking");

    auto pan = smoothedPan, dist = smoothedDist, fl = filterL, fr = filterR;
    auto w = delayWriteIndex;
    // Once the followers settle they stop changing in float, so the trigonometry runs only
    // while the position moves.
    float lastPan = std::numeric_limits<float>::quiet_NaN(), lastDist = lastPan;
    float p = 0.0f, gainL = 0.0f, gainR = 0.0f, c = 0.0f;
    const auto follow = [&]
    {
        pan += (x - pan) * 0.0025f;
        dist += (d - dist) * 0.0025f;
        if (pan != lastPan || dist != lastDist)
        {
            lastPan = pan;
            lastDist = dist;
            const auto shape = spatialShape (a, pan, dist);
            p = shape.p;
            gainL = shape.gainL;
            gainR = shape.gainR;
            c = shape.c;
        }
    };
    const auto render = [&] (auto moving) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            if constexpr (moving.value)
                follow();

            delayL[(std::size_t) w] = left[i];
            delayR[(std::size_t) w] = right[i];
            // The ear away from the source hears it later.
            const auto vl = dsp::readBehind (delayL, w, p > 0.0f ? p * maxDelay : 0.0f);
            const auto vr = dsp::readBehind (delayR, w, p < 0.0f ? -p * maxDelay : 0.0f);
            fl += (vl - fl) * c;
            fr += (vr - fr) * c;
            left[i] = fl * gainL;
            right[i] = fr * gainR;
            w = (w + 1) & mask;
        }
    };
    // Settled, the two reads sit at fixed distances behind the input: a two-tap filter over the
    // last delayLength inputs and the block, vectorised, with only the one-poles left per sample.
    // The lines end holding the last delayLength inputs, as the per-sample writes leave them.
    const auto renderSettled = [&]() noexcept
    {
        constexpr int run = 128;
        std::array<float, delayLength + run> inL, inR, readL, readR;
        for (int k = 0; k < delayLength; ++k)
        {
            inL[(std::size_t) k] = delayL[(std::size_t) ((w + k) & mask)];
            inR[(std::size_t) k] = delayR[(std::size_t) ((w + k) & mask)];
        }
        const auto tap = [] (float delay, int& whole, float& frac) noexcept
        {
            whole = static_cast<int> (delay);
            frac = delay - static_cast<float> (whole);
        };
        int wholeL = 0, wholeR = 0;
        float fracL = 0.0f, fracR = 0.0f;
        tap (p > 0.0f ? p * maxDelay : 0.0f, wholeL, fracL);
        tap (p < 0.0f ? -p * maxDelay : 0.0f, wholeR, fracR);
        for (int start = 0; start < n; start += run)
        {
            const int m = std::min (run, n - start);
            std::copy (left + start, left + start + m, inL.begin() + delayLength);
            std::copy (right + start, right + start + m, inR.begin() + delayLength);
            const auto read = [m] (const float* in, float* out, int whole, float frac) noexcept
            {
                for (int i = 0; i < m; ++i)
                {
                    const auto a0 = in[delayLength + i - whole];
                    const auto a1 = in[delayLength + i - whole - 1];
                    out[i] = a0 + (a1 - a0) * frac;
                }
            };
            read (inL.data(), readL.data(), wholeL, fracL);
            read (inR.data(), readR.data(), wholeR, fracR);
            for (int i = 0; i < m; ++i)
            {
                fl += (readL[(std::size_t) i] - fl) * c;
                fr += (readR[(std::size_t) i] - fr) * c;
                left[start + i] = fl * gainL;
                right[start + i] = fr * gainR;
            }
            std::copy (inL.begin() + m, inL.begin() + m + delayLength, inL.begin());
            std::copy (inR.begin() + m, inR.begin() + m + delayLength, inR.begin());
        }
        w = (w + n) & mask;
        for (int k = 0; k < delayLength; ++k)
        {
            delayL[(std::size_t) ((w + k) & mask)] = inL[(std::size_t) k];
            delayR[(std::size_t) ((w + k) & mask)] = inR[(std::size_t) k];
        }
    };
    if (followersRest (pan, dist, x, d))
    {
        // Settled followers: one step leaves each where every later step would, so the block
        // runs on one set of gains without the followers' per-sample work.
        follow();
        renderSettled();
    }
    else
    {
        render (std::true_type {});
    }
    smoothedPan = pan;
    smoothedDist = dist;
    filterL = fl;
    filterR = fr;
    delayWriteIndex = w;
}

void SulvoNodeBase::copyWaveform64 (std::array<float, numWaveformPoints>& out) const noexcept
{
    for (std::size_t j = 0; j < numWaveformPoints; ++j)
        out[j] = waveform[j].load();
}

} // namespace pelun::sulvo
