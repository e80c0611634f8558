// What the script compiler's phases share beyond the compiler's own header.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelun::sulvo::customdsp::compiler
{

/** What getOrCreateVar returns when the variable table is full (the error is set). */
inline constexpr std::uint16_t kNoVar = 0xFFFF;

inline bool startsWith (std::string_view s, std::string_view prefix) noexcept { return s.substr (0, prefix.size()) == prefix; }

} // namespace pelun::sulvo::customdsp::compiler
