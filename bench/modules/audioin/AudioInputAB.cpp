// In-process A/B of the audio input's run with the gate open: the tone and placement one-poles in
// their block forms against the per-sample forms, one block of each in turn on fresh noise, bare
// and placed at the centre. The outputs may differ within 1e-6 of full scale.
#include "BenchAlternation.h"
#include "dsp/SpatialPlacer.h"
#include "modules/audioin/AudioInputDsp.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
/** One input with its own placement, settled at the centre before timing. */
struct AudioInSide
{
    explicit AudioInSide (bool blockForms)
    {
        dsp.useBlockForms (blockForms);
        float l[512] {}, r[512] {};
        while (! placer.isSettled (where))
            placer.place (where, l, r, 512);
    }

    void render (float* l, float* r, int n, bool placing) noexcept
    {
        audioin::AudioInBlock block;
        block.drive = audioin::driveFor (0.64f);
        block.gateThreshold = 0.14f * 0.08f;
        block.toneCoeff = audioin::toneCoefficient (0.82f);
        block.level = 0.84f;
        dsp::SpatialPlacer::Inline frames;
        const bool placed = placing && placer.beginInline (where, frames);
        dsp.render (l, r, n, block, frames, placed);
        if (placed)
            placer.endInline (frames);
    }

    audioin::AudioInputDsp dsp;
    dsp::SpatialPlacer placer;
    dsp::SpatialPlacer::Input where { .intensity = 0.72f, .x = 0.0f, .y = 0.0f, .sampleRate = 48000.0 };
};

void AudioInputAB (benchmark::State& state, bool placing)
{
    constexpr int kBlock = 512;
    AudioInSide perSample (false), block (true);
    bench::alternateOnNoise (state, kBlock,
                             [&] (float* l, float* r, int n) { block.render (l, r, n, placing); },
                             [&] (float* l, float* r, int n) { perSample.render (l, r, n, placing); },
                             1.0e-6f);
}

void AudioInput_OpenGateAB (benchmark::State& state) { AudioInputAB (state, false); }
void AudioInput_OpenGateCentredAB (benchmark::State& state) { AudioInputAB (state, true); }
BENCHMARK (AudioInput_OpenGateAB);
BENCHMARK (AudioInput_OpenGateCentredAB);

} // namespace
} // namespace pelun::sulvo
