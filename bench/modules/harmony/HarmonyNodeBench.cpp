// Cost of a "harmony" module's knob move (re-voice, re-humanise, render, snapshot swap) and of the
// state document the page receives after every harmony command.
#include "modules/harmony/QordHarmonyNode.h"

#include <benchmark/benchmark.h>

namespace
{
using pelun::sulvo::QordHarmonyNode;
using pelun::sulvo::SharedMusicalContext;

juce::var bars (int n)
{
    auto* config = new juce::DynamicObject();
    config->setProperty ("lengthBars", n);
    return juce::var (config);
}

// Spread alternates between two values far enough apart that every move re-voices.
void HarmonyNode_SpreadKnobMove (benchmark::State& state)
{
    SharedMusicalContext context;
    QordHarmonyNode node (context, std::uint64_t (1337));
    node.updateConfig (bars ((int) state.range (0)), true);
    bool high = false;
    for (auto _ : state)
    {
        high = ! high;
        node.syncLiveKnobs (0.56f, high ? 0.8f : 0.4f, 0.48f, 0.44f, false);
    }
    state.SetLabel (std::to_string (node.getEvents().size()) + " slots");
}
BENCHMARK (HarmonyNode_SpreadKnobMove)->Arg (4)->Arg (16)->Unit (benchmark::kMicrosecond);

void HarmonyNode_StateDocument (benchmark::State& state)
{
    SharedMusicalContext context;
    QordHarmonyNode node (context, std::uint64_t (1337));
    node.updateConfig (bars (16), true);
    for (auto _ : state)
    {
        auto doc = node.getStateAsVar();
        benchmark::DoNotOptimize (doc);
    }
    state.SetLabel (std::to_string (node.getEvents().size()) + " slots");
}
BENCHMARK (HarmonyNode_StateDocument)->Unit (benchmark::kMicrosecond);

} // namespace
