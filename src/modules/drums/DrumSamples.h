// User samples of "drums" pads: the decoded, normalised data with its overview peaks, and the
// per-pad voice that plays it.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>
#include <vector>

namespace pelun::sulvo::drums
{

/** Immutable once published. */
struct SampleData
{
    std::vector<float> left, right;   // peak-normalised; a mono file fills both
    double sampleRate = 48000.0;
    juce::String name;
    std::array<float, 32> peaks {};   // 0.04..1

    int numFrames() const noexcept { return (int) left.size(); }
};

using SampleRef = std::shared_ptr<const SampleData>;

inline constexpr double kMaxSampleSeconds = 6.0;

/** The rates a pad sample may claim: a header's rate sets the length limit, so a wild one would
    ask for gigabytes. */
inline constexpr double kMinSampleRate = 8000.0, kMaxSampleRate = 768000.0;

/** Decodes at most the first 6 seconds of a reader, normalises and analyses them; null when there
    is no reader, its rate lies outside kMinSampleRate..kMaxSampleRate, the audio holds 16 frames or
    fewer, or the read fails. An uncompressed file gives no more frames than its bytes can hold,
    whatever its header claims. Message thread. */
SampleRef decodeSample (juce::AudioFormatReader* reader, const juce::String& name);

/** The file-name part of a path-like text without its extension; "Sample" when that is empty. */
juce::String sampleNameFromText (const juce::String& text);

/** Plays one pad's sample; holds its own reference, so a replaced slot never cuts a hit. */
struct SampleVoice
{
    bool active = false;
    bool reversed = false;
    int start = 0;
    SampleRef sample;
    double position = 0.0;
    float envelope = 0.0f;
    float velocity = 0.9f;

    /** A hit with the pad's start fraction (0..0.75) and direction. Takes a reference only. */
    void hit (const SampleRef& data, float startFraction, bool reverse, float v) noexcept;

    /** Adds one frame to (left, right) with the pad's gains; step is the frame advance per output
        sample before the direction, envFactor the envelope's per-sample decay. */
    void renderSample (float& left, float& right, float gainL, float gainR, double step, float envFactor) noexcept;

    /** Inactive and without data: the voice no longer holds a reference. */
    void reset() noexcept;
};

} // namespace pelun::sulvo::drums
