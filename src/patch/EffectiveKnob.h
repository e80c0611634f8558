// The value a node plays for one knob of a module: the patch's setting plus the live modulation.
#pragma once

#include "patch/PatchDescriptors.h"

#include <string_view>

namespace pelun::sulvo
{

/** params[key] (or def) plus modOffsets[key], clamped to 0..1; a non-finite setting counts as def,
    a non-finite offset as none. Message thread: it builds a juce::String from the key. */
float effectiveKnob (const ModuleDesc& desc, std::string_view key, float def);

} // namespace pelun::sulvo
