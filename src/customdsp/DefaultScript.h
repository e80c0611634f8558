// The script a new custom module starts with: a stereo tone, drive and echo effect.
#pragma once

#include <string_view>

namespace pelun::sulvo::customdsp
{

inline constexpr std::string_view kDefaultScript =
    "// @name Custom Module\n"
    "// @subtitle Stereo Audio FX \xC2\xB7 Edit or Paste Code\n"
    "// @type fx\n"
    "// @param p1 \"TONE\" 65%\n"
    "// @param p2 \"DRIVE\" 25%\n"
    "// @param p3 \"SPACE\" 40%\n"
    "// @param p4 \"MIX\" 100%\n"
    "\n"
    "wL = lp(sat(inL, 1.0 + p2 * 4.0), 0.15 + p1 * 0.82, 0.22);\n"
    "wR = lp(sat(inR, 1.0 + p2 * 4.0), 0.15 + p1 * 0.82, 0.22);\n"
    "\n"
    "dL = delay(wL, 180.0 + p3 * 360.0, p3 * 0.55);\n"
    "dR = delay(wR, 240.0 + p3 * 360.0, p3 * 0.55);\n"
    "\n"
    "outL = lerp(inL, wL + dL * p3 * 0.65, p4);\n"
    "outR = lerp(inR, wR + dR * p3 * 0.65, p4);\n";

} // namespace pelun::sulvo::customdsp
