// How large a patch may be.
#include "patch/PatchBounds.h"

namespace pelun::sulvo
{
namespace
{
int countObjects (const juce::var& list)
{
    int count = 0;
    // A value that is no array counts 0. Elements that are not objects are passed over, as the
    // decoders do, so [{}, null, {}] counts 2.
    if (const auto* items = list.getArray())
        for (const auto& item : *items)
            if (item.getDynamicObject() != nullptr)
                ++count;
    return count;
}

juce::String tooMany (int count, int most, const char* what)
{
    return "The patch has " + juce::String (count) + " " + what + "; a patch may have at most " + juce::String (most);
}
} // namespace

juce::String patchBoundsError (const juce::var& modules, const juce::var& cables)
{
    // Modules are tested first, so a patch over both limits reports only them. Exactly 256 still
    // passes.
    if (const auto count = countObjects (modules); count > kMaxPatchModules)
        return tooMany (count, kMaxPatchModules, "modules");
    if (const auto count = countObjects (cables); count > kMaxPatchCables)
        return tooMany (count, kMaxPatchCables, "cables");
    return {};
}

} // namespace pelun::sulvo
