// The web-view factory every editor of the process uses unless it is handed another: the
// platform's view, or what a test program installs once at start-up.
#pragma once

#include "editor/WebViewFactory.h"

namespace pelun::sulvo
{

/** The factory set last; createPlatformWebView until one is set. Any thread. */
WebViewFactory getDefaultWebViewFactory();

/** Replaces the process's factory; an empty one restores createPlatformWebView. */
void setDefaultWebViewFactory (WebViewFactory factory);

} // namespace pelun::sulvo
