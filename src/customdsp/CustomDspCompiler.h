// The custom DSP script compiler: header reader, lexer, recursive-descent parser and code emitter
// that turn a script into a CompiledProgram and a CompileResult. Message thread only. Plain C++.
#pragma once

#include "customdsp/CustomDspProgram.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelun::sulvo::customdsp
{

/** One knob as the script's headers describe it. */
struct ParamMeta
{
    std::string id;             // "p1" .. "p8"
    std::string label;          // upper case, at most 12 characters
    float defaultVal = 0.5f;    // 0..1
};

/** The outcome of one compile. Texts are UTF-8 as the script wrote them. */
struct CompileResult
{
    bool ok = false;
    std::string error;                  // English, the first error only
    std::int32_t errorLine = 0;         // 1-based, counted over the whole script
    std::string name;
    std::string subtitle;
    std::string moduleType = "fx";
    bool writesCv = false;
    bool writesAudio = false;
    bool writesMidi = false;
    bool readsMidi = false;
    std::vector<ParamMeta> params;      // 4 to 8 after a header read
    std::int32_t instructionCount = 0;
    std::int32_t postInstructionCount = 0;
    std::int32_t maxVoices = kMaxSynthVoices;
    bool heavyWarning = false;
};

/** Deeper nesting of parentheses, calls, prefix operators, conditional values or `if` bodies is an
    error: the parser recurses once per level, and a patch's script may be compiled on a host's
    thread with a stack of 256 KiB. */
inline constexpr int kMaxNesting = 64;

/** Longest script compiled (1 MiB): lexing holds dozens of bytes per byte of text, and no hand
    writes a longer one. */
inline constexpr std::size_t kMaxScriptBytes = std::size_t { 1 } << 20;

/** Compiles one section of a script (the whole script, or the main or post part of a synth). */
class Compiler
{
public:
    enum class TokKind : std::int32_t
    {
        End = 0, Ident, Number,
        Plus, Minus, Star, Slash, Percent,
        LParen, RParen, LBrace, RBrace, Comma, Semicolon,
        Assign, PlusAssign, MinusAssign, StarAssign,
        Question, Colon, Bang,
        Less, LessEq, Greater, GreaterEq, EqEq, NotEq, AndAnd, OrOr,
    };

    struct Token
    {
        TokKind kind = TokKind::End;
        std::string_view text;          // views the compiler's own section text; empty for End
        float value = 0.0f;             // numbers only
        std::int32_t line = 1;          // 1-based, over the whole script
    };

    /** Compiles a whole script into a default program and result; returns result.ok. */
    static bool compile (std::string_view script, CompiledProgram& program, CompileResult& result);

    Compiler (std::string_view sectionText, CompiledProgram& program, CompileResult& result, int lineOffset, bool isPost);
    Compiler (const Compiler&) = delete;                 // tokens view the text it owns
    Compiler& operator= (const Compiler&) = delete;

    /** Headers (main section only), lexing, statements, output check and kind. */
    bool run();
    void parseMetadataHeaders();
    /** Fills the token list, ending with an End token; false with the error set. */
    bool lex();

    static std::string_view trim (std::string_view s) noexcept;
    bool fail (int line, std::string message);

    /** The tokens of the last lex(); valid while this compiler lives. */
    const std::vector<Token>& getTokens() const noexcept { return tokens; }

    /** An operator token and the instruction it compiles to. */
    struct BinaryOp
    {
        TokKind token;
        OpCode op;
    };

private:
    const Token& current() const noexcept;
    const Token& peekNext() const noexcept;
    const Token& consume() noexcept;
    bool currentIs (TokKind kind) const noexcept { return current().kind == kind; }
    bool currentIsWord (std::string_view word) const noexcept;

    bool parseStatement();
    bool parseBlockOrStmt();
    bool parseIf();
    bool parseStateDecl();
    bool parseAssignment();
    bool parseTernary();
    bool parseOr();
    bool parseAnd();
    bool parseComparison();
    bool parseAddSub();
    bool parseMulDiv();
    /** operand, then (operator operand)* with the operators of one precedence level. */
    bool parseLeftAssociative (const BinaryOp* ops, std::size_t numOps, bool (Compiler::*operand)());
    bool parseUnary();
    bool parsePrimary();
    bool parseCall (const Token& name);

    std::uint16_t getOrCreateVar (std::string_view name, int line);
    bool emit (Instruction instruction, int line);
    bool emitOp (OpCode op, int line) { return emit ({ op, 0, 0, 0.0f }, line); }
    bool enterNesting (int line);
    /** A conditional expression one nesting level deeper, opened at line. */
    bool parseNestedTernary (int line);
    /** Consumes a token of this kind, or reports message at the current token. */
    bool expect (TokKind kind, const char* message);
    void checkOutputsAndKind();

    std::string text;
    CompiledProgram& program;
    CompileResult& result;
    int lineOffset = 0;
    bool isPost = false;
    std::vector<Token> tokens;
    std::vector<std::int32_t> instructionLines;   // the line each instruction of program.code came from
    std::size_t pos = 0;
    std::unordered_map<std::string_view, std::uint16_t> vars;   // keys view the text or literals
    int nesting = 0;
    bool typeExplicit = false, writesAudio = false, writesCv = false, writesMidi = false, readsMidi = false;
};

} // namespace pelun::sulvo::customdsp
