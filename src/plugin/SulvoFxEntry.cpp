// Entry point of the effect deliverable.
#include "plugin/SulvoPluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new pelun::sulvo::SulvoPluginProcessor (true);
}
