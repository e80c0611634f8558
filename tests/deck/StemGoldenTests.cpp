// Frozen summaries of every built-in stem at 44.1 and 48 kHz, checked once by ear, by spectrum and
// against an independent evaluation of each recipe: a moved noise draw or a changed formula fails.
#include "deck/BuiltinAudioStemLibrary.h"
#include "deck/StemRecipes.h"

#include "StemTestSupport.h"
#include "support/SignalMetrics.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace pelun::sulvo
{
namespace
{

// Boils each built-in stem down to its length, a checksum, a few first samples and the RMS of 16
// segments per channel, and compares these with lines read from a text file in the source folder.
// toLine and fromLine are the two halves of that file's format and must change together. The cases
// come from the recipe table itself, so a new recipe is tested at once and fails until its
// summaries are in the file.
constexpr int numSegments = 16;
constexpr int numFirstSamples = 4;   // from index 1: index 0 is always 0

struct StemSummary
{
    std::string name;
    int rate = 0;
    int length = 0;
    std::uint64_t checksum = 0;                  // FNV-1a of the samples quantised to 24 bits
    std::vector<double> firstSamples, rms;       // left then right

    std::string toLine() const
    {
        std::ostringstream out;
        char text[32];
        std::snprintf (text, sizeof (text), "%016" PRIx64, checksum);
        out << name << ' ' << rate << ' ' << length << ' ' << text;
        for (const auto* values : { &firstSamples, &rms })
            for (const double v : *values)
            {
                // Nine significant digits are enough to tell any two floats apart.
                std::snprintf (text, sizeof (text), " %.9g", v);
                out << text;
            }
        return out.str();
    }

    static StemSummary fromLine (const std::string& line)
    {
        StemSummary s;
        std::istringstream in (line);
        std::string hex;
        in >> s.name >> s.rate >> s.length >> hex;
        // The checksum is written without 0x, so the base has to be given.
        s.checksum = std::stoull (hex, nullptr, 16);
        // The counts are fixed by the format: four first samples and 16 segments for each of two
        // channels, so 8 and then 32 numbers follow the checksum.
        s.firstSamples.resize (2 * numFirstSamples);
        s.rms.resize (2 * numSegments);
        for (auto& v : s.firstSamples)
            in >> v;
        for (auto& v : s.rms)
            in >> v;
        // A line with too few numbers gives an empty summary, whose blank name matches no stem.
        return in ? s : StemSummary {};
    }
};

StemSummary summarise (const std::string& name, int rate, const BuiltinAudioStemLibrary::Buffer& buffer)
{
    StemSummary s;
    s.name = name;
    s.rate = rate;
    s.length = buffer.getNumSamples();
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Rounded up, so that 16 segments cover the whole stem: 264600 samples give 16538 each, with
    // the last one 8 short.
    const int segment = (s.length + numSegments - 1) / numSegments;
    // One hash runs on through left and then right, so swapped channels change it too.
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto samples = test::channelOf (buffer, ch);
        for (const float x : samples)
        {
            // Full scale is 2^23: -0.5 becomes -4194304 and, as unsigned, 0xffc00000, whose bytes
            // can be shifted out with no sign bits dragged along.
            const auto q = (std::uint32_t) (std::int32_t) std::lround (x * 8388608.0);
            // Lowest byte first and by shifting, so the checksum does not depend on the machine's
            // byte order.
            for (int byte = 0; byte < 4; ++byte)
                hash = (hash ^ ((q >> (8 * byte)) & 0xffu)) * 0x100000001b3ULL;
        }
        for (int i = 1; i <= numFirstSamples; ++i)
            s.firstSamples.push_back (samples[(std::size_t) i]);
        for (const float v : test::metrics::windowedRms (samples, segment))
            s.rms.push_back (v);
    }
    s.checksum = hash;
    return s;
}

std::vector<StemSummary> frozenSummaries()
{
    const auto source = juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".");
    // A file that cannot be opened yields no lines, and each test then fails for lack of a
    // summary.
    std::ifstream in (juce::File (source).getChildFile ("tests/deck/StemGoldens.txt").getFullPathName().toStdString());
    std::vector<StemSummary> summaries;
    for (std::string line; std::getline (in, line);)
        if (! line.empty() && line[0] != '#')
            summaries.push_back (StemSummary::fromLine (line));
    return summaries;
}

class StemGolden : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P (StemGolden, MatchesItsFrozenSummary)
{
    const auto& [name, rate] = GetParam();
    const auto got = summarise (name, rate, *BuiltinAudioStemLibrary::getOrCreate (name, rate));

    // Writes what was measured, for review before a deliberate change of a recipe is frozen.
    if (const auto out = juce::SystemStats::getEnvironmentVariable ("SULVO_STEM_GOLDENS_OUT", {}); out.isNotEmpty())
        std::ofstream (out.toStdString(), std::ios::app) << got.toLine() << '\n';

    const StemSummary* expected = nullptr;
    // Kept in a variable because expected points into it.
    const auto frozen = frozenSummaries();
    for (const auto& s : frozen)
        if (s.name == name && s.rate == rate)
            expected = &s;
    ASSERT_NE (expected, nullptr) << "no frozen summary; measured:\n" << got.toLine();

    EXPECT_EQ (got.length, expected->length);
    // The RMS and first samples have small tolerances and help to show where a stem moved; the
    // checksum has none and catches a single sample off by one 24-bit step.
    EXPECT_TRUE (test::nearlyEqual (got.rms, expected->rms, 1e-6, 1e-9)) << "segment RMS, left then right";
    EXPECT_TRUE (test::nearlyEqual (got.firstSamples, expected->firstSamples, 1e-6, 1e-12)) << "first samples";
    EXPECT_EQ (got.checksum, expected->checksum) << "measured:\n" << got.toLine();
}

std::vector<std::string> allStemNames()
{
    std::vector<std::string> names;
    for (const auto& recipe : stems::stemRecipes())
        names.emplace_back (recipe.name);
    return names;
}

// gtest wants case names that are unique and made of letters, digits and underscores, so a name
// such as felt-tape cannot be used as it is and the rate has to be part of it.
INSTANTIATE_TEST_SUITE_P (Stems, StemGolden, ::testing::Combine (::testing::ValuesIn (allStemNames()), ::testing::Values (44100, 48000)),
                          [] (const auto& info) { return test::stemCaseName (std::get<0> (info.param), std::get<1> (info.param)); });

} // namespace
} // namespace pelun::sulvo
