/*
 * Decides whether a plug-in is this product by independent tests in turn, first name with
 * manufacturer, then the file or identifier text. One match is enough, so empty names leave the
 * later tests to decide.
 */
#include "hosting/SelfPluginCheck.h"

namespace pelun::sulvo
{
namespace
{
constexpr const char* kSelfNames[] = { "Sulvo", "Sulvo FX", "SulvoFX" };

// "Sulvo.vst3" does not occur inside "Sulvo FX.vst3", so each build needs its own entry per
// format.
constexpr const char* kSelfBundleNames[] = {
    "Sulvo.component", "Sulvo.vst3", "Sulvo.clap", "Sulvo.lv2",
    "Sulvo FX.component", "Sulvo FX.vst3", "Sulvo FX.clap", "Sulvo FX.lv2",
};

template <typename Texts>
bool anyEqualsIgnoringCase (const juce::String& text, const Texts& candidates)
{
    for (const auto* candidate : candidates)
        if (text.equalsIgnoreCase (candidate))
            return true;
    return false;
}
} // namespace

bool isSelfSulvoPlugin (const juce::String& name, const juce::String& manufacturer,
                        const juce::String& fileOrIdentifier)
{
    if (anyEqualsIgnoringCase (name, kSelfNames) && manufacturer.containsIgnoreCase ("Pelun"))
        return true;

    if (fileOrIdentifier.containsIgnoreCase (kSelfBundleIdentifier))
        return true;

    // Found anywhere in the text, so a full path to the bundle matches too.
    for (const auto* bundle : kSelfBundleNames)
        if (fileOrIdentifier.containsIgnoreCase (bundle))
            return true;

    // The Audio Unit codes compare with case, as the system does.
    if (fileOrIdentifier.contains ("Plnq") && (fileOrIdentifier.contains ("Slvi") || fileOrIdentifier.contains ("SlvF")))
        return true;

    // Compared whole, so a longer URI that only begins with one of these does not match.
    return anyEqualsIgnoringCase (fileOrIdentifier, kSelfLv2Uris);
}

} // namespace pelun::sulvo
