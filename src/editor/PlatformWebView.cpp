// The editor page in the system's web engine: JUCE's browser component (WebKitGTK in a child
// process, embedded over XEmbed) loading from a loopback bridge server that this view owns.
#include "editor/WebViewFactory.h"
#include "editor/LoopbackBridgeServer.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>

namespace pelun::sulvo
{
namespace
{

/** The browser component, kept on the bridge's own addresses. */
class BridgeBrowser final : public juce::WebBrowserComponent
{
public:
    explicit BridgeBrowser (const LoopbackBridgeServer& serverToAsk) : server (serverToAsk) {}

    // Every main-frame navigation, the page's own links and scripts included, asks here first.
    bool pageAboutToLoad (const juce::String& newURL) override { return server.isNavigationAllowed (newURL); }

    // JUCE would show the error as a data: page, which the rule above refuses anyway; the editor's
    // splash and watchdog deal with a page that does not come.
    bool pageLoadHadNetworkError (const juce::String&) override { return false; }

private:
    const LoopbackBridgeServer& server;
};

class LinuxBridgeWebView final : public BridgeWebView
{
public:
    explicit LinuxBridgeWebView (BridgeOptions options) : server (std::move (options)) {}

    /** Starts the server and the web engine's child; false when either cannot run. */
    bool open()
    {
        if (! server.start())
            return false;

        // Creating the browser starts the child and waits for its window (about 0.6 s). Without a
        // web engine, or when the child dies before showing a window, JUCE embeds nothing.
        browser = std::make_unique<BridgeBrowser> (server);
        return browser->getNumChildComponents() > 0;
    }

    ~LinuxBridgeWebView() override
    {
        // The browser first: its child is told to quit and is reaped while the server still
        // answers the page's last requests; then the server stops.
        browser.reset();
        server.stop();
    }

    void goToURL (const juce::String& url) override
    {
        if (server.isNavigationAllowed (url))
            browser->goToURL (url);
    }

    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload) override
    {
        // On Linux a hidden browser keeps its page loaded, but events follow the rule of every
        // platform: sent while the view shows, dropped (never queued) while it does not.
        if (browser->isShowing())
            server.sendEvent (eventId, payload);
    }

    juce::String getResourceProviderRoot() const override { return server.getRoot(); }

    juce::Component* getViewComponent() noexcept override { return browser.get(); }

private:
    LoopbackBridgeServer server;
    std::unique_ptr<BridgeBrowser> browser;
};

bool hasDisplay()
{
    // The web engine's child opens $DISPLAY itself; JUCE must have reached an X server too, or
    // there is no window to embed the page in.
    const auto* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != '\0'
        && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

} // namespace

std::unique_ptr<BridgeWebView> createPlatformWebView (BridgeOptions options)
{
    if (! hasDisplay())
        return nullptr;

    auto view = std::make_unique<LinuxBridgeWebView> (std::move (options));
    if (! view->open())
        return nullptr;
    return view;
}

void configureTransparentMacWebView (juce::Component&)
{
    // The page's window is an opaque X window that no toolkit here can make see-through: the
    // editor's splash shows until that window is mapped over it.
}

} // namespace pelun::sulvo
