// The voicing search: candidate positions in a fixed order, their cost, and the bass rule.
#include "harmony/VoiceLeader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Qord
{
namespace
{
constexpr int kLowestBase = 53, kHighestBase = 67;      // where close positions start
constexpr int kLowestNote = 52, kHighestNote = 83;      // range a scored candidate must keep
constexpr int kBassVelocity = 92, kUpperVelocity = 80;
constexpr int kUpperWhenEmpty = 60;

float clampSpread (float spread) noexcept
{
    // NaN passes through std::clamp because its comparisons are false, and lround of NaN has no
    // specified result, so it becomes 0 first.
    return std::isnan (spread) ? 0.0f : std::clamp (spread, 0.0f, 1.0f);
}

// How many semitones the bass target sinks below an octave under the upper voices: 0..3.
int spreadSteps (float spread) noexcept
{
    return static_cast<int> (std::lround (3.0 * static_cast<double> (clampSpread (spread))));
}

// The notes after the first that are not flagged as bass.
std::vector<int> upperNotesOf (const ChordEvent& slot)
{
    std::vector<int> upper;
    // Index 0 is skipped whatever its flag says, so a voicing of one note gives an empty list.
    for (std::size_t j = 1; j < slot.voicing.size(); ++j)
        if (! slot.voicing[j].isBass)
            upper.push_back (slot.voicing[j].midiNote);
    return upper;
}

// With an empty list the distance is INT_MAX, so callers must compare against at least one note.
int distanceToNearest (int note, const std::vector<int>& notes) noexcept
{
    int best = std::numeric_limits<int>::max();
    for (int x : notes)
        best = std::min (best, std::abs (note - x));
    return best;
}

// 2.3 per semitone of movement, a 3.5 reward for every note held.
double motionCost (const std::vector<int>& from, const std::vector<int>& to) noexcept
{
    double sum = 0.0;
    int held = 0;
    for (int note : from)
    {
        // The measure runs one way: each note of from looks for its nearest note in to, and two
        // may share one. From {60, 64, 67} to {60, 65, 69} the distances are 0, 1 and 2 with one
        // note held, so the cost is 2.3 * 3 - 3.5 = 3.4.
        const int d = distanceToNearest (note, to);
        sum += d;
        held += d == 0 ? 1 : 0;
    }
    return 2.3 * sum - 3.5 * held;
}

struct CostModel
{
    double width, centre;       // target span and mean note, from the spread
    int rootPc;
    const std::vector<int>* previous;   // null when there is none or it is empty
    const std::vector<int>* next;

    // Expects a non-empty ascending chord: front and back serve as lowest and highest note, and
    // the mean divides by the size.
    double operator() (const std::vector<int>& c) const noexcept
    {
        const double span = c.back() - c.front();
        double mean = 0.0;
        for (int x : c)
            mean += x;
        mean /= static_cast<double> (c.size());

        // For a C triad at spread 0 (width 9.5, centre 63) with no neighbours, {55, 60, 64} costs
        // 0.8 + 2.83 = 3.63, while {60, 64, 67} costs 4 + 0.57 and then 24 more below for a root
        // under a narrow span.
        double cost = 1.6 * std::abs (span - width) + 0.85 * std::abs (mean - centre);
        for (std::size_t j = 1; j < c.size(); ++j)
        {
            const int gap = c[j] - c[j - 1];
            if (gap == 1)
                cost += 85.0;
            else if (gap == 2 && c[j - 1] <= 57)
                cost += 14.0;   // a whole tone low down sounds muddy
        }
        // Every pair is checked, not just neighbours, because raising the upper note of a semitone
        // by an octave turns it into a minor ninth: 59 and 60 become 59 and 72.
        for (std::size_t a = 0; a < c.size(); ++a)
            for (std::size_t b = a + 1; b < c.size(); ++b)
                if (c[b] - c[a] == 13)
                    cost += 40.0;
        if (foldPitchClass (c.front()) == rootPc)
        {
            if (span < 10)
                cost += 24.0;
            else if (span < 12)
                cost += 7.0;
        }
        // The new notes are measured against the old ones here, and below the following chord's
        // notes against the new ones, so the chord being left or approached sets the direction.
        // Held notes can make the total negative.
        if (previous != nullptr)
            cost += motionCost (c, *previous);
        if (next != nullptr)
            cost += 0.75 * motionCost (*next, c);
        return cost;
    }
};

// The pointer refers into the caller's optional, which must outlive the cost model. Mapping an
// empty list to null keeps INT_MAX distances out of the sum.
const std::vector<int>* presentOrNull (const std::optional<std::vector<int>>& notes) noexcept
{
    return notes.has_value() && ! notes->empty() ? &*notes : nullptr;
}

// Close position from base b: rotation k of the pitch classes, each note the lowest one above the last.
void buildClosePosition (std::vector<int>& out, const std::vector<int>& pcs, int base, std::size_t rotation)
{
    const auto n = pcs.size();
    out.resize (n);
    // The first note is the lowest one of its pitch class at or above base: base 53 and pitch
    // class 0 give 53 + 7 = 60.
    int note = base + foldPitchClass (foldPitchClass (pcs[rotation % n]) - base);
    out[0] = note;
    for (std::size_t j = 1; j < n; ++j)
    {
        // Counting from one above the last note keeps the result strictly ascending even when a
        // pitch class repeats: after 60, another 0 adds 1 + 11 and lands on 72.
        note += 1 + foldPitchClass (foldPitchClass (pcs[(rotation + j) % n]) - note - 1);
        out[j] = note;
    }
}

// Notes raised an octave per form, as bit masks over the close position; the close position first.
constexpr std::uint32_t kFormMasks[] = { 0u, 1u << 1, 1u << 2, 1u << 0, (1u << 1) | (1u << 3) };

// The last mask raises index 3 and so needs four voices. For three, raising the lowest note is
// left out; with distinct pitch classes that is just the next rotation, as {60, 64, 67} becomes
// {64, 67, 72}.
int formCount (std::size_t n) noexcept
{
    return n >= 4 ? 5 : n >= 3 ? 3 : 1;
}

// False when the form doubles a note.
bool buildForm (std::vector<int>& out, const std::vector<int>& close, std::uint32_t mask)
{
    out = close;
    for (std::size_t j = 0; j < out.size() && j < 32; ++j)
        if ((mask >> j) & 1u)
            out[j] += 12;
    // A raised note can pass others, and both the duplicate test and the cost rely on ascending
    // order. Raising the middle of {67, 72, 84} gives 84 twice, so that form is refused.
    std::sort (out.begin(), out.end());
    return std::adjacent_find (out.begin(), out.end()) == out.end();
}
} // namespace

std::vector<int> VoiceLeader::extractUpperPitchClasses (const ChordSpec& chord)
{
    const int root = foldPitchClass (chord.rootPc);
    const auto intervals = chord.getIntervalStructure();
    std::vector<int> pcs;
    const auto collect = [&pcs] (int pc) {
        if (std::find (pcs.begin(), pcs.end(), pc) == pcs.end())
            pcs.push_back (pc);
    };

    if (intervals.size() > 4)
    {
        // Extended chords: four voices cannot hold everything, so the root goes.
        for (std::size_t j = 1; j < intervals.size() && pcs.size() < 4; ++j)
            collect (foldPitchClass (root + intervals[j]));
    }
    else
    {
        for (int interval : intervals)
            collect (foldPitchClass (root + interval));
    }
    // Padding bypasses collect on purpose, since a repeated root would be refused there and the
    // loop would not end. A lone root 0 becomes {0, 7, 0}, and so does the pair {0, 7}.
    while (pcs.size() < 3)
        pcs.push_back (pcs.size() == 1 ? foldPitchClass (root + 7) : root);
    return pcs;
}

std::vector<int> VoiceLeader::chooseBestUpperVoicing (const std::vector<int>& pitchClasses, int rootPc,
                                                      const std::optional<std::vector<int>>& previous,
                                                      const std::optional<std::vector<int>>& next,
                                                      float spread)
{
    const auto n = pitchClasses.size();
    if (n == 0)
        return {};

    // Spread 0 aims at a span of 9.5 semitones around 63, spread 1 at 21 around 66.
    const double s = clampSpread (spread);
    const CostModel cost { 9.5 + 11.5 * s, 63.0 + 3.0 * s, foldPitchClass (rootPc),
                           presentOrNull (previous), presentOrNull (next) };

    std::vector<int> close, candidate, best, first;
    double bestCost = 0.0;
    bool found = false;
    const int forms = formCount (n);

    for (int base = kLowestBase; base <= kHighestBase; ++base)
    {
        for (std::size_t rotation = 0; rotation < n; ++rotation)
        {
            buildClosePosition (close, pitchClasses, base, rotation);
            for (int f = 0; f < forms; ++f)
            {
                if (! buildForm (candidate, close, kFormMasks[f]))
                    continue;
                // Kept before the range test as a fallback. The unraised form is strictly
                // ascending and never refused, so any non-empty input yields a voicing, though
                // this one may lie outside the range.
                if (first.empty())
                    first = candidate;
                if (candidate.front() < kLowestNote || candidate.back() > kHighestNote)
                    continue;
                const double c = cost (candidate);
                // Costs can be below zero, so found, not a starting value of bestCost, marks the
                // first hit. The strict comparison lets the earlier base, rotation and form win a
                // tie.
                if (! found || c < bestCost)
                {
                    best = candidate;
                    bestCost = c;
                    found = true;
                }
            }
        }
    }
    return found ? best : first;
}

int VoiceLeader::computeBassNote (int bassPc, int lowestUpper, float spread)
{
    const int p = foldPitchClass (bassPc);
    // Wide integers: the lowest upper note may be anything a caller hands in.
    const std::int64_t u = lowestUpper;
    // The bass should stay at least seven semitones under the upper voices, and the target below
    // never aims above 48.
    const std::int64_t ceiling = u - 7;
    std::int64_t target = std::min<std::int64_t> (u - spreadSteps (spread) - 12, 48);
    if (target < 36)
        target = 35;

    int best = -1;
    const auto consider = [&] (int candidate) {
        if (candidate > ceiling)
            return;
        // For pitch class 0 under 55 the ceiling is 48. Spread 0 targets 43 and picks 48 over 36;
        // spread 1 targets 40 and picks 36. On a tie the lower note, offered first, stays.
        if (best < 0 || std::abs (candidate - target) < std::abs (best - target))
            best = candidate;
    };
    if (p >= 9)
        consider (p + 24);
    consider (p + 36);
    consider (p + 48);
    if (best >= 0)
        return best;
    // Reached when no candidate fits under the ceiling. The result, 28 to 39, ignores the ceiling:
    // pitch class 0 under 40 still gives 36.
    return p >= 4 ? p + 24 : p + 36;
}

void VoiceLeader::voiceSequence (std::vector<ChordEvent>& events, float spread)
{
    // Slots are voiced from left to right, each against the result of the one before, so changing
    // one slot can change the unlocked ones after it.
    std::vector<int> previous;
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        auto& slot = events[i];
        if (slot.locked && ! slot.voicing.empty())
        {
            previous = upperNotesOf (slot);
            continue;
        }

        std::optional<std::vector<int>> next;
        // Only a locked neighbour is looked at ahead; any other voicing there is about to be
        // rewritten.
        if (i + 1 < events.size() && events[i + 1].locked && ! events[i + 1].voicing.empty())
            next = upperNotesOf (events[i + 1]);

        std::optional<std::vector<int>> before;
        if (! previous.empty())
            before = previous;

        auto upper = chooseBestUpperVoicing (extractUpperPitchClasses (slot.chord), slot.chord.rootPc,
                                             before, next, spread);
        const int bass = computeBassNote (slot.chord.bassPc, upper.empty() ? kUpperWhenEmpty : upper.front(), spread);

        slot.voicing.clear();
        // The bass must go in first, because upperNotesOf skips index 0 when a later run reads a
        // locked slot.
        slot.voicing.push_back ({ bass, kBassVelocity, 0.0, true });
        for (int note : upper)
            slot.voicing.push_back ({ note, kUpperVelocity, 0.0, false });
        previous = std::move (upper);
    }
}

} // namespace Qord
