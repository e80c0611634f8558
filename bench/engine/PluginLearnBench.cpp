// The control tick with a learn module of 4096 hosted plug-in parameters: the watchers' drain and
// the learn poll over the whole snapshot, idle and with one parameter moved in the plug-in's window
// per tick.
#include "catalogue/ModuleCatalogue.h"
#include "engine/SulvoEngine.h"
#include "hosting/PluginHostManager.h"
#include "support/FakePluginFormat.h"
#include "support/MessagePump.h"
#include "support/SulvoEngineProbe.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void learnTick (benchmark::State& state, bool moveOnePerTick)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    auto format = std::make_unique<test::FakePluginFormat> ("VST3");
    // The description is taken here because the format moves into the manager on the next line;
    // the known list and the module's pluginId are both made from it.
    const auto d = format->add ({ .identifier = "/learn.vst3", .name = "Learn", .numParams = 4096 });
    engine.getPluginHostManager().addFormat (std::move (format));
    engine.getPluginHostManager().withKnownList ([&d] (auto& list) { list.clear(); return list.addType (d); });

    ModuleDesc module;
    module.id = "fx";
    module.type = "plugin";
    module.pluginId = d.createIdentifierString();
    engine.syncModulesAndCables ({ module }, {}, false);
    // The plug-in loads while messages are pumped, so loading has to end before processorOf is
    // asked for the processor and its parameters.
    test::pumpMessagesUntil ([&engine] { return engine.getHostedPlugins().getLoading().empty(); });

    int reports = 0;
    engine.onPluginParamTouched() = [&reports] (const juce::String&, int, const juce::String&, float, const juce::String&) { ++reports; };
    engine.setPluginParamLearnModule ("fx");
    // The pointer and the parameter list are fetched once; they hold through the loop because no
    // patch is synchronised there.
    auto* plugin = test::SulvoEngineProbe (engine).getPatchSync().processorOf ("fx");
    const auto& params = plugin->getParameters();

    int step = 0;
    for (auto _ : state)
    {
        if (moveOnePerTick)
        {
            ++step;
            // One parameter moves per tick, starting at index 1 and wrapping to 0 at step 4096,
            // which relies on numParams being 4096. A parameter's next visit brings a different
            // value, as 4096 % 100 is 96: parameter 1 gets 0.01 at step 1 and 0.97 at step 4097.
            params[step % 4096]->setValueNotifyingHost ((float) (step % 100) / 100.0f);
        }
        engine.tickControlRate (1.0f / 60.0f);
    }
    // A total over all iterations, not a rate per tick.
    state.counters["reports"] = (double) reports;
}

void BM_ControlTick_LearnModule4096ParamsIdle (benchmark::State& state) { learnTick (state, false); }
void BM_ControlTick_LearnModule4096ParamsOneMove (benchmark::State& state) { learnTick (state, true); }
BENCHMARK (BM_ControlTick_LearnModule4096ParamsIdle)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ControlTick_LearnModule4096ParamsOneMove)->Unit (benchmark::kMicrosecond);

} // namespace
} // namespace pelun::sulvo
