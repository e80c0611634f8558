/*
 * Refuses XML that would take JUCE's recursive parser too deep, before that parser sees it. The
 * binary entry point checks its header and hands the text to the text entry point, which turns
 * away document type declarations, measures the nesting and only then parses. The measuring scan
 * moves a single cursor through the text as the parser would and keeps the depth in an integer
 * instead of on the call stack. Once the depth passes the limit, its loops give up, and the result
 * is above the limit, which is all the caller needs to refuse the text.
 */
#include "io/XmlInput.h"

#include <cstring>
#include <iterator>

namespace pelun::sulvo
{
namespace
{
using TextPointer = juce::String::CharPointerType;

// JUCE's XmlDocument walked step for step, with a depth counter where it recurses. Every pointer
// move copies the parser's, including its quirks: it carries on after most errors, a named entity
// it does not know becomes its own name, and a name that starts with '<' is then parsed as
// elements. A guard that reads the text any other way lets nesting through (a stray quote once did).
class XmlDepthScan
{
public:
    // baseDepth is the depth already reached around this text: 0 for a document, the enclosing
    // element's depth for an entity's text. stopAbove is the deepest level still accepted.
    XmlDepthScan (TextPointer text, int baseDepth, int stopAbove) noexcept
        : input (text), depthOffset (baseDepth), limit (stopAbove) {}

    int scanDocument() noexcept
    {
        // Empty text, or an XML header without its "?>", has no element to descend into and counts
        // as depth 0.
        if (input.isEmpty())
            return 0;

        skipNextWhiteSpace();
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            const auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
            if (headerEnd.isEmpty())
                return 0;
            input = headerEnd + 2;
            skipNextWhiteSpace();
        }
        scanElement();
        return deepest;
    }

    // A named entity's text parsed as elements: every element in it, one after the other.
    int scanEntityElements() noexcept
    {
        // Ends when no further element starts or the limit is passed. An entity's text may hold
        // several elements side by side, unlike a document, where only the first is read.
        while (scanElement() && ! stopped()) {}
        return deepest;
    }

private:
    // closed covers a self-closing tag and also a start tag broken off by an error: in both cases
    // no children are read for it. open means the tag ended with '>' and its children follow. none
    // means no element was found.
    enum class Start { none, closed, open };

    TextPointer input;
    // Once set it stays set, so each open element ends at its next step and the scan unwinds.
    bool outOfData = false;
    const int depthOffset, limit;
    int deepest = 0;

    // The limit itself is allowed: with limit 3, depth 3 goes on and depth 4 stops.
    bool stopped() const noexcept { return deepest > limit; }

    void reach (int depth) noexcept { deepest = juce::jmax (deepest, depthOffset + depth); }

    // INT_MAX lies above any smaller limit, so stopped() turns true at once and the caller refuses
    // the text. It marks input that cannot be given a real depth: the parser would run past its
    // end, or would loop without moving.
    void overrun() noexcept { deepest = INT_MAX; }
    void endless() noexcept { deepest = INT_MAX; }

    // The parser's own table below 160, its character class above.
    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        static constexpr juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
        // Each word holds 32 characters: c >> 5 picks the word and c & 31 the bit, so 'A' (65) is
        // bit 1 of word 2. The five words end at 159.
        if ((int) c < (int) std::size (legalChars) * 32)
            return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    static TextPointer findEndOfToken (TextPointer p) noexcept
    {
        while (isIdentifierChar (*p))
            ++p;
        return p;
    }

    juce::juce_wchar readNextChar() noexcept
    {
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            // Stepping back keeps the cursor on the terminating zero, so later reads find the end
            // again instead of memory behind the text.
            --input;
        }
        return c;
    }

    void skipNextWhiteSpace() noexcept
    {
        // Comments and processing instructions count as white space and may follow one another, so
        // the loop runs until something else comes up. A comment or instruction left unclosed ends
        // the data.
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }
            if (*input != '<')
                return;

            if (input[1] == '!' && input[2] == '-' && input[3] == '-')
            {
                input += 4;
                const auto close = input.indexOf (juce::CharPointer_ASCII ("-->"));
                if (close < 0) { outOfData = true; return; }
                // close counts from after the "<!--", so the three characters of "-->" are added:
                // in "<!--a-->" close is 1 and the cursor moves 4, just past the '>'.
                input += close + 3;
                continue;
            }
            if (input[1] == '?')
            {
                input += 2;
                const auto close = input.indexOf (juce::CharPointer_ASCII ("?>"));
                if (close < 0) { outOfData = true; return; }
                input += close + 2;
                continue;
            }
            return;
        }
    }

    // The entity's text when it is a name the parser would hand back as text, else empty.
    juce::String readEntity() noexcept
    {
        // The cursor stands on the '&' when this is called.
        ++input;
        for (const auto* known : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) std::strlen (known);
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (known), length) == 0)
            {
                input += length;
                return {};
            }
        }

        if (*input == '#')
        {
            ++input;
            if (*input == 'x' || *input == 'X')
            {
                ++input;
                // Stops at the ';', at the first character that is no hex digit, or at the ninth
                // digit. In "&#x41;" that is the ';', which is then stepped over; in "&#x41" at
                // the end of the text it is the terminating zero, which must not be.
                for (int digits = 0; input[0] != ';'; ++input)
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++digits > 8)
                        break;

                // The parser steps over whatever stopped it, the terminator included.
                if (*input == 0) { overrun(); return {}; }
                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                // Characters are counted here without checking that they are digits. The ';' or
                // the thirteenth character ends the number and is stepped over, while the end of
                // the text returns with the cursor still on it.
                for (int digits = 0;; ++input)
                {
                    if (input[0] == 0) return {};
                    if (input[0] == ';' || ++digits > 12) break;
                }
                ++input;
            }
            return {};
        }

        // The name runs to the next ';' however far away, across tags as well: "&<a><b>;" gives
        // back "<a><b>", which readChildStep then scans as elements.
        const auto semicolon = input.indexOf ((juce::juce_wchar) ';');
        if (semicolon < 0)
        {
            outOfData = true;
            return {};
        }
        const auto nameStart = input;
        input += semicolon + 1;
        return juce::String (nameStart, (size_t) semicolon);
    }

    void readQuotedString() noexcept
    {
        const auto quote = readNextChar();
        while (! outOfData)
        {
            const auto c = readNextChar();
            if (c == quote)
                return;
            --input;

            if (c == '&')
            {
                // The text is dropped because an attribute holds no elements, but the cursor must
                // still move as the parser's does, and a cut-off hex number can still raise the
                // depth to INT_MAX.
                readEntity();
                if (stopped()) return;
                continue;
            }
            for (;;)
            {
                const auto character = *input;
                if (character == quote) { ++input; return; }
                if (character == '&')   break;
                if (character == 0)     { outOfData = true; break; }
                ++input;
            }
        }
    }

    // readNextElement up to the end of its start tag.
    Start readElementStart() noexcept
    {
        skipNextWhiteSpace();
        if (outOfData || *input != '<')
            return Start::none;

        ++input;
        auto endOfToken = findEndOfToken (input);
        if (endOfToken == input)
        {
            // White space or comments may stand between '<' and the name, so "< a>" opens an
            // element too.
            skipNextWhiteSpace();
            endOfToken = findEndOfToken (input);
            if (endOfToken == input)
                return Start::none;
        }
        input = endOfToken;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = *input;
            if (c == '/' && input[1] == '>') { input += 2; return Start::closed; }
            if (c == '>')                    { ++input;    return Start::open; }
            // From here on a malformed attribute ends the tag as closed, not as none: the element
            // still counts as read, and its parent carries on from where the cursor stopped.
            if (! isIdentifierChar (c))
                return Start::closed;

            input = findEndOfToken (input);
            skipNextWhiteSpace();
            if (readNextChar() != '=')
                return Start::closed;

            skipNextWhiteSpace();
            if (*input != '"' && *input != '\'')
                return Start::closed;

            readQuotedString();
            if (stopped()) return Start::closed;
        }
    }

    enum class Step { carryOn, endOfChildren };

    // One turn of readChildElements' loop at the given depth; a child that opens raises depth.
    Step readChildStep (int& depth) noexcept
    {
        // Kept for two uses below: text is read again from here, and a text run that ends without
        // leaving this place has made no progress.
        const auto preWhitespaceInput = input;
        skipNextWhiteSpace();
        if (outOfData)
            return Step::endOfChildren;

        if (*input == '<')
        {
            if (input[1] == '/')
            {
                // The name in the closing tag is not compared, so any closing tag ends the
                // innermost open element. Without a '>' the cursor stays put, and the enclosing
                // elements end at the same spot.
                if (const auto close = input.indexOf ((juce::juce_wchar) '>'); close >= 0)
                    input += close + 1;
                return Step::endOfChildren;
            }
            if (input[1] == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
            {
                // Nine characters make up "<![CDATA[". What follows is skipped up to "]]>", so
                // tags inside it add no depth.
                input += 9;
                for (;; ++input)
                {
                    if (*input == 0) { outOfData = true; break; }
                    if (*input == ']' && input[1] == ']' && input[2] == '>') { input += 3; break; }
                }
                return Step::carryOn;
            }

            const auto start = readElementStart();
            if (start == Start::none)
                return Step::endOfChildren;
            // This is where the parser would recurse. The next steps read the new child's children
            // until it ends: "<a><b><c/></b></a>" goes 1, 2, then back to 1 and 0, and the
            // self-closed c adds nothing.
            if (start == Start::open)
                reach (++depth);
            return Step::carryOn;
        }

        input = preWhitespaceInput;
        for (;;)
        {
            const auto c = *input;
            if (c == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    const auto close = input.indexOf (juce::CharPointer_ASCII ("-->"));
                    if (close < 0) { outOfData = true; return Step::endOfChildren; }
                    input += close + 3;
                    continue;
                }
                // A processing instruction before text: the parser comes back here having read
                // nothing, for ever.
                if (input == preWhitespaceInput)
                {
                    endless();
                    return Step::endOfChildren;
                }
                return Step::carryOn;
            }
            if (c == 0)
            {
                outOfData = true;
                return Step::endOfChildren;
            }

            if (c == '&')
            {
                const auto entity = readEntity();
                if (stopped())
                    return Step::endOfChildren;
                if (entity.startsWithChar ('<') && entity[1] != 0)
                {
                    // The entity's elements sit inside the current one: at depth 2, "&<x><y>;"
                    // reaches 4. This recursion goes one level only, because the text was cut at
                    // its first ';' and so cannot hold another complete named entity.
                    XmlDepthScan inner (entity.getCharPointer(), depthOffset + depth, limit);
                    deepest = juce::jmax (deepest, inner.scanEntityElements());
                    if (stopped())
                        return Step::endOfChildren;
                }
                continue;
            }

            // The run stops on '<' or '&' without consuming it, so the loop around it decides what
            // comes next.
            for (;; ++input)
            {
                auto next = *input;
                if (next == '\r' && input[1] == '\n')
                    continue;
                if (next == '<' || next == '&')
                    break;
                if (next == 0)
                {
                    outOfData = true;
                    return Step::endOfChildren;
                }
            }
        }
    }

    // readNextElement (true): the element and everything inside it, with a counter for the stack.
    bool scanElement() noexcept
    {
        const auto start = readElementStart();
        if (start == Start::none)
            return false;
        if (start == Start::closed)
            return true;

        // The opened element is level 1. The counter stands in for the parser's call stack, so a
        // deeply nested document does not deepen this scan's own stack.
        int depth = 1;
        reach (depth);
        while (depth > 0 && ! stopped())
            if (readChildStep (depth) == Step::endOfChildren)
                --depth;
        return true;
    }
};
} // namespace

// The depth is exact up to stopAbove; beyond that it is stopAbove + 1 or INT_MAX. Ten nested
// elements with stopAbove 3 give 4. A self-closing element adds no level, so "<a/>" alone gives 0.
int xmlNestingDepth (const juce::String& text, int stopAbove) noexcept
{
    return XmlDepthScan (text.getCharPointer(), 0, stopAbove).scanDocument();
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    // The declaration is looked for in the whole text, so one inside a comment or CDATA is refused
    // too. It could define entities, whose replacement text the depth scan does not expand. The
    // scan must come before the parser below, which recurses for each level.
    if (text.containsIgnoreCase ("<!DOCTYPE") || xmlNestingDepth (text, kMaxXmlNesting) > kMaxXmlNesting)
        return {};

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseUntrustedXmlFromBinary (const void* data, int sizeInBytes)
{
    // The layout of copyXmlToBinary: a magic number, the text's length, the UTF-8 text.
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    // The order matters: the first four bytes are read only once the pointer and the size are
    // known to allow it. A block of eight bytes or fewer has no room for text behind the header.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    // Stored lengths above INT_MAX turn negative here and are refused along with zero.
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    // The stored length is held to the bytes really there: a 20-byte block that claims 100 yields
    // at most 12 bytes of text.
    return parseUntrustedXml (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length)));
}

} // namespace pelun::sulvo
