// What the scanner program prints and how its output is read back: plug-in descriptions
// between two markers, as XML.
#pragma once

#include "io/XmlInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string_view>

namespace pelun::sulvo
{

inline constexpr std::string_view kScanBeginMarker = "<<<PELUN_SCAN_BEGIN>>>";
inline constexpr std::string_view kScanEndMarker = "<<<PELUN_SCAN_END>>>";

/** Most descriptions kept for one scanned file or identifier: room for the largest bundles of
    many plug-ins, not for one that lists itself thousands of times. */
inline constexpr int kMaxDescriptionsPerFile = 512;

/** Most scanner output read (1 MiB): a plug-in prints little, and more is refused. */
inline constexpr std::size_t kMaxScanOutputBytes = 1u << 20;

/** The scanner's whole output for a set of descriptions: the markers around one element whose
    children are the descriptions' XML. */
juce::String formatScanOutput (const juce::OwnedArray<juce::PluginDescription>& found);

/** The descriptions a scanner printed: the trimmed text between the first begin marker and the
    first end marker after it, parsed as XML; each child of its root that loads as a description.
    Empty for missing or reversed markers, text that is not XML, and output longer than
    kMaxScanOutputBytes. */
juce::Array<juce::PluginDescription> parseScanOutput (std::string_view output);

} // namespace pelun::sulvo
