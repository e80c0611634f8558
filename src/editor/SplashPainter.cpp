/*
 * Paints the editor's splash in layers, straight from its arguments and with no state kept between
 * calls. The dark flag picks the palette, the background covers the bounds first, and a finished
 * splash stops there. Otherwise the dots, logo, bar and moving highlight follow in that order, so
 * the highlight lies over the bar.
 */
#include "editor/SplashPainter.h"

#include <cmath>

namespace pelun::sulvo
{

SplashColours splashColours (bool dark) noexcept
{
    if (dark)
        return { juce::Colour (0xff111114), juce::Colour (0x11ffffff), juce::Colour (0x1cffffff), juce::Colour (0xff8ab6ff) };
    return { juce::Colour (0xfff2f4f8), juce::Colour (0x14111318), juce::Colour (0x1c111318), juce::Colour (0xff4e84e8) };
}

void paintSplash (juce::Graphics& g, juce::Rectangle<int> bounds, bool dark, bool done,
                  const juce::Image& logo, double elapsedMs)
{
    const auto colours = splashColours (dark);
    g.setColour (colours.background);
    g.fillRect (bounds);
    if (done)
        return;

    // A dot every 28 px, the first 14 px in from the corner.
    if (bounds.getWidth() >= 15 && bounds.getHeight() >= 15)
    {
        g.setColour (colours.dot);
        constexpr float diameter = 1.5f;
        for (int y = 14; y < bounds.getHeight(); y += 28)
            for (int x = 14; x < bounds.getWidth(); x += 28)
                g.fillEllipse ((float) (bounds.getX() + x) - diameter * 0.5f,
                               (float) (bounds.getY() + y) - diameter * 0.5f, diameter, diameter);
    }

    const auto centre = bounds.toFloat().getCentre();
    const float cx = centre.x, cy = centre.y;
    // Images are drawn at the context's current opacity, which the faint dot colour would
    // otherwise leave very low.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (logo.isValid())
    {
        constexpr float logoHeight = 34.0f;
        // Keeps the logo's proportions: a 200 by 50 image becomes 136 by 34.
        const auto logoWidth = logoHeight * (float) logo.getWidth() / (float) std::max (1, logo.getHeight());
        g.drawImage (logo, { cx - logoWidth * 0.5f, cy - 31.0f, logoWidth, logoHeight },
                     juce::RectanglePlacement::centred);
    }

    g.setColour (colours.bar);
    g.fillRoundedRectangle (cx - 74.0f, cy + 24.0f, 148.0f, 2.0f, 1.0f);

    // The highlight swings across the bar's first 148 px: 0.5 - 0.5 cos t, t in radians.
    const auto t = elapsedMs * 0.001 * 2.8;
    // The cosine term runs from 0 to 1 and back in about 2.24 s, so x goes from cx - 74 to cx +
    // 26; with its 48 px width the highlight ends exactly at the bar's right end, cx + 74.
    const auto x = cx - 74.0f + (float) (0.5 - 0.5 * std::cos (t)) * 100.0f;
    const juce::Colour clear (0x0076a6f5);
    juce::ColourGradient gradient (clear, x, 0.0f, clear, x + 48.0f, 0.0f, false);
    gradient.addColour (0.5, colours.highlight);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (x, cy + 24.0f, 48.0f, 2.0f, 1.0f);
}

} // namespace pelun::sulvo
