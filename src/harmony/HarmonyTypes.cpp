// Chord symbols and interval sets of ChordSpec.
#include "harmony/HarmonyTypes.h"

namespace Qord
{

// Both methods look the quality up in the shared table; the symbol adds a slash and bass name only
// when the folded bass differs from the folded root.
std::string ChordSpec::getDisplayName (bool preferFlats) const
{
    const auto& names = preferFlats ? kFlatNames : kSharpNames;
    const int root = foldPitchClass (rootPc);
    const int bass = foldPitchClass (bassPc);
    std::string text = names[static_cast<std::size_t> (root)];
    text += qualityInfo (quality).suffix;
    if (bass != root)
        (text += '/') += names[static_cast<std::size_t> (bass)];
    return text;
}

std::vector<int> ChordSpec::getIntervalStructure() const
{
    const auto& info = qualityInfo (quality);
    // Copies just the first size entries, the ones that belong to this quality.
    return { info.intervals.begin(), info.intervals.begin() + info.size };
}

} // namespace Qord
