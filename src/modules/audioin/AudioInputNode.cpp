// The graph node of "audioin": knobs, monitor and the strum request turned into a block for
// AudioInputDsp, with the node's placement when one is settled.
#include "modules/audioin/AudioInputNode.h"

#include "dsp/Pitch.h"

#include <algorithm>
#include <array>

namespace pelun::sulvo
{
using namespace audioin;

AudioInputNode::AudioInputNode (SharedMusicalContext& ctx)
    : SulvoNodeBase ("Audio Input", ctx, true, kAudioInParams, BlockEnd::full)
{
}

AudioInputNode::~AudioInputNode() = default;

void AudioInputNode::prepareDsp (double, int) {}

void AudioInputNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    monitor.store (desc.monitor);
}

void AudioInputNode::startStrum() noexcept
{
    const int root = context.chordRootNote.load();
    const int size = std::clamp (context.chordSize.load(), 1, (int) SharedMusicalContext::maxChordSize);
    std::array<double, kStrumVoices> freqHz {};
    for (int k = 0; k < kStrumVoices; ++k)
    {
        // The chord an octave above its root; small chords repeat their tones in the same octave.
        const int note = root + context.chordIntervals[(std::size_t) (k % size)].load() + 12;
        freqHz[(std::size_t) k] = dsp::noteHzPrecise (note);
    }
    inputDsp.startStrum (freqHz, currentSampleRate);
}

void AudioInputNode::renderBlock (BlockIO& io) noexcept
{
    // The base's flushing of denormals keeps the slow envelope and tone memories clean.
    if (strumRequest.exchange (false))
        startStrum();

    AudioInBlock block;
    block.drive = driveFor (currentParam (gainSlot));
    block.gateThreshold = currentParam (gateSlot) * 0.08f;
    block.toneCoeff = toneCoefficient (currentParam (toneSlot));
    block.level = monitor.load() ? currentParam (levelSlot) : 0.0f;
    block.sampleRate = currentSampleRate;

    // A settled placement runs inside the input's loop; otherwise the block-end pass places the output.
    dsp::SpatialPlacer::Inline spatial;
    const bool placing = ! inputDsp.strumming() && beginInlineSpatial (spatial);
    inputDsp.render (io.left, io.right, io.numSamples, block, spatial, placing);
    if (placing)
        endInlineSpatial (spatial);
}

} // namespace pelun::sulvo
