// The graph node of "cloud": a 32-voice pad whose notes are small groups of slowly swelling
// sine-and-triangle voices, tone-filtered and thickened by a cross-fed two-line ensemble. It plays
// incoming notes and, while the transport runs and no note came lately, the shared chord.
#pragma once

#include "dsp/SeededRandom.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelun::sulvo
{

namespace cloud
{
inline constexpr std::array<ParamInfo, 4> kParams {{
    { "bloom", 0.68f }, { "shimmer", 0.64f }, { "tone", 0.56f }, { "level", 0.78f },
}};
enum Slot : std::size_t { bloomSlot, shimmerSlot, toneSlot, levelSlot };

enum class Mode : int { swell, shimmer, cloud };
inline constexpr std::array<std::string_view, 3> kModeNames { "swell", "shimmer", "cloud" };

enum Layer : int { body = 0, octave = 1, air = 2 };
} // namespace cloud

class HarmonicCloudNode final : public SulvoNodeBase
{
public:
    struct Voice
    {
        bool active = false;
        double phase1 = 0.0, phase2 = 0.0, phase3 = 0.0;   // cycles: f, f / 2, 2 f
        double frequency = 220.0;
        float age = 0.0f;                 // seconds since the envelope started
        float delay = 0.0f;               // pre-delay still to wait, seconds
        float attack = 0.6f, release = 2.0f;
        float gain = 0.14f;
        float pan = 0.5f;                 // 0 left .. 1 right
        float lfoPhase = 0.0f, lfoRate = 0.35f;
        int layer = cloud::body;
    };

    static constexpr std::size_t numVoices = 32;
    static constexpr double midiHoldSeconds = 4.5;

    /** Seeded from the system's generator. */
    explicit HarmonicCloudNode (SharedMusicalContext& context);
    /** Reproducible voices, for tests. */
    HarmonicCloudNode (SharedMusicalContext& context, std::uint64_t seed);
    ~HarmonicCloudNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Starts the voices of one note (2 to 4 by mode). Audio thread, or while no block runs. */
    void spawnNoteVoices (float note, float velocity, float bloom, float shimmer, int mode) noexcept;

    /** Audio thread only, or while no block runs (tests). */
    const std::array<Voice, numVoices>& voices() const noexcept { return voiceBank; }
    std::size_t delayLineLength() const noexcept { return lineA.size(); }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;
    void resizeLines (double sampleRate);
    Voice& pickVoice() noexcept;
    void playChord (float bloom, float shimmer, int mode) noexcept;

    std::array<Voice, numVoices> voiceBank {};
    std::atomic<int> mode { int (cloud::Mode::swell) };
    double autoTimer = 1.8;               // so the first chord comes soon after the transport starts
    double midiHold = 0.0;

    std::vector<float> lineA, lineB;      // ensemble delay lines
    std::size_t writeIndex = 0;
    float toneL = 0.0f, toneR = 0.0f;
    double ensemblePhase = 0.0;
    float tapA = 0.0f, tapB = 0.0f;

    static constexpr int chunk = 256;     // voices are summed a chunk at a time
    std::array<float, chunk> sumL {}, sumR {};

    dsp::SeededRandom random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicCloudNode)
};

} // namespace pelun::sulvo
