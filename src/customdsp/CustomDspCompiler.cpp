// The custom DSP script compiler's pipeline: a script cut into its main and post sections, each
// section run through headers, lexer and parser, then the outputs checked and the kind and voice
// budget settled.
#include "customdsp/CustomDspCompiler.h"

#include "customdsp/CustomDspCompilerParts.h"
#include "customdsp/ScriptText.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace pelun::sulvo::customdsp
{
namespace
{
// Compiles a script in up to two runs over its text. After a size check the text is cut at the
// first post marker, and a Compiler runs over the main part, writing through its references into
// the caller's program and result. Only when that run yields a synth does a second Compiler build
// the post part, in a program of its own that the main one then owns. The voice budget comes last,
// because it depends on the final kind, code and state slots.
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
    if (! compiler::startsWith (t, "//"))
        return false;
    const auto rest = trimSpace (t.substr (2));
    if (rest.size() < 5 || toLowerAscii (rest.substr (0, 5)) != "@post")
        return false;
    if (rest.size() == 5)
        return true;
    // A sixth character exists here, since a length of 5 has returned; testing it keeps a longer
    // word such as "@posture" from counting as a marker.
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
        // Heavy units can only lower the base: 300 instructions give 6 voices, which one heavy
        // unit leaves at 6, two or three cut to 4 and four cut to 3. At 400 instructions the base
        // is 4, so one heavy unit changes nothing.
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
} // namespace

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
    // A marker with no text after it splits nothing off: the whole script is compiled, marker line
    // included.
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
            // The post run gets its own program and result, so its kind, counts and flags cannot
            // overwrite the main section's.
            auto post = std::make_unique<CompiledProgram>();
            CompileResult scratch;
            Compiler postSection { script.substr (split->postStart), *post, scratch, split->markerLine, true };
            if (! postSection.run())
            {
                // The main run has already set ok to true, so the failure is copied over it;
                // scratch.errorLine already counts from the start of the script.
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

// The section text is copied, so tokens can view it after the caller's string is gone. Each
// compiler starts with the built-in names only: a variable the main section introduced is a new
// one in the post section.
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

    // lex() ends the list with an End token, so front() exists. Returning here spares an empty
    // post section the output check below, which would reject it.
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

    // Without an explicit type the outputs decide: MIDI without audio gives Midi, audio gives
    // Synth when MIDI is read and Fx when it is not, and CV alone gives Mod.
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

} // namespace pelun::sulvo::customdsp
