// The 60 Hz control tick: 32 modulation sources of every kind, 64 "mod" cables onto 16 synths and
// 8 effects, and the push of every modulated descriptor to its node.
#include "catalogue/ModuleCatalogue.h"
#include "engine/SulvoEngine.h"
#include "support/SulvoEngineProbe.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void BM_ControlTick_32Sources64Cables (benchmark::State& state)
{
    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
    // The reference lasts only until the next add, which may reallocate the vector, so callers set
    // fields on it at once.
    const auto add = [&modules] (const juce::String& id, const char* type) -> ModuleDesc&
    {
        ModuleDesc m;
        m.id = id;
        m.type = type;
        modules.push_back (m);
        return modules.back();
    };

    const char* chaosModes[] { "lorenz", "rossler", "sineerr", "woggle", "pendulum", "lorenz", "rossler", "pendulum" };
    const char* lfoShapes[] { "sin", "tri", "saw", "ramp", "sqr", "sh", "glide", "sin" };
    juce::StringArray sources;
    // Each pass adds four sources, 32 in all; even passes use macros and adsr, odd ones xypad and
    // envfol.
    for (int i = 0; i < 8; ++i)
    {
        add ("chaos" + juce::String (i), "chaos").chaosMode = chaosModes[i];
        add ("lfo" + juce::String (i), "lfo").lfoShape = lfoShapes[i];
        add ((i % 2 == 0 ? "macros" : "xypad") + juce::String (i), i % 2 == 0 ? "macros" : "xypad");
        add ((i % 2 == 0 ? "adsr" : "envfol") + juce::String (i), i % 2 == 0 ? "adsr" : "envfol");
        // Must repeat the choices made above, or a cable would name a module that does not exist.
        for (const auto* prefix : { "chaos", "lfo", i % 2 == 0 ? "macros" : "xypad", i % 2 == 0 ? "adsr" : "envfol" })
            sources.add (prefix + juce::String (i));
    }
    for (int i = 0; i < 16; ++i)
        add ("poly" + juce::String (i), "poly");
    for (int i = 0; i < 8; ++i)
        add ("fx" + juce::String (i), "fx");
    add ("master", "master");

    const char* params[] { "cutoff", "reso", "detune", "decay" };
    // Each source drives two cables. Every synth receives three on one parameter, as with poly0,
    // where cables 0, 16 and 32 all reach cutoff, and every effect receives two on mix.
    for (int i = 0; i < 64; ++i)
    {
        CableDesc c;
        c.kind = "mod";
        c.fromAct = sources[i % sources.size()];
        c.toAct = i < 48 ? "poly" + juce::String (i % 16) : "fx" + juce::String (i % 8);
        c.toParam = i < 48 ? params[i % 4] : "mix";
        c.depth = 0.3f;
        cables.push_back (c);
    }

    SulvoEngine engine (true, false, builtinModuleTypes());
    // A fixed seed keeps the random sources the same from run to run. It is set before the modules
    // are synced.
    test::SulvoEngineProbe (engine).setModulationSeed (1);
    engine.getContext().playing.store (true);
    engine.syncModulesAndCables (modules, cables, false);

    // Setup stays outside the loop, so only the tick is timed.
    for (auto _ : state)
        engine.tickControlRate (1.0f / 60.0f);
    // 32 sources, 16 synths, 8 effects and the master make 57.
    state.counters["modules"] = (double) modules.size();
}
BENCHMARK (BM_ControlTick_32Sources64Cables)->Unit (benchmark::kMicrosecond);

} // namespace
} // namespace pelun::sulvo
