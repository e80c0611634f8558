// Generated and mutated progressions for fixed seeds against the checked text in ProgressionGolden.txt.
#include "ProgressionTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Qord;
using namespace harmonytest;

namespace
{
// Per bar b: one 4-beat slot; two 2-beat slots when b % 4 == 1; a 3-beat slot and a 1-beat passing
// slot when b % 4 == 3.
std::vector<ChordEvent> goldenTimeline (int bars)
{
    // The pattern repeats every four bars with slot counts 1, 2, 1, 2, so four bars give six
    // slots.
    std::vector<ChordEvent> out;
    for (int b = 0; b < bars; ++b)
    {
        const double at = 4.0 * b;
        if (b % 4 == 1)
        {
            out.push_back (slotAt (at, 2.0));
            out.push_back (slotAt (at + 2.0, 2.0));
        }
        else if (b % 4 == 3)
        {
            out.push_back (slotAt (at, 3.0));
            out.push_back (slotAt (at + 3.0, 1.0, true));
        }
        else
            out.push_back (slotAt (at, 4.0));
    }
    // Three placeholder notes keep the voicings non-empty, so one that the mutation clears can be
    // told apart in describe.
    for (auto& e : out)
        e.voicing.assign (3, VoicedNote {});
    return out;
}

std::string describe (const std::vector<ChordEvent>& events, bool markEmptied)
{
    std::ostringstream os;
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        const auto& c = events[i].chord;
        // A borrowed chord named X on degree 3 with a cleared voicing prints as X@3*!, and one
        // space separates the entries.
        os << (i == 0 ? "" : " ") << c.getDisplayName (false) << "@" << c.scaleDegree << (c.borrowed ? "*" : "")
           << (markEmptied && events[i].voicing.empty() ? "!" : "");
    }
    return os.str();
}

std::string progressionGoldenPath()
{
    // When the variable is unset, the path is taken from the working directory.
    const char* source = std::getenv ("SULVO_SOURCE_DIR");
    return std::string (source != nullptr ? source : ".") + "/tests/harmony/ProgressionGolden.txt";
}
} // namespace

TEST (ProgressionGolden, GeneratedAndMutatedChordsMatchTheCheckedText)
{
    std::ifstream in (progressionGoldenPath());
    ASSERT_TRUE (in.good()) << progressionGoldenPath();

    int populated = 0, mutated = 0;
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string kind, bar;
        std::uint32_t seed = 0;
        int mood = 0, scale = 0, key = 0, bars = 0;
        float spice = 0.0f;
        fields >> kind >> seed >> mood >> scale >> key >> spice >> bars >> bar;
        // If a field before the bar fails to parse, the stream stays failed and bar stays empty,
        // so this one check covers the whole row.
        ASSERT_EQ (bar, "|") << line;
        std::string expected;
        // Skips the blanks after the bar but keeps trailing ones, which would then count in the
        // comparison.
        std::getline (fields >> std::ws, expected);

        const auto p = progressionParams (mood, scale, spice, bars, seed, key);
        auto events = goldenTimeline (bars);
        HarmonyEngine::populateHarmony (events, p);
        if (kind == "mutate")
        {
            // Mutation draws from two streams one seed apart, and both must start new for each row
            // to reproduce its text.
            Rng rng { seed }, rerolls { seed + 1 };
            HarmonyEngine::mutateSequence (events, p, rng, rerolls);
            ++mutated;
        }
        else
            ++populated;
        // Only mutate rows carry the cleared mark; the failure message shows the row's inputs
        // without the chords.
        EXPECT_EQ (describe (events, kind == "mutate"), expected) << line.substr (0, line.find ('|'));
    }
    // Keeps an empty or shortened text file from passing, since the loop alone would check
    // nothing.
    EXPECT_GE (populated, 10);
    EXPECT_EQ (mutated, populated);
}
