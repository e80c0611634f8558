// The graph node of "poly": turns descriptors into atomics and a block's MIDI and knobs into the
// voice maths of PolyAnalogDsp.
#pragma once

#include "node/SulvoNodeBase.h"
#include "modules/poly/PolyAnalogDsp.h"
#include "modules/shared/SynthNodeSupport.h"

#include <atomic>
#include <cstdint>

namespace pelun::sulvo
{

class PolyAnalogNode final : public SulvoNodeBase
{
public:
    using Voice = poly::PolyVoice;

    /** Fresh voices start at random phases; this one seeds them from the system's generator. */
    explicit PolyAnalogNode (SharedMusicalContext& context);
    /** Reproducible phases, for tests. */
    PolyAnalogNode (SharedMusicalContext& context, std::uint64_t seed);
    ~PolyAnalogNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Audio thread only, or while no block runs (tests). */
    const poly::PolySynth& synth() const noexcept { return voices; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    poly::PolySynth voices;
    std::atomic<int> wave { int (poly::Wave::saw) };
    std::atomic<int> mode { int (poly::Mode::pluck) };
    synth::AtomicCustomEnvelope customEnv;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PolyAnalogNode)
};

} // namespace pelun::sulvo
