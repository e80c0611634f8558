/*
 * Keeps one process-wide web-view factory behind a mutex: the getter returns a copy taken under
 * the lock, so callers run it with the lock released and a later replacement leaves their copy
 * unchanged.
 */
#include "editor/DefaultWebViewFactory.h"

#include <mutex>

namespace pelun::sulvo
{

namespace
{
std::mutex& factoryLock()
{
    static std::mutex lock;
    return lock;
}

WebViewFactory& installedFactory()
{
    static WebViewFactory factory;
    return factory;
}
} // namespace

WebViewFactory getDefaultWebViewFactory()
{
    const std::lock_guard<std::mutex> hold (factoryLock());
    if (auto& f = installedFactory())
        return f;
    return [] (BridgeOptions options) { return createPlatformWebView (std::move (options)); };
}

void setDefaultWebViewFactory (WebViewFactory factory)
{
    const std::lock_guard<std::mutex> hold (factoryLock());
    installedFactory() = std::move (factory);
}

} // namespace pelun::sulvo
