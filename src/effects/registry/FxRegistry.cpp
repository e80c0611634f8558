// Name, knob and sub-mode look-ups of the effect algorithms (message thread).
#include "effects/registry/FxRegistry.h"

#include "patch/EffectiveKnob.h"

namespace pelun::sulvo::fx
{

// Resolves a module to a table index and reads its knobs and sub-mode by that algorithm's row.
// fxTypeOf passes the name from fxEffectName to this linear scan; fxKnobOf and fxSubModeOf then
// follow the row's own function where it has one.
int fxTypeIndex (std::string_view name) noexcept
{
    for (int i = 0; i < kNumFxAlgorithms; ++i)
        if (kFxAlgorithms[static_cast<std::size_t> (i)].name == name)
            return i;
    return FxAlgorithms::indexOf<FilterFx>();
}

juce::String fxEffectName (const ModuleDesc& desc)
{
    return desc.type == "fx" ? desc.fxEngine : desc.type;
}

int fxTypeOf (const ModuleDesc& desc)
{
    return fxTypeIndex (fxEffectName (desc).toStdString());
}

// knob indexes the row unchecked, so it must stay below kMaxFxSlots.
float plainKnob (const FxAlgorithmInfo& row, const ModuleDesc& desc, std::size_t knob)
{
    const auto& [key, def] = row.params[knob];
    return effectiveKnob (desc, key, def);
}

float fxKnobOf (const FxAlgorithmInfo& info, const ModuleDesc& desc, std::size_t knob)
{
    return info.bindKnob != nullptr ? info.bindKnob (info, desc, knob) : plainKnob (info, desc, knob);
}

int fxSubModeOf (const FxAlgorithmInfo& info, const ModuleDesc& desc)
{
    if (info.decodeSubMode != nullptr)
        return info.decodeSubMode (desc);
    if (info.subModeField == nullptr)
        return -1;
    const auto text = (desc.*info.subModeField).toStdString();
    // Unused name slots are empty and skipped; otherwise an empty field would match the filter's
    // fourth slot and give 4 instead of 0.
    for (std::size_t i = 0; i < info.subModeNames.size(); ++i)
        if (! info.subModeNames[i].empty() && info.subModeNames[i] == text)
            return static_cast<int> (i) + 1;
    return 0;
}

} // namespace pelun::sulvo::fx
