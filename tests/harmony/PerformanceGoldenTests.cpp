// Renders of one fixed voiced eight-bar progression against the checked note lists in
// PerformanceGolden.txt: every play style, bass style and top-line mode, and every arpeggio pattern.
#include "PerformanceTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace Qord;

namespace
{
// Without the environment variable the path is relative, so the test then has to be started from
// the top of the source tree.
std::string performanceGoldenPath()
{
    const char* source = std::getenv ("SULVO_SOURCE_DIR");
    return std::string (source != nullptr ? source : ".") + "/tests/harmony/PerformanceGolden.txt";
}

// Six decimals without trailing zeros, as the file writes them.
std::string decimal (double x)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.6f", x);
    std::string s (text);
    // The decimal point stops the search, so zeros before it survive: 1.500000 becomes 1.5, and
    // 10.000000 becomes 10. with its point, which the next step removes.
    s.erase (s.find_last_not_of ('0') + 1);
    if (! s.empty() && s.back() == '.')
        s.pop_back();
    // A tiny negative value prints as -0.000000 and is cut down to -0; it is written as 0 so that
    // the sign of zero cannot cause a mismatch.
    return s == "-0" || s.empty() ? "0" : s;
}

// "|k" before the notes of slot k, then stem letter, note, velocity, start and length.
std::vector<std::string> compact (const std::vector<PerformedNote>& notes)
{
    std::vector<std::string> out;
    // No slot has index -1, so the first note opens a marker as well. A slot's marker comes again
    // if notes of another slot lie between its own.
    int slot = -1;
    for (const auto& n : notes)
    {
        if (n.slotIndex != slot)
        {
            slot = n.slotIndex;
            out.push_back ("|" + std::to_string (slot));
        }
        const char stem = n.stem == StemType::chords ? 'c' : n.stem == StemType::bass ? 'b' : 't';
        out.push_back (stem + std::to_string (n.midiNote) + ":" + std::to_string (n.velocity) + "@"
                       + decimal (n.startBeat) + "+" + decimal (n.durationBeats));
    }
    return out;
}

std::vector<std::string> tokens (const std::string& line)
{
    std::istringstream in (line);
    std::vector<std::string> out;
    for (std::string t; in >> t;)
        out.push_back (t);
    return out;
}
} // namespace

// Reads the file in one pass. Slot lines build up the progression, and each render line holds the
// settings for one render, with the expected tokens on the line after it. A render uses the slots
// read so far, so the slot lines have to come first.
TEST (PerformanceGolden, EveryStyleRendersTheCheckedNotes)
{
    std::ifstream in (performanceGoldenPath());
    // Stops here if the file cannot be opened, so the failure names the path instead of a wrong
    // count further down.
    ASSERT_TRUE (in.good()) << performanceGoldenPath();

    std::vector<ChordEvent> events;
    int renders = 0;
    std::string line;
    while (std::getline (in, line))
    {
        // Searching backwards from position 0 can only match at the start of the line, which makes
        // this a prefix test.
        if (line.rfind ("slot ", 0) == 0)
        {
            std::istringstream fields (line.substr (5));
            ChordEvent e;
            int passing = 0;
            std::string bar;
            fields >> e.startBeat >> e.durationBeats >> passing >> bar;
            ASSERT_EQ (bar, "|") << line;
            e.passing = passing != 0;
            e.slotIndex = static_cast<int> (events.size());
            // Reads notes until the line runs out. The voicing is still empty when the first one
            // is built, so the lowest index becomes the bass. Offsets are 0, so no strum enters
            // the expected starts.
            for (int note; fields >> note;)
                e.voicing.push_back ({ note, 90, 0.0, e.voicing.empty() });
            events.push_back (e);
            continue;
        }
        // Anything that is neither a slot nor a render, such as a blank line, is passed over.
        if (line.rfind ("render ", 0) != 0)
            continue;

        std::istringstream fields (line.substr (7));
        PerformanceParams p;
        // The enums are read as integers first, because a stream cannot extract into them
        // directly.
        int style = 0, pattern = 0, bass = 0, topline = 0, arc = 0, scale = 0, mood = 0;
        fields >> p.seed >> style >> pattern >> bass >> topline >> arc >> p.motion >> p.feel >> p.octaveShift >> p.keyPc
               >> scale >> mood >> p.bpm >> p.lengthBars;
        ASSERT_FALSE (fields.fail()) << line;
        p.playStyle = static_cast<PlayStyle> (style);
        p.arpPattern = static_cast<ArpPattern> (pattern);
        p.bassStyle = static_cast<BassStyle> (bass);
        p.topline = static_cast<ToplineMode> (topline);
        p.energyArc = static_cast<EnergyArc> (arc);
        p.scale = static_cast<ScaleType> (scale);
        p.mood = static_cast<MoodType> (mood);

        std::string expectedLine;
        // Takes the expected line out of the stream here, so the outer loop never sees it as a
        // line of its own.
        ASSERT_TRUE (std::getline (in, expectedLine)) << line;
        const auto expected = tokens (expectedLine);
        const auto got = compact (PerformanceEngine::renderPerformance (events, p));
        // Giving both ends makes lists of different length stop at the shorter one. The render
        // matches only if both iterators reach their ends, so missing or extra notes fail too.
        const auto differ = std::mismatch (got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_TRUE (differ.first == got.end() && differ.second == expected.end())
            << line << "\n  first difference at token " << (differ.first - got.begin()) << ": got "
            << (differ.first != got.end() ? *differ.first : "(end)") << ", expected "
            << (differ.second != expected.end() ? *differ.second : "(end)");
        ++renders;
    }
    EXPECT_EQ (events.size(), 11u);
    // 192 + 24 + 54 = 270 renders. The count makes a shortened file fail instead of passing with
    // fewer comparisons.
    EXPECT_EQ (renders, 2 * 6 * 4 * 4 + 6 * 4 + 3 * 3 * 6);
}
