// The performance settings and the timed notes the renderer makes of a voiced progression.
#pragma once

#include "harmony/HarmonyTypes.h"

#include <cstdint>

namespace Qord
{

enum class PlayStyle : int { sustained, brokenRoll, guitarStrum, rhythmicStabs, morphingArp, breathing };

enum class ArpPattern : int { autoEvolve, insideOut, topPivot, dyadRoll, cascade, poly3to4, organicDrift };

enum class BassStyle : int { anchor, pedalPoint, walking, pulse };

enum class ToplineMode : int { off, sparse, melodic, spark };

// Values outside 1..4 act as flat.
enum class EnergyArc : int { flat, swell, crescendo, breathing, pulse };

// The harmony node plays stem k on MIDI channel k.
enum class StemType : int { chords = 1, bass = 2, topline = 3 };

// Defaults are the harmony node's starting settings.
struct PerformanceParams
{
    PlayStyle playStyle = PlayStyle::sustained;
    ArpPattern arpPattern = ArpPattern::autoEvolve;
    BassStyle bassStyle = BassStyle::anchor;
    ToplineMode topline = ToplineMode::off;
    EnergyArc energyArc = EnergyArc::flat;
    float motion = 0.48f;               // 0..1, rhythmic activity
    float feel = 0.44f;                 // 0..1, looseness: spread, swing, velocity scatter
    int octaveShift = 0;                // -2..2 octaves on every note
    int keyPc = 0;                      // 0..11
    ScaleType scale = ScaleType::fromMood;
    MoodType mood = MoodType::nostalgicLofi;
    int lengthBars = 4;                 // 1..16
    double bpm = 92.0;                  // converts milliseconds to beats
    std::uint32_t seed = 1337;          // 0 is a seed like any other here
};

struct PerformedNote
{
    int midiNote = 60;
    int velocity = 90;
    double startBeat = 0.0;             // beats from the start of the progression
    double durationBeats = 0.0;
    StemType stem = StemType::chords;
    int slotIndex = 0;                  // the slot that produced the note
};

} // namespace Qord
