// Name and sub-mode look-ups of the effect algorithms (message thread).
#include "effects/registry/FxRegistry.h"

namespace pelun::sulvo::fx
{

int fxTypeIndex (std::string_view name) noexcept
{
    for (int i = 0; i < kNumFxTypes; ++i)
        if (kFxAlgorithms[static_cast<std::size_t> (i)].name == name)
            return i;
    return static_cast<int> (FxType::filter);
}

juce::String fxEffectName (const ModuleDesc& desc)
{
    return desc.type == "fx" ? desc.fxEngine : desc.type;
}

int fxTypeOf (const ModuleDesc& desc)
{
    return fxTypeIndex (fxEffectName (desc).toStdString());
}

int fxSubModeOf (const FxAlgorithmInfo& info, const ModuleDesc& desc)
{
    switch (info.subModeRule)
    {
        case SubModeRule::none:
            return -1;
        case SubModeRule::byName:
        {
            const auto text = (desc.*info.subModeField).toStdString();
            for (std::size_t i = 0; i < info.subModeNames.size(); ++i)
                if (! info.subModeNames[i].empty() && info.subModeNames[i] == text)
                    return static_cast<int> (i) + 1;
            return 0;
        }
        case SubModeRule::aiactBits:
        {
            const auto& text = desc.fxSubMode;
            if (text.isEmpty())
                return 1;
            return (text.containsIgnoreCase ("comb") ? 1 : 0) + (text.containsIgnoreCase ("crush") ? 2 : 0)
                 + (text.containsIgnoreCase ("pump") ? 4 : 0);
        }
        case SubModeRule::utilityBits:
            return (desc.phaseInvert ? 1 : 0) + (desc.swapLR ? 2 : 0) + (desc.mono ? 4 : 0);
    }
    return -1;
}

} // namespace pelun::sulvo::fx
