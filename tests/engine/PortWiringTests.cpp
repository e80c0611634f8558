// What an audio cable's ports connect in the engine's graph, for every node type: each port of a
// type reaches its own channel pair, any unnamed port the main pair, and a port the type does not
// have connects nothing (its source still counts as sending audio, so it does not go to the output).
#include "PatchEngine.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{
// The node types that the engine builds in tests (a hosted plug-in's node comes from a load).
std::vector<juce::String> testNodeTypes()
{
    std::vector<juce::String> keys;
    const auto types = moduleTestTypes();
    for (const auto& row : types.rows())
        if (row.factory != nullptr)
            keys.push_back (row.key);
    return keys;
}

// The connections of all that leave module id, or that arrive at it.
Lines leaving (const Lines& all, const std::string& id)
{
    Lines lines;
    for (const auto& line : all)
        if (line.rfind (id + ":", 0) == 0)
            lines.push_back (line);
    return lines;
}

Lines arriving (const Lines& all, const std::string& id)
{
    Lines lines;
    for (const auto& line : all)
        if (line.find (">" + id + ":") != std::string::npos)
            lines.push_back (line);
    return lines;
}

// "s:a>x:b" and "s:a+1>x:b+1".
Lines pair (const char* from, int fromBase, const char* to, int toBase)
{
    const auto line = [&] (int k)
    { return std::string (from) + ":" + std::to_string (fromBase + k) + ">" + to + ":" + std::to_string (toBase + k); };
    return sorted ({ line (0), line (1) });
}

struct PortCase
{
    const char* port;
    const char* typeWithIt;   // the type that has the port ("" for a port no type names)
    int base;                 // its first channel there
};

TEST (PortWiring, EachTypeTakesItsOwnInputPortsAndNoOthers)
{
    const PortCase inputs[] { { "", "", 0 }, { "in", "", 0 }, { "in1", "", 0 }, { "in5", "", 0 }, { "In2", "", 0 },
                              { "in2x", "", 0 }, { "in2", "mixer", 2 }, { "in3", "mixer", 4 }, { "in4", "mixer", 6 } };
    for (const auto& type : testNodeTypes())
        for (const auto& [port, owner, base] : inputs)
        {
            PatchEngine patch;
            patch.sync (modules ({ mod ("s", "poly"), mod ("x", type.toRawUTF8()) }), { audio ("s", "x", "", port) });
            const bool lacksIt = *owner != 0 && type != owner;
            EXPECT_EQ (leaving (patch.connections(), "s"), lacksIt ? Lines {} : pair ("s", 0, "x", base))
                << type << " <- " << port;
        }
}

TEST (PortWiring, EachTypeSendsItsOwnTrackPortsAndNoOthers)
{
    const PortCase outputs[] { { "", "", 0 }, { "out", "", 0 }, { "trk", "", 0 }, { "trk0", "", 0 }, { "trk9", "", 0 },
                               { "trkx", "", 0 }, { "Trk3", "", 0 }, { "trk1", "player", 2 }, { "trk3", "player", 6 },
                               { "trk03", "player", 6 }, { "trk3x", "player", 6 }, { "trk8", "player", 16 } };
    for (const auto& type : testNodeTypes())
        for (const auto& [port, owner, base] : outputs)
        {
            PatchEngine patch;
            patch.sync (modules ({ mod ("x", type.toRawUTF8()), mod ("f", "fx") }), { audio ("x", "f", port) });
            const bool lacksIt = *owner != 0 && type != owner;
            EXPECT_EQ (arriving (patch.connections(), "f"), lacksIt ? Lines {} : pair ("x", base, "f", 0))
                << type << " -> " << port;
            EXPECT_EQ (arriving (leaving (patch.connections(), "x"), "@out"),
                       type == "master" ? pair ("x", 0, "@out", 0) : Lines {})
                << type << " -> " << port << ": only the master goes to the output";
        }
}

TEST (PortWiring, TrackPortsSetTheDeckMaskOnlyOnTheDeck)
{
    PatchEngine patch;
    // A track cable into a port its target lacks connects nothing but still takes the track.
    patch.sync (modules ({ mod ("d", "player"), mod ("e", "player"), mod ("f", "fx") }),
                { audio ("d", "f", "trk3"), audio ("d", "f", "trk9"), audio ("d", "f", "trk5", "in2"),
                  audio ("e", "f", "in2"), audio ("e", "f", "trk8") });
    EXPECT_EQ (patch.node ("d").trackMask.load(), (1u << 2) | (1u << 4));
    EXPECT_EQ (patch.node ("e").trackMask.load(), 1u << 7);
}

} // namespace
} // namespace pelun::sulvo::test
