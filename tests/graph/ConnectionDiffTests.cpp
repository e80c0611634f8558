// The graph edits between held and wanted connections.
#include "graph/ConnectionDiff.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
// Compares the edit lists diffConnections returns with hand-written ones, built from short node
// and channel numbers by this helper. Vectors are compared whole, so the order of the edits counts
// too.
GraphConnection link (juce::uint32 from, int fromChannel, juce::uint32 to, int toChannel)
{
    return { { juce::AudioProcessorGraph::NodeID (from), fromChannel }, { juce::AudioProcessorGraph::NodeID (to), toChannel } };
}

TEST (ConnectionDiff, RemovesWhatIsNotWantedAndAddsWhatIsMissingOnce)
{
    const std::vector<GraphConnection> held { link (1, 0, 2, 0), link (1, 1, 2, 1), link (3, 0, 2, 0) };
    // The link from node 4 is wanted twice but added once, at its first place. Channel 1 to 1 is
    // in both lists and needs no edit; removals keep the held order.
    const std::vector<GraphConnection> wanted { link (4, 0, 2, 0), link (1, 1, 2, 1), link (4, 0, 2, 0), link (1, 0, 2, 1) };
    const auto diff = diffConnections (held, wanted);
    EXPECT_EQ (diff.remove, (std::vector<GraphConnection> { link (1, 0, 2, 0), link (3, 0, 2, 0) }));
    EXPECT_EQ (diff.add, (std::vector<GraphConnection> { link (4, 0, 2, 0), link (1, 0, 2, 1) }));
}

TEST (ConnectionDiff, TheSameListsNeedNoEdit)
{
    const std::vector<GraphConnection> list { link (1, 0, 2, 0), link (1, 0x1000, 5, 0x1000) };
    EXPECT_TRUE (diffConnections (list, list).empty());
    EXPECT_TRUE (diffConnections ({}, {}).empty());
}

} // namespace
} // namespace pelun::sulvo
