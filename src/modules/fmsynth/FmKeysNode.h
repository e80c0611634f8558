// The graph node of "fmsynth": turns descriptors into atomics and a block's MIDI and knobs into
// the voice maths of FmKeysDsp.
#pragma once

#include "node/SulvoNodeBase.h"
#include "modules/fmsynth/FmKeysDsp.h"
#include "modules/shared/SynthNodeSupport.h"

#include <atomic>

namespace pelun::sulvo
{

class FmKeysNode final : public SulvoNodeBase
{
public:
    using Voice = fm::FmVoice;

    explicit FmKeysNode (SharedMusicalContext& context);
    ~FmKeysNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Audio thread only, or while no block runs (tests). */
    const fm::FmSynth& synth() const noexcept { return voices; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    fm::FmSynth voices;
    std::atomic<int> timbre { int (fm::Timbre::keys) };
    synth::AtomicCustomEnvelope customEnv;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FmKeysNode)
};

} // namespace pelun::sulvo
