#include "patch/EffectiveKnob.h"

#include "dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

float effectiveKnob (const ModuleDesc& desc, std::string_view key, float def)
{
    const auto k = juce::String::fromUTF8 (key.data(), (int) key.size());
    // A value that is not finite reaching a knob would poison the filter memories behind it.
    float v = def;
    if (const auto it = desc.params.find (k); it != desc.params.end())
        v = dsp::finiteOr (it->second, def);
    if (const auto it = desc.modOffsets.find (k); it != desc.modOffsets.end())
        v += dsp::finiteOr (it->second, 0.0f);
    return std::clamp (dsp::finiteOr (v, 0.0f), 0.0f, 1.0f);
}

} // namespace pelun::sulvo
