// The graph node of "pluck".
#include "modules/pluck/KarplusStringNode.h"

namespace pelun::sulvo
{

KarplusStringNode::KarplusStringNode (SharedMusicalContext& context)
    : KarplusStringNode (context, (std::uint64_t) juce::Random::getSystemRandom().nextInt64())
{
}

KarplusStringNode::KarplusStringNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Karplus String", context, false), voices (seed)
{
    for (std::size_t slot = 0; slot < pluck::kPluckParams.size(); ++slot)
        paramTargets[slot].store (pluck::kPluckParams[slot].def);
}

KarplusStringNode::~KarplusStringNode() = default;

void KarplusStringNode::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    voices.prepare (currentSampleRate);
}

void KarplusStringNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    for (std::size_t slot = 0; slot < pluck::kPluckParams.size(); ++slot)
        paramTargets[slot].exchange (eff (desc, pluck::kPluckParams[slot].key, pluck::kPluckParams[slot].def));
    mode.exchange (synth::modeIndex (pluck::kModeNames, desc.synthMode.toStdString()));
}

void KarplusStringNode::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();                                  // strings add into the buffer
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 1 || buffer.getNumChannels() < 2)
        return;

    const auto knobs = synth::blockKnobs<pluck::kPluckParams.size()> (paramSmoothed, paramTargets, glidePrimed);
    const auto blockMode = pluck::Mode (juce::jlimit (0, 3, mode.load()));

    voices.beginBlock (blockMode, octaveShift.load(), knobs[pluck::pickSlot]);
    synth::applyBlockMidi (midi, voices);            // only note-ons start strings
    if (! muted.load())
        voices.render (pluck::makePluckBlock (knobs, blockMode), buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    captureWaveformAndSpatial (buffer, true);
}

} // namespace pelun::sulvo
