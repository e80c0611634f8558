#include "plugin/SulvoPluginProcessor.h"

namespace pelun::sulvo
{

SulvoPluginProcessor::SulvoPluginProcessor (bool fx)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Audio In", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Main Out", juce::AudioChannelSet::stereo(), true)),
      isFx (fx)
{
}

const juce::String SulvoPluginProcessor::getName() const
{
    return isFx ? "Sulvo FX" : "Sulvo";
}

bool SulvoPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (! isFx)
        return out == stereo && (in == juce::AudioChannelSet::disabled() || in == mono || in == stereo);

    if (! (out == mono || out == stereo) || ! (in == mono || in == stereo))
        return false;
    return ! (in == stereo && out == mono);
}

void SulvoPluginProcessor::prepareToPlay (double, int) {}
void SulvoPluginProcessor::releaseResources() {}

void SulvoPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Until the patch engine lands: the effect passes its input, the instrument is silent.
    if (! isFx)
        buffer.clear();
}

} // namespace pelun::sulvo
