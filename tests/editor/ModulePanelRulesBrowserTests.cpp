// The module panels' own rules, run by node over the page's modules: the tables they repeat from
// the engine (chord qualities, Euclidean hits) agree with the engine's, and the blends, windows
// and lists they build hold the values worked out by hand.
#include "BrowserDriver.h"

#include "deck/DeckTrackKnobs.h"
#include "harmony/HarmonyTypes.h"
#include "modules/euclid/EuclideanSequencerNode.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

// Checks the JSON answers a node script prints against the engine's own tables and functions, or
// against fixed numbers. The fixture runs the script once for the suite and keeps its lines in a
// shared static list, so no test starts node again. A test picks its answer by the first word of a
// line and compares the parsed rest. The list exists only between suite set-up and tear-down, and
// the tests only read it.
class ModulePanelRulesBrowser : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        BrowserDriver driver ("rules-module-panels.mjs", "-");
        ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
        driver.serveToTheEnd();
        ASSERT_EQ (driver.exitCode(), 0u) << driver.allLines();
        // The driver is local to this function, so the lines are copied to outlive it.
        output = new juce::StringArray (juce::StringArray::fromLines (driver.allLines()));
    }
    // Deleting null is harmless, so this also holds when a failed assertion ended set-up before
    // the list was made.
    static void TearDownTestSuite() { delete output; output = nullptr; }

    // The first word must match whole, so TRACK-ID never picks up TRACK-KNOBS. A missing name
    // fails the test and returns a void value, whose size is 0, so a size assertion that follows
    // stops there.
    static juce::var answer (const char* name)
    {
        for (const auto& line : *output)
            if (line.upToFirstOccurrenceOf (" ", false, false) == name)
                return juce::JSON::parse (line.fromFirstOccurrenceOf (" ", false, false));
        ADD_FAILURE() << "no line " << name;
        return {};
    }

    static inline juce::StringArray* output = nullptr;
};

juce::var panelList (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

TEST_F (ModulePanelRulesBrowser, ChordQualitiesMatchTheHarmonyLibrary)
{
    const auto qualities = answer ("QUALITIES");
    // Equal sizes come first because the loop indexes the engine's table by the page's count.
    ASSERT_EQ (qualities.size(), (int) Qord::kQualities.size());
    for (int q = 0; q < qualities.size(); ++q)
    {
        const auto& info = Qord::kQualities[(size_t) q];
        EXPECT_EQ (qualities[q][0].toString(), juce::String (info.name)) << q;
        juce::Array<juce::var> intervals;
        // Only the first info.size entries count as the chord's intervals; comparing whole lists
        // then catches a wrong length or order too.
        for (int i = 0; i < info.size; ++i)
            intervals.add (info.intervals[(size_t) i]);
        EXPECT_EQ (qualities[q][1], juce::var (intervals)) << q;
    }
}

TEST_F (ModulePanelRulesBrowser, ASlotBecomesTheChordThePageSetsWithItsRootFolded)
{
    const auto chord = answer ("CHORD");
    EXPECT_EQ (chord["rootPc"], juce::var (2));
    // Root and pitch class agree: 50 = 4 * 12 + 2. With the intervals below, the notes are 50, 53,
    // 57 and 60.
    EXPECT_EQ (chord["root"], juce::var (50));
    EXPECT_EQ (chord["quality"], juce::var ("Minor 7th (m7)"));
    EXPECT_EQ (chord["name"], juce::var ("Dm7"));
    EXPECT_EQ (chord["intervals"], panelList ({ 0, 3, 7, 10 }));
}

TEST_F (ModulePanelRulesBrowser, EuclideanLanesShowTheHitsTheSequencerPlays)
{
    const auto lanes = answer ("EUCLID");
    // Guards against a short or empty answer, with which the loop would pass while checking little
    // or nothing.
    ASSERT_GT (lanes.size(), 500);
    for (const auto& lane : *lanes.getArray())
    {
        const int steps = lane["steps"], hits = lane["hits"], rot = lane["rot"];
        juce::String expected;
        for (int t = 0; t < steps; ++t)
            expected << (euclid::isHit (t, steps, hits, rot) ? "x" : ".");
        EXPECT_EQ (lane["pattern"].toString(), expected) << steps << " steps, " << hits << " hits, rotation " << rot;
    }
}

TEST_F (ModulePanelRulesBrowser, MorphBlendsOnlyKnobsEveryStoredSceneHolds)
{
    const auto batches = answer ("MORPH");
    ASSERT_EQ (batches.size(), 4);
    // A quarter of the way from A to B along the bottom edge; the deck's track choice is never blended.
    EXPECT_DOUBLE_EQ ((double) batches[0][0]["params"]["cutoff"], 0.25);
    // On an axis from -1 to 1, a quarter of the way is -1 + 0.25 * 2 = -0.5.
    EXPECT_DOUBLE_EQ ((double) batches[0][0]["sx"], -0.5);
    EXPECT_FALSE (batches[0][0]["params"].hasProperty ("__selTrk"));
    // The centre weighs the four corners equally: (0 + 1 + 0.5 + 0.5) / 4.
    EXPECT_DOUBLE_EQ ((double) batches[1][0]["params"]["cutoff"], 0.5);
    // A knob one scene lacks stays out of the batch.
    EXPECT_DOUBLE_EQ ((double) batches[2][0]["params"]["cutoff"], 0.6);
    EXPECT_FALSE (batches[2][0]["params"].hasProperty ("only"));
    EXPECT_EQ (batches[3].size(), 0);
}

TEST_F (ModulePanelRulesBrowser, DeckWindowKeepsItsEndAfterItsStartAndNewTrackIdsAreFree)
{
    const auto windows = answer ("WINDOW");
    ASSERT_EQ (windows.size(), 4);
    // The middle two rows keep 0.02 between start and end: 0.92 - 0.9 and 0.4 - 0.38.
    const double expected[][2] { { 0.5, 1.0 }, { 0.9, 0.92 }, { 0.38, 0.4 }, { 0.0, 0.05 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR ((double) windows[i]["startNorm"], expected[i][0], 1e-12) << i;
        EXPECT_NEAR ((double) windows[i]["endNorm"], expected[i][1], 1e-12) << i;
    }
    // Free ids need not rise from one answer to the next: t3 follows t4.
    EXPECT_EQ (answer ("TRACK-ID"), panelList ({ "t1", "t4", "t3" }));
}

// An unknown field gives NaN, which is near no number, so a misspelt name fails the comparison
// instead of passing as 0.
double trackField (const AudioTrackDesc& t, const juce::String& field)
{
    const std::map<juce::String, double> fields {
        { "grainSize", t.grainSize }, { "grainDensity", t.grainDensity }, { "grainSpray", t.grainSpray },
        { "grainScan", t.grainScan }, { "filter", t.filter }, { "pitchSt", t.pitchSt }, { "detuneCents", t.detuneCents },
        { "volume", t.volume }, { "pan", t.pan }, { "stretch", t.stretch }, { "fade", t.fade } };
    const auto found = fields.find (field);
    return found == fields.end() ? std::nan ("") : found->second;
}

TEST_F (ModulePanelRulesBrowser, DeckTrackKnobsSetTheFieldsTheEngineSets)
{
    const auto cases = answer ("TRACK-KNOBS");
    ASSERT_EQ (cases.size(), 66);
    for (const auto& c : *cases.getArray())
    {
        // A fresh track for each case keeps one knob's change from leaking into the next.
        AudioTrackDesc track;
        ASSERT_TRUE (applyDeckTrackKnob (track, c["knob"].toString(), (float) (double) c["v"])) << c["knob"].toString();
        // The engine takes the knob position as a float while the page's number is a double, so
        // the two can differ by rounding.
        EXPECT_NEAR ((double) c["value"], trackField (track, c["field"].toString()), 1.0e-6) << c["knob"].toString() << " at " << (double) c["v"];
        // The knob stands where the stored value puts it, within the rounding of whole semitones and cents.
        EXPECT_NEAR ((double) c["back"], (double) c["v"], c["field"] == juce::var ("detuneCents") ? 0.005 : 0.011) << c["knob"].toString();
    }
}

TEST_F (ModulePanelRulesBrowser, MappingsKeepWhatTheEngineKeeps)
{
    const auto mappings = answer ("MAPPINGS");
    ASSERT_EQ (mappings.size(), 2);
    EXPECT_EQ (mappings[0]["cc"], juce::var (7));
    EXPECT_EQ (mappings[0]["paramId"], juce::var ("cutoff"));
    // Neither the controller nor the channel is range-limited.
    EXPECT_EQ (mappings[1]["cc"], juce::var (200));
    // MIDI controllers end at 127 and channels at 16, so 200 and 99 would both show any clamping.
    EXPECT_EQ (mappings[1]["channel"], juce::var (99));
}

TEST_F (ModulePanelRulesBrowser, RemovingASlotMovesHigherSamplesDownAndNamingFillsMissingPads)
{
    // The samples c and d close up behind a, and an empty string fills the last place, so the list
    // still has four entries.
    EXPECT_EQ (answer ("REMOVE-SLOT"), panelList ({ "a", "c", "d", "" }));
    EXPECT_EQ (answer ("SAMPLE-NAME"), panelList ({ panelList ({ "kick", "" }), panelList ({ "snare", "" }), panelList ({ "clap", "snap" }) }));
}

} // namespace
} // namespace pelun::sulvo::test
