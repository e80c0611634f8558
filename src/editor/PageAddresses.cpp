/*
 * Appends the query straight to the root, with osTheme first so that the optional flags after it
 * can begin with "&".
 */
#include "editor/PageAddresses.h"

namespace pelun::sulvo
{

juce::String makeStartAddress (const juce::String& root, bool dark, bool isPlugin, bool isFx)
{
    return root + "?osTheme=" + themeName (dark) + (isPlugin ? "&isPlugin=1" : "") + (isFx ? "&isFx=1" : "");
}

juce::String makeReloadAddress (const juce::String& root, bool dark, bool recover)
{
    return root + "?osTheme=" + themeName (dark) + (recover ? "&recover=1" : "");
}

} // namespace pelun::sulvo
