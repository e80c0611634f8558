// The graph node of "pluck": turns descriptors into atomics and a block's note-ons and knobs into
// the string maths of KarplusStringDsp.
#pragma once

#include "node/SulvoNodeBase.h"
#include "modules/pluck/KarplusStringDsp.h"
#include "modules/shared/SynthNodeSupport.h"

#include <atomic>
#include <cstdint>

namespace pelun::sulvo
{

class KarplusStringNode final : public SulvoNodeBase
{
public:
    using Voice = pluck::KarplusVoice;

    /** The excitation noise is seeded from the system's generator. */
    explicit KarplusStringNode (SharedMusicalContext& context);
    /** Reproducible excitation, for tests. */
    KarplusStringNode (SharedMusicalContext& context, std::uint64_t seed);
    ~KarplusStringNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Audio thread only, or while no block runs (tests). */
    const pluck::KarplusStrings& strings() const noexcept { return voices; }

private:
    /** Sizes the delay lines for the rate (allocates; the graph calls it off the audio thread). */
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    pluck::KarplusStrings voices;
    std::atomic<int> mode { int (pluck::Mode::pluck) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KarplusStringNode)
};

} // namespace pelun::sulvo
