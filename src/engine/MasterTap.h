// What the engine takes from the patch's master: every finished block for the recorder and the
// page's tap, and the act fade every master follows.
#pragma once

#include "engine/MasterRecorder.h"
#include "engine/StereoTapSlot.h"
#include "node/NodeRoles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace pelun::sulvo
{

class MasterTap
{
public:
    using StereoTap = MasterBusNode::StereoTap;

    /** Readies a master built for the patch: the fade where the others stand, and the tap, which
        passes its blocks on only while node is the recording master. Message thread, before the
        node's first block. */
    void attach (MasterBusNode& master, const juce::AudioProcessor* node);

    /** The master whose blocks are recorded (the one wired to the output), or null. */
    void setRecordingMaster (const juce::AudioProcessor* node) noexcept
    {
        recordingMaster.store (node, std::memory_order_release);
    }
    /** A master leaving the graph stops being the recording master. */
    void forget (const juce::AudioProcessor* node) noexcept;

    /** Page: the level (0..1; non-finite: 1) every master ramps to over fadeMs, and where masters
        created later start. Message thread; the caller hands in the masters there are. */
    template <typename Masters>
    void setActFade (float level, float fadeMs, const Masters& masters)
    {
        actFadeLevel = std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 1.0f;
        for (auto* master : masters)
            master->setActFade (actFadeLevel, fadeMs);
    }

    /** Every finished block of the recording master. Audio thread. */
    void handleStereoTap (const float* left, const float* right, int numSamples) noexcept;

    juce::int64 getTappedSampleCount() const noexcept { return tappedSamples.load(); }

    /** Gets every block the tap takes before the recorder does, even while its lock is busy. Its
        callable runs on the audio thread: it must not wait or allocate. Set and clear it at any time
        on the message thread. */
    StereoTapSlot onMasterTap;

    /** Copies the last recording into a deck track under the recorder's storage lock, once, at the
        take's rate; false without a deck or a take of at least 256 frames. Message thread. */
    bool sendLastRecording (DeckTrackNode* deck, const juce::String& trackId, const juce::String& name);

    MasterRecorder& getRecorder() noexcept { return recorder; }
    const MasterRecorder& getRecorder() const noexcept { return recorder; }

private:
    // Written by the message thread, read by every master's tap on the audio thread.
    std::atomic<const juce::AudioProcessor*> recordingMaster { nullptr };
    std::atomic<juce::int64> tappedSamples { 0 };
    float actFadeLevel = 1.0f;                   // 0..1, for masters created later
    MasterRecorder recorder;
};

} // namespace pelun::sulvo
