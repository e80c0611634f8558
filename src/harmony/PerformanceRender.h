// What one performance render shares between its stems: the settings as used, the generator, and
// the rules every stem plays by (velocity, swing, energy, emission).
#pragma once

#include "harmony/PerformanceEngine.h"

#include <vector>

namespace Qord
{

// One voiced slot as the stems see it.
struct RenderSlot
{
    const ChordEvent& event;
    const ChordEvent& following;    // the next slot; the first one after the last
    int index;                      // position in the slot list
    double start, duration;         // beats
    double end;                     // start + duration, at most the total
    float energy;                   // the arc's factor at the slot's start
    int bass;                       // the first voiced note
    std::vector<int> upper;         // the other voices, or the bass plus an octave
};

// One note of the top line's motif.
struct MotifHit
{
    double time;                    // beats within the 16-beat cycle
    double length;                  // beats
    int degree;                     // scale steps from the slot's anchor note
    bool accent;                    // on a bar line or half-bar: drawn onto a chord tone
};

class PerformanceRender
{
public:
    PerformanceRender (const PerformanceParams& params, Rng& rng);

    // The arc's factor at a beat of the progression.
    float energyAt (double beat) const noexcept;

    // base times the energy plus a scatter of one unit float, rounded and kept in 28..122.
    int velocity (int base, float energy);

    // Onsets near an off-beat eighth are pushed late in proportion to the feel.
    double swung (double onset) const noexcept;

    // Stores a note after trimming it to the progression, shifting and folding it into 24..108.
    void emit (StemType stem, int slotIndex, int note, int velocity, double start, double duration);

    // A time in milliseconds at the render's tempo.
    double msToBeats (double ms) const noexcept { return ms * beatsPerMs; }

    const PerformanceParams& params;
    Rng& rng;
    const double total;             // beats
    const double beatsPerMs;
    const float motion, feel;       // 0..1
    const float scatter;            // velocity scatter, 1..8.5
    const ScalePitchClasses scale;
    const int shiftSemitones;

    // The render's opening words: first evolving arpeggio pattern (1..5), strum base and stab
    // pattern (0..2).
    int arpStart = 1, strumBase = 0, stabPattern = 0;

    // The top line's rhythm over one 16-beat cycle, drawn once before the slots.
    std::vector<MotifHit> motif;

    std::vector<PerformedNote> notes;
};

// Slot i of a list (which must have a voicing) as the stems see it.
RenderSlot makeRenderSlot (const PerformanceRender& render, const std::vector<ChordEvent>& events, std::size_t i);

// Per voiced slot, in this order.
void renderBassStem (PerformanceRender& render, const RenderSlot& slot);
void renderChordStem (PerformanceRender& render, const RenderSlot& slot);
void renderTopline (PerformanceRender& render, const RenderSlot& slot);

// The style a slot's chords are played in: the setting, or Breathing's choice for the slot.
PlayStyle chordStyleFor (const PerformanceRender& render, const RenderSlot& slot) noexcept;

// The rolling chord styles: notes that ring to the slot's end, or short gated arpeggio notes.
void renderRolling (PerformanceRender& render, const RenderSlot& slot, bool arpeggio);

// Once per render, before the slots.
void prepareTopline (PerformanceRender& render);

} // namespace Qord
