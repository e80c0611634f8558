// The lexer: tokens, comments, number literals, operators and the characters it refuses.
#include "CompilerFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::Compiled;
using TokKind = Compiler::TokKind;

/** A compiler over one section, kept alive with its tokens (they view its text). */
struct Lexed
{
    // The initialisers run in the order the members are declared, and that order matters: the
    // program and result exist before the compiler is given them, and lex() has run before the
    // tokens are read. The text is not copied, so it must outlive this object; the string literals
    // in the tests do.
    Lexed (std::string_view text, int lineOffset = 0)
        : compiler (std::make_unique<Compiler> (text, program, result, lineOffset, false)),
          ok (compiler->lex()),
          tokens (compiler->getTokens())
    {
    }

    CompiledProgram program;
    CompileResult result;
    std::unique_ptr<Compiler> compiler;
    bool ok;
    // A reference into the compiler's own list, so it is valid for as long as `compiler` is. A
    // failed lex may leave the list short: check `ok` before indexing.
    const std::vector<Compiler::Token>& tokens;
};

// Reduces the tokens to their kinds, so that one comparison covers the order, the number and the
// closing End token.
std::vector<TokKind> kindsOf (const std::vector<Compiler::Token>& tokens)
{
    std::vector<TokKind> kinds;
    for (const auto& t : tokens)
        kinds.push_back (t.kind);
    return kinds;
}

// The last three groups have no spaces and test the matching itself. "+==" splits into "+=" and
// "=", "<<=" into "<" and "<=" as there is no shift operator, and "!!=" into "!" and "!=".
TEST (Lexer, EveryOperatorTakesTheLongestMatch)
{
    const Lexed lexed ("+ - * / % ( ) { } , ; = += -= *= ? : ! < <= > >= == != && || +== <<= !!=");
    ASSERT_TRUE (lexed.ok);
    const std::vector<TokKind> expected {
        TokKind::Plus, TokKind::Minus, TokKind::Star, TokKind::Slash, TokKind::Percent, TokKind::LParen,
        TokKind::RParen, TokKind::LBrace, TokKind::RBrace, TokKind::Comma, TokKind::Semicolon, TokKind::Assign,
        TokKind::PlusAssign, TokKind::MinusAssign, TokKind::StarAssign, TokKind::Question, TokKind::Colon,
        TokKind::Bang, TokKind::Less, TokKind::LessEq, TokKind::Greater, TokKind::GreaterEq, TokKind::EqEq,
        TokKind::NotEq, TokKind::AndAnd, TokKind::OrOr,
        TokKind::PlusAssign, TokKind::Assign, TokKind::Less, TokKind::LessEq, TokKind::Bang, TokKind::NotEq,
        TokKind::End,
    };
    EXPECT_EQ (kindsOf (lexed.tokens), expected);
    EXPECT_EQ (lexed.tokens[12].text, "+=");
    EXPECT_TRUE (lexed.tokens.back().text.empty());
}

// "/=" and "%=" come out as two tokens each, unlike "+=", "-=" and "*=". The lexer accepts them,
// so refusing such a statement is left to the parser.
TEST (Lexer, DivisionAndRemainderHaveNoCompoundForms)
{
    const Lexed lexed ("x /= 2 %= 3");
    ASSERT_TRUE (lexed.ok);
    EXPECT_EQ (kindsOf (lexed.tokens), (std::vector<TokKind> { TokKind::Ident, TokKind::Slash, TokKind::Assign,
        TokKind::Number, TokKind::Percent, TokKind::Assign, TokKind::Number, TokKind::End }));
}

TEST (Lexer, IdentifiersAreLettersDigitsAndUnderscores)
{
    const Lexed lexed ("_a1 B_2c 3d");
    ASSERT_TRUE (lexed.ok);
    // "3d" gives two tokens, the number 3 and the name d, which with the two names and End makes
    // five.
    ASSERT_EQ (lexed.tokens.size(), 5u);
    EXPECT_EQ (lexed.tokens[0].text, "_a1");
    EXPECT_EQ (lexed.tokens[1].text, "B_2c");
    EXPECT_EQ (lexed.tokens[2].kind, TokKind::Number);       // a name never starts with a digit
    EXPECT_EQ (lexed.tokens[3].text, "d");
}

TEST (Lexer, CommentsAreSkippedAndLinesCountedAcrossThem)
{
    const Lexed lexed ("a // b c\n/* d\n\ne */ f /*/ g */ h\r\n\ti /* open\n\n");
    ASSERT_TRUE (lexed.ok);
    ASSERT_EQ (lexed.tokens.size(), 5u);
    EXPECT_EQ (lexed.tokens[0].text, "a");
    EXPECT_EQ (lexed.tokens[0].line, 1);
    EXPECT_EQ (lexed.tokens[1].text, "f");
    EXPECT_EQ (lexed.tokens[1].line, 4);
    EXPECT_EQ (lexed.tokens[2].text, "h");
    EXPECT_EQ (lexed.tokens[3].text, "i");
    EXPECT_EQ (lexed.tokens[3].line, 5);
    EXPECT_EQ (lexed.tokens[4].kind, TokKind::End);
    EXPECT_EQ (lexed.tokens[4].line, 7);                    // the unclosed comment's line feeds count
}

// The offset is the number of lines before the section, so its first line is 10 + 1 = 11. Errors
// can then name lines of the whole script even though a section is compiled by itself.
TEST (Lexer, LinesStartAfterTheSectionOffset)
{
    const Lexed lexed ("a\nb", 10);
    ASSERT_TRUE (lexed.ok);
    EXPECT_EQ (lexed.tokens[0].line, 11);
    EXPECT_EQ (lexed.tokens[1].line, 12);
    EXPECT_EQ (lexed.tokens[2].line, 12);
}

struct NumberCase
{
    std::string_view source;
    std::string_view text;      // of the first token
    // Compared exactly, so the conversion has to round to the same float as the C++ literal.
    float value;
    // Shows where the number stopped: End means the whole source was taken, another kind means the
    // rest was left for the next token.
    TokKind next;               // the token after it
};
class NumberLiteral : public ::testing::TestWithParam<NumberCase> {};
// Checks text and value separately, because the two can disagree: "1.2.3" is taken as one token of
// five characters, while its value is that of the leading decimal, 1.2.
TEST_P (NumberLiteral, ReadsTheLeadingDecimalOfItsText)
{
    const auto& c = GetParam();
    const Lexed lexed (c.source);
    ASSERT_TRUE (lexed.ok) << lexed.result.error;
    ASSERT_GE (lexed.tokens.size(), 2u);
    EXPECT_EQ (lexed.tokens[0].kind, TokKind::Number);
    EXPECT_EQ (lexed.tokens[0].text, c.text);
    EXPECT_EQ (lexed.tokens[0].value, c.value);
    EXPECT_EQ (lexed.tokens[1].kind, c.next);
}
// A trailing f or F belongs to the token's text and does not alter the value. "0e99999" is
// accepted despite its exponent because the value is zero, and 3.4028234e38 is the largest finite
// float.
INSTANTIATE_TEST_SUITE_P (Texts, NumberLiteral, ::testing::Values (
    NumberCase { "42", "42", 42.0f, TokKind::End },
    NumberCase { ".5", ".5", 0.5f, TokKind::End },
    NumberCase { "1.5f", "1.5f", 1.5f, TokKind::End },
    NumberCase { "2F", "2F", 2.0f, TokKind::End },
    NumberCase { "1.2.3", "1.2.3", 1.2f, TokKind::End },
    NumberCase { "1..5", "1..5", 1.0f, TokKind::End },
    NumberCase { "3.", "3.", 3.0f, TokKind::End },
    NumberCase { "1e3", "1e3", 1000.0f, TokKind::End },
    NumberCase { "2.5E-2f", "2.5E-2f", 0.025f, TokKind::End },
    NumberCase { "1e+2", "1e+2", 100.0f, TokKind::End },
    NumberCase { "1.e3", "1.e3", 1000.0f, TokKind::End },
    // "e" joins the number only with digits after it (and its sign): "1e" is 1 then the name e.
    NumberCase { "1e", "1", 1.0f, TokKind::Ident },
    NumberCase { "1e+", "1", 1.0f, TokKind::Ident },
    NumberCase { "1ex", "1", 1.0f, TokKind::Ident },
    NumberCase { "2x", "2", 2.0f, TokKind::Ident },
    NumberCase { "1-1", "1", 1.0f, TokKind::Minus },
    // Subnormal literals are in range; they are flushed to 0 where the audio runs.
    NumberCase { "1e-40", "1e-40", 1e-40f, TokKind::End },
    NumberCase { "3.4028234e38", "3.4028234e38", 3.4028234e38f, TokKind::End },
    NumberCase { "0e99999", "0e99999", 0.0f, TokKind::End },
    NumberCase { "0.00000000000000000000000000000000000000000000000000", "0.00000000000000000000000000000000000000000000000000", 0.0f, TokKind::End }));

// The sign is a token of its own, so "1-1" can be read as a subtraction and not as two numbers
// side by side.
TEST (Lexer, ALiteralHasNoSign)
{
    const Lexed lexed ("-1");
    ASSERT_TRUE (lexed.ok);
    EXPECT_EQ (kindsOf (lexed.tokens), (std::vector<TokKind> { TokKind::Minus, TokKind::Number, TokKind::End }));
}

// One text the lexer must refuse, with the message and the line it has to report.
struct LexErrorCase
{
    std::string_view source;
    std::string message;
    int line;
};
class LexError : public ::testing::TestWithParam<LexErrorCase> {};
// Lexing ends at the first offence, so each text yields one error. The line is where the offending
// character or literal stands, not where the text ends.
TEST_P (LexError, StopsWithTheMessageWhereTheTextStands)
{
    const auto& c = GetParam();
    const Lexed lexed (c.source);
    EXPECT_FALSE (lexed.ok);
    EXPECT_TRUE (test::failsWith (lexed.result, c.message, c.line));
}
// The number rows sit just outside the range of a float. 3.4028236e38 would round up to infinity,
// and 1e-50 is not zero but lies below the smallest subnormal, about 1.4e-45; 1e-40 in the table
// above is still accepted. "\xE2\x80" lacks its third byte, so it is no character and its first
// byte is escaped. The row with a NUL passes its length of 4, as a view made from the bare literal
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P (Texts, LexError, ::testing::Values (
    LexErrorCase { "a\n  b @ c", "Unexpected character '@'", 2 },
    LexErrorCase { "a # b", "Unexpected character '#'", 1 },
    LexErrorCase { "\n\n.x", "Unexpected character '.'", 3 },
    LexErrorCase { "a\r\nb $", "Unexpected character '$'", 2 },
    LexErrorCase { "a & b", "Expected '&&'", 1 },
    LexErrorCase { "a\n|b", "Expected '||'", 2 },
    LexErrorCase { "a &", "Expected '&&'", 1 },
    LexErrorCase { "1e39", "Invalid number literal", 1 },
    LexErrorCase { "x\n\n1e-50", "Invalid number literal", 3 },
    LexErrorCase { "3.4028236e38", "Invalid number literal", 1 },
    LexErrorCase { "/* a\n */ 99999999999999999999999999999999999999999", "Invalid number literal", 2 },
    // A non-ASCII character is quoted whole; bytes that are no character show as \x escapes.
    LexErrorCase { "x = 1 \xE2\x80\x94 2", "Unexpected character '\xE2\x80\x94'", 1 },
    LexErrorCase { "\xC3\xA9t\xC3\xA9", "Unexpected character '\xC3\xA9'", 1 },
    LexErrorCase { "a \xFF", "Unexpected character '\\xFF'", 1 },
    LexErrorCase { "a \xE2\x80", "Unexpected character '\\xE2'", 1 },
    LexErrorCase { std::string_view ("a\n\0b", 4), "Unexpected character '\\x00'", 2 },
    LexErrorCase { "a \x01", "Unexpected character '\\x01'", 1 },
    LexErrorCase { "a\x0B", "Unexpected character '\\x0B'", 1 }));

TEST (Lexer, ALexErrorComesBeforeAnyParseError)
{
    const auto c = test::compileScript ("outL = ;\noutR = 1 @ 2;");
    EXPECT_TRUE (test::failsWith (c.result, "Unexpected character '@'", 2));
}

} // namespace
} // namespace pelun::sulvo::customdsp
