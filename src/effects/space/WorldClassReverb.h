// A stereo reverb of eight characters: predelay, a modulated all-pass diffuser, an eight-line
// feedback network mixed by a Hadamard matrix, a pitch-shifted shimmer inside the tank and a freeze
// that holds the tail at a steady level. No JUCE here.
#pragma once

#include "dsp/PrefaultedFloats.h"

#include <array>
#include <cstddef>
#include <vector>

namespace pelun::sulvo::fx
{

struct StereoSample
{
    float left = 0.0f, right = 0.0f;
};

class WorldClassReverb
{
public:
    enum Mode : int { hall, blossom, mist, nebula, plate, room, massive, voidMode, numModes };

    /** Every value but mode and frozen is used clamped to 0..1; mode is clamped to 0..7. */
    struct Params
    {
        int mode = hall;
        float decay = 0.66f, size = 0.64f, warp = 0.58f, predelay = 0.08f, shimmer = 0.0f,
              damp = 0.38f, lowcut = 0.2f, mod = 0.36f, mix = 0.58f;
        bool frozen = false;
    };

    /** Allocates and clears every line for a rate (at or below 1000 Hz: 48000). Message thread. */
    void prepare (double sampleRate);
    bool isPrepared() const noexcept { return ! arena.empty(); }
    double sampleRate() const noexcept { return rate; }

    /** Silences the reverb: every line and filter state; write indices, LFO and shimmer phases and
        the smoothed controls keep their values. Clears all lines at once. */
    void reset() noexcept;

    /** The filter and freeze states of reset(), without the lines: cheap enough for any block. */
    void resetStates() noexcept;

    /** Clears at most `budget` more samples of the lines; true once all of them are clear. Lets an
        instance that no longer sounds be silenced a little per block. */
    bool clearLines (std::size_t budget) noexcept;
    bool linesClear() const noexcept { return clearedUpTo >= arena.size(); }

    /** In place. Does nothing before prepare or for fewer than one sample. */
    void process (float* left, float* right, int numSamples, const Params& params) noexcept;

private:
    struct Line
    {
        float* data = nullptr;
        int length = 0;
        int write = 0;
    };

    static constexpr int kNetLines = 8;
    static constexpr int kStages = 4;

    struct BlockSettings;
    struct NetworkTaps;

    // The coefficient step, once per block, then the stages of one sample, in the order they run.
    BlockSettings blockSettings (const Params& params) const noexcept;
    StereoSample predelayed (const BlockSettings& b, float xL, float xR) noexcept;
    StereoSample diffused (const BlockSettings& b, StereoSample p) noexcept;
    void updateNetworkTaps (const BlockSettings& b, NetworkTaps& taps) const noexcept;
    void readNetwork (const BlockSettings& b, NetworkTaps& taps, std::array<float, kNetLines>& o) noexcept;
    StereoSample shimmered (const BlockSettings& b, float tL, float tR) noexcept;
    void writeNetwork (const BlockSettings& b, const NetworkTaps& taps, const std::array<float, kNetLines>& o,
                       const std::array<float, kNetLines>& mixed, float iL, float iR) noexcept;
    StereoSample output (const BlockSettings& b, float tL, float tR) noexcept;

    double rate = 48000.0;
    dsp::PrefaultedFloats arena;                  // every line, so that clearing is one sweep
    std::size_t clearedUpTo = 0;               // arena[0, clearedUpTo) is known to be zero

    Line preL, preR;                           // predelay (one shared write index: preL.write)
    std::array<Line, kStages> diffL {}, diffR {};
    std::array<Line, kNetLines> net {};
    Line shimL, shimR;                         // one shared write index: shimL.write
    std::array<float, kStages> diffLenA {}, diffLenB {};

    std::array<float, kNetLines> damp {}, lowState {}, dcIn {}, dcOut {};
    double shimPhaseA = 0.0, shimPhaseB = 0.25;
    float shimSmoothL = 0.0f, shimSmoothR = 0.0f;
    double diffPhase = 0.0, netPhase = 0.0;
    float inLowL = 0.0f, inLowR = 0.0f;
    float frozenLpL = 0.0f, frozenLpR = 0.0f, frozenLowL = 0.0f, frozenLowR = 0.0f;
    float toneL = 0.0f, toneR = 0.0f;
    float smSize = 0.62f, smPredelay = 0.08f, smWarp = 0.58f, smGain = 1.0f;
    bool frozenLast = false;
    float energy = 0.0f, freezeRef = 0.0f, freezeGain = 1.0f;
};

} // namespace pelun::sulvo::fx
