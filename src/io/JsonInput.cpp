#include "io/JsonInput.h"

#include <array>
#include <climits>

namespace pelun::sulvo
{

namespace
{
using TextPointer = juce::String::CharPointerType;

// JUCE's JSONParser walked step for step, with a stack of container kinds where it recurses. Every
// pointer move copies the parser's, quirks included: either quote opens a string, and after a '-'
// any one character is read as the first digit, so "-]" and "-\"" are numbers, not a closer and a
// string. A guard that reads the text any other way lets nesting through. The parser stops at its
// first error, so the scan stops there too: nothing after it is ever parsed.
class JsonDepthScan
{
public:
    JsonDepthScan (TextPointer text, int maxNesting) noexcept
        : p (text), limit (juce::jlimit (0, kMaxJsonNesting, maxNesting)) {}

    int scanDocument() noexcept
    {
        skipWhitespace();
        const auto c = readChar();
        if (c != '{' && c != '[')
            return 0;

        if (! open (c == '{'))
            return deepest;
        for (;;)
        {
            // At the top of a container's loop, or just after one of its values.
            const auto step = inObject[(std::size_t) depth - 1] ? objectStep() : arrayStep();
            if (step == Step::stop || depth == 0)
                return deepest;
        }
    }

private:
    enum class Step { carryOn, stop };
    enum class Value { done, opened, stop };

    TextPointer p;
    int limit, depth = 0, deepest = 0;
    bool afterValue = false;
    std::array<bool, kMaxJsonNesting + 1> inObject {};

    void skipWhitespace() noexcept           { p = p.findEndOfWhitespace(); }
    juce::juce_wchar readChar() noexcept     { return p.getAndAdvance(); }
    bool matchIf (char c) noexcept           { if (*p == (juce::juce_wchar) c) { ++p; return true; } return false; }

    bool open (bool object) noexcept
    {
        deepest = juce::jmax (deepest, ++depth);
        if (depth > limit)
            return false;
        inObject[(std::size_t) depth - 1] = object;
        afterValue = false;
        return true;
    }

    Step close() noexcept
    {
        --depth;
        afterValue = true;
        return Step::carryOn;
    }

    bool readString (juce::juce_wchar quote) noexcept
    {
        for (;;)
        {
            auto c = readChar();
            if (c == quote)
                return true;
            if (c == '\\')
            {
                c = readChar();
                if (c == 'u')
                {
                    c = 0;
                    for (int i = 0; i < 4; ++i)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (readChar());
                        if (digit < 0)
                            return false;
                        c = (juce::juce_wchar) ((c << 4) + digit);
                    }
                }
            }
            if (c == 0)
                return false;
        }
    }

    bool readNumber() noexcept
    {
        const auto start = p;
        // The parser takes any character as the first digit; the terminator would send it past the
        // end of the text, so such text counts as deeper than any limit.
        if (readChar() == 0)
        {
            deepest = INT_MAX;
            return false;
        }
        for (;;)
        {
            const auto last = p;
            const auto c = readChar();
            if (c >= '0' && c <= '9')
                continue;
            if (c == 'e' || c == 'E' || c == '.')
            {
                p = start;
                juce::CharacterFunctions::readDoubleValue (p);
                return true;
            }
            if (juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                p = last;
                return true;
            }
            return false;
        }
    }

    // parseAny: a value, or the opening of a container whose loop comes next.
    Value readValue() noexcept
    {
        skipWhitespace();
        switch (readChar())
        {
            case '{':   return open (true) ? Value::opened : Value::stop;
            case '[':   return open (false) ? Value::opened : Value::stop;
            case '"':   return readString ('"') ? Value::done : Value::stop;
            case '\'':  return readString ('\'') ? Value::done : Value::stop;
            case '-':   skipWhitespace(); return readNumber() ? Value::done : Value::stop;
            case 't':   return matchIf ('r') && matchIf ('u') && matchIf ('e') ? Value::done : Value::stop;
            case 'f':   return matchIf ('a') && matchIf ('l') && matchIf ('s') && matchIf ('e') ? Value::done : Value::stop;
            case 'n':   return matchIf ('u') && matchIf ('l') && matchIf ('l') ? Value::done : Value::stop;
            default:    break;
        }
        --p;
        if (*p >= '0' && *p <= '9')
            return readNumber() ? Value::done : Value::stop;
        return Value::stop;
    }

    Step afterReading (Value value) noexcept
    {
        if (value == Value::stop)
            return Step::stop;
        afterValue = value == Value::done;
        return Step::carryOn;
    }

    // Just after a value: true when a comma leads to the next one; else ended says whether the
    // container's closer ended it or the parser would stop.
    bool nextMember (char closer, Step& ended) noexcept
    {
        if (! afterValue)
            return true;
        skipWhitespace();
        if (matchIf (','))
        {
            afterValue = false;
            return true;
        }
        ended = matchIf (closer) ? close() : Step::stop;
        return false;
    }

    Step objectStep() noexcept
    {
        if (Step ended; ! nextMember ('}', ended))
            return ended;

        skipWhitespace();
        const auto c = readChar();
        if (c == '}')
            return close();
        if (c != '"')
            return Step::stop;

        if (matchIf ('"') || ! readString ('"'))    // an empty name is refused too
            return Step::stop;

        skipWhitespace();
        if (readChar() != ':')
            return Step::stop;
        return afterReading (readValue());
    }

    Step arrayStep() noexcept
    {
        if (Step ended; ! nextMember (']', ended))
            return ended;

        skipWhitespace();
        if (matchIf (']'))
            return close();
        if (p.isEmpty())
            return Step::stop;
        return afterReading (readValue());
    }
};
} // namespace

int jsonNestingDepth (const juce::String& text, int maxNesting) noexcept
{
    return JsonDepthScan (text.getCharPointer(), maxNesting).scanDocument();
}

JsonParseResult parseUntrustedJson (const juce::String& text, int maxNesting)
{
    JsonParseResult result;
    const auto limit = juce::jlimit (0, kMaxJsonNesting, maxNesting);
    if (const auto depth = jsonNestingDepth (text, limit); depth > limit)
    {
        result.error = depth == INT_MAX ? juce::String ("Invalid JSON: the text ends inside a number")
                                        : "JSON is nested deeper than " + juce::String (limit) + " levels";
        return result;
    }

    juce::var parsed;
    const auto status = juce::JSON::parse (text, parsed);
    if (status.failed())
    {
        result.error = "Invalid JSON: " + status.getErrorMessage();
        return result;
    }
    result.ok = true;
    result.value = std::move (parsed);
    return result;
}

namespace
{
/** Keeps what is written up to a bound and only counts the rest, so that a writer that cannot be
    stopped half way still costs no more memory than the bound. */
class BoundedTextStream final : public juce::OutputStream
{
public:
    explicit BoundedTextStream (juce::int64 bound) : maxBytes (bound) {}

    bool overflowed() const noexcept { return written > maxBytes; }
    juce::String text() const { return juce::String::fromUTF8 (static_cast<const char*> (kept.getData()), (int) kept.getDataSize()); }

    void flush() override {}
    juce::int64 getPosition() override { return written; }
    bool setPosition (juce::int64) override { return false; }

    bool write (const void* data, size_t numBytes) override
    {
        written += (juce::int64) numBytes;
        if (overflowed())
            return false;
        return kept.write (data, numBytes);
    }

    bool writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat) override
    {
        written += (juce::int64) numTimesToRepeat;
        if (overflowed())
            return false;
        return kept.writeRepeatedByte (byte, numTimesToRepeat);
    }

private:
    juce::int64 maxBytes, written = 0;
    juce::MemoryOutputStream kept;
};

std::optional<juce::String> writtenWithin (const juce::var& value, juce::int64 maxBytes, bool allOnOneLine, int decimalPlaces)
{
    // A juce::String holds at most INT_MAX bytes.
    BoundedTextStream out (std::min<juce::int64> (maxBytes, INT_MAX));
    juce::JSON::writeToStream (out, value, allOnOneLine, decimalPlaces);
    if (out.overflowed())
        return std::nullopt;
    return out.text();
}
} // namespace

std::optional<juce::String> jsonTextWithin (const juce::var& value, juce::int64 maxBytes, int maximumDecimalPlaces)
{
    if (auto indented = writtenWithin (value, maxBytes, false, maximumDecimalPlaces))
        return indented;
    return writtenWithin (value, maxBytes, true, maximumDecimalPlaces);
}

} // namespace pelun::sulvo
