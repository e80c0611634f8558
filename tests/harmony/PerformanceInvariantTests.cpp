// Voiced and rendered progressions over many seeds and settings: what every render must keep.
#include "PerformanceTestSupport.h"
#include "harmony/VoiceLeader.h"

#include <cmath>
#include <string>

using namespace Qord;
using namespace harmonytest;

namespace
{
// A timeline with chords drawn at random (some slash chords, some locked and left unvoiced or
// keeping a voicing from an earlier pass), voiced and humanised.
std::vector<ChordEvent> voicedProgression (std::uint32_t seed, int bars, int mode, float spread)
{
    // The same parameters build the timeline and later humanise it, so seed and length agree in
    // both steps.
    auto gen = timelineParams (mode, 0.7f, bars, seed);
    auto events = PhraseEngine::buildRhythmTimeline ({}, gen);
    // Chords come from a seed of their own, apart from the one the timeline uses. The product may
    // wrap, which is well defined for unsigned numbers.
    Rng rng (seed * 7919u + 1u);
    for (auto& e : events)
    {
        e.chord.rootPc = static_cast<int> (rng.pick (12));
        e.chord.quality = static_cast<ChordQuality> (rng.pick (20));
        // One slot in four on average draws a separate bass. That extra word is taken only then,
        // so changing the condition changes the chords of all later slots for a given seed.
        e.chord.bassPc = rng.pick (4) == 0 ? static_cast<int> (rng.pick (12)) : e.chord.rootPc;
    }
    // The first pass comes before the locking below, so that locked slots have a voicing to keep.
    VoiceLeader::voiceSequence (events, spread);
    for (auto& e : events)
        if (rng.pick (5) == 0)
        {
            e.locked = true;
            // Moves the root by 5 semitones after voicing, so the renderer also meets slots whose
            // notes and chord disagree.
            e.chord.rootPc = foldPitchClass (e.chord.rootPc + 5);   // kept voicing no longer matches the chord
        }
    // Voices again with the opposite spread, so unlocked slots are led around the locked ones.
    // Humanising comes last because it works on the notes of the finished voicing.
    VoiceLeader::voiceSequence (events, 1.0f - spread);
    PhraseEngine::applyHumanization (events, gen);
    return events;
}
} // namespace

// Renders 24 progressions under each bass style, energy arc and knob setting. The limits hold for
// all of them, so a change in the renderer that shifts notes need not touch this test unless it
// breaks a range, the order or the repeatability.
TEST (PerformanceInvariants, EveryRenderStaysInRangeInOrderAndRepeats)
{
    int rendered = 0;
    for (std::uint32_t seed = 1; seed <= 24; ++seed)
    {
        // Seeds 1 to 15 give 2 to 16 bars and seed 16 gives 1, so each length occurs.
        const int bars = 1 + static_cast<int> (seed % 16);
        const float spread = static_cast<float> (seed % 5) / 4.0f;
        const auto events = voicedProgression (seed, bars, static_cast<int> (seed % 4), spread);
        ASSERT_FALSE (events.empty());

        for (const auto& e : events)
        {
            // Checks the input before anything is rendered: a slot without a full voicing would
            // make the results below say little.
            ASSERT_GE (e.voicing.size(), 4u);
            EXPECT_TRUE (e.voicing.front().isBass);
        }

        for (int style = 0; style < 4; ++style)
            for (int arc = 0; arc < 5; ++arc)
                for (float knob : { 0.0f, 0.3f, 0.6f, 1.0f })
                {
                    PerformanceParams p;
                    p.bassStyle = static_cast<BassStyle> (style);
                    p.energyArc = static_cast<EnergyArc> (arc);
                    p.motion = knob;
                    // Feel runs against motion, so each one's extreme is tried with the opposite
                    // extreme of the other.
                    p.feel = 1.0f - knob;
                    p.octaveShift = static_cast<int> (seed % 5) - 2;
                    p.keyPc = static_cast<int> (seed % 12);
                    p.scale = static_cast<ScaleType> (seed % 6);
                    p.mood = static_cast<MoodType> (seed % 12);
                    p.lengthBars = bars;
                    p.bpm = 60.0 + seed * 5.0;
                    // The multiplier is odd, so the products stay distinct after wrapping to 32
                    // bits while spreading small seeds over the whole range.
                    p.seed = seed * 2654435761u;
                    const double total = 4.0 * bars;

                    const auto notes = PerformanceEngine::renderPerformance (events, p);
                    ASSERT_FALSE (notes.empty());
                    for (std::size_t k = 0; k < notes.size(); ++k)
                    {
                        const auto& n = notes[k];
                        EXPECT_GE (n.midiNote, 24);
                        EXPECT_LE (n.midiNote, 108);
                        EXPECT_GE (n.velocity, 24);
                        EXPECT_LE (n.velocity, 125);
                        EXPECT_GE (n.startBeat, 0.0);
                        EXPECT_LE (n.startBeat, total - 0.03);
                        EXPECT_GT (n.durationBeats, 0.0);
                        EXPECT_TRUE (std::isfinite (n.durationBeats));
                        EXPECT_GE (n.slotIndex, 0);
                        EXPECT_LT (n.slotIndex, static_cast<int> (events.size()));
                        if (k > 0)
                        {
                            // Starts are compared in whole millionths of a beat. Two that differ
                            // by less than the rounding count as equal, and then the lower note
                            // has to come first.
                            const auto before = std::llround (notes[k - 1].startBeat * 1e6);
                            const auto now = std::llround (n.startBeat * 1e6);
                            EXPECT_TRUE (before < now || (before == now && notes[k - 1].midiNote <= n.midiNote));
                        }
                    }

                    // A second render of the same input must match the first, so nothing may carry
                    // over between calls.
                    expectIdenticalNotes (PerformanceEngine::renderPerformance (events, p), notes);
                    ++rendered;
                }
    }
    EXPECT_EQ (rendered, 24 * 4 * 5 * 4);
}

// Feeds values outside the valid ranges into each numeric setting at once. Notes must keep the
// usual limits, measured against the clamped length and not the one asked for.
TEST (PerformanceInvariants, BrokenSettingsAreClampedNotTrusted)
{
    const auto events = voicedProgression (5, 4, 1, 0.62f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float badKnobs[] = { nan, -4.0f, 9.0f, std::numeric_limits<float>::infinity() };
    const double badTempos[] = { std::nan (""), -1.0, 0.0, 1.0e9 };
    const int badLengths[] = { -3, 0, 17, 1000 };
    const int badShifts[] = { -9, 9, INT32_MIN, INT32_MAX };
    for (int i = 0; i < 4; ++i)
        for (int style = -1; style <= 4; ++style)
        {
            PerformanceParams p;
            p.bassStyle = static_cast<BassStyle> (style);
            p.energyArc = static_cast<EnergyArc> (style * 3);
            p.motion = badKnobs[i];
            // Shifted by one, so motion and feel never carry the same bad value in a render.
            p.feel = badKnobs[(i + 1) % 4];
            p.bpm = badTempos[i];
            p.lengthBars = badLengths[i];
            p.octaveShift = badShifts[i];
            // A remainder keeps the sign in C++: INT32_MIN % 12 is -8, so the key must be folded
            // into 0 to 11 before it is used.
            p.keyPc = INT32_MIN + i;
            p.scale = static_cast<ScaleType> (40 - 20 * i);
            p.mood = static_cast<MoodType> (-7 * i);
            // Lengths -3 and 0 become 1 bar, or 4 beats, although the progression was built for 4
            // bars; 17 and 1000 become 16 bars, or 64 beats.
            const double total = 4.0 * std::clamp (badLengths[i], 1, 16);
            for (const auto& n : PerformanceEngine::renderPerformance (events, p))
            {
                EXPECT_GE (n.midiNote, 24);
                EXPECT_LE (n.midiNote, 108);
                EXPECT_GE (n.velocity, 24);
                EXPECT_LE (n.velocity, 125);
                EXPECT_GE (n.startBeat, 0.0);
                // A note is cut 0.005 beats before the end but keeps at least 0.04. With a total
                // of 4, one that starts at 3.97 may therefore last until 4.01.
                EXPECT_LE (n.startBeat + n.durationBeats, std::max (total - 0.005, n.startBeat + 0.04) + 1e-9);
                EXPECT_GT (n.durationBeats, 0.0);
            }
        }
}

namespace
{
// What every note of any render keeps: ranges, a finite start inside the progression and inside the
// slot that made it (the top line may start a thousandth early), a positive length, the result order.
void expectSoundRender (const std::vector<PerformedNote>& notes, const std::vector<ChordEvent>& events, double total,
                        const std::string& context)
{
    for (std::size_t k = 0; k < notes.size(); ++k)
    {
        const auto& n = notes[k];
        // These two stop the helper at once, because the index is used on the next lines to look
        // up the slot. ASSERT macros return from the function, which is why it returns void.
        ASSERT_GE (n.slotIndex, 0) << context;
        ASSERT_LT (n.slotIndex, static_cast<int> (events.size())) << context;
        const auto& slot = events[static_cast<std::size_t> (n.slotIndex)];
        // An enum can hold a number that is none of its names, so the stem is checked against all
        // three.
        EXPECT_TRUE (n.stem == StemType::chords || n.stem == StemType::bass || n.stem == StemType::topline) << context;
        EXPECT_GE (n.midiNote, 24) << context;
        EXPECT_LE (n.midiNote, 108) << context;
        EXPECT_GE (n.velocity, 24) << context;
        EXPECT_LE (n.velocity, 125) << context;
        EXPECT_TRUE (std::isfinite (n.startBeat)) << context;
        EXPECT_GE (n.startBeat, 0.0) << context;
        EXPECT_LE (n.startBeat, total - 0.03) << context;
        // For a slot at beat 2 the earliest start is 1.999; for one at beat 0 the limit stays 0,
        // so the early start never goes below zero.
        EXPECT_GE (n.startBeat, std::max (0.0, slot.startBeat - 0.001) - 1e-9) << context;
        // The end of the slot is excluded: a note on that beat belongs to the next one.
        EXPECT_LT (n.startBeat, slot.startBeat + slot.durationBeats) << context;
        EXPECT_TRUE (std::isfinite (n.durationBeats)) << context;
        EXPECT_GT (n.durationBeats, 0.0) << context;
        // Cut 0.005 before the end, unless that leaves less than the shortest note.
        EXPECT_LE (n.startBeat + n.durationBeats, std::max (total - 0.005, n.startBeat + 0.04) + 1e-9) << context;
        if (k > 0)
        {
            const auto before = std::llround (notes[k - 1].startBeat * 1e6);
            const auto now = std::llround (n.startBeat * 1e6);
            EXPECT_TRUE (before < now || (before == now && notes[k - 1].midiNote <= n.midiNote)) << context;
        }
    }
}

std::string settingsName (const PerformanceParams& p)
{
    // The first name is made a std::string so that the additions after it join text instead of
    // adding pointers.
    return std::string (PerformanceEngine::getPlayStyleName (p.playStyle)) + "/" + PerformanceEngine::getArpPatternName (p.arpPattern)
         + "/" + PerformanceEngine::getToplineModeName (p.topline) + " motion " + std::to_string (p.motion)
         + " seed " + std::to_string (p.seed);
}
} // namespace

// Goes through each play style with the top-line modes and three motion settings, while the seed
// varies the bass style, arc, octave shift, key, mood and tempo.
TEST (PerformanceInvariants, EveryPlayStylePatternAndTopLineStaysInRangeAndRepeats)
{
    int rendered = 0;
    for (std::uint32_t seed = 1; seed <= 10; ++seed)
    {
        // Multiplying by 5 before the remainder gives ten different lengths, from 3 bars at seed
        // 10 to 16 at seed 3.
        const int bars = 1 + static_cast<int> ((seed * 5) % 16);
        const auto events = voicedProgression (seed + 100, bars, static_cast<int> (seed % 4), 0.62f);
        for (int style = 0; style <= 5; ++style)
        {
            // The seven patterns are tried for styles 1, 4 and 5 only; the other styles run once
            // with pattern 0.
            const bool rolling = style == 1 || style == 4 || style == 5;
            for (int pattern = 0; pattern <= (rolling ? 6 : 0); ++pattern)
                for (int topline = 0; topline <= 3; ++topline)
                    for (float knob : { 0.0f, 0.5f, 1.0f })
                    {
                        PerformanceParams p;
                        p.playStyle = static_cast<PlayStyle> (style);
                        p.arpPattern = static_cast<ArpPattern> (pattern);
                        p.topline = static_cast<ToplineMode> (topline);
                        p.bassStyle = static_cast<BassStyle> (seed % 4);
                        p.energyArc = static_cast<EnergyArc> (seed % 5);
                        p.motion = knob;
                        // Wraps the value back below 1 and so separates feel from motion: knob 0.5
                        // with seed 2 gives 1.24 and leaves 0.24.
                        p.feel = std::fmod (knob + 0.37f * static_cast<float> (seed), 1.0f);
                        p.octaveShift = static_cast<int> (seed % 5) - 2;
                        p.keyPc = static_cast<int> (seed % 12);
                        p.mood = static_cast<MoodType> (seed % 12);
                        p.lengthBars = bars;
                        p.bpm = 40.0 + 20.0 * seed;
                        p.seed = seed * 2654435761u;

                        const auto notes = PerformanceEngine::renderPerformance (events, p);
                        expectSoundRender (notes, events, 4.0 * bars, settingsName (p));
                        expectIdenticalNotes (PerformanceEngine::renderPerformance (events, p), notes);
                        ++rendered;
                    }
        }
    }
    // Three styles with 7 patterns and three with 1 make 24 pairs; times 10 seeds, 4 top lines and
    // 3 knobs that is 2880 renders.
    EXPECT_EQ (rendered, 10 * (3 * 7 + 3) * 4 * 3);
}

// Hand-made voicings of one to eight notes and slots up to the whole progression: every loop ends
// with its slot, and the notes stay sound.
TEST (PerformanceInvariants, LongSlotsAndOddVoicingsFinish)
{
    // One and two notes leave little or nothing between bass and top, eight is a crowded chord,
    // and the last has a gap of 66 semitones and lies near both ends of the allowed range.
    const std::vector<std::vector<int>> voicings { { 40 }, { 40, 52 }, { 36, 55, 60, 64, 67, 71, 74, 77 }, { 30, 96, 100 } };
    // 64 gives one slot for all 16 bars. 33.5 gives a second slot that runs to beat 67, past the
    // end of the progression. 0.3 gives slots that are over almost at once.
    for (double beats : { 64.0, 33.5, 0.3 })
        for (const auto& voices : voicings)
        {
            std::vector<ChordEvent> events;
            for (double at = 0.0; at < 64.0; at += beats)
            {
                ChordEvent e;
                e.startBeat = at;
                e.durationBeats = beats;
                for (std::size_t j = 0; j < voices.size(); ++j)
                    e.voicing.push_back ({ voices[j], 90, 0.0, j == 0 });
                events.push_back (e);
            }
            for (int style = 0; style <= 5; ++style)
                for (int pattern = 0; pattern <= 6; ++pattern)
                    for (int topline = 0; topline <= 3; ++topline)
                    {
                        PerformanceParams p;
                        p.playStyle = static_cast<PlayStyle> (style);
                        p.arpPattern = static_cast<ArpPattern> (pattern);
                        p.topline = static_cast<ToplineMode> (topline);
                        p.motion = 0.9f;
                        p.feel = 0.9f;
                        p.lengthBars = 16;
                        // The digits keep the combinations apart, so each one has its own seed and
                        // can be found again from it.
                        p.seed = static_cast<std::uint32_t> (style * 100 + pattern * 10 + topline);
                        const auto notes = PerformanceEngine::renderPerformance (events, p);
                        expectSoundRender (notes, events, 64.0, settingsName (p) + " slot " + std::to_string (beats));
                        // A generous ceiling that catches a loop adding notes without moving on:
                        // one voice allows fewer than 768 + 512 = 1280 notes, eight voices fewer
                        // than 6656.
                        EXPECT_LT (notes.size(), 64u * 4u * 3u * voices.size() + 64u * 8u);
                    }
        }
}

// Takes the play style, pattern and top line one step below and above their valid values, together
// with the bad knobs. The full set of note checks still applies, including that each note lies
// inside its slot.
TEST (PerformanceInvariants, BrokenKnobsAndSettingsStillRenderEveryStyle)
{
    const auto events = voicedProgression (9, 4, 2, 0.62f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float badKnobs[] = { nan, -4.0f, 9.0f, std::numeric_limits<float>::infinity() };
    for (int style = -1; style <= 6; ++style)
        for (int pattern : { -1, 0, 4, 6, 7 })
            for (int topline : { -1, 1, 2, 3, 4 })
                for (int i = 0; i < 4; ++i)
                {
                    PerformanceParams p;
                    p.playStyle = static_cast<PlayStyle> (style);
                    p.arpPattern = static_cast<ArpPattern> (pattern);
                    p.topline = static_cast<ToplineMode> (topline);
                    p.motion = badKnobs[i];
                    p.feel = badKnobs[(i + 1) % 4];
                    // NaN and a huge tempo fail in different ways: the first slips through
                    // comparisons, the second makes any time in milliseconds very long in beats.
                    p.bpm = i == 0 ? std::nan ("") : 1.0e9;
                    p.lengthBars = 4;
                    // Four bars make 16 beats. The context string asks for the names of
                    // out-of-range settings as well, so those lookups are exercised too.
                    expectSoundRender (PerformanceEngine::renderPerformance (events, p), events, 16.0, settingsName (p));
                }
}
