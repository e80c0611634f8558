// "poly" with all 32 voices held, 48 kHz, blocks of 512.
#include "modules/poly/PolyAnalogNode.h"

#include "../shared/InstrumentBench.h"
#include "modules/shared/InstrumentRig.h"

namespace pelun::sulvo
{
namespace
{
// Strikes 32 notes once, times the rendering of one block per iteration, then checks that all 32
// voices are still active; the two registered runs differ only in the wave.
void runHeldPolyVoices (benchmark::State& state, const char* wave)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("poly");
    desc.synthWave = wave;
    desc.synthMode = "poly";                 // sustains, so every voice sounds for the whole run
    test::NodeRig rig (test::factoryFor<PolyAnalogNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
    // Notes 36 to 67, so no pitch repeats.
    for (int n = 0; n < 32; ++n)
        rig.noteOn (36 + n);
    // Keeps the first block after the note-ons out of the timing.
    rig.renderBlock();
    for (auto _ : state)
        rig.renderBlock();
    // Checked after the loop because the 32 passed to the counters is fixed and would hide an
    // ended voice.
    if (test::countActive (rig.node<PolyAnalogNode>().synth().getVoices()) != 32)
        state.SkipWithError ("not every voice was sounding");
    bench::reportFrameCounters (state, kBlock, 32);
}

void PolyAnalog_32VoicesSaw (benchmark::State& state) { runHeldPolyVoices (state, "saw"); }
void PolyAnalog_32VoicesSupersaw (benchmark::State& state) { runHeldPolyVoices (state, "supersaw"); }
BENCHMARK (PolyAnalog_32VoicesSaw);
BENCHMARK (PolyAnalog_32VoicesSupersaw);
} // namespace
} // namespace pelun::sulvo
