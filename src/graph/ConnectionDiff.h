// The edits that turn the graph's connections into the wanted ones.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace pelun::sulvo
{

using GraphConnection = juce::AudioProcessorGraph::Connection;

struct ConnectionDiff
{
    std::vector<GraphConnection> remove;   // held but not wanted, in the graph's order
    std::vector<GraphConnection> add;      // wanted but not held, in wanted order, each once

    bool empty() const noexcept { return remove.empty() && add.empty(); }
};

ConnectionDiff diffConnections (const std::vector<GraphConnection>& current, const std::vector<GraphConnection>& wanted);

} // namespace pelun::sulvo
