// The graph node of "mixer".
#include "modules/mixer/StereoMixerNode.h"

#include "dsp/Constants.h"
#include "dsp/Finite.h"
#include "patch/EffectiveKnob.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelun::sulvo
{
using namespace mixer;

namespace
{
// False for NaN and both infinities, without a branch, so that the strip loop vectorises.
inline bool isFiniteSample (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max(); }

// Opposite overflows of two inputs would sum to NaN; the saturator maps any other value into -1..1.
float saturate (float x) noexcept { return x != x ? 0.0f : std::tanh (x); }

/** One input as a block reads it: where its samples are and what they are scaled by. */
struct Strip
{
    const float* left = nullptr;
    const float* right = nullptr;
    // Both gains are 0 for a silenced strip, which still runs through the mixing loop.
    PanGains gains {};
    // Largest scaled magnitude of either side, carried from chunk to chunk. It starts at 0 in
    // every block because renderBlock builds its strips anew.
    float peak = 0.0f;
};
} // namespace

PanGains mixer::panGains (float gain, float pan) noexcept
{
    // Maps pan -1..1 onto an angle of 0..π/2, so the squares of the two gains keep a constant sum.
    // With gain 1, pan -1 gives 1.414 left and 0 right, and pan 0 gives about 1 on both sides.
    const float theta = (pan * 0.5f + 0.5f) * dsp::kHalfPiF;
    return { gain * std::cos (theta) * kPanScale, gain * std::sin (theta) * kPanScale };
}

juce::AudioProcessor::BusesProperties StereoMixerNode::mixerBuses()
{
    BusesProperties buses;
    // The order of the buses fixes the channel layout renderBlock indexes: input k, counted from
    // 0, sits on channels 2k and 2k + 1.
    for (int k = 1; k <= kNumInputs; ++k)
        buses = buses.withInput ("In " + juce::String (k), juce::AudioChannelSet::stereo(), true);
    return buses.withOutput ("Mix Out", juce::AudioChannelSet::stereo(), true);
}

StereoMixerNode::StereoMixerNode (SharedMusicalContext& ctx)
    // The mixer meters and mutes itself, and its master level takes no glide.
    : SulvoNodeBase ("4-Ch Stereo Mixer", ctx, mixerBuses(), kMixerParams, BlockEnd::none)
{
    // Gives the atomics defined values before the first sync; a gain of 0.8 becomes 1 after
    // kGainScale.
    for (int i = 0; i < kNumInputs; ++i)
    {
        const auto k = (std::size_t) i;
        channelGains[k].store (0.8f);
        channelPans[k].store (0.0f);
        channelMutes[k].store (false);
        channelSolos[k].store (false);
        channelMeters[k].store (0.0f);
    }
}

StereoMixerNode::~StereoMixerNode() = default;

void StereoMixerNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    for (std::size_t i = 0; i < (std::size_t) kNumInputs; ++i)
    {
        const auto& strip = desc.mixerChannels[i];
        const auto recordGain = dsp::finiteOr (strip.gain, 0.8f);
        // Parameter keys count from 1 while the strips count from 0.
        const auto key = "ch" + std::to_string (i + 1);
        const bool knob = desc.params.count (juce::String (key)) > 0;
        // Only the knob path clamps the recorded gain. Without a "chN" entry a finite gain is
        // stored as it is, so 1.5 scales the input by 1.875.
        channelGains[i].store (knob ? effectiveKnob (desc, key, std::clamp (recordGain, 0.0f, 1.0f)) : recordGain);
        // The finite check comes first because std::clamp would let NaN through.
        channelPans[i].store (std::clamp (dsp::finiteOr (strip.pan, 0.0f), -1.0f, 1.0f));
        channelMutes[i].store (strip.muted);
        channelSolos[i].store (strip.solo);
    }
}

float StereoMixerNode::getChannelMeter (int channel) const noexcept
{
    return channel >= 0 && channel < kNumInputs ? channelMeters[(std::size_t) channel].load() : 0.0f;
}

void StereoMixerNode::publishTelemetry (NodeTelemetry& out)
{
    juce::Array<juce::var> meters;
    for (int channel = 0; channel < kNumInputs; ++channel)
        meters.add ((double) getChannelMeter (channel));
    out.mixer = meters;
}

void StereoMixerNode::prepareDsp (double, int maxBlockSize)
{
    // A maximum block of 512 still gets 4096 samples, one of 4096 gets 8192. renderBlock only
    // reuses this space and never resizes it.
    const auto length = (std::size_t) std::max (2 * maxBlockSize, kMinMixLength);
    mixLeft.assign (length, 0.0f);
    mixRight.assign (length, 0.0f);
}

void StereoMixerNode::renderBlock (BlockIO& io) noexcept
{
    const int n = io.numSamples;
    const int numChannels = io.buffer.getNumChannels();

    bool soloActive = false;
    // A soloed strip counts here even when it is muted, so it silences the others while staying
    // silent itself.
    for (const auto& s : channelSolos)
        soloActive = soloActive || s.load();
    const float master = io.muted ? 0.0f : paramTarget (masterSlot);

    std::array<Strip, kNumInputs> strips {};
    std::array<bool, kNumInputs> present {};
    for (int i = 0; i < kNumInputs; ++i)
    {
        const auto k = (std::size_t) i;
        // An input needs both of its channels: with 5 channels, inputs 0 and 1 are present and
        // input 2 is not.
        present[k] = 2 * i + 1 < numChannels;
        if (! present[k])
            continue;
        const bool silenced = io.muted || channelMutes[k].load() || (soloActive && ! channelSolos[k].load());
        strips[k].gains = panGains (silenced ? 0.0f : channelGains[k].load() * kGainScale, channelPans[k].load());
        strips[k].left = io.buffer.getReadPointer (2 * i);
        strips[k].right = io.buffer.getReadPointer (2 * i + 1);
    }

    // Input 1 shares its channels with the output: each chunk is read whole before it is written.
    const int chunkLength = (int) std::min (mixLeft.size(), mixRight.size());
    // A block of 10000 samples with 4096 of space runs as 4096, 4096 and 1808. The length test
    // matters because a step of 0 would never end the loop.
    for (int start = 0; start < n && chunkLength > 0; start += chunkLength)
    {
        const int len = std::min (chunkLength, n - start);
        float* mixL = mixLeft.data();
        float* mixR = mixRight.data();
        std::fill (mixL, mixL + len, 0.0f);
        std::fill (mixR, mixR + len, 0.0f);

        for (std::size_t k = 0; k < strips.size(); ++k)
        {
            if (! present[k])
                continue;
            auto& s = strips[k];
            const float* inL = s.left + start;
            const float* inR = s.right + start;
            // Both sides start from the peak so far, so the meter covers the whole block and not
            // just its last chunk.
            float peakL = s.peak, peakR = s.peak;
            for (int i = 0; i < len; ++i)
            {
                // A non-finite input sample adds nothing to its side and leaves the meter alone.
                const float vL = isFiniteSample (inL[i]) ? inL[i] * s.gains.left : 0.0f;
                const float vR = isFiniteSample (inR[i]) ? inR[i] * s.gains.right : 0.0f;
                mixL[i] += vL;
                mixR[i] += vR;
                // The peak is taken after gain and pan but before the master, so the master level
                // doesn't move the strip meters.
                peakL = std::max (peakL, std::abs (vL));
                peakR = std::max (peakR, std::abs (vR));
            }
            const float peak = std::max (peakL, peakR);
            s.peak = peak;
        }

        float* outL = io.left + start;
        float* outR = io.right + start;
        for (int i = 0; i < len; ++i)
        {
            // The master scales the sum ahead of tanh, so it also sets how hard the saturator is
            // driven.
            outL[i] = saturate (mixL[i] * master);
            outR[i] = saturate (mixR[i] * master);
        }
    }

    for (std::size_t k = 0; k < strips.size(); ++k)
    {
        if (! present[k])
        {
            // An absent input drops to 0 at once, without the gradual fall.
            channelMeters[k].store (0.0f);
            continue;
        }
        const float v = std::clamp (strips[k].peak * kMeterScale, 0.0f, 1.0f);
        const float old = channelMeters[k].load();
        // Rises at once and falls by a share per block: from 1 with silence it reads 0.85, then
        // 0.7225. Shorter blocks therefore make it fall faster in time.
        channelMeters[k].store (v > old ? v : kMeterFall * old + (1.0f - kMeterFall) * v);
    }

    // Inputs 2 to 4 never leave the node unmixed.
    for (int ch = 2; ch < numChannels; ++ch)
        io.buffer.clear (ch, 0, n);
}

} // namespace pelun::sulvo
