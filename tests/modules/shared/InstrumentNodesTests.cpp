// What the three keyboard instruments share as graph nodes: their names, buses and type table rows,
// and a mono block that they leave alone.
#include "catalogue/ModuleCatalogue.h"
#include "patch/ModuleTypes.h"
#include "modules/fmsynth/FmKeysNode.h"
#include "modules/pluck/KarplusStringNode.h"
#include "modules/poly/PolyAnalogNode.h"

#include "modules/shared/InstrumentRig.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// Declared without a general definition, so a node type added to the list below without its own
// name fails to link instead of passing with a default.
template <class Node> const char* displayName();
template <> const char* displayName<PolyAnalogNode>() { return "Poly Analog"; }
template <> const char* displayName<FmKeysNode>() { return "FM Glass & Keys"; }
template <> const char* displayName<KarplusStringNode>() { return "Karplus String"; }

// The key is used twice: to find the row in the type table and to make the description given to
// the row's factory.
template <class Node> const char* typeKey();
template <> const char* typeKey<PolyAnalogNode>() { return "poly"; }
template <> const char* typeKey<FmKeysNode>() { return "fmsynth"; }
template <> const char* typeKey<KarplusStringNode>() { return "pluck"; }

template <class Node>
struct InstrumentNodes : ::testing::Test {};

using InstrumentNodeTypes = ::testing::Types<PolyAnalogNode, FmKeysNode, KarplusStringNode>;
// Runs each test below once per node type, with TypeParam standing for the type.
TYPED_TEST_SUITE (InstrumentNodes, InstrumentNodeTypes);

TYPED_TEST (InstrumentNodes, ShowTheirNameTakeMidiAndHaveOneStereoOutputAndNoInput)
{
    // Declared before the node and therefore destroyed after it, so the context outlives the node
    // built on it.
    SharedMusicalContext context;
    TypeParam node (context);
    EXPECT_EQ (node.getName(), displayName<TypeParam>());
    EXPECT_TRUE (node.acceptsMidi());
    EXPECT_FALSE (node.producesMidi());
    EXPECT_EQ (node.getTotalNumInputChannels(), 0);
    EXPECT_EQ (node.getTotalNumOutputChannels(), 2);
}

TYPED_TEST (InstrumentNodes, TheModuleTypeTableBuildsThemAsNoteTakingSources)
{
    const auto* row = builtinModuleTypes().find (typeKey<TypeParam>());
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->moduleClass, ModuleClass::source);
    EXPECT_EQ (row->notes, NoteInput::always);
    // An assertion that ends the test, because the factory is called further down.
    ASSERT_NE (row->factory, nullptr);

    SharedMusicalContext context;
    const auto desc = makeDesc (typeKey<TypeParam>());
    const auto node = row->factory ({ context, desc });
    // The cast succeeds when the row builds this very node type, so a row wired to another
    // instrument is caught.
    EXPECT_NE (dynamic_cast<TypeParam*> (node.get()), nullptr);
}

TYPED_TEST (InstrumentNodes, AMonoBlockProducesNothingTakesNoNotesAndSkipsTheBlockEndPass)
{
    SharedMusicalContext context;
    TypeParam node (context);
    node.prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // One channel where the node has two outputs: the case in which it must return without
    // playing.
    juce::AudioBuffer<float> mono (1, 512);
    mono.clear();
    node.processBlock (mono, midi);
    EXPECT_EQ (mono.getMagnitude (0, 512), 0.0f);
    // Energy still at zero is the sign that the pass at the end of the block did not run.
    EXPECT_EQ (node.energy.load(), 0.0f);

    // The next stereo block has no note to play.
    juce::MidiBuffer none;
    // The stereo block comes with an empty MIDI buffer. Had the mono block started note 60, its
    // voice would sound here, so silence shows that the note was dropped and not just unheard.
    juce::AudioBuffer<float> stereo (2, 512);
    stereo.clear();
    node.processBlock (stereo, none);
    EXPECT_EQ (stereo.getMagnitude (0, 512), 0.0f);
}

} // namespace
} // namespace pelun::sulvo
