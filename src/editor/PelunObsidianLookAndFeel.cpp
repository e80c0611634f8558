// Drawing of the editor's dark look-and-feel. Colours are ARGB; sizes are in component pixels.
#include "editor/PelunObsidianLookAndFeel.h"

namespace pelun::sulvo
{
namespace
{
using juce::Colour;

const Colour edgeColour { 0xff09090c };
// At alpha 4 of 255 a sheen has all but vanished by its bottom edge.
const Colour sheenBottom { 0x04ffffff };
const Colour accent { 0xff76a6f5 };
const Colour brightText { 0xffededfa };

/** A rounded body filled top to bottom with a vertical gradient. */
void fillBody (juce::Graphics& g, juce::Rectangle<float> area, float corner, Colour top, Colour bottom)
{
    g.setGradientFill (juce::ColourGradient::vertical (top, area.getY(), bottom, area.getBottom()));
    g.fillRoundedRectangle (area, corner);
}

// The 1 px stroke is centred on the outline, so callers pass an area inset by half a pixel: a
// button 100 px wide gives 0.5 to 99.5, and the line then fills pixel columns 0 and 99 exactly.
void drawEdge (juce::Graphics& g, juce::Rectangle<float> area, float corner)
{
    g.setColour (edgeColour);
    g.drawRoundedRectangle (area, corner, 1.0f);
}

/** The inner highlight line of buttons and combo boxes, fading out towards the bottom. */
void drawSheen (juce::Graphics& g, juce::Rectangle<float> area, Colour top)
{
    // Moves the line just inside the dark edge. The 6.4 px corner below is fixed to suit the 7 px
    // bodies of both callers and has to follow if those change.
    const auto inner = area.reduced (0.8f);
    g.setGradientFill (juce::ColourGradient::vertical (top, inner.getY(), sheenBottom, inner.getBottom()));
    g.drawRoundedRectangle (inner, 6.4f, 0.85f);
}

void strokeRounded (juce::Graphics& g, const juce::Path& path, float width)
{
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Needs at least one point, since the first is read before the loop. The path is left open, which
// suits stroking: filling it would join the last point to the first.
juce::Path polyline (std::initializer_list<juce::Point<float>> points)
{
    juce::Path path;
    auto it = points.begin();
    path.startNewSubPath (*it);
    for (++it; it != points.end(); ++it)
        path.lineTo (*it);
    return path;
}
} // namespace

// The nine scheme colours are positional. The base constructor sets its own colour ids from them
// and the table then overwrites some, so setting a new colour scheme later would put the base's
// values back over these.
PelunObsidianLookAndFeel::PelunObsidianLookAndFeel()
    : juce::LookAndFeel_V4 ({ 0xff17171b, 0xff0a0a0d, 0xff1c1d22, 0xff292a30, 0xfff3f3f6,
                              0xff23242a, 0xfff3f3f6, 0xff273247, 0xfff3f3f6 })
{
    struct IdColour { int id; juce::uint32 argb; };
    static constexpr IdColour kColours[] {
        { juce::ResizableWindow::backgroundColourId,          0xff17171b },
        { juce::Label::textColourId,                          0xffc6c8d1 },
        { juce::ComboBox::backgroundColourId,                 0xff1e1f24 },
        { juce::ComboBox::textColourId,                       0xfff3f3f6 },
        { juce::ComboBox::outlineColourId,                    0xff292a30 },
        { juce::ComboBox::arrowColourId,                      0xff9da0ab },
        { juce::PopupMenu::backgroundColourId,                0xff1b1c21 },
        { juce::PopupMenu::textColourId,                      0xffd2d3da },
        { juce::PopupMenu::highlightedBackgroundColourId,     0xff273247 },
        { juce::PopupMenu::highlightedTextColourId,           0xffededfa },
        { juce::ListBox::backgroundColourId,                  0xff0a0a0d },
        { juce::ListBox::outlineColourId,                     0xff26272e },
        { juce::ListBox::textColourId,                        0xffd2d3da },
        { juce::ToggleButton::textColourId,                   0xffd2d3da },
        { juce::ToggleButton::tickColourId,                   0xff76a6f5 },
        { juce::ToggleButton::tickDisabledColourId,           0xff52545d },
        { juce::TextButton::buttonColourId,                   0xff212227 },
        { juce::TextButton::textColourOffId,                  0xffe2e4ec },
        { juce::TextButton::textColourOnId,                   0xffededfa },
        { juce::ScrollBar::thumbColourId,                     0xff383940 },
        { juce::ScrollBar::trackColourId,                     0x00000000 },
    };
    for (const auto& [id, argb] : kColours)
        setColour (id, Colour (argb));
}

// The passed background colour is ignored, so setting a button's own colour id leaves this body
// unchanged. The layers go on in a fixed order: body, then the edge over its rim, then the sheen.
void PelunObsidianLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const Colour&,
                                                     bool highlighted, bool down)
{
    const auto area = button.getLocalBounds().toFloat().reduced (0.5f);

    // Pressed wins the body; the sheen still shows that the mouse is over it.
    if (down)
        fillBody (g, area, 7.0f, Colour (0xff191a1f), Colour (0xff15161a));
    else if (highlighted)
        fillBody (g, area, 7.0f, Colour (0xff2a2b32), Colour (0xff1e1f24));
    else
        fillBody (g, area, 7.0f, Colour (0xff23242a), Colour (0xff18191d));

    drawEdge (g, area, 7.0f);
    drawSheen (g, area, Colour (highlighted ? 0x2affffffu : 0x18ffffffu));
}

// The four unnamed integers are the button rectangle, which is unused: the arrow is placed from
// the box's size alone. Colours are fixed here too, so the combo box colour ids for background,
// outline and arrow do not affect this drawing.
void PelunObsidianLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                             int, int, int, int, juce::ComboBox& box)
{
    // Passing true counts the child components, so the box stays lit while the mouse is over its
    // text label.
    const auto hot = isButtonDown || box.isMouseOverOrDragging (true);
    const juce::Rectangle<float> area { 0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f };

    if (hot)
        fillBody (g, area, 7.0f, Colour (0xff2a2b32), Colour (0xff1e1f24));
    else
        fillBody (g, area, 7.0f, Colour (0xff23242a), Colour (0xff18191d));
    drawEdge (g, area, 7.0f);
    drawSheen (g, area, Colour (hot ? 0x2e76a6f5u : 0x18ffffffu));

    // In a 100 by 24 box the arrow's tip is at (87, 14) and its arms start at (83.8, 10.6) and
    // (90.2, 10.6).
    const auto ax = (float) width - 13.0f, cy = (float) height / 2.0f;
    g.setColour (hot ? brightText : Colour (0xff9da0ab));
    strokeRounded (g, polyline ({ { ax - 3.2f, cy - 1.4f }, { ax, cy + 2.0f }, { ax + 3.2f, cy - 1.4f } }), 1.4f);
}

void PelunObsidianLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const juce::Rectangle<float> area { 0.0f, 0.0f, (float) width, (float) height };
    fillBody (g, area, 9.0f, Colour (0xff23242a), Colour (0xff17171b));
    drawEdge (g, area.reduced (0.5f), 9.0f);
    g.setColour (Colour (0x20ffffff));
    g.drawRoundedRectangle (area.reduced (1.3f), 8.2f, 0.8f);
}

// Works from the outside in: the highlight goes under everything, the tick and submenu arrow take
// their zones from the right, the icon from the left, and the text gets the rest. A separator
// draws its line and returns before any of that.
void PelunObsidianLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                  bool isSeparator, bool isActive, bool isHighlighted,
                                                  bool isTicked, bool hasSubMenu,
                                                  const juce::String& text, const juce::String& shortcutKeyText,
                                                  const juce::Drawable* icon, const Colour* textColour)
{
    if (isSeparator)
    {
        // An item 16 px wide or less has no room between the margins and draws no line.
        const auto left = (float) area.getX() + 8.0f, right = (float) area.getRight() - 8.0f;
        if (right > left)
        {
            g.setColour (Colour (0xff292a30));
            g.drawHorizontalLine (area.getCentreY(), left, right);
        }
        return;
    }

    const auto hot = isActive && isHighlighted;
    if (hot)
    {
        const auto pill = area.toFloat().reduced (4.0f, 1.0f);
        fillBody (g, pill, 6.0f, Colour (0xff273247), Colour (0xff1d2535));
        g.setColour (Colour (0x4476a6f5));
        g.drawRoundedRectangle (pill.reduced (0.4f), 6.0f, 0.8f);
    }

    // The order decides: inactive grey comes first, so a custom colour cannot make a disabled item
    // look usable; the highlight beats the custom colour; and the pointer is read only once known
    // not to be null.
    const auto colour = ! isActive ? Colour (0xff52545d)
                      : hot ? brightText
                      : textColour != nullptr ? *textColour : Colour (0xffd2d3da);

    // Zones are taken from what is left, so an item narrower than its margins ends with an empty
    // text rectangle rather than a negative one.
    auto r = area.reduced (12, 0);

    if (isTicked)
    {
        // In an item 200 px wide at x = 0, the space inside the margins spans 12 to 188: a tick
        // takes 170 to 188, a submenu arrow 156 to 170, an icon 12 to 30, and the text keeps 30 to
        // 156.
        const auto zone = r.removeFromRight (juce::jmin (18, r.getWidth())).toFloat();
        const auto cx = zone.getCentreX(), cy = zone.getCentreY();
        g.setColour (accent);
        strokeRounded (g, polyline ({ { cx - 4.0f, cy }, { cx - 1.0f, cy + 3.2f }, { cx + 4.5f, cy - 3.2f } }), 1.7f);
    }

    if (hasSubMenu)
    {
        const auto zone = r.removeFromRight (juce::jmin (14, r.getWidth())).toFloat();
        const auto cx = zone.getCentreX(), cy = zone.getCentreY();
        juce::Path arrow;
        arrow.addTriangle (cx - 2.0f, cy - 3.5f, cx - 2.0f, cy + 3.5f, cx + 3.0f, cy);
        g.setColour (colour);
        g.fillPath (arrow);
    }

    if (icon != nullptr)
    {
        // The icon keeps its proportions and is scaled up or down to fit this zone.
        const auto zone = r.removeFromLeft (juce::jmin (18, r.getWidth())).toFloat();
        icon->drawWithin (g, zone, juce::RectanglePlacement::centred, 1.0f);
    }

    g.setFont (12.5f);
    g.setColour (colour);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (Colour (0xff8a8c95));
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void PelunObsidianLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                            bool ticked, bool isEnabled, bool highlighted, bool)
{
    const auto box = juce::Rectangle<float> { x, y, w, h }.reduced (1.5f);
    // Disabling fades the outline and the tick but not the fill, which stays opaque.
    const auto alpha = isEnabled ? 1.0f : 0.45f;

    g.setColour (Colour (ticked ? 0xff1e283au : 0xff0a0a0du));
    g.fillRoundedRectangle (box, 4.0f);

    // Ticked outranks hover: the mouse changes the outline only while the box is empty.
    const auto outline = ticked ? accent : Colour (highlighted ? 0xff4a4c56u : 0xff292a30u);
    g.setColour (outline.withAlpha (alpha));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    if (ticked)
    {
        // Turns fractions of the box into positions, so the tick scales with it. A 20 px box at
        // the origin is inset to 1.5 to 18.5, and at (0.24, 0.5) gives (5.58, 10).
        const auto at = [&box] (float fx, float fy) { return juce::Point<float> { box.getX() + fx * box.getWidth(), box.getY() + fy * box.getHeight() }; };
        g.setColour (brightText.withAlpha (alpha));
        strokeRounded (g, polyline ({ at (0.24f, 0.5f), at (0.44f, 0.75f), at (0.78f, 0.26f) }), 1.75f);
    }
}

} // namespace pelun::sulvo
