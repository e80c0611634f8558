// The cases of the generated conformance suite and of the default benchmark rows: one per module
// type with a node factory and one per effect algorithm, each with its parameter keys.
#pragma once

#include "support/NodeRig.h"

#include <string>
#include <vector>

namespace pelun::sulvo::test
{

struct ConformanceCase
{
    std::string name;                 // the type key, or "fx." and the algorithm
    ModuleDesc desc;                  // the defaults, as a new module of the type
    NodeFactory factory;              // seeded, so that two nodes of a case render alike
    std::vector<std::string> keys;    // the parameter table
    bool takesNotes = false;
    bool passesInputWhenMuted = false;
};

/** Built from the module type table and the effect-algorithm registry; a new row of either is a
    new case. */
const std::vector<ConformanceCase>& conformanceCases();

} // namespace pelun::sulvo::test
