// Seeds whose word stream falls a chosen way, the degree matrices as a second copy, and slot lists
// for the progression tests.
#pragma once

#include "HarmonyTestSupport.h"
#include "harmony/HarmonyEngine.h"

#include <array>
#include <functional>
#include <stdexcept>

namespace harmonytest
{

// The first seed from 1 up whose reference stream satisfies `wanted`.
inline std::uint32_t seedWhere (const std::function<bool (ReferenceStream&)>& wanted)
{
    // Each candidate gets a new stream, so the predicate starts at the first draw and may take as
    // many as it needs. Trying seeds in order makes the result the same on every run.
    for (std::uint32_t seed = 1; seed < 5'000'000u; ++seed)
    {
        ReferenceStream stream { seed };
        if (wanted (stream))
            return seed;
    }
    // The search is bounded, so a predicate that no seed meets ends in an exception after
    // 4,999,999 tries and not in an endless loop or an unsuitable seed.
    throw std::runtime_error ("no seed gives the wanted stream");
}

// A half-open band [lo, hi) for one unit float.
struct Band { float lo, hi; };
// One seed in twenty lands in a band this narrow, so the search grows twentyfold per band: about
// 400 tries for two bands and 160,000 for four. Long lists come close to the limit in seedWhere.
inline constexpr Band kLow { 0.0f, 0.05f };
// The upper edge lies above 1 because a unit float can be exactly 1.0: words close to 2^32 round
// up when converted to float. An edge of 1.0 would reject that draw.
inline constexpr Band kHigh { 0.95f, 1.01f };

// A seed whose first unit floats fall into the bands, in order.
inline std::uint32_t seedWithFloats (const std::vector<Band>& bands)
{
    // One float is drawn per band and the first miss ends the attempt, so most seeds cost a single
    // draw. An empty list accepts the first seed, 1.
    return seedWhere ([&] (ReferenceStream& s) {
        for (const auto& b : bands)
            if (const float u = s.unitFloat(); u < b.lo || u >= b.hi)
                return false;
        return true;
    });
}

// Transition weights by matrix, row (current degree) and column (next degree).
inline constexpr float kWeights[6][7][7] = {
    // Moods 0 and 11
    { { 0.04f, 0.18f, 0.14f, 0.36f, 0.08f, 0.2f, 0 },
      { 0.3f, 0.04f, 0.1f, 0.1f, 0.36f, 0.1f, 0 },
      { 0.1f, 0.45f, 0.04f, 0.19f, 0.05f, 0.17f, 0 },
      { 0.2f, 0.22f, 0.34f, 0.04f, 0.14f, 0.06f, 0 },
      { 0.44f, 0.1f, 0.08f, 0.2f, 0.02f, 0.16f, 0 },
      { 0.1f, 0.4f, 0.12f, 0.28f, 0.1f, 0, 0 },
      { 0.55f, 0.1f, 0.15f, 0.1f, 0, 0.1f, 0 } },
    // Moods 1 and 9
    { { 0.04f, 0, 0.18f, 0.26f, 0.1f, 0.28f, 0.14f },
      { 0.4f, 0, 0.15f, 0.15f, 0.2f, 0.1f, 0 },
      { 0.14f, 0, 0, 0.26f, 0.12f, 0.22f, 0.26f },
      { 0.22f, 0, 0.14f, 0.04f, 0.22f, 0.24f, 0.14f },
      { 0.48f, 0, 0.08f, 0.16f, 0, 0.22f, 0.06f },
      { 0.16f, 0, 0.24f, 0.18f, 0.14f, 0, 0.28f },
      { 0.36f, 0, 0.16f, 0.16f, 0.1f, 0.22f, 0 } },
    // Moods 2 and 4
    { { 0.04f, 0.12f, 0.1f, 0.36f, 0.2f, 0.18f, 0 },
      { 0.2f, 0, 0.12f, 0.32f, 0.24f, 0.12f, 0 },
      { 0.1f, 0.15f, 0, 0.45f, 0.1f, 0.2f, 0 },
      { 0.24f, 0.1f, 0.06f, 0.03f, 0.35f, 0.22f, 0 },
      { 0.32f, 0.08f, 0.05f, 0.2f, 0.03f, 0.32f, 0 },
      { 0.18f, 0.12f, 0.08f, 0.4f, 0.22f, 0, 0 },
      { 0.6f, 0, 0.1f, 0.15f, 0, 0.15f, 0 } },
    // Moods 3, 6 and 8
    { { 0.03f, 0.3f, 0.18f, 0.25f, 0.06f, 0.18f, 0 },
      { 0.18f, 0.03f, 0.12f, 0.12f, 0.45f, 0.1f, 0 },
      { 0.06f, 0.24f, 0.03f, 0.19f, 0.08f, 0.4f, 0 },
      { 0.24f, 0.24f, 0.18f, 0.03f, 0.2f, 0.11f, 0 },
      { 0.45f, 0.1f, 0.12f, 0.15f, 0.03f, 0.15f, 0 },
      { 0.1f, 0.45f, 0.11f, 0.22f, 0.1f, 0.02f, 0 },
      { 0.35f, 0.15f, 0.3f, 0.1f, 0, 0.1f, 0 } },
    // Moods 5 and 7
    { { 0.04f, 0, 0.2f, 0.28f, 0.1f, 0.2f, 0.18f },
      { 0.32f, 0, 0.18f, 0.22f, 0.14f, 0, 0.14f },
      { 0.18f, 0, 0, 0.28f, 0.1f, 0.22f, 0.22f },
      { 0.28f, 0, 0.16f, 0.04f, 0.16f, 0.16f, 0.2f },
      { 0.42f, 0, 0.12f, 0.2f, 0, 0.16f, 0.1f },
      { 0.2f, 0, 0.2f, 0.24f, 0.12f, 0, 0.24f },
      { 0.36f, 0, 0.2f, 0.2f, 0.08f, 0.16f, 0 } },
    // Mood 10
    { { 0.04f, 0.34f, 0.08f, 0.22f, 0.08f, 0.14f, 0.1f },
      { 0.44f, 0, 0.08f, 0.16f, 0.12f, 0.1f, 0.1f },
      { 0.22f, 0.24f, 0, 0.2f, 0.1f, 0.14f, 0.1f },
      { 0.24f, 0.28f, 0.08f, 0.04f, 0.16f, 0.12f, 0.08f },
      { 0.5f, 0.18f, 0.06f, 0.12f, 0, 0.08f, 0.06f },
      { 0.22f, 0.26f, 0.1f, 0.18f, 0.1f, 0, 0.14f },
      { 0.42f, 0.24f, 0.08f, 0.12f, 0.06f, 0.08f, 0 } },
};

// Maps a mood to the first index of kWeights. Several moods share a matrix, so a change to one
// matrix moves the expectations for all of its moods.
inline int matrixOfMood (int mood)
{
    switch (mood)
    {
        case 0: case 11: return 0;
        case 1: case 9: return 1;
        case 2: case 4: return 2;
        case 3: case 6: case 8: return 3;
        case 5: case 7: return 4;
        // Catches mood 10 and also any number outside 0 to 11, so a mistyped mood gives matrix 5
        // without an error.
        default: return 5;
    }
}

// Both degrees count from 0 and must stay within 0 to 6, as nothing checks them here. For example,
// weight (9, 4, 0) reads matrix 1, row 4, column 0, which is 0.48.
inline float weight (int mood, int from, int to) { return kWeights[matrixOfMood (mood)][from][to]; }

// The key comes last because it has a default, although the rows of the golden text list it before
// the spice. Fields not set here keep the defaults of GenerationParams.
inline Qord::GenerationParams progressionParams (int mood, int scale, float spice, int bars, std::uint32_t seed,
                                                 int key = 0)
{
    Qord::GenerationParams p;
    // The three casts take the numbers as they are, so a value without an enumerator passes
    // through unchecked.
    p.keyPc = static_cast<Qord::KeyRoot> (key);
    p.scale = static_cast<Qord::ScaleType> (scale);
    p.mood = static_cast<Qord::MoodType> (mood);
    p.spice = spice;
    p.lengthBars = bars;
    p.seed = seed;
    return p;
}

// Chord, voicing, lock and slot index keep their defaults; a test that depends on them has to set
// them itself.
inline Qord::ChordEvent slotAt (double start, double beats, bool passing = false)
{
    Qord::ChordEvent e;
    e.startBeat = start;
    e.durationBeats = beats;
    e.passing = passing;
    return e;
}

// `count` slots of `beats` each from beat 0.
inline std::vector<Qord::ChordEvent> evenSlots (int count, double beats)
{
    // Starts are computed as i * beats and not summed up, so rounding does not build up along the
    // list. Three slots of 2 beats start at 0, 2 and 4.
    std::vector<Qord::ChordEvent> out;
    for (int i = 0; i < count; ++i)
        out.push_back (slotAt (i * beats, beats));
    return out;
}

inline std::vector<int> degrees (const std::vector<Qord::ChordEvent>& events)
{
    std::vector<int> out;
    for (const auto& e : events)
        out.push_back (e.chord.scaleDegree);
    return out;
}

// Compares these five fields only, so a field added to ChordSpec is ignored until it is listed
// here.
inline bool sameChord (const Qord::ChordSpec& a, const Qord::ChordSpec& b)
{
    return a.rootPc == b.rootPc && a.bassPc == b.bassPc && a.quality == b.quality
        && a.scaleDegree == b.scaleDegree && a.borrowed == b.borrowed;
}

// The degree is measured on the pitch classes for key, scale and mood together, so the answer can
// change with the mood even when the scale stays the same.
inline bool hasDim5 (const Qord::GenerationParams& p, int degree)
{
    return Qord::measureDegree (Qord::HarmonyEngine::getScalePitchClasses (p.keyPc, p.scale, p.mood), degree)
        .hasDiminishedFifth();
}

} // namespace harmonytest
