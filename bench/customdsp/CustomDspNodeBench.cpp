// "aiact" per block at 48 kHz, blocks of 512: the default script on noise, a synth with all 12
// voices held and a post section, and a note script while the transport plays.
#include "customdsp/CustomDspNode.h"

#include "BenchCounters.h"

namespace pelun::sulvo
{
namespace
{
constexpr int kBlock = 512;

test::DescBuilder scriptDesc (const char* code)
{
    auto d = test::makeDesc ("aiact");
    d.customDspCode = code;
    return d;
}

void CustomDsp_DefaultScript (benchmark::State& state)
{
    test::NodeRig rig (test::factoryFor<CustomDspNode>(), test::makeDesc ("aiact"), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f, 1));
    rig.reuseFirstInputBlock();
    rig.renderBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (CustomDsp_DefaultScript);

void CustomDsp_Synth12VoicesWithPost (benchmark::State& state)
{
    test::NodeRig rig (test::factoryFor<CustomDspNode>(),
                       scriptDesc ("// @type synth\n"
                                   "e = adsr(gate, 0.01, 0.3, 0.6, 0.4);\n"
                                   "o = saw(noteHz) + sqr(noteHz * 0.5) * 0.3;\n"
                                   "out = lp(o * e * vel, 0.2 + p1 * 0.6, 0.3) * 0.3;\n"
                                   "// @post\n"
                                   "outL = inL + allpass(inL, 12, 0.5) * 0.3;\n"
                                   "outR = inR + allpass(inR, 17, 0.5) * 0.3;\n"),
                       48000.0, kBlock);
    for (int n = 0; n < 12; ++n)
        rig.noteOn (48 + n);
    rig.renderBlock();
    int active = 0;
    for (const auto& v : rig.node<CustomDspNode>().runningProgram()->voices)
        active += v.active ? 1 : 0;
    if (active != 12)
        state.SkipWithError ("not every voice was sounding");
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (CustomDsp_Synth12VoicesWithPost);

void CustomDsp_MidiScript (benchmark::State& state)
{
    test::NodeRig rig (test::factoryFor<CustomDspNode>(),
                       scriptDesc ("// @type midi\n"
                                   "emitNote(sqr(8), 48 + floor(fract(t * 0.5) * 24), 0.8, 0.1);\n"
                                   "emitNote(sqr(3), 72, 0.6, 0.2);\n"
                                   "outCV = lfo(0.5);\n"),
                       48000.0, kBlock);
    rig.startTransport (120.0);
    rig.renderBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (CustomDsp_MidiScript);
} // namespace
} // namespace pelun::sulvo
