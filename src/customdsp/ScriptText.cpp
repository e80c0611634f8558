// Text helpers of the script compiler.
#include "customdsp/ScriptText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelun::sulvo::customdsp
{
namespace
{
bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAsciiDigit (char c) noexcept { return c >= '0' && c <= '9'; }
// Going through unsigned char keeps bytes from 0x80 up positive where char is signed, so the range
// tests and shifts work.
unsigned byteAt (std::string_view s, std::size_t i) noexcept { return static_cast<unsigned char> (s[i]); }

// Does no checking of its own: utf8CharLength calls it after testing the lead byte, the bounds and
// the continuation bytes, and toUpperText passes only a non-zero length from there.
char32_t decodeAt (std::string_view s, std::size_t i, std::size_t length) noexcept
{
    const auto lead = byteAt (s, i);
    if (length == 1)
        return lead;
    // The shift leaves the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for
    // 4. For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9.
    char32_t cp = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (byteAt (s, i + k) & 0x3Fu);
    return cp;
}

void appendUtf8 (std::string& out, char32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char> (cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char> (0xC0 | (cp >> 6));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char> (0xE0 | (cp >> 12));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (cp >> 18));
        out += static_cast<char> (0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
}

// Maps one code point to one code point, so a letter without a single capital in these ranges,
// such as U+00DF, comes back unchanged.
char32_t upperOf (char32_t c) noexcept
{
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    if (c < 0x80)
        return c;
    // 0xF7 is the division sign, not a letter. 0x3C2 has no capital 0x20 below it and is handled
    // further down.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    if (c == 0xFF)
        return 0x178;
    if (c == 0x3C2)                                     // final sigma
        return 0x3A3;
    if (c == 0x3AC)
        return 0x386;
    // The accented Greek letters lie at other distances from their capitals than the plain ones:
    // 0x3AD - 0x25 is 0x388.
    if (c >= 0x3AD && c <= 0x3AF)
        return c - 0x25;
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return c - 0x3F;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    // Latin Extended-A pairs: capital first, except in the two runs where the small letter is even.
    const bool evenCapital = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    // The gaps between the runs matter: 0x131, 0x138 and 0x149 are not the small half of a
    // neighbouring pair and must stay as they are. In the runs, 0x101 becomes 0x100 and 0x13A
    // becomes 0x139.
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (evenCapital && (c & 1u) != 0)
        return c - 1;
    if (oddCapital && (c & 1u) == 0)
        return c - 1;
    return c;
}

/** Decimal exponent e of a digit text read as 0.d... x 10^e, used only to tell a huge text from a
    tiny one when the conversion is out of range. Texts without a non-zero digit give the lowest. */
long decimalMagnitude (std::string_view s) noexcept
{
    long intDigits = 0, leadingFractionZeros = 0;
    bool seenNonZero = false, inFraction = false;
    long firstNonZero = 0;
    std::size_t i = 0;
    for (; i < s.size() && (isAsciiDigit (s[i]) || (s[i] == '.' && ! inFraction)); ++i)
    {
        if (s[i] == '.')
        {
            inFraction = true;
            continue;
        }
        if (! inFraction)
            ++intDigits;
        if (s[i] != '0' && ! seenNonZero)
        {
            seenNonZero = true;
            // The sign records where the first non-zero digit was: a 1-based position before the
            // point, or zero or less for the zeros skipped after it.
            firstNonZero = inFraction ? -leadingFractionZeros : intDigits;
        }
        if (inFraction && ! seenNonZero)
            ++leadingFractionZeros;
    }
    // Returns before the exponent is read, so zero stays lowest whatever exponent follows.
    if (! seenNonZero)
        return std::numeric_limits<long>::min();
    // "0012.5" has 4 integer digits and the first non-zero one is third, giving 4 - 3 + 1 = 2, as
    // in 0.125 x 10^2. "0.05" gives -1.
    long e = firstNonZero > 0 ? intDigits - firstNonZero + 1 : firstNonZero;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        long exponent = 0;
        for (; i < s.size() && isAsciiDigit (s[i]); ++i)
            exponent = std::min (exponent * 10 + (s[i] - '0'), 1000000000L);
        e += negative ? -exponent : exponent;
    }
    return e;
}
} // namespace

std::string_view trimSpace (std::string_view s) noexcept
{
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSpace (s[begin]))
        ++begin;
    // Stopping at begin makes a text of nothing but spaces an empty view.
    while (end > begin && isSpace (s[end - 1]))
        --end;
    return s.substr (begin, end - begin);
}

std::size_t utf8CharLength (std::string_view s, std::size_t i) noexcept
{
    if (i >= s.size())
        return 0;
    const auto lead = byteAt (s, i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // C0 and C1 could only start overlong two-byte forms, so leaving them out here means the
    // overlong test below needs just lengths 3 and 4.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // Must come before the continuation loop, which would otherwise read past the end of a cut
    // character.
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byteAt (s, i + k) & 0xC0u) != 0x80u)
            return 0;
    const auto cp = decodeAt (s, i, length);
    // A value that fits a shorter form is refused: E0 80 AF decodes to 0x2F, below 0x800.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return length;
}

std::string cutToChars (std::string_view s, std::size_t maxChars)
{
    std::size_t i = 0;
    // Counting a malformed byte as length 1 keeps the loop moving, and since utf8CharLength never
    // reaches past the end, i stays within s.
    for (std::size_t count = 0; i < s.size() && count < maxChars; ++count)
        i += std::max<std::size_t> (1, utf8CharLength (s, i));
    return std::string (s.substr (0, i));
}

std::string toUpperText (std::string_view s)
{
    std::string out;
    // Enough for the whole result, because each mapping in upperOf keeps the encoded length, even
    // 0xFF to 0x178.
    out.reserve (s.size());
    for (std::size_t i = 0; i < s.size();)
    {
        const auto length = utf8CharLength (s, i);
        if (length == 0)
        {
            out += s[i++];
            continue;
        }
        appendUtf8 (out, upperOf (decodeAt (s, i, length)));
        i += length;
    }
    return out;
}

std::string toLowerAscii (std::string_view s)
{
    std::string out (s);
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so this range cannot touch them.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c + ('a' - 'A'));
    return out;
}

// i must be below s.size(), since the byte is read without a check.
std::string describeCharAt (std::string_view s, std::size_t i, std::size_t& length)
{
    length = 1;
    const auto lead = byteAt (s, i);
    if (lead >= 0x20 && lead < 0x7F)
        return std::string (1, s[i]);
    // Control characters and DEL have length 1 and fall through to the hex form with malformed
    // bytes, so a tab shows as \x09.
    if (const auto n = utf8CharLength (s, i); n > 1)
    {
        length = n;
        return std::string (s.substr (i, n));
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string { '\\', 'x', hex[lead >> 4], hex[lead & 15u] };
}

std::string toValidUtf8 (std::string_view s)
{
    std::string out;
    out.reserve (s.size());
    for (std::size_t i = 0; i < s.size();)
    {
        const auto length = utf8CharLength (s, i);
        // NUL is a valid one-byte character to utf8CharLength, so it needs its own test.
        if (length == 0 || s[i] == '\0')
        {
            out += "\xEF\xBF\xBD";
            // Advancing one byte gives one mark per bad byte: a three-byte character cut after two
            // yields two marks, and the result can outgrow s.
            ++i;
            continue;
        }
        out.append (s.substr (i, length));
        i += length;
    }
    return out;
}

std::optional<double> readLeadingDecimal (std::string_view s) noexcept
{
    bool negative = false;
    // The sign is taken off first because std::from_chars rejects a leading plus and
    // decimalMagnitude expects to start at a digit or point.
    if (! s.empty() && (s[0] == '+' || s[0] == '-'))
    {
        negative = s[0] == '-';
        s.remove_prefix (1);
    }
    // Requiring a digit keeps out "inf" and "nan", which std::from_chars would accept, and a
    // second sign as in "+-5".
    const bool startsLikeNumber = ! s.empty() && (isAsciiDigit (s[0]) || (s[0] == '.' && s.size() > 1 && isAsciiDigit (s[1])));
    if (! startsLikeNumber)
        return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars (s.data(), s.data() + s.size(), value);
    // std::from_chars leaves value untouched here and does not tell overflow from underflow.
    // "1e999" has magnitude 1000 and becomes infinity, "1e-999" has -998 and becomes 0.
    if (ec == std::errc::result_out_of_range)
        value = decimalMagnitude (s) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (ec != std::errc())
        return std::nullopt;
    // Text after the number is ignored, so "12abc" gives 12. A negated zero keeps its sign.
    return negative ? -value : value;
}

} // namespace pelun::sulvo::customdsp
