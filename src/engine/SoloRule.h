// Solo: when it is active, which sources may sound, and which module a node must silence.
#pragma once

#include "patch/ModuleTypes.h"

#include <functional>
#include <set>
#include <vector>

namespace pelun::sulvo
{

// Only the first module of each id counts, as everywhere a module is looked up by id.

/** The source test of one module (isModuleSource with what the engine knows of its node). */
using SourceTest = std::function<bool (const ModuleDesc&)>;

/** Solo is active while a module that is not a master has "solo" or "soloRaw" set. */
bool isSoloActive (const std::vector<ModuleDesc>& modules, const ModuleTypeTable& types);

/** Ids of the sources that may sound while solo is active. Raw-soloed sources win outright; else
    the soloed sources and every source upstream of a soloed module through "audio" cables. */
std::set<juce::String> computeAllowedSoloSources (const std::vector<ModuleDesc>& modules,
                                                  const std::vector<CableDesc>& cables,
                                                  const ModuleTypeTable& types,
                                                  const SourceTest& isSource);

/** The solo state of one patch, computed once and asked per module. */
struct SoloState
{
    bool active = false;
    std::set<juce::String> allowed;   // empty while inactive

    static SoloState compute (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables,
                              const ModuleTypeTable& types, const SourceTest& isSource);

    /** The flag a node gets with its descriptor: true silences it. */
    bool suppresses (const ModuleDesc& module, bool moduleIsSource) const
    {
        return active && moduleIsSource && allowed.count (module.id) == 0;
    }
};

} // namespace pelun::sulvo
