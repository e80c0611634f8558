// Unpredictable bytes from the kernel, for tokens and temporary names.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** numBytes bytes from the kernel's generator as lower-case hex (two digits a byte); empty when
    the kernel gives none. */
juce::String secureRandomHex (size_t numBytes);

} // namespace pelun::sulvo
