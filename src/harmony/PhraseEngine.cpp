// The rhythm timeline (block patterns, anticipations, passing slots, locked-slot merge) and the
// humanisation of voiced slots.
#include "harmony/PhraseEngine.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Qord
{
namespace
{
// Lays out when chords sound, then how their notes are struck. Blocks of up to four bars are read
// from step tables, some slots are pulled ahead of the bar line and a passing slot may be split
// off the end; the timeline joins such blocks and, where locked slots exist, cuts the result to
// fit the gaps between them. New slots carry a default chord and no voicing, so humanising is a
// separate pass that needs the voicings already filled in. The number and order of draws from the
// generator shape the result.
constexpr double kBeatsPerBar = 4.0;
constexpr double kEdgeBeats = 0.01;        // slack when comparing slot ends with a bar or the total
constexpr double kShortestGapBeats = 0.24; // a gap between locked slots below this stays empty
constexpr double kShortestFragmentBeats = 0.5;

struct Step { double beats; bool pushed = false; };
// Only the first size steps are read. In each filled pattern the beats add up to four per bar,
// which the joining of blocks relies on: 8 + 4 + 2.5 + 1.5 = 16.
struct Pattern { std::array<Step, 5> steps; int size; };

constexpr Step pushedStep (double beats) { return { beats, true }; }

// Blocks of 1..3 bars, by mode 1..3.
constexpr std::array<std::array<Pattern, 3>, 3> kShortBlocks {{
    {{ { { { { 2.5 }, pushedStep (1.5) } }, 2 }, { { { { 4 }, { 2 }, { 2 } } }, 3 }, { { { { 4 }, { 4 }, { 2 }, { 2 } } }, 4 } }},
    {{ { { { { 2 }, { 2 } } }, 2 },               { { { { 6 }, { 2 } } }, 2 },         { { { { 4 }, { 4 }, { 2 }, { 2 } } }, 4 } }},
    {{ { { { { 2.5 }, pushedStep (1.5) } }, 2 }, { { { { 4 }, { 2 }, { 2 } } }, 3 }, { { { { 4 }, { 4 }, { 2 }, { 2 } } }, 4 } }},
}};

// Four-bar variants by mode 1..3; mode 3 has two (odd word first).
constexpr std::array<std::array<Pattern, 3>, 3> kFourBarBlocks {{
    {{ { { { { 4 }, { 4 }, { 2 }, { 2 }, { 4 } } }, 5 },
       { { { { 8 }, { 4 }, { 2.5 }, pushedStep (1.5) } }, 4 },
       { { { { 2.5 }, pushedStep (1.5), { 4 }, { 4 }, { 4 } } }, 5 } }},
    {{ { { { { 8 }, { 2 }, { 2 }, { 4 } } }, 4 },
       { { { { 6 }, { 2 }, { 4 }, { 4 } } }, 4 },
       { { { { 4 }, { 6 }, { 2 }, { 4 } } }, 4 } }},
    {{ { { { { 4 }, { 2 }, { 2 }, { 3.5 }, pushedStep (4.5) } }, 5 },
       { { { { 3.5 }, pushedStep (4.5), { 2 }, { 2 }, { 4 } } }, 5 },
       {} }},
}};

PhrasingMode clampMode (PhrasingMode mode) noexcept
{
    return static_cast<PhrasingMode> (std::clamp (static_cast<int> (mode), 0, 3));
}

float clampSpice (float spice) noexcept
{
    return std::isnan (spice) ? 0.0f : std::clamp (spice, 0.0f, 1.0f);
}

// The chord, the empty voicing, locked and slotIndex stay at their defaults; numberSlots sets the
// index later for a timeline.
ChordEvent makeSlot (double start, double beats, bool anticipated = false, bool passing = false)
{
    ChordEvent slot;
    slot.chord = ChordSpec {};
    slot.startBeat = start;
    slot.durationBeats = beats;
    slot.anticipated = anticipated;
    slot.passing = passing;
    return slot;
}

// The mode must be 1..3 here. Syncopated picks by the word's lowest bit, so its empty third entry
// is not reached; otherwise a word of 7 picks variant 1.
const Pattern& fourBarPattern (PhrasingMode mode, std::uint32_t word) noexcept
{
    const auto& variants = kFourBarBlocks[static_cast<std::size_t> (mode) - 1];
    if (mode == PhrasingMode::syncopated)
        return variants[(word & 1u) != 0 ? 0 : 1];
    return variants[word % 3];
}

// Pulls slots that start on a bar line earlier and takes the same time from the slot before, so
// the block's length holds. The first slot stays put, as nothing in the block precedes it.
void anticipationPass (std::vector<ChordEvent>& slots, PhrasingMode mode, double blockStart, Rng& rng)
{
    const float chance = mode == PhrasingMode::pushed ? 0.6f : mode == PhrasingMode::syncopated ? 0.5f : 0.28f;
    const bool forcedOnce = mode != PhrasingMode::longSlots;
    bool already = false;
    for (std::size_t i = 1; i < slots.size(); ++i)
    {
        auto& slot = slots[i];
        auto& before = slots[i - 1];
        if (slot.anticipated)
        {
            // A pushed step from the table counts as the anticipation, so the last slot is no
            // longer forced.
            already = true;
            continue;
        }
        const bool onBarLine = std::abs (std::fmod (slot.startBeat - blockStart, kBeatsPerBar)) < 0.001;
        if (! onBarLine || before.durationBeats < 2.0)
            continue;

        const float u = rng.unitFloat();
        const bool last = i + 1 == slots.size();
        // In pushed mode with steps of 4, 4, 2, 2 and 4 beats the last slot starts at beat 12; if
        // those at 4 and 8 stayed put, it moves whatever the draw.
        if (! (u < chance || (forcedOnce && last && ! already)))
            continue;

        const double shift = mode == PhrasingMode::syncopated ? (rng.unitFloat() < 0.4f ? 0.25 : 0.5) : 0.5;
        // With a shift of 0.5, slots 0..4 and 4..8 become 0..3.5 and 3.5..8.
        slot.startBeat -= shift;
        slot.durationBeats += shift;
        before.durationBeats -= shift;
        slot.anticipated = already = true;
    }
}

void passingPass (std::vector<ChordEvent>& slots, PhrasingMode mode, float spice, int bars, Rng& rng)
{
    float chance = 0.0f;
    if (bars >= 4 && ! (spice < 0.18f))
    {
        // Maps a spice of 0.18..1 onto 0..1. A spice of 0.59 gives 0.5, so syncopated has a chance
        // of 0.18 + 0.275 = 0.455.
        const float x = std::max (spice - 0.18f, 0.0f) / 0.82f;
        chance = mode == PhrasingMode::syncopated ? 0.18f + 0.55f * x
               : mode == PhrasingMode::pushed     ? 0.14f + 0.48f * x
                                                  : 0.08f + 0.32f * x;
    }
    if (slots.back().durationBeats < 3.0)
        return;
    // Taken even when the chance is 0, so the draws after it stay where they are.
    if (! (rng.unitFloat() < chance))
        return;
    auto& last = slots.back();
    // At least two beats remain: 12..16 becomes 12..15 with a passing slot at 15..16. The new
    // start is worked out before push_back, which may move the slots and leave last dangling.
    last.durationBeats -= 1.0;
    const double passingStart = last.startBeat + last.durationBeats;
    slots.push_back (makeSlot (passingStart, 1.0, false, true));
}

bool nearMultipleOf16 (double beat) noexcept
{
    return std::abs (beat - 16.0 * std::round (beat / 16.0)) < 0.05;
}

// Generated material clipped into [a, b), or one blank slot when nothing long enough remains.
void fillGap (std::vector<ChordEvent>& out, const std::vector<ChordEvent>& generated, double a, double b)
{
    if (b - a < kShortestGapBeats)
        return;
    const auto firstFragment = out.size();
    for (const auto& slot : generated)
    {
        const double s = std::max (slot.startBeat, a);
        const double e = std::min (slot.startBeat + slot.durationBeats, b);
        if (e - s < kShortestFragmentBeats)
            continue;
        auto fragment = slot;
        fragment.startBeat = s;
        fragment.durationBeats = e - s;
        // Decided on the clipped length and end: 15..16 stays passing, but cut to 15..15.5 it
        // becomes a plain slot.
        fragment.passing = slot.passing && e - s <= 1.25 && nearMultipleOf16 (e);
        out.push_back (std::move (fragment));
    }
    if (out.size() == firstFragment)
    {
        out.push_back (makeSlot (a, b - a));
        return;
    }
    // Dropped slivers leave holes, so their neighbours are stretched over them. In a gap of
    // 3.75..8 the piece 3.75..4 is too short, and the slot at 4 is drawn back to 3.75 and lasts
    // 4.25 beats.
    out[firstFragment].startBeat = a;
    for (auto i = firstFragment; i + 1 < out.size(); ++i)
        out[i].durationBeats = out[i + 1].startBeat - out[i].startBeat;
    out.back().durationBeats = b - out.back().startBeat;
}

// Locked slots kept for a timeline of `total` beats, clipped into [0, total).
struct KeptSlots
{
    std::vector<ChordEvent> slots;
    bool returnAsIs = false;   // everything was kept and already tiles up to the total
};

KeptSlots keepLockedSlots (const std::vector<ChordEvent>& existing, double total)
{
    KeptSlots kept;
    bool everyOneKept = true, ascending = true;
    for (const auto& slot : existing)
    {
        // Hand-made state can hold slots no edit makes: non-finite, empty or wholly before 0.
        const bool keep = slot.locked && std::isfinite (slot.startBeat) && slot.startBeat < total - kEdgeBeats
                       && slot.durationBeats > 0.0 && slot.startBeat + slot.durationBeats > 0.0;
        if (! keep)
        {
            everyOneKept = false;
            continue;
        }
        auto copy = slot;
        if (copy.startBeat < 0.0)
        {
            // The part before 0 is cut off: a start of -1 with 3 beats becomes 0 with 2.
            copy.durationBeats += copy.startBeat;
            copy.startBeat = 0.0;
        }
        if (copy.startBeat + copy.durationBeats > total)
            copy.durationBeats = total - copy.startBeat;
        if (! kept.slots.empty() && copy.startBeat < kept.slots.back().startBeat)
            ascending = false;
        kept.slots.push_back (std::move (copy));
    }
    // Looks at the order of the starts and at the last end as it was before clipping. One dropped
    // slot, or one out of order, sends the list through the merge instead.
    if (! existing.empty() && everyOneKept && ascending)
    {
        const auto& last = existing.back();
        kept.returnAsIs = std::abs (last.startBeat + last.durationBeats - total) < kEdgeBeats;
    }
    return kept;
}

void numberSlots (std::vector<ChordEvent>& slots) noexcept
{
    for (std::size_t i = 0; i < slots.size(); ++i)
        slots[i].slotIndex = static_cast<int> (i);
}

std::vector<ChordEvent> buildTimeline (const std::vector<ChordEvent>& existing, const GenerationParams& params,
                                       Rng* given)
{
    const int bars = std::clamp (params.lengthBars, 1, 16);
    const double total = kBeatsPerBar * bars;

    auto kept = keepLockedSlots (existing, total);
    // Leaves a given generator untouched and the slotIndex values as they came.
    if (kept.returnAsIs)
        return std::move (kept.slots);

    std::optional<Rng> own;
    // seedFor runs only when no generator was handed in; own lives to the end of the function, so
    // the reference stays valid.
    Rng& rng = given != nullptr ? *given : own.emplace (seedFor (params.seed, kTimelineSalt));

    // Four-bar blocks and a shorter tail, all from the one generator.
    std::vector<ChordEvent> generated;
    double cursor = 0.0;
    // Ten bars make blocks of 4, 4 and 2 at beats 0, 16 and 32. The whole length is generated even
    // where locked slots will cover it, so the draws are the same wherever the locks lie.
    for (int remaining = bars; remaining > 0;)
    {
        const int n = std::min (remaining, 4);
        auto block = PhraseEngine::generateBlockForBars (params.phrasing, params.spice, n, cursor, rng);
        generated.insert (generated.end(), std::make_move_iterator (block.begin()), std::make_move_iterator (block.end()));
        cursor += kBeatsPerBar * n;
        remaining -= n;
    }
    if (kept.slots.empty())
    {
        numberSlots (generated);
        return generated;
    }

    auto& locked = kept.slots;
    std::stable_sort (locked.begin(), locked.end(),
                      [] (const ChordEvent& x, const ChordEvent& y) { return x.startBeat < y.startBeat; });
    std::vector<ChordEvent> merged;
    cursor = 0.0;
    // cursor is the end of the latest locked slot. With 4..8 locked in 16 beats, 0..4 is filled
    // here and 8..16 after the loop.
    for (auto& slot : locked)
    {
        if (slot.startBeat > cursor + kEdgeBeats)
            fillGap (merged, generated, cursor, slot.startBeat);
        cursor = slot.startBeat + slot.durationBeats;
        merged.push_back (std::move (slot));
    }
    if (cursor < total - kEdgeBeats)
        fillGap (merged, generated, cursor, total);
    numberSlots (merged);
    return merged;
}

void humanise (std::vector<ChordEvent>& events, const GenerationParams& params, Rng& rng)
{
    // Below 40 BPM (and a tempo that is not a number) counts as 40.
    const double bpm = std::isnan (params.bpm) ? 40.0 : std::clamp (params.bpm, 40.0, 240.0);
    const double beatsPerMs = bpm / 60000.0;
    for (auto& slot : events)
    {
        const auto n = slot.voicing.size();
        if (n == 0)
            continue;
        // One strum speed per slot, then one draw per note; a slot without a voicing takes none.
        const double strumMs = 4.5 + 2.3 * rng.unitDouble();
        for (std::size_t i = 0; i < n; ++i)
        {
            auto& note = slot.voicing[i];
            const bool anchor = i == 0 || note.isBass;
            int base = anchor ? 92 : i == n - 1 ? 88 : 73;
            if (slot.anticipated)
                base += 4;
            if (slot.passing)
                base -= 5;
            note.velocity = std::clamp (base + rng.plusMinusFour(), 45, 118);
            // At 5 ms per voice, voices 1, 2 and 5 come at 5, 10 and 20 ms, the last held down
            // from 25. At 120 BPM 10 ms is 0.02 beats.
            note.offsetBeats = anchor ? 0.0 : std::clamp (static_cast<double> (i) * strumMs, 5.0, 20.0) * beatsPerMs;
        }
    }
}
} // namespace

// The slots follow each other without gaps from startBeat and last four beats per bar in total.
// Their slotIndex is left at 0.
std::vector<ChordEvent> PhraseEngine::generateBlockForBars (PhrasingMode mode, float spice, int bars,
                                                            double startBeat, Rng& rng)
{
    mode = clampMode (mode);
    spice = clampSpice (spice);
    bars = std::clamp (bars, 1, 4);
    if (! std::isfinite (startBeat))
        startBeat = 0.0;

    std::vector<ChordEvent> slots;
    if (mode == PhrasingMode::everyBar)
    {
        for (int i = 0; i < bars; ++i)
            slots.push_back (makeSlot (startBeat + kBeatsPerBar * i, kBeatsPerBar));
        return slots;
    }

    const auto modeRow = static_cast<std::size_t> (mode) - 1;
    const auto& pattern = bars < 4 ? kShortBlocks[modeRow][static_cast<std::size_t> (bars) - 1]
                                   : fourBarPattern (mode, rng.word());
    double cursor = startBeat;
    for (int i = 0; i < pattern.size; ++i)
    {
        const auto& step = pattern.steps[static_cast<std::size_t> (i)];
        slots.push_back (makeSlot (cursor, step.beats, step.pushed));
        cursor += step.beats;
    }
    if (bars == 1)
        return slots;

    // Anticipation goes first: after the split the last slot would be the passing one, off the bar
    // line, and could not take the forced shift. Long slots are pushed ahead only above a spice of
    // 0.45.
    if (mode != PhrasingMode::longSlots || spice > 0.45f)
        anticipationPass (slots, mode, startBeat, rng);
    passingPass (slots, mode, spice, bars, rng);
    return slots;
}

std::vector<ChordEvent> PhraseEngine::buildRhythmTimeline (const std::vector<ChordEvent>& existing,
                                                           const GenerationParams& params)
{
    return buildTimeline (existing, params, nullptr);
}

std::vector<ChordEvent> PhraseEngine::buildRhythmTimeline (const std::vector<ChordEvent>& existing,
                                                           const GenerationParams& params, Rng& rng)
{
    return buildTimeline (existing, params, &rng);
}

void PhraseEngine::applyHumanization (std::vector<ChordEvent>& events, const GenerationParams& params)
{
    Rng rng { seedFor (params.seed, kHumaniseSalt) };
    humanise (events, params, rng);
}

// The seed in params has no part here, but the tempo is still read from it.
void PhraseEngine::applyHumanization (std::vector<ChordEvent>& events, const GenerationParams& params, Rng& rng)
{
    humanise (events, params, rng);
}

} // namespace Qord
