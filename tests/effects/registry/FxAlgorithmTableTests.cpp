// Names and sub-modes of the effect algorithms as the module descriptor gives them.
#include "effects/registry/FxRegistry.h"

#include <gtest/gtest.h>

#include <map>

namespace pelun::sulvo::fx::test
{
namespace
{

// Checks how a module descriptor is turned into a row of the algorithm table, a sub-mode number
// and knob values. The helper builds a small descriptor that the tests then edit. The index from
// fxTypeOf picks the table row, and that row goes with the same descriptor into fxSubModeOf or
// fxKnobOf, so an error in the index would show in those tests too. No node is built and no audio
// runs.
ModuleDesc fxModule (const char* engine)
{
    ModuleDesc d;
    d.type = "fx";
    d.fxEngine = engine;
    return d;
}

TEST (FxAlgorithmTable, NamesSelectTheirIndexExactlyAndAnythingElseTheFilter)
{
    // Looking up the name held in row i has to give i back, which would fail if two rows shared a
    // name.
    for (int i = 0; i < kNumFxAlgorithms; ++i)
        EXPECT_EQ (fxTypeIndex (kFxAlgorithms[static_cast<std::size_t> (i)].name), i);
    // Names are compared with their case, so "Echo" lands on 0, the filter's index, just as the
    // empty name does.
    EXPECT_EQ (fxTypeOf (fxModule ("Echo")), 0);
    EXPECT_EQ (fxTypeOf (fxModule ("")), 0);
    EXPECT_EQ (fxTypeOf (fxModule ("chorus")), 5);

    auto duck = fxModule ("shimmer");
    // The module type outranks the engine text: this descriptor still says shimmer, yet it has to
    // resolve to the duck.
    duck.type = "duck";
    EXPECT_EQ (fxTypeOf (duck), FxAlgorithms::indexOf<DuckFx>());
}

TEST (FxAlgorithmTable, SubModesFollowTheirTextsAndBits)
{
    struct Case { const char* engine; void (*edit) (ModuleDesc&); int expected; };
    // For the filter, a text that matches no name exactly gives 0, as "Highpass" does, while echo
    // has no sub-mode and gives -1. For aiact an absent text and "none" differ, 1 against 0. The
    // utility has no text here: its two flags combine as bits into 5.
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

TEST (FxAlgorithmTable, EveryAlgorithmsIndexIsItsPlaceInTheRegistry)
{
    // The index taken from the type and the one taken from the name have to agree, since both are
    // used to address the same table.
    EXPECT_EQ (FxAlgorithms::indexOf<FilterFx>(), 0);
    EXPECT_EQ (FxAlgorithms::indexOf<DuckFx>(), fxTypeIndex ("duck"));
    EXPECT_EQ (FxAlgorithms::indexOf<SpaceFx>(), fxTypeIndex ("space"));
    EXPECT_EQ (FxAlgorithms::indexOf<DistortionFx>(), kNumFxAlgorithms - 1);
}

// Two algorithms read a knob by a rule of their own; every other one reads its key, else its default.
TEST (FxAlgorithmTable, KnobsFollowTheirAlgorithmsOwnBindingRules)
{
    struct Case { const char* engine; std::size_t knob; std::map<juce::String, float> stored; float expected; };
    // With no stored drive, degrade takes the stored grit of 0.7 before its default of 0.30, and a
    // stored drive of 0.2 beats both. The fallback belongs to that one knob: the same grit leaves
    // degrade's noise at 0.22 and the filter's drive at 0.26. Space's decay borrows size in the
    // same way, but size does not borrow decay.
    const Case cases[] {
        { "degrade", static_cast<std::size_t> (DegradeFx::Knob::drive), {}, 0.30f },
        { "degrade", static_cast<std::size_t> (DegradeFx::Knob::drive), { { "grit", 0.7f } }, 0.7f },
        { "degrade", static_cast<std::size_t> (DegradeFx::Knob::drive), { { "grit", 0.7f }, { "drive", 0.2f } }, 0.2f },
        { "degrade", static_cast<std::size_t> (DegradeFx::Knob::noise), { { "grit", 0.7f } }, 0.22f },
        { "filter", static_cast<std::size_t> (FilterFx::Knob::drive), { { "grit", 0.7f } }, 0.26f },
        { "space", static_cast<std::size_t> (SpaceFx::Knob::decay), {}, 0.64f },
        { "space", static_cast<std::size_t> (SpaceFx::Knob::decay), { { "size", 0.4f } }, 0.4f },
        { "space", static_cast<std::size_t> (SpaceFx::Knob::decay), { { "size", 0.4f }, { "decay", 0.9f } }, 0.9f },
        { "space", static_cast<std::size_t> (SpaceFx::Knob::size), { { "decay", 0.9f } }, 0.64f },
        { "bounce", static_cast<std::size_t> (BounceFx::Knob::decay), { { "size", 0.4f } }, 0.62f },
    };
    for (const auto& c : cases)
    {
        auto d = fxModule (c.engine);
        d.params = c.stored;
        EXPECT_FLOAT_EQ (fxKnobOf (kFxAlgorithms[static_cast<std::size_t> (fxTypeOf (d))], d, c.knob), c.expected)
            << c.engine << " " << c.knob;
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
