// The harmony library's shared vocabulary: keys, scales, moods, chord qualities, note names and
// the value records that travel between the phraser, generator, voice leader and performer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Qord
{

// Pitch classes are ints 0..11 (C = 0); anything that may have left that range is folded back.
constexpr int foldPitchClass (int x) noexcept
{
    const int r = x % 12;
    return r < 0 ? r + 12 : r;
}

enum class KeyRoot : int { C, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B };

// 0 takes the mood's scale; any value outside 0..5 behaves as major.
enum class ScaleType : int { fromMood, major, naturalMinor, dorian, phrygian, lydian };

enum class MoodType : int
{
    nostalgicLofi, darkCinematic, upliftingIndie, neoSoul, dreamySynthwave, melancholicAmbient,
    jazzLounge, deepHouse, gospelSoul, epicTrailer, tenseCyberpunk, bossaAcoustic
};

enum class ChordQuality : int
{
    major, minor, diminished, augmented, sus2, sus4, power5, maj7, min7, dom7, halfDim7, dim7,
    add9, minAdd9, maj9, min9, dom9, min11, dom7sus4, maj7Sharp11
};

// The rhythm vocabulary of the slot timeline; values outside 0..3 are clamped.
enum class PhrasingMode : int { everyBar, pushed, longSlots, syncopated };

inline constexpr std::array<const char*, 12> kFlatNames {
    "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
inline constexpr std::array<const char*, 12> kSharpNames {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// Semitones above the tonic of degrees 1..7, indexed by the resolved ScaleType (entry 0 unused).
inline constexpr std::array<std::array<int, 7>, 6> kScaleSteps {{
    { 0, 2, 4, 5, 7, 9, 11 },
    { 0, 2, 4, 5, 7, 9, 11 },
    { 0, 2, 3, 5, 7, 8, 10 },
    { 0, 2, 3, 5, 7, 9, 10 },
    { 0, 1, 3, 5, 7, 8, 10 },
    { 0, 2, 4, 6, 7, 9, 11 },
}};

struct MoodInfo { const char* name; ScaleType autoScale; };
inline constexpr std::array<MoodInfo, 12> kMoods {{
    { "Nostalgic / Lo-Fi",         ScaleType::major },
    { "Dark / Cinematic",          ScaleType::naturalMinor },
    { "Uplifting / Indie",         ScaleType::major },
    { "Neo-Soul / Lush",           ScaleType::dorian },
    { "Dreamy / Synthwave",        ScaleType::lydian },
    { "Melancholic / Ambient",     ScaleType::naturalMinor },
    { "Jazz / Late-Night Lounge",  ScaleType::major },
    { "Deep House / Club",         ScaleType::dorian },
    { "Gospel / Soulful R&B",      ScaleType::major },
    { "Epic / Orchestral Trailer", ScaleType::naturalMinor },
    { "Tense / Cyberpunk",         ScaleType::phrygian },
    { "Bossa / Warm Acoustic",     ScaleType::major },
}};

// Moods that admit half-diminished and chromatic passing chords more readily.
constexpr bool isExtendedHarmonyMood (MoodType m) noexcept
{
    return m == MoodType::neoSoul || m == MoodType::jazzLounge || m == MoodType::gospelSoul
        || m == MoodType::bossaAcoustic;
}

struct QualityInfo
{
    const char* name;
    const char* suffix;
    std::array<int, 6> intervals;   // semitones above the root; the first `size` are used
    int size;
};
inline constexpr std::array<QualityInfo, 20> kQualities {{
    { "Major",                  "",        { 0, 4, 7 },              3 },
    { "Minor (m)",              "m",       { 0, 3, 7 },              3 },
    { "Diminished (dim)",       "dim",     { 0, 3, 6 },              3 },
    { "Augmented (aug)",        "aug",     { 0, 4, 8 },              3 },
    { "Suspended 2nd (sus2)",   "sus2",    { 0, 2, 7 },              3 },
    { "Suspended 4th (sus4)",   "sus4",    { 0, 5, 7 },              3 },
    { "Open 5th (5)",           "5",       { 0, 7, 12 },             3 },
    { "Major 7th (maj7)",       "maj7",    { 0, 4, 7, 11 },          4 },
    { "Minor 7th (m7)",         "m7",      { 0, 3, 7, 10 },          4 },
    { "Dominant 7th (7)",       "7",       { 0, 4, 7, 10 },          4 },
    { "Half-Diminished (m7b5)", "m7b5",    { 0, 3, 6, 10 },          4 },
    { "Diminished 7th (dim7)",  "dim7",    { 0, 3, 6, 9 },           4 },
    { "Major add9",             "add9",    { 0, 4, 7, 14 },          4 },
    { "Minor add9",             "m(add9)", { 0, 3, 7, 14 },          4 },
    { "Major 9th (maj9)",       "maj9",    { 0, 4, 7, 11, 14 },      5 },
    { "Minor 9th (m9)",         "m9",      { 0, 3, 7, 10, 14 },      5 },
    { "Dominant 9th (9)",       "9",       { 0, 4, 7, 10, 14 },      5 },
    { "Minor 11th (m11)",       "m11",     { 0, 3, 7, 10, 14, 17 },  6 },
    { "Dominant 7sus4",         "7sus4",   { 0, 5, 7, 10 },          4 },
    { "Lydian maj7#11",         "maj7#11", { 0, 4, 7, 11, 18 },      5 },
}};

// The table row a quality reads; values outside the table behave as major.
constexpr const QualityInfo& qualityInfo (ChordQuality q) noexcept
{
    const int i = static_cast<int> (q);
    return kQualities[i >= 0 && i < static_cast<int> (kQualities.size()) ? static_cast<std::size_t> (i) : 0];
}

struct ChordSpec
{
    int rootPc = 0;
    int bassPc = 0;                     // equal to rootPc in root position
    ChordQuality quality = ChordQuality::major;
    int scaleDegree = 0;                // 0..6 of the resolved scale; -1 for a chromatic chord
    bool borrowed = false;

    // Root name and suffix, then "/" and the bass when the two differ as pitch classes.
    std::string getDisplayName (bool preferFlats) const;
    std::vector<int> getIntervalStructure() const;
};

struct VoicedNote
{
    int midiNote = 60;
    int velocity = 90;                  // 1..127
    double offsetBeats = 0.0;           // onset after the slot's start
    bool isBass = false;
};

struct ChordEvent
{
    int slotIndex = 0;
    ChordSpec chord;
    double startBeat = 0.0;
    double durationBeats = 4.0;
    bool anticipated = false;
    bool passing = false;
    bool locked = false;
    std::vector<VoicedNote> voicing;    // bass first, then the upper notes ascending
};

// Defaults are the harmony node's starting settings.
struct GenerationParams
{
    KeyRoot keyPc = KeyRoot::D;
    ScaleType scale = ScaleType::lydian;
    MoodType mood = MoodType::melancholicAmbient;
    PhrasingMode phrasing = PhrasingMode::longSlots;
    float spice = 0.56f;                // 0..1
    float spread = 0.62f;               // 0..1
    int lengthBars = 4;                 // 1..16
    double bpm = 88.0;
    std::uint32_t seed = 0;             // 0: each operation takes a fresh seed from the system
};

} // namespace Qord
