/*
 * Places the mouse cursor on a video frame and paints that frame. placeCursor turns a view
 * position into a rectangle in frame pixels; composeVideoFrame stretches the snapshot to the
 * frame's size and draws the arrow into that rectangle. The arrow's scale travels between them
 * only as the rectangle's width.
 */
#include "capture/VideoFrame.h"

#include "capture/CapturePicture.h"
#include "capture/VideoFigures.h"

namespace pelun::sulvo
{
namespace
{
/** The arrow's outline in points, tip at the origin. */
juce::Path cursorArrowOutline()
{
    juce::Path arrow;
    arrow.startNewSubPath (0.0f, 0.0f);
    arrow.lineTo (0.0f, 16.0f);
    arrow.lineTo (4.0f, 12.5f);
    arrow.lineTo (7.0f, 18.5f);
    arrow.lineTo (9.5f, 17.5f);
    arrow.lineTo (6.5f, 11.5f);
    arrow.lineTo (kCursorArrowWidth - 0.5f, 11.5f);
    arrow.closeSubPath();
    return arrow;
}
} // namespace

CursorOverlay placeCursor (juce::Point<float> mouseInView, juce::Rectangle<float> area, int width, int height)
{
    // The negated test also turns away NaN sides, before anything is divided by them.
    if (! (area.getWidth() > 4.0f && area.getHeight() > 4.0f) || width < 1 || height < 1)
        return {};
    const auto nx = (double) (mouseInView.x - area.getX()) / area.getWidth();
    const auto ny = (double) (mouseInView.y - area.getY()) / area.getHeight();
    if (! cursorWithinMargin (nx, ny))
        return {};
    // Frame pixels per view point: the mean of both sides' scales, should the frame stretch the view.
    const auto s = (width / (double) area.getWidth() + height / (double) area.getHeight()) / 2.0;
    // A 960 × 540 area on a 1920 × 1080 frame gives s = 2, so the arrow's rectangle is 24 × 38
    // pixels.
    return { { (float) (width * nx), (float) (height * ny), (float) (s * kCursorArrowWidth),
               (float) (s * kCursorArrowHeight) }, true };
}

juce::Image composeVideoFrame (const juce::Image& snapshot, int width, int height, const CursorOverlay& cursor)
{
    auto frame = composeCapturePicture (snapshot, width, height);
    if (cursor.draw && ! cursor.bounds.isEmpty())
    {
        juce::Graphics g (frame);
        const auto scale = cursor.bounds.getWidth() / kCursorArrowWidth;
        const auto arrow = cursorArrowOutline();
        // Scaling comes first, about the tip at the origin, so the move then puts the tip exactly
        // at the rectangle's corner.
        const auto place = juce::AffineTransform::scale (scale).translated (cursor.bounds.getPosition());
        g.setColour (juce::Colours::black);
        g.fillPath (arrow, place);
        g.setColour (juce::Colours::white);
        g.strokePath (arrow, juce::PathStrokeType (1.0f * scale), place);
    }
    return frame;
}

} // namespace pelun::sulvo
