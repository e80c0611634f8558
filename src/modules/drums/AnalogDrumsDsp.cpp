// The pads of "drums" at work: step clock, hits and the pad mix.
#include "modules/drums/AnalogDrumsDsp.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::drums
{

// Plays the pads sample by sample: due hits come first, then the step clock, then each sounding
// voice into one stereo sum that the master stage shapes. Hits and steps both go through trigger,
// which starts the slot's sample if there is one and the synthesised voice otherwise. The clock
// counts samples within the current step and takes its place from the transport whenever it starts
// after a stop. The block's slots and pattern must be handed over, and sounding voices updated,
// before render runs.
AnalogDrumsDsp::AnalogDrumsDsp (PadLinks padLinks, std::uint64_t seed)
    : links (padLinks), noise ((juce::int64) seed)
{
}

void AnalogDrumsDsp::reset() noexcept
{
    voices = {};
    for (auto& s : sampleVoices)
        s.reset();
    master.reset();
    stopClock();
}

void AnalogDrumsDsp::stopClock() noexcept
{
    // The voices ring on, and the published step is left to the caller.
    running = false;
    counter = 0.0;
    stepIndex = 0;
}

void AnalogDrumsDsp::updateVoices (const PadBlock& pads, double sampleRate) noexcept
{
    for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
    {
        // Taken from the voice's own sample, not the slot's, so a sounding hit keeps its speed
        // when the slot changes. A 44100 Hz sample at 48000 Hz and pitch 2 moves 1.8375 frames per
        // output sample.
        if (const auto& s = sampleVoices[p].sample)
            sampleSteps[p] = s->sampleRate / sampleRate * (double) pads.pitch[p];
        auto& v = voices[p];
        if (v.active)
            voiceBlocks[p] = makeVoiceBlock (v.voiceIndex, v.open, pads.kit, pads.pitch[p], pads.decay[p], pads.sampleRate);
    }
}

void AnalogDrumsDsp::trigger (const PadBlock& pads, int p, float velocity, bool open, double sampleRate) noexcept
{
    if (p < 0 || p >= pads.count || pads.silenced (p))
        return;
    const auto i = (std::size_t) p;
    links.flash[i].store (velocity < 0.4f ? 0.4f : std::min (velocity, 1.0f));

    if (blockSlots[i] != nullptr)
    {
        sampleVoices[i].hit (blockSlots[i], pads.start[i], pads.reversed[i], velocity);
        sampleSteps[i] = blockSlots[i]->sampleRate / sampleRate * (double) pads.pitch[i];
        return;
    }
    auto& v = voices[i];
    v.restart (links.voiceOf[i].load(), velocity, open);
    // Needed here because updateVoices passes over voices that were idle when the block began.
    voiceBlocks[i] = makeVoiceBlock (v.voiceIndex, v.open, pads.kit, pads.pitch[i], pads.decay[i], pads.sampleRate);
}

void AnalogDrumsDsp::fireStep (const PadBlock& pads, int step, double sampleRate) noexcept
{
    // An accent also asks for the open variant of the voice.
    for (int p = 0; p < pads.count; ++p)
        if (const auto hit = blockPattern[(std::size_t) p][(std::size_t) step]; hit != 0)
            trigger (pads, p, hit == 2 ? 0.98f : 0.76f, hit == 2, sampleRate);
}

void AnalogDrumsDsp::startClock (const PadBlock& pads, const StepBlock& steps, double sampleRate) noexcept
{
    running = true;
    const auto length = links.patternLength.load();
    const auto beat = std::max (steps.startBeat, 0.0);
    if (beat < 0.0001)
    {
        stepIndex = 0;
        counter = 0.0;
        links.currentStep.store (0);
        fireStep (pads, 0, sampleRate);
        return;
    }

    // Each pair of sixteenths spans half a beat: a long even step and a short odd one.
    const auto swing = steps.swing;
    // With swing 0.2, beat 1.4 gives 2 whole half beats and 0.4 beyond them. The even step takes
    // 0.3, so this is the odd one, index 5, half way through; at 6000 samples a step the counter
    // starts at 0.5 * 6000 * 0.8 = 2400.
    const auto halfBeats = std::floor (2.0 * beat);
    const auto into = beat - 0.5 * halfBeats;
    const auto even = std::max (0.25 * (1.0 + swing), 0.000001);
    const auto odd = std::max (0.5 - even, 0.000001);
    const bool inEven = into < even;
    const auto index = (juce::int64) (2.0 * halfBeats) + (inEven ? 0 : 1);
    const auto position = inEven ? into / even : (into - even) / odd;
    const auto factor = inEven ? 1.0 + swing : 1.0 - swing;
    stepIndex = (int) (index % length);
    counter = position * steps.stepLength * factor;
    links.currentStep.store (stepIndex);
    // Less than one sample into the step it still sounds; any later it would come late, so the
    // clock waits for the next one.
    if (counter < 1.0)
        fireStep (pads, stepIndex, sampleRate);
}

void AnalogDrumsDsp::render (const PadBlock& pads, const StepBlock& steps, const PadHit* hits, int numHits, float tone,
                             float drive, float level, float* left, float* right, int n, double sampleRate) noexcept
{
    const auto skip = steps.skip;
    const auto swing = steps.swing;
    const auto stepLength = steps.stepLength;
    int nextHit = 0;
    for (int i = 0; i < n; ++i)
    {
        for (; nextHit < numHits && hits[nextHit].position <= i; ++nextHit)
        {
            const auto& h = hits[nextHit];
            trigger (pads, h.pad, h.velocity, h.open, sampleRate);
        }

        if (skip && steps.muted)
        {
            // Muted: the voices wait where they stand, and the pattern re-aligns afterwards.
            running = false;
            continue;
        }
        if (! skip)
        {
            // The start sets the counter for this very sample, so counting begins on the next.
            if (! running)
            {
                startClock (pads, steps, sampleRate);
            }
            else
            {
                counter += 1.0;
                const auto stepSamples = (stepIndex % 2 == 0 ? 1.0 + swing : 1.0 - swing) * stepLength;
                if (counter >= stepSamples)
                {
                    // Keeping the remainder stops fractional step lengths from adding up to drift.
                    // At 6000 samples and swing 0.2, steps last 7200 and 4800, so each pair still
                    // spans 12000.
                    counter -= stepSamples;
                    stepIndex = (stepIndex + 1) % steps.length;
                    links.currentStep.store (stepIndex);
                    fireStep (pads, stepIndex, sampleRate);
                }
            }
        }

        float xl = 0.0f, xr = 0.0f;
        for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
            if (auto& s = sampleVoices[p]; s.active && s.sample != nullptr)
                s.renderSample (xl, xr, pads.gainL[p], pads.gainR[p], sampleSteps[p], pads.sampleDecay[p]);
        for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
            if (auto& v = voices[p]; v.active)
            {
                // The synthesised voices draw from one noise generator in pad order, so a pad's
                // noise depends on which others sound.
                const auto y = renderVoiceSample (v, voiceBlocks[p], noise);
                xl += y * pads.gainL[p];
                xr += y * pads.gainR[p];
            }
        master.process (xl, xr, tone, drive, level);
        left[i] = xl;
        right[i] = xr;
    }
}

} // namespace pelun::sulvo::drums
