/*
 * Supplies no web view: the factory returns null whatever the options.
 */
#include "editor/WebViewFactory.h"

namespace pelun::sulvo
{

std::unique_ptr<BridgeWebView> createPlatformWebView (BridgeOptions)
{
    return nullptr;
}

} // namespace pelun::sulvo
