// Random scripts that follow the grammar, for fuzzing the compiler and the interpreter.
#pragma once

#include "customdsp/CustomDspProgram.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pelun::sulvo::customdsp::test
{

/** Writes random scripts that follow the grammar, with known names and exact arities. */
class ScriptGenerator
{
public:
    /** hostile: numbers also take extreme values and statements may overwrite sr and dt. */
    explicit ScriptGenerator (std::uint32_t seed, bool hostile = false) : rng (seed), hostile (hostile) {}

    // The name list starts empty while the random state carries on, so one seed gives a run of
    // different scripts. The main part ends with an output line whatever the statements before it
    // were.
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
        // One statement in five gets no semicolon, and three in ten are followed by a space
        // instead of a line end. About 6 in 100 therefore meet the next statement with only a
        // space between.
        for (int i = 0; i < statements; ++i)
            s += statement (0) + (chance (0.8) ? ";" : "") + (chance (0.7) ? "\n" : " ");
        s += output() + ";\n";
        if (chance (0.25))
        {
            // With no names listed, the post section uses only built-in names and numbers, never a
            // variable of the main part. One time in five it holds just a comment.
            vars.clear();
            s += std::string (chance (0.5) ? "// @post\n" : "  //@POST: bus\n") + (chance (0.2) ? "// nothing\n" : output() + ";\n");
        }
        return s;
    }

private:
    std::mt19937 rng;
    bool hostile = false;
    // Names written so far. A name is added again on each new assignment, which makes it likelier
    // to be picked, and names from an if body stay listed after it.
    std::vector<std::string> vars;

    // pick (4) gives 0 to 3. n must be at least 1, so pickFrom needs a container with an element;
    // callers test vars for that first.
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

    // depth counts the enclosing if bodies. Beyond 2 only kinds 0 to 3 remain, none of them an if,
    // so ifs nest at most three deep and the recursion through body ends.
    std::string statement (int depth)
    {
        if (hostile && chance (0.05))
            return std::string (chance (0.5) ? "sr" : "dt") + " = " + (chance (0.5) ? "-" : "") + expr (1);
        const int kind = pick (depth > 2 ? 4 : 6);
        switch (kind)
        {
            case 0: {
                auto name = "v" + std::to_string (pick (8));
                // The right side is written before the name is listed, so a first v3 = v3 + 1
                // cannot appear.
                auto rhs = expr (0);
                vars.push_back (name);
                return std::string (chance (0.2) ? "let " : "") + name + " = " + rhs;
            }
            case 1:
                if (! vars.empty())
                    return pickFrom (vars) + pickFrom (std::array<const char*, 3> { " += ", " -= ", " *= " }) + expr (0);
                return output();
            case 2: {
                // s0 to s3 stay apart from the plain v0 to v7, so no name is declared both ways.
                // The initial value is a literal with an optional minus, not an expression.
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

    // Numbers carry no sign; callers put one in front. The fraction is not padded, so a draw of 7
    // gives 0.7, and the exponent runs from -2 to 2.
    std::string number()
    {
        if (hostile && chance (0.15))
            return pickFrom (std::array<const char*, 6> { "1e30", "3e38", "0", "1e-30", "65536", "0.0000001" });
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
                // Name and arity come from the same entry, so a unit added to kStateFns is drawn
                // with the right argument count and no change here.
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

    // Each nested part goes one level deeper, and past depth 3 only a number or a built-in name is
    // written, so the recursion ends. Conditionals alone can still grow to 3 x 3 x 3 x 3 = 81
    // leaves.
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
            // The operands get no brackets, so the parser's precedence decides the grouping, as in
            // 1 + 2 ? 3 : 4.
            case 4: return expr (depth + 1) + " ? " + expr (depth + 1) + " : " + expr (depth + 1);
            case 5: return call (depth);
            default: return expr (depth + 1) + " " + pickFrom (binary) + " " + expr (depth + 1);
        }
    }
};

} // namespace pelun::sulvo::customdsp::test
