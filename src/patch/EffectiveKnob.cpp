#include "patch/EffectiveKnob.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
// A non-finite value reaching a knob would poison the filter memories behind it.
float finiteKnobOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

float effectiveKnob (const ModuleDesc& desc, std::string_view key, float def)
{
    const auto k = juce::String::fromUTF8 (key.data(), (int) key.size());
    float v = def;
    if (const auto it = desc.params.find (k); it != desc.params.end())
        v = finiteKnobOr (it->second, def);
    if (const auto it = desc.modOffsets.find (k); it != desc.modOffsets.end())
        v += finiteKnobOr (it->second, 0.0f);
    return std::clamp (finiteKnobOr (v, 0.0f), 0.0f, 1.0f);
}

} // namespace pelun::sulvo
