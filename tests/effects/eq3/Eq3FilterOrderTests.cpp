// The equaliser renders what a chain of the framework's biquads renders with the same coefficients,
// bit for bit: through setting changes, the high-pass switching in and out, and blocks of any length.
#include "effects/eq3/Eq3Fx.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

/** The framework's filters, one stage after another over the block. */
struct ReferenceEq
{
    // Indexed by band, then channel, so left and right keep separate states. Band 0 is the
    // high-pass.
    std::array<std::array<juce::dsp::IIR::Filter<float>, 2>, 4> filters;
    // Below the knob range of 0 to 1, so the first call finds a move and loads the coefficients.
    std::array<float, 4> settings { -1.0f, -1.0f, -1.0f, -1.0f };

    void process (const std::array<float, 4>& wanted, double rate, float* left, float* right, int n)
    {
        // Moves are measured from the settings last applied, not last asked for, so small drifts
        // add up: from 0.500, 0.503 is ignored but 0.505 retunes. One knob over the threshold
        // reloads all four bands.
        bool moved = false;
        for (std::size_t k = 0; k < 4; ++k)
            moved = moved || std::abs (wanted[k] - settings[k]) > 0.004f;
        if (moved)
        {
            settings = wanted;
            const auto arrays = Eq3Fx::bandCoefficients (settings, rate);
            for (std::size_t b = 0; b < 4; ++b)
                for (auto& f : filters[b])
                    *f.coefficients = arrays[b];
        }
        std::array<float*, 2> channels { left, right };
        for (std::size_t c = 0; c < 2; ++c)
        {
            juce::dsp::AudioBlock<float> audio (&channels[c], 1, static_cast<std::size_t> (n));
            const juce::dsp::ProcessContextReplacing<float> context (audio);
            // The switch follows the wanted value, even when the move was too small to retune.
            // While skipped, the high-pass keeps its old state and resumes from it.
            for (std::size_t b = wanted[3] > 0.02f ? 0 : 1; b < 4; ++b)
                filters[b][c].process (context);
        }
    }
};

TEST (Eq3Fx, MatchesTheFrameworksBiquadsBitForBit)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ReferenceEq reference;
        Eq3Fx eq;
        eq.prepare (rate);
        FxShared shared;
        FxBlock block;
        block.sampleRate = rate;

        // Seeded inside the loop, so each rate gets the same knobs, lengths and noise.
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f), knob (0.0f, 1.0f);
        std::uniform_int_distribution<int> length (1, 700);
        std::array<float, 4> wanted { 0.5f, 0.5f, 0.5f, 0.0f };
        for (int b = 0; b < 400; ++b)
        {
            // Redraws fall on blocks 0, 23, 46 and so on; at multiples of 46 the high-pass is off,
            // at those between it takes a random setting.
            if (b % 23 == 0)
                wanted = { knob (random), knob (random), knob (random), b % 46 == 0 ? 0.0f : knob (random) };
            const auto n = length (random);
            std::vector<float> l1 (static_cast<std::size_t> (n)), r1 (l1.size());
            for (std::size_t i = 0; i < l1.size(); ++i)
            {
                // Silent stretches take the states down to where they flush to zero.
                const auto level = (b / 40) % 3 == 2 ? 0.0f : 1.0f;
                // Noise is drawn even when muted, in blocks 80 to 119, 200 to 239 and 320 to 359,
                // so the random sequence stays in step.
                l1[i] = level * noise (random);
                r1[i] = level * noise (random);
            }
            auto l2 = l1, r2 = r1;
            reference.process (wanted, rate, l1.data(), r1.data(), n);
            block.p = { wanted[0], wanted[1], wanted[2], wanted[3] };
            eq.process (shared, block, l2.data(), r2.data(), n);
            // Comparing bytes also tells -0.0 from 0.0, which a float comparison would not.
            ASSERT_EQ (std::memcmp (l1.data(), l2.data(), l1.size() * sizeof (float)), 0) << rate << " Hz, block " << b;
            ASSERT_EQ (std::memcmp (r1.data(), r2.data(), r1.size() * sizeof (float)), 0) << rate << " Hz, block " << b;
        }
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
