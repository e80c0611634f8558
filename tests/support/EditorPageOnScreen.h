// Whether a window shows the editor page itself, read off the screen: for hosts that open the
// built plug-ins' editors and cannot ask the page.
#pragma once

#include "capture/WebViewSnapshotter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iterator>

namespace pelun::sulvo::test
{

/** Whether the window shows the editor page's own panels: its palette column in the page's panel
    colour of either theme. The splash under the page and the page's veil, which stays until the
    plug-in has answered "uiReady", show only the background there. */
inline bool showsThePagesPanels (juce::Component& window, WebViewSnapshotter& snapshotter)
{
    const auto image = snapshotter.snapshot (window, window.getLocalBounds().toFloat(), false);
    if (! image.isValid())
        return false;
    const juce::Colour panels[] { juce::Colour (0xff18181d), juce::Colour (0xffffffff) };
    for (const auto y : { 200, 400, 600 })
    {
        const auto pixel = image.getPixelAt (3, y);   // the palette's padding, left of its buttons
        if (std::find (std::begin (panels), std::end (panels), pixel) == std::end (panels))
            return false;
    }
    return true;
}

} // namespace pelun::sulvo::test
