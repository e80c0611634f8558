// Reads the splash logo from the page's folder without trusting the file.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pelun::sulvo
{

/** The PNG file as an image; an invalid image when the file is missing, unreadable, corrupt or
    larger than kMaxLogoSide on a side. Read through libpng's own guarded reader: the framework's
    PNG reader, built over the system's libpng, returns from libpng's error callback, and a corrupt
    file then ends the process. */
juce::Image loadLogoImage (const juce::File& pngFile);

inline constexpr int kMaxLogoSide = 4096;

} // namespace pelun::sulvo
