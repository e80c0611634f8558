/*
 * Turns an audio reader into normalised stereo data with a peak overview, and plays that data
 * frame by frame. decodeSample fills a new object and returns it as a pointer to const, so voices
 * can share it without copying. SampleVoice::hit must come before renderSample, which reads
 * through the reference without checking it and clears active at the end of the sound.
 */
#include "modules/drums/DrumSamples.h"

#include "io/AudioReadLimits.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::drums
{

SampleRef decodeSample (juce::AudioFormatReader* reader, const juce::String& name)
{
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    // A reader that reports no rate is taken as 48 kHz, for the length limit as for playback.
    const auto rate = reader->sampleRate > 0.0 ? reader->sampleRate : 48000.0;
    if (! (rate >= kMinSampleRate && rate <= kMaxSampleRate))
        return {};
    // Compressed formats are bounded by the time limit alone: six seconds stay small at any rate.
    const auto frames = (int) framesToDecode (*reader, (juce::int64) (kMaxSampleSeconds * rate));
    if (frames <= 16)
        return {};

    // Channels beyond the second are ignored. With one channel, l and r below point to the same
    // data, so both sides get it.
    const auto channels = reader->numChannels >= 2 ? 2 : 1;
    juce::AudioBuffer<float> buffer (channels, frames);
    if (! reader->read (&buffer, 0, frames, 0, true, true))
        return {};

    const auto* l = buffer.getReadPointer (0);
    const auto* r = buffer.getReadPointer (channels - 1);
    // The floor keeps the division below away from zero. A peak of 0.6 gives gain 1.5, 0.3 gives
    // the capped 2, and 1.0 gives 0.9.
    float peak = 0.001f;
    for (int i = 0; i < frames; ++i)
        peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
    // A quiet file is raised at most 6 dB; a silent one keeps its level.
    const float gain = peak > 0.001f ? std::min (0.9f / peak, 2.0f) : 1.0f;

    auto data = std::make_shared<SampleData>();
    data->left.resize ((std::size_t) frames);
    data->right.resize ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        data->left[(std::size_t) i] = l[i] * gain;
        data->right[(std::size_t) i] = r[i] * gain;
    }
    data->sampleRate = rate;
    data->name = name;

    // At least one frame per bucket: a 20-frame file fills 20 peaks, and the other 12 find no
    // frames and get the 0.04 minimum.
    const int bucket = std::max (frames / (int) data->peaks.size(), 1);
    for (int j = 0; j < (int) data->peaks.size(); ++j)
    {
        float p = 0.0f;
        for (int k = j * bucket; k < std::min ((j + 1) * bucket, frames); ++k)
            p = std::max ({ p, std::abs (data->left[(std::size_t) k]), std::abs (data->right[(std::size_t) k]) });
        data->peaks[(std::size_t) j] = std::clamp (p, 0.04f, 1.0f);
    }
    return data;
}

juce::String sampleNameFromText (const juce::String& text)
{
    // Both separators are cut, and only the last extension: "drums/kick.old.wav" gives "kick.old",
    // while ".wav" leaves nothing and becomes "Sample".
    const auto file = text.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    const auto dot = file.lastIndexOfChar ('.');
    const auto stem = dot >= 0 ? file.substring (0, dot) : file;
    return stem.isEmpty() ? juce::String ("Sample") : stem;
}

void SampleVoice::hit (const SampleRef& data, float startFraction, bool reverse, float v) noexcept
{
    // Needs non-null data. The assignment drops the previous reference, which frees that sample on
    // this thread if nothing else holds it.
    sample = data;
    reversed = reverse;
    const auto n = data->numFrames();
    // Keeps at least 32 frames after the start, or the whole sample when it is shorter.
    start = std::clamp ((int) ((float) n * startFraction), 0, std::max (n - 32, 0));
    // Reverse play runs from the last frame down to start, so the start fraction trims the head of
    // the file in both directions.
    position = reversed ? (double) (n - 1) : (double) start;
    envelope = 1.0f;
    velocity = v;
    active = true;
}

void SampleVoice::renderSample (float& left, float& right, float gainL, float gainR, double step, float envFactor) noexcept
{
    const auto& d = *sample;
    const auto n = d.numFrames();
    // Tested before reading: forward play stops at the last frame because interpolation needs a
    // following one. The ending call adds nothing and keeps the reference until the next hit or
    // reset.
    if ((reversed && position <= (double) start) || (! reversed && position >= (double) (n - 1)) || envelope < 0.0006f)
    {
        active = false;
        return;
    }
    const auto i = std::clamp ((int) position, 0, n - 1);
    const auto j = std::min (i + 1, n - 1);
    const auto fr = (float) (position - (double) i);
    const auto li = d.left[(std::size_t) i], ri = d.right[(std::size_t) i];
    // Linear interpolation: position 10.25 takes 0.75 of frame 10 and 0.25 of frame 11.
    const auto lx = li + fr * (d.left[(std::size_t) j] - li);
    const auto rx = ri + fr * (d.right[(std::size_t) j] - ri);
    const auto g = velocity * envelope * 0.88f;
    left += lx * gainL * g;
    right += rx * gainR * g;
    position += reversed ? -step : step;
    envelope *= envFactor;
}

void SampleVoice::reset() noexcept
{
    // start and reversed can stay, since hit sets both.
    active = false;
    sample.reset();
    position = 0.0;
    envelope = 0.0f;
    velocity = 0.9f;
}

} // namespace pelun::sulvo::drums
