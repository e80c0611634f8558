// The stem cache, the seeding of each synthesis, the plucked-string writer and the normaliser.
#include "deck/BuiltinAudioStemLibrary.h"

#include "deck/StemRecipes.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace pelun::sulvo
{
namespace
{

// Keeps every sample count of a 10-second stem an int.
constexpr double maximumRate = std::numeric_limits<int>::max() / 16;

struct StemCache
{
    StemCache()
    {
        // Making a buffer first creates JUCE's leak counter before this cache, so it is destroyed
        // after the cache's buffers at exit.
        const BuiltinAudioStemLibrary::Buffer touch;
    }

    std::mutex lock;
    std::map<std::pair<juce::String, int>, BuiltinAudioStemLibrary::SharedStem> stems;
};

StemCache& stemCache()
{
    static StemCache cache;
    return cache;
}

/** The plucked-string loop leaves a few samples below the smallest normal float; they are far
    below hearing, and arithmetic on them is slow wherever the deck lacks a denormal guard. */
void flushSubnormals (BuiltinAudioStemLibrary::Buffer& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs (x[i]) < std::numeric_limits<float>::min())
                x[i] = 0.0f;
    }
}

int clampRate (int rate) noexcept
{
    return (int) std::min ((double) std::max (rate, BuiltinAudioStemLibrary::minimumRate), maximumRate);
}

} // namespace

int BuiltinAudioStemLibrary::stemRateFor (double sampleRate) noexcept
{
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : (double) defaultRate;
    return (int) std::clamp (std::floor (rate + 0.5), (double) minimumRate, maximumRate);
}

BuiltinAudioStemLibrary::SharedStem BuiltinAudioStemLibrary::getOrCreate (const juce::String& name, double sampleRate)
{
    const int rate = stemRateFor (sampleRate);
    auto key = std::make_pair (name.isEmpty() ? juce::String (fallbackName) : name, rate);
    auto& cache = stemCache();

    {
        const std::lock_guard<std::mutex> guard (cache.lock);
        if (const auto found = cache.stems.find (key); found != cache.stems.end())
            return found->second;
    }

    // Outside the lock, so other stems can be fetched meanwhile; two callers missing the same
    // key both synthesise identical audio and the one stored last stays.
    SharedStem stem = synthesizeStem (key.first, rate);
    if (stem == nullptr)
        stem = synthesizeStem (fallbackName, rate);

    const std::lock_guard<std::mutex> guard (cache.lock);
    cache.stems[std::move (key)] = stem;
    return stem;
}

std::shared_ptr<BuiltinAudioStemLibrary::Buffer> BuiltinAudioStemLibrary::synthesizeStem (const juce::String& name, int sampleRate)
{
    const std::string_view wanted (name.toRawUTF8());
    for (const auto& recipe : stems::stemRecipes())
    {
        if (recipe.name != wanted)
            continue;

        // Seeded from the name alone, so a stem never depends on what was synthesised before.
        juce::Random random ((juce::int64) ((juce::uint64) name.hashCode64() ^ 0x517cc1b727220a95ULL));
        auto stem = recipe.render (clampRate (sampleRate), random);
        flushSubnormals (*stem);
        return stem;
    }

    return {};
}

void BuiltinAudioStemLibrary::addKarplusNote (Buffer& buffer, int sampleRate, double startSeconds, double durationSeconds,
                                              double frequencyHz, double level, double pan, double brightness,
                                              double feedback, double bendSemitones, juce::Random& random)
{
    if (! (frequencyHz >= 30.0) || buffer.getNumChannels() < 2 || sampleRate <= 0)
        return;

    const int numSamples = buffer.getNumSamples();
    const double startPosition = startSeconds * sampleRate;
    const double wantedLength = durationSeconds * sampleRate;
    if (! (startPosition < numSamples) || ! (wantedLength >= 17.0))
        return;

    const int start = startPosition > 0.0 ? (int) startPosition : 0;
    const int length = (int) std::min ((double) (numSamples - start), std::trunc (wantedLength));
    if (length <= 16)
        return;

    const double period = sampleRate / frequencyHz;
    const int reach = std::max (4, (int) std::ceil (1.35 * period));   // room for a downward bend
    const int ringLength = reach + 4;
    std::vector<float> ring ((std::size_t) ringLength, 0.0f);

    // Excitation: one period of low-passed white noise.
    const int burst = std::min (std::max (4, (int) period), reach + 2);
    double s = 0.0;
    for (int k = 0; k < burst; ++k)
    {
        const double r = random.nextFloat();
        s = s * (1.0 - brightness) + (2.0 * r - 1.0) * brightness;
        ring[(std::size_t) k] = (float) (s * level);
    }

    const double angle = (pan * 0.5 + 0.5) * juce::MathConstants<double>::halfPi;
    const double leftGain = std::cos (angle), rightGain = std::sin (angle);
    const int releaseLength = sampleRate / 12;   // the last twelfth of a second fades out
    const bool bends = std::abs (bendSemitones) > 0.01;
    auto* left = buffer.getWritePointer (0, start);
    auto* right = buffer.getWritePointer (1, start);

    int w = 0;
    float m = 0.0f;
    for (int j = 0; j < length; ++j)
    {
        // The pitch starts bendSemitones away and settles with a time constant of 1/7.5 s.
        const double b = bends ? std::pow (2.0, bendSemitones * std::exp (-7.5 * j / sampleRate) / 12.0) : 1.0;
        const double delay = std::clamp (period / b, 3.0, (double) (reach + 1));
        double q = w - delay;
        while (q < 0.0)
            q += ringLength;
        const double whole = std::floor (q);
        const int i0 = (int) whole % ringLength;
        const int i1 = (i0 + 1) % ringLength;
        const double h = ring[(std::size_t) i0] + (ring[(std::size_t) i1] - ring[(std::size_t) i0]) * (q - whole);

        m = (float) (0.45 * m + 0.55 * h);
        ring[(std::size_t) w] = (float) (m * feedback);
        w = (w + 1) % ringLength;

        const double release = j > length - releaseLength ? (double) (length - j) / releaseLength : 1.0;
        left[j] = (float) (left[j] + release * h * leftGain);
        right[j] = (float) (right[j] + release * h * rightGain);
    }
}

void BuiltinAudioStemLibrary::finalizeStereoBuffer (Buffer& buffer, int sampleRate, float targetPeak)
{
    const int n = buffer.getNumSamples();
    const int fade = std::min (n / 8, (int) (sampleRate * 0.035));
    float peak = 0.00001f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            double gain = 1.0;
            if (i < fade)
                gain = (double) i / fade;
            else if (i > n - 1 - fade)
                gain = (double) (n - 1 - i) / std::max (1, fade);

            x[i] = (float) std::tanh (gain * x[i]);
            peak = std::max (peak, std::abs (x[i]));
        }
    }

    buffer.applyGain (std::min (targetPeak / peak, 3.0f));
}

} // namespace pelun::sulvo
