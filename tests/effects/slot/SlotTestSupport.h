// Descriptions and rigs shared by the effect slot node's test files.
#pragma once

#include "support/NodeRig.h"

#include <string_view>

namespace pelun::sulvo::test
{

/** An "fx" module running the named algorithm. */
inline DescBuilder fxDesc (std::string_view engine)
{
    auto d = makeDesc ("fx");
    d.fxEngine = juce::String::fromUTF8 (engine.data(), static_cast<int> (engine.size()));
    return d;
}

} // namespace pelun::sulvo::test
