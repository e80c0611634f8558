// The update object: the one JSON object through which the page learns the update state.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun { class UpdateService; }

namespace pelun::sulvo
{

/** A fresh object from the service's current values, keys in the page's order; nothing cached. */
juce::var buildUpdateInfoVar (const UpdateService& service);

} // namespace pelun::sulvo
