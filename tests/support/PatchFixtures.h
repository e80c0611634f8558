// Small builders for patches in engine tests.
#pragma once

#include "patch/PatchDescriptors.h"

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace pelun::sulvo::test
{

struct ModuleBuilder
{
    ModuleDesc desc;

    ModuleBuilder (const char* id, const char* type) { desc.id = id; desc.type = type; }
    ModuleBuilder& solo (bool on = true) { desc.solo = on; return *this; }
    ModuleBuilder& soloRaw (bool on = true) { desc.soloRaw = on; return *this; }
    ModuleBuilder& muted (bool on = true) { desc.muted = on; return *this; }
    ModuleBuilder& plugin (const char* pluginId, bool instrument = false)
    {
        desc.pluginId = pluginId;
        desc.pluginIsInstrument = instrument;
        return *this;
    }
    ModuleBuilder& knob (const char* key, float value) { desc.params[key] = value; return *this; }
    operator ModuleDesc() const { return desc; }
};

inline ModuleBuilder mod (const char* id, const char* type) { return { id, type }; }

inline CableDesc cable (const char* kind, const char* from, const char* to,
                        const char* fromPort = "", const char* toPort = "")
{
    CableDesc c;
    c.id = juce::String (from) + "-" + to;
    c.kind = kind;
    c.fromAct = from;
    c.toAct = to;
    c.fromPort = fromPort;
    c.toPort = toPort;
    return c;
}

inline CableDesc audio (const char* from, const char* to, const char* fromPort = "", const char* toPort = "")
{
    return cable ("audio", from, to, fromPort, toPort);
}

inline CableDesc notes (const char* from, const char* to, const char* fromPort = "")
{
    return cable ("harmony", from, to, fromPort);
}

inline CableDesc modulation (const char* from, const char* to) { return cable ("mod", from, to); }

inline std::vector<ModuleDesc> modules (std::initializer_list<ModuleBuilder> list)
{
    std::vector<ModuleDesc> result;
    for (const auto& b : list)
        result.push_back (b.desc);
    return result;
}

/** Connections as "from:channel>to:channel" lines. */
using Lines = std::vector<std::string>;

/** The lines plus the harmony node's note connections to its four stem routers, which every
    rebuild of an engine with a harmony node wants. */
inline Lines withHarmonyRouters (Lines lines)
{
    for (int router = 0; router < 4; ++router)
        lines.push_back ("@harmony:n>@router" + std::to_string (router) + ":n");
    return lines;
}

inline Lines sorted (Lines lines)
{
    std::sort (lines.begin(), lines.end());
    return lines;
}

/** A patch and the connections it must give, in the instrument or the effect build. */
struct SnapshotCase
{
    const char* name;
    bool effect;
    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
    Lines expected;
};

inline void PrintTo (const SnapshotCase& c, std::ostream* os) { *os << c.name; }

/** A test-case name from a sentence: "one source, no master" gives "one_source_no_master". */
inline std::string caseName (const char* sentence)
{
    return juce::String (sentence).toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ")
                                  .replaceCharacter (' ', '_').toStdString();
}

} // namespace pelun::sulvo::test
