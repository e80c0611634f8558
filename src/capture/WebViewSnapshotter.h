// The pixels of the web view as the screen shows them: what a screenshot and every video frame
// are made from. The page's view is another process's window, which no component paint reaches.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace pelun::sulvo
{

class WebViewSnapshotter
{
public:
    virtual ~WebViewSnapshotter() = default;

    /** Pixels per point of the window that shows view; none when it is in no window. */
    virtual std::optional<double> windowScale (juce::Component& view) = 0;

    /** The view's area (its points, from its top left) at the window's pixels per point, with
        what is painted now: after the window's pending paints when afterScreenUpdates (a
        screenshot), as the screen is (a video frame, at up to 60 a second). A null image when the
        view is not on screen or the server gives nothing. Message thread. */
    virtual juce::Image snapshot (juce::Component& view, juce::Rectangle<float> area, bool afterScreenUpdates) = 0;
};

/** Reads the view's part of its X window from the server (shared memory where the server offers
    it and useSharedMemory, else a plain image request): the embedded page's pixels where nothing
    covers them. */
std::unique_ptr<WebViewSnapshotter> makeX11Snapshotter (bool useSharedMemory = true);

} // namespace pelun::sulvo
