// Stand-ins for what the capture reaches outside itself: a snapshotter that paints a known
// pattern instead of asking an X server, and a launcher that records the clipboard program's start.
#pragma once

#include "capture/CaptureManager.h"
#include "io/ProcessLauncher.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace pelun::sulvo::test
{

/** Four quadrants of known colours: what a picture is checked against after stretching. */
inline const juce::Colour kQuadrantColours[4] { juce::Colour (0xffe02020), juce::Colour (0xff20c040),
                                                juce::Colour (0xff2040e0), juce::Colour (0xfff0f0f0) };

inline juce::Image quadrantImage (int width, int height)
{
    juce::Image image (juce::Image::ARGB, std::max (1, width), std::max (1, height), false);
    juce::Graphics g (image);
    const auto w = (float) image.getWidth(), h = (float) image.getHeight();
    g.setColour (kQuadrantColours[0]); g.fillRect (0.0f, 0.0f, w / 2, h / 2);
    g.setColour (kQuadrantColours[1]); g.fillRect (w / 2, 0.0f, w / 2, h / 2);
    g.setColour (kQuadrantColours[2]); g.fillRect (0.0f, h / 2, w / 2, h / 2);
    g.setColour (kQuadrantColours[3]); g.fillRect (w / 2, h / 2, w / 2, h / 2);
    return image;
}

/** The quadrant's colour at the centre of each quarter of the picture. */
inline void expectQuadrants (const juce::Image& picture, int tolerance = 0)
{
    ASSERT_TRUE (picture.isValid());
    const int w = picture.getWidth(), h = picture.getHeight();
    const juce::Point<int> centres[4] { { w / 4, h / 4 }, { 3 * w / 4, h / 4 }, { w / 4, 3 * h / 4 }, { 3 * w / 4, 3 * h / 4 } };
    for (int i = 0; i < 4; ++i)
    {
        const auto got = picture.getPixelAt (centres[i].x, centres[i].y);
        const auto want = kQuadrantColours[i];
        EXPECT_NEAR (got.getRed(), want.getRed(), tolerance) << "quadrant " << i;
        EXPECT_NEAR (got.getGreen(), want.getGreen(), tolerance) << "quadrant " << i;
        EXPECT_NEAR (got.getBlue(), want.getBlue(), tolerance) << "quadrant " << i;
        EXPECT_EQ (got.getAlpha(), 255) << "quadrant " << i;
    }
}

/** Answers every snapshot with the quadrants at its scale; records what was asked. */
struct PatternSnapshotter final : WebViewSnapshotter
{
    struct Request { juce::Rectangle<float> area; bool afterScreenUpdates; };

    explicit PatternSnapshotter (std::optional<double> scaleToReport = 2.0) : scale (scaleToReport) {}

    std::optional<double> windowScale (juce::Component&) override { return scale; }

    juce::Image snapshot (juce::Component&, juce::Rectangle<float> area, bool afterScreenUpdates) override
    {
        requests.push_back ({ area, afterScreenUpdates });
        if (fails)
            return {};
        const auto s = scale.value_or (1.0);
        return quadrantImage ((int) std::lround (area.getWidth() * s), (int) std::lround (area.getHeight() * s));
    }

    std::optional<double> scale;
    bool fails = false;
    std::vector<Request> requests;
};

/** Records each clipboard start with the file's bytes at that moment, and answers as told. */
struct RecordingClipboardLauncher final : ProcessLauncher
{
    bool launchDetached (const juce::StringArray&) override { return false; }

    bool runToExit (const juce::StringArray& argv) override
    {
        started.push_back (argv);
        juce::MemoryBlock bytes;
        juce::File (argv[argv.size() - 1]).loadFileAsData (bytes);
        handedOver.push_back (bytes);
        return succeeds;
    }

    std::vector<juce::StringArray> started;
    std::vector<juce::MemoryBlock> handedOver;
    bool succeeds = true;
};

/** Runs the message loop until the callback has had its result (or a generous limit passes). */
struct ResultCatcher
{
    CaptureManager::ResultCallback callback()
    {
        return [this] (const CaptureResult& r) { result = r; ++calls; };
    }

    bool wait (int limitMs = 30000)
    {
        return pumpMessagesUntilOrAfter ([this] { return calls > 0; }, limitMs);
    }

    std::optional<CaptureResult> result;
    int calls = 0;
};

/** What the clipboard holds as image/png, read back with "xclip -o" on the current DISPLAY; invalid
    when that is no PNG (the decoder is never handed other bytes: libpng's error path crashes the
    sanitizer build). */
inline juce::Image readClipboardPng()
{
    juce::ChildProcess xclip;
    if (! xclip.start (juce::StringArray { "xclip", "-selection", "clipboard", "-t", "image/png", "-o" },
                       juce::ChildProcess::wantStdOut))
        return {};
    juce::MemoryOutputStream bytes;
    char chunk[65536];
    for (;;)
    {
        const auto got = xclip.readProcessOutput (chunk, (int) sizeof (chunk));
        if (got <= 0)
            break;
        bytes.write (chunk, (size_t) got);
    }
    xclip.waitForProcessToFinish (10000);
    static constexpr unsigned char signature[8] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (bytes.getDataSize() < sizeof (signature) || std::memcmp (bytes.getData(), signature, sizeof (signature)) != 0)
        return {};
    juce::MemoryInputStream png (bytes.getData(), bytes.getDataSize(), false);
    return juce::PNGImageFormat().decodeImage (png);
}

/** The clipboard's PNG once it is there: xclip ends its first process, which the copy waits for,
    before its background child has taken the clipboard, so a read straight after may find none. */
inline juce::Image waitForClipboardPng (int limitMs = 30000)
{
    juce::Image pasted;
    pumpMessagesUntilOrAfter ([&] { pasted = readClipboardPng(); return pasted.isValid(); }, limitMs);
    return pasted;
}

} // namespace pelun::sulvo::test
