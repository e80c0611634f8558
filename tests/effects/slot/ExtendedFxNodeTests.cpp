// The extended effects through the effect node: the published meters, clickless switching into
// and out of each, and renders fixed by the node's seed.
#include "effects/registry/FxRegistry.h"
#include "effects/slot/EffectSlotNode.h"
#include "support/NodeRig.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace pelun::sulvo::test
{
namespace
{

// Drives one effect node at a time through an offline rig and judges it by its published values
// and rendered samples. A description picks the algorithm, the rig feeds it a test input, and
// syncing a second description between renders switches the running node. State carries over from
// render to render within a rig, so each comparison that needs a fresh start builds a new one.
NodeRig slotRig (const ModuleDesc& desc)
{
    return NodeRig::make<EffectSlotNode> (desc);
}

NodeRig seededRig (const ModuleDesc& desc, std::uint64_t seed)
{
    return NodeRig (factoryFor<EffectSlotNode> (juce::String ("filter"), seed), desc);
}

// A name added here is switched both ways against chorus by the click test, so fxDesc and
// fxTypeIndex must both accept it.
constexpr std::string_view kExtended[] { "degrade", "duck", "aiact", "autopan", "crystals", "bloom", "dusk", "prism",
                                         "bounce", "stutter", "abyss", "eq3", "comp", "utility" };

TEST (ExtendedFxNode, PublishesTheDuckMeterAndThePanPosition)
{
    auto duck = slotRig (makeDesc ("duck"));
    // The input is only 0.01, so a meter reading above 0.05 cannot be the signal's own level.
    duck.setInput (input::constant (0.01f));
    duck.render (0.2);
    EXPECT_GT (duck.node<EffectSlotNode>().getDuckMeter(), 0.05f);

    auto comp = slotRig (fxDesc ("comp"));
    comp.setInput (input::constant (0.9f));
    comp.render (0.2);
    EXPECT_GT (comp.node<EffectSlotNode>().getDuckMeter(), 0.3f);

    auto pan = slotRig (fxDesc ("autopan"));
    pan.setInput (input::constant (0.5f));
    // The probe holds a reference to the rig, so the rig must stay in place while it renders.
    pan.watch ("pan", [&pan] { return pan.node<EffectSlotNode>().getPanPosition(); });
    const auto r = pan.render (2.0);
    const auto& positions = r.probes.at ("pan");
    const auto [lo, hi] = std::minmax_element (positions.begin(), positions.end());
    EXPECT_LT (*lo, -0.5f);   // swings through both sides
    EXPECT_GT (*hi, 0.5f);

    // Other algorithms leave the meters where they were.
    pan.sync (fxDesc ("echo"));
    // Stored before the next render, so that the first 0.1 s completes the change and the value
    // read after it is settled.
    pan.context().transitionMs.store (0.0f);
    pan.render (0.1);
    const auto held = pan.node<EffectSlotNode>().getPanPosition();
    pan.render (0.1);
    EXPECT_EQ (pan.node<EffectSlotNode>().getPanPosition(), held);
}

// A steady tone; a step of half its amplitude within one sample is a click. Each algorithm's
// own sharpest step (a duck's drop at the beat, a stutter's slice edge) is allowed for.
TEST (ExtendedFxNode, SwitchesIntoAndOutOfEachWithoutAClick)
{
    constexpr double toneHz = 250.0;
    constexpr float amplitude = 0.25f;
    constexpr float clickStep = 0.5f * amplitude;
    for (const auto name : kExtended)
    {
        auto alone = seededRig (fxDesc (name), 5);
        alone.setInput (input::sine (toneHz, amplitude));
        const auto own = alone.render (1.0).largestJump().size;

        for (const auto& [from, to] : { std::pair { std::string_view ("chorus"), name }, std::pair { name, std::string_view ("chorus") } })
        {
            auto rig = seededRig (fxDesc (from), 5);
            rig.setInput (input::sine (toneHz, amplitude));
            // At 48 kHz a 250 Hz cycle lasts 192 samples, so 150 cycles plus 48 samples ends a
            // quarter cycle on, at the tone's crest, where a dropout makes the largest step.
            const auto before = rig.renderSamples (150 * 192 + 48);
            rig.sync (fxDesc (to));
            const auto during = rig.renderSamples (21600);
            auto step = during.largestJump().size;
            // largestJump sees only the second render, so the seam between the two is measured
            // here.
            for (std::size_t ch = 0; ch < 2; ++ch)
                step = std::max (step, std::abs (during.channels[ch].front() - before.channels[ch].back()));
            // Without this, a switch that never happened would pass the click check.
            EXPECT_EQ (rig.node<EffectSlotNode>().activeType(), fx::fxTypeIndex (to)) << from << " to " << to;
            // The limit is 0.125 unless the algorithm alone steps further: an own jump of 0.2
            // allows 0.22.
            EXPECT_LT (step, std::max (clickStep, 1.1f * own)) << from << " to " << to;
        }
    }
}

TEST (ExtendedFxNode, TheSeedFixesEveryRandomSource)
{
    const auto withMode = [] (std::string_view name, auto edit) { return fxDesc (name).with (edit); };
    const ModuleDesc cases[] {
        withMode ("degrade", [] (ModuleDesc& d) { d.degradeMode = "vinyl"; d.params["noise"] = 0.9f; }),
        withMode ("degrade", [] (ModuleDesc& d) { d.degradeMode = "vhs"; d.params["noise"] = 0.9f; }),
        withMode ("stutter", [] (ModuleDesc&) {}),
        withMode ("autopan", [] (ModuleDesc& d) { d.panWave = "rnd"; }),
    };
    for (const auto& desc : cases)
    {
        // Each call builds a new rig, so only the seed can differ between renders.
        const auto renderWith = [&desc] (std::uint64_t seed)
        {
            auto rig = seededRig (desc, seed);
            rig.setInput (input::sine (300.0, 0.4f));
            return rig.render (1.5).left();
        };
        const auto a = renderWith (7);
        EXPECT_EQ (a, renderWith (7)) << desc.fxEngine;
        // A different seed must change the output, which shows the random source is really heard.
        EXPECT_NE (a, renderWith (8)) << desc.fxEngine;
    }
}

} // namespace
} // namespace pelun::sulvo::test
