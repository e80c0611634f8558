// The graph node of "poly".
#include "modules/poly/PolyAnalogNode.h"

namespace pelun::sulvo
{

PolyAnalogNode::PolyAnalogNode (SharedMusicalContext& context)
    : PolyAnalogNode (context, (std::uint64_t) juce::Random::getSystemRandom().nextInt64())
{
}

PolyAnalogNode::PolyAnalogNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Poly Analog", context, false), voices (seed)
{
    for (std::size_t slot = 0; slot < poly::kPolyParams.size(); ++slot)
        paramTargets[slot].store (poly::kPolyParams[slot].def);
}

PolyAnalogNode::~PolyAnalogNode() = default;

void PolyAnalogNode::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    voices.reset();
}

void PolyAnalogNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    for (std::size_t slot = 0; slot < poly::kPolyParams.size(); ++slot)
        paramTargets[slot].exchange (eff (desc, poly::kPolyParams[slot].key, poly::kPolyParams[slot].def));
    wave.exchange (synth::modeIndex (poly::kWaveNames, desc.synthWave.toStdString()));
    mode.exchange (synth::modeIndex (poly::kModeNames, desc.synthMode.toStdString()));
    customEnv.store (desc);
}

void PolyAnalogNode::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();                                  // voices add into the buffer
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 1 || buffer.getNumChannels() < 2)
        return;

    const auto knobs = synth::blockKnobs<poly::kPolyParams.size()> (paramSmoothed, paramTargets, glidePrimed);
    const auto blockWave = poly::Wave (juce::jlimit (0, 4, wave.load()));
    const auto blockMode = poly::Mode (juce::jlimit (0, 3, mode.load()));

    voices.beginBlock (blockMode, octaveShift.load());
    synth::applyBlockMidi (midi, voices);            // all of a block's notes act before its first sample
    if (! muted.load())
    {
        const auto block = poly::makePolyBlock (knobs, blockWave, blockMode, customEnv.load(), currentSampleRate);
        voices.render (block, buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    }
    voices.endBlock();
    captureWaveformAndSpatial (buffer, true);
}

} // namespace pelun::sulvo
