// Host state blobs as a DAW keeps them, for the hosts that restore a patch without a page.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The processor's state for this patch JSON with every host parameter at its default, exactly as
    the processor's getStateInformation writes it. */
juce::MemoryBlock hostStateForPatch (const juce::String& patchJson);

/** A processor state wrapped as JUCE's VST3 host keeps the state of a plug-in loaded through VST3. */
juce::MemoryBlock asVst3HostState (const juce::MemoryBlock& processorState);

/** A processor state as JUCE's LV2 host keeps it: the host's own text of a plug-in's state
    (`lv2StateTemplate`, as the host saved it from the plug-in), carrying this state instead. Empty
    when the template holds no plug-in state. */
juce::MemoryBlock asLv2HostState (const juce::String& lv2StateTemplate, const juce::MemoryBlock& processorState);

} // namespace pelun::sulvo
