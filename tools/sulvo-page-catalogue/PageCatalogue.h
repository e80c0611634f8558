// The editor page's table of module types, ports and knobs, made from the code's own type and
// parameter tables so that the page never keeps a second copy.
#pragma once

#include "patch/ModuleTypes.h"

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** { "modules": [ { type, label, kind, ports, params (, engines, defaultEngine) } ] } for every
    row of types, in table order. kind is the palette's class: "source", "effect", "midi",
    "controller" or "fixed" (the master). */
juce::var buildPageCatalogue (const ModuleTypeTable& types);

/** The catalogue as the page loads it. */
juce::String pageCatalogueJson (const ModuleTypeTable& types);

/** A knob's label from its key, as the page shows it: "grainSize" -> "Grain size". */
juce::String knobLabel (std::string_view key);

} // namespace pelun::sulvo
