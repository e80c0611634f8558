// The script compiler's lexer: the section text into tokens, with their lines.
#include "customdsp/CustomDspCompiler.h"

#include "customdsp/ScriptText.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace pelun::sulvo::customdsp
{
namespace
{
using TokKind = Compiler::TokKind;

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
bool isIdentStart (char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar (char c) noexcept { return isIdentStart (c) || isDigit (c); }

struct OperatorText
{
    std::string_view text;
    TokKind kind;
};
// Two-character forms first: the longest match wins.
constexpr std::array<OperatorText, 26> kOperators {{
    { "+=", TokKind::PlusAssign }, { "-=", TokKind::MinusAssign }, { "*=", TokKind::StarAssign },
    { "<=", TokKind::LessEq }, { ">=", TokKind::GreaterEq }, { "==", TokKind::EqEq }, { "!=", TokKind::NotEq },
    { "&&", TokKind::AndAnd }, { "||", TokKind::OrOr },
    { "+", TokKind::Plus }, { "-", TokKind::Minus }, { "*", TokKind::Star }, { "/", TokKind::Slash },
    { "%", TokKind::Percent }, { "(", TokKind::LParen }, { ")", TokKind::RParen }, { "{", TokKind::LBrace },
    { "}", TokKind::RBrace }, { ",", TokKind::Comma }, { ";", TokKind::Semicolon }, { "=", TokKind::Assign },
    { "?", TokKind::Question }, { ":", TokKind::Colon }, { "!", TokKind::Bang }, { "<", TokKind::Less },
    { ">", TokKind::Greater },
}};
} // namespace

bool Compiler::lex()
{
    tokens.clear();
    pos = 0;
    const std::string_view s = text;
    const auto n = s.size();
    int line = lineOffset + 1;
    const auto add = [&] (TokKind kind, std::size_t start, std::size_t length, float value = 0.0f) {
        tokens.push_back ({ kind, s.substr (start, length), value, line });
    };

    for (std::size_t i = 0; i < n;)
    {
        const char c = s[i];
        const char next = i + 1 < n ? s[i + 1] : '\0';
        if (c == '\n')
        {
            ++line;
            ++i;
        }
        else if (c == ' ' || c == '\t' || c == '\r')
        {
            ++i;
        }
        else if (c == '/' && next == '/')
        {
            while (i < n && s[i] != '\n')
                ++i;
        }
        else if (c == '/' && next == '*')
        {
            // An unclosed block comment runs to the end of the text.
            const auto close = s.find ("*/", i + 2);
            const auto end = close == std::string_view::npos ? n : close + 2;
            line += static_cast<int> (std::count (s.begin() + static_cast<std::ptrdiff_t> (i), s.begin() + static_cast<std::ptrdiff_t> (end), '\n'));
            i = end;
        }
        else if (isIdentStart (c))
        {
            const auto start = i;
            while (i < n && isIdentChar (s[i]))
                ++i;
            add (TokKind::Ident, start, i - start);
        }
        else if (isDigit (c) || (c == '.' && isDigit (next)))
        {
            // Digits and dots, an exponent only when digits follow "e" (and its sign), then an
            // optional "f". So "1e" is the number 1 followed by the name "e".
            const auto start = i;
            while (i < n && (isDigit (s[i]) || s[i] == '.'))
                ++i;
            if (i < n && (s[i] == 'e' || s[i] == 'E'))
            {
                auto j = i + 1;
                if (j < n && (s[j] == '+' || s[j] == '-'))
                    ++j;
                if (j < n && isDigit (s[j]))
                {
                    i = j;
                    while (i < n && isDigit (s[i]))
                        ++i;
                }
            }
            if (i < n && (s[i] == 'f' || s[i] == 'F'))
                ++i;
            // The value is the longest leading decimal float ("1.2.3" reads 1.2). Subnormal
            // values such as 1e-40 are in range; texts that overflow or round to 0 from a
            // non-zero value (1e39, 1e-50) are not.
            float value = 0.0f;
            const auto [end, ec] = std::from_chars (s.data() + start, s.data() + i, value);
            if (ec != std::errc())
                return fail (line, "Invalid number literal");
            add (TokKind::Number, start, i - start, value);
        }
        else if ((c == '&' && next != '&') || (c == '|' && next != '|'))
        {
            return fail (line, c == '&' ? "Expected '&&'" : "Expected '||'");
        }
        else
        {
            const OperatorText* match = nullptr;
            for (const auto& op : kOperators)
                if (s.substr (i, op.text.size()) == op.text)
                {
                    match = &op;
                    break;
                }
            if (match == nullptr)
            {
                std::size_t length = 1;
                const auto shown = describeCharAt (s, i, length);
                return fail (line, "Unexpected character '" + shown + "'");
            }
            add (match->kind, i, match->text.size());
            i += match->text.size();
        }
    }
    tokens.push_back ({ TokKind::End, {}, 0.0f, line });
    return true;
}

} // namespace pelun::sulvo::customdsp
