// The chord on one scale degree, coloured by mood and spice: extensions, suspensions, borrowed,
// secondary and Neapolitan chords, inversions and the half-cadence dominant.
#include "harmony/HarmonyEngine.h"

namespace Qord
{
namespace
{
using Q = ChordQuality;

// What colouring needs to know of the degree: its diatonic chord and which tensions the scale holds.
struct Degree
{
    // d is the folded degree, 0 to 6, and root its pitch class, 0 to 11.
    int d, root;
    // has9, has11 and hasSharp11 say whether the notes 2, 5 and 6 semitones above this root are in
    // the scale. On E in C major has9 is false, because F sharp is not.
    bool minor, maj7, has9, has11, hasSharp11;
};

bool oneOf (int d, std::initializer_list<int> degrees) noexcept
{
    for (int x : degrees)
        if (d == x)
            return true;
    return false;
}

// Moods 0 and 11: sevenths and ninths; the borrowed minor iv in major.
void colourWarm (ChordSpec& c, const Degree& g, ScaleType scale, float s, bool cadenceApproach, Rng& rng)
{
    if (s >= 0.18f)
    {
        if (g.minor)
        {
            c.quality = Q::min7;
            if (s > 0.48f && g.has9 && rng.unitFloat() < 0.55f)
                c.quality = Q::min9;
        }
        else
        {
            // Up to two draws follow one another here: maj9 is tried first, then add9, and only if
            // both fail does the plain seventh or dom9 apply. Both successes return at once, so a
            // fourth degree that became maj9 or add9 is never turned into the borrowed minor.
            const bool rich = g.has9 && s > 0.5f;
            if (rich && g.maj7 && rng.unitFloat() < 0.58f)
            {
                c.quality = Q::maj9;
                return;
            }
            if (g.has9 && rng.unitFloat() < 0.35f)
            {
                c.quality = Q::add9;
                return;
            }
            c.quality = g.maj7 ? Q::maj7 : rich ? Q::dom9 : Q::dom7;
        }
    }
    if (scale == ScaleType::major && g.d == 3 && s >= 0.62f)
    {
        const float u = rng.unitFloat();
        // Near a cadence with spice of 0.72 or more the borrowed chord is certain. Elsewhere its
        // chance grows with spice: at 0.8 it is 0.2 * 0.45 + 0.25 = 0.34.
        if ((cadenceApproach && s >= 0.72f) || u < (s - 0.6f) * 0.45f + 0.25f)
        {
            c.quality = s > 0.78f ? Q::min9 : Q::min7;
            c.borrowed = true;
        }
    }
}

// Moods 1, 9 and 10: suspensions, open fifths, the major dominant, the Neapolitan, tonic pedals.
void colourDark (ChordSpec& c, const Degree& g, const ScalePitchClasses& S, ScaleType scale, MoodType mood,
                 float s, bool cadenceApproach, bool finalCadence, Rng& rng)
{
    if (! (s >= 0.15f))
        return;

    // One draw serves both the suspension and the open-fifth branch, so their chances are linked.
    // On degree 0 outside a final cadence, values below 0.32 are already taken, which leaves 0.32
    // to 0.45 for power5; degrees 5 and 6 get the full range below 0.45.
    const float u = rng.unitFloat();
    if (oneOf (g.d, { 0, 3, 4 }) && ! finalCadence && u < 0.32f)
    {
        if (u < 0.18f && g.has9)
            c.quality = Q::sus2;
        else if (g.has11)
            c.quality = Q::sus4;
    }
    else if (mood == MoodType::epicTrailer && s < 0.45f && oneOf (g.d, { 0, 5, 6 }) && u < 0.45f)
    {
        c.quality = Q::power5;
    }
    else if (g.minor)
    {
        // This seventh is provisional: the draw below may replace it with minAdd9, which is also
        // possible at lower spice.
        if (s > 0.35f)
            c.quality = Q::min7;
        if (g.has9 && rng.unitFloat() < 0.55f)
            c.quality = Q::minAdd9;
    }
    else if (s > 0.35f)
    {
        if (mood == MoodType::tenseCyberpunk && g.hasSharp11 && g.maj7 && rng.unitFloat() < 0.45f)
            c.quality = Q::maj7Sharp11;
        else if (g.has9)
        {
            if (rng.unitFloat() < 0.5f)
                c.quality = Q::add9;
            else if (g.maj7)
                c.quality = Q::maj7;
        }
        else if (g.maj7)
            c.quality = Q::maj7;
    }

    // Runs after the choices above and overwrites them, so a suspension picked earlier on the
    // dominant gives way to the seventh chord.
    if (s > 0.68f)
    {
        if (cadenceApproach && g.d == 4 && g.minor)
        {
            c.quality = Q::dom7;   // the major dominant of the minor key
            c.borrowed = true;
        }
        else if (g.d == 1 && scale != ScaleType::phrygian && rng.unitFloat() < 0.4f)
        {
            // Root and bass move together to a semitone above the tonic, so with a tonic of 0 both
            // become 1, while scaleDegree stays 1. Phrygian is left out because its second degree
            // already lies there.
            c.rootPc = c.bassPc = (S[0] + 1) % 12;   // Neapolitan
            c.quality = Q::maj7;
            c.borrowed = true;
        }
    }

    // The tonic pedal changes only the bass, so the chord keeps its quality and becomes a slash
    // chord.
    if (oneOf (g.d, { 3, 5, 6 }) && s >= 0.35f && rng.unitFloat() < 0.28f)
        c.bassPc = S[0];
}

// Moods 2 and 4: open fifths at low spice, then added ninths, sevenths, sus2 and first inversions.
void colourBright (ChordSpec& c, const Degree& g, MoodType mood, float s, bool finalCadence, Rng& rng)
{
    if (s < 0.25f)
    {
        if (oneOf (g.d, { 0, 3, 4 }) && rng.unitFloat() < 0.22f)
            c.quality = Q::power5;
    }
    else if (g.minor)
    {
        c.quality = Q::min7;
        if (s > 0.55f && g.has9 && rng.unitFloat() < 0.45f)
            c.quality = Q::min9;
    }
    else
    {
        // A single draw is cut into bands. With has9 and maj7 both true, below 0.48 gives add9, up
        // to 0.78 a major seventh or ninth, and the rest sus2 unless the cadence is final. When no
        // branch fits, the plain triad stays.
        const float u = rng.unitFloat();
        if (mood == MoodType::dreamySynthwave && s > 0.5f && g.hasSharp11 && g.maj7 && u < 0.38f)
            c.quality = Q::maj7Sharp11;
        else if (g.has9 && u < 0.48f)
            c.quality = Q::add9;
        else if (g.maj7 && u < 0.78f)
            c.quality = g.has9 && s > 0.55f ? Q::maj9 : Q::maj7;
        else if (g.has9 && ! finalCadence)
            c.quality = Q::sus2;
    }

    // Puts the third of the scale's own chord in the bass: a major chord on 5 gets (5 + 4) % 12 =
    // 9.
    if (s >= 0.3f && oneOf (g.d, { 0, 3 }) && ! finalCadence && rng.unitFloat() < 0.28f)
        c.bassPc = (g.root + (g.minor ? 3 : 4)) % 12;
}

// Moods 5 and 7: mood 7 by fixed thresholds (one draw for m11), mood 5 with sus2 and add9 chances.
void colourAmbient (ChordSpec& c, const Degree& g, MoodType mood, float s, bool finalCadence, Rng& rng)
{
    if (! (s >= 0.18f))
        return;

    if (mood == MoodType::deepHouse)
    {
        if (g.minor)
        {
            // The draw is reached only when spice and both tensions allow m11, so other chords in
            // this mood leave the generator untouched.
            if (s > 0.55f && g.has11 && g.has9 && rng.unitFloat() < 0.4f)
                c.quality = Q::min11;
            else
                c.quality = s > 0.38f && g.has9 ? Q::min9 : Q::min7;
        }
        else if (g.maj7)
            c.quality = s > 0.45f && g.has9 ? Q::maj9 : Q::maj7;
        else
            c.quality = s > 0.45f && g.has9 ? Q::add9 : Q::major;
        return;
    }

    if (g.minor)
    {
        // A missing ninth or low spice settles for min7; up to 0.55 minAdd9 is fixed, and above
        // that an even draw decides.
        if (! g.has9 || s < 0.25f)
            c.quality = Q::min7;
        else if (s > 0.55f)
            c.quality = rng.unitFloat() < 0.5f ? Q::min9 : Q::minAdd9;
        else
            c.quality = Q::minAdd9;
    }
    else if (g.has9 && ! finalCadence && rng.unitFloat() < 0.4f)
        c.quality = Q::sus2;
    else if (g.has9 && rng.unitFloat() < 0.55f)
        c.quality = Q::add9;
    else if (s >= 0.35f && g.maj7)
        c.quality = Q::maj7;
}

// Moods 3, 6 and 8: ninths and elevenths throughout, 7sus4 dominants, secondary dominants.
void colourSoulful (ChordSpec& c, const Degree& g, MoodType mood, float s, Rng& rng)
{
    if (s >= 0.16f)
    {
        if (g.minor)
        {
            c.quality = g.has9 && s > 0.3f ? Q::min9 : Q::min7;
            if (s > 0.55f && g.has11 && g.has9 && rng.unitFloat() < 0.42f)
                c.quality = Q::min11;
        }
        else if (g.d != 4 || g.maj7)
        {
            // Reached by every non-minor chord except a fifth degree without a major seventh,
            // which is treated as the true dominant below.
            if (g.maj7)
            {
                c.quality = g.has9 && s > 0.3f ? Q::maj9 : Q::maj7;
                if (g.hasSharp11 && s > 0.65f && rng.unitFloat() < 0.38f)
                    c.quality = Q::maj7Sharp11;
            }
            else
                c.quality = g.has9 && s > 0.4f ? Q::dom9 : Q::dom7;
        }
        else
        {
            c.quality = s > 0.35f && g.has9 ? Q::dom9 : Q::dom7;
            // May replace the seventh or ninth just chosen with its suspended form, at any spice
            // that reaches this branch.
            if (g.has11 && rng.unitFloat() < 0.48f)
                c.quality = Q::dom7sus4;
        }
    }

    if (s > 0.72f && oneOf (g.d, { 1, 2, 5 }))
    {
        const float u = rng.unitFloat();
        // The chance stays small: spice 0.9 gives 0.4 * 0.35 = 0.14. The root is kept, so the
        // degree's own chord simply turns into a dominant.
        if (u < (s - 0.5f) * 0.35f)
        {
            c.quality = Q::dom9;
            if (mood == MoodType::gospelSoul)
                c.quality = rng.unitFloat() < 0.4f ? Q::dom7sus4 : Q::dom9;
            c.borrowed = true;
        }
    }
}
} // namespace

// Works in stages: the scale's own triad, then the mood's colouring, then the half-cadence rule,
// which overwrites the quality but leaves bass and borrowed as they are. Diminished degrees and
// spice below 0.1 return before any random draw.
ChordSpec HarmonyEngine::buildChordForDegree (int degree, const ScalePitchClasses& S, ScaleType scale,
                                              MoodType mood, float spice, bool cadenceApproach,
                                              bool finalCadence, Rng& rng)
{
    mood = clampMood (mood);
    const float s = clampSpice (spice);
    // Any degree is accepted: 9 folds to 2 and -1 to 6.
    const int d = foldDegree (degree);
    const int root = foldPitchClass (S[static_cast<std::size_t> (d)]);
    const auto measured = measureDegree (S, d);
    const auto at = [&] (int x) { return foldPitchClass (S[static_cast<std::size_t> (x % 7)]); };

    ChordSpec c;
    c.rootPc = c.bassPc = root;
    c.quality = Q::major;
    c.scaleDegree = d;
    c.borrowed = false;

    if (measured.hasDiminishedFifth())
    {
        c.quality = Q::diminished;
        if (s >= 0.3f && isExtendedHarmonyMood (mood))
            c.quality = Q::halfDim7;
        else
        {
            // Heard as the triad on its third, over the old root as bass.
            c.rootPc = at (d + 2);
            // The gap between the old third and fifth decides the quality. On B in C major these
            // are D and F, (5 - 2 + 12) % 12 = 3, so the result is D minor over B.
            c.quality = (at (d + 4) - at (d + 2) + 12) % 12 == 3 ? Q::minor : Q::major;
        }
        return c;
    }

    c.quality = measured.hasMinorThird() ? Q::minor : Q::major;
    if (s < 0.1f)
        return c;

    const Degree g { d, root, measured.hasMinorThird(), measured.hasMajorSeventh(),
                     isInScale ((root + 2) % 12, S), isInScale ((root + 5) % 12, S), isInScale ((root + 6) % 12, S) };

    // Each helper edits c in place and may leave it unchanged, in which case the triad set above
    // is the answer.
    switch (mood)
    {
        case MoodType::nostalgicLofi:
        case MoodType::bossaAcoustic:
            colourWarm (c, g, scale, s, cadenceApproach, rng);
            break;
        case MoodType::darkCinematic:
        case MoodType::epicTrailer:
        case MoodType::tenseCyberpunk:
            colourDark (c, g, S, scale, mood, s, cadenceApproach, finalCadence, rng);
            break;
        case MoodType::upliftingIndie:
        case MoodType::dreamySynthwave:
            colourBright (c, g, mood, s, finalCadence, rng);
            break;
        case MoodType::melancholicAmbient:
        case MoodType::deepHouse:
            colourAmbient (c, g, mood, s, finalCadence, rng);
            break;
        case MoodType::neoSoul:
        case MoodType::jazzLounge:
        case MoodType::gospelSoul:
            colourSoulful (c, g, mood, s, rng);
            break;
    }

    // The dominant of a half cadence, in every mood.
    if (d == 4 && s >= 0.35f && cadenceApproach && ! g.minor && ! g.maj7)
        c.quality = g.has11 && (s > 0.6f || isExtendedHarmonyMood (mood)) ? Q::dom7sus4 : Q::dom7;

    return c;
}

} // namespace Qord
