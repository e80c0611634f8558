// Names and sub-modes of the effect algorithms as the module descriptor gives them.
#include "effects/registry/FxRegistry.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::fx::test
{
namespace
{

ModuleDesc fxModule (const char* engine)
{
    ModuleDesc d;
    d.type = "fx";
    d.fxEngine = engine;
    return d;
}

TEST (FxAlgorithmTable, NamesSelectTheirIndexExactlyAndAnythingElseTheFilter)
{
    for (int i = 0; i < kNumFxAlgorithms; ++i)
        EXPECT_EQ (fxTypeIndex (kFxAlgorithms[static_cast<std::size_t> (i)].name), i);
    EXPECT_EQ (fxTypeOf (fxModule ("Echo")), 0);
    EXPECT_EQ (fxTypeOf (fxModule ("")), 0);
    EXPECT_EQ (fxTypeOf (fxModule ("chorus")), 5);

    auto duck = fxModule ("shimmer");
    duck.type = "duck";
    EXPECT_EQ (fxTypeOf (duck), FxAlgorithms::indexOf<DuckFx>());
}

TEST (FxAlgorithmTable, SubModesFollowTheirTextsAndBits)
{
    struct Case { const char* engine; void (*edit) (ModuleDesc&); int expected; };
    const Case cases[] {
        { "filter", [] (ModuleDesc& d) { d.mode = "peaking"; }, 3 },
        { "filter", [] (ModuleDesc& d) { d.mode = "Highpass"; }, 0 },
        { "filter", [] (ModuleDesc&) {}, 0 },
        { "echo", [] (ModuleDesc&) {}, -1 },
        { "degrade", [] (ModuleDesc& d) { d.degradeMode = "vhs"; }, 3 },
        { "space", [] (ModuleDesc& d) { d.reverbMode = "void"; }, 7 },
        { "duck", [] (ModuleDesc& d) { d.duckCurve = "chop"; }, 2 },
        { "autopan", [] (ModuleDesc& d) { d.panWave = "orbit"; }, 4 },
        { "crystals", [] (ModuleDesc& d) { d.fxSubMode = "dual"; }, 2 },
        { "stutter", [] (ModuleDesc& d) { d.fxSubMode = "rev"; }, 1 },
        { "distortion", [] (ModuleDesc& d) { d.fxSubMode = "scream"; }, 7 },
        { "aiact", [] (ModuleDesc&) {}, 1 },
        { "aiact", [] (ModuleDesc& d) { d.fxSubMode = "PUMP+crush"; }, 6 },
        { "aiact", [] (ModuleDesc& d) { d.fxSubMode = "none"; }, 0 },
        { "utility", [] (ModuleDesc& d) { d.phaseInvert = true; d.mono = true; }, 5 },
    };
    for (const auto& c : cases)
    {
        auto d = fxModule (c.engine);
        c.edit (d);
        EXPECT_EQ (fxSubModeOf (kFxAlgorithms[static_cast<std::size_t> (fxTypeOf (d))], d), c.expected) << c.engine;
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
