// A web view without a display: serves the bridge over loopback, records what the component did.
#pragma once

#include "editor/BridgeCore.h"
#include "editor/LoopbackBridgeServer.h"

#include <vector>

namespace pelun::sulvo::test
{

class HeadlessWebView final : public BridgeWebView
{
public:
    struct Event
    {
        juce::String name;
        juce::var payload;
        bool delivered;      // false when the view was hidden
    };

    /** Starts serving at once; visible from the start, as the component's web view is. */
    explicit HeadlessWebView (BridgeOptions options);

    void goToURL (const juce::String& url) override;
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload) override;
    juce::String getResourceProviderRoot() const override { return server.getRoot(); }

    void setVisible (bool shouldBeVisible) noexcept { visible = shouldBeVisible; }
    bool isVisible() const noexcept { return visible; }

    LoopbackBridgeServer& getServer() noexcept { return server; }

    std::vector<juce::String> navigations;          // addresses loaded, in order
    std::vector<juce::String> refusedNavigations;   // addresses outside the root
    std::vector<Event> events;

private:
    LoopbackBridgeServer server;
    bool visible = true;
};

} // namespace pelun::sulvo::test
