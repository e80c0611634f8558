// The editor's look-and-feel painted into images without a display: a few pixels per case, with
// colours worked out from the drawing rules (a pixel well inside a shape is that shape's colour).
#include "editor/DefaultLookAndFeelScope.h"
#include "editor/PelunObsidianLookAndFeel.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

using juce::Colour;

/** An image filled with a known backdrop, painted by one call. */
template <typename Paint>
juce::Image paintedImage (int width, int height, Colour backdrop, Paint&& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    paint (g);
    return image;
}

/** Channels within a few steps: gradients and antialiasing land between exact values. */
::testing::AssertionResult near (Colour actual, Colour expected, int tolerance = 3)
{
    const auto diff = [] (juce::uint8 a, juce::uint8 b) { return std::abs (int (a) - int (b)); };
    const auto worst = std::max ({ diff (actual.getRed(), expected.getRed()), diff (actual.getGreen(), expected.getGreen()),
                                   diff (actual.getBlue(), expected.getBlue()), diff (actual.getAlpha(), expected.getAlpha()) });
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

Colour mix (Colour under, Colour over) { return under.overlaidWith (over); }

TEST (ObsidianLookAndFeel, FindColourAnswersTheTableAndTheScheme)
{
    const PelunObsidianLookAndFeel lf;
    struct Row { int id; juce::uint32 argb; };
    const Row rows[] {
        { juce::ResizableWindow::backgroundColourId, 0xff17171b }, { juce::Label::textColourId, 0xffc6c8d1 },
        { juce::ComboBox::backgroundColourId, 0xff1e1f24 }, { juce::ComboBox::textColourId, 0xfff3f3f6 },
        { juce::ComboBox::outlineColourId, 0xff292a30 }, { juce::ComboBox::arrowColourId, 0xff9da0ab },
        { juce::PopupMenu::backgroundColourId, 0xff1b1c21 }, { juce::PopupMenu::textColourId, 0xffd2d3da },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff273247 }, { juce::PopupMenu::highlightedTextColourId, 0xffededfa },
        { juce::ListBox::backgroundColourId, 0xff0a0a0d }, { juce::ListBox::outlineColourId, 0xff26272e },
        { juce::ListBox::textColourId, 0xffd2d3da }, { juce::ToggleButton::textColourId, 0xffd2d3da },
        { juce::ToggleButton::tickColourId, 0xff76a6f5 }, { juce::ToggleButton::tickDisabledColourId, 0xff52545d },
        { juce::TextButton::buttonColourId, 0xff212227 }, { juce::TextButton::textColourOffId, 0xffe2e4ec },
        { juce::TextButton::textColourOnId, 0xffededfa }, { juce::ScrollBar::thumbColourId, 0xff383940 },
        { juce::ScrollBar::trackColourId, 0x00000000 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (lf.findColour (row.id).getARGB(), row.argb) << "colour id 0x" << juce::String::toHexString (row.id);

    // The scheme, in the framework's order; ids the table leaves alone take their colours from it.
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    auto scheme = const_cast<PelunObsidianLookAndFeel&> (lf).getCurrentColourScheme();
    const std::pair<UI, juce::uint32> schemeRows[] {
        { UI::windowBackground, 0xff17171b }, { UI::widgetBackground, 0xff0a0a0d }, { UI::menuBackground, 0xff1c1d22 },
        { UI::outline, 0xff292a30 }, { UI::defaultText, 0xfff3f3f6 }, { UI::defaultFill, 0xff23242a },
        { UI::highlightedText, 0xfff3f3f6 }, { UI::highlightedFill, 0xff273247 }, { UI::menuText, 0xfff3f3f6 },
    };
    for (const auto& [which, argb] : schemeRows)
        EXPECT_EQ (scheme.getUIColour (which).getARGB(), argb) << "scheme entry " << int (which);
    EXPECT_EQ (lf.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xff0a0a0du);
}

struct ButtonCase { bool highlighted, down; juce::uint32 bodyTop, bodyBottom; };
class ObsidianButton : public ::testing::TestWithParam<ButtonCase> {};

TEST_P (ObsidianButton, BodyFollowsPressedFirstAndTheEdgeIsDark)
{
    const auto [highlighted, down, top, bottom] = GetParam();
    PelunObsidianLookAndFeel lf;
    juce::TextButton button;
    button.setBounds (0, 0, 120, 41);
    const auto image = paintedImage (120, 41, Colour (0xffff00ff), [&] (juce::Graphics& g)
                                     { lf.drawButtonBackground (g, button, Colour (0xff00ff00), highlighted, down); });

    // Middle row of the body, away from the sheen: halfway down the gradient.
    EXPECT_TRUE (near (image.getPixelAt (60, 20), Colour (top).interpolatedWith (Colour (bottom), 0.5f)));
    // The given background colour is never used; the corner outside the rounding keeps the backdrop.
    EXPECT_TRUE (near (image.getPixelAt (0, 0), Colour (0xffff00ff), 40));
    // The edge runs along x = 0.5..1.5 on the left side's middle: mostly edge colour.
    EXPECT_TRUE (near (image.getPixelAt (0, 20), Colour (0xff09090c), 60));
}

INSTANTIATE_TEST_SUITE_P (States, ObsidianButton, ::testing::Values (
    ButtonCase { false, false, 0xff23242a, 0xff18191d },
    ButtonCase { true, false, 0xff2a2b32, 0xff1e1f24 },
    ButtonCase { false, true, 0xff191a1f, 0xff15161a },
    ButtonCase { true, true, 0xff191a1f, 0xff15161a }));

TEST (ObsidianLookAndFeel, PressedAndHighlightedButtonHasThePressedBodyAndTheHighlightedSheen)
{
    PelunObsidianLookAndFeel lf;
    juce::TextButton button;
    button.setBounds (0, 0, 120, 40);
    const auto draw = [&] (bool highlighted)
    {
        return paintedImage (120, 40, Colour (0xff000000), [&] (juce::Graphics& g)
                             { lf.drawButtonBackground (g, button, Colour(), highlighted, true); });
    };
    const auto hot = draw (true), cold = draw (false);

    // The sheen's top line sits at y = 1.3 (inset 0.5 + 0.8): brighter where the highlighted
    // sheen (0x2a white) is drawn than with the plain one (0x18 white), over the same body.
    const auto hotSheen = hot.getPixelAt (60, 1), coldSheen = cold.getPixelAt (60, 1);
    EXPECT_GT (hotSheen.getBrightness(), coldSheen.getBrightness() + 0.02f);
    // Below the sheen both show the same pressed body.
    EXPECT_EQ (hot.getPixelAt (60, 20), cold.getPixelAt (60, 20));
    EXPECT_TRUE (near (hot.getPixelAt (60, 20), Colour (0xff191a1f).interpolatedWith (Colour (0xff15161a), 0.5f)));
}

/** A 40 px tick box at 0,0 over black: the body (inset 1.5) runs from 1.5 to 38.5, and the 1 px
    outline on its edge covers pixel row 1 whole, over the body's antialiased half pixel. */
juce::Image paintedTickBox (PelunObsidianLookAndFeel& lf, bool ticked, bool enabled, bool highlighted)
{
    juce::ToggleButton owner;
    return paintedImage (40, 40, Colour (0xff000000), [&] (juce::Graphics& g)
                         { lf.drawTickBox (g, owner, 0.0f, 0.0f, 40.0f, 40.0f, ticked, enabled, highlighted, false); });
}

Colour tickBoxBody (bool ticked) { return Colour (ticked ? 0xff1e283au : 0xff0a0a0du); }

struct TickCase { bool ticked, enabled, highlighted; juce::uint32 outline; float alpha; };
class ObsidianTickBox : public ::testing::TestWithParam<TickCase> {};

TEST_P (ObsidianTickBox, OutlineTakesTheStateColourAtTheEnabledAlpha)
{
    const auto [ticked, enabled, highlighted, outline, alpha] = GetParam();
    PelunObsidianLookAndFeel lf;
    const auto image = paintedTickBox (lf, ticked, enabled, highlighted);

    const auto underOutline = mix (Colour (0xff000000), tickBoxBody (ticked).withMultipliedAlpha (0.5f));
    EXPECT_TRUE (near (image.getPixelAt (20, 1), mix (underOutline, Colour (outline).withAlpha (alpha)), 2));
    // Well inside, away from the check mark's path: the body at full opacity in every state.
    EXPECT_TRUE (near (image.getPixelAt (8, 34), tickBoxBody (ticked), 1));
}

INSTANTIATE_TEST_SUITE_P (States, ObsidianTickBox, ::testing::Values (
    TickCase { false, true, false, 0xff292a30, 1.0f },
    TickCase { false, true, true, 0xff4a4c56, 1.0f },
    TickCase { true, true, false, 0xff76a6f5, 1.0f },
    TickCase { true, true, true, 0xff76a6f5, 1.0f },
    TickCase { false, false, false, 0xff292a30, 0.45f },
    TickCase { false, false, true, 0xff4a4c56, 0.45f },
    TickCase { true, false, false, 0xff76a6f5, 0.45f }));

TEST (ObsidianLookAndFeel, DisabledCheckMarkIsDrawnAtAlphaPointFortyFive)
{
    PelunObsidianLookAndFeel lf;
    const auto enabled = paintedTickBox (lf, true, true, false), disabled = paintedTickBox (lf, true, false, false);
    const auto body = tickBoxBody (true);

    // The mark's middle point, (0.44 w, 0.75 h) of the body: partly covered by the 1.75 stroke.
    // Over the same body and coverage, the disabled mark adds 0.45 of what the enabled one adds.
    const int x = juce::roundToInt (1.5f + 0.44f * 37.0f), y = juce::roundToInt (1.5f + 0.75f * 37.0f);
    const auto on = enabled.getPixelAt (x, y), off = disabled.getPixelAt (x, y);
    ASSERT_GT (on.getRed() - body.getRed(), 60) << "no check mark where it belongs";
    for (const auto channel : { &Colour::getRed, &Colour::getGreen, &Colour::getBlue })
    {
        const auto added = float ((on.*channel)() - (body.*channel)());
        EXPECT_NEAR (float ((off.*channel)() - (body.*channel)()) / added, 0.45f, 0.03f);
    }
    // Unticked boxes have no mark there.
    EXPECT_TRUE (near (paintedTickBox (lf, false, true, true).getPixelAt (x, y), tickBoxBody (false), 1));
}

TEST (ObsidianLookAndFeel, MenuItemNarrowerThanItsMarginsDrawsNoText)
{
    PelunObsidianLookAndFeel lf;
    const Colour backdrop { 0xff000000 };
    for (const int width : { 0, 1, 12, 23, 24 })
    {
        const auto image = paintedImage (40, 24, backdrop, [&] (juce::Graphics& g)
        {
            lf.drawPopupMenuItem (g, { 0, 0, width, 24 }, false, true, false, false, false,
                                  "Wide item text", "Ctrl+W", nullptr, nullptr);
        });
        // Text and shortcut would start 12 px in from either side; with no room between the
        // margins they are drawn into an empty rectangle and nothing shows.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ (image.getPixelAt (x, y), backdrop) << "width " << width << " at " << x << "," << y;
    }
}

TEST (ObsidianLookAndFeel, HighlightedMenuItemHasThePillAndBrightText)
{
    PelunObsidianLookAndFeel lf;
    const Colour backdrop { 0xff000000 };
    const auto image = paintedImage (200, 24, backdrop, [&] (juce::Graphics& g)
    {
        lf.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, true, false, false, "M", {}, nullptr, nullptr);
    });
    // Inside the pill (x 4..196, y 1..23), right of the text: the gradient's middle.
    EXPECT_TRUE (near (image.getPixelAt (150, 12), Colour (0xff273247).interpolatedWith (Colour (0xff1d2535), 0.5f)));
    // Left of the pill stays the backdrop.
    EXPECT_EQ (image.getPixelAt (2, 12), backdrop);
    // Somewhere in the text zone a pixel comes close to the bright text colour.
    float brightest = 0.0f;
    for (int y = 4; y < 20; ++y)
        for (int x = 12; x < 24; ++x)
            brightest = std::max (brightest, image.getPixelAt (x, y).getBrightness());
    EXPECT_GT (brightest, 0.8f);
}

TEST (ObsidianLookAndFeel, SeparatorIsOneLineInsetByEight)
{
    PelunObsidianLookAndFeel lf;
    const Colour backdrop { 0xff000000 };
    const auto image = paintedImage (100, 10, backdrop, [&] (juce::Graphics& g)
    {
        lf.drawPopupMenuItem (g, { 0, 0, 100, 10 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    });
    EXPECT_EQ (image.getPixelAt (50, 5), Colour (0xff292a30));
    EXPECT_EQ (image.getPixelAt (50, 4), backdrop);
    EXPECT_EQ (image.getPixelAt (50, 6), backdrop);
    EXPECT_EQ (image.getPixelAt (7, 5), backdrop);
    EXPECT_EQ (image.getPixelAt (92, 5), backdrop);
}

TEST (DefaultLookAndFeelScope, WindowsWithoutAParentTakeTheLookWhileAScopeLives)
{
    auto& framework = juce::LookAndFeel::getDefaultLookAndFeel();
    juce::Component topLevel;   // as a popup menu's or a file dialog's window: no parent
    {
        PelunObsidianLookAndFeel first, second;
        {
            DefaultLookAndFeelScope a (first);
            EXPECT_EQ (&topLevel.getLookAndFeel(), &first);
            {
                DefaultLookAndFeelScope b (second);
                EXPECT_EQ (&topLevel.getLookAndFeel(), &second);
            }
            // The later editor closed: the earlier one's look comes back.
            EXPECT_EQ (&topLevel.getLookAndFeel(), &first);
        }
        EXPECT_EQ (&topLevel.getLookAndFeel(), &framework);

        // Closed in the order they opened: the first leaves the second's default alone.
        auto a = std::make_unique<DefaultLookAndFeelScope> (first);
        auto b = std::make_unique<DefaultLookAndFeelScope> (second);
        a.reset();
        EXPECT_EQ (&topLevel.getLookAndFeel(), &second);
        b.reset();
        EXPECT_EQ (&topLevel.getLookAndFeel(), &framework);
    }
}

} // namespace
} // namespace pelun::sulvo::test
