// Connection difference by sorted sets: a patch's hundreds of connections compare in n log n.
#include "graph/ConnectionDiff.h"

#include <set>

namespace pelun::sulvo
{

ConnectionDiff diffConnections (const std::vector<GraphConnection>& current, const std::vector<GraphConnection>& wanted)
{
    const std::set<GraphConnection> held (current.begin(), current.end());
    const std::set<GraphConnection> wantedSet (wanted.begin(), wanted.end());

    ConnectionDiff diff;
    for (const auto& c : current)
        if (wantedSet.count (c) == 0)
            diff.remove.push_back (c);

    std::set<GraphConnection> added;
    for (const auto& c : wanted)
        if (held.count (c) == 0 && added.insert (c).second)
            diff.add.push_back (c);
    return diff;
}

} // namespace pelun::sulvo
