// The one door for XML that comes from outside (host state, scanner output, the plug-in cache).
#pragma once

#include <juce_core/juce_core.h>

#include <climits>
#include <memory>

namespace pelun::sulvo
{

/** Deepest XML accepted from outside: nothing we read nests more than three deep, and JUCE's
    parser, its element destructor and its writer all recurse once per level. */
inline constexpr int kMaxXmlNesting = 32;

/** Parses XML from outside the process: refuses documents nested deeper than kMaxXmlNesting and
    documents with a document type declaration (entity expansion) before JUCE's parser sees them.
    Null when refused or not XML. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

/** The XML element of a plug-in state blob, as JUCE's AudioProcessor::copyXmlToBinary writes it,
    read through parseUntrustedXml. Null for anything else. */
std::unique_ptr<juce::XmlElement> parseUntrustedXmlFromBinary (const void* data, int sizeInBytes);

/** How deep JUCE's XML parser would recurse on this text: the most elements whose children it
    reads at once. Reads the text with the parser's own rules (quotes, entities, comments, CDATA,
    the way it carries on after an error), so a stray quote cannot hide nesting. Counting stops
    once it passes stopAbove. Text on which the parser would read past its end, or loop for ever,
    counts as INT_MAX. */
int xmlNestingDepth (const juce::String& text, int stopAbove = INT_MAX) noexcept;

} // namespace pelun::sulvo
