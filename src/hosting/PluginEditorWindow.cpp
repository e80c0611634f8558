/*
 * Hosts a processor's editor in a floating desktop window that follows the editor's size. The
 * constructor picks the editor, fits the window to it and shows it; later size changes by the
 * editor arrive through childBoundsChanged. The window owns its content but not the processor,
 * which must outlive it.
 */
#include "hosting/PluginEditorWindow.h"

#include <algorithm>

namespace pelun::sulvo
{

PluginEditorWindow::PluginEditorWindow (const juce::String& title, juce::AudioProcessor& processor,
                                        std::function<void()> closeCallback)
    : juce::DocumentWindow (title, juce::Colour (backgroundArgb),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      onClose (std::move (closeCallback))
{
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);

    if (auto* editor = processor.createEditorIfNeeded())
    {
        // One short side is enough to trigger this, yet a side above its fallback is kept: 100 by
        // 600 becomes 640 by 600.
        if (editor->getWidth() < minEditorWidth || editor->getHeight() < minEditorHeight)
            editor->setSize (std::max (editor->getWidth(), fallbackWidth), std::max (editor->getHeight(), fallbackHeight));
        setContentOwned (editor, true);
        setResizable (editor->isResizable(), false);
    }
    else
    {
        setContentOwned (new juce::GenericAudioProcessorEditor (processor), true);
        setResizable (true, false);
    }

    // The content has already sized the window, so this only enforces the minimum.
    centreWithSize (std::max (minWindowWidth, getWidth()), std::max (minWindowHeight, getHeight()));
    setVisible (true);
    toFront (true);
}

PluginEditorWindow::~PluginEditorWindow()
{
    clearContentComponent();
    onClose = nullptr;
}

void PluginEditorWindow::closeButtonPressed()
{
    if (onClose != nullptr)
        onClose();
}

void PluginEditorWindow::childBoundsChanged (juce::Component* child)
{
    juce::DocumentWindow::childBoundsChanged (child);
    // Tiny sizes are ignored, so the window does not collapse with its content.
    if (child != nullptr && child == getContentComponent() && child->getWidth() > 50 && child->getHeight() > 50)
        setContentComponentSize (child->getWidth(), child->getHeight());
}

} // namespace pelun::sulvo
