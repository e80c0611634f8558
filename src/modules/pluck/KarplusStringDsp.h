// The string maths of "pluck": eight Karplus-Strong voices, each a noise-excited delay loop with
// a loop low-pass, a body resonance and, in sitar mode, a buzzing bridge. No JUCE.
#pragma once

#include "dsp/SeededRandom.h"
#include "modules/shared/SynthVoices.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelun::sulvo::pluck
{

inline constexpr std::array<synth::ParamInfo, 4> kPluckParams {{
    { "damp", 0.64f }, { "decay", 0.68f }, { "pick", 0.52f }, { "body", 0.48f },
}};
enum PluckSlot : std::size_t { dampSlot, decaySlot, pickSlot, bodySlot };
static_assert (kPluckParams[bodySlot].key == "body", "table and slots drifted apart");

using PluckParams = std::array<float, kPluckParams.size()>;

enum class Mode : int { pluck, harp, koto, sitar };
inline constexpr std::array<std::string_view, 4> kModeNames { "pluck", "harp", "koto", "sitar" };

struct KarplusVoice
{
    bool active = false;
    int writeIndex = 0;
    double delay = 200.0;                       // loop length, samples
    float loopLowpass = 0.0f;
    float bodyLow = 0.0f, bodyBand = 0.0f;
    float bridgeLow = 0.0f, bridgeBand = 0.0f;
    float age = 0.0f;                           // seconds since the note-on
    float pan = 0.0f;                           // -0.85..0.85
};

/** One block's loop settings. */
struct PluckBlock
{
    Mode mode = Mode::pluck;
    float lowpass = 0.5f;                       // loop one-pole coefficient, higher is brighter
    float feedback = 0.97f;                     // loop gain
    double lowpassDelay = 1.0;                  // the low-pass's own delay, samples
    float body = 0.48f;
    float bridgeLevel = 0.7f;
};

PluckBlock makePluckBlock (const PluckParams& params, Mode mode) noexcept;

/** How a note-on fills its line, from the mode and the "pick" knob. */
struct PluckExcitation
{
    float smoothing = 0.5f;                     // one-pole coefficient on the noise burst
    float pickFraction = 0.3f;                  // pick position as a share of the loop
    float comb = 0.42f;                         // pick-position comb coefficient
};

PluckExcitation makePluckExcitation (Mode mode, float pick) noexcept;

class KarplusStrings
{
public:
    static constexpr std::size_t numVoices = 8;

    explicit KarplusStrings (std::uint64_t seed = 1);

    void setSeed (std::uint64_t seed) noexcept { random.setSeed (seed); }

    /** Sizes the lines for the rate (allocates; not on the audio thread) and silences every voice. */
    void prepare (double sampleRate);

    /** Before a block's MIDI: note-ons of this block use this mode, octave shift and "pick". */
    void beginBlock (Mode mode, int octaveShift, float pick) noexcept;
    void noteOn (int note, int velocity) noexcept;   // velocity 1..127
    void noteOff (int) noexcept {}                   // a string rings until it dies away
    void allNotesOff() noexcept {}

    /** Adds every active string into left and right, then saturates the sum. */
    void render (const PluckBlock& block, float* left, float* right, int numSamples) noexcept;

    void endBlock() noexcept {}

    const std::array<KarplusVoice, numVoices>& getVoices() const noexcept { return voices; }
    int lineLength() const noexcept { return lineSize; }
    double maxDelay() const noexcept { return double (lineSize - 16); }
    double minDelay() const noexcept { return minLoop; }

private:
    float* lineOf (std::size_t voice) noexcept { return lines.data() + voice * std::size_t (lineSize); }

    class StringRun;
    /** Adds the count strings listed in which, in that order, into left and right. */
    template <bool Sitar>
    void renderVoices (const std::size_t* which, std::size_t count, const PluckBlock& block, float* left, float* right,
                       int numSamples) noexcept;

    std::array<KarplusVoice, numVoices> voices {};
    std::vector<float> lines;                   // numVoices lines of lineSize samples
    int lineSize = 0;                           // a power of two
    double sampleRate = 48000.0;
    double minLoop = 18.0;                      // samples
    dsp::SeededRandom random;
    Mode blockMode = Mode::pluck;
    int blockOctaveShift = 0;
    float blockPick = 0.52f;
};

} // namespace pelun::sulvo::pluck
