// The graph node of "pluck".
#include "modules/pluck/KarplusStringNode.h"
#include "dsp/FreshSeeds.h"

namespace pelun::sulvo
{

// Passes the graph's knobs, mode and MIDI to the string voices. The message thread stores the mode
// in an atomic that the audio thread loads once per block, so a whole block runs in one mode. Each
// block opens the voices with mode, octave and pick before applying its MIDI, then renders.
KarplusStringNode::KarplusStringNode (SharedMusicalContext& context)
    : KarplusStringNode (context, dsp::freshSeed())
{
}

KarplusStringNode::KarplusStringNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Karplus String", context, false, pluck::kPluckParams, BlockEnd::full), voices (seed)
{
}

KarplusStringNode::~KarplusStringNode() = default;

void KarplusStringNode::prepareDsp (double sampleRate, int)
{
    voices.prepare (sampleRate);
}

void KarplusStringNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    mode.exchange (synth::modeIndex (pluck::kModeNames, desc.synthMode.toStdString()));
}

void KarplusStringNode::renderBlock (BlockIO& io) noexcept
{
    pluck::PluckParams knobs;
    for (std::size_t slot = 0; slot < knobs.size(); ++slot)
        knobs[slot] = currentParam (slot);
    const auto blockMode = pluck::Mode (juce::jlimit (0, 3, mode.load()));

    voices.beginBlock (blockMode, octaveShift.load(), knobs[pluck::pickSlot]);
    synth::applyBlockMidi (io.midi, voices);         // only note-ons start strings
    // A muted block has still taken its MIDI by now; it just adds nothing to the output.
    if (! io.muted)
        voices.render (pluck::makePluckBlock (knobs, blockMode), io.left, io.right, io.numSamples);
}

} // namespace pelun::sulvo
