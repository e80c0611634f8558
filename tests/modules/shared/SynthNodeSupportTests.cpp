// How the keyboard instruments read a block's MIDI, choose voices and saturate.
#include "modules/shared/SynthNodeSupport.h"

#include "support/AllocationHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelun::sulvo::synth
{
namespace
{
// Writes each call down as text, so that one vector comparison covers the kind of call, its values
// and the order.
struct RecordingSynth
{
    std::vector<std::string> events;
    void noteOn (int note, int velocity) { events.push_back ("on " + std::to_string (note) + " " + std::to_string (velocity)); }
    void noteOff (int note) { events.push_back ("off " + std::to_string (note)); }
    void allNotesOff() { events.push_back ("all off"); }
};

TEST (BlockMidi, NotesFromAnyChannelAreAppliedInBufferOrderAndOtherMessagesIgnored)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (16, 64, (juce::uint8) 1), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 4);
    midi.addEvent (juce::MidiMessage::noteOn (5, 60, (juce::uint8) 0), 5);        // velocity 0: a note-off
    midi.addEvent (juce::MidiMessage::noteOff (2, 64), 6);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 7);
    midi.addEvent (juce::MidiMessage::allNotesOff (3), 8);
    midi.addEvent (juce::MidiMessage::allSoundOff (9), 9);
    midi.addEvent (juce::MidiMessage::programChange (1, 4), 10);

    RecordingSynth synth;
    // Nine messages become six calls. The two all-off messages are controller messages in MIDI
    // terms too, so controller 7 checks that other controllers are passed over.
    applyBlockMidi (midi, synth);
    EXPECT_EQ (synth.events, (std::vector<std::string> { "on 60 100", "on 64 1", "off 60", "off 64", "all off", "all off" }));
}

TEST (BlockMidi, LongSystemExclusiveDataCostsNoAllocation)
{
    // JUCE keeps short messages inside the MidiMessage object and puts longer ones on the heap, so
    // copying these 300 bytes into a message would allocate.
    std::vector<juce::uint8> sysex (300, 0x11);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1);

    // Counts instead of recording, since the strings of RecordingSynth would allocate and spoil
    // the measurement.
    struct CountingSynth
    {
        int ons = 0;
        void noteOn (int, int) noexcept { ++ons; }
        void noteOff (int) noexcept {}
        void allNotesOff() noexcept {}
    } synth;

    // Reset after the buffer is built, because that setup allocates by itself. The inner scope
    // then limits the audio thread marking to the one call being measured.
    test::resetAudioThreadHeapEvents();
    {
        test::ScopedAudioThread audioThread;
        applyBlockMidi (midi, synth);
    }
    EXPECT_EQ (test::audioThreadHeapEvents(), 0u);
    // The note behind the long message must still arrive, so skipping the data may not end the
    // walk through the buffer.
    EXPECT_EQ (synth.ons, 1);
}

TEST (TanhViaExp, StaysWithinAFewTenMillionthsOfTanhEverywhere)
{
    float worst = 0.0f;
    for (float x = -12.0f; x <= 12.0f; x += 0.000731f)
        worst = std::max (worst, std::abs (tanhViaExp (x) - std::tanh (x)));
    EXPECT_LT (worst, 3.0e-7f);
    EXPECT_EQ (tanhViaExp (0.0f), 0.0f);
    EXPECT_EQ (tanhViaExp (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (tanhViaExp (-1.0e30f), -1.0f);
    // In single precision exp (2e-20) rounds to 1, so a plain exp (2x) - 1 would give 0 here. The
    // relative check demands that tiny inputs keep their value.
    EXPECT_FLOAT_EQ (tanhViaExp (1.0e-20f), 1.0e-20f);
}

// Holds the fields the choice is tested on: not active means idle, active without gate means
// released, and active with gate means held.
struct TestVoice { bool active = false, gate = false; float level = 0.0f; };

TEST (VoiceChoice, IdleFirstThenQuietestReleasedThenQuietestOfAllWithTiesToTheLowerIndex)
{
    // Voices 1 and 3 are both idle, so the lower index wins.
    std::array<TestVoice, 4> voices {{ { true, true, 0.5f }, { false, false, 0.0f }, { true, false, 0.2f }, { false, false, 0.0f } }};
    EXPECT_EQ (chooseVoice (voices), 1u);

    // With none idle, the released voices 1 to 3 compete; 0.3 is the lowest level and voice 2
    // comes before voice 3.
    voices = {{ { true, true, 0.1f }, { true, false, 0.6f }, { true, false, 0.3f }, { true, false, 0.3f } }};
    EXPECT_EQ (chooseVoice (voices), 2u);      // a released voice, even though voice 0 is quieter

    // All four are held, so level alone decides: voices 1 and 3 tie at 0.2 and the first is taken.
    voices = {{ { true, true, 0.4f }, { true, true, 0.2f }, { true, true, 0.9f }, { true, true, 0.2f } }};
    EXPECT_EQ (chooseVoice (voices), 1u);
}

TEST (ModeTexts, KnownTextsMapToTheirIndexAndEverythingElseToTheFirst)
{
    constexpr std::array<std::string_view, 3> names { "pluck", "poly", "pad" };
    EXPECT_EQ (modeIndex (names, "pad"), 2);
    EXPECT_EQ (modeIndex (names, "pluck"), 0);
    EXPECT_EQ (modeIndex (names, "Pad"), 0);   // case-sensitive
    // The fallback is also a valid index, so a caller cannot tell an unknown text from "pluck".
    EXPECT_EQ (modeIndex (names, ""), 0);
}

TEST (CustomEnvelopeSync, KnobsAreClampedAndNonFiniteValuesFallBackToTheDefaults)
{
    ModuleDesc desc;
    desc.customEnv = true;
    desc.envA = 2.0f;
    desc.envD = -1.0f;
    // NaN needs its own handling, as comparisons with it are false and a plain clamp would let it
    // through.
    desc.envS = std::numeric_limits<float>::quiet_NaN();
    desc.envR = 0.3f;
    AtomicCustomEnvelope env;
    env.store (desc);
    const auto e = env.load();
    EXPECT_TRUE (e.on);
    // The knobs are held to 0 to 1: attack 2 becomes 1, decay -1 becomes 0, the NaN sustain takes
    // the default 0.56, and 0.3 passes unchanged.
    EXPECT_EQ (e.a, 1.0f);
    EXPECT_EQ (e.d, 0.0f);
    EXPECT_EQ (e.s, 0.56f);
    EXPECT_EQ (e.r, 0.3f);
    // The times come from the corrected knobs. A decay knob of 0 still gives 0.02 s, so the decay
    // time does not reach zero.
    EXPECT_FLOAT_EQ (e.attackSec(), 3.202f);
    EXPECT_FLOAT_EQ (e.decaySec(), 0.02f);
    EXPECT_FLOAT_EQ (e.releaseSec(), 0.38f);
}

} // namespace
} // namespace pelun::sulvo::synth
