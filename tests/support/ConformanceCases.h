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
    /** Sounds only while the transport runs: the checks run it (the chunking check only when
        transportWhileChunked, for a type that steps state once per block while it plays). */
    bool transport = false;
    bool transportWhileChunked = false;
};

/** A rig of the case at a rate and block size, with its transport running when it needs one. */
void startCaseTransport (NodeRig& rig, const ConformanceCase& c, bool chunked = false);

/** Built from the module type table and the effect-algorithm registry; a new row of either is a
    new case. */
const std::vector<ConformanceCase>& conformanceCases();

} // namespace pelun::sulvo::test
