// The engine and its decks: file loads after each synchronisation, the page's deck commands, the
// last recording sent to a track, and the decks' telemetry.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "support/PatchFixtures.h"
#include "support/ScopedEnvironmentVariable.h"

#include "modules/deck/DeckTestSupport.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

namespace pelun::sulvo::test
{
namespace
{

// Drives decks through the engine's public calls and reads the result from copies of the deck's
// tracks. Most tests synchronise a patch with "player" modules first, because a deck node can be
// looked up only after that, and then load, scrub, record or render. The last test builds engines
// of its own and measures tones in their output to find which way each track went.
ModuleDesc deckModule (const char* id, std::vector<AudioTrackDesc> tracks)
{
    ModuleDesc m = mod (id, "player");
    m.tracks = std::move (tracks);
    return m;
}

// Members are built in the order declared: the folder has to exist before the file is written into
// it, and the engine, declared last, is destroyed first, while the folder is still there.
class EngineDecks : public ::testing::Test
{
protected:
    AudioDeckNode& deck (const char* id)
    {
        return dynamic_cast<AudioDeckNode&> (*SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
    }
    // Returns a copy taken at the moment of the call, so a test has to ask again after each
    // command to see its effect.
    AudioDeckNode::TrackRuntime track (const char* deckId, std::size_t index) { return deck (deckId).copyTracks().at (index); }

    TemporaryFolder folder;
    const juce::File wav = folder.write ("loop.wav", stereoToneWav (44100.0, 4410));
    SulvoEngine engine { true, false, builtinModuleTypes() };
};

TEST_F (EngineDecks, AFileTrackLoadsAfterTheSynchronisationAndOnlyOnce)
{
    // The second track names a file that is never written, so one synchronisation covers both a
    // load and a missing file.
    const auto patch = std::vector<ModuleDesc> { deckModule ("k", { fileTrack ("a", wav.getFullPathName()),
                                                                    fileTrack ("gone", wav.getSiblingFile ("gone.wav").getFullPathName()) }) };
    engine.syncModulesAndCables (patch, {}, false);
    const auto first = track ("k", 0);
    ASSERT_NE (first.buffer, nullptr);
    EXPECT_EQ (first.filePath, wav.getFullPathName());
    EXPECT_EQ (first.name, "loop.wav");
    EXPECT_TRUE (track ("k", 1).missing);

    engine.syncModulesAndCables (patch, {}, false);
    // Compares buffer addresses, not contents: a second decode of the same file would give equal
    // samples in another buffer.
    EXPECT_EQ (track ("k", 0).buffer, first.buffer);   // not decoded again
}

TEST_F (EngineDecks, AFactoryTrackDecodesOnceForTwoDecks)
{
    // Set before the synchronisation, so that the "factory:" path resolves inside the test's own
    // folder, and restored when the test ends.
    const ScopedEnvironmentVariable home ("SULVO_DATA_DIR", folder.root.getFullPathName());
    // A random name keeps a decode left by another test in the same process from matching, so the
    // shared buffer must come from this synchronisation.
    const auto name = "engine-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".wav";
    folder.write ("Pelun Audio/Sulvo/FactorySamples/" + name, stereoToneWav (48000.0, 4800));
    engine.syncModulesAndCables ({ deckModule ("k1", { fileTrack ("a", "factory:" + name) }),
                                   deckModule ("k2", { fileTrack ("b", "factory:" + name) }) }, {}, false);
    const auto a = track ("k1", 0);
    ASSERT_NE (a.buffer, nullptr);
    EXPECT_EQ (track ("k2", 0).buffer, a.buffer);
    // The track keeps the short "factory:" form, not the full path it was resolved to.
    EXPECT_EQ (a.filePath, "factory:" + name);
    EXPECT_EQ (a.sampleRate, 48000.0);
}

TEST_F (EngineDecks, TheForwardersReachTheDeckAndNothingElse)
{
    engine.syncModulesAndCables ({ deckModule ("k", { fileTrack ("a", ""), fileTrack ("b", "") }), mod ("p", "poly") }, {}, false);
    const auto data = stereoToneWav (44100.0, 4410);

    EXPECT_TRUE (engine.loadAudioFileIntoDeck ("k", "a", wav));
    EXPECT_TRUE (engine.loadAudioFromMemoryIntoDeck ("k", "b", data, "mem.wav"));
    EXPECT_EQ (track ("k", 0).filePath, wav.getFullPathName());
    EXPECT_EQ (track ("k", 1).name, "mem.wav");

    engine.scrubDeckTrack ("k", "a", 0.5f);
    // Scrubbing takes a fraction of the length: 0.5 of 4410 frames is 2205.
    EXPECT_EQ (track ("k", 0).playhead, 2205.0);
    // An empty track id still rewinds track "a", unlike an unknown module id, which reaches
    // nothing.
    engine.retriggerDeckTrack ("k", "");
    EXPECT_EQ (track ("k", 0).playhead, 0.0);

    // "p" is a module but not a deck and "nobody" is no module, so both ways of missing a deck are
    // covered. Scrub and retrigger return nothing; for them the test asks only that the call comes
    // back.
    for (const auto* id : { "p", "nobody" })
    {
        EXPECT_FALSE (engine.loadAudioFileIntoDeck (id, "a", wav));
        EXPECT_FALSE (engine.loadAudioFromMemoryIntoDeck (id, "a", data, "x"));
        engine.scrubDeckTrack (id, "a", 0.5f);
        engine.retriggerDeckTrack (id, "a");
        EXPECT_FALSE (engine.sendLastRecordingToAudioDeck (id, "a", "Take"));
    }
    EXPECT_FALSE (engine.loadAudioFileIntoDeck ("k", "nobody", wav));
}

TEST_F (EngineDecks, TheLastRecordingLandsInTheTrackAtItsRate)
{
    engine.syncModulesAndCables ({ deckModule ("k", { fileTrack ("a", "") }) }, {}, false);
    auto& recorder = SulvoEngineProbe (engine).getRecorder();
    // Makes one complete take and returns what stop reports, which is above zero for a take that
    // is kept and 0 for one that is too short.
    const auto record = [&recorder] (int frames)
    {
        recorder.prepare (44100.0);
        recorder.start (0.0);
        std::vector<float> left ((size_t) frames), right ((size_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            // Each frame gets its own value for the first 500 frames and the right channel is the
            // negative of the left, so shifted frames or swapped channels would show.
            left[(size_t) i] = 0.001f * (float) (i % 500);
            right[(size_t) i] = -left[(size_t) i];
        }
        recorder.write (left.data(), right.data(), frames);
        return recorder.stop();
    };

    EXPECT_FALSE (engine.sendLastRecordingToAudioDeck ("k", "a", "Take"));   // no take yet
    ASSERT_GT (record (300), 0.0);
    ASSERT_TRUE (engine.sendLastRecordingToAudioDeck ("k", "a", "Take 1"));
    const auto t = track ("k", 0);
    EXPECT_EQ (t.name, "Take 1");
    EXPECT_EQ (t.sampleRate, 44100.0);
    ASSERT_EQ (t.buffer->getNumSamples(), 300);
    // Exact equality holds only if the samples reach the track as they were written, with no
    // resampling or change of sample format on the way. Frame 299 is the last of the take, so a
    // lost end would show too.
    EXPECT_EQ (t.buffer->getSample (0, 299), 0.001f * 299.0f);
    EXPECT_EQ (t.buffer->getSample (1, 299), -0.001f * 299.0f);

    // A take under 256 frames keeps the older one, which is what a send then copies.
    EXPECT_EQ (record (255), 0.0);
    ASSERT_TRUE (engine.sendLastRecordingToAudioDeck ("k", "a", "Again"));
    // Still 300 frames, not 255: the short take did not displace the one before it.
    EXPECT_EQ (track ("k", 0).buffer->getNumSamples(), 300);
    EXPECT_FALSE (engine.sendLastRecordingToAudioDeck ("k", "nobody", "Take"));
}

TEST_F (EngineDecks, TheTelemetryFilesTheVisualsUnderTheModuleId)
{
    engine.syncModulesAndCables ({ deckModule ("k", { fileTrack ("a", wav.getFullPathName()) }) }, {}, false);
    const auto telemetry = engine.buildTelemetryVar();
    const auto visuals = telemetry["decks"]["k"]["a"];
    ASSERT_TRUE (visuals.isObject());
    EXPECT_EQ (visuals["peaks"].size(), 220);
    // The first of the 220 peaks covers about 20 of the 4410 frames, and the tone must already
    // show there.
    EXPECT_GT ((double) visuals["peaks"][0], 0.5);
    // No block has been rendered, so the playhead has not left the start.
    EXPECT_EQ ((double) visuals["playhead"], 0.0);
}

/** Energy of the left channel at one frequency (Goertzel). */
double energyAt (const std::vector<float>& samples, double hz, double rate)
{
    // The recurrence resonates at the frequency asked for; at 600 Hz and 48 kHz the coefficient is
    // 2 cos(2 pi / 80), about 1.9938.
    const auto k = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (const auto x : samples)
    {
        const auto s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude comes from the last two states alone. It is not divided by the length
    // and grows with its square, so only results from equally long signals can be compared.
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST_F (EngineDecks, ATrackCableTakesItsTrackToTheMixerAloneAndTheOthersToTheMaster)
{
    // Each track a tone of its own; track 2's goes through the mixer, which a mute takes away.
    constexpr double rate = 48000.0;
    // Each tone fits a whole number of periods into the one-second file, so looping makes no click
    // that would spread into the other tones.
    const double tones[] { 600.0, 1800.0, 3000.0 };
    std::vector<AudioTrackDesc> tracks;
    for (int i = 0; i < 3; ++i)
    {
        const auto hz = tones[i];
        const auto file = folder.write ("tone" + juce::String (i) + ".wav", wavOf (rate, 2, 48000, [hz] (int n, int)
        {
            return 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * n / rate);
        }));
        auto t = fileTrack (("t" + juce::String (i + 1)).toRawUTF8(), file.getFullPathName());
        t.mode = "loop";
        tracks.push_back (t);
    }

    std::map<bool, std::array<double, 3>> energies;
    for (const bool mixerMuted : { false, true })
    {
        // A new engine for each pass, so no playhead or voice carries over and the two passes
        // differ only in the mute.
        SulvoEngine e { true, false, builtinModuleTypes() };
        e.prepareForHost (rate, 512);
        // The deck has a cable for all its tracks to the master and one for "trk2" to the mixer.
        // Track numbers start at 1, so "trk2" is the tone at index 1.
        e.syncModulesAndCables ({ deckModule ("k", tracks), mod ("x", "mixer").muted (mixerMuted), mod ("m", "master") },
                                { audio ("k", "m"), audio ("k", "x", "trk2", "in"), audio ("x", "m") }, false);
        e.setPlaying (true);
        std::vector<float> left;
        for (int b = 0; b < 150; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            e.processHostBlock (buffer, midi, nullptr);
            // The first 50 blocks, about half a second, are left out so that the start of playback
            // does not count. The other 100 give 51200 samples, which hold exactly 640, 1920 and
            // 3200 periods of the three tones, so none leaks into another's measurement.
            if (b >= 50)
                left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        for (int i = 0; i < 3; ++i)
            energies[mixerMuted][(std::size_t) i] = energyAt (left, tones[i], rate);
    }

    // A low floor: a tone of amplitude 0.3 over 51200 samples would measure about (0.3 × 51200 /
    // 2)², or 5.9e7, at full level.
    EXPECT_GT (energies[false][1], 1.0);                             // track 2 plays, through the mixer
    // If track 2 also went out through the deck's plain cable, muting the mixer would leave much
    // of its tone. A millionth of the energy is a thousandth of the amplitude.
    EXPECT_LT (energies[true][1], 1.0e-6 * energies[false][1]);      // ... and no other way
    for (const std::size_t i : { 0u, 2u })
    {
        EXPECT_GT (energies[true][i], 1.0) << i;                      // the others reach the master
        // Muting the mixer may change the other two tracks by no more than a thousandth of their
        // energy, which shows that they do not pass through it.
        EXPECT_NEAR (energies[true][i], energies[false][i], 1.0e-3 * energies[false][i]) << i;
    }
}

} // namespace
} // namespace pelun::sulvo::test
