// The addresses the editor loads its page from: the start address and the watchdog's reload.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

inline juce::String themeName (bool dark) { return dark ? "dark" : "light"; }

/** root + "?osTheme=dark|light", then "&isPlugin=1" and "&isFx=1" as flagged. */
juce::String makeStartAddress (const juce::String& root, bool dark, bool isPlugin, bool isFx);

/** root + "?osTheme=dark|light", then "&recover=1" once the page had been ready; the flags stay
    with "getHostInfo". */
juce::String makeReloadAddress (const juce::String& root, bool dark, bool recover);

} // namespace pelun::sulvo
