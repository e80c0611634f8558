// Where the editor gets the view that shows its page: the system's web engine in the product, a
// headless view in tests.
#pragma once

#include "editor/BridgeCore.h"

#include <functional>
#include <memory>

namespace pelun::sulvo
{

using WebViewFactory = std::function<std::unique_ptr<BridgeWebView> (BridgeOptions)>;

/** The platform's view over the loopback bridge, serving what the options name. Null where the
    platform cannot make one (no display, no web engine): the editor then shows its splash alone. */
std::unique_ptr<BridgeWebView> createPlatformWebView (BridgeOptions options);

} // namespace pelun::sulvo
