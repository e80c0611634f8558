// Tempo divisions selectable by tempo-synced rates.
#pragma once

#include <array>
#include <string_view>

namespace pelun::sulvo
{

struct SyncDivision
{
    std::string_view label;
    double beats;                     // length in quarter-note beats
};

inline constexpr std::array<SyncDivision, 9> kSyncDivisions {{
    { "1/16", 0.25 }, { "1/8", 0.5 }, { "1/8D", 0.75 }, { "1/4", 1.0 }, { "1/4D", 1.5 },
    { "1/2", 2.0 },   { "1 BAR", 4.0 }, { "2 BAR", 8.0 }, { "4 BAR", 16.0 },
}};

} // namespace pelun::sulvo
