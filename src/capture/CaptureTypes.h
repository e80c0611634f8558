// The records a capture takes and gives: the part of the web view to capture and the outcome.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The part of the web view to capture, in the view's points from its top left. A side of 8 or
    less stands for the whole view. */
struct CaptureRect
{
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
};

/** The outcome of a screenshot or a video, delivered on the message thread. */
struct CaptureResult
{
    bool success = false;
    juce::String error;        // empty on success
    juce::File file;           // the written file; empty on failure and for the clipboard
    int width = 0, height = 0; // the output size in pixels; 0 when nothing was started
    double durationSec = 0.0;  // a video's length; 0 for screenshots
};

} // namespace pelun::sulvo
