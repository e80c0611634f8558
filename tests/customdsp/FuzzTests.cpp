// Seeded, bounded fuzzing of the compiler: generated valid scripts, random token streams, mutations
// of valid scripts and random bytes. Every compile must end in a result; every program that
// compiles must pass the program checker.
#include "CompilerFixtures.h"

#include "customdsp/DefaultScript.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::compileScript;

/** "" when the compile of script ended properly, else what went wrong. */
std::string problemWith (const std::string& script, const test::Compiled& c)
{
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
    if (c.result.error.empty())
        return "failure without a message";
    if (c.result.errorLine < 1 || c.result.errorLine > test::countLines (script))
        return "error line " + std::to_string (c.result.errorLine) + " outside the script";
    if (toValidUtf8 (c.result.error) != c.result.error)
        return "message is not valid UTF-8";
    return {};
}

bool isLimitMessage (const std::string& message)
{
    return message == "Script exceeds maximum 2048 DSP instructions" || message == "Too many variables (max 96)"
        || message == "Too many stateful DSP units (max 64)" || message == "Script nested too deeply (max 256 levels)";
}

/** Writes random scripts that follow the grammar, with known names and exact arities. */
class ScriptGenerator
{
public:
    explicit ScriptGenerator (std::uint32_t seed) : rng (seed) {}

    std::string script()
    {
        vars.clear();
        std::string s;
        if (chance (0.3))
            s += "// @name Fuzz " + std::to_string (pick (1000)) + "\n";
        if (chance (0.3))
            s += "// @param p" + std::to_string (1 + pick (8)) + " 'knob' " + std::to_string (pick (150)) + "%\n";
        if (chance (0.15))
            s += std::string ("// @type ") + pickFrom (std::array<const char*, 5> { "synth", "fx", "mod", "midi", "lfo" }) + "\n";
        const int statements = 1 + pick (12);
        for (int i = 0; i < statements; ++i)
            s += statement (0) + (chance (0.8) ? ";" : "") + (chance (0.7) ? "\n" : " ");
        s += output() + ";\n";
        if (chance (0.25))
        {
            vars.clear();
            s += std::string (chance (0.5) ? "// @post\n" : "  //@POST: bus\n") + (chance (0.2) ? "// nothing\n" : output() + ";\n");
        }
        return s;
    }

private:
    std::mt19937 rng;
    std::vector<std::string> vars;

    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }
    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; }
    template <typename Array>
    typename Array::value_type pickFrom (const Array& a) { return a[static_cast<std::size_t> (pick (static_cast<int> (a.size())))]; }

    std::string output()
    {
        switch (pick (5))
        {
            case 0: return "outL = " + expr (0);
            case 1: return "out = " + expr (0);
            case 2: return "outCV = " + expr (0);
            case 3: return "emitNote(" + expr (1) + ", 60, 0.8, 0.1)";
            default: return "outR = " + expr (0);
        }
    }

    std::string statement (int depth)
    {
        const int kind = pick (depth > 2 ? 4 : 6);
        switch (kind)
        {
            case 0: {
                auto name = "v" + std::to_string (pick (8));
                auto rhs = expr (0);
                vars.push_back (name);
                return std::string (chance (0.2) ? "let " : "") + name + " = " + rhs;
            }
            case 1:
                if (! vars.empty())
                    return pickFrom (vars) + pickFrom (std::array<const char*, 3> { " += ", " -= ", " *= " }) + expr (0);
                return output();
            case 2: {
                auto name = "s" + std::to_string (pick (4));
                vars.push_back (name);
                return (chance (0.5) ? "state " : "mem ") + name + (chance (0.7) ? " = " + std::string (chance (0.3) ? "-" : "") + number() : "");
            }
            case 3: return call (0);
            case 4: {
                auto s = "if (" + expr (0) + ") ";     // the condition is written before the body's names exist
                s += body (depth);
                if (chance (0.5))
                    s += " else " + body (depth);
                return s;
            }
            default: return output();
        }
    }

    std::string body (int depth)
    {
        if (chance (0.5))
        {
            // A bare if as a body would take the else meant for the outer if, or end it at its ";".
            const auto single = statement (depth + 1);
            return single.rfind ("if", 0) == 0 ? "{ " + single + " }" : single + ";";
        }
        std::string s = "{ ";
        for (int i = pick (4); i > 0; --i)
            s += statement (depth + 1) + "; ";
        return s + "}";
    }

    std::string number()
    {
        switch (pick (4))
        {
            case 0: return std::to_string (pick (100));
            case 1: return "0." + std::to_string (pick (1000));
            case 2: return std::to_string (pick (10)) + "e" + std::to_string (pick (5) - 2);
            default: return "." + std::to_string (1 + pick (9)) + "f";
        }
    }

    std::string call (int depth)
    {
        static constexpr std::array<const char*, 4> pure3 { "clamp", "lerp", "mix", "clamp" };
        std::string name;
        int arity = 0;
        switch (pick (4))
        {
            case 0: name = kPure1[static_cast<std::size_t> (pick (static_cast<int> (kPure1.size())))]; arity = 1; break;
            case 1: name = kPure2[static_cast<std::size_t> (pick (static_cast<int> (kPure2.size())))]; arity = 2; break;
            case 2: name = pickFrom (pure3); arity = 3; break;
            default: {
                const auto& fn = kStateFns[static_cast<std::size_t> (pick (static_cast<int> (kStateFns.size())))];
                name = fn.name;
                arity = fn.arity;
            }
        }
        std::string s = name + "(";
        for (int a = 0; a < arity; ++a)
            s += (a > 0 ? ", " : "") + expr (depth + 1);
        return s + ")";
    }

    std::string expr (int depth)
    {
        static constexpr std::array<const char*, 16> binary { "+", "-", "*", "/", "%", "<", "<=", ">", ">=", "==", "!=", "&&", "||", "+", "*", "-" };
        static constexpr std::array<const char*, 12> builtins { "inL", "inR", "p1", "p8", "mix", "t", "gate", "noteHz", "vel", "pi", "TAU", "sr" };
        if (depth > 3)
            return chance (0.5) ? number() : pickFrom (builtins);
        switch (pick (8))
        {
            case 0: return number();
            case 1: return vars.empty() || chance (0.5) ? pickFrom (builtins) : pickFrom (vars);
            case 2: return pickFrom (std::array<const char*, 3> { "-", "!", "+" }) + expr (depth + 1);
            case 3: return "(" + expr (depth + 1) + ")";
            case 4: return expr (depth + 1) + " ? " + expr (depth + 1) + " : " + expr (depth + 1);
            case 5: return call (depth);
            default: return expr (depth + 1) + " " + pickFrom (binary) + " " + expr (depth + 1);
        }
    }
};

TEST (Fuzz, GeneratedValidScriptsCompileToCheckedPrograms)
{
    ScriptGenerator generator (2901);
    int compiled = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const auto script = generator.script();
        const auto c = compileScript (script);
        ASSERT_EQ (problemWith (script, c), "") << script;
        ASSERT_TRUE (c.result.ok || isLimitMessage (c.result.error)) << c.result.error << " (line " << c.result.errorLine << ")\n" << script;
        compiled += c.result.ok ? 1 : 0;
    }
    EXPECT_GT (compiled, 3800);
}

TEST (Fuzz, RandomTokenStreamsEndInAResult)
{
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
    const auto pick = [&] (std::size_t n) { return n == 0 ? std::size_t { 0 } : std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); };
    static constexpr std::string_view interesting = "(){};=+-*/%<>!&|?:,.eE\n\t 019_@\"'#";
    int compiled = 0;
    for (int i = 0; i < 8000; ++i)
    {
        std::string script = i % 10 == 0 ? std::string (kDefaultScript) : generator.script();
        for (int m = 1 + static_cast<int> (pick (4)); m > 0; --m)
        {
            const auto at = pick (script.size() + 1);
            switch (pick (5))
            {
                case 0: script.erase (at, pick (8)); break;
                case 1: script.insert (at, 1, interesting[pick (interesting.size())]); break;
                case 2: if (at < script.size()) script[at] = static_cast<char> (pick (256)); break;
                case 3: script.insert (at, script.substr (pick (script.size()), pick (20))); break;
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
        ASSERT_EQ (a.result.ok, b.result.ok);
        ASSERT_EQ (a.result.error, b.result.error);
        ASSERT_EQ (a.program.code, b.program.code) << script;
    }
}

} // namespace
} // namespace pelun::sulvo::customdsp
