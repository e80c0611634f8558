// The engine and a deck's grain voices: a harmony module's chords through "hrm_chords" and the host's
// notes start them, and removing the cable stops them at once.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "engine/LiveMidiInjectorNode.h"
#include "modules/deck/DeckTestSupport.h"
#include "modules/harmony/QordHarmonyNode.h"
#include "support/PatchFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <set>

namespace pelun::sulvo::test
{
namespace
{
/** Chords 60 and 64 and a bass 40, from beat 0 for two beats. */
std::shared_ptr<QordHarmonyNode::Snapshot> grainChordSnapshot()
{
    using Qord::StemType;
    auto s = std::make_shared<QordHarmonyNode::Snapshot>();
    // The bass note shares the chords' start and length, so it would show up among the held notes
    // if the cable carried more than the chords stem.
    s->notes = { { 60, 100, 0.0, 2.0, StemType::chords, 0 }, { 64, 90, 0.0, 2.0, StemType::chords, 0 },
                 { 40, 90, 0.0, 2.0, StemType::bass, 0 } };
    // Sixteen beats last about 10.9 s at 88 BPM, far longer than any test here renders, so the
    // chords do not come round a second time.
    s->totalBeats = 16.0;
    return s;
}

// Gives each test a fresh engine with a harmony module cabled to a deck whose one track is in
// grain mode and holds a sine. Tests render with blocks and then read the voices through
// voiceNotes.
class EngineDeckGrains : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The harmony node can be reached before any module is synchronised, but the deck node
        // exists only after sync. The track has an empty path, so its sound has to be loaded from
        // memory once the deck is there.
        harmony().replaceSnapshot (grainChordSnapshot());
        sync (true);
        ASSERT_TRUE (deck().loadBufferIntoTrack ("g", *sineWave(), 48000.0, "sine"));
        engine.prepareForHost (48000.0, 512);
        engine.setPlaying (true);
    }

    static std::shared_ptr<juce::AudioBuffer<float>> sineWave()
    {
        auto b = std::make_shared<juce::AudioBuffer<float>> (2, 48000);
        // The phase advances by 0.02 pi per sample, a period of 100 samples or 480 Hz at 48 kHz.
        // The buffer holds exactly 480 periods, so its end meets its start.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48000; ++i)
                b->setSample (c, i, 0.5f * (float) std::sin (0.02 * juce::MathConstants<double>::pi * i));
        return b;
    }

    // Sends the same two modules each time and changes only the cable, so a second call with false
    // tests the removal of the cable alone.
    void sync (bool withCable)
    {
        ModuleDesc deckModule = mod ("k", "player");
        auto track = fileTrack ("g", "");
        track.mode = "grain";
        deckModule.tracks = { track };
        std::vector<CableDesc> cables;
        if (withCable)
            cables.push_back (notes ("h", "k", "hrm_chords"));
        engine.syncModulesAndCables ({ mod ("h", "harmony"), deckModule }, cables, false);
    }

    QordHarmonyNode& harmony() { return dynamic_cast<QordHarmonyNode&> (*SulvoEngineProbe (engine).harmonyNode()->getProcessor()); }
    // Looked up anew on each call instead of being stored, so a sync that replaces the node leaves
    // no stale reference. An unknown id or a node of another type throws.
    AudioDeckNode& deck() { return dynamic_cast<AudioDeckNode&> (*SulvoEngineProbe (engine).getModuleNodes().at ("k")->getProcessor()); }

    /** The notes of the track's sounding voices, and of those held. */
    std::pair<std::multiset<int>, std::multiset<int>> voiceNotes()
    {
        // Multisets keep duplicates, so two voices on one note would fail a comparison that a
        // plain set would let through. A released voice can still be sounding, which is why the
        // two groups are kept apart.
        std::multiset<int> sounding, held;
        const auto tracks = deck().copyTracks();
        for (const auto& v : tracks.at (0).voices)
        {
            if (v.active)
                sounding.insert (v.note);
            if (v.held)
                held.insert (v.note);
        }
        return { sounding, held };
    }

    // Renders blocks of the prepared length and returns the highest level among them. The host's
    // events go into the first block only, so a note is sent once however many blocks follow.
    float blocks (int count, const std::function<void (juce::MidiBuffer&)>& hostMidi = {})
    {
        float peak = 0.0f;
        for (int b = 0; b < count; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            if (hostMidi && b == 0)
                hostMidi (midi);
            engine.processHostBlock (buffer, midi, nullptr);
            peak = std::max (peak, buffer.getMagnitude (0, 512));
        }
        return peak;
    }

    SulvoEngine engine { true, false, builtinModuleTypes() };
};

TEST_F (EngineDeckGrains, TheChordsStemStartsOneVoicePerNoteAndItsNoteOffsReleaseThem)
{
    ASSERT_TRUE (deck().harmonyConnected.load());
    // Twenty blocks are 10240 samples, about a third of a beat, so the chord is still held when
    // the voices are read.
    EXPECT_GT (blocks (20), 0.001f);
    EXPECT_EQ (voiceNotes().second, (std::multiset<int> { 60, 64 }));   // the bass goes to another stem

    // Two beats at 88 BPM are about 65455 samples, or 127.8 blocks; 150 blocks in all take the
    // transport past the note-offs.
    blocks (130);   // past two beats at 88 BPM
    EXPECT_TRUE (voiceNotes().second.empty());
}

TEST_F (EngineDeckGrains, TheHostsNotesReachTheVoicesBesideTheHarmonys)
{
    blocks (4, [] (juce::MidiBuffer& midi) { midi.addEvent (juce::MidiMessage::noteOn (1, 72, 0.9f), 0); });
    EXPECT_EQ (voiceNotes().second, (std::multiset<int> { 60, 64, 72 }));
}

TEST_F (EngineDeckGrains, TheLiveInjectorsNotesReachTheVoicesToo)
{
    auto& injector = dynamic_cast<LiveMidiInjectorNode&> (*SulvoEngineProbe (engine).liveInjectorNode()->getProcessor());
    ASSERT_TRUE (injector.queueMidi (juce::MidiMessage::noteOn (1, 55, 0.7f)));
    blocks (4);
    EXPECT_EQ (voiceNotes().second, (std::multiset<int> { 55, 60, 64 }));
}

TEST_F (EngineDeckGrains, RemovingTheCableStopsEveryVoiceAtOnce)
{
    blocks (20);
    // Makes sure two voices sound beforehand; otherwise the empty result below would prove
    // nothing.
    ASSERT_EQ (voiceNotes().first.size(), 2u);
    sync (false);
    EXPECT_FALSE (deck().harmonyConnected.load());
    blocks (1);
    // Reads the sounding voices, not the held ones: a mere release would empty the held set while
    // its tail could still sound.
    EXPECT_TRUE (voiceNotes().first.empty());
}

} // namespace
} // namespace pelun::sulvo::test
