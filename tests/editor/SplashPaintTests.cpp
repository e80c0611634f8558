// The splash painted into an image, without a display: background, bar and logo in both themes.
#include "MainComponentRig.h"

#include "editor/EditorFixtures.h"
#include "editor/SplashPainter.h"

namespace pelun::sulvo::test
{
namespace
{

juce::Image paintComponent (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

/** A bundle-shaped folder (the LV2 layout: binary beside "UI") whose logo file holds the given bytes. */
struct LogoBundle
{
    explicit LogoBundle (const juce::MemoryBlock& logoBytes)
    {
        const auto assets = folder.root.getChildFile ("Sulvo.lv2/UI/assets");
        assets.createDirectory();
        if (logoBytes.getSize() > 0)
            assets.getChildFile ("sulvo-logo.png").replaceWithData (logoBytes.getData(), logoBytes.getSize());
    }
    juce::File binary() const { return folder.root.getChildFile ("Sulvo.lv2/Sulvo.so"); }
    TempFolder folder;
};

juce::MemoryBlock redPng()
{
    juce::Image logo (juce::Image::ARGB, 68, 34, false);
    logo.clear (logo.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (logo, out);
    return out.getMemoryBlock();
}

/** Blending rounds each channel its own way: one step either side is the same colour. */
::testing::AssertionResult sameColour (juce::Colour a, juce::Colour b)
{
    const auto near = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= 1; };
    if (near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue())
        && near (a.getAlpha(), b.getAlpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.toDisplayString (true) << " is not " << b.toDisplayString (true);
}

struct ThemeCase { bool dark; juce::uint32 background; };
class SplashPaint : public ::testing::TestWithParam<ThemeCase> {};

TEST_P (SplashPaint, BackgroundAndBarInTheThemesColoursAndOnlyBackgroundOnceDone)
{
    const auto c = GetParam();
    const auto colours = splashColours (c.dark);
    EXPECT_EQ (colours.background.getARGB(), c.background);

    juce::Image image (juce::Image::ARGB, 400, 300, true);
    {
        juce::Graphics g (image);
        // Elapsed 0: the highlight sits at the bar's left end, so the bar's right part shows bare.
        paintSplash (g, image.getBounds(), c.dark, false, {}, 0.0);
    }
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), c.background);
    const auto barPixel = image.getPixelAt (200 + 60, 150 + 24);
    EXPECT_TRUE (sameColour (barPixel, colours.background.overlaidWith (colours.bar)));
    EXPECT_NE (image.getPixelAt (14, 14).getARGB(), c.background) << "a dot of the grid";

    {
        juce::Graphics g (image);
        paintSplash (g, image.getBounds(), c.dark, true, {}, 0.0);
    }
    for (const auto& p : { juce::Point<int> { 14, 14 }, juce::Point<int> { 260, 174 }, juce::Point<int> { 200, 130 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), c.background);
}

INSTANTIATE_TEST_SUITE_P (Themes, SplashPaint, ::testing::Values (ThemeCase { true, 0xff111114 }, ThemeCase { false, 0xfff2f4f8 }));

struct LogoCase { const char* name; juce::MemoryBlock bytes; bool logoDrawn; };

TEST (SplashPaint, TheLogoIsDrawnWhenReadableAndLeftOutWhenMissingOrCorrupt)
{
    const LogoCase cases[] = {
        { "readable", redPng(), true },
        { "missing", {}, false },
        { "corrupt", juce::MemoryBlock ("\x89PNG\r\n\x1a\nnot an image at all", 28), false },
    };
    for (const auto& c : cases)
    {
        LogoBundle bundle (c.bytes);
        MainComponentRig rig (false, true, bundle.binary());
        const auto image = paintComponent (*rig.component);
        // The logo's box: 34 high, centred on x, its top 31 above the centre (660, 420).
        const auto inLogo = image.getPixelAt (660, 420 - 14);
        EXPECT_EQ (inLogo.getARGB() == juce::Colours::red.getARGB(), c.logoDrawn) << c.name;
        if (! c.logoDrawn)
            EXPECT_EQ (inLogo.getARGB(), 0xff111114u) << c.name;
    }
}

} // namespace
} // namespace pelun::sulvo::test
