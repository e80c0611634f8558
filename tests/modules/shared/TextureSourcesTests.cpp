// What the four texture sources share as graph nodes: their names, buses and type table rows,
// silence without transport, notes or while muted, sound while the transport plays, and renders
// fixed by their seed.
#include "catalogue/ModuleCatalogue.h"
#include "patch/ModuleTypes.h"
#include "modules/cloud/HarmonicCloudNode.h"
#include "modules/drone/DeepDroneNode.h"
#include "modules/noise/NoiseLabNode.h"
#include "modules/orbit/OrbitPulseNode.h"

#include "support/NodeRig.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// One typed suite runs each test body once for every node class in TextureNodes. What differs
// between the nodes sits in the Texture specialisations: the name and the module key are checked
// or looked up directly, and the two flags choose branches at compile time. textureFactory turns
// the seeded flag into the right factory call, and each rendering test hands that factory to a
// fresh NodeRig with a description made from the key. Transport, notes and mute are then set
// before the first render.
template <class Node> struct Texture;
template <> struct Texture<HarmonicCloudNode>
{
    static constexpr const char* name = "Harmonic Cloud";
    // The flag steers only the silence test: false means that test renders without sending a note
    // first.
    static constexpr bool transportOnly = false;   // notes alone leave it silent
    static constexpr const char* key = "cloud";
    static constexpr bool seeded = true;
};
template <> struct Texture<OrbitPulseNode>
{
    static constexpr const char* name = "Orbit Pulse";
    static constexpr bool transportOnly = false;   // notes alone leave it silent
    static constexpr const char* key = "orbit";
    // With false here the factory is asked for without a seed, and the check that another seed
    // changes the sound is left out.
    static constexpr bool seeded = false;   // nothing random in it
};
template <> struct Texture<DeepDroneNode>
{
    static constexpr const char* name = "Deep Drone";
    static constexpr bool transportOnly = true;   // notes alone leave it silent
    static constexpr const char* key = "drone";
    static constexpr bool seeded = true;
};
template <> struct Texture<NoiseLabNode>
{
    static constexpr const char* name = "Noise Lab";
    static constexpr bool transportOnly = true;   // notes alone leave it silent
    static constexpr const char* key = "noise";
    static constexpr bool seeded = true;
};

template <class Node>
NodeFactory textureFactory (std::uint64_t seed = 3)
{
    // The branch not taken is never instantiated for that node, so the seeded call does not have
    // to compile for an unseeded one.
    if constexpr (Texture<Node>::seeded)
        return factoryFor<Node> (seed);
    else
        return factoryFor<Node>();
}

template <class Node>
struct TextureSources : ::testing::Test {};

using TextureNodes = ::testing::Types<HarmonicCloudNode, OrbitPulseNode, DeepDroneNode, NoiseLabNode>;
// A node added to the list also needs a Texture specialisation: the primary template is only
// declared, so leaving it out stops the build.
TYPED_TEST_SUITE (TextureSources, TextureNodes);

TYPED_TEST (TextureSources, ShowTheirNameAndHaveOneStereoOutputAndNoInput)
{
    SharedMusicalContext context;
    TypeParam node (context);
    EXPECT_EQ (node.getName(), Texture<TypeParam>::name);
    EXPECT_FALSE (node.producesMidi());
    EXPECT_EQ (node.getTotalNumInputChannels(), 0);
    EXPECT_EQ (node.getTotalNumOutputChannels(), 2);
}

TYPED_TEST (TextureSources, TheModuleTypeTableBuildsThemAsSources)
{
    const auto* row = builtinModuleTypes().find (Texture<TypeParam>::key);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->moduleClass, ModuleClass::source);
    ASSERT_NE (row->factory, nullptr);

    SharedMusicalContext context;
    const auto desc = makeDesc (Texture<TypeParam>::key);
    const auto node = row->factory ({ context, desc });
    // The cast fails for a null node as well as for a node of another class, so a table row wired
    // to the wrong factory is caught too.
    EXPECT_NE (dynamic_cast<TypeParam*> (node.get()), nullptr);
}

TYPED_TEST (TextureSources, StaySilentWithoutTransportOrNotes)
{
    NodeRig rig (textureFactory<TypeParam>(), makeDesc (Texture<TypeParam>::key));
    if constexpr (Texture<TypeParam>::transportOnly)
        rig.noteOn (60);
    EXPECT_EQ (rig.render (3.0).peak(), 0.0f);
}

TYPED_TEST (TextureSources, SoundWhileTheTransportPlaysAndStaySilentMuted)
{
    // Each pass builds its own rig, so no tail from the audible run can reach the muted one.
    for (const bool muted : { false, true })
    {
        NodeRig rig (textureFactory<TypeParam>(), makeDesc (Texture<TypeParam>::key).withMuted (muted));
        rig.startTransport (120.0);
        rig.noteOn (60);
        const auto r = rig.render (3.0);
        EXPECT_TRUE (r.isClean (1.0f));
        if (muted)
        {
            // Muted output must be exactly zero, whereas the audible run needs an RMS over all 3
            // seconds, which a single stray click would hardly reach.
            EXPECT_EQ (r.peak(), 0.0f);
        }
        else
        {
            EXPECT_GT (r.rms(), 1.0e-3f);
        }
    }
}

TYPED_TEST (TextureSources, TheSameSeedRendersTheSameAndAnotherSeedDiffers)
{
    auto renderWith = [] (std::uint64_t seed) {
        // A new rig for each call starts from the same state, leaving the seed as the one
        // difference between renders.
        NodeRig rig (textureFactory<TypeParam> (seed), makeDesc (Texture<TypeParam>::key).withParam ("texture", 1.0f));
        rig.startTransport (120.0);
        rig.noteOn (62);
        return rig.render (1.0).left();
    };
    // The samples are compared exactly. For an unseeded node the argument is ignored, so this
    // shows only that a fresh start repeats.
    EXPECT_EQ (renderWith (5), renderWith (5));
    if constexpr (Texture<TypeParam>::seeded)
    {
        EXPECT_NE (renderWith (5), renderWith (6));
    }
}

} // namespace
} // namespace pelun::sulvo
