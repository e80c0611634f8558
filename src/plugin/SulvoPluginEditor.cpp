/*
 * Connects the page component with the processor inside the host's window. A size the page
 * requests goes through setSize to resized(), which stores it in the processor and lays out the
 * page; host notifications pass the other way, from processor to page.
 */
#include "plugin/SulvoPluginEditor.h"

#include "plugin/SulvoPluginProcessor.h"

#include <algorithm>

namespace pelun::sulvo
{

SulvoPluginEditor::SulvoPluginEditor (SulvoPluginProcessor& p)
    : juce::AudioProcessorEditor (p),
      sulvoProcessor (p),
      page (&p.getEngine(), true, p.isFx)
{
    page.getHostEditorSize = [this] { return juce::Point<int> { getWidth(), getHeight() }; };
    page.onResizeRequested = [this] (int width, int height)
    {
        // Clamped before the comparison, so repeated requests beyond a limit cause no further
        // resize.
        const auto w = std::clamp (width, minWidth, maxWidth);
        const auto h = std::clamp (height, minHeight, maxHeight);
        if (w != getWidth() || h != getHeight())
            setSize (w, h);
    };

    // Read first: setting the limits resizes the editor, and resized() stores the size.
    const auto size = sulvoProcessor.getEditorSize();

    addAndMakeVisible (page);
    setResizable (true, false);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (size.x, size.y);

    // Registered last, so notifications find a page already built and sized.
    sulvoProcessor.registerActiveEditor (this);
}

SulvoPluginEditor::~SulvoPluginEditor()
{
    // Clears the processor's pointer only if it still names this editor; one registered later
    // stays.
    sulvoProcessor.unregisterActiveEditor (this);
}

void SulvoPluginEditor::notifyHostStateChanged()
{
    page.notifyHostStateChanged();
}

void SulvoPluginEditor::notifyHostParamChanged (const juce::String& paramId, float value)
{
    page.notifyHostParamChanged (paramId, value);
}

void SulvoPluginEditor::resized()
{
    sulvoProcessor.setEditorSize (getWidth(), getHeight());
    page.setBounds (getLocalBounds());
}

} // namespace pelun::sulvo
