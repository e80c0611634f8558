// Recognises this product's own plug-ins (either build, any format), which are never scanned,
// listed or hosted inside themselves.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The instrument build's bundle identifier; the effect build's starts with it. The plug-in
    targets set the same text. */
inline constexpr const char* kSelfBundleIdentifier = "com.pelunaudio.Sulvo";

/** The LV2 plug-in URIs of the two builds, as the plug-in targets set them. */
inline constexpr const char* kSelfLv2Uris[] = { "urn:pelun-audio:sulvo", "urn:pelun-audio:sulvo-fx" };

/** True when a plug-in is this product: named "Sulvo", "Sulvo FX" or "SulvoFX" by a manufacturer
    whose name holds "Pelun"; or a file or identifier holding the bundle identifier, one of the
    product's bundle names, its Audio Unit codes, or equal to one of its LV2 URIs. The scan passes
    an empty name and manufacturer. */
bool isSelfSulvoPlugin (const juce::String& name, const juce::String& manufacturer,
                        const juce::String& fileOrIdentifier);

} // namespace pelun::sulvo
