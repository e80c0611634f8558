// Where each deck track's audio comes from across synchronisations: kept, shared by clone or by
// file, a built-in stem, or nothing until its file loads.
#include "modules/deck/DeckTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace pelun::sulvo::test
{
namespace
{
using Tracks = std::vector<AudioDeckNode::TrackRuntime>;

/** One synchronisation, then what the message thread does before the next. */
struct SourceStep
{
    // Without a second argument the function stays empty. Calling an empty std::function throws,
    // which is why the test checks it first.
    SourceStep (std::vector<AudioTrackDesc> t, std::function<void (DeckFixture&)> after = {})
        : tracks (std::move (t)), then (std::move (after)) {}
    std::vector<AudioTrackDesc> tracks;
    std::function<void (DeckFixture&)> then;
};

struct SourceCase
{
    const char* name;
    // A function and not a list, because the file's path exists only once the test has made its
    // temporary folder, long after the cases are built.
    std::function<std::vector<SourceStep> (const juce::File& wav)> steps;
    std::function<void (const Tracks& before, const Tracks& after)> expect;   // before the last step
};

// GoogleTest finds this by argument type and prints the name in failures instead of the raw bytes
// of the case.
void PrintTo (const SourceCase& c, std::ostream* os) { *os << c.name; }

// The helpers take and return the descriptor by value, so calls can be nested and the track passed
// in stays as it was.
AudioTrackDesc withStart (AudioTrackDesc t, float startNorm) { t.startNorm = startNorm; return t; }
AudioTrackDesc withClone (AudioTrackDesc t, const char* from) { t.cloneFromId = from; return t; }
AudioTrackDesc withMode (AudioTrackDesc t, const char* mode) { t.mode = mode; return t; }

// Not rounded, since a start position is compared exactly. The track must have a buffer.
double halfOf (const AudioDeckNode::TrackRuntime& t) { return 0.5 * t.buffer->getNumSamples(); }

class DeckSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P (DeckSources, GiveEachTrackTheAudioItsDescriptorsAsk)
{
    TemporaryFolder folder;
    const auto wav = folder.write ("loop.wav", stereoToneWav (44100.0, 4410));
    DeckFixture f;
    const auto steps = GetParam().steps (wav);
    Tracks before;
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        // Copied just before the last synchronisation, so it includes what the previous step's
        // function did. With a single step it is the empty deck.
        if (i + 1 == steps.size())
            before = f.tracks();
        f.sync (steps[i].tracks);
        // Runs after the synchronisation because loads and scrubs need their tracks to exist.
        if (steps[i].then)
            steps[i].then (f);
    }
    GetParam().expect (before, f.tracks());
}

INSTANTIATE_TEST_SUITE_P (Cases, DeckSources, ::testing::Values (
    SourceCase { "a clone added later shares the playing track's buffer and playhead",
        [] (const juce::File&) { return std::vector<SourceStep> {
            { { withStart (deckTrack ("a"), 0.5f) } },
            { { withStart (deckTrack ("a"), 0.5f), withClone (deckTrack ("b", "custom"), "a") } } }; },
        [] (const Tracks&, const Tracks& t) {
            ASSERT_EQ (t.size(), 2u);
            // Checked first because two null buffers would compare equal below, and halfOf reads
            // through the pointer.
            ASSERT_NE (t[0].buffer, nullptr);
            EXPECT_EQ (t[1].buffer, t[0].buffer);
            // Nothing is rendered between the steps, so a still stands at its start of 0.5. The
            // clone takes that position over although its own descriptor does not ask for it.
            EXPECT_EQ (t[1].playhead, halfOf (t[0]));
            EXPECT_EQ (t[1].peaks, t[0].peaks);
        } },
    SourceCase { "a clone that arrives with its source has nothing to share yet",
        [] (const juce::File&) { return std::vector<SourceStep> {
            { { deckTrack ("a"), withClone (deckTrack ("b", "custom"), "a") } } }; },
        [] (const Tracks&, const Tracks& t) {
            ASSERT_EQ (t.size(), 2u);
            EXPECT_NE (t[0].buffer, nullptr);
            // A clone looks for its source among the tracks of the previous state, and a arrives
            // only in this synchronisation. The clone is left waiting and is not marked as
            // missing.
            EXPECT_EQ (t[1].buffer, nullptr);
            EXPECT_FALSE (t[1].missing);
        } },
    SourceCase { "a new track naming a loaded file shares its audio and path",
        [] (const juce::File& wav) { return std::vector<SourceStep> {
            { { fileTrack ("a", wav.getFullPathName()) },
              [wav] (DeckFixture& f) { ASSERT_TRUE (f.deck->loadFileIntoTrack ("a", wav, f.formats, wav.getFullPathName())); } },
            { { fileTrack ("a", wav.getFullPathName()), fileTrack ("b", wav.getFullPathName()) },
              [wav] (DeckFixture& f) { EXPECT_TRUE (f.deck->hasTrackFilePath ("b", wav.getFullPathName())); } } }; },
        [] (const Tracks&, const Tracks& t) {
            ASSERT_NE (t[0].buffer, nullptr);
            EXPECT_EQ (t[1].buffer, t[0].buffer);
            EXPECT_EQ (t[1].filePath, t[0].filePath);
            // The rate comes along with the shared buffer; without it b would play the file at the
            // wrong speed.
            EXPECT_EQ (t[1].sampleRate, 44100.0);
        } },
    SourceCase { "two new tracks with one path both wait for their loads",
        [] (const juce::File& wav) { return std::vector<SourceStep> {
            { { fileTrack ("a", wav.getFullPathName()), fileTrack ("b", wav.getFullPathName()) } } }; },
        [] (const Tracks&, const Tracks& t) {
            // Neither track has a loaded one to share with, and a synchronisation does not read
            // the file itself. An existing file that is not loaded yet is not missing.
            EXPECT_EQ (t[0].buffer, nullptr);
            EXPECT_EQ (t[1].buffer, nullptr);
            EXPECT_FALSE (t[0].missing);
        } },
    SourceCase { "re-sending the patch keeps every playhead and grain",
        [] (const juce::File&) { return std::vector<SourceStep> {
            { { deckTrack ("a") }, [] (DeckFixture& f) {
                f.deck->scrubTrack ("a", 0.25f);
                // No audio is rendered here, so the grain and voice are marked active by hand to
                // have running state that a reset would clear.
                f.deck->editTracksForTests ([] (Tracks& t) { t[0].grains[3].active = true; t[0].voices[1].active = true; });
            } },
            { { deckTrack ("a") } } }; },
        [] (const Tracks& before, const Tracks& t) {
            EXPECT_EQ (t[0].playhead, before[0].playhead);
            // Scrubbing lands on a whole frame, hence the floor.
            EXPECT_EQ (t[0].playhead, std::floor (0.25 * t[0].buffer->getNumSamples()));
            EXPECT_TRUE (t[0].grains[3].active);
            EXPECT_TRUE (t[0].voices[1].active);
        } },
    SourceCase { "a mode change clears the warp heads and the one-shot state",
        [] (const juce::File&) { return std::vector<SourceStep> {
            { { deckTrack ("a"), deckTrack ("b") }, [] (DeckFixture& f) {
                // Both tracks get the flags, but only a changes mode afterwards. Track b shows
                // that the reset does not spread to its neighbours.
                f.deck->editTracksForTests ([] (Tracks& t) { for (auto& r : t) r.warpHeadsReady = r.oneShotDone = true; });
            } },
            { { withMode (deckTrack ("a"), "oneshot"), deckTrack ("b") } } }; },
        [] (const Tracks&, const Tracks& t) {
            EXPECT_EQ (t[0].mode, 3);
            EXPECT_FALSE (t[0].warpHeadsReady);
            EXPECT_FALSE (t[0].oneShotDone);
            EXPECT_TRUE (t[1].warpHeadsReady);
            EXPECT_TRUE (t[1].oneShotDone);
        } },
    SourceCase { "a changed sampleId keeps the old audio",
        [] (const juce::File&) { return std::vector<SourceStep> {
            { { deckTrack ("a") } }, { { deckTrack ("a", "rain-field") } } }; },
        [] (const Tracks& before, const Tracks& t) {
            // Only the stored id follows the descriptor. A test or caller that wants the new sound
            // cannot rely on the synchronisation alone.
            EXPECT_EQ (t[0].buffer, before[0].buffer);
            EXPECT_EQ (t[0].sampleId, "rain-field");
        } },
    SourceCase { "a file that does not exist leaves its track silent and missing",
        [] (const juce::File& wav) { return std::vector<SourceStep> {
            { { fileTrack ("a", wav.getSiblingFile ("gone.wav").getFullPathName()), fileTrack ("b", "relative/x.wav"),
                fileTrack ("c", wav.getFullPathName()), deckTrack ("d") } } }; },
        [] (const Tracks&, const Tracks& t) {
            EXPECT_TRUE (t[0].missing);
            // A relative path counts as missing too. Track c exists but is not loaded, and d has a
            // built-in sound, so neither is marked.
            EXPECT_TRUE (t[1].missing);
            EXPECT_FALSE (t[2].missing);
            EXPECT_EQ (t[0].buffer, nullptr);
            EXPECT_NE (t[3].buffer, nullptr);
        } },
    SourceCase { "a track that leaves and comes back starts afresh",
        [] (const juce::File&) { return std::vector<SourceStep> {
            { { deckTrack ("a") }, [] (DeckFixture& f) { f.deck->scrubTrack ("a", 0.5f); } },
            { {} }, { { deckTrack ("a") } } }; },
        [] (const Tracks& before, const Tracks& t) {
            // The copy was taken after the empty step, which confirms that the track was really
            // gone and that the 0 below is a new start and not the scrubbed half.
            EXPECT_TRUE (before.empty());
            EXPECT_EQ (t[0].playhead, 0.0);
        } }),
    [] (const auto& info)
    {
        // The case names contain spaces and hyphens, which GoogleTest does not allow. The cast
        // matters because isalnum is undefined for negative char values. Names must still differ
        // after the replacement.
        auto name = std::string (info.param.name);
        for (auto& c : name)
            if (! std::isalnum ((unsigned char) c))
                c = '_';
        return name;
    });

TEST (DeckSources, DuplicateIdsStartFromTheFirstAndShowTheLaterOnce)
{
    DeckFixture f;
    auto second = deckTrack ("a");
    second.startNorm = 0.5f;
    f.sync ({ deckTrack ("a"), second });
    const auto data = stereoToneWav (44100.0, 4410);
    // A load by id reaches the first track with that id, so the second keeps its built-in audio.
    ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("a", data, "one.wav", f.formats));
    auto t = f.tracks();
    EXPECT_EQ (t[0].name, "one.wav");
    EXPECT_NE (t[1].buffer, t[0].buffer);

    f.deck->scrubTrack ("a", 0.5f);
    t = f.tracks();
    // Half of the 4410 frames loaded: the buffer keeps the file's own length.
    EXPECT_EQ (t[0].playhead, 2205.0);

    f.deck->retriggerTrack ("a");
    t = f.tracks();
    EXPECT_EQ (t[0].playhead, 0.0);
    // The second track still stands at its own start of 0.5, so neither the scrub nor the
    // retrigger touched it.
    EXPECT_EQ (t[1].playhead, std::floor (0.5 * t[1].buffer->getNumSamples()));

    // A synchronisation starts both from the first one's state.
    f.sync ({ deckTrack ("a"), deckTrack ("a") });
    t = f.tracks();
    // The second track gives up its own buffer here, because state is looked up by id and the
    // first match serves both.
    EXPECT_EQ (t[1].buffer, t[0].buffer);
    EXPECT_EQ (t[1].name, t[0].name);

    // The flags are set apart so that the result tells which of the two tracks was shown.
    f.deck->editTracksForTests ([] (Tracks& tracks) { tracks[0].missing = false; tracks[1].missing = true; });
    const auto visuals = f.deck->getTrackVisualsAsVar();
    // The visuals are keyed by id, so the later track overwrites the earlier one and a single
    // entry remains, with the later one's flag.
    EXPECT_EQ (visuals.getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE ((bool) visuals["a"]["missing"]);
}

} // namespace
} // namespace pelun::sulvo::test
