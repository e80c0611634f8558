// One video frame made from a snapshot of the web view, with the mouse cursor drawn where it was
// when the snapshot was asked for.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pelun::sulvo
{

/** The cursor on one frame: its rectangle in frame pixels, from the frame's top left. */
struct CursorOverlay
{
    juce::Rectangle<float> bounds;
    bool draw = false;
};

/** The built-in arrow's size in points; its hot spot is its tip at the top left. */
inline constexpr float kCursorArrowWidth = 12.0f, kCursorArrowHeight = 19.0f;

/** Where the arrow goes for the mouse at mouseInView (view points, y down) on a width × height frame
    made from area of the view, scaled as the frame scales the view: none when area is 4 points or
    less on a side or the mouse lies outside the cursor's margin around it. */
CursorOverlay placeCursor (juce::Point<float> mouseInView, juce::Rectangle<float> area, int width, int height);

/** The snapshot stretched over the background into width × height pixels, the cursor on top. */
juce::Image composeVideoFrame (const juce::Image& snapshot, int width, int height, const CursorOverlay& cursor);

} // namespace pelun::sulvo
