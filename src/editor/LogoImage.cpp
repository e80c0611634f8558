/*
 * Loads a PNG in steps that each end in an invalid image on failure: file size, bytes, header,
 * dimensions, then pixels decoded straight into the image's own memory and premultiplied in place.
 */
#include "editor/LogoImage.h"

#include <png.h>

#include <cstring>

namespace pelun::sulvo
{

juce::Image loadLogoImage (const juce::File& pngFile)
{
    constexpr juce::int64 maxFileBytes = juce::int64 (16) << 20;
    // Checked before loading, so a file above 16 * 1048576 = 16777216 bytes is never read into
    // memory.
    if (! pngFile.existsAsFile() || pngFile.getSize() > maxFileBytes)
        return {};
    juce::MemoryBlock bytes;
    if (! pngFile.loadFileAsData (bytes) || bytes.getSize() == 0)
        return {};

    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, bytes.getData(), bytes.getSize()) == 0)
        return {};
    // Checked before the image is allocated, which caps it at 4096 * 4096 * 4 bytes, 64 MiB.
    // Leaving before the final read means freeing libpng's state here.
    if (png.width == 0 || png.height == 0 || png.width > (png_uint_32) kMaxLogoSide || png.height > (png_uint_32) kMaxLogoSide)
    {
        png_image_free (&png);
        return {};
    }

    // BGRA in memory is the framework's ARGB pixel on a little-endian machine; it keeps its pixels
    // premultiplied, the file does not.
    png.format = PNG_FORMAT_BGRA;
    const auto width = (int) png.width, height = (int) png.height;
    juce::Image image (juce::Image::ARGB, width, height, false);
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        if (png_image_finish_read (&png, nullptr, pixels.data, (png_int_32) pixels.lineStride, nullptr) == 0)
            return {};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
    }
    return image;
}

} // namespace pelun::sulvo
