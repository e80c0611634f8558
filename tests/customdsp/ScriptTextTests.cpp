// Text helpers: UTF-8 aware cuts and capitals, readable characters in messages, decimal reading.
#include "customdsp/ScriptText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo::customdsp
{
namespace
{

// Only the ends are cut, so the inner space of "a b" stays. A vertical tab is not in the set and
// stops the trim where it stands; text of nothing but spaces becomes empty.
TEST (ScriptText, TrimRemovesSpacesTabsAndLineEndsOnly)
{
    EXPECT_EQ (trimSpace (" \t\r\n a b \r\n\t "), "a b");
    EXPECT_EQ (trimSpace ("\v a"), "\v a");
    EXPECT_EQ (trimSpace ("   "), "");
}

// A length of 0 marks text that does not start with a well-formed character.
struct Utf8Case { std::string_view text; std::size_t length; };
class Utf8Length : public ::testing::TestWithParam<Utf8Case> {};
TEST_P (Utf8Length, AcceptsOnlyWellFormedCharacters)
{
    EXPECT_EQ (utf8CharLength (GetParam().text, 0), GetParam().length);
}
INSTANTIATE_TEST_SUITE_P (Sequences, Utf8Length, ::testing::Values (
    Utf8Case { "a", 1 }, Utf8Case { "\xC3\xA9", 2 }, Utf8Case { "\xE2\x80\x94", 3 }, Utf8Case { "\xF0\x9F\x8E\xB5", 4 },
    Utf8Case { "\x80", 0 },                 // stray continuation byte
    Utf8Case { "\xC3", 0 },                 // cut at the end
    Utf8Case { "\xC3\x41", 0 },             // lead without continuation
    Utf8Case { "\xC0\xAF", 0 },             // overlong "/"
    Utf8Case { "\xE0\x80\xAF", 0 },         // overlong, three bytes
    Utf8Case { "\xED\xA0\x80", 0 },         // surrogate
    Utf8Case { "\xF4\x90\x80\x80", 0 },     // beyond U+10FFFF
    Utf8Case { "\xFF", 0 }));

TEST (ScriptText, CutsCountCharactersNotBytes)
{
    EXPECT_EQ (cutToChars ("abcdef", 4), "abcd");
    EXPECT_EQ (cutToChars ("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    // The literal is split because a hex escape takes in every hex digit after it, and b and c are
    // hex digits. The dash is one character of three bytes, so a cut to 2 keeps four bytes.
    EXPECT_EQ (cutToChars ("a\xE2\x80\x94" "bc", 2), "a\xE2\x80\x94");
    EXPECT_EQ (cutToChars ("\xFF\xFE" "ab", 3), "\xFF\xFE" "a");      // a stray byte counts once
    EXPECT_EQ (cutToChars ("ab", 12), "ab");
}

TEST (ScriptText, CapitalsCoverEuropeanAlphabetsAndKeepEverythingElse)
{
    EXPECT_EQ (toUpperText ("low cut 2"), "LOW CUT 2");
    EXPECT_EQ (toUpperText ("d\xC3\xA9" "bit \xC3\xBF"), "D\xC3\x89" "BIT \xC5\xB8");          // é→É, ÿ→Ÿ
    // ÷ lies 0x20 above ×, the same distance as é above É, so a plain shift over the whole block
    // would change it.
    EXPECT_EQ (toUpperText ("\xC3\x9F\xC3\xB7"), "\xC3\x9F\xC3\xB7");                          // ß and ÷ stay
    // Each capital is the code point just below, but it is odd for ł and ž and even for ć, so one
    // parity rule cannot serve all three.
    EXPECT_EQ (toUpperText ("\xC5\x82\xC4\x87\xC5\xBE"), "\xC5\x81\xC4\x86\xC5\xBD");          // ł ć ž
    EXPECT_EQ (toUpperText ("\xCE\xB1\xCF\x82\xCF\x8E"), "\xCE\x91\xCE\xA3\xCE\x8F");          // α ς ώ
    // The first four letters move down by 0x20, which changes the third one's lead byte from D1 to
    // D0; the last letter moves by 0x50.
    EXPECT_EQ (toUpperText ("\xD0\xB7\xD0\xB2\xD1\x83\xD0\xBA \xD1\x97"), "\xD0\x97\xD0\x92\xD0\xA3\xD0\x9A \xD0\x87");
    EXPECT_EQ (toUpperText ("\xFF" "a"), "\xFF" "A");
}

// length counts the source bytes used, not the characters shown: a NUL is shown as four characters
// but uses one byte.
struct ShownCase { std::string_view text; std::string shown; std::size_t length; };
class CharInMessage : public ::testing::TestWithParam<ShownCase> {};
TEST_P (CharInMessage, IsReadableUtf8)
{
    std::size_t length = 0;
    EXPECT_EQ (describeCharAt (GetParam().text, 0, length), GetParam().shown);
    EXPECT_EQ (length, GetParam().length);
}
// The NUL needs an explicit length, because a string_view made from a plain literal ends at the
// first NUL. The cut sequence E2 80 uses up only its first byte.
INSTANTIATE_TEST_SUITE_P (Characters, CharInMessage, ::testing::Values (
    ShownCase { "@x", "@", 1 }, ShownCase { "\xE2\x80\x94x", "\xE2\x80\x94", 3 }, ShownCase { "\xC3\xA9", "\xC3\xA9", 2 },
    ShownCase { std::string_view ("\0", 1), "\\x00", 1 }, ShownCase { "\x7F", "\\x7F", 1 },
    ShownCase { "\xFF", "\\xFF", 1 }, ShownCase { "\xE2\x80", "\\xE2", 1 }));

TEST (ScriptText, ValidUtf8ReplacesBrokenBytesAndNul)
{
    EXPECT_EQ (toValidUtf8 ("a\xE2\x80\x94" "b"), "a\xE2\x80\x94" "b");
    EXPECT_EQ (toValidUtf8 (std::string_view ("a\xFF\0b", 4)), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

struct DecimalCase { std::string_view text; bool reads; double value; };
class LeadingDecimal : public ::testing::TestWithParam<DecimalCase> {};
TEST_P (LeadingDecimal, ReadsTheLeadingNumber)
{
    const auto read = readLeadingDecimal (GetParam().text);
    ASSERT_EQ (read.has_value(), GetParam().reads);
    if (read)
    {
        EXPECT_EQ (*read, GetParam().value);
    }
}
// An exponent without digits is left unread, so 7e gives 7. Too large a number reads as infinity
// and too small a one as 0, while the words inf and nan and a leading space are refused.
INSTANTIATE_TEST_SUITE_P (Texts, LeadingDecimal, ::testing::Values (
    DecimalCase { "65", true, 65.0 }, DecimalCase { "0.65", true, 0.65 }, DecimalCase { ".5", true, 0.5 },
    DecimalCase { "-2.5", true, -2.5 }, DecimalCase { "+3", true, 3.0 }, DecimalCase { "4 knobs", true, 4.0 },
    DecimalCase { "1.2.3", true, 1.2 }, DecimalCase { "2e2x", true, 200.0 }, DecimalCase { "7e", true, 7.0 },
    DecimalCase { "1e999", true, std::numeric_limits<double>::infinity() },
    DecimalCase { "12345e400", true, std::numeric_limits<double>::infinity() },
    DecimalCase { "0.001e-400", true, 0.0 }, DecimalCase { "-1e999", true, -std::numeric_limits<double>::infinity() },
    DecimalCase { "abc", false, 0.0 }, DecimalCase { ".", false, 0.0 }, DecimalCase { "-", false, 0.0 },
    DecimalCase { "inf", false, 0.0 }, DecimalCase { "nan", false, 0.0 }, DecimalCase { " 5", false, 0.0 },
    DecimalCase { "", false, 0.0 }));

} // namespace
} // namespace pelun::sulvo::customdsp
