// Headless web view for the bridge tests.
#include "support/HeadlessWebView.h"

namespace pelun::sulvo::test
{

HeadlessWebView::HeadlessWebView (BridgeOptions options) : server (std::move (options))
{
    server.start();
}

void HeadlessWebView::goToURL (const juce::String& url)
{
    (server.isNavigationAllowed (url) ? navigations : refusedNavigations).push_back (url);
}

// An event emitted while the view is hidden is not queued: it stays in the record with delivered
// false, and showing the view later does not send it.
void HeadlessWebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    events.push_back ({ eventId.toString(), payload, visible });
    if (visible)
        server.sendEvent (eventId, payload);
}

} // namespace pelun::sulvo::test
