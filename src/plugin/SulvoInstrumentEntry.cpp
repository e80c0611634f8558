// Entry point of the instrument deliverable.
#include "plugin/SulvoPluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new pelun::sulvo::SulvoPluginProcessor (false);
}
