// Seeded, bounded fuzzing of the compiler: generated valid scripts, random token streams, mutations
// of valid scripts and random bytes. Every compile must end in a result; every program that
// compiles must pass the program checker.
#include "CompilerFixtures.h"
#include "ScriptGenerator.h"

#include "customdsp/DefaultScript.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::compileScript;
using test::ScriptGenerator;

/** "" when the compile of script ended properly, else what went wrong. */
std::string problemWith (const std::string& script, const test::Compiled& c)
{
    // The return value and the flag must agree first, because the branches below rely on the flag
    // alone.
    if (c.returned != c.result.ok)
        return "compile() returned something else than result.ok";
    if (c.result.ok)
    {
        if (auto p = test::checkProgram (c.program); ! p.empty())
            return "program: " + p;
        if (auto r = test::checkResult (c.program, c.result); ! r.empty())
            return "result: " + r;
        return {};
    }
    // A failed compile must say what went wrong and where. Lines count from 1, so a default of 0
    // would be caught here.
    if (c.result.error.empty())
        return "failure without a message";
    if (c.result.errorLine < 1 || c.result.errorLine > test::countLines (script))
        return "error line " + std::to_string (c.result.errorLine) + " outside the script";
    // The conversion leaves valid text as it is, so any difference means the message held broken
    // bytes.
    if (toValidUtf8 (c.result.error) != c.result.error)
        return "message is not valid UTF-8";
    return {};
}

// The failures a valid script may meet by being too large. The texts are matched whole, so a
// changed limit or wording in the compiler must be changed here as well.
bool isLimitMessage (const std::string& message)
{
    return message == "Script exceeds maximum 2048 DSP instructions" || message == "Too many variables (max 96)"
        || message == "Too many stateful DSP units (max 64)" || message == "Script nested too deeply (max 64 levels)";
}


TEST (Fuzz, GeneratedValidScriptsCompileToCheckedPrograms)
{
    ScriptGenerator generator (2901);
    int compiled = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const auto script = generator.script();
        const auto c = compileScript (script);
        ASSERT_EQ (problemWith (script, c), "") << script;
        // A failure for any reason but size means that the generator and the compiler disagree
        // about the language.
        ASSERT_TRUE (c.result.ok || isLimitMessage (c.result.error)) << c.result.error << " (line " << c.result.errorLine << ")\n" << script;
        compiled += c.result.ok ? 1 : 0;
    }
    // At most 199 of the 4000 scripts may run into a limit, or the test would say little about
    // compiled programs.
    EXPECT_GT (compiled, 3800);
}

TEST (Fuzz, RandomTokenStreamsEndInAResult)
{
    // The array size must match the list: a shorter list would leave null pointers for append to
    // read. The header entries carry their own newline, since without it they would comment out
    // the tokens that follow.
    static constexpr std::array<const char*, 64> vocabulary {
        "outL", "outR", "out", "outCV", "inL", "x", "y", "state", "mem", "if", "else", "let", "float", "sin", "max",
        "lp", "bufWrite", "bufRead", "emitNote", "mix", "clamp", "noise", "adsr", "gate", "pi", "(", ")", "{", "}",
        ",", ";", "=", "+=", "-=", "*=", "?", ":", "!", "<", "<=", ">", ">=", "==", "!=", "&&", "||", "+", "-", "*",
        "/", "%", "0", "1", "2.5", "7", "1e3", "\n", "// @post\n", "// @type synth\n", "// @param p2 'A' 50%\n",
        "/*", "*/", "&", "\xC3\xA9",
    };
    std::mt19937 rng (2902);
    std::uniform_int_distribution<std::size_t> word (0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> length (0, 60);
    for (int i = 0; i < 10000; ++i)
    {
        std::string script;
        // The space keeps neighbours apart, so "=" followed by "=" stays two tokens. A length of 0
        // gives the empty script.
        for (int n = length (rng); n > 0; --n)
            script.append (vocabulary[word (rng)]).append (" ");
        const auto c = compileScript (script);
        ASSERT_EQ (problemWith (script, c), "") << script;
    }
}

TEST (Fuzz, MutatedValidScriptsEndInAResult)
{
    ScriptGenerator generator (2903);
    std::mt19937 rng (2904);
    // An index from 0 to n - 1. Zero is handled apart because n - 1 would wrap to the largest
    // size_t; this happens when mutations have emptied the script.
    const auto pick = [&] (std::size_t n) { return n == 0 ? std::size_t { 0 } : std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); };
    static constexpr std::string_view interesting = "(){};=+-*/%<>!&|?:,.eE\n\t 019_@\"'#";
    int compiled = 0;
    for (int i = 0; i < 8000; ++i)
    {
        std::string script = i % 10 == 0 ? std::string (kDefaultScript) : generator.script();
        for (int m = 1 + static_cast<int> (pick (4)); m > 0; --m)
        {
            // The position may equal the length, which erase and insert accept as the end of the
            // string.
            const auto at = pick (script.size() + 1);
            switch (pick (5))
            {
                case 0: script.erase (at, pick (8)); break;
                case 1: script.insert (at, 1, interesting[pick (interesting.size())]); break;
                // At the end there is no character to overwrite, so this mutation is then skipped.
                // The new byte may be a NUL or break a UTF-8 sequence.
                case 2: if (at < script.size()) script[at] = static_cast<char> (pick (256)); break;
                // The piece is copied out by substr before the insertion, so the string can be
                // inserted into itself.
                case 3: script.insert (at, script.substr (pick (script.size()), pick (20))); break;
                // The marker gets a line of its own wherever it lands, so it can split a statement
                // or add a further post section.
                default: script.insert (at, "\n// @post\n"); break;
            }
        }
        const auto c = compileScript (script);
        ASSERT_EQ (problemWith (script, c), "") << script;
        compiled += c.result.ok ? 1 : 0;
    }
    EXPECT_GT (compiled, 200);      // some mutations still compile, so the checker sees them
}

TEST (Fuzz, RandomBytesEndInAResult)
{
    std::mt19937 rng (2905);
    std::uniform_int_distribution<int> length (0, 300);
    std::uniform_int_distribution<int> anyByte (0, 255);
    std::uniform_int_distribution<int> printable (32, 126);
    for (int i = 0; i < 6000; ++i)
    {
        std::string script (static_cast<std::size_t> (length (rng)), '\0');
        const bool mostlyText = i % 2 == 0;
        // In even rounds about 96% of the bytes are printable (247 of 256 draws exceed 8), which
        // gives the compiler text with a few stray bytes. Odd rounds use any byte.
        for (auto& ch : script)
            ch = static_cast<char> (mostlyText && anyByte (rng) > 8 ? printable (rng) : anyByte (rng));
        const auto c = compileScript (script);
        ASSERT_EQ (problemWith (script, c), "") << script;
    }
}

TEST (Fuzz, CompilingTheSameScriptTwiceGivesTheSameProgram)
{
    ScriptGenerator generator (2906);
    for (int i = 0; i < 200; ++i)
    {
        const auto script = generator.script();
        const auto a = compileScript (script);
        const auto b = compileScript (script);
        // Failures must repeat as well: a script over a limit has to give the same message both
        // times.
        ASSERT_EQ (a.result.ok, b.result.ok);
        ASSERT_EQ (a.result.error, b.result.error);
        ASSERT_EQ (a.program.code, b.program.code) << script;
    }
}

} // namespace
} // namespace pelun::sulvo::customdsp
