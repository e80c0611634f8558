// One knob of a node's parameter table: its key in the module's "params" and its default, 0..1.
// A table's index is the knob's slot; defaults, sync and the tests' sweeps all loop over it.
#pragma once

#include <string_view>

namespace pelun::sulvo
{

struct ParamInfo
{
    std::string_view key;
    float def = 0.5f;
};

} // namespace pelun::sulvo
