// "fmsynth" with all 32 voices held, 48 kHz, blocks of 512.
#include "modules/fmsynth/FmKeysNode.h"

#include "../shared/InstrumentBench.h"
#include "modules/shared/InstrumentRig.h"

namespace pelun::sulvo
{
namespace
{
void runHeldFmVoices (benchmark::State& state, const char* timbre)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("fmsynth");
    desc.synthMode = timbre;
    desc.customEnv = true;                   // sustains, so every voice sounds for the whole run
    desc.envS = 0.8f;
    test::NodeRig rig (test::factoryFor<FmKeysNode>(), desc, 48000.0, kBlock);
    for (int n = 0; n < 32; ++n)
        rig.noteOn (36 + n);
    rig.renderBlock();
    for (auto _ : state)
        rig.renderBlock();
    if (test::countActive (rig.node<FmKeysNode>().synth().getVoices()) != 32)
        state.SkipWithError ("not every voice was sounding");
    bench::reportFrameCounters (state, kBlock, 32);
}

// Keys has the third partial (three sines per sample); marimba the modulator's octave instead.
void FmKeys_32VoicesKeys (benchmark::State& state) { runHeldFmVoices (state, "keys"); }
void FmKeys_32VoicesMarimba (benchmark::State& state) { runHeldFmVoices (state, "marimba"); }
BENCHMARK (FmKeys_32VoicesKeys);
BENCHMARK (FmKeys_32VoicesMarimba);
} // namespace
} // namespace pelun::sulvo
