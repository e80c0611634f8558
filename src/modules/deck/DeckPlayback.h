// The deck's sound in plain C++: one track's window, gains, filter and rates for a block, its loop,
// one-shot and warp reads, its filter, placement and routing, and the master chain. No JUCE here.
#pragma once

#include "dsp/SpatialPlacer.h"
#include "modules/deck/WarpHeads.h"

#include <array>
#include <cstdint>

namespace pelun::sulvo::deck
{

/** A track's playing mode, as TrackRuntime::mode holds it. */
enum TrackMode : int { loopMode = 0, warpMode = 1, grainMode = 2, oneShotMode = 3 };

/** What a track keeps from block to block while it plays. */
struct TrackPlayState
{
    double playhead = 0.0;            // sample index into the buffer
    bool oneShotDone = false;
    std::array<WarpHead, 4> warpHeads {};
    bool warpHeadsReady = false;
    std::array<float, 2> lowpassStage1 {}, lowpassStage2 {}, highpassState {};
    dsp::SpatialPlacer spatial;       // the track's own place, while the deck places tracks one by one
};

/** The playhead of a (re)started track: the window's start, or reversed its last sample, at least
    32 past its start; within the audio. numFrames is at least 2. */
double restartPlayhead (float startNorm, float endNorm, bool reversed, int numFrames) noexcept;

//==============================================================================
/** The notes of one block as the deck keeps them: at most 32 entries, later ones dropped; any note-on
    with velocity, kept or not, counts as seen. */
struct BlockNotes
{
    struct Entry
    {
        bool noteOn = false, allOff = false;
        int note = 0;
        float velocity = 0.0f;        // 0..1
    };
    static constexpr int capacity = 32;

    std::array<Entry, capacity> entries {};
    int count = 0;
    bool noteOnSeen = false;

    /** velocity 0..1; a note-on of velocity 0 is a note-off. */
    void addNote (bool on, int note, float velocity) noexcept;
    void addAllOff() noexcept;
};

//==============================================================================
/** A track's settings as the block reads them, before the module-wide offsets. */
struct TrackSettings
{
    float volume = 0.8f, pan = 0.0f;
    float pitchSt = 0.0f, detuneCents = 0.0f, stretch = 1.0f, fade = 0.06f, filter = 0.5f;
    float startNorm = 0.0f, endNorm = 1.0f;
    int mode = warpMode;
    int warpAlgo = complexAlgo;
    bool reversed = false;
    double bufferRate = 48000.0;      // the rate of the track's samples
};

/** The module-wide modulation offsets, -1..1, that apply to every track. */
struct TrackOffsets
{
    float filter = 0.0f, pitch = 0.0f, volume = 0.0f, pan = 0.0f, detune = 0.0f, fade = 0.0f;
};

/** One track's values for one block, all derived from its settings: none is stored. */
struct TrackBlock
{
    double start = 0.0, end = 64.0, width = 64.0;   // the window [start, end), samples; width at least 64
    double edgeLength = 72.0;                       // samples of the raised-cosine fade at each edge
    double rate = 1.0;                              // playhead step per output sample, negative reversed
    double rateRatio = 1.0;                         // the buffer's rate over the node's
    double pitchRatio = 1.0;                        // of the track's pitch, detune and offset
    double direction = 1.0;                         // -1 reversed
    float fade = 0.06f;                             // 0..1, with the module's offset
    float gainLeft = 0.0f, gainRight = 0.0f;
    enum class Filter { none, lowPass, highPass } filter = Filter::none;
    float aLow = 0.0f, aHigh = 0.0f;                // one-pole coefficients
    int mode = warpMode;
    WarpBlock warp;                                 // warp mode only
};

/** The block's values of a track over numFrames (at least 4) samples at the node's sampleRate. Any
    setting may hold anything: what is not finite counts as its default. */
TrackBlock makeTrackBlock (const TrackSettings& settings, const TrackOffsets& offsets, int numFrames,
                           double sampleRate) noexcept;

/** A position outside the window brought into it by whole windows. */
double wrapWindow (const TrackBlock& block, double position) noexcept;

/** The two channels of a track's audio. */
struct TrackAudio
{
    const float* left = nullptr;
    const float* right = nullptr;
    int numFrames = 0;                // at least 4
};

/** Where a track's block goes: its own bus (replacing; null: none) and the main mix (adding),
    unless it plays only on its bus. */
struct TrackRoute
{
    float* mixLeft = nullptr;
    float* mixRight = nullptr;
    float* busLeft = nullptr;
    float* busRight = nullptr;
    bool busOnly = false;
};

struct GrainRun;

/** Plays numSamples of a track in loop, warp, one-shot or grain mode: read, filter, gains, the
    track's own placement when `place` is set, then the routing. Moves a playhead outside the window
    into it first, and places the warp heads when a stretching warp track has none. A grain track
    plays its `grains` and renders nothing without them. */
void renderTrack (TrackPlayState& state, const TrackAudio& audio, const TrackBlock& block,
                  const dsp::SpatialPlacer::Input* place, const TrackRoute& route, int numSamples,
                  GrainRun* grains = nullptr) noexcept;

//==============================================================================
/** The master chain's values for one block, from the knobs (0..1). */
struct MasterBlock
{
    float driveGain = 1.0f, makeUp = 1.0f, sideGain = 1.1f, level = 0.82f, aTone = 0.0f;
    bool drives = false, filters = false;
};

MasterBlock makeMasterBlock (float tone, float spread, float drive, float level, double sampleRate) noexcept;

/** Width, drive with make-up and tone on the main mix, in place. While the tone is bypassed its
    state takes the block's last frame, so that turning it down starts without a step. */
void renderMaster (std::array<float, 2>& toneState, const MasterBlock& block, float* left, float* right,
                   int numSamples) noexcept;

} // namespace pelun::sulvo::deck
