// "midiin" routes: knobs to settings, one host message through one route, and host notes through
// the engine's injectors to the modules cabled to them.
#include "catalogue/ModuleCatalogue.h"
#include "MidiRecorderNode.h"

#include "engine/LiveMidiInjectorNode.h"
#include "engine/MidiInRoutes.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <optional>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

// One row of the knob table: the knob positions stored in a module and the settings they must turn
// into. A knob left out of params tests the default used when the patch has no value for it.
struct KnobCase
{
    const char* name;
    std::map<juce::String, float> params;
    MidiInKnobs expected;
};

// TEST_P and INSTANTIATE_TEST_SUITE_P are tied together by this fixture's name, so each table in
// the file needs a class of its own even when it holds nothing.
class MidiInKnobsTable : public ::testing::TestWithParam<KnobCase> {};

// Transpose is compared exactly because it is a whole number of semitones. The other settings come
// out of float arithmetic, and release has a wider tolerance because its curve is a power function
// and the table gives six digits.
TEST_P (MidiInKnobsTable, ModuleKnobsGiveRouteAndInjectorSettings)
{
    ModuleDesc module;
    module.type = "midiin";
    module.params = GetParam().params;
    const auto knobs = midiInKnobsOf (module);
    const auto& expected = GetParam().expected;
    EXPECT_EQ (knobs.transpose, expected.transpose);
    EXPECT_NEAR (knobs.velocityScale, expected.velocityScale, 1.0e-6f);
    EXPECT_NEAR (knobs.releaseSeconds, expected.releaseSeconds, 1.0e-5f);
    EXPECT_NEAR (knobs.spread, expected.spread, 1.0e-6f);
}

// Defaults are not the bottom of the knobs: an absent velocity gives a scale of 1.0, while a knob
// at 0 gives the floor of 0.1. Velocity 3.0 would be 3.0 * 1.25 = 3.75 and stops at the ceiling of
// 1.4. Release 0.04 would be about 0.011 s on the curve, but the row expects exactly no release.
INSTANTIATE_TEST_SUITE_P (Knobs, MidiInKnobsTable, ::testing::Values (
    KnobCase { "absent", {}, { 0, 1.0f, 0.0f, 0.0f } },
    KnobCase { "top", { { "transpose", 1.0f }, { "velocity", 1.0f }, { "release", 1.0f }, { "spread", 1.0f } },
               { 12, 1.25f, 1.85f, 1.0f } },
    KnobCase { "bottom", { { "transpose", 0.0f }, { "velocity", 0.0f }, { "release", 0.0f }, { "spread", 0.0f } },
               { -12, 0.1f, 0.0f, 0.0f } },
    // (0.75 - 0.5) * 24 = 6; 0.5 * 1.25 = 0.625; 1.85 * 0.5^1.6 = 0.610272
    KnobCase { "middle", { { "transpose", 0.75f }, { "velocity", 0.5f }, { "release", 0.5f }, { "spread", 0.3f } },
               { 6, 0.625f, 0.610272f, 0.3f } },
    // A half step rounds away from zero: (0.5625 - 0.5) * 24 = 1.5 gives 2, and -1.5 gives -2.
    KnobCase { "half steps up", { { "transpose", 0.5625f } }, { 2, 1.0f, 0.0f, 0.0f } },
    KnobCase { "half steps down", { { "transpose", 0.4375f } }, { -2, 1.0f, 0.0f, 0.0f } },
    KnobCase { "release at the threshold", { { "release", 0.04f } }, { 0, 1.0f, 0.0f, 0.0f } },
    KnobCase { "out of range", { { "transpose", 7.0f }, { "velocity", 3.0f }, { "release", 4.0f }, { "spread", -2.0f } },
               { 12, 1.4f, 1.85f, 0.0f } }),
    [] (const auto& info) { return caseName (info.param.name); });

//==============================================================================
struct Out { bool on; int channel, note, velocity; };
// EXPECT_EQ on vectors of Out compares them element by element with this, so the order of the
// messages counts as well as their content. Note-offs are compared with their velocity too, which
// the tables give as 0.
bool operator== (const Out& a, const Out& b)
{
    return a.on == b.on && a.channel == b.channel && a.note == b.note && a.velocity == b.velocity;
}
// GoogleTest finds this through the namespace of Out and uses it in failure messages, so it has to
// stay in the same namespace as the struct.
void PrintTo (const Out& o, std::ostream* os)
{
    *os << (o.on ? "on" : "off") << " ch" << o.channel << " n" << o.note << " v" << o.velocity;
}

// Runs one message through a route and collects what the callback receives; an empty result means
// the route stopped it. The caller owns held and passes it to successive calls, which is how a
// note-on in one call is known to a release in a later one.
std::vector<Out> route (const MidiInRules& rules, RoutedNotes& held, const juce::MidiMessage& m)
{
    std::vector<Out> out;
    // The route takes raw bytes and their count, so the message is unpacked here just as host MIDI
    // data would be.
    routeHostMessage (rules, held, m.getRawData(), m.getRawDataSize(), [&] (const juce::MidiMessage& e)
    {
        out.push_back ({ e.isNoteOn(), e.getChannel(), e.getNoteNumber(), (int) e.getVelocity() });
    });
    return out;
}

// Rules are written as channel, transpose in semitones, velocity scale, muted. Expected is a list
// because a message may give nothing, one message, or several releases.
struct RouteCase
{
    const char* name;
    MidiInRules rules;
    juce::MidiMessage message;
    std::vector<Out> expected;
};

class MidiInRouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P (MidiInRouteTable, HostMessageBecomesWhatTheRoutePassesOn)
{
    // Each row starts with no held notes. The note-off rows therefore have no remembered start to
    // match, and they follow the rules as they stand: 60 on channel 3 with transpose 7 leaves as
    // 67.
    RoutedNotes held;
    EXPECT_EQ (route (GetParam().rules, held, GetParam().message), GetParam().expected);
}

using juce::MidiMessage;
// Notes clamp to the MIDI range after the transpose: 120 + 12 = 132 becomes 127, and 5 - 12 = -7
// becomes 0. Velocity clamps after the scale: 120 * 1.4 = 168 becomes 127. A note-on with velocity
// 0 counts as a release in MIDI, so it must not be lifted to the velocity floor and start a note.
INSTANTIATE_TEST_SUITE_P (Routes, MidiInRouteTable, ::testing::Values (
    // 100/127 * 0.5 as a 7-bit velocity is 50.
    RouteCase { "channel transposed and scaled", { 2, 12, 0.5f, false }, MidiMessage::noteOn (2, 120, (juce::uint8) 100),
                { { true, 2, 127, 50 } } },
    RouteCase { "other channel", { 2, 12, 0.5f, false }, MidiMessage::noteOn (1, 120, (juce::uint8) 100), {} },
    RouteCase { "channel 0 takes every channel", { 0, -12, 1.0f, false }, MidiMessage::noteOn (16, 5, (juce::uint8) 64),
                { { true, 16, 0, 64 } } },
    // 0.05 of full velocity is 6 as a 7-bit value.
    RouteCase { "velocity floor", { 0, 0, 0.01f, false }, MidiMessage::noteOn (1, 60, (juce::uint8) 127), { { true, 1, 60, 6 } } },
    RouteCase { "velocity ceiling", { 0, 0, 1.4f, false }, MidiMessage::noteOn (1, 60, (juce::uint8) 120), { { true, 1, 60, 127 } } },
    RouteCase { "muted", { 0, 0, 1.0f, true }, MidiMessage::noteOn (1, 60, (juce::uint8) 100), {} },
    RouteCase { "note-off transposed", { 3, 7, 1.0f, false }, MidiMessage::noteOff (3, 60), { { false, 3, 67, 0 } } },
    RouteCase { "velocity 0 is a note-off", { 0, 2, 1.0f, false }, MidiMessage::noteOn (4, 60, (juce::uint8) 0),
                { { false, 4, 62, 0 } } },
    RouteCase { "other controllers", { 0, 0, 1.0f, false }, MidiMessage::controllerEvent (1, 7, 100), {} },
    RouteCase { "pitch bend", { 0, 0, 1.0f, false }, MidiMessage::pitchWheel (1, 9000), {} }),
    [] (const auto& info) { return caseName (info.param.name); });

TEST (MidiInRoute, ReleasesLeaveAsTheNoteTheyStartedWhateverTheRulesSayNow)
{
    // The same held notes go through all the calls below. With a fresh set, the release on channel
    // 1 would meet a muted route for channel 2 and be dropped, leaving note 60 sounding.
    RoutedNotes held;
    EXPECT_EQ (route ({ 1, 0, 1.0f, false }, held, MidiMessage::noteOn (1, 60, (juce::uint8) 90)), (std::vector<Out> { { true, 1, 60, 90 } }));
    EXPECT_EQ (held.count(), 1);

    // Transposed, filtered to another channel and muted since: the release still ends note 60.
    EXPECT_EQ (route ({ 2, 5, 1.0f, true }, held, MidiMessage::noteOff (1, 60)), (std::vector<Out> { { false, 1, 60, 0 } }));
    EXPECT_EQ (held.count(), 0);
    // Released once: a second note-off is filtered like any other.
    EXPECT_TRUE (route ({ 2, 5, 1.0f, true }, held, MidiMessage::noteOff (1, 60)).empty());
}

// Controller 123 is all notes off and 120 is all sound off. The route does not pass the controller
// on; it turns it into one note-off per note it holds on that channel.
TEST (MidiInRoute, AllNotesOffAndAllSoundOffReleaseWhatTheRouteHoldsOnThatChannel)
{
    for (const int controller : { 123, 120 })
    {
        RoutedNotes held;
        const MidiInRules rules { 0, 3, 1.0f, false };
        // With a transpose of 3 these sound as 63 and 67 on channel 1 and 70 on channel 2. The
        // releases must carry the sounding numbers, not those the host sent.
        route (rules, held, MidiMessage::noteOn (1, 60, (juce::uint8) 90));
        route (rules, held, MidiMessage::noteOn (1, 64, (juce::uint8) 90));
        route (rules, held, MidiMessage::noteOn (2, 67, (juce::uint8) 90));

        const auto released = route (rules, held, MidiMessage::controllerEvent (1, controller, 0));
        EXPECT_EQ (released, (std::vector<Out> { { false, 1, 63, 0 }, { false, 1, 67, 0 } })) << controller;
        // The note on channel 2 is still held, since the controller was for channel 1.
        EXPECT_EQ (held.count(), 1);
        // A repeated panic finds nothing left on channel 1, so no note is released twice.
        EXPECT_TRUE (route (rules, held, MidiMessage::controllerEvent (1, controller, 0)).empty());
    }
}

//==============================================================================
class EngineMidiIn : public ::testing::Test
{
protected:
    RecordingEngine rig;

    // Finds the injector in the engine by module id. The cast is to a reference, so a node of
    // another type throws and fails the test instead of giving a null pointer to read through.
    LiveMidiInjectorNode& injector (const char* id)
    {
        return dynamic_cast<LiveMidiInjectorNode&> (*SulvoEngineProbe (rig.engine).getMidiInInjectorNodes().at (id)->getProcessor());
    }
};

TEST_F (EngineMidiIn, HostNotesReachTheCabledSynthThroughTheRoute)
{
    // Transpose 1.0 is +12, so 60 must arrive as 72. Release is turned almost to the bottom so
    // that the note-off is not held back and can be expected in the very next block.
    auto in = mod ("i", "midiin").knob ("transpose", 1.0f).knob ("velocity", 0.4f).knob ("release", 0.02f).knob ("spread", 0.01f);
    in.desc.midiChannel = 2;
    rig.sync (modules ({ in, mod ("p", "poly") }), { notes ("i", "p") });

    const auto routes = SulvoEngineProbe (rig.engine).getMidiInRoutes();
    ASSERT_EQ (routes.size(), 1u);
    EXPECT_EQ (routes[0].moduleId, "i");
    EXPECT_EQ (routes[0].deviceId, "all");
    // The route has to point at the very node in the engine; notes sent to another injector would
    // never reach the cable.
    EXPECT_EQ (routes[0].injector, &injector ("i"));

    // Channel 1 carries a note the route must refuse. If it leaked through the route or straight
    // from the host, a third event would break the size check below.
    rig.hostBlock ({ { MidiMessage::noteOn (2, 60, (juce::uint8) 127), 10 }, { MidiMessage::noteOn (1, 62, (juce::uint8) 127), 20 } });
    rig.hostBlock ({ { MidiMessage::noteOff (2, 60), 5 } });

    // 0.4 * 1.25 = 0.5 of full velocity is 64; channel 1 is filtered out and the host's MIDI no
    // longer reaches the synth directly.
    const auto heard = rig.recorder ("p").heard();
    ASSERT_EQ (heard.size(), 2u);
    EXPECT_TRUE (heard[0].on);
    EXPECT_EQ (heard[0].note, 72);
    EXPECT_EQ (heard[0].channel, 2);
    EXPECT_EQ (heard[0].velocity, 64);
    EXPECT_EQ (heard[0].block, 0);
    EXPECT_FALSE (heard[1].on);
    EXPECT_EQ (heard[1].note, 72);
    EXPECT_EQ (heard[1].block, 1);
}

TEST_F (EngineMidiIn, ReleaseAndSpreadKnobsReachTheInjector)
{
    // "j" has no knobs set, so its release must stay at 0 and not pick up the value of "i".
    rig.sync (modules ({ mod ("i", "midiin").knob ("release", 1.0f).knob ("spread", 0.6f), mod ("j", "midiin") }));
    EXPECT_NEAR (injector ("i").releaseSeconds.load(), 1.85f, 1.0e-5f);
    EXPECT_NEAR (injector ("i").spread.load(), 0.6f, 1.0e-6f);
    EXPECT_EQ (injector ("j").releaseSeconds.load(), 0.0f);

    // A later sync with new knobs rewrites them on the same injector.
    auto* before = &injector ("i");
    // Comparing addresses shows that the node survived the sync. The patch now lacks "j" as well,
    // which is why one route is left at the end.
    rig.sync (modules ({ mod ("i", "midiin").knob ("release", 0.0f).knob ("spread", 0.2f) }));
    EXPECT_EQ (&injector ("i"), before);
    EXPECT_EQ (injector ("i").releaseSeconds.load(), 0.0f);
    EXPECT_NEAR (injector ("i").spread.load(), 0.2f, 1.0e-6f);
    EXPECT_EQ (SulvoEngineProbe (rig.engine).getMidiInRoutes().size(), 1u);
}

// Both notes arrive at the same sample and differ in channel. Two events per synth prove that
// neither hears the other's note: "p" gets 48 unchanged, "k" gets 72 - 6 = 66.
TEST_F (EngineMidiIn, TwoMidiInModulesFeedTwoSynthsByChannel)
{
    auto low = mod ("a", "midiin");
    low.desc.midiChannel = 1;
    auto high = mod ("b", "midiin").knob ("transpose", 0.25f);   // -6
    high.desc.midiChannel = 2;
    rig.sync (modules ({ low, high, mod ("p", "poly"), mod ("k", "pluck") }), { notes ("a", "p"), notes ("b", "k") });

    rig.hostBlock ({ { MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0 }, { MidiMessage::noteOn (2, 72, (juce::uint8) 100), 0 } });
    rig.hostBlock ({ { MidiMessage::noteOff (1, 48), 0 }, { MidiMessage::noteOff (2, 72), 0 } });

    const auto p = rig.recorder ("p").heard();
    const auto k = rig.recorder ("k").heard();
    ASSERT_EQ (p.size(), 2u);
    ASSERT_EQ (k.size(), 2u);
    EXPECT_EQ (p[0].note, 48);
    EXPECT_EQ (p[1].note, 48);
    EXPECT_EQ (k[0].note, 66);
    EXPECT_EQ (k[1].note, 66);
    EXPECT_TRUE (p[0].on && ! p[1].on && k[0].on && ! k[1].on);
}

TEST_F (EngineMidiIn, NoteOnAndOffSentWhileTheRoutesAreLockedArriveInOrderOnceFree)
{
    rig.sync (modules ({ mod ("i", "midiin"), mod ("p", "poly") }), { notes ("i", "p") });

    // A juce::CriticalSection lets the thread that owns it in again, so the lock has to be held by
    // a thread other than the one calling hostBlock.
    std::promise<void> locked, release;
    auto releaseSignal = release.get_future().share();
    std::thread rebuild ([&]
    {
        const juce::ScopedLock lock (SulvoEngineProbe (rig.engine).getMidiLock());
        locked.set_value();
        releaseSignal.wait();
    });
    // Without this wait the first block could run before the other thread has the lock, and the
    // note would simply go through.
    locked.get_future().wait();

    // Both calls must return while the lock is taken. If they waited for it the test would hang,
    // because the lock is released further down on this same thread.
    rig.hostBlock ({ { MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
    rig.hostBlock ({ { MidiMessage::noteOff (1, 60), 0 } });
    EXPECT_TRUE (rig.recorder ("p").heard().empty());

    release.set_value();
    // Joining first makes sure the lock is free. The next block brings no notes of its own, so
    // what is heard then was kept from the two blocks before.
    rebuild.join();
    rig.hostBlock();

    const auto heard = rig.recorder ("p").heard();
    ASSERT_EQ (heard.size(), 2u);
    // Order matters: a release delivered ahead of its note-on would end nothing, and the note
    // would then sound on.
    EXPECT_TRUE (heard[0].on);
    EXPECT_FALSE (heard[1].on);
    EXPECT_EQ (heard[1].note, 60);
}

TEST_F (EngineMidiIn, HostPanicAndMuteMidNoteLeaveNoNoteHanging)
{
    // Transpose 0.5625 is +2 after rounding, so host notes 60 and 64 sound as 62 and 66.
    rig.sync (modules ({ mod ("i", "midiin").knob ("transpose", 0.5625f), mod ("p", "poly") }), { notes ("i", "p") });
    rig.hostBlock ({ { MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 }, { MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0 } });

    // Muted and retransposed while both notes sound: the host's release of 60 still ends 62.
    rig.sync (modules ({ mod ("i", "midiin").knob ("transpose", 1.0f).muted(), mod ("p", "poly") }), { notes ("i", "p") });
    rig.hostBlock ({ { MidiMessage::noteOff (1, 60), 0 } });
    // Only 66 is still held by now, so the panic ends that one and must not release 62 again. With
    // the new transpose of +12 the release would have gone to 76, a note that never started.
    rig.hostBlock ({ { MidiMessage::allNotesOff (1), 0 } });

    const auto offs = rig.recorder ("p").heardOn (false);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].note, 62);
    EXPECT_EQ (offs[1].note, 66);
}

//==============================================================================
struct LiveCase
{
    const char* name;
    // An id that belongs to a "midiin" module picks that module's injector and transpose. Others,
    // such as a synth's id or an unknown one, go to the live injector with the note as played.
    const char* moduleId;
    int note;
    float velocity;
    bool on;
    const char* hearer;    // the module that must hear it
    int expectedNote, expectedVelocity;
};

// EngineMidiIn is already a ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base and make the fixture ambiguous.
class EngineLiveNotes : public EngineMidiIn, public ::testing::WithParamInterface<LiveCase> {};

TEST_P (EngineLiveNotes, PageNotesAreClampedAndGoToTheirInjector)
{
    const auto& c = GetParam();
    // "i" is channel-filtered and muted: neither applies to page notes.
    auto in = mod ("i", "midiin").knob ("transpose", 1.0f).knob ("velocity", 0.1f).muted();
    in.desc.midiChannel = 9;
    rig.sync (modules ({ in, mod ("p", "poly"), mod ("k", "pluck") }), { notes ("i", "p") });

    // The note waits in its injector until a block is rendered, so nothing is heard before the
    // hostBlock below.
    rig.engine.triggerLiveNote (c.moduleId, c.note, c.velocity, c.on);
    rig.hostBlock();

    // The live injector reaches both synths; the injector of "i" only "p".
    const auto heard = rig.recorder (c.hearer).heard();
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].on, c.on);
    EXPECT_EQ (heard[0].channel, 1);
    EXPECT_EQ (heard[0].note, c.expectedNote);
    if (c.on)
    {
        EXPECT_EQ (heard[0].velocity, c.expectedVelocity);
    }
    // The ids are C strings, so one side is made a std::string to compare the text and not the
    // pointers.
    const auto other = rig.recorder (c.hearer == std::string ("p") ? "k" : "p").heard();
    EXPECT_EQ (other.size(), c.moduleId == std::string ("i") ? 0u : 1u);
}

// Transpose comes before the clamp: 130 + 12 = 142 ends at 127. Velocity 0.5 is 63.5 and rounds to
// 64, and 2.0 is cut to full. A note-on is kept at velocity 1 or more, since 0 would read as a
// note-off; a value that is not a number gets the same 1. Note-offs leave expectedVelocity unused.
INSTANTIATE_TEST_SUITE_P (Notes, EngineLiveNotes, ::testing::Values (
    LiveCase { "through the module transposed", "i", 60, 0.5f, true, "p", 72, 64 },
    LiveCase { "above the top", "i", 130, 1.0f, true, "p", 127, 127 },
    LiveCase { "velocity 0 still sounds", "", 60, 0.0f, true, "k", 60, 1 },
    LiveCase { "velocity not a number", "", 60, std::nanf (""), true, "k", 60, 1 },
    LiveCase { "below the bottom", "", -5, 2.0f, true, "k", 0, 127 },
    LiveCase { "a synth's id has no transpose", "p", 60, 0.5f, true, "k", 60, 64 },
    LiveCase { "an unknown id", "nobody", 61, 0.5f, false, "k", 61, 0 },
    LiveCase { "note-off through the module", "i", 50, 0.5f, false, "p", 62, 0 }),
    [] (const auto& info) { return caseName (info.param.name); });

TEST_F (EngineMidiIn, ChordAuditionPlaysFourNotesAnOctaveUpAndReleasesThemAfterOnePointOneSeconds)
{
    rig.sync (modules ({ mod ("p", "poly") }));
    // The argument does not choose the chord. No chord was set on this engine, so the notes are
    // those of its initial one.
    rig.engine.auditionPluginChord ("ignored");
    // 1.1 s is 52800 samples, or 103.125 blocks of 512, so the releases need 104 blocks and 120
    // leaves some room.
    rig.blocks (120);   // 1.28 s at 48 kHz

    const auto ons = rig.recorder ("p").heardOn (true);
    const auto offs = rig.recorder ("p").heardOn (false);
    ASSERT_EQ (ons.size(), 4u);
    ASSERT_EQ (offs.size(), 4u);
    const int expected[] { 62, 66, 69, 73 };   // root 50 + 0, 4, 7, 11 + 12
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (ons[i].note, expected[i]);
        EXPECT_EQ (ons[i].velocity, 104);   // 0.82 of 127
        EXPECT_EQ (ons[i].sample(), 0);
        EXPECT_EQ (offs[i].note, expected[i]);
        // Held back by 1.1 s of rendered audio, at most one block more.
        EXPECT_GE (offs[i].sample(), 52800);
        EXPECT_LE (offs[i].sample(), 52800 + 512);
    }
}

// Both notes clamp to the same number, yet two note-ons and two note-offs are expected: equal
// notes are not merged, so starts and releases stay in balance.
TEST_F (EngineMidiIn, ChordAuditionOfAShortChordPlaysWhatItHas)
{
    rig.sync (modules ({ mod ("p", "poly") }));
    ChordState chord;
    chord.rootNote = 120;
    chord.intervals = { 0, 7 };
    rig.engine.setActiveChord (chord);
    rig.engine.auditionPluginChord ({});
    // 110 blocks are 56320 samples, enough to pass the release at 52800.
    rig.blocks (110);

    const auto ons = rig.recorder ("p").heardOn (true);
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].note, 127);   // 132 and 139 clamp to the top note
    EXPECT_EQ (ons[1].note, 127);
    EXPECT_EQ (rig.recorder ("p").heardOn (false).size(), 2u);
}

//==============================================================================
TEST (EngineMidiLearn, LearnAndMappingsAreOnlyStored)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.armMidiCcLearn ("m1", "");
    EXPECT_FALSE (SulvoEngineProbe (engine).isMidiCcLearnArmed());
    EXPECT_EQ (SulvoEngineProbe (engine).getMidiCcLearnTarget(), std::make_pair (juce::String ("m1"), juce::String()));

    engine.armMidiCcLearn ("m1", "cutoff");
    EXPECT_TRUE (SulvoEngineProbe (engine).isMidiCcLearnArmed());
    EXPECT_EQ (SulvoEngineProbe (engine).getMidiCcLearnTarget(), std::make_pair (juce::String ("m1"), juce::String ("cutoff")));

    // Cancelling clears the target together with the armed state, so no old module or parameter
    // stays behind.
    engine.cancelMidiCcLearn();
    EXPECT_FALSE (SulvoEngineProbe (engine).isMidiCcLearnArmed());
    EXPECT_EQ (SulvoEngineProbe (engine).getMidiCcLearnTarget(), std::make_pair (juce::String(), juce::String()));

    std::vector<MidiCcMapping> mappings { { 74, 0, "p1", "cutoff" }, { 1, 3, "f1", "mix" } };
    engine.setMidiCcMappings (mappings);
    // The caller's list is emptied after the call to show that the engine keeps its own copy.
    mappings.clear();
    const auto stored = SulvoEngineProbe (engine).getMidiCcMappings();
    ASSERT_EQ (stored.size(), 2u);
    EXPECT_EQ (stored[1].cc, 1);
    EXPECT_EQ (stored[1].channel, 3);
    EXPECT_EQ (stored[1].actId, "f1");
    EXPECT_EQ (stored[1].paramId, "mix");

    // A controller from the host changes nothing of it.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // Controller 74 is the one in the first mapping, so this is the message most likely to disturb
    // the stored mappings or arm learning if the engine acted on it.
    midi.addEvent (MidiMessage::controllerEvent (1, 74, 10), 0);
    engine.processHostBlock (buffer, midi, nullptr);
    EXPECT_EQ (SulvoEngineProbe (engine).getMidiCcMappings().size(), 2u);
    EXPECT_FALSE (SulvoEngineProbe (engine).isMidiCcLearnArmed());
}

TEST (EngineMidiInRoutes, FollowTheMidiInModulesOfThePatch)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    EXPECT_TRUE (SulvoEngineProbe (engine).getMidiInRoutes().empty());
    engine.syncModulesAndCables (modules ({ mod ("i", "midiin"), mod ("l", "lfo") }), {}, false);
    EXPECT_EQ (SulvoEngineProbe (engine).getMidiInRoutes().size(), 1u);
    // Routes hold a pointer to their injector, so a module that leaves the patch has to take its
    // route with it. The LFO stays and never had one.
    engine.syncModulesAndCables (modules ({ mod ("l", "lfo") }), {}, false);
    EXPECT_TRUE (SulvoEngineProbe (engine).getMidiInRoutes().empty());
}

} // namespace
} // namespace pelun::sulvo::test
