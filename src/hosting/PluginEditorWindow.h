// A desktop window that shows a hosted plug-in's own editor, or a generic one when it has none.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace pelun::sulvo
{

class PluginEditorWindow final : public juce::DocumentWindow
{
public:
    /** Builds, centres and shows the window. The close button only runs onClose: whoever owns the
        window destroys it. */
    PluginEditorWindow (const juce::String& title, juce::AudioProcessor& processor, std::function<void()> onClose);

    /** The editor goes first, while the processor it shows still lives. */
    ~PluginEditorWindow() override;

    void closeButtonPressed() override;
    void childBoundsChanged (juce::Component* child) override;

    /** Editors smaller than this are too small to use: they are grown to the fallback size. */
    static constexpr int minEditorWidth = 120, minEditorHeight = 80;
    static constexpr int fallbackWidth = 640, fallbackHeight = 420;
    static constexpr int minWindowWidth = 320, minWindowHeight = 220;
    static constexpr juce::uint32 backgroundArgb = 0xff15171f;

private:
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindow)
};

} // namespace pelun::sulvo
