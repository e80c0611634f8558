// The processor's two faces: names, buses, parameters, programs and its audio path.
#include "PluginFixtures.h"
#include "support/AllocationHook.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{
using Set = juce::AudioChannelSet;

// Both builds run through the same expectations and only the name depends on fx; which layouts
// each build takes is left to ProcessorLayouts below.
TEST (SulvoPluginProcessor, FacesDifferOnlyByNameAndLayouts)
{
    for (const bool fx : { false, true })
    {
        SulvoPluginProcessor p (fx);
        EXPECT_EQ (p.getName(), fx ? "Sulvo FX" : "Sulvo");
        EXPECT_EQ (p.getTailLengthSeconds(), 4.0);
        EXPECT_TRUE (p.acceptsMidi());
        EXPECT_TRUE (p.producesMidi());
        EXPECT_FALSE (p.isMidiEffect());
        EXPECT_TRUE (p.hasEditor());
        EXPECT_EQ (p.getNumPrograms(), 1);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.getProgramName (0), juce::String());

        ASSERT_EQ (p.getBusCount (true), 1);
        ASSERT_EQ (p.getBusCount (false), 1);
        EXPECT_EQ (p.getBus (true, 0)->getName(), "Audio In");
        EXPECT_EQ (p.getBus (false, 0)->getName(), "Main Out");
        EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
        EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
        EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    }
}

struct LayoutCase { bool fx; Set in; Set out; bool accepted; };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// LayoutCase.
void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << (c.fx ? "effect " : "instrument ") << c.in.getDescription() << " to " << c.out.getDescription();
}

class ProcessorLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (ProcessorLayouts, AcceptOnlyTheirBuildsLayouts)
{
    const auto& c = GetParam();
    SulvoPluginProcessor p (c.fx);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.in);
    layout.outputBuses.add (c.out);
    EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
        << (c.fx ? "fx " : "instrument ") << c.in.getDescription() << " -> " << c.out.getDescription();
}

// In these cases the instrument needs a stereo output and takes a disabled, mono or stereo input.
// The effect cannot do without its input, and its output may be as wide as the input or wider:
// mono to mono and mono to stereo pass, stereo to mono does not. Nothing wider than stereo is
// accepted on either side.
INSTANTIATE_TEST_SUITE_P (Builds, ProcessorLayouts, ::testing::Values (
    LayoutCase { false, Set::disabled(), Set::stereo(), true },
    LayoutCase { false, Set::mono(), Set::stereo(), true },
    LayoutCase { false, Set::stereo(), Set::stereo(), true },
    LayoutCase { false, Set::stereo(), Set::mono(), false },
    LayoutCase { false, Set::mono(), Set::mono(), false },
    LayoutCase { false, Set::create5point1(), Set::stereo(), false },
    LayoutCase { false, Set::stereo(), Set::quadraphonic(), false },
    LayoutCase { true, Set::mono(), Set::mono(), true },
    LayoutCase { true, Set::mono(), Set::stereo(), true },
    LayoutCase { true, Set::stereo(), Set::stereo(), true },
    LayoutCase { true, Set::stereo(), Set::mono(), false },
    LayoutCase { true, Set::disabled(), Set::stereo(), false },
    LayoutCase { true, Set::stereo(), Set::disabled(), false },
    LayoutCase { true, Set::quadraphonic(), Set::quadraphonic(), false }));

TEST (SulvoPluginProcessor, HasTheFourHostParametersInOrder)
{
    SulvoPluginProcessor p (false);
    const auto& parameters = p.getParameters();
    ASSERT_EQ (parameters.size(), 4);

    const std::array<std::tuple<const char*, const char*, float>, 4> expected {{
        { "morphX", "Scene Morph X", 0.5f }, { "morphY", "Scene Morph Y", 0.5f },
        { "spatialIntensity", "Spatial Intensity", 0.72f }, { "masterVolume", "Master Volume", 0.8f } }};

    for (int i = 0; i < 4; ++i)
    {
        const auto& [id, name, def] = expected[(std::size_t) i];
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (64), name);
        EXPECT_EQ (param->getLabel(), juce::String());
        EXPECT_EQ (param->get(), def);
        // The base class reports the default normalised to 0..1. With a range of 0 to 1 and a skew
        // of 1 that equals the plain value, so def serves for both checks; the cast is needed
        // because AudioParameterFloat makes its override private.
        EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter*> (param)->getDefaultValue(), def);
        EXPECT_EQ (param->range.start, 0.0f);
        EXPECT_EQ (param->range.end, 1.0f);
        EXPECT_EQ (param->range.interval, 0.001f);
        EXPECT_EQ (param->range.skew, 1.0f);
        EXPECT_TRUE (param->isAutomatable());
    }
}

//==============================================================================================
TEST (SulvoPluginProcessor, EffectPassesItsInputWhileThePatchIsEmpty)
{
    struct Case { bool fx; Set in; Set out; float left; float right; float expectLeft; float expectRight; };
    const std::array<Case, 5> cases {{
        { true, Set::stereo(), Set::stereo(), 0.5f, -0.25f, 0.5f, -0.25f },
        { true, Set::mono(), Set::stereo(), 0.5f, 0.0f, 0.5f, 0.5f },      // mono input reaches both sides
        { true, Set::mono(), Set::mono(), 0.5f, 0.0f, 0.5f, 0.0f },
        { false, Set::stereo(), Set::stereo(), 0.5f, -0.25f, 0.0f, 0.0f },
        { false, Set::disabled(), Set::stereo(), 0.0f, 0.0f, 0.0f, 0.0f },
    }};

    for (const auto& c : cases)
    {
        SulvoPluginProcessor p (c.fx);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (44100.0, 128);

        // JUCE processes in place, so the buffer needs the larger of the two channel counts: mono
        // to stereo gets 2 channels, and so does a disabled input with a stereo output.
        const auto channels = std::max (layout.getMainInputChannels(), layout.getMainOutputChannels());
        juce::AudioBuffer<float> buffer (channels, 128);
        buffer.clear();
        // The signal is constant, so one sample can stand for the whole block. In the mono to
        // stereo case the right channel starts at 0, so the 0.5 expected there can only come from
        // the processor copying the left.
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), c.left, 128);
        if (channels > 1)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), c.right, 128);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        EXPECT_EQ (buffer.getSample (0, 77), c.expectLeft) << c.in.getDescription() << " -> " << c.out.getDescription();
        if (channels > 1)
        {
            EXPECT_EQ (buffer.getSample (1, 77), c.expectRight) << c.in.getDescription() << " -> " << c.out.getDescription();
        }
        p.releaseResources();
    }
}

TEST (SulvoPluginProcessor, BlocksLongerThanPreparedComeThroughWhole)
{
    // The instrument is held to silence and the effect to its own input, since no patch is loaded.
    for (const auto& [fx, channels] : { std::pair { true, 2 }, std::pair { true, 1 }, std::pair { false, 2 } })
    {
        SulvoPluginProcessor p (fx);
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (Set::mono());
            mono.outputBuses.add (Set::mono());
            ASSERT_TRUE (p.setBusesLayout (mono));
        }
        p.prepareToPlay (48000.0, 512);

        // Against the 512 prepared, 4096 is exactly eight times as long, 1500 leaves a remainder
        // of 476 and 513 goes over by a single sample.
        for (const int numSamples : { 4096, 1500, 513 })
        {
            juce::AudioBuffer<float> buffer (channels, numSamples);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (0.01 * i) + 0.1f * (float) c);
            // processBlock overwrites the buffer, so the comparison needs its own copy of the
            // input.
            const juce::AudioBuffer<float> input (buffer);
            juce::MidiBuffer midi;
            // The note sits on the last sample, beyond the prepared length in all three sizes; for
            // 513 that is offset 512, the first one past it.
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), numSamples - 1);
            p.processBlock (buffer, midi);

            float worst = 0.0f;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    worst = std::max (worst, std::abs (buffer.getSample (c, i) - (fx ? input.getSample (c, i) : 0.0f)));
            EXPECT_LT (worst, 1e-6f) << (fx ? "effect, " : "instrument, ") << channels << " channels, " << numSamples;
        }
    }
}

TEST (SulvoPluginProcessor, ProcessBlockTakesNoHeapMemory)
{
    // Without the hook nothing is counted, and a count of zero would prove nothing.
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new in this build";

    for (const bool fx : { false, true })
    {
        SulvoPluginProcessor p (fx);
        p.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Reserves room up front, so that adding the two events in render does not itself allocate
        // while heap use is being counted.
        midi.ensureSize (512);
        const auto render = [&]
        {
            buffer.clear();
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 99), 10);
            midi.addEvent (juce::MidiMessage::noteOff (1, 64), 200);
            p.processBlock (buffer, midi);
        };
        // One block runs before counting starts, so work done only on the first block is left out
        // of the result.
        render();

        resetAudioThreadHeapEvents();
        {
            // Only the 16 renders run inside this scope. It closes before the count is read, which
            // keeps the strings built by the check itself out of the measurement.
            const ScopedAudioThread audioThread;
            for (int block = 0; block < 16; ++block)
                render();
        }
        EXPECT_EQ (audioThreadHeapEvents(), 0u) << (fx ? "fx" : "instrument");
    }
}

} // namespace
} // namespace pelun::sulvo::test
