// The built-in stem recipes. Each sample function runs once per channel pass (left, then right);
// the noise draws are part of each sound, so each is taken exactly where its recipe takes it.
#include "deck/StemRecipes.h"

#include "deck/BuiltinAudioStemLibrary.h"

#include <cstdint>

namespace pelun::sulvo::stems
{
namespace
{

using StemPtr = std::shared_ptr<StemBuffer>;

/** A per-channel constant: l in the left pass, r in the right. */
constexpr double lr (int ch, double l, double r) noexcept { return ch == 0 ? l : r; }

// Turns a note list into frequencies once, so the sample functions read a table instead of calling
// mtof per sample. Callers spell out N because it cannot be deduced from a bare braced list; a
// list shorter than N is padded with zeros, each converted as note 0.
template <std::size_t N>
std::array<double, N> pitchesOf (const std::array<int, N>& notes)
{
    std::array<double, N> hz {};
    for (std::size_t i = 0; i < N; ++i)
        hz[i] = mtof (notes[i]);
    return hz;
}

// Six notes start 0.94 s apart, the last at 4.7 s. The envelope runs on each note's own age a,
// while the oscillators run on the loop time t, so a new note does not restart the phase.
StemPtr feltTape (int rate, juce::Random&)
{
    // One constant sets both the frame and the length given to loopedAge; the two must stay equal
    // when the loop is resized.
    constexpr double length = 6.0;
    static const auto hz = pitchesOf<6> ({ 63, 67, 70, 74, 77, 79 });
    return renderFrame (length, rate, [] (int ch) {
        const double delay = lr (ch, 0.0, 0.012);
        return [delay] (double t) {
            double sum = 0.0;
            for (int k = 0; k < 6; ++k)
            {
                const double a = loopedAge (t, 0.94 * k, delay, length);
                const double e = ramp (65.0, a) * std::exp (-1.8 * a);
                const double f = hz[(std::size_t) k] * (1.0 + 0.0025 * std::sin (2.0 * t + k));   // tape wow
                sum += e * (0.68 * sine (f, t) + 0.22 * sine (2.0 * f, t));
            }
            return std::tanh (0.35 * sum);
        };
    });
}

// The inner lambda holds the generator by reference: a copy would leave the shared one unmoved,
// and the right pass would then repeat the left pass's noise.
StemPtr rainField (int rate, juce::Random& random)
{
    return renderFrame (5.0, rate, [&random] (int ch) {
        const double phase = lr (ch, 0.0, 0.37), dropHz = lr (ch, 1480.0, 1740.0);
        // The filter is created with the inner lambda, so each channel starts from a fresh one;
        // mutable lets the call update its state.
        return [&random, phase, dropHz, lp = OnePole {}] (double t) mutable {
            const double y = lp (noiseF (random), 0.14);
            // The decay counts in cycles, not seconds: at 1.7 cycles a second, 22 per cycle is
            // 37.4 per second. The left drop restarts every 0.588 s; the right one starts 0.37 of
            // a cycle in and first restarts at 0.63 / 1.7 = 0.37 s.
            const double drop = std::exp (-22.0 * frac (1.7 * t + phase));
            return 0.55 * y * (0.7 + 0.3 * std::sin (0.9 * t)) + 0.18 * drop * sine (dropHz, t);
        };
    });
}

StemPtr bowedGlass (int rate, juce::Random&)
{
    static const double f63 = mtof (63), f70 = mtof (70), f74 = mtof (74);
    return renderFrame (6.0, rate, [] (int ch) {
        const double phase = lr (ch, 0.0, 0.5);
        return [phase] (double t) {
            // The swell moves between 0.1 and 1 and completes one cycle in 6 s, so its level at
            // the loop's end meets its level at the start. The 6.0 repeats the frame length and
            // has to change with it.
            const double swell = 0.55 + 0.45 * std::sin (twoPi * t / 6.0 - 1.2 + phase);
            return 0.48 * swell * (0.38 * sine (f63, t)
                                   + 0.32 * sine (f70 * (1.0 + 0.003 * std::sin (1.3 * t)), t)
                                   + 0.22 * sine (f74 * (1.0 + 0.003 * std::sin (-0.9 * t)), t));
        };
    });
}

StemPtr vinylPerc (int rate, juce::Random& random)
{
    return renderFrame (4.0, rate, [&random] (int ch) {
        const double tickOffset = lr (ch, 0.0, 0.125);
        return [&random, tickOffset] (double t) {
            const double a = std::fmod (t, 0.5);
            const double accent = frac (t) < 0.5 ? 0.55 : 0.2;
            const double kick = sine (55.0 + 90.0 * std::exp (-26.0 * a), a) * std::exp (-9.0 * a) * accent;
            // Right-hand ticks fall midway between the left ones: at t = 0 the left age is 0 and
            // the right is 0.125, so the right tick starts at t = 0.125.
            const double tickAge = std::fmod (t + tickOffset, 0.25);
            // Noise is drawn on every sample, even where the decay leaves next to nothing of it;
            // skipping quiet samples would shift every later random value.
            const double tick = 0.24 * std::exp (-48.0 * tickAge) * noiseD (random);
            return kick + tick;
        };
    });
}

StemPtr celloBow (int rate, juce::Random& random)
{
    return renderFrame (8.0, rate, [&random] (int ch) {
        const double vibPhase = lr (ch, 0.0, 0.8), swellPhase = lr (ch, 0.0, 0.45);
        return [&random, vibPhase, swellPhase, lp = OnePole {}] (double t) mutable {
            const double vib = 1.0 + 0.0045 * std::sin (twoPi * 4.8 * t + vibPhase);
            const double c3 = 130.8128 * vib, c4 = 261.6256 * vib;
            const double g3 = 195.9977 * (1.0 - 0.003 * std::sin (twoPi * 4.2 * t));
            double x = 0.0;
            // Harmonics fall off as 1 / h squared, from 1 down to 0.04 at the fifth. h * h is an
            // integer, so the 1.0 is what keeps the division from truncating.
            for (int h = 1; h <= 5; ++h)
                x += (1.0 / (h * h)) * (0.55 * sine (h * c3, t) + 0.34 * sine (h * g3, t) + 0.18 * sine (h * c4, t));
            x += 0.035 * noiseF (random);
            const double y = lp (x, 0.18);
            return std::tanh (1.35 * (0.62 + 0.38 * std::sin (twoPi * t / 8.0 + swellPhase)) * y);
        };
    });
}

StemPtr kalimbaDew (int rate, juce::Random&)
{
    constexpr double length = 4.0;
    static const auto hz = pitchesOf<8> ({ 62, 69, 74, 76, 81, 74, 69, 78 });
    return renderFrame (length, rate, [] (int ch) {
        return [ch] (double t) {
            double sum = 0.0;
            for (int i = 0; i < 8; ++i)
            {
                const bool even = i % 2 == 0;
                // Even notes lean left and odd notes right: the near channel gets gain 0.92 and no
                // delay, the far one 0.52 and 8 ms. For note 3 the left channel is the far side.
                const bool farSide = ch == 0 ? ! even : even;
                const double a = loopedAge (t, 0.5 * i, farSide ? 0.008 : 0.0, length);
                const double f = hz[(std::size_t) i];
                const double g = ch == 0 ? (even ? 0.92 : 0.52) : (even ? 0.52 : 0.92);
                // The oscillators take the note's age, so each strike starts from the same phase.
                // The decays multiply, so the upper partials die first: 4.2 per second for the
                // fundamental, then 18.2 and 32.2.
                sum += ramp (180.0, a) * std::exp (-4.2 * a)
                       * (0.72 * sine (f, a) + 0.24 * std::exp (-14.0 * a) * sine (2.92 * f, a)
                          + 0.08 * std::exp (-28.0 * a) * sine (5.4 * f, a))
                       * g;
            }
            return std::tanh (0.42 * sum);
        };
    });
}

StemPtr tapeChoir (int rate, juce::Random& random)
{
    static constexpr std::array<double, 4> voices { 220.0, 329.6276, 391.9954, 493.8833 };
    return renderFrame (8.0, rate, [&random] (int ch) {
        // The sides sit 0.16 per cent below and above pitch, about 5.5 cents apart in all.
        const double detune = lr (ch, 0.9984, 1.0016);
        return [&random, ch, detune, lp = OnePole {}] (double t) mutable {
            const double wow = 1.0 + 0.0038 * std::sin (twoPi * 0.55 * t) + 0.0014 * std::sin (twoPi * 3.7 * t + ch);
            double x = 0.0;
            for (double base : voices)
            {
                const double f = base * detune * wow;
                x += 0.28 * (0.52 * sine (f, t) + 0.30 * sine (2.0 * f, t) + 0.14 * sine (3.0 * f, t)
                             + 0.05 * sine (4.0 * f, t));
            }
            x += 0.018 * noiseF (random);
            const double y = lp (x, 0.22);
            return std::tanh (1.45 * (0.68 + 0.32 * std::sin (twoPi * t / 8.0 + 0.6 * ch)) * y);
        };
    });
}

StemPtr forestWind (int rate, juce::Random& random)
{
    constexpr double length = 8.0;
    static constexpr std::array<double, 5> onsets { 0.0, 1.53, 3.06, 4.59, 6.12 };
    static const auto hz = pitchesOf<5> ({ 79, 81, 84, 86, 91 });
    return renderFrame (length, rate, [&random] (int ch) {
        const double delay = lr (ch, 0.0, 0.22);
        return [&random, ch, delay, gust = OnePole {}, slow = OnePole {}] (double t) mutable {
            const double c = 0.04 + 0.11 * (0.5 + 0.5 * std::sin (twoPi * t / 8.0 + 1.1 * ch));
            const double q = gust (noiseF (random), c);
            // slow is fed by gust, so the order of the two calls matters; subtracting its output
            // takes out the slow drift and leaves the band between the two filters.
            const double p = slow (q, 0.06);
            const double wind = 0.75 * (q - p);
            double birds = 0.0;
            // onsets sets the count, but hz is indexed alongside it without a check, so both
            // arrays must keep the same length.
            for (std::size_t i = 0; i < onsets.size(); ++i)
            {
                const double a = loopedAge (t, onsets[i], delay, length);
                birds += 0.14 * ramp (120.0, a) * std::exp (-2.6 * a)
                         * (0.7 * sine (hz[i], a) + 0.25 * sine (2.756 * hz[i], a));
            }
            return std::tanh (wind + birds);
        };
    });
}

StemPtr glacierHarp (int rate, juce::Random&)
{
    constexpr double length = 6.0;
    static const auto hz = pitchesOf<8> ({ 50, 57, 62, 66, 69, 73, 76, 81 });
    return renderFrame (length, rate, [] (int ch) {
        const double delay = lr (ch, 0.0, 0.015);
        return [ch, delay] (double t) {
            double sum = 0.0;
            for (int i = 0; i < 8; ++i)
            {
                const bool even = i % 2 == 0;
                const double a = loopedAge (t, 0.68 * i, delay, length);
                const double f = hz[(std::size_t) i];
                // Even notes lean right here and odd notes left, at 0.85 against 0.55.
                const double g = ch == 0 ? (even ? 0.55 : 0.85) : (even ? 0.85 : 0.55);
                sum += ramp (140.0, a) * std::exp (-1.45 * a)
                       * (0.66 * sine (f, a) + 0.26 * std::exp (-2.8 * a) * sine (2.0 * f, a)
                          + 0.09 * std::exp (-5.0 * a) * sine (3.0 * f, a))
                       * g;
            }
            return std::tanh (0.34 * sum);
        };
    });
}

StemPtr analogBrass (int rate, juce::Random&)
{
    return renderFrame (8.0, rate, [] (int ch) {
        const double f1 = lr (ch, 109.758, 110.242), f2 = lr (ch, 165.1104, 164.5171);
        return [f1, f2, lp = OnePole {}] (double t) mutable {
            // One envelope drives loudness and filter together. It is 0 at t = 0 and 1 at t = 4;
            // at t = 2 it is 0.5^1.35 = 0.39, which gives a level factor of 0.54 and a filter
            // coefficient of 0.13.
            const double e = std::pow (0.5 - 0.5 * std::cos (twoPi * t / 8.0), 1.35);
            const double x = (0.45 * saw (f1 * t) + 0.35 * saw (f2 * t) + 0.25 * saw (220.0 * t)) * (0.25 + 0.75 * e);
            return std::tanh (1.4 * lp (x, 0.04 + 0.24 * e));
        };
    });
}

StemPtr foleyClicks (int rate, juce::Random& random)
{
    return renderFrame (4.0, rate, [&random] (int ch) {
        return [&random, ch] (double t) {
            const int k = (int) std::floor (4.0 * t);
            const double a = t - k / 4.0;
            const double thump = k % 4 == 0 ? 0.42 * std::exp (-18.0 * a) * sine (68.0 + 40.0 * std::exp (-42.0 * a), a) : 0.0;
            // The left clicks on k = 1, 4, 7, 10, 13 and the right on k = 0, 3, 6, 9, 12, 15. The
            // pitch has its own cycle of five: k = 7 gives 1120 + 340 * 2 = 1800 Hz.
            const bool clicks = ch == 0 ? k % 3 == 1 : (k + 1) % 3 == 1;
            const double click = clicks ? 0.26 * std::exp (-65.0 * a) * sine (1120.0 + 340.0 * (k % 5), a) : 0.0;
            // Odd steps draw twice per sample, first here and then for the bed, and even steps
            // once. Swapping the two lines would hand out the random values differently and change
            // the stem.
            const double burst = k % 2 == 1 ? 0.2 * std::exp (-95.0 * a) * noiseD (random) : 0.0;
            const double bed = 0.025 * noiseD (random) * (0.5 + 0.5 * std::sin (twoPi * 2.0 * t / 4.0 + ch));
            return std::tanh (bed + thump + click + burst);
        };
    });
}

StemPtr oceanSurf (int rate, juce::Random& random)
{
    return renderFrame (10.0, rate, [&random] (int ch) {
        const double phase = lr (ch, 0.0, 0.55);
        return [&random, phase, lp = OnePole {}] (double t) mutable {
            // w is the height of the wave, 0.28 to 1 over one 10 s cycle. It drives both the
            // filter coefficient (about 0.07 to 0.17) and the gain (about 0.79 to 1.4), so the
            // surf brightens as it grows. The right channel's phase puts it about 0.88 s ahead.
            const double w = 0.28 + 0.72 * (0.5 - 0.5 * std::cos (twoPi * t / 10.0 + phase));
            const double y = lp (noiseF (random), 0.03 + 0.14 * w);
            return std::tanh ((0.55 + 0.85 * w) * y);
        };
    });
}

StemPtr rhodesChords (int rate, juce::Random&)
{
    static const std::array<std::array<double, 5>, 4> chords {
        pitchesOf<5> ({ 50, 57, 60, 64, 67 }), pitchesOf<5> ({ 43, 53, 57, 62, 64 }),
        pitchesOf<5> ({ 48, 55, 59, 62, 67 }), pitchesOf<5> ({ 45, 55, 58, 61, 64 }),
    };
    return renderFrame (8.0, rate, [] (int ch) {
        // Half a turn apart, the tremolos make one side loudest when the other is softest, so the
        // sound swings across at 3.2 Hz.
        const double tremPhase = lr (ch, 0.0, pi);
        return [tremPhase] (double t) {
            const auto [k, b] = steppedAge (t, 2.0, 4);
            double sum = 0.0;
            for (int j = 0; j < 5; ++j)
            {
                const double bj = b - 0.028 * j;   // strummed upwards
                // A note not yet strummed is skipped, since a negative age would make the
                // exponentials grow instead of decay. The fifth note enters 4 * 0.028 = 0.112 s
                // after the first.
                if (bj < 0.0)
                    continue;
                const double w = twoPi * chords[(std::size_t) k][(std::size_t) j];
                // m is the depth of the modulation at seven times the note's frequency. It fades
                // at 12.5 per second against the note's own 1.15, so the strike is bright and the
                // tail much plainer.
                const double m = ramp (320.0, bj) * std::exp (-12.5 * bj);
                sum += ramp (160.0, bj) * std::exp (-1.15 * bj)
                       * (0.65 * std::sin (w * bj + 0.55 * m * std::sin (7.0 * w * bj))
                          + 0.2 * std::exp (-2.4 * bj) * std::sin (2.0 * w * bj) + 0.08 * m * std::sin (3.0 * w * bj));
            }
            return std::tanh (0.3 * sum * (0.76 + 0.24 * std::sin (twoPi * 3.2 * t + tremPhase)));
        };
    });
}

// Builds a stem note by note instead of sample by sample: the callback mixes into a silent stereo
// buffer, and finalising runs once at the end because its gain depends on the peak of all the
// notes together.
template <typename AddNotes>
StemPtr pluckedStem (int rate, float targetPeak, const AddNotes& addNotes)
{
    auto buffer = std::make_shared<StemBuffer> (2, frameLength (6.0, rate));
    // A new AudioBuffer holds undefined samples, and the notes are added to what is there.
    buffer->clear();
    addNotes (*buffer);
    BuiltinAudioStemLibrary::finalizeStereoBuffer (*buffer, rate, targetPeak);
    return buffer;
}

// Sixteen notes start 0.365 s apart, the last at 5.475 s, inside the 6 s buffer; an eighteenth, at
// 6.205 s, would add nothing. They share one generator, so their order is part of the sound.
StemPtr nylonArp (int rate, juce::Random& random)
{
    static constexpr std::array<int, 16> notes { 45, 52, 57, 60, 64, 60, 57, 52, 41, 48, 53, 57, 60, 64, 57, 53 };
    return pluckedStem (rate, 0.8f, [&] (StemBuffer& buffer) {
        for (int i = 0; i < 16; ++i)
            BuiltinAudioStemLibrary::addKarplusNote (buffer, rate, 0.365 * i, 1.9, mtof (notes[(std::size_t) i]), 0.52,
                                                     i % 2 == 0 ? -0.28 : 0.28, 0.38, 0.9965, 0.0, random);
    });
}

StemPtr dubBreak (int rate, juce::Random& random)
{
    return renderFrame (4.0, rate, [&random] (int ch) {
        const double hatGain = lr (ch, 0.92, 1.08);
        return [&random, hatGain, lp = OnePole {}] (double t) mutable {
            const int k = (int) std::floor (4.0 * t);
            double a = t - k / 4.0;
            // Each quarter second splits at 0.155 s rather than at its middle, and a restarts so
            // that late hits begin at age 0. At t = 1.2, k = 4 and a = 0.2 is late, which gives a
            // = 0.045, h = 9 and s = 9, a soft snare.
            const bool late = a >= 0.155;   // swung off-beat half
            if (late)
                a -= 0.155;
            const int h = 2 * k + (late ? 1 : 0);
            const int s = h % 16;
            // s repeats every 2 s, but h runs to 31 across the loop, so the kick at s = 14 sounds
            // only the second time round, at h = 30.
            const bool kicks = s == 0 || s == 7 || s == 10 || (s == 14 && h > 15);
            const double kick = kicks ? 0.72 * std::exp (-11.5 * a) * sine (52.0 + 115.0 * std::exp (-34.0 * a), a) : 0.0;
            double snare = 0.0;
            if (s == 4 || s == 9 || s == 12 || s == 15)
                snare = (0.55 * std::exp (-24.0 * a) * sine (195.0 + 80.0 * std::exp (-45.0 * a), a)
                         + 0.65 * std::exp (-32.0 * a) * noiseD (random))
                        * (s == 4 || s == 12 ? 0.58 : 0.2);
            // The hat is noise less its smoothed copy, which keeps the high part. Drawing and
            // filtering on every sample keeps the filter running without gaps, whichever step is
            // playing.
            const double m = noiseF (random);
            const double o = lp (m, 0.35);
            const double hat = std::exp (-a * (s == 6 || s == 14 ? 14.0 : 52.0)) * (m - o)
                               * (s % 2 == 0 ? 0.28 : 0.16) * hatGain;
            return std::tanh (1.15 * (hat + kick + snare));
        };
    });
}

StemPtr afroPerc (int rate, juce::Random& random)
{
    return renderFrame (4.0, rate, [&random, rate] (int ch) {
        // The ping's pitch is fixed, so its coefficients are made once per channel; the min keeps
        // the centre under half the sample rate.
        const auto ping = BandPass::make (std::min (lr (ch, 1240.0, 1300.0), 0.42 * rate), 14.0, rate);
        return [&random, ch, ping, resonator = BandPass {}] (double t) mutable {
            const int e = (int) std::floor (8.0 * t);
            const int f = e % 16;
            const double a = t - e / 8.0;
            double sum = 0.0;
            if (f == 0 || f == 8 || f == 6 || f == 14)
            {
                const bool low = f == 0 || f == 8;
                const double pitch = low ? 158.0 : 212.0;
                const double gain = low ? lr (ch, 0.95, 0.65) : lr (ch, 0.65, 0.95);
                sum += 0.52 * gain * std::exp (-16.0 * a) * sine (pitch + 45.0 * std::exp (-45.0 * a), a);
            }
            if (f == 3 || f == 10 || f == 11 || f == 15)
                sum += 0.36 * lr (ch, 0.58, 0.92) * std::exp (-28.0 * a) * sine (f == 11 ? 390.0 : 320.0, a);
            // A pulse of about 2 ms, some 96 samples at 48000 Hz, strikes the resonator at the
            // start of each listed step. In other steps it is not called, so its state waits
            // unchanged.
            if (f == 0 || f == 3 || f == 6 || f == 10 || f == 12)   // rings only in its own steps
                sum += resonator (a < 0.002 ? 1.0 : 0.0, ping) * 1.4;
            const double side = f % 2 == 0 ? lr (ch, 0.55, 1.0) : lr (ch, 1.0, 0.55);
            sum += std::exp (-42.0 * a) * (f % 4 == 2 ? 0.24 : 0.12) * noiseD (random) * side;
            return std::tanh (1.1 * sum);
        };
    });
}

StemPtr vocalChops (int rate, juce::Random& random)
{
    static const auto hz = pitchesOf<8> ({ 62, 65, 69, 72, 74, 72, 69, 64 });
    static constexpr std::array<double, 4> firstFormant { 730.0, 570.0, 300.0, 440.0 };
    static constexpr std::array<double, 4> secondFormant { 1090.0, 840.0, 870.0, 1840.0 };
    return renderFrame (6.0, rate, [&random, rate] (int ch) {
        const double vibPhase = lr (ch, 0.0, 0.7), shift1 = lr (ch, 0.98, 1.03), shift2 = lr (ch, 1.03, 0.97);
        return [&random, rate, vibPhase, shift1, shift2, bp1 = BandPass {}, bp2 = BandPass {}] (double t) mutable {
            const auto [k, a] = steppedAge (t, 0.75, 8);
            // Four vowels cycle under eight notes, so each comes twice. Step 5 takes vowel 1, with
            // formants 570 and 840 Hz, which the left channel shifts to 558.6 and 865.2 Hz.
            const auto vowel = (std::size_t) (k % 4);
            const double source = 0.55 * saw (hz[(std::size_t) k] * (1.0 + 0.006 * std::sin (twoPi * 5.2 * t + vibPhase)) * t)
                                  + 0.06 * noiseD (random);
            // Both filters take the same source side by side, not in a chain, and each keeps its
            // own state. Their centres change with the vowel, so the frequency is passed on every
            // call.
            const double b1 = bp1 (source, firstFormant[vowel] * shift1, 5.5, rate);
            const double b2 = bp2 (source, secondFormant[vowel] * shift2, 7.5, rate);
            return std::tanh (1.15 * std::exp (-2.1 * a) * ramp (24.0, a) * (2.8 * b1 + 2.1 * b2));
        };
    });
}

StemPtr kotoPhrase (int rate, juce::Random& random)
{
    struct Pluck
    {
        // start is in seconds and bend in semitones, as addKarplusNote takes them; hz is a
        // frequency, not a note number.
        double start, hz, pan, bend;
    };
    static constexpr std::array<Pluck, 12> plucks {{
        { 0.0, 293.6648, -0.35, 0.0 },  { 0.45, 329.6276, 0.35, 0.0 }, { 0.85, 349.2282, -0.35, 0.0 },
        { 1.35, 440.0, 0.35, 0.0 },     { 1.85, 466.1638, -0.35, -1.2 }, { 2.45, 587.3295, 0.35, 0.0 },
        { 3.0, 466.1638, -0.35, 0.0 },  { 3.45, 440.0, 0.35, 0.0 },    { 3.95, 349.2282, -0.35, 0.0 },
        { 4.45, 440.0, 0.35, -1.2 },    { 5.0, 329.6276, -0.35, 0.0 }, { 5.45, 293.6648, 0.35, 0.0 },
    }};
    return pluckedStem (rate, 0.82f, [&] (StemBuffer& buffer) {
        for (const auto& p : plucks)
            BuiltinAudioStemLibrary::addKarplusNote (buffer, rate, p.start, 1.7, p.hz, 0.62, p.pan, 0.78, 0.9945, p.bend, random);
    });
}

StemPtr jazzBass (int rate, juce::Random&)
{
    static const auto hz = pitchesOf<12> ({ 38, 41, 43, 45, 48, 45, 43, 40, 38, 40, 41, 43 });
    return renderFrame (6.0, rate, [] (int ch) {
        const double drive = lr (ch, 2.25, 2.15);
        // y is a float because of 0.0f: each sum is worked out in double and rounded when stored,
        // so a change of type would alter the samples.
        return [drive, y = 0.0f] (double t) mutable {
            const auto [k, a] = steppedAge (t, 0.5, 12);
            const double w = twoPi * hz[(std::size_t) k];
            const double x = 0.24 * (std::exp (-3.1 * a) * ramp (110.0, a)
                                         * (0.72 * std::sin (w * a) + 0.34 * std::exp (-4.5 * a) * std::sin (2.0 * w * a)
                                            + 0.14 * std::exp (-9.0 * a) * std::sin (3.0 * w * a))
                                     + 0.35 * std::exp (-55.0 * a) * sine (95.0, a));
            // A steady input builds up by 1 / (1 - 0.76), about 4.17, which the 0.24 in front of x
            // cancels, so very low tones keep about their own level.
            y = (float) (0.76 * y + x);   // a leaky integrator thickens the low end
            return std::tanh (drive * y);
        };
    });
}

StemPtr shoegazeGtr (int rate, juce::Random&)
{
    static const auto hz = pitchesOf<5> ({ 52, 59, 64, 68, 71 });
    return renderFrame (8.0, rate, [] (int ch) {
        const double spread = lr (ch, -0.004, 0.004);
        return [ch, spread, lp = OnePole {}] (double t) mutable {
            const double wobble = 1.0 + 0.012 * std::sin (twoPi * 0.38 * t + 1.4 * ch);
            double x = 0.0;
            for (int j = 0; j < 5; ++j)
            {
                // The notes spread outwards from the middle one, in opposite directions per
                // channel: j = 0 is 0.8 per cent sharp on the left and flat on the right, j = 2 is
                // unmoved, and j = 4 mirrors j = 0.
                const double f = hz[(std::size_t) j] * (1.0 + (j - 2) * spread) * wobble;
                x += 0.28 * (0.35 * saw (f * t) + 0.45 * sine (f, t));
            }
            const double y = lp (x, 0.16);
            const double c = frac (t / 2.0);   // reverse swell over each 2-second cycle
            // The gate rises for 1.76 s and falls in a straight line over the last 0.24 s. Both
            // branches give 1 at c = 0.88, so they join without a jump; c = 0.44 gives 0.5^2.4 =
            // 0.19.
            const double gate = c < 0.88 ? std::pow (c / 0.88, 2.4) : 1.0 - (c - 0.88) / 0.12;
            return std::tanh (1.9 * gate * y);
        };
    });
}

StemPtr buchlaPlucks (int rate, juce::Random&)
{
    static const auto hz = pitchesOf<12> ({ 55, 62, 67, 70, 62, 74, 60, 67, 72, 65, 70, 77 });
    return renderFrame (6.0, rate, [] (int ch) {
        return [ch] (double t) {
            const auto [k, a] = steppedAge (t, 0.5, 12);
            const double env = std::exp (-(4.5 + 2.2 * (k % 3)) * a) * ramp (220.0, a);
            const double w = twoPi * hz[(std::size_t) k];
            // env sets the modulation depth, the folding and, below, the loudness, so a note gets
            // plainer as it fades. The outer sine folds once its argument passes half of pi: it
            // reaches 3.6 at env = 1 but only 1.2, too little to fold, as env nears 0.
            const double o = std::sin (std::sin (w * a + 2.6 * env * std::sin (1.5 * w * a)) * (1.2 + 2.4 * env));
            const bool even = k % 2 == 0;
            const double g = ch == 0 ? (even ? 0.92 : 0.44) : (even ? 0.44 : 0.92);
            return std::tanh (0.85 * o * env * g);
        };
    });
}

StemPtr gamelanBells (int rate, juce::Random&)
{
    constexpr double length = 6.0;
    static const auto hz = pitchesOf<12> ({ 60, 61, 63, 67, 68, 72, 67, 63, 61, 67, 68, 60 });
    return renderFrame (length, rate, [] (int ch) {
        const double g1 = lr (ch, 129.7128, 131.9128), g2 = lr (ch, 262.0198, 266.4638);
        return [ch, g1, g2] (double t) {
            double notes = 0.0;
            for (int i = 0; i < 12; ++i)
            {
                const double a = loopedAge (t, 0.5 * i, 0.0, length);
                const double f = hz[(std::size_t) i];
                // The low tones lie 4.8 Hz apart between the sides and the middle ones 7.2 Hz. For
                // note 60, about 261.6 Hz, the left plays 259.2 Hz and the right 264.0 Hz.
                const double low = ch == 0 ? f - 2.4 : f + 2.4;   // the two sides beat against each other
                const double mid = ch == 0 ? 2.756 * f - 3.6 : 2.756 * f + 3.6;
                notes += 0.34 * std::exp (-2.6 * a) * ramp (260.0, a)
                         * (0.58 * sine (low, a) + 0.28 * std::exp (-5.2 * a) * sine (mid, a)
                            + 0.1 * std::exp (-12.0 * a) * sine (5.404 * f, a));
            }
            const double gong = ramp (40.0, t) * std::exp (-0.55 * t) * (0.38 * sine (g1, t) + 0.16 * sine (g2, t));
            return std::tanh (0.65 * (gong + notes));
        };
    });
}

StemPtr shakuhachiAir (int rate, juce::Random& random)
{
    static const auto hz = pitchesOf<4> ({ 62, 65, 69, 64 });
    return renderFrame (8.0, rate, [&random, rate] (int ch) {
        const double vibPhase = lr (ch, 0.0, 0.4);
        return [&random, rate, vibPhase, bp = BandPass {}] (double t) mutable {
            const auto [k, a] = steppedAge (t, 2.0, 4);
            // A half sine shapes each note and reaches 0 at 1.85 s; the min holds it there, so the
            // tone rests for the last 0.15 s instead of turning negative.
            const double amp = std::sin (pi * std::min (1.0, a / 1.85));
            // The note starts 1.5 semitones low, a factor of 2^(-0.125) = 0.917, and after 0.3 s
            // is about 0.21 semitones under. The vibrato grows to full depth at 1 / 1.4 = 0.71 s.
            const double f = hz[(std::size_t) k] * std::pow (2.0, -1.5 * std::exp (-6.5 * a) / 12.0)   // scoop up
                             * (1.0 + 0.008 * std::min (1.0, 1.4 * a) * std::sin (twoPi * 4.9 * t + vibPhase));
            const double tone = amp * (0.62 * sine (f, t) + 0.2 * amp * sine (2.0 * f, t) + 0.07 * sine (3.0 * f, t));
            const double breath = bp (noiseD (random), 2.2 * f, 4.0, rate) * (0.25 + 0.75 * amp)
                                  * (0.55 + 1.4 * std::exp (-9.0 * a));
            return std::tanh (0.75 * (breath + tone));
        };
    });
}

StemPtr vibesJazz (int rate, juce::Random&)
{
    static const std::array<std::array<double, 4>, 3> chords {
        pitchesOf<4> ({ 65, 69, 72, 76 }), pitchesOf<4> ({ 64, 67, 71, 74 }), pitchesOf<4> ({ 62, 65, 69, 76 }),
    };
    return renderFrame (6.0, rate, [] (int ch) {
        const double tremPhase = lr (ch, 0.0, 1.1);
        return [tremPhase] (double t) {
            const auto [k, b] = steppedAge (t, 2.0, 3);
            double sum = 0.0;
            for (int j = 0; j < 4; ++j)
            {
                // The four notes of a chord are struck 45 ms apart, the last 135 ms after the
                // first.
                const double bj = b - 0.045 * j;
                if (bj < 0.0)   // this mallet has not struck yet
                    continue;
                const double w = twoPi * chords[(std::size_t) k][(std::size_t) j];
                sum += std::exp (-1.35 * bj) * ramp (180.0, bj)
                       * (0.75 * std::sin (w * bj) + 0.22 * std::exp (-18.0 * bj) * std::sin (4.0 * w * bj));
            }
            return std::tanh (0.36 * sum * (0.66 + 0.34 * std::sin (twoPi * 5.2 * t + tremPhase)));
        };
    });
}

StemPtr tablaGroove (int rate, juce::Random& random)
{
    return renderFrame (4.0, rate, [&random] (int ch) {
        return [&random, ch] (double t) {
            const int e = (int) std::floor (8.0 * t);
            const int s = e % 16;
            const double a = t - e / 8.0;
            // No step is in both lists below, so the two drums do not sound together. Steps 1, 3,
            // 5, 7, 9, 11 and 13 are in neither and leave the sum at 0.
            double sum = 0.0;
            if (s == 0 || s == 6 || s == 10)
            {
                const double f = 92.0 + 48.0 * std::sin (pi * std::min (1.0, 8.0 * a));   // pressed-palm bend
                sum += std::exp (-8.5 * a) * (0.68 * sine (f, a) + 0.18 * sine (2.0 * f, a)) * lr (ch, 0.95, 0.78);
            }
            if (s == 2 || s == 4 || s == 8 || s == 12 || s == 14 || s == 15)
            {
                const double f = s == 4 || s == 12 ? 293.6648 : 329.6276;
                sum += (std::exp (-15.0 * a) * (0.5 * sine (f, a) + 0.34 * sine (2.0 * f, a) + 0.16 * sine (2.98 * f, a))
                        + 0.24 * std::exp (-120.0 * a) * noiseD (random))
                       * lr (ch, 0.68, 0.96);
            }
            return std::tanh (1.05 * sum);
        };
    });
}

StemPtr modularBlip (int rate, juce::Random& random)
{
    return renderFrame (4.0, rate, [&random] (int ch) {
        return [&random, ch] (double t) {
            const int d = (int) std::floor (16.0 * t);
            const double a = t - d / 16.0;
            double sum = 0.0;
            if (d % 8 == 0 || (ch == 1 && d % 16 == 5))
                sum += 0.6 * std::exp (-28.0 * a) * sine (58.0 + 180.0 * std::exp (-60.0 * a), a);
            // Unsigned arithmetic wraps by definition, so the hash repeats exactly. For d = 3 on
            // the left, 3 * 2654435761 wraps to 3668339987, the shift leaves 229271249, and that
            // modulo 9 is 2, so f = 620 + 280 * 2 = 1180 Hz.
            if (d % 8 == (ch == 0 ? 3 : 6))
            {
                // A multiplicative hash picks each blip's pitch, differently per side.
                std::uint32_t h = ((std::uint32_t) d * 2654435761u) >> 4;
                if (ch == 1)
                    h ^= 0x5F35649u;
                const double f = 620.0 + 280.0 * (h % 9u);
                sum += 0.42 * std::exp (-85.0 * a) * std::sin (twoPi * f * a + 3.5 * std::sin (2.71 * twoPi * f * a));
            }
            if (d % 4 == (ch == 0 ? 1 : 0))
                sum += 0.28 * std::exp (-140.0 * a) * noiseD (random);
            return std::tanh (1.1 * sum);
        };
    });
}

StemPtr organGospel (int rate, juce::Random&)
{
    static const std::array<std::array<double, 4>, 4> chords {
        pitchesOf<4> ({ 48, 55, 60, 64 }), pitchesOf<4> ({ 45, 52, 57, 60 }),
        pitchesOf<4> ({ 41, 48, 53, 57 }), pitchesOf<4> ({ 43, 50, 55, 59 }),
    };
    // ratios and levels share one index and must keep equal lengths. The levels add up to 1.59, so
    // four notes reach at most 6.36, which the 0.16 below brings to about 1.02 before tanh.
    static constexpr std::array<double, 5> ratios { 0.5, 1.0, 2.0, 3.0, 4.0 };
    static constexpr std::array<double, 5> levels { 0.32, 0.55, 0.36, 0.22, 0.14 };
    return renderFrame (8.0, rate, [] (int ch) {
        const double rotorPhase = lr (ch, 0.0, 1.57);
        return [rotorPhase] (double t) {
            const auto [k, b] = steppedAge (t, 2.0, 4);
            const double r = twoPi * (1.4 + 4.4 * (0.5 + 0.5 * std::sin (pi * t / 4.0))) * t + rotorPhase;
            const double vib = 1.0 + 0.0055 * std::sin (r);
            double sum = 0.0;
            for (double f : chords[(std::size_t) k])
                for (std::size_t bar = 0; bar < ratios.size(); ++bar)
                    sum += levels[bar] * sine (ratios[bar] * f * vib, t);
            // Each chord fades in over 1/28 s and out over its last 1/24 s, reaching 0 at the 2 s
            // border so that the chord change makes no step. At b = 1.98 the second factor is
            // 0.48.
            const double envelope = std::min (1.0, 28.0 * b) * std::min (1.0, 24.0 * (2.0 - b));
            return std::tanh (0.16 * sum * envelope * (0.72 + 0.28 * std::cos (r)));
        };
    });
}

StemPtr synthwaveArp (int rate, juce::Random&)
{
    static const auto hz = pitchesOf<16> ({ 45, 52, 57, 60, 64, 60, 57, 52, 41, 48, 53, 57, 60, 57, 53, 48 });
    return renderFrame (4.0, rate, [] (int ch) {
        const double detune = lr (ch, 0.997, 1.003);
        return [detune, lp = OnePole {}] (double t) mutable {
            const auto [k, a] = steppedAge (t, 0.25, 16);
            const double f = hz[(std::size_t) k] * detune;
            const double env = std::exp (-7.5 * a) * ramp (180.0, a);
            // The second saw runs 0.7 per cent above the first, about 12 cents, so the pair beats
            // within each channel.
            const double x = 0.42 * env * (saw (f * t) + saw (1.007 * f * t));
            return std::tanh (1.65 * lp (x, 0.08 + 0.42 * env));   // the filter opens with each note
        };
    });
}

StemPtr celestaBox (int rate, juce::Random&)
{
    constexpr double length = 6.0;
    static const auto hz = pitchesOf<12> ({ 74, 78, 81, 86, 85, 81, 78, 76, 74, 81, 86, 88 });
    return renderFrame (length, rate, [] (int ch) {
        return [ch] (double t) {
            // One vibrato serves all the notes and follows t, not their ages; the right channel is
            // one radian ahead.
            const double vib = 1.0 + 0.0022 * std::sin (twoPi * 6.1 * t + ch);
            double sum = 0.0;
            for (int i = 0; i < 12; ++i)
            {
                const bool even = i % 2 == 0;
                const double a = loopedAge (t, 0.5 * i, 0.0, length);
                const double f = hz[(std::size_t) i] * vib;
                const double g = ch == 0 ? (even ? 0.55 : 0.9) : (even ? 0.9 : 0.55);
                sum += 0.34 * std::exp (-2.4 * a) * ramp (260.0, a)
                       * (0.72 * sine (f, a) + 0.2 * std::exp (-5.0 * a) * sine (2.0 * f, a)
                          + 0.12 * std::exp (-22.0 * a) * sine (5.04 * f, a))
                       * g;
            }
            return std::tanh (sum);
        };
    });
}

StemPtr stringQuartet (int rate, juce::Random&)
{
    static const std::array<std::array<double, 4>, 4> chords {
        pitchesOf<4> ({ 40, 52, 59, 67 }), pitchesOf<4> ({ 48, 55, 64, 71 }),
        pitchesOf<4> ({ 45, 57, 60, 69 }), pitchesOf<4> ({ 47, 54, 59, 66 }),
    };
    static constexpr std::array<double, 4> vibRates { 4.6, 4.95, 5.3, 5.65 };
    static constexpr std::array<double, 4> vibPhases { 0.0, 1.7, 3.4, 5.1 };
    return renderFrame (8.0, rate, [] (int ch) {
        const double detune = lr (ch, 0.9986, 1.0014);
        const std::array<double, 4> weights = ch == 0 ? std::array<double, 4> { 0.95, 0.95, 0.62, 0.62 }
                                                      : std::array<double, 4> { 0.62, 0.62, 0.95, 0.95 };
        return [ch, detune, weights, lp = OnePole {}] (double t) mutable {
            const int k = steppedAge (t, 2.0, 4).index;
            double sum = 0.0;
            for (std::size_t j = 0; j < 4; ++j)
            {
                const double f = chords[(std::size_t) k][j] * (1.0 + 0.0042 * std::sin (twoPi * vibRates[j] * t + vibPhases[j] + 0.5 * ch))
                                 * detune;
                sum += (0.38 * saw (f * t) + 0.42 * sine (f, t)) * weights[j];
            }
            // Only the index was taken from steppedAge, so the age is rebuilt as t - 2 * k. The
            // bow is 0.25 at a chord change and 1 midway: t = 5 gives k = 2, age 1 and a sine of
            // 1.
            const double bow = 0.25 + 0.75 * std::sin (pi * std::min (1.0, (t - 2 * k) / 2.0));
            const double y = lp (0.3 * sum * bow, 0.14);
            return std::tanh (1.55 * y);
        };
    });
}

StemPtr subReese (int rate, juce::Random&)
{
    static const auto hz = pitchesOf<3> ({ 33, 36, 31 });
    return renderFrame (6.0, rate, [] (int ch) {
        return [ch, lp = OnePole {}] (double t) mutable {
            const double f = hz[(std::size_t) steppedAge (t, 2.0, 3).index];
            // q stays between 1.0055 and 1.0115. Dividing one saw by it and multiplying the other
            // keeps them evenly placed around the sine at f: at 55 Hz and q = 1.0085 they run at
            // 54.54 and 55.47 Hz and beat about 0.93 times a second.
            const double q = 1.0085 + 0.003 * std::sin (twoPi * 0.25 * t);   // detune ratio of the two saws
            const double x = 0.36 * (saw (f * t / q) + saw (f * t * q)) + 0.55 * sine (f, t);
            const double y = lp (x, 0.055 + 0.065 * (0.5 + 0.5 * std::sin (twoPi * 0.33 * t + ch)));
            return std::tanh (1.95 * y);
        };
    });
}

StemPtr radioGhosts (int rate, juce::Random& random)
{
    return renderFrame (8.0, rate, [&random, rate] (int ch) {
        const double sweepPhase = lr (ch, 0.0, 0.9), tonePhase = lr (ch, 0.0, 1.2);
        return [&random, rate, sweepPhase, tonePhase, bp = BandPass {}] (double t) mutable {
            // The draws come in a fixed order: u, crackle and, only when a click fires, one more.
            // Reordering them would change all that follows. The chance of 0.0006 per sample makes
            // about 29 clicks a second at 48000 Hz.
            const double u = noiseD (random);
            const float crackle = random.nextFloat();
            const double click = crackle < 0.0006 ? 0.55 * noiseD (random) : 0.0;
            const double h = std::sin (twoPi * 2.0 * t / 8.0 + sweepPhase);
            const double sweep = 0.5 + 0.5 * h;
            // Squaring the sweep holds the band low for longer: half-way gives 520 + 450 = 970 Hz,
            // while the top is 2320 Hz.
            const double band = bp (u, 520.0 + 1800.0 * sweep * sweep, 6.5, rate);
            const double tone = std::pow (0.5 + 0.5 * std::sin (twoPi * 0.75 * t + tonePhase), 6.0)
                                * (0.24 * sine (440.0 + 18.0 * std::sin (0.9 * t), t) + 0.12 * sine (660.0, t));
            return std::tanh (0.45 * band + tone + click);
        };
    });
}

} // namespace

// The lengths repeat those inside the recipe functions, so a loop must be resized in both places.
// numStems fixes the size: an extra row does not compile, but a missing one leaves an empty recipe
// at the end. The table is built on the first call and callers may keep the reference.
const std::array<StemRecipe, numStems>& stemRecipes() noexcept
{
    static const std::array<StemRecipe, numStems> recipes {{
        { "felt-tape", 6.0, feltTape },          { "rain-field", 5.0, rainField },
        { "bowed-glass", 6.0, bowedGlass },      { "vinyl-perc", 4.0, vinylPerc },
        { "cello-bow", 8.0, celloBow },          { "kalimba-dew", 4.0, kalimbaDew },
        { "tape-choir", 8.0, tapeChoir },        { "forest-wind", 8.0, forestWind },
        { "glacier-harp", 6.0, glacierHarp },    { "analog-brass", 8.0, analogBrass },
        { "foley-clicks", 4.0, foleyClicks },    { "ocean-surf", 10.0, oceanSurf },
        { "rhodes-chords", 8.0, rhodesChords },  { "nylon-arp", 6.0, nylonArp },
        { "dub-break", 4.0, dubBreak },          { "afro-perc", 4.0, afroPerc },
        { "vocal-chops", 6.0, vocalChops },      { "koto-phrase", 6.0, kotoPhrase },
        { "jazz-bass", 6.0, jazzBass },          { "shoegaze-gtr", 8.0, shoegazeGtr },
        { "buchla-plucks", 6.0, buchlaPlucks },  { "gamelan-bells", 6.0, gamelanBells },
        { "shakuhachi-air", 8.0, shakuhachiAir }, { "vibes-jazz", 6.0, vibesJazz },
        { "tabla-groove", 4.0, tablaGroove },    { "modular-blip", 4.0, modularBlip },
        { "organ-gospel", 8.0, organGospel },    { "synthwave-arp", 4.0, synthwaveArp },
        { "celesta-box", 6.0, celestaBox },      { "string-quartet", 8.0, stringQuartet },
        { "sub-reese", 6.0, subReese },          { "radio-ghosts", 8.0, radioGhosts },
    }};
    return recipes;
}

} // namespace pelun::sulvo::stems
