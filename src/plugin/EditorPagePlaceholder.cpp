/*
 * Paints a flat background with a centred product name, which the effect flag chooses.
 */
#include "plugin/EditorPagePlaceholder.h"

namespace pelun::sulvo
{

EditorPagePlaceholder::EditorPagePlaceholder (SulvoEngine&, bool, bool fx)
    : isFx (fx)
{
    // Gives the component bounds before any parent lays it out.
    setSize (1320, 840);
}

void EditorPagePlaceholder::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15161a));
    g.setColour (juce::Colour (0xffd8d8dc));
    g.setFont (28.0f);
    g.drawText (isFx ? "Sulvo FX" : "Sulvo", getLocalBounds(), juce::Justification::centred);
}

} // namespace pelun::sulvo
