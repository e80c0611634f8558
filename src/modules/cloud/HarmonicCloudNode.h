// The graph node of "cloud": a 32-voice pad whose notes are small groups of slowly swelling
// sine-and-triangle voices, tone-filtered and thickened by a cross-fed two-line ensemble. It plays
// incoming notes and, while the transport runs and no note came lately, the shared chord.
#pragma once

#include "dsp/SeededRandom.h"
#include "modules/cloud/HarmonicCloudDsp.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace pelun::sulvo
{

class HarmonicCloudNode final : public SulvoNodeBase
{
public:
    using Voice = cloud::Voice;

    static constexpr std::size_t numVoices = cloud::kNumVoices;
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
    const std::array<Voice, numVoices>& voices() const noexcept { return cloudDsp.voices(); }
    std::size_t delayLineLength() const noexcept { return cloudDsp.delayLineLength(); }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;
    void playChord (float bloom, float shimmer, int mode) noexcept;

    cloud::HarmonicCloudDsp cloudDsp;
    std::atomic<int> mode { int (cloud::Mode::swell) };
    double autoTimer = 1.8;               // so the first chord comes soon after the transport starts
    double midiHold = 0.0;

    dsp::SeededRandom random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicCloudNode)
};

} // namespace pelun::sulvo
