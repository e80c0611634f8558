// The graph node of "fmsynth".
#include "modules/fmsynth/FmKeysNode.h"

namespace pelun::sulvo
{

FmKeysNode::FmKeysNode (SharedMusicalContext& context)
    : SulvoNodeBase ("FM Glass & Keys", context, false)
{
    for (std::size_t slot = 0; slot < fm::kFmParams.size(); ++slot)
        paramTargets[slot].store (fm::kFmParams[slot].def);
}

FmKeysNode::~FmKeysNode() = default;

void FmKeysNode::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    voices.reset();
}

void FmKeysNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    for (std::size_t slot = 0; slot < fm::kFmParams.size(); ++slot)
        paramTargets[slot].exchange (eff (desc, fm::kFmParams[slot].key, fm::kFmParams[slot].def));
    timbre.exchange (synth::modeIndex (fm::kTimbreNames, desc.synthMode.toStdString()));
    customEnv.store (desc);
}

void FmKeysNode::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();                                  // voices add into the buffer
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 1 || buffer.getNumChannels() < 2)
        return;

    const auto knobs = synth::blockKnobs<fm::kFmParams.size()> (paramSmoothed, paramTargets, glidePrimed);
    const auto env = customEnv.load();

    voices.beginBlock (env.on, octaveShift.load());
    synth::applyBlockMidi (midi, voices);            // all of a block's notes act before its first sample
    if (! muted.load())
    {
        const auto block = fm::makeFmBlock (knobs, fm::Timbre (juce::jlimit (0, 4, timbre.load())), env, currentSampleRate);
        voices.render (block, buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    }
    voices.endBlock();
    captureWaveformAndSpatial (buffer, true);
}

} // namespace pelun::sulvo
