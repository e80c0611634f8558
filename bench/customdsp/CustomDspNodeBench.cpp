// "aiact" per block at 48 kHz, blocks of 512: the default script on noise, a synth with all 12
// voices held and a post section, and a note script while the transport plays.
#include "customdsp/CustomDspNode.h"

#include "BenchCounters.h"

#include <functional>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

test::DescBuilder scriptDesc (const char* code)
{
    auto d = test::makeDesc ("aiact");
    if (code != nullptr)
        d.customDspCode = code;
    return d;
}

/** Renders blocks of the script (the default one for null) after setUp has fed the rig and one
    block has run; skips when playing (the rig after that block) says it does not play. */
void runScript (benchmark::State& state, const char* code, const std::function<void (test::NodeRig&)>& setUp,
                const std::function<bool (test::NodeRig&)>& playing = {})
{
    test::NodeRig rig (test::factoryFor<CustomDspNode>(), scriptDesc (code), 48000.0, kBlock);
    setUp (rig);
    rig.renderBlock();
    if (playing && ! playing (rig))
        state.SkipWithError ("the script did not play as set up");
    bench::renderRigBlocks (state, rig, kBlock);
}

void CustomDsp_DefaultScript (benchmark::State& state)
{
    runScript (state, nullptr, [] (test::NodeRig& rig)
    {
        rig.setInput (test::input::noise (0.5f, 1));
        rig.reuseFirstInputBlock();
    });
}
BENCHMARK (CustomDsp_DefaultScript);

void CustomDsp_Synth12VoicesWithPost (benchmark::State& state)
{
    runScript (state,
               "// @type synth\n"
               "e = adsr(gate, 0.01, 0.3, 0.6, 0.4);\n"
               "o = saw(noteHz) + sqr(noteHz * 0.5) * 0.3;\n"
               "out = lp(o * e * vel, 0.2 + p1 * 0.6, 0.3) * 0.3;\n"
               "// @post\n"
               "outL = inL + allpass(inL, 12, 0.5) * 0.3;\n"
               "outR = inR + allpass(inR, 17, 0.5) * 0.3;\n",
               [] (test::NodeRig& rig)
               {
                   for (int n = 0; n < 12; ++n)
                       rig.noteOn (48 + n);
               },
               [] (test::NodeRig& rig)
               {
                   int active = 0;
                   for (const auto& v : rig.node<CustomDspNode>().runningProgram()->voices)
                       active += v.active ? 1 : 0;
                   return active == 12;
               });
}
BENCHMARK (CustomDsp_Synth12VoicesWithPost);

void CustomDsp_MidiScript (benchmark::State& state)
{
    runScript (state,
               "// @type midi\n"
               "emitNote(sqr(8), 48 + floor(fract(t * 0.5) * 24), 0.8, 0.1);\n"
               "emitNote(sqr(3), 72, 0.6, 0.2);\n"
               "outCV = lfo(0.5);\n",
               [] (test::NodeRig& rig) { rig.startTransport (120.0); });
}
BENCHMARK (CustomDsp_MidiScript);
} // namespace
} // namespace pelun::sulvo
