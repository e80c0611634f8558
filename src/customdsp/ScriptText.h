// Text helpers of the script compiler: trimming, UTF-8 aware cuts and upper case, quoting a
// character in a message, and reading decimal numbers without the C locale's help. Plain C++.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelun::sulvo::customdsp
{

/** s without leading and trailing space, tab, carriage return and line feed. */
std::string_view trimSpace (std::string_view s) noexcept;

/** Length in bytes of the well-formed UTF-8 character starting at s[i] (1 for ASCII), or 0 when
    the bytes there are not one (a stray continuation byte, an overlong form, a surrogate, a cut). */
std::size_t utf8CharLength (std::string_view s, std::size_t i) noexcept;

/** The first maxChars characters of s. A well-formed UTF-8 character counts once and is never
    split; any other byte counts as one character. */
std::string cutToChars (std::string_view s, std::size_t maxChars);

/** s in capitals: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters; every other byte
    unchanged, so the character count stays the same. Independent of the process locale. */
std::string toUpperText (std::string_view s);

/** ASCII lower case; other bytes unchanged. */
std::string toLowerAscii (std::string_view s);

/** How a message shows the character at s[i]: itself when it is printable (a whole UTF-8
    character when one starts there), else "\xHH" for the byte, so that the message stays
    readable UTF-8. length receives the bytes it covers (at least 1). */
std::string describeCharAt (std::string_view s, std::size_t i, std::size_t& length);

/** s with every byte that is not part of a well-formed UTF-8 character, and every NUL, replaced
    by U+FFFD. */
std::string toValidUtf8 (std::string_view s);

/** The leading decimal number of s (optional sign, digits with an optional point, optional
    exponent), or nothing when s does not start like one. Beyond the double range the value is
    infinite or 0, as a standard conversion gives. */
std::optional<double> readLeadingDecimal (std::string_view s) noexcept;

} // namespace pelun::sulvo::customdsp
