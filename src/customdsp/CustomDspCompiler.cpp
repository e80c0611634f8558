// The custom DSP script compiler.
#include "customdsp/CustomDspCompiler.h"

#include "customdsp/ScriptText.h"
#include "dsp/Constants.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace pelun::sulvo::customdsp
{
namespace
{
using TokKind = Compiler::TokKind;

constexpr float kTwoPi = 6.2831855f;
constexpr std::uint16_t kNoVar = 0xFFFF;
constexpr std::size_t kMaxNameChars = 32;
constexpr std::size_t kMaxSubtitleChars = 52;
constexpr std::size_t kMaxLabelChars = 12;

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
bool isIdentStart (char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar (char c) noexcept { return isIdentStart (c) || isDigit (c); }
bool startsWith (std::string_view s, std::string_view prefix) noexcept { return s.substr (0, prefix.size()) == prefix; }

std::string quoted (std::string_view s) { return "'" + std::string (s) + "'"; }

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

using BinaryOp = Compiler::BinaryOp;
constexpr BinaryOp kOrOps[] { { TokKind::OrOr, OpCode::Or } };
constexpr BinaryOp kAndOps[] { { TokKind::AndAnd, OpCode::And } };
constexpr BinaryOp kComparisonOps[] {
    { TokKind::Less, OpCode::Lt }, { TokKind::LessEq, OpCode::Le }, { TokKind::Greater, OpCode::Gt },
    { TokKind::GreaterEq, OpCode::Ge }, { TokKind::EqEq, OpCode::Eq }, { TokKind::NotEq, OpCode::Ne },
};
constexpr BinaryOp kAddSubOps[] { { TokKind::Plus, OpCode::Add }, { TokKind::Minus, OpCode::Sub } };
constexpr BinaryOp kMulDivOps[] { { TokKind::Star, OpCode::Mul }, { TokKind::Slash, OpCode::Div }, { TokKind::Percent, OpCode::Rem } };

ProgramKind kindFromTypeHeader (std::string_view rest)
{
    const auto t = toLowerAscii (rest);
    if (t == "synth" || t == "instrument" || t == "inst")
        return ProgramKind::Synth;
    if (t == "mod" || t == "cv" || t == "lfo")
        return ProgramKind::Mod;
    if (t == "midi" || t == "seq" || t == "arp")
        return ProgramKind::Midi;
    return ProgramKind::Fx;
}

std::array<ParamMeta, 8> defaultKnobs()
{
    return {{
        { "p1", "PARAM 1", 0.5f }, { "p2", "PARAM 2", 0.5f }, { "p3", "PARAM 3", 0.5f }, { "p4", "MIX", 0.72f },
        { "p5", "PARAM 5", 0.5f }, { "p6", "PARAM 6", 0.5f }, { "p7", "PARAM 7", 0.5f }, { "p8", "PARAM 8", 0.5f },
    }};
}

/** "@param" text after the knob id: a label, quoted or up to the first space, then a value. */
void readKnobHeader (std::string_view afterId, ParamMeta& knob)
{
    std::string_view label, valueText;
    const auto quote = afterId.empty() ? '\0' : afterId.front();
    if (quote == '"' || quote == '\'')
    {
        const auto close = afterId.find (quote, 1);
        if (close != std::string_view::npos)
        {
            label = trimSpace (afterId.substr (1, close - 1));
            valueText = trimSpace (afterId.substr (close + 1));
        }
        else
        {
            valueText = afterId;
        }
    }
    else
    {
        const auto space = afterId.find (' ');
        label = afterId.substr (0, space);
        if (space != std::string_view::npos)
            valueText = trimSpace (afterId.substr (space + 1));
    }

    if (! valueText.empty())
    {
        const bool percent = valueText.back() == '%';
        if (percent)
            valueText.remove_suffix (1);
        if (const auto read = readLeadingDecimal (valueText))
        {
            auto v = *read;
            if (percent || v > 1.001)
                v *= 0.01;
            knob.defaultVal = static_cast<float> (std::clamp (v, 0.0, 1.0));
        }
    }
    if (! label.empty())
        knob.label = cutToChars (toUpperText (label), kMaxLabelChars);
}

struct PostSplit
{
    int markerLine = 0;
    std::size_t mainEnd = 0;        // the main section is the text before the marker line
    std::size_t postStart = 0;      // the post section starts after the marker's line feed
};

/** "// @post", in any case, alone or followed by a space, tab, "-", ":" or "/". */
bool isPostMarker (std::string_view line)
{
    const auto t = trimSpace (line);
    if (! startsWith (t, "//"))
        return false;
    const auto rest = trimSpace (t.substr (2));
    if (rest.size() < 5 || toLowerAscii (rest.substr (0, 5)) != "@post")
        return false;
    if (rest.size() == 5)
        return true;
    const auto next = rest[5];
    return next == ' ' || next == '\t' || next == '-' || next == ':' || next == '/';
}

std::optional<PostSplit> findPostMarker (std::string_view script)
{
    int lineNo = 1;
    for (std::size_t start = 0;; ++lineNo)
    {
        const auto eol = script.find ('\n', start);
        const auto end = eol == std::string_view::npos ? script.size() : eol;
        if (isPostMarker (script.substr (start, end - start)))
            return PostSplit { lineNo, start, eol == std::string_view::npos ? script.size() : eol + 1 };
        if (eol == std::string_view::npos)
            return std::nullopt;
        start = eol + 1;
    }
}

/** Fewer voices for long or delay-heavy synth programs, so a full voice load stays affordable. */
void applyVoiceBudget (CompiledProgram& program, CompileResult& result)
{
    int budget = 1;
    bool heavy = false;
    if (program.kind == ProgramKind::Synth)
    {
        const auto heavyUnits = std::count_if (program.stateTemplate.begin(), program.stateTemplate.end(),
                                               [] (const StateSlot& s) { return s.fn < kStateFns.size() && kStateFns[s.fn].heavy; });
        const auto n = program.code.size();
        const int base = n > 380 ? 4 : n > 240 ? 6 : n < 141 ? 12 : 8;
        budget = heavyUnits > 3 ? 3 : heavyUnits > 1 ? 4 : (heavyUnits == 1 && base > 5) ? 6 : base;
        heavy = heavyUnits > 1 || n > 240;
    }
    program.maxVoices = budget;
    result.maxVoices = budget;
    result.heavyWarning = heavy;
}

bool compileWhole (std::string_view script, CompiledProgram& program, CompileResult& result)
{
    Compiler compiler { script, program, result, 0, false };
    return compiler.run();
}

/** Decrements the nesting count when a nested construct is left. */
struct NestingExit
{
    int& nesting;
    ~NestingExit() { --nesting; }
};
} // namespace

//==============================================================================
bool Compiler::compile (std::string_view script, CompiledProgram& program, CompileResult& result)
{
    if (script.size() > kMaxScriptBytes)
    {
        result.ok = false;
        result.errorLine = 1;
        result.error = "Script exceeds maximum size of 1 MiB (" + std::to_string (kMaxScriptBytes) + " bytes)";
        return false;
    }

    const auto split = findPostMarker (script);
    if (! split || split->postStart >= script.size())
    {
        if (! compileWhole (script, program, result))
            return false;
    }
    else
    {
        Compiler mainSection { script.substr (0, split->mainEnd), program, result, 0, false };
        if (! mainSection.run())
            return false;

        if (program.kind == ProgramKind::Synth)
        {
            auto post = std::make_unique<CompiledProgram>();
            CompileResult scratch;
            Compiler postSection { script.substr (split->postStart), *post, scratch, split->markerLine, true };
            if (! postSection.run())
            {
                result.ok = false;
                result.error = scratch.error;
                result.errorLine = scratch.errorLine;
                return false;
            }
            if (! post->code.empty())
            {
                result.postInstructionCount = static_cast<std::int32_t> (post->code.size());
                result.writesCv = result.writesCv || scratch.writesCv;
                program.post = std::move (post);
            }
        }
        else
        {
            // Only synths have a post section: for the others the marker is an ordinary comment.
            program = CompiledProgram {};
            result = CompileResult {};
            if (! compileWhole (script, program, result))
                return false;
        }
    }
    applyVoiceBudget (program, result);
    return result.ok;
}

Compiler::Compiler (std::string_view sectionText, CompiledProgram& p, CompileResult& r, int offset, bool post)
    : text (sectionText), program (p), result (r), lineOffset (offset), isPost (post)
{
    for (const auto& builtin : kBuiltinVars)
        vars.emplace (builtin.name, builtin.id);
}

std::string_view Compiler::trim (std::string_view s) noexcept { return trimSpace (s); }

bool Compiler::fail (int line, std::string message)
{
    result.ok = false;
    result.errorLine = line;
    result.error = std::move (message);
    return false;
}

bool Compiler::run()
{
    if (! isPost)
        parseMetadataHeaders();
    if (! lex())
        return false;

    if (isPost && tokens.front().kind == TokKind::End)
    {
        program.kind = ProgramKind::Fx;
        result.ok = true;
        return true;
    }

    while (! currentIs (TokKind::End))
    {
        if (currentIs (TokKind::Semicolon))
            consume();
        else if (! parseStatement())
            return false;
    }

    // The interpreter drops what does not fit on its stack, so such a program would run wrong.
    if (const auto at = firstUnprovenStackStep (program))
        return fail (instructionLines[*at], "Expression needs more than " + std::to_string (kMaxStackDepth)
                                            + " stack values: split it into shorter statements");

    if (! writesAudio && ! writesCv && ! writesMidi)
        return fail (lineOffset + 1, isPost ? "In // @post section, assign 'outL/outR = ...;' (or 'out = ...;')"
                                            : "Assign 'outL/outR = ...;', 'outCV = ...;', or call 'emitNote(...);'");
    checkOutputsAndKind();
    return true;
}

void Compiler::checkOutputsAndKind()
{
    if (isPost)
    {
        program.kind = ProgramKind::Fx;
        result.ok = true;
        result.writesAudio = writesAudio;
        result.writesCv = writesCv;
        result.instructionCount = static_cast<std::int32_t> (program.code.size());
        return;
    }

    if (! typeExplicit)
    {
        if (writesMidi)
            program.kind = ! writesAudio ? ProgramKind::Midi : readsMidi ? ProgramKind::Synth : ProgramKind::Fx;
        else if (writesAudio)
            program.kind = readsMidi ? ProgramKind::Synth : ProgramKind::Fx;
        else
            program.kind = ProgramKind::Mod;
    }
    result.ok = true;
    result.moduleType = std::string (programKindName (program.kind));
    result.writesAudio = writesAudio;
    result.writesCv = writesCv;
    result.writesMidi = writesMidi;
    result.readsMidi = readsMidi;
    result.instructionCount = static_cast<std::int32_t> (program.code.size());
}

//==============================================================================
void Compiler::parseMetadataHeaders()
{
    auto knobs = defaultKnobs();
    std::size_t knobCount = 4;
    std::string name, subtitle;

    const std::string_view all = text;
    for (std::size_t start = 0; start <= all.size();)
    {
        const auto eol = all.find ('\n', start);
        const auto end = eol == std::string_view::npos ? all.size() : eol;
        const auto line = trimSpace (all.substr (start, end - start));
        start = end + 1;

        if (! startsWith (line, "//"))
            continue;
        const auto rest = trimSpace (line.substr (2));
        if (startsWith (rest, "@name"))
        {
            name = cutToChars (trimSpace (rest.substr (5)), kMaxNameChars);
        }
        else if (startsWith (rest, "@subtitle"))
        {
            subtitle = cutToChars (trimSpace (rest.substr (9)), kMaxSubtitleChars);
        }
        else if (startsWith (rest, "@type"))
        {
            program.kind = kindFromTypeHeader (trimSpace (rest.substr (5)));
            typeExplicit = true;
        }
        else if (startsWith (rest, "@param"))
        {
            const auto r = trimSpace (rest.substr (6));
            if (r.size() < 2 || r[0] != 'p' || r[1] < '1' || r[1] > '8')
                continue;
            const auto knob = static_cast<std::size_t> (r[1] - '0');
            knobCount = std::max (knobCount, knob);
            readKnobHeader (trimSpace (r.substr (2)), knobs[knob - 1]);
        }
    }

    result.name = name.empty() ? std::string ("Custom Module") : std::move (name);
    result.subtitle = subtitle.empty() ? std::string ("Compiled Native DSP") : std::move (subtitle);
    result.params.assign (knobs.begin(), knobs.begin() + static_cast<std::ptrdiff_t> (knobCount));
}

//==============================================================================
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

//==============================================================================
const Compiler::Token& Compiler::current() const noexcept { return tokens[std::min (pos, tokens.size() - 1)]; }

const Compiler::Token& Compiler::peekNext() const noexcept { return tokens[std::min (pos + 1, tokens.size() - 1)]; }

const Compiler::Token& Compiler::consume() noexcept
{
    const auto& token = current();
    if (pos < tokens.size() - 1)
        ++pos;
    return token;
}

bool Compiler::currentIsWord (std::string_view word) const noexcept
{
    return current().kind == TokKind::Ident && current().text == word;
}

bool Compiler::enterNesting (int line)
{
    if (++nesting > kMaxNesting)
        return fail (line, "Script nested too deeply (max " + std::to_string (kMaxNesting) + " levels)");
    return true;
}

bool Compiler::parseNestedTernary (int line)
{
    if (! enterNesting (line))
        return false;
    const NestingExit exit { nesting };
    return parseTernary();
}

bool Compiler::expect (TokKind kind, const char* message)
{
    if (! currentIs (kind))
        return fail (current().line, message);
    consume();
    return true;
}

bool Compiler::emit (Instruction instruction, int line)
{
    if (program.code.size() >= kMaxInstructions)
        return fail (line, "Script exceeds maximum 2048 DSP instructions");
    program.code.push_back (instruction);
    instructionLines.push_back (line);
    return true;
}

std::uint16_t Compiler::getOrCreateVar (std::string_view name, int line)
{
    if (const auto found = vars.find (name); found != vars.end())
        return found->second;
    if (program.numVars >= kMaxVars)
    {
        fail (line, "Too many variables (max 96)");
        return kNoVar;
    }
    const auto id = static_cast<std::uint16_t> (program.numVars++);
    vars.emplace (name, id);
    return id;
}

//==============================================================================
bool Compiler::parseStatement()
{
    if (! currentIs (TokKind::Ident))
        return fail (current().line, "Expected statement (assignment, 'state', 'if', or function call)");

    if (currentIsWord ("state") || currentIsWord ("mem"))
        return parseStateDecl();
    if (currentIsWord ("if"))
        return parseIf();

    if (peekNext().kind == TokKind::LParen)
    {
        const auto& name = consume();
        if (! parseCall (name))
            return false;
        if (currentIs (TokKind::Semicolon))
            consume();
        const auto discard = getOrCreateVar ("__discard", name.line);
        return discard != kNoVar && emit ({ OpCode::StoreVar, discard, 0, 0.0f }, name.line);
    }

    if (currentIsWord ("let") || currentIsWord ("var") || currentIsWord ("const") || currentIsWord ("float"))
        consume();
    return parseAssignment();
}

bool Compiler::parseStateDecl()
{
    const auto& keyword = consume();
    if (! currentIs (TokKind::Ident))
        return fail (keyword.line, "Expected variable name after 'state'");
    const auto& name = consume();

    float value = 0.0f;
    if (currentIs (TokKind::Assign))
    {
        consume();
        bool negative = false;
        if (currentIs (TokKind::Minus))
        {
            consume();
            negative = true;
        }
        if (! currentIs (TokKind::Number))
            return fail (current().line, "'state' initial value must be a constant number (e.g. state x = 0.0;)");
        value = negative ? -consume().value : consume().value;
    }
    if (currentIs (TokKind::Semicolon))
        consume();

    const auto id = getOrCreateVar (name.text, keyword.line);
    if (id == kNoVar)
        return false;
    program.stateInits.push_back ({ id, value });
    return true;
}

bool Compiler::parseIf()
{
    // An "else if" chain is handled in this loop rather than by recursion, so that a long chain is
    // not mistaken for deep nesting. The code is the same: every else jump ends after the chain.
    std::vector<std::size_t> endJumps;
    for (;;)
    {
        const auto& keyword = consume();
        if (! expect (TokKind::LParen, "Expected '(' after 'if'") || ! parseTernary()
            || ! expect (TokKind::RParen, "Missing ')' after if condition"))
            return false;

        const auto skipThen = program.code.size();
        if (! emitOp (OpCode::JumpIfFalse, keyword.line) || ! parseBlockOrStmt())
            return false;

        if (! currentIsWord ("else"))
        {
            program.code[skipThen].arg = static_cast<std::uint16_t> (program.code.size());
            break;
        }
        const auto& elseKeyword = consume();
        endJumps.push_back (program.code.size());
        if (! emitOp (OpCode::Jump, elseKeyword.line))
            return false;
        program.code[skipThen].arg = static_cast<std::uint16_t> (program.code.size());

        if (! currentIsWord ("if"))
        {
            if (! parseBlockOrStmt())
                return false;
            break;
        }
    }
    for (const auto jump : endJumps)
        program.code[jump].arg = static_cast<std::uint16_t> (program.code.size());
    return true;
}

bool Compiler::parseAssignment()
{
    if (! currentIs (TokKind::Ident))
        return fail (current().line, "Expected statement (assignment, 'state', 'if', or function call)");
    const auto& name = consume();
    const auto& op = current();
    if (op.kind != TokKind::Assign && op.kind != TokKind::PlusAssign && op.kind != TokKind::MinusAssign
        && op.kind != TokKind::StarAssign)
        return fail (op.line, "Expected '=' after '" + std::string (name.text) + "'");
    consume();

    if (op.kind == TokKind::Assign)
    {
        if (! parseTernary())
            return false;
    }
    else
    {
        const auto existing = vars.find (name.text);
        if (existing == vars.end())
            return fail (name.line, "Cannot use compound assignment on undeclared variable '" + std::string (name.text) + "'");
        const auto combine = op.kind == TokKind::PlusAssign ? OpCode::Add : op.kind == TokKind::MinusAssign ? OpCode::Sub : OpCode::Mul;
        if (! emit ({ OpCode::LoadVar, existing->second, 0, 0.0f }, name.line) || ! parseTernary() || ! emitOp (combine, op.line))
            return false;
    }
    if (currentIs (TokKind::Semicolon))
        consume();

    if (name.text == "out")
    {
        // "out =" feeds both channels through one hidden variable.
        const auto mono = getOrCreateVar ("__monoOut", name.line);
        if (mono == kNoVar)
            return false;
        writesAudio = true;
        return emit ({ OpCode::StoreVar, mono, 0, 0.0f }, name.line)
            && emit ({ OpCode::LoadVar, mono, 0, 0.0f }, name.line)
            && emit ({ OpCode::StoreVar, varOutL, 0, 0.0f }, name.line)
            && emit ({ OpCode::LoadVar, mono, 0, 0.0f }, name.line)
            && emit ({ OpCode::StoreVar, varOutR, 0, 0.0f }, name.line);
    }

    const auto id = getOrCreateVar (name.text, name.line);
    if (id == kNoVar)
        return false;
    writesAudio = writesAudio || id == varOutL || id == varOutR;
    writesCv = writesCv || id == varOutCV;
    return emit ({ OpCode::StoreVar, id, 0, 0.0f }, name.line);
}

bool Compiler::parseBlockOrStmt()
{
    if (! enterNesting (current().line))
        return false;
    const NestingExit exit { nesting };

    if (! currentIs (TokKind::LBrace))
        return parseStatement();
    consume();
    for (;;)
    {
        if (currentIs (TokKind::End))
            return fail (current().line, "Missing closing '}'");
        if (currentIs (TokKind::RBrace))
        {
            consume();
            return true;
        }
        if (currentIs (TokKind::Semicolon))
            consume();
        else if (! parseStatement())
            return false;
    }
}

//==============================================================================
bool Compiler::parseTernary()
{
    // "c1 ? a : c2 ? b : e" is right-associative: the else-chain is read in this loop (each
    // Select waits for the values after it), the then-values recurse.
    std::vector<int> selectLines;
    for (;;)
    {
        if (! parseOr())
            return false;
        if (! currentIs (TokKind::Question))
            break;
        const auto& question = consume();
        if (! parseNestedTernary (question.line) || ! expect (TokKind::Colon, "Expected ':' in ternary expression"))
            return false;
        selectLines.push_back (question.line);
    }
    for (auto line = selectLines.rbegin(); line != selectLines.rend(); ++line)
        if (! emitOp (OpCode::Select, *line))
            return false;
    return true;
}

bool Compiler::parseLeftAssociative (const BinaryOp* ops, std::size_t numOps, bool (Compiler::*operand)())
{
    if (! (this->*operand)())
        return false;
    for (;;)
    {
        const auto* entry = std::find_if (ops, ops + numOps, [this] (const BinaryOp& o) { return o.token == current().kind; });
        if (entry == ops + numOps)
            return true;
        const auto& op = consume();
        if (! (this->*operand)() || ! emitOp (entry->op, op.line))
            return false;
    }
}

bool Compiler::parseOr() { return parseLeftAssociative (kOrOps, std::size (kOrOps), &Compiler::parseAnd); }
bool Compiler::parseAnd() { return parseLeftAssociative (kAndOps, std::size (kAndOps), &Compiler::parseComparison); }
bool Compiler::parseComparison() { return parseLeftAssociative (kComparisonOps, std::size (kComparisonOps), &Compiler::parseAddSub); }
bool Compiler::parseAddSub() { return parseLeftAssociative (kAddSubOps, std::size (kAddSubOps), &Compiler::parseMulDiv); }
bool Compiler::parseMulDiv() { return parseLeftAssociative (kMulDivOps, std::size (kMulDivOps), &Compiler::parseUnary); }

bool Compiler::parseUnary()
{
    const auto kind = current().kind;
    if (kind != TokKind::Plus && kind != TokKind::Minus && kind != TokKind::Bang)
        return parsePrimary();

    const auto& op = consume();
    if (! enterNesting (op.line))
        return false;
    const NestingExit exit { nesting };
    if (! parseUnary())
        return false;
    if (kind == TokKind::Minus)
        return emitOp (OpCode::Neg, op.line);
    if (kind == TokKind::Bang)
        return emitOp (OpCode::Not, op.line);
    return true;
}

bool Compiler::parsePrimary()
{
    const auto& token = current();
    if (token.kind == TokKind::Ident)
    {
        const auto& name = consume();
        if (currentIs (TokKind::LParen))
            return parseCall (name);
        if (name.text == "pi" || name.text == "PI")
            return emit ({ OpCode::PushConst, 0, 0, dsp::kPiF }, name.line);
        if (name.text == "twoPi" || name.text == "TAU")
            return emit ({ OpCode::PushConst, 0, 0, kTwoPi }, name.line);
        const auto found = vars.find (name.text);
        if (found == vars.end())
        {
            const std::string n (name.text);
            return fail (name.line, "Unknown variable '" + n + "' (declare persistent memory with 'state " + n + " = 0;')");
        }
        const auto id = found->second;
        readsMidi = readsMidi || id == varNoteHz || id == varNoteMidi || id == varGate;
        return emit ({ OpCode::LoadVar, id, 0, 0.0f }, name.line);
    }
    if (token.kind == TokKind::LParen)
    {
        const auto& open = consume();
        return parseNestedTernary (open.line) && expect (TokKind::RParen, "Missing closing ')'");
    }
    if (token.kind == TokKind::Number)
    {
        const auto& number = consume();
        return emit ({ OpCode::PushConst, 0, 0, number.value }, number.line);
    }
    return fail (token.line, "Unexpected token " + quoted (token.text));
}

bool Compiler::parseCall (const Token& nameToken)
{
    const std::string name (nameToken.text);
    const auto line = nameToken.line;
    const auto& open = consume();

    // A first argument that starts with a literal 0..7 names the ring buffer of bufWrite and
    // bufRead; any other start (another literal, a name) may reach every buffer.
    int literalIndex = -1;
    int argCount = 0;
    if (! currentIs (TokKind::RParen))
    {
        if (currentIs (TokKind::Number) && current().value >= 0.0f && current().value < float (kNumRingBuffers))
            literalIndex = static_cast<int> (current().value);
        for (;;)
        {
            if (! parseNestedTernary (open.line))
                return false;
            ++argCount;
            if (! currentIs (TokKind::Comma))
                break;
            consume();
        }
    }
    if (! currentIs (TokKind::RParen))
        return fail (current().line, "Missing ')' after arguments to " + name + "()");
    consume();

    const auto checkArity = [&] (int expected) {
        if (argCount == expected)
            return true;
        return fail (line, name + "() expects " + std::to_string (expected) + " argument" + (expected != 1 ? "s" : "")
                               + ", got " + std::to_string (argCount));
    };

    if (const auto id = findName (kPure1, name))
        return checkArity (1) && emit ({ OpCode::CallPure1, *id, 0, 0.0f }, line);
    if (const auto id = findName (kPure2, name))
        return checkArity (2) && emit ({ OpCode::CallPure2, *id, 0, 0.0f }, line);
    if (name == "clamp")
        return checkArity (3) && emit ({ OpCode::CallPure3, static_cast<std::uint16_t> (Pure3Fn::clamp), 0, 0.0f }, line);
    if (name == "lerp" || name == "mix")
        return checkArity (3) && emit ({ OpCode::CallPure3, static_cast<std::uint16_t> (Pure3Fn::lerp), 0, 0.0f }, line);

    if (const auto fn = findStateFn (name))
    {
        const auto stateFn = static_cast<StateFn> (*fn);
        if (stateFn == StateFn::bufWrite || stateFn == StateFn::bufRead)
            program.bufferMask = literalIndex >= 0 ? (program.bufferMask | (1u << literalIndex)) : kAllRingBuffers;
        if (stateFn == StateFn::emitNote)
            writesMidi = true;
        if (! checkArity (kStateFns[*fn].arity))
            return false;
        if (program.stateTemplate.size() >= kMaxStateUnits)
            return fail (line, "Too many stateful DSP units (max 64)");
        const auto slot = static_cast<std::uint16_t> (program.stateTemplate.size());
        StateSlot unit;
        unit.fn = *fn;
        program.stateTemplate.push_back (std::move (unit));
        return emit ({ OpCode::CallState, *fn, slot, 0.0f }, line);
    }

    return fail (line, "Unknown function '" + name + "()' \xE2\x80\x94 click Guide for supported DSP functions");
}

} // namespace pelun::sulvo::customdsp
