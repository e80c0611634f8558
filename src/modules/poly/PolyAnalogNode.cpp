// The graph node of "poly".
#include "modules/poly/PolyAnalogNode.h"
#include "dsp/FreshSeeds.h"

namespace pelun::sulvo
{

// Carries settings from the message thread to the audio thread and drives the voices block by
// block. Descriptor syncs leave wave, mode and envelope in atomics, which each block reads once,
// so a change lands on a block boundary.
PolyAnalogNode::PolyAnalogNode (SharedMusicalContext& context)
    : PolyAnalogNode (context, dsp::freshSeed())
{
}

PolyAnalogNode::PolyAnalogNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Poly Analog", context, false, poly::kPolyParams, BlockEnd::full), voices (seed)
{
}

PolyAnalogNode::~PolyAnalogNode() = default;

// Neither argument is needed: each block takes its rate from currentSampleRate, and rendering
// works in fixed 64-sample chunks.
void PolyAnalogNode::prepareDsp (double, int)
{
    voices.reset();
}

void PolyAnalogNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    // These are separate stores, so a block running between them can pair the new wave with the
    // old mode.
    wave.exchange (synth::modeIndex (poly::kWaveNames, desc.synthWave.toStdString()));
    mode.exchange (synth::modeIndex (poly::kModeNames, desc.synthMode.toStdString()));
    customEnv.store (desc);
}

void PolyAnalogNode::renderBlock (BlockIO& io) noexcept
{
    poly::PolyParams knobs;
    for (std::size_t slot = 0; slot < knobs.size(); ++slot)
        knobs[slot] = currentParam (slot);
    // Limits keep the cast on a real enumerator: 7 would become 4, subsaw.
    const auto blockWave = poly::Wave (juce::jlimit (0, 4, wave.load()));
    const auto blockMode = poly::Mode (juce::jlimit (0, 3, mode.load()));

    voices.beginBlock (blockMode, octaveShift.load());
    synth::applyBlockMidi (io.midi, voices);         // all of a block's notes act before its first sample
    if (! io.muted)
    {
        const auto block = poly::makePolyBlock (knobs, blockWave, blockMode, customEnv.load(), currentSampleRate);
        voices.render (block, io.left, io.right, io.numSamples);
    }
    // Runs for muted blocks too, so a waiting release is not held up until unmuting.
    voices.endBlock();
}

} // namespace pelun::sulvo
