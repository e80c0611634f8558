// The graph node of "fmsynth".
#include "modules/fmsynth/FmKeysNode.h"

namespace pelun::sulvo
{

FmKeysNode::FmKeysNode (SharedMusicalContext& context)
    : SulvoNodeBase ("FM Glass & Keys", context, false, fm::kFmParams, BlockEnd::full)
{
}

FmKeysNode::~FmKeysNode() = default;

void FmKeysNode::prepareDsp (double, int)
{
    voices.reset();
}

void FmKeysNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    // The index follows the order of fm::Timbre, so "bass" stores 3; renderBlock picks it up at
    // its next block.
    timbre.exchange (synth::modeIndex (fm::kTimbreNames, desc.synthMode.toStdString()));
    customEnv.store (desc);
}

void FmKeysNode::renderBlock (BlockIO& io) noexcept
{
    fm::FmParams knobs;
    for (std::size_t slot = 0; slot < knobs.size(); ++slot)
        knobs[slot] = currentParam (slot);
    // Read once, so note starts and the block's settings agree on the envelope even if
    // syncFromDesc stores a new one meanwhile.
    const auto env = customEnv.load();

    voices.beginBlock (env.on, octaveShift.load());
    synth::applyBlockMidi (io.midi, voices);         // all of a block's notes act before its first sample
    // Muting skips only the sound: notes still start and release, while envelopes and phases stand
    // still.
    if (! io.muted)
    {
        // The clamp keeps the cast within the five timbres.
        const auto block = fm::makeFmBlock (knobs, fm::Timbre (juce::jlimit (0, 4, timbre.load())), env, currentSampleRate);
        voices.render (block, io.left, io.right, io.numSamples);
    }
    voices.endBlock();
}

} // namespace pelun::sulvo
