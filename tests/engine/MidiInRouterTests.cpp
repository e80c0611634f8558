// The MIDI-in router on its own: routes from the patch's "midiin" modules, host notes into their
// injectors (or held back while the routes are rebuilt), the page's live notes and the learn store.
#include "catalogue/ModuleCatalogue.h"
#include "engine/LiveMidiInjectorNode.h"
#include "engine/MidiInRouter.h"
#include "support/PatchFixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

/** A router over a patch it keeps itself, with one injector per "midiin" module and a live one. */
struct RouterRig
{
    // The live injector is prepared before the router gets its address, so it is ready for the
    // first note sent to it. The rig keeps ownership; the router holds a plain pointer.
    RouterRig()
    {
        live.prepareToPlay (48000.0, 512);
        router.setLiveInjector (&live);
    }

    // Injectors are made before rebuildRoutes because the router asks for them during the rebuild,
    // and a module without one gets no route. An id seen before keeps its injector, so references
    // taken in a test stay valid across patches.
    void setPatch (std::vector<ModuleDesc> patch)
    {
        modules = std::move (patch);
        for (const auto& m : modules)
            if (m.type == "midiin" && injectors.count (m.id) == 0)
            {
                injectors[m.id] = std::make_unique<LiveMidiInjectorNode> (1);
                injectors[m.id]->prepareToPlay (48000.0, 512);
            }
        router.rebuildRoutes();
    }

    /** What an injector plays in its next block of 512 samples. */
    static std::vector<juce::MidiMessage> played (LiveMidiInjectorNode& injector)
    {
        // Each call renders one more block and so uses up what was waiting: a second call returns
        // just what has come in since. The messages are copied out because the MIDI buffer ends
        // with this function.
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        injector.processBlock (audio, midi);
        std::vector<juce::MidiMessage> out;
        for (const auto event : midi)
            out.push_back (event.getMessage());
        return out;
    }

    std::vector<ModuleDesc> modules;
    std::map<juce::String, std::unique_ptr<LiveMidiInjectorNode>> injectors;
    LiveMidiInjectorNode live { 1 };
    // Declared last because it is built from the modules and its lookup reads the injectors, and
    // so it is also destroyed first. The lookup captures this, so a rig must stay where it was
    // built.
    MidiInRouter router { builtinModuleTypes(), modules, [this] (const juce::String& id) -> LiveMidiInjectorNode*
    {
        const auto found = injectors.find (id);
        return found != injectors.end() ? found->second.get() : nullptr;
    } };
};

TEST (MidiInRouter, RoutesFollowTheMidiInModulesThatHaveAnInjector)
{
    RouterRig rig;
    auto in = mod ("i", "midiin").knob ("release", 1.0f).knob ("spread", 0.6f);
    in.desc.midiChannel = 3;
    rig.setPatch (modules ({ in, mod ("p", "poly") }));

    const auto routes = rig.router.getRoutes();
    ASSERT_EQ (routes.size(), 1u);
    EXPECT_EQ (routes[0].moduleId, "i");
    EXPECT_EQ (routes[0].channel, 3);
    EXPECT_EQ (routes[0].injector, rig.injectors.at ("i").get());
    EXPECT_NEAR (rig.injectors.at ("i")->releaseSeconds.load(), 1.85f, 1.0e-5f);
    EXPECT_NEAR (rig.injectors.at ("i")->spread.load(), 0.6f, 1.0e-6f);

    rig.setPatch (modules ({ mod ("p", "poly") }));
    // The rig still has the injector of "i", so the route is gone because the module left the
    // patch and not because the lookup failed.
    EXPECT_TRUE (rig.router.getRoutes().empty());
}

TEST (MidiInRouter, HostNotesSentWhileTheRoutesAreBusyArriveInOrderOnceFree)
{
    RouterRig rig;
    rig.setPatch (modules ({ mod ("i", "midiin") }));
    auto& injector = *rig.injectors.at ("i");

    juce::MidiBuffer first;
    first.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    first.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
    {
        const juce::ScopedLock busy (rig.router.getLock());
        // The notes are handed over from another thread because the lock would let its owner in
        // again. The join sits inside the locked scope, so the call has to return without waiting
        // for the lock or the test would hang.
        std::thread audio ([&] { rig.router.handOverHostNotes (first); });
        audio.join();
    }
    EXPECT_EQ (rig.router.getHeldBackHostNoteCount(), 2);
    EXPECT_TRUE (RouterRig::played (injector).empty());

    // An empty buffer is enough to deliver what was held back. Both notes then fall into the same
    // block, with the note-on first.
    rig.router.handOverHostNotes ({});
    EXPECT_EQ (rig.router.getHeldBackHostNoteCount(), 0);
    const auto heard = RouterRig::played (injector);
    ASSERT_EQ (heard.size(), 2u);
    EXPECT_TRUE (heard[0].isNoteOn());
    EXPECT_TRUE (heard[1].isNoteOff());
}

TEST (MidiInRouter, LiveNotesAreTransposedByTheirModuleAndOthersGoToTheLiveInjector)
{
    RouterRig rig;
    rig.setPatch (modules ({ mod ("i", "midiin").knob ("transpose", 1.0f) }));

    rig.router.triggerLiveNote ("i", 60, 0.5f, true);
    const auto routed = RouterRig::played (*rig.injectors.at ("i"));
    ASSERT_EQ (routed.size(), 1u);
    EXPECT_EQ (routed[0].getNoteNumber(), 72);

    // With no module to transpose it, 200 is simply cut to 127. The negative velocity is raised to
    // the lowest that still starts a note.
    rig.router.triggerLiveNote ("nobody", 200, -1.0f, true);
    const auto live = RouterRig::played (rig.live);
    ASSERT_EQ (live.size(), 1u);
    EXPECT_EQ (live[0].getNoteNumber(), 127);
    EXPECT_TRUE (live[0].isNoteOn()) << "a note-on never falls to velocity 0";
}

TEST (MidiInRouter, NotesAtTheIntLimitsTakeTheTransposeWithoutOverflow)
{
    RouterRig rig;
    rig.setPatch (modules ({ mod ("up", "midiin").knob ("transpose", 1.0f), mod ("down", "midiin").knob ("transpose", 0.0f) }));
    // Adding 12 to the largest int would overflow, which is undefined in C++. Clamping the note
    // first is no way out, as the last two rows show: -5 + 12 must be 7, where clamping first
    // gives 12, and 130 - 12 must be 118, not 115.
    const struct { const char* id; int note, heard; } cases[] {
        { "up", std::numeric_limits<int>::max(), 127 }, { "up", std::numeric_limits<int>::min(), 0 },
        { "down", std::numeric_limits<int>::min(), 0 }, { "down", std::numeric_limits<int>::max(), 127 },
        { "up", -5, 7 }, { "down", 130, 118 },
    };
    for (const auto& c : cases)
    {
        // Each note is rendered straight away, so the block holds that note alone even though
        // earlier ones were never released.
        rig.router.triggerLiveNote (c.id, c.note, 0.5f, true);
        const auto routed = RouterRig::played (*rig.injectors.at (c.id));
        ASSERT_EQ (routed.size(), 1u);
        EXPECT_EQ (routed[0].getNoteNumber(), c.heard) << c.id << " " << c.note;
    }
}

TEST (MidiInRouter, ChordAuditionPlaysTheFirstFourNotesAnOctaveUp)
{
    RouterRig rig;
    ChordState chord;
    chord.rootNote = 48;
    // The fifth interval is there to be left out: 48 + 12 gives 60, 64, 67 and 71, while 74 must
    // not appear.
    chord.intervals = { 0, 4, 7, 11, 14 };
    rig.router.auditionChord (chord);
    // One block is far shorter than the time the chord is held, so the four events are the starts
    // without their releases.
    const auto heard = RouterRig::played (rig.live);
    ASSERT_EQ (heard.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ (heard[i].getNoteNumber(), 60 + chord.intervals[i]);
}

TEST (MidiInRouter, ControllerLearnAndMappingsAreOnlyStored)
{
    RouterRig rig;
    rig.router.armCcLearn ("p", "cutoff");
    EXPECT_TRUE (rig.router.isCcLearnArmed());
    EXPECT_EQ (rig.router.getCcLearnTarget(), (std::pair<juce::String, juce::String> { "p", "cutoff" }));
    // Arming again replaces the earlier state, so a call that cannot arm also ends the learning
    // begun above.
    rig.router.armCcLearn ("p", "");
    EXPECT_FALSE (rig.router.isCcLearnArmed()) << "learn needs a module and a parameter";
    rig.router.cancelCcLearn();
    EXPECT_EQ (rig.router.getCcLearnTarget().first, "");

    rig.router.setCcMappings ({ MidiCcMapping { 74, 0, "p", "cutoff" } });
    ASSERT_EQ (rig.router.getCcMappings().size(), 1u);
    EXPECT_EQ (rig.router.getCcMappings()[0].actId, "p");
}

} // namespace
} // namespace pelun::sulvo::test
