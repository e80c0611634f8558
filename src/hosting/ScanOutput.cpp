/*
 * Converts plug-in descriptions to marked XML text and back, so they can pass through a child
 * process's standard output. The markers let the reader ignore whatever else was printed before or
 * after them. Reading checks size, markers and encoding in turn before the XML is parsed, and a
 * failed check gives an empty array.
 */
#include "hosting/ScanOutput.h"

namespace pelun::sulvo
{
namespace
{
juce::String toJuce (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

juce::String formatScanOutput (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::XmlElement root ("PLUGINS");
    for (const auto* description : found)
        root.addChildElement (description->createXml().release());

    return toJuce (kScanBeginMarker) + "\n"
         + root.toString (juce::XmlElement::TextFormat().withoutHeader()) + "\n"
         + toJuce (kScanEndMarker) + "\n";
}

juce::Array<juce::PluginDescription> parseScanOutput (std::string_view output)
{
    if (output.size() > kMaxScanOutputBytes)
        return {};

    const auto begin = output.find (kScanBeginMarker);
    const auto end = output.find (kScanEndMarker);
    if (begin == std::string_view::npos || end == std::string_view::npos || end <= begin)
        return {};

    const auto inner = output.substr (begin + kScanBeginMarker.size(), end - begin - kScanBeginMarker.size());
    // Checked before toJuce(), because String::fromUTF8 expects valid UTF-8.
    if (! juce::CharPointer_UTF8::isValidString (inner.data(), (int) inner.size()))
        return {};

    const auto xml = parseUntrustedXml (toJuce (inner).trim());
    if (xml == nullptr)
        return {};

    juce::Array<juce::PluginDescription> found;
    for (const auto* child : xml->getChildIterator())
    {
        juce::PluginDescription description;
        // A child that doesn't load is skipped, and the others are still returned.
        if (description.loadFromXml (*child))
            found.add (description);
    }
    return found;
}

} // namespace pelun::sulvo
