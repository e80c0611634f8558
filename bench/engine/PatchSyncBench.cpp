// Patch synchronisation: a 64-module patch applied to an empty engine, the same patch again, and
// one module added and removed; time per synchronisation and the graph rebuilds it costs.
#include "engine/SulvoEngine.h"
#include "support/SulvoEngineProbe.h"
#include "support/TestNodes.h"
#include "support/PatchFixtures.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
struct Patch
{
    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
};

// 24 sources each into its own effect, the effects three by three into 8 mixers, the mixers into
// the master, 4 sequencers driving sources and 3 envelopes: 64 modules, 80 cables.
Patch patch64()
{
    Patch p;
    const auto id = [] (const char* prefix, int i) { return juce::String (prefix) + juce::String (i); };
    const auto add = [&p] (const juce::String& moduleId, const char* type)
    {
        ModuleDesc m;
        m.id = moduleId;
        m.type = type;
        p.modules.push_back (m);
    };
    const auto link = [&p] (const char* kind, const juce::String& from, const juce::String& to, const char* toPort = "")
    {
        CableDesc c;
        c.kind = kind;
        c.fromAct = from;
        c.toAct = to;
        c.toPort = toPort;
        p.cables.push_back (c);
    };
    add ("master", "master");
    for (int i = 0; i < 24; ++i)
    {
        add (id ("src", i), "poly");
        add (id ("fx", i), "fx");
        link ("audio", id ("src", i), id ("fx", i));
        const char* ports[] { "", "in2", "in3" };
        link ("audio", id ("fx", i), id ("mix", i / 3), ports[i % 3]);
    }
    for (int i = 0; i < 8; ++i)
    {
        add (id ("mix", i), "mixer");
        link ("audio", id ("mix", i), "master");
    }
    for (int i = 0; i < 4; ++i)
    {
        add (id ("seq", i), "stepseq");
        for (int j = 0; j < 6; ++j)
            link ("harmony", id ("seq", i), id ("src", i * 6 + j));
    }
    for (int i = 0; i < 3; ++i)
        add (id ("env", i), "adsr");
    return p;
}

void setCounters (benchmark::State& state, double rebuilds, double syncs)
{
    state.counters["rebuilds"] = benchmark::Counter (rebuilds / std::max (syncs, 1.0));
}

void PatchSync_64ModulesFromEmpty (benchmark::State& state)
{
    const auto types = test::moduleTestTypes();
    const auto patch = patch64();
    double rebuilds = 0, syncs = 0, edits = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<SulvoEngine> (true, false, types);
        const int before = test::SulvoEngineProbe (*engine).getGraphRebuildCount();
        state.ResumeTiming();

        engine->syncModulesAndCables (patch.modules, patch.cables, false);

        state.PauseTiming();
        rebuilds += test::SulvoEngineProbe (*engine).getGraphRebuildCount() - before;
        // What one rebuild per edit would have cost: every node and connection added.
        edits += (double) test::SulvoEngineProbe (*engine).getModuleNodes().size() + (double) test::SulvoEngineProbe (*engine).getGraph().getConnections().size();
        ++syncs;
        engine.reset();
        state.ResumeTiming();
    }
    setCounters (state, rebuilds, syncs);
    state.counters["edits"] = benchmark::Counter (edits / std::max (syncs, 1.0));
}
BENCHMARK (PatchSync_64ModulesFromEmpty)->Unit (benchmark::kMicrosecond);

/** An engine holding the 64-module patch. */
std::unique_ptr<SulvoEngine> engineWith (const Patch& patch)
{
    auto engine = std::make_unique<SulvoEngine> (true, false, test::moduleTestTypes());
    engine->syncModulesAndCables (patch.modules, patch.cables, false);
    return engine;
}

/** Applies the patches in turn to an engine holding the first one's predecessor in the cycle. */
void syncInTurn (benchmark::State& state, const std::vector<Patch>& cycle)
{
    auto engine = engineWith (cycle.back());
    const int before = test::SulvoEngineProbe (*engine).getGraphRebuildCount();
    std::size_t syncs = 0;
    for (auto _ : state)
    {
        const auto& next = cycle[syncs++ % cycle.size()];
        engine->syncModulesAndCables (next.modules, next.cables, false);
    }
    setCounters (state, test::SulvoEngineProbe (*engine).getGraphRebuildCount() - before, (double) syncs);
}

void PatchSync_64ModulesUnchanged (benchmark::State& state)
{
    syncInTurn (state, { patch64() });
}
BENCHMARK (PatchSync_64ModulesUnchanged)->Unit (benchmark::kMicrosecond);

void PatchSync_64ModulesOneAddedOrRemoved (benchmark::State& state)
{
    auto bigger = patch64();
    ModuleDesc extra;
    extra.id = "extra";
    extra.type = "drone";
    bigger.modules.push_back (extra);
    syncInTurn (state, { bigger, patch64() });
}
BENCHMARK (PatchSync_64ModulesOneAddedOrRemoved)->Unit (benchmark::kMicrosecond);

// One rendering-sequence build of the 64-module graph: what every single edit would cost if each
// were baked on its own.
void PatchSync_OneRebuildOf64ModuleGraph (benchmark::State& state)
{
    auto engine = engineWith (patch64());
    for (auto _ : state)
        benchmark::DoNotOptimize (RenderSequence (test::SulvoEngineProbe (*engine).getGraph(), 512).getMaxBlock());
}
BENCHMARK (PatchSync_OneRebuildOf64ModuleGraph)->Unit (benchmark::kMicrosecond);

} // namespace
} // namespace pelun::sulvo
