// Scripts at the language's limits, shared by the compile-time and run-time benchmarks.
#pragma once

#include "customdsp/CustomDspProgram.h"

#include <string>

namespace pelun::sulvo::customdsp
{

/** One section with 64 stateful units, 96 user variables and exactly 2048 instructions. */
inline std::string sectionAtTheLimits (bool voice)
{
    std::string s;
    int instructions = 0;
    for (std::size_t unit = 0; unit < kMaxStateUnits; ++unit)
    {
        const auto& fn = kStateFns[unit % kStateFns.size()];
        std::string args;
        for (int a = 0; a < fn.arity; ++a)
            args += a == 0 ? "inL" : ", 0.5";
        s += "v" + std::to_string (unit) + " = " + std::string (fn.name) + "(" + args + ");\n";
        instructions += fn.arity + 2;
    }
    for (std::size_t v = kMaxStateUnits; v < kMaxUserVars; ++v)
    {
        s += "v" + std::to_string (v) + " = v" + std::to_string (v - 1) + " * 0.5 + inR;\n";
        instructions += 6;
    }
    // "outL = v1 * gate + v2 * 0.25;" is 8 instructions, "outR = -outL;" 3 and "outR = outL;" 2.
    if (instructions % 2 != 0)
    {
        s += "outR = -outL;\n";
        instructions += 3;
    }
    const std::string output = voice ? "outL = v1 * gate + v2 * 0.25;\n" : "outL = v1 * inL + v2 * 0.25;\n";
    for (; instructions + 8 <= int (kMaxInstructions); instructions += 8)
        s += output;
    for (; instructions < int (kMaxInstructions); instructions += 2)
        s += "outR = outL;\n";
    return s;
}

} // namespace pelun::sulvo::customdsp
