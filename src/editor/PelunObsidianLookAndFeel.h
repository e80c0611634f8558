// The dark look of the few framework widgets the editor shows around its page: buttons, combo
// boxes, popup menus and tick boxes drawn to match the page.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelun::sulvo
{

/** Colours in the framework's scheme and by colour id, and five drawing overrides. No state of its
    own: any number may exist, and one may be default-constructed anywhere on the message thread. */
class PelunObsidianLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PelunObsidianLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

} // namespace pelun::sulvo
