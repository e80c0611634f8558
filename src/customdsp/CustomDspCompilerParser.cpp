// The script compiler's parser: statements and expressions by recursive descent, each construct
// emitted as stack code as it is read.
#include "customdsp/CustomDspCompiler.h"

#include "customdsp/CustomDspCompilerParts.h"
#include "dsp/Constants.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace pelun::sulvo::customdsp
{
namespace
{
using TokKind = Compiler::TokKind;

constexpr float kTwoPi = 6.2831855f;

// Built by appends: GCC 12 warns falsely (-Wrestrict) about a literal + string + literal inlined here.
std::string quoted (std::string_view s)
{
    std::string text;
    text.reserve (s.size() + 2);
    text += '\'';
    text += s;
    text += '\'';
    return text;
}

using BinaryOp = Compiler::BinaryOp;
// Each table holds one precedence level. Operators in the same table bind equally and group from
// the left, so a - b + c is (a - b) + c.
constexpr BinaryOp kOrOps[] { { TokKind::OrOr, OpCode::Or } };
constexpr BinaryOp kAndOps[] { { TokKind::AndAnd, OpCode::And } };
constexpr BinaryOp kComparisonOps[] {
    { TokKind::Less, OpCode::Lt }, { TokKind::LessEq, OpCode::Le }, { TokKind::Greater, OpCode::Gt },
    { TokKind::GreaterEq, OpCode::Ge }, { TokKind::EqEq, OpCode::Eq }, { TokKind::NotEq, OpCode::Ne },
};
constexpr BinaryOp kAddSubOps[] { { TokKind::Plus, OpCode::Add }, { TokKind::Minus, OpCode::Sub } };
constexpr BinaryOp kMulDivOps[] { { TokKind::Star, OpCode::Mul }, { TokKind::Slash, OpCode::Div }, { TokKind::Percent, OpCode::Rem } };

/** Decrements the nesting count when a nested construct is left. */
struct NestingExit
{
    // A reference to the compiler's own counter, so that the count drops on every way out of the
    // scope, failing returns included.
    int& nesting;
    ~NestingExit() { --nesting; }
};
} // namespace

// The index is clamped to the last token, which is End after a successful lex(), so reading past
// the end keeps giving End. The token list must not be empty, or size() - 1 would wrap around.
const Compiler::Token& Compiler::current() const noexcept { return tokens[std::min (pos, tokens.size() - 1)]; }

const Compiler::Token& Compiler::peekNext() const noexcept { return tokens[std::min (pos + 1, tokens.size() - 1)]; }

const Compiler::Token& Compiler::consume() noexcept
{
    const auto& token = current();
    // The position stops on End instead of passing it. The returned reference points into tokens
    // and stays usable while the parser runs, because parsing does not change that list.
    if (pos < tokens.size() - 1)
        ++pos;
    return token;
}

bool Compiler::currentIsWord (std::string_view word) const noexcept
{
    return current().kind == TokKind::Ident && current().text == word;
}

// Bounds the recursion so that a deeply nested script gives an error instead of exhausting the
// native stack. After a success the caller must create a NestingExit, or the level would stay
// counted.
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

//==============================================================================
bool Compiler::parseStatement()
{
    if (! currentIs (TokKind::Ident))
        return fail (current().line, "Expected statement (assignment, 'state', 'if', or function call)");

    // To the lexer these keywords are ordinary names, so they are tested before the call form;
    // otherwise "if (" would be read as a call to a function named if.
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
        // Every call leaves one result on the stack. Storing it in a hidden variable takes it off
        // again, so that the depth is the same before and after the statement and the branches of
        // an "if" agree where they meet.
        const auto discard = getOrCreateVar ("__discard", name.line);
        return discard != compiler::kNoVar && emit ({ OpCode::StoreVar, discard, 0, 0.0f }, name.line);
    }

    // The keyword is merely skipped: "let x = 1" and "x = 1" compile to the same code.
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
        // The lexer delivers -0.5 as a Minus and a Number, so the sign is read here. No expression
        // is allowed, because the value is kept as data for applyInits and not computed by
        // instructions.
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

    // Declaring a name twice reuses its id and adds a second entry. applyInits goes through the
    // entries in order, so the last value wins.
    const auto id = getOrCreateVar (name.text, keyword.line);
    if (id == compiler::kNoVar)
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

        // The index of the jump about to be emitted, kept so that its target can be filled in
        // later. An index stays right when the code vector grows, where a pointer might not.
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
        // Set after the else jump was appended, so a false condition lands behind that jump. In
        // "if (a) x = 1; else x = 2;" the conditional jump at 1 gets target 5, and the else jump
        // at 4 later gets 7.
        program.code[skipThen].arg = static_cast<std::uint16_t> (program.code.size());

        if (! currentIsWord ("if"))
        {
            if (! parseBlockOrStmt())
                return false;
            break;
        }
    }
    // The end of the chain is known only now. The target may equal the code size, which simply
    // ends the pass.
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
        // The old value is loaded before the right side is parsed, so it lies below it as the left
        // operand: "x -= y + 1" becomes load x, load y, push 1, Add, Sub, store x. The variable
        // must therefore exist already.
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
        if (mono == compiler::kNoVar)
            return false;
        writesAudio = true;
        // The right side is evaluated once and its stored copy is loaded twice, so stateful units
        // in it advance once per sample and not once per channel.
        return emit ({ OpCode::StoreVar, mono, 0, 0.0f }, name.line)
            && emit ({ OpCode::LoadVar, mono, 0, 0.0f }, name.line)
            && emit ({ OpCode::StoreVar, varOutL, 0, 0.0f }, name.line)
            && emit ({ OpCode::LoadVar, mono, 0, 0.0f }, name.line)
            && emit ({ OpCode::StoreVar, varOutR, 0, 0.0f }, name.line);
    }

    // The variable is created after the right side was parsed. A first "x = x + 1" thus fails with
    // an unknown variable instead of reading a value nobody set.
    const auto id = getOrCreateVar (name.text, name.line);
    if (id == compiler::kNoVar)
        return false;
    writesAudio = writesAudio || id == varOutL || id == varOutR;
    writesCv = writesCv || id == varOutCV;
    return emit ({ OpCode::StoreVar, id, 0, 0.0f }, name.line);
}

bool Compiler::parseBlockOrStmt()
{
    // A branch without braces counts as a level too, since "if (a) if (b) ..." recurses just as
    // braces do.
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
        // Extra semicolons are skipped here because parseStatement insists on a name at the start.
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
    // "c1 ? a : c2 ? b : e" leaves c1, a, c2, b, e on the stack. The first Select takes c2, b, e
    // and the second c1, a and that result, hence the reverse order of lines. All values are
    // computed before a choice is made, so stateful calls in both arms run.
    for (auto line = selectLines.rbegin(); line != selectLines.rend(); ++line)
        if (! emitOp (OpCode::Select, *line))
            return false;
    return true;
}

// One loop serves all binary levels: read an operand, then for each operator of this level read
// another and emit the operation. a - b - c becomes a, b, Sub, c, Sub. The operand function is the
// next tighter level, which is how precedence arises.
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

// From here each level calls the next tighter one, down to parseUnary. Both sides of || and && are
// emitted before the operation, so there is no short circuit and a stateful call on the right
// always runs.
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
    // Signs recurse without any parenthesis, so a long row of them must count as nesting as well.
    // The operation is emitted after its operand, and a plus sign emits nothing.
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
        // Once set, the flag stays set; only reading one of these variables counts, not assigning
        // to it.
        readsMidi = readsMidi || id == varNoteHz || id == varNoteMidi || id == varGate;
        return emit ({ OpCode::LoadVar, id, 0, 0.0f }, name.line);
    }
    if (token.kind == TokKind::LParen)
    {
        // Parentheses produce no instruction of their own: the order in which values and
        // operations are emitted already carries the grouping.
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

} // namespace pelun::sulvo::customdsp
