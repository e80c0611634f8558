// The graph node of "noise": pink-ish noise through two state-variable filters whose cutoff drifts,
// in four colours (pink, rain, crackle, wind). Sounds only while the transport runs.
#pragma once

#include "dsp/SeededRandom.h"
#include "dsp/StateVariableFilter.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace pelun::sulvo
{

namespace noise
{
inline constexpr std::array<ParamInfo, 4> kParams {{
    { "color", 0.46f }, { "reso", 0.24f }, { "drift", 0.48f }, { "level", 0.42f },
}};
enum Slot : std::size_t { colorSlot, resoSlot, driftSlot, levelSlot };

enum class Mode : int { pink, rain, crackle, wind };
inline constexpr std::array<std::string_view, 4> kModeNames { "pink", "rain", "crackle", "wind" };

struct FilterSetting
{
    double cutoffHz;                      // before the clamp below Nyquist
    double resonance;
    bool bandPass;
};

/** The filters' setting for a block: mode, knobs and the drift factor m. */
FilterSetting filterSetting (Mode mode, float color, float reso, double drift) noexcept;
} // namespace noise

class NoiseLabNode final : public SulvoNodeBase
{
public:
    /** Seeded from the system's generator. */
    explicit NoiseLabNode (SharedMusicalContext& context);
    /** Reproducible noise, for tests. */
    NoiseLabNode (SharedMusicalContext& context, std::uint64_t seed);
    ~NoiseLabNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** The cutoff the filters ran with in the last playing block, Hz. Audio thread, or tests. */
    double lastCutoffHz() const noexcept { return lastCutoff; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    std::atomic<int> mode { int (noise::Mode::pink) };
    dsp::SvfState filterL, filterR;
    float pink1 = 0.0f, pink2 = 0.0f, brown = 0.0f;
    double driftPhase = 0.0;
    double lastCutoff = 0.0;
    dsp::SeededRandom random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseLabNode)
};

} // namespace pelun::sulvo
