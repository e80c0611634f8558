// A snapshot made into the picture that is saved or recorded: its size, its background, PNG.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pelun::sulvo
{

/** The colour under any transparent part of the page. */
inline const juce::Colour kCaptureBackground = juce::Colour::fromFloatRGBA (0.055f, 0.063f, 0.082f, 1.0f);

/** The snapshot stretched at high quality over the background into width × height pixels (each
    side at least 2). */
juce::Image composeCapturePicture (const juce::Image& snapshot, int width, int height);

/** The picture as PNG bytes; empty when encoding fails. */
juce::MemoryBlock encodePng (const juce::Image& picture);

} // namespace pelun::sulvo
