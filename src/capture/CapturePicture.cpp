/*
 * Lays a snapshot over an opaque background at the size asked for, and turns such a picture into
 * PNG bytes in memory.
 */
#include "capture/CapturePicture.h"

#include <algorithm>

namespace pelun::sulvo
{

juce::Image composeCapturePicture (const juce::Image& snapshot, int width, int height)
{
    // Left uncleared because the fill below covers every pixel; an invalid snapshot therefore
    // gives a plain background.
    juce::Image picture (juce::Image::ARGB, std::max (2, width), std::max (2, height), false);
    juce::Graphics g (picture);
    g.fillAll (kCaptureBackground);
    if (snapshot.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (snapshot, 0, 0, picture.getWidth(), picture.getHeight(), 0, 0, snapshot.getWidth(), snapshot.getHeight());
    }
    return picture;
}

juce::MemoryBlock encodePng (const juce::Image& picture)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    // An invalid picture and a failed write both give an empty block.
    if (! picture.isValid() || ! png.writeImageToStream (picture, out))
        return {};
    return out.getMemoryBlock();
}

} // namespace pelun::sulvo
