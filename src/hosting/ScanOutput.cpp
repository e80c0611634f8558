#include "hosting/ScanOutput.h"

#include <algorithm>

namespace pelun::sulvo
{
namespace
{
juce::String toJuce (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

std::size_t findFrom (std::string_view text, std::string_view what, std::size_t from) noexcept
{
    return from >= text.size() ? std::string_view::npos : text.find (what, from);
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
    if (! juce::CharPointer_UTF8::isValidString (inner.data(), (int) inner.size()))
        return {};

    const auto xml = parseUntrustedXml (toJuce (inner).trim());
    if (xml == nullptr)
        return {};

    juce::Array<juce::PluginDescription> found;
    for (const auto* child : xml->getChildIterator())
    {
        juce::PluginDescription description;
        if (description.loadFromXml (*child))
            found.add (description);
    }
    return found;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE") || xmlNestingDepth (text) > kMaxXmlNesting)
        return {};

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

int xmlNestingDepth (const juce::String& text) noexcept
{
    const auto* raw = text.toRawUTF8();
    const std::string_view s (raw, text.getNumBytesAsUTF8());
    const auto skipPast = [&s] (std::size_t from, std::string_view closer)
    {
        const auto at = findFrom (s, closer, from);
        return at == std::string_view::npos ? s.size() : at + closer.size();
    };

    int depth = 0, deepest = 0;
    std::size_t i = 0;
    while (i < s.size())
    {
        if (s[i] != '<')                         { ++i; continue; }
        const auto rest = s.substr (i);
        if (rest.rfind ("<!--", 0) == 0)         { i = skipPast (i + 4, "-->"); continue; }
        if (rest.rfind ("<![CDATA[", 0) == 0)    { i = skipPast (i + 9, "]]>"); continue; }
        if (rest.rfind ("<?", 0) == 0)           { i = skipPast (i + 2, "?>"); continue; }
        if (rest.rfind ("<!", 0) == 0)           { i = skipPast (i + 2, ">"); continue; }
        if (rest.rfind ("</", 0) == 0)           { depth = std::max (0, depth - 1); i = skipPast (i + 2, ">"); continue; }

        // An opening tag: its end is the first '>' outside quotes.
        auto j = i + 1;
        char quote = 0;
        for (; j < s.size(); ++j)
        {
            const auto c = s[j];
            if (quote != 0)                      { if (c == quote) quote = 0; }
            else if (c == '"' || c == '\'')      quote = c;
            else if (c == '>')                   break;
        }

        const bool selfClosing = j < s.size() && s[j - 1] == '/';
        if (! selfClosing)
            deepest = std::max (deepest, ++depth);
        i = j + 1;
    }
    return deepest;
}

} // namespace pelun::sulvo
