// The control values that node-backed modulation sources publish, read by module type: the engine
// sees the node base only, the catalogue knows the node classes.
#include "engine/ModulationSources.h"

#include "engine/GraphNodeProcessor.h"

#include "modules/adsr/AdsrEnvelopeNode.h"
#include "modules/envfol/EnvelopeFollowerNode.h"

namespace pelun::sulvo
{

NodeControlReading readNodeControlValue (const juce::String& type, juce::AudioProcessor* processor) noexcept
{
    if (processor == nullptr)
        return {};
    if (type == "envfol")
        if (const auto* follower = dynamic_cast<const EnvelopeFollowerNode*> (processor))
            return { follower->getValue(), std::nullopt };
    if (type == "adsr")
        if (const auto* envelope = dynamic_cast<const AdsrEnvelopeNode*> (processor))
            return { envelope->getLevel(), (double) envelope->getStage() };
    if (type == "aiact")
        if (const auto* script = rolesOf (processor).scripted)
            return { script->getOutputCv(), std::nullopt };
    return {};
}

} // namespace pelun::sulvo
