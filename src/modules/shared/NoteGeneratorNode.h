// The node shape the note generators share: silent stereo output, no block-end pass, MIDI out,
// and a control-rate sync that moves only the mute and the knobs.
#pragma once

#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"

namespace pelun::sulvo
{

class NoteGeneratorNode : public SulvoNodeBase
{
public:
    NoteGeneratorNode (const juce::String& name, SharedMusicalContext& context, std::span<const ParamInfo> params)
        : SulvoNodeBase (name, context, false, params, BlockEnd::none)
    {
    }

    /** Modulation moves the knobs and the mute only; steps, lanes and modes wait for a full sync. */
    void syncModulatedParams (const ModuleDesc& desc, bool forceMute) override
    {
        syncMute (desc, forceMute);
        syncParamTable (desc);
    }

    bool producesMidi() const override { return true; }
};

} // namespace pelun::sulvo
