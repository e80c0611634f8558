// The elements every built-in stem is made of: note pitches, sines and saws whose phase is frequency
// times time, event ages, one-pole and band-pass filters, noise draws and the shared render frame.
#pragma once

#include "dsp/Constants.h"
#include "dsp/Pitch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pelun::sulvo::stems
{

using StemBuffer = juce::AudioBuffer<float>;

inline constexpr double twoPi = dsp::kTwoPi;
inline constexpr double pi = dsp::kPi;

inline double mtof (double note) noexcept { return dsp::noteHzPrecise (note); }

/** sin (2π f x): the phase is frequency times time, never accumulated, even when f is modulated. */
inline double sine (double hz, double x) noexcept { return std::sin (twoPi * hz * x); }

inline double frac (double x) noexcept { return x - std::trunc (x); }
inline double saw (double x) noexcept { return 2.0 * frac (x) - 1.0; }

/** A linear attack of 1/rate seconds. */
inline double ramp (double rate, double age) noexcept { return std::min (1.0, rate * age); }

/** Age of an event placed on a loop of lengthSeconds, so that late tails wrap round to the start. */
inline double loopedAge (double t, double onset, double delay, double lengthSeconds) noexcept
{
    return std::fmod (t - onset - delay + lengthSeconds, lengthSeconds);
}

/** The note of a sequence sounding at t, one every stepSeconds; the last one rings to the end. */
struct Step
{
    int index;
    double age;   // seconds since that note began
};

inline Step steppedAge (double t, double stepSeconds, int count) noexcept
{
    const int k = std::clamp ((int) std::trunc (t / stepSeconds), 0, count - 1);
    return { k, t - k * stepSeconds };
}

/** One-pole low-pass y ← y + c (x − y); its memory is a float, the arithmetic double. */
struct OnePole
{
    float y = 0.0f;

    double operator() (double x, double c) noexcept
    {
        y = (float) (y + c * (x - y));
        return y;
    }
};

/** Constant-peak band-pass biquad in transposed direct form II. The centre is kept between 35 Hz
    and 0.42 × rate so that it stays stable at every stem rate. */
struct BandPass
{
    struct Coefficients
    {
        double b0, b2, a1, a2;
    };

    static double clampCentre (double centreHz, double rate) noexcept
    {
        return centreHz < 35.0 ? 35.0 : std::min (centreHz, 0.42 * rate);
    }

    static Coefficients make (double centreHz, double q, double rate) noexcept
    {
        const double w = twoPi * clampCentre (centreHz, rate) / rate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double norm = 1.0 + alpha;
        return { alpha / norm, -alpha / norm, -2.0 * std::cos (w) / norm, (1.0 - alpha) / norm };
    }

    double z1 = 0.0, z2 = 0.0;

    double operator() (double x, const Coefficients& c) noexcept
    {
        const double y = c.b0 * x + z1;
        z1 = -c.a1 * y + z2;        // b1 is 0
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }

    double operator() (double x, double centreHz, double q, double rate) noexcept
    {
        return (*this) (x, make (centreHz, q, rate));
    }
};

/** Noise in [-1, 1): one draw from the stem's generator each call. */
inline double noiseF (juce::Random& random) noexcept { return 2.0 * random.nextFloat() - 1.0; }
inline double noiseD (juce::Random& random) noexcept { return 2.0 * random.nextDouble() - 1.0; }

inline int frameLength (double seconds, int rate) noexcept { return (int) (seconds * rate); }

/** Renders the left channel whole, then the right: makeVoice (channel) gives a fresh sample
    function of t for each pass, so filter memories start at zero per channel and every draw of
    the left pass comes before those of the right. 40 ms linear fades close both ends. */
template <typename MakeVoice>
std::shared_ptr<StemBuffer> renderFrame (double seconds, int rate, MakeVoice&& makeVoice)
{
    const int n = frameLength (seconds, rate);
    auto buffer = std::make_shared<StemBuffer> (2, n);
    const double fadeLength = 0.04 * rate;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto voice = makeVoice (ch);
        auto* out = buffer->getWritePointer (ch);

        for (int i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            const double fade = std::min ({ 1.0, i / fadeLength, (n - 1 - i) / fadeLength });
            out[i] = (float) (voice (t) * fade);
        }
    }

    return buffer;
}

} // namespace pelun::sulvo::stems
