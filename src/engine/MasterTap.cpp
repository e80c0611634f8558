#include "engine/MasterTap.h"

namespace pelun::sulvo
{

void MasterTap::attach (MasterBusNode& master, const juce::AudioProcessor* node)
{
    // A master created after a fade-out starts where the fade left the others.
    master.resetActFade (actFadeLevel);
    master.setStereoTap ([this, node] (const float* left, const float* right, int numSamples)
    {
        if (recordingMaster.load (std::memory_order_acquire) == node)
            handleStereoTap (left, right, numSamples);
    });
}

void MasterTap::forget (const juce::AudioProcessor* node) noexcept
{
    auto expected = node;
    recordingMaster.compare_exchange_strong (expected, nullptr, std::memory_order_release);
}

void MasterTap::handleStereoTap (const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples > 0)
        tappedSamples.fetch_add (numSamples, std::memory_order_relaxed);
    onMasterTap.call (left, right, numSamples);
    recorder.write (left, right, numSamples);
}

bool MasterTap::sendLastRecording (DeckTrackNode* deck, const juce::String& trackId, const juce::String& name)
{
    if (deck == nullptr)
        return false;
    // One copy, straight from the storage into the track's buffer: a long take is hundreds of MB.
    return recorder.readLastRecording ([&] (const MasterRecorder::TakeView& take)
    {
        return take.frames() >= MasterRecorder::kMinRecordingFrames
            && deck->loadCopyIntoTrack (trackId, take.frames(), take.sampleRate(), name,
                                        [&take] (juce::AudioBuffer<float>& stereo) { take.copyTo (stereo); });
    });
}

} // namespace pelun::sulvo
