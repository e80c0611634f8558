// Editing a progression in place: one slot rerolled to an audibly different chord, or a few
// unlocked slots mutated by diatonic third substitution or reroll.
#include "harmony/HarmonyEngine.h"

#include <algorithm>
#include <optional>

namespace Qord
{
namespace
{
// Only root, bass and quality count. The scale degree and the borrowed flag are ignored, so a
// chord reached through another degree still counts as unchanged if these three agree.
bool soundsSame (const ChordSpec& a, const ChordSpec& b) noexcept
{
    return a.rootPc == b.rootPc && a.bassPc == b.bassPc && a.quality == b.quality;
}

// Upper bound on tries in rerollSingleSlot. If all ten sound like the old chord, the tenth stays
// in the slot.
constexpr int kRerollAttempts = 10;
constexpr float kSubstitutionSpiceLift = 0.12f;   // a substitute tends to be richer than the old chord

// Shuffles the unlocked slots and changes the first one to three; `given` replaces the generator
// seeded from params.seed, `reroll` rerolls one slot.
template <typename Reroll>
void mutateWith (std::vector<ChordEvent>& events, const GenerationParams& params, Rng* given, Reroll&& reroll)
{
    // Locked slots never enter this list, so nothing below can pick them. With no unlocked slot
    // the function returns before a seed or a word is taken.
    std::vector<int> unlocked;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (! events[i].locked)
            unlocked.push_back (static_cast<int> (i));
    const int n = static_cast<int> (unlocked.size());
    if (n == 0)
        return;

    // `own` is filled only when no generator was given, and must live as long as `rng`, which may
    // refer to it. A given generator is advanced for the caller.
    std::optional<Rng> own;
    Rng& rng = given != nullptr ? *given : own.emplace (seedFor (params.seed, 0));

    // Forward shuffle: position i swaps with one from i to n - 1. With n = 4 the offsets reach at
    // most 3, 2 and 1; with n = 1 nothing is drawn.
    for (int i = 0; i + 1 < n; ++i)
    {
        std::uniform_int_distribution<int> offset (0, n - 1 - i);
        std::swap (unlocked[static_cast<std::size_t> (i)], unlocked[static_cast<std::size_t> (i + offset (rng))]);
    }

    const auto mood = clampMood (params.mood);
    const float richer = std::min (clampSpice (params.spice) + kSubstitutionSpiceLift, 1.0f);
    const auto resolved = HarmonyEngine::resolveScale (params.scale, mood);
    const auto scale = HarmonyEngine::getScalePitchClasses (params.keyPc, params.scale, mood);

    // Three unlocked slots give one change, seven give two, eight or more give three. The result
    // never exceeds n, so the loop stays inside the list.
    const int chosen = n <= 3 ? 1 : n <= 7 ? 2 : 3;
    for (int k = 0; k < chosen; ++k)
    {
        const int index = unlocked[static_cast<std::size_t> (k)];
        auto& slot = events[static_cast<std::size_t> (index)];
        const int d = slot.chord.scaleDegree;

        // The word is drawn before d is tested, so a chord with degree -1 costs a draw too and
        // then goes straight to the reroll.
        if (rng.word() % 2 == 0 && d >= 0)
        {
            // A diatonic third below or above.
            const int target = (d % 7 + (rng.word() % 2 == 0 ? 5 : 2)) % 7;
            // Adding 5 modulo 7 is the same as going down two. From d = 4 the target is 2 or 6. A
            // target with a diminished fifth is passed over for the reroll.
            if (! measureDegree (scale, target).hasDiminishedFifth())
            {
                const ChordSpec old = slot.chord;
                slot.chord = HarmonyEngine::buildChordForDegree (target, scale, resolved, mood, richer, false, false, rng);
                slot.voicing.clear();
                // A substitute that sounds like the old chord falls through to the reroll, which
                // then compares against that substitute.
                if (! soundsSame (slot.chord, old))
                    continue;
            }
        }
        // The reroll writes into the vector without resizing it, so `slot` stays valid. It leaves
        // the voicing alone, hence the clearing afterwards, as the old notes belong to the
        // replaced chord.
        reroll (index);
        slot.voicing.clear();
    }
}
} // namespace

void HarmonyEngine::rerollSingleSlot (std::vector<ChordEvent>& events, int slot, const GenerationParams& params)
{
    if (slot < 0 || static_cast<std::size_t> (slot) >= events.size())
        return;
    // Never repeatable: the parameters' seed is not used.
    Rng rng { systemRandomSeed() };
    rerollSingleSlot (events, slot, params, rng);
}

void HarmonyEngine::rerollSingleSlot (std::vector<ChordEvent>& events, int slot, const GenerationParams& params,
                                      Rng& rng)
{
    if (slot < 0 || static_cast<std::size_t> (slot) >= events.size())
        return;

    const auto mood = clampMood (params.mood);
    const float spice = clampSpice (params.spice);
    const auto resolved = resolveScale (params.scale, mood);
    const auto scale = getScalePitchClasses (params.keyPc, params.scale, mood);
    const auto count = events.size();
    const auto index = static_cast<std::size_t> (slot);
    auto& target = events[index];

    // The first slot, and one that follows a chord of degree -1, are treated as coming from degree
    // 0.
    const int previous = index > 0 ? std::max (events[index - 1].chord.scaleDegree, 0) : 0;
    const ChordSpec old = target.chord;
    const int m = old.scaleDegree;
    const auto unusable = [&] (int d) {
        return measureDegree (scale, d).hasDiminishedFifth() && ! isExtendedHarmonyMood (mood);
    };

    for (int attempt = 0; attempt < kRerollAttempts; ++attempt)
    {
        // A lone passing slot would have itself as its target, so it takes the degree branch.
        // Otherwise the last slot leads round to the first.
        if (target.passing && count >= 2)
        {
            target.chord = createPassingChord (events[(index + 1) % count].chord, params, rng);
        }
        else
        {
            // If the draw repeats the old degree or is unusable, the degrees above the old one are
            // tried in turn. From m = 4 the search starts at 5. It refuses diminished fifths even
            // in moods that accept them from the draw.
            int v = chooseNextDegree (previous, mood, spice, rng);
            if (v == m || unusable (v))
                for (int step = 1; step <= 6; ++step)
                    if (const int c = foldDegree (foldDegree (m) + step); ! measureDegree (scale, c).hasDiminishedFifth())
                    {
                        v = c;
                        break;
                    }
            target.chord = buildChordForDegree (v, scale, resolved, mood, spice, false, false, rng);
        }
        if (! soundsSame (target.chord, old))
            return;
    }
}

void HarmonyEngine::mutateSequence (std::vector<ChordEvent>& events, const GenerationParams& params)
{
    // A nonzero params.seed repeats the slot choice and the substitutions, but each reroll takes a
    // fresh system seed, so rerolled chords can differ between calls.
    mutateWith (events, params, nullptr, [&] (int index) { rerollSingleSlot (events, index, params); });
}

void HarmonyEngine::mutateSequence (std::vector<ChordEvent>& events, const GenerationParams& params, Rng& rng,
                                    Rng& rerollRng)
{
    // With two separate generators, the number of words a reroll uses does not shift the slot
    // choices and substitutions drawn from `rng`.
    mutateWith (events, params, &rng, [&] (int index) { rerollSingleSlot (events, index, params, rerollRng); });
}

} // namespace Qord
