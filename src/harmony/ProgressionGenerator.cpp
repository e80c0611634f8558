// The progression generator: degree walk through the mood matrices, four-bar phrase roles, the
// mood's colouring of each degree and the passing chords.
#include "harmony/HarmonyEngine.h"

#include <algorithm>
#include <cmath>

namespace Qord
{
namespace
{
using Matrix = std::array<std::array<float, 7>, 7>;

// Rows: current degree; columns: next degree. Every row sums to 1; a zero is never taken.
constexpr std::array<Matrix, 6> kDegreeMatrices {{
    {{ { 0.04f, 0.18f, 0.14f, 0.36f, 0.08f, 0.2f,  0.0f },    // moods 0, 11
       { 0.3f,  0.04f, 0.1f,  0.1f,  0.36f, 0.1f,  0.0f },
       { 0.1f,  0.45f, 0.04f, 0.19f, 0.05f, 0.17f, 0.0f },
       { 0.2f,  0.22f, 0.34f, 0.04f, 0.14f, 0.06f, 0.0f },
       { 0.44f, 0.1f,  0.08f, 0.2f,  0.02f, 0.16f, 0.0f },
       { 0.1f,  0.4f,  0.12f, 0.28f, 0.1f,  0.0f,  0.0f },
       { 0.55f, 0.1f,  0.15f, 0.1f,  0.0f,  0.1f,  0.0f } }},
    {{ { 0.04f, 0.0f, 0.18f, 0.26f, 0.1f,  0.28f, 0.14f },    // moods 1, 9
       { 0.4f,  0.0f, 0.15f, 0.15f, 0.2f,  0.1f,  0.0f },
       { 0.14f, 0.0f, 0.0f,  0.26f, 0.12f, 0.22f, 0.26f },
       { 0.22f, 0.0f, 0.14f, 0.04f, 0.22f, 0.24f, 0.14f },
       { 0.48f, 0.0f, 0.08f, 0.16f, 0.0f,  0.22f, 0.06f },
       { 0.16f, 0.0f, 0.24f, 0.18f, 0.14f, 0.0f,  0.28f },
       { 0.36f, 0.0f, 0.16f, 0.16f, 0.1f,  0.22f, 0.0f } }},
    {{ { 0.04f, 0.12f, 0.1f,  0.36f, 0.2f,  0.18f, 0.0f },    // moods 2, 4
       { 0.2f,  0.0f,  0.12f, 0.32f, 0.24f, 0.12f, 0.0f },
       { 0.1f,  0.15f, 0.0f,  0.45f, 0.1f,  0.2f,  0.0f },
       { 0.24f, 0.1f,  0.06f, 0.03f, 0.35f, 0.22f, 0.0f },
       { 0.32f, 0.08f, 0.05f, 0.2f,  0.03f, 0.32f, 0.0f },
       { 0.18f, 0.12f, 0.08f, 0.4f,  0.22f, 0.0f,  0.0f },
       { 0.6f,  0.0f,  0.1f,  0.15f, 0.0f,  0.15f, 0.0f } }},
    {{ { 0.03f, 0.3f,  0.18f, 0.25f, 0.06f, 0.18f, 0.0f },    // moods 3, 6, 8
       { 0.18f, 0.03f, 0.12f, 0.12f, 0.45f, 0.1f,  0.0f },
       { 0.06f, 0.24f, 0.03f, 0.19f, 0.08f, 0.4f,  0.0f },
       { 0.24f, 0.24f, 0.18f, 0.03f, 0.2f,  0.11f, 0.0f },
       { 0.45f, 0.1f,  0.12f, 0.15f, 0.03f, 0.15f, 0.0f },
       { 0.1f,  0.45f, 0.11f, 0.22f, 0.1f,  0.02f, 0.0f },
       { 0.35f, 0.15f, 0.3f,  0.1f,  0.0f,  0.1f,  0.0f } }},
    {{ { 0.04f, 0.0f, 0.2f,  0.28f, 0.1f,  0.2f,  0.18f },    // moods 5, 7
       { 0.32f, 0.0f, 0.18f, 0.22f, 0.14f, 0.0f,  0.14f },
       { 0.18f, 0.0f, 0.0f,  0.28f, 0.1f,  0.22f, 0.22f },
       { 0.28f, 0.0f, 0.16f, 0.04f, 0.16f, 0.16f, 0.2f },
       { 0.42f, 0.0f, 0.12f, 0.2f,  0.0f,  0.16f, 0.1f },
       { 0.2f,  0.0f, 0.2f,  0.24f, 0.12f, 0.0f,  0.24f },
       { 0.36f, 0.0f, 0.2f,  0.2f,  0.08f, 0.16f, 0.0f } }},
    {{ { 0.04f, 0.34f, 0.08f, 0.22f, 0.08f, 0.14f, 0.1f },    // mood 10
       { 0.44f, 0.0f,  0.08f, 0.16f, 0.12f, 0.1f,  0.1f },
       { 0.22f, 0.24f, 0.0f,  0.2f,  0.1f,  0.14f, 0.1f },
       { 0.24f, 0.28f, 0.08f, 0.04f, 0.16f, 0.12f, 0.08f },
       { 0.5f,  0.18f, 0.06f, 0.12f, 0.0f,  0.08f, 0.06f },
       { 0.22f, 0.26f, 0.1f,  0.18f, 0.1f,  0.0f,  0.14f },
       { 0.42f, 0.24f, 0.08f, 0.12f, 0.06f, 0.08f, 0.0f } }},
}};

// Which matrix each mood 0..11 walks.
constexpr std::array<int, 12> kMatrixOfMood { 0, 1, 2, 3, 2, 4, 3, 4, 3, 1, 5, 0 };

// Four bars of four beats.
constexpr double kBeatsPerPhrase = 16.0;

// The mood's opening degree: moods 0 and 4 choose from {3, 0, 5}, moods 3 and 6 from {1, 0, 3}.
int openingDegree (MoodType mood, Rng& rng)
{
    constexpr std::array<int, 3> kLydianish { 3, 0, 5 }, kSoulful { 1, 0, 3 };
    // The default case draws no word, so the mood affects where every later draw falls in the
    // generator's sequence.
    switch (mood)
    {
        case MoodType::nostalgicLofi:
        case MoodType::dreamySynthwave: return kLydianish[rng.pick (3)];
        case MoodType::neoSoul:
        case MoodType::jazzLounge:      return kSoulful[rng.pick (3)];
        default:                        return 0;
    }
}

// Element (word mod n) of the candidates; `fallback` without a draw when none is left.
int pickDegree (const std::vector<int>& candidates, int fallback, Rng& rng)
{
    return candidates.empty() ? fallback : candidates[rng.pick (candidates.size())];
}

// Phrygian is not included, so it takes the non-minor choices wherever this is asked.
bool isMinorFamily (ScaleType resolved) noexcept
{
    return resolved == ScaleType::naturalMinor || resolved == ScaleType::dorian;
}

// The phrase of a slot by its start; a start that is not a number counts as phrase 0.
int phraseOf (const ChordEvent& slot, int phrases) noexcept
{
    // The half beat lets a slot that starts slightly early join the phrase it leads into: a start
    // of 15.6 gives 16.1 / 16 and so phrase 1, not 0.
    const double p = std::floor ((slot.startBeat + 0.5) / kBeatsPerPhrase);
    // Written as a negation so that NaN fails the comparison and lands here together with negative
    // starts.
    if (! (p > 0.0))
        return 0;
    // The limit is tested while p is still a double, because converting a value too large for int
    // would be undefined.
    return p >= static_cast<double> (phrases - 1) ? phrases - 1 : static_cast<int> (p);
}
} // namespace

int HarmonyEngine::chooseNextDegree (int current, MoodType mood, float spice, Rng& rng)
{
    const auto& matrix = kDegreeMatrices[static_cast<std::size_t> (kMatrixOfMood[static_cast<std::size_t> (clampMood (mood))])];
    // A copy, since the weights are changed below while the table is constant. Clamping turns a
    // degree of -1 into row 0.
    auto row = matrix[static_cast<std::size_t> (std::clamp (current, 0, 6))];
    spice = clampSpice (spice);
    // High spice flattens the row: at 1.0 each nonzero weight gains 0.0225, so 0.04 rises by more
    // than half while 0.36 hardly moves. Zeros stay zero and remain forbidden. The row then sums
    // to more than 1, which weightedChoice evens out by normalising.
    if (spice > 0.55f)
        for (auto& w : row)
            if (w > 0.001f)
                w += (spice - 0.55f) * 0.05f;
    return rng.weightedChoice (row.data(), static_cast<int> (row.size()));
}

ChordSpec HarmonyEngine::createPassingChord (const ChordSpec& target, const GenerationParams& params, Rng& rng)
{
    const auto mood = clampMood (params.mood);
    const float s = clampSpice (params.spice);
    const auto resolved = resolveScale (params.scale, mood);
    const auto scale = getScalePitchClasses (params.keyPc, params.scale, mood);

    // Moods with extended harmony turn chromatic from spice 0.42, the others from 0.62. Below that
    // the passing chord is taken from the scale.
    if ((isExtendedHarmonyMood (mood) && s >= 0.42f) || s >= 0.62f)
    {
        const int t = foldPitchClass (target.rootPc);
        // One draw serves both tests below. In the two moods of the first branch, with spice above
        // 0.5, u under 0.45 gives the semitone dominant, u above 0.72 the diminished chord, and
        // the range between the target's dominant. The degree of -1 marks a chord with no place in
        // the scale, which the degree walk and mutateWith both check for.
        const float u = rng.unitFloat();
        ChordSpec chord;
        chord.scaleDegree = -1;
        chord.borrowed = true;
        if ((mood == MoodType::neoSoul || mood == MoodType::jazzLounge) && s > 0.5f && u < 0.45f)
        {
            // For a target root of 0 the three branches give roots 1, 11 and 7. Adding 11 instead
            // of subtracting 1 keeps the remainder from going negative.
            chord.rootPc = (t + 1) % 12;   // a dominant a semitone above the target
            chord.quality = s > 0.68f ? ChordQuality::dom9 : ChordQuality::dom7;
        }
        else if (mood == MoodType::gospelSoul || u > 0.72f)
        {
            chord.rootPc = (t + 11) % 12;  // the leading-tone chord
            chord.quality = ChordQuality::dim7;
        }
        else
        {
            chord.rootPc = (t + 7) % 12;   // the target's own dominant
            chord.quality = s > 0.55f ? ChordQuality::dom7sus4 : ChordQuality::dom7;
        }
        chord.bassPc = chord.rootPc;
        return chord;
    }

    // Degrees count from 0, so 3 is the fourth and 4 the fifth. A target on degree 0 is approached
    // from 4, or in the minor family from 6 a little over half the time.
    int p = isMinorFamily (resolved) ? 6 : 3;
    if (target.scaleDegree == 0)
    {
        p = 4;
        if (isMinorFamily (resolved) && rng.unitFloat() < 0.55f)
            p = 6;
    }
    // A degree with a diminished fifth is replaced by 3, which is used without a further test.
    if (measureDegree (scale, p).hasDiminishedFifth())
        p = 3;
    auto chord = buildChordForDegree (p, scale, resolved, mood, s, false, false, rng);
    // A chord from this branch is reported as not borrowed, whatever buildChordForDegree set.
    chord.borrowed = false;
    return chord;
}

void HarmonyEngine::populateHarmony (std::vector<ChordEvent>& events, const GenerationParams& params)
{
    if (events.empty())
        return;
    // The salt of 0 leaves a nonzero seed as it is, so the same parameters and slots give the same
    // progression. A seed of 0 gives a new one each time.
    Rng rng { seedFor (params.seed, 0) };
    populateHarmony (events, params, rng);
}

void HarmonyEngine::populateHarmony (std::vector<ChordEvent>& events, const GenerationParams& params, Rng& rng)
{
    if (events.empty())
        return;

    const auto mood = clampMood (params.mood);
    const float spice = clampSpice (params.spice);
    const auto resolved = resolveScale (params.scale, mood);
    const auto scale = getScalePitchClasses (params.keyPc, params.scale, mood);
    const auto hasDim5 = [&] (int d) { return measureDegree (scale, d).hasDiminishedFifth(); };
    const bool extended = isExtendedHarmonyMood (mood);

    const int bars = std::clamp (params.lengthBars, 1, 16);
    // A started group of four bars counts as a phrase: 5 to 8 bars give two, 9 to 12 three, 16
    // four.
    const int phraseCount = bars < 5 ? 1 : (bars + 3) / 4;

    // Each phrase holds indices into `events`, not slots. Passing slots are numbered but left out,
    // so the degree walk steps over them and the last loop fills them in.
    std::vector<std::vector<std::size_t>> phrases (static_cast<std::size_t> (phraseCount));
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        events[i].slotIndex = static_cast<int> (i);
        if (! events[i].passing)
            phrases[static_cast<std::size_t> (phraseOf (events[i], phraseCount))].push_back (i);
    }

    // Drawn even when the first slot is locked. The value is needed later too: the third phrase
    // avoids it and an unusable echo falls back to it.
    const int opening = openingDegree (mood, rng);
    int previous = opening;

    for (int p = 0; p < phraseCount; ++p)
    {
        const auto& phrase = phrases[static_cast<std::size_t> (p)];
        const int n = static_cast<int> (phrase.size());
        if (n == 0)
            continue;
        // A phrase is short if it has one slot or its four bars are not all there. With 6 bars,
        // phrase 1 would need 8, so it gets no cadence.
        const bool isShort = n < 2 || bars < 4 * p + 4;
        const bool closing = ! isShort && p == phraseCount - 1;
        // With 8 bars this picks phrase 0, with 16 bars phrases 1 and 2: the ones whose last chord
        // should lead onward.
        const bool approach = (p == phraseCount / 2 - 1 && bars >= 6) || p == 2;

        for (int j = 0; j < n; ++j)
        {
            auto& slot = events[phrase[static_cast<std::size_t> (j)]];
            if (slot.locked)
            {
                // The walk continues from a locked chord as if it had been drawn. One of degree -1
                // leaves `previous` as it was.
                if (slot.chord.scaleDegree >= 0)
                    previous = slot.chord.scaleDegree;
                continue;
            }

            bool cadenceApproach = false, finalCadence = false;
            int v = 0;
            const bool last = j == n - 1;
            const int firstPhraseSize = static_cast<int> (phrases[0].size());

            // The branches are tried in order and the first match wins, so a slot's role in its
            // phrase takes precedence over the free walk at the end.
            if (p == 0 && j == 0)
            {
                v = opening;
            }
            else if (p == 2 && j == 0)
            {
                // The contrasting phrase opens away from the tonic area.
                std::vector<int> candidates = isMinorFamily (resolved) ? std::vector<int> { 5, 3, 2, 6 }
                                                                       : std::vector<int> { 3, 5, 1 };
                // Removing the opening makes the contrast certain while candidates remain: outside
                // the minor family, an opening of 3 leaves 5 and 1, less any with a diminished
                // fifth.
                candidates.erase (std::remove_if (candidates.begin(), candidates.end(),
                                                  [&] (int c) { return c == opening || hasDim5 (c); }),
                                  candidates.end());
                v = pickDegree (candidates, 3, rng);
            }
            else if ((p == 1 || p == 3) && j <= 1 && j < firstPhraseSize && ! (last && closing)
                     && ! (n >= 3 && j == n - 2))
            {
                // Phrases 1 and 3 repeat the first two degrees of phrase 0, which is complete by
                // now because phrases are filled in order. The size test keeps j inside phrase 0.
                // The closing slot, and the one before the last in phrases of three or more, are
                // exempt.
                const int echoed = events[phrases[0][static_cast<std::size_t> (j)]].chord.scaleDegree;
                v = echoed < 0 || hasDim5 (echoed) ? opening : echoed;
            }
            else if (last && approach && ! isShort)
            {
                std::vector<int> candidates;
                const int third = resolved == ScaleType::naturalMinor || resolved == ScaleType::phrygian ? 6 : 1;
                for (int c : { 4, 3, third })
                    if (! hasDim5 (c))
                        candidates.push_back (c);
                // If every candidate has a diminished fifth, 4 and 3 are offered anyway, so a draw
                // always takes place here.
                if (candidates.empty())
                    candidates = { 4, 3 };
                v = pickDegree (candidates, 4, rng);
                cadenceApproach = true;
            }
            else if (last && p == phraseCount - 1 && bars > 3 && ! isShort)
            {
                // The last full phrase ends on degree 0. Above spice 0.72, remainders 0 to 29 of
                // 100 move it to 5 or 3 instead, but finalCadence stays set for the chord builder.
                v = 0;
                finalCadence = true;
                if (spice > 0.72f && rng.word() % 100 < 30)
                    v = resolved == ScaleType::naturalMinor ? 5 : 3;   // deceptive ending
            }
            else
            {
                // A repeated degree is refused, and so is one with a diminished fifth unless the
                // mood is extended and spice is above 0.55.
                const auto rejected = [&] (int d) { return d == previous || (hasDim5 (d) && ! (extended && spice > 0.55f)); };
                v = chooseNextDegree (previous, mood, spice, rng);
                // At most six draws in all, so an unlucky row cannot loop for long.
                for (int redraw = 0; redraw < 5 && rejected (v); ++redraw)
                    v = chooseNextDegree (previous, mood, spice, rng);
                // Applies when the redraws run out. It is more lenient than `rejected`: an
                // extended mood keeps a diminished fifth at low spice too. From degree 0 the way
                // out is 3, from elsewhere 0, so the result differs from `previous`.
                if (v == previous || (hasDim5 (v) && ! extended))
                    v = previous == 0 ? 3 : 0;
            }

            slot.chord = buildChordForDegree (v, scale, resolved, mood, spice, cadenceApproach, finalCadence, rng);
            previous = v;
        }
    }

    // A separate pass, because a passing chord is built from the chord after it, which the walk
    // has not yet reached when it goes by. The last slot leads to the first, as in a loop, and
    // locked passing chords are kept.
    const std::size_t count = events.size();
    for (std::size_t i = 0; i < count; ++i)
        if (events[i].passing && ! events[i].locked)
            events[i].chord = createPassingChord (events[(i + 1) % count].chord, params, rng);
}

} // namespace Qord
