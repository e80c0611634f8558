// The splash the editor draws under the web view until the page is ready.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pelun::sulvo
{

struct SplashColours
{
    juce::Colour background, dot, bar, highlight;
};

SplashColours splashColours (bool dark) noexcept;

/** The background alone once done; before, the dot grid, the logo when valid, the bar and its
    highlight at elapsedMs since the editor was made. */
void paintSplash (juce::Graphics& g, juce::Rectangle<int> bounds, bool dark, bool done,
                  const juce::Image& logo, double elapsedMs);

} // namespace pelun::sulvo
