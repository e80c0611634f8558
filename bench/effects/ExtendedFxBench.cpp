// The extended effects' sub-modes through the effect node per block of 512 at 48 kHz: the degrade
// media, the duck curves, the autopan waves, the aiact parts and the stutter modes.
#include "BenchCounters.h"
#include "effects/slot/EffectSlotNode.h"
#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

#include <string>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

struct ModeRow
{
    const char* engine;
    const char* mode;
    juce::String ModuleDesc::* field;
};

const ModeRow kRows[] {
    { "degrade", "tape", &ModuleDesc::degradeMode },   { "degrade", "crush", &ModuleDesc::degradeMode },
    { "degrade", "vinyl", &ModuleDesc::degradeMode },  { "degrade", "vhs", &ModuleDesc::degradeMode },
    { "duck", "tight", &ModuleDesc::duckCurve },       { "duck", "wave", &ModuleDesc::duckCurve },
    { "duck", "chop", &ModuleDesc::duckCurve },
    { "autopan", "sine", &ModuleDesc::panWave },       { "autopan", "tri", &ModuleDesc::panWave },
    { "autopan", "rnd", &ModuleDesc::panWave },        { "autopan", "orbit", &ModuleDesc::panWave },
    { "aiact", "comb", &ModuleDesc::fxSubMode },       { "aiact", "crush+pump", &ModuleDesc::fxSubMode },
    { "aiact", "comb+crush+pump", &ModuleDesc::fxSubMode },
    { "crystals", "dual", &ModuleDesc::fxSubMode },
    { "stutter", "rev", &ModuleDesc::fxSubMode },      { "stutter", "chop", &ModuleDesc::fxSubMode },
};

void ExtendedFx_Mode (benchmark::State& state, const ModeRow& row)
{
    auto desc = test::makeDesc ("fx");
    desc.fxEngine = row.engine;
    desc.*row.field = row.mode;
    // Crushing and noise on, so that degrade's sample-and-hold and noise paths are timed too.
    if (std::string (row.engine) == "degrade")
        desc.withParam ("bits", 0.5f).withParam ("rate", 0.4f).withParam ("noise", 0.6f);
    auto rig = test::NodeRig (test::factoryFor<EffectSlotNode> (juce::String ("filter"), std::uint64_t { 3 }), desc, 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f));
    rig.reuseFirstInputBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}

const bool extendedFxRegistered = []
{
    for (const auto& row : kRows)
        benchmark::RegisterBenchmark ((std::string ("ExtendedFx_Mode/") + row.engine + "/" + row.mode).c_str(),
                                      [&row] (benchmark::State& s) { ExtendedFx_Mode (s, row); });
    return true;
}();

} // namespace
} // namespace pelun::sulvo
