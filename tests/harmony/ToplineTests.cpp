// The top line: the motif drawn once per render, and its notes in every slot (cycle transpositions,
// accents on chord tones, slot boundaries).
#include "PerformanceTestSupport.h"
#include "harmony/PerformanceRender.h"

#include <cmath>
#include <string>

using namespace Qord;
using namespace harmonytest;

namespace
{
PerformanceParams toplineParams (ToplineMode mode, float motion, float feel, std::uint32_t seed, int bars = 4)
{
    PerformanceParams p;
    p.playStyle = PlayStyle::sustained;
    p.bassStyle = BassStyle::anchor;
    p.topline = mode;
    p.energyArc = EnergyArc::flat;
    p.motion = motion;
    p.feel = feel;
    p.keyPc = 0;
    p.scale = ScaleType::major;
    p.lengthBars = bars;
    p.bpm = 120.0;
    p.seed = seed;
    return p;
}

// The motif as the render draws it, and the number of words it took (with the opening three).
std::pair<std::vector<MotifHit>, std::uint64_t> motifOf (const PerformanceParams& p)
{
    Rng rng (p.seed ^ kPerformanceSalt);
    PerformanceRender render (p, rng);
    for (int k = 0; k < 3; ++k)
        rng.word();
    prepareTopline (render);
    return { render.motif, rng.wordsDrawn() };
}

std::vector<ChordEvent> barsOf (int bars, int bass, const std::vector<int>& upper)
{
    std::vector<ChordEvent> events;
    for (int b = 0; b < bars; ++b)
        events.push_back (voicedSlot (4.0 * b, 4, bass, upper));
    return events;
}

double toplineSwungAt (double t, float feel)
{
    return feel > 0.05f && std::abs (t - std::floor (t) - 0.5) < 0.04 ? t + 0.055 * feel : t;
}

constexpr ToplineMode kModes[] = { ToplineMode::sparse, ToplineMode::melodic, ToplineMode::spark };
} // namespace

TEST (Topline, OffDrawsNoMotifAndPlaysNothing)
{
    for (std::uint32_t seed = 1; seed <= 10; ++seed)
    {
        const auto events = barsOf (4, 48, { 60, 64, 67 });
        Rng rng (seed ^ kPerformanceSalt);
        const auto notes = PerformanceEngine::renderPerformance (events, toplineParams (ToplineMode::off, 0.9f, 0.3f, seed), rng);
        EXPECT_TRUE (stemOf (notes, StemType::topline).empty());
        EXPECT_EQ (rng.wordsDrawn(), 3u + 4u * (1u + 3u));   // opening words; per slot bass and three chord notes
        EXPECT_TRUE (motifOf (toplineParams (ToplineMode::off, 0.9f, 0.3f, seed)).first.empty());

        // A mode outside the range is off too.
        const auto stray = PerformanceEngine::renderPerformance (events, toplineParams (static_cast<ToplineMode> (7), 0.9f, 0.3f, seed));
        EXPECT_TRUE (stemOf (stray, StemType::topline).empty());
    }
}

TEST (Topline, MotifKeepsItsGridLengthsStepsAndAccents)
{
    int hits = 0;
    for (auto mode : kModes)
        for (float motion : { 0.0f, 0.5f, 1.0f })
            for (std::uint32_t seed = 1; seed <= 60; ++seed)
            {
                const auto motif = motifOf (toplineParams (mode, motion, 0.3f, seed)).first;
                const double grid = mode == ToplineMode::sparse ? 1.0 : 0.5;
                const std::vector<double> lengths = mode == ToplineMode::sparse ? std::vector<double> { 1.5, 2.0 }
                                                  : mode == ToplineMode::melodic ? std::vector<double> { 0.5, 1.0, 1.5 }
                                                                                 : std::vector<double> { 0.5, 1.0 };
                double earliest = 0.0;
                int degree = 0;
                for (const auto& hit : motif)
                {
                    ++hits;
                    EXPECT_GE (hit.time, earliest);
                    EXPECT_LT (hit.time, 15.75);
                    // Lengths are whole half beats, so positions stay on half beats even in Sparse.
                    EXPECT_EQ (std::fmod (hit.time, 0.5), 0.0) << hit.time;
                    const bool listed = std::find (lengths.begin(), lengths.end(), hit.length) != lengths.end();
                    EXPECT_TRUE (listed || hit.time + hit.length == 16.0) << hit.time << " " << hit.length;
                    EXPECT_LE (hit.time + hit.length, 16.0);
                    EXPECT_GE (hit.degree, -3);
                    EXPECT_LE (hit.degree, 4);
                    EXPECT_LE (std::abs (hit.degree - degree), 2);
                    const double inBar = std::fmod (hit.time, 4.0);
                    EXPECT_EQ (hit.accent, inBar == 0.0 || inBar == 2.0) << hit.time;
                    earliest = hit.time + std::max (hit.length, grid);
                    degree = hit.degree;
                }
            }
    EXPECT_GT (hits, 1000);
}

TEST (Topline, MotifDrawsInTheWrittenOrder)
{
    // Spark at motion 0.5: density 0.68, strong chance 0.85, weak 0.4896, half-beat grid. The
    // positions 6.5..8 and from 14.5 draw their extra chance first; a kept position draws its step
    // word and its length (below 0.6: half a beat).
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
    {
        const auto p = toplineParams (ToplineMode::spark, 0.5f, 0.3f, seed);
        auto stream = renderStream (seed);
        const float density = 0.56f + 0.24f * 0.5f;
        const float strong = std::min (density + 0.18f, 0.85f), weak = 0.72f * density;
        std::vector<MotifHit> want;
        int degree = 0;
        for (double t = 0.0; t < 15.75;)
        {
            const double inBar = std::fmod (t, 4.0);
            const bool accent = inBar < 0.01 || std::abs (inBar - 2.0) < 0.01;
            if ((t >= 6.5 && t < 8.0 && stream.unitFloat() < 0.55f) || (t >= 14.5 && stream.unitFloat() < 0.65f)
                || ! (stream.unitFloat() < (accent ? strong : weak)))
            {
                t += 0.5;
                continue;
            }
            degree = std::clamp (degree + static_cast<int> (stream.word() % 5) - 2, -3, 4);
            const double length = std::min (stream.unitFloat() < 0.6f ? 0.5 : 1.0, 16.0 - t);
            want.push_back ({ t, length, degree, accent });
            t += std::max (length, 0.5);
        }
        const auto motif = motifOf (p).first;
        ASSERT_EQ (motif.size(), want.size()) << seed;
        for (std::size_t k = 0; k < want.size(); ++k)
        {
            EXPECT_EQ (motif[k].time, want[k].time);
            EXPECT_EQ (motif[k].length, want[k].length);
            EXPECT_EQ (motif[k].degree, want[k].degree);
            EXPECT_EQ (motif[k].accent, want[k].accent);
        }
    }
}

namespace
{
struct PlaceCase
{
    const char* name;
    int bars;
    std::vector<int> upper;
    int anchor;                     // the last upper note moved into 71..82
    std::vector<int> chordTones;    // the accent candidates in the order the rule offers them
};

class ToplinePlacement : public ::testing::TestWithParam<PlaceCase> {};
} // namespace

// Every hit T = time + 16 c lands in the slot with s - 0.001 <= T < slotEnd - 0.05; its note is the
// anchor walked by the degree (one lower for the second cycle's last bar, one higher in the third),
// accents moved to the nearest chord tone; swung onset, 0.92 of the hit's length, and V(94) or V(82)
// at the pulse arc's factor at T.
TEST_P (ToplinePlacement, PlaysTheMotifInEverySlotOfEveryCycle)
{
    const auto& c = GetParam();
    const auto major = HarmonyEngine::getScalePitchClasses (KeyRoot::C, ScaleType::major, MoodType::nostalgicLofi);
    const auto events = barsOf (c.bars, 36, c.upper);
    const double total = 4.0 * c.bars;
    for (auto mode : kModes)
        for (float feel : { 0.0f, 0.5f })
            for (std::uint32_t seed = 1; seed <= 6; ++seed)
            {
                auto p = toplineParams (mode, 0.6f, feel, seed, c.bars);
                p.energyArc = EnergyArc::pulse;
                const auto [motif, motifWords] = motifOf (p);
                ReferenceStream stream (seed ^ kPerformanceSalt);
                for (std::uint64_t k = 0; k < motifWords; ++k)
                    stream.word();

                std::vector<PerformedNote> want;
                std::vector<int> cycleZero (motif.size(), 0);
                for (int slot = 0; slot < c.bars; ++slot)
                {
                    const double s = 4.0 * slot, slotEnd = s + 4.0;
                    for (int k = 0; k < 1 + static_cast<int> (c.upper.size()); ++k)
                        stream.word();   // bass and held chord
                    const int cycle = slot / 4;
                    for (std::size_t h = 0; h < motif.size(); ++h)
                    {
                        const auto& hit = motif[h];
                        const double T = hit.time + 16.0 * cycle;
                        if (! (s - 0.001 <= T && T < slotEnd - 0.05))
                            continue;
                        const int shift = (cycle == 1 && hit.time >= 12.0) ? -1 : cycle == 2 ? 1 : 0;
                        int note = stepInScale (c.anchor, hit.degree + shift, major);
                        if (cycle == 0)
                            cycleZero[h] = note;
                        else if (! hit.accent)
                        {
                            EXPECT_EQ (note, stepInScale (cycleZero[h], shift, major)) << "cycle " << cycle;
                        }
                        if (hit.accent)
                        {
                            int best = note, distance = 1000;
                            for (int tone : c.chordTones)
                                if (std::abs (tone - note) < distance)
                                {
                                    best = tone;
                                    distance = std::abs (tone - note);
                                }
                            note = best;
                        }
                        const float energy = PerformanceEngine::evaluateEnergyArc (EnergyArc::pulse, T / total, T);
                        const int vel = ruleVelocity (hit.accent ? 94 : 82, energy, stream.unitFloat(), feel);
                        want.push_back ({ note, vel, toplineSwungAt (T, feel), std::min (0.92 * hit.length, slotEnd - T - 0.02),
                                          StemType::topline, slot });
                    }
                }

                const auto got = stemOf (PerformanceEngine::renderPerformance (events, p), StemType::topline);
                ASSERT_EQ (got.size(), want.size()) << c.name << " seed " << seed;
                for (std::size_t k = 0; k < got.size(); ++k)
                {
                    EXPECT_EQ (got[k].midiNote, want[k].midiNote) << c.name << " seed " << seed << " note " << k;
                    EXPECT_EQ (got[k].velocity, want[k].velocity) << c.name << " seed " << seed << " note " << k;
                    EXPECT_NEAR (got[k].startBeat, want[k].startBeat, 1e-12);
                    EXPECT_NEAR (got[k].durationBeats, want[k].durationBeats, 1e-12);
                    EXPECT_EQ (got[k].slotIndex, want[k].slotIndex);
                }
            }
}

INSTANTIATE_TEST_SUITE_P (Topline, ToplinePlacement, ::testing::Values (
    // C major: 60 offers 72 and 84, 64 offers 76, 67 offers 79; the anchor is 67 an octave up.
    PlaceCase { "cMajorOneCycle", 4, { 60, 64, 67 }, 79, { 72, 84, 76, 79 } },
    PlaceCase { "cMajorThreeCycles", 12, { 60, 64, 67 }, 79, { 72, 84, 76, 79 } },
    // The windows' edges: 57 offers 69 and 81, 69 itself and 81, 81 gives 69 and itself, 98 gives 86.
    PlaceCase { "windowEdges", 12, { 57, 69, 81, 98 }, 74, { 69, 81, 69, 81, 69, 81, 86 } },
    // A hand-made voicing with no note in any window: accents keep their note.
    PlaceCase { "noChordToneInReach", 12, { 40, 41, 43 }, 79, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Topline, NearestChordToneTiesGoToTheFirstOffered)
{
    // With 60 64 67 the candidates are 72, 84, 76, 79: a 74 lies 2 from 72 and from 76 and takes 72.
    const auto major = HarmonyEngine::getScalePitchClasses (KeyRoot::C, ScaleType::major, MoodType::nostalgicLofi);
    int ties = 0;
    for (std::uint32_t seed = 1; seed <= 200; ++seed)
    {
        const auto p = toplineParams (ToplineMode::melodic, 0.5f, 0.0f, seed);
        const auto motif = motifOf (p).first;
        const auto tops = stemOf (PerformanceEngine::renderPerformance (barsOf (4, 48, { 60, 64, 67 }), p), StemType::topline);
        ASSERT_EQ (tops.size(), motif.size());
        for (std::size_t k = 0; k < motif.size(); ++k)
            if (motif[k].accent && stepInScale (79, motif[k].degree, major) == 74)
            {
                EXPECT_EQ (tops[k].midiNote, 72);
                ++ties;
            }
    }
    EXPECT_GT (ties, 0);
}

TEST (Topline, AHitOnASlotsEndBelongsToTheNextSlotAndOneJustBeforeItToNone)
{
    int checked = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
    {
        const auto p = toplineParams (ToplineMode::melodic, 0.8f, 0.0f, seed);
        const auto motif = motifOf (p).first;
        const bool hitAtFour = std::any_of (motif.begin(), motif.end(), [] (const MotifHit& h) { return h.time == 4.0; });
        if (! hitAtFour)
            continue;
        ++checked;

        const auto onBoundary = stemOf (PerformanceEngine::renderPerformance (
            { voicedSlot (0, 4, 48), voicedSlot (4, 12, 48) }, p), StemType::topline);
        int atFour = 0;
        for (const auto& n : onBoundary)
            if (n.startBeat == 4.0)
            {
                ++atFour;
                EXPECT_EQ (n.slotIndex, 1);
            }
        EXPECT_EQ (atFour, 1);

        // The first slot ends 0.04 after the hit: too close to its end, and the next starts after it.
        const auto nearEnd = stemOf (PerformanceEngine::renderPerformance (
            { voicedSlot (0, 4.04, 48), voicedSlot (4.04, 11.96, 48) }, p), StemType::topline);
        for (const auto& n : nearEnd)
            EXPECT_NE (n.startBeat, 4.0);
    }
    EXPECT_GT (checked, 5);
}
