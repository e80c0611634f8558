// "drums" at 48 kHz in blocks of 512: every pad hitting at once (kit voices or samples), and a
// dense pattern with every pad on every step.
#include "modules/drums/AnalogDrumsNode.h"

#include "../shared/InstrumentBench.h"
#include "support/NodeRig.h"

#include <cmath>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;
// Measures the drum node under full load in two ways: pads struck directly, and the node's own
// sequencer driven by the transport. Both start from the same ten-pad description and differ in
// whether its sequencer is on. Each run ends by checking that all ten pads still sound, so a
// timing taken with silent pads is flagged as an error.
constexpr const char* kVoices[] { "kick", "snare", "clap", "chat", "ohat", "rim", "tom", "shaker", "perc", "sub808" };

ModuleDesc tenPads (bool sequencer)
{
    auto desc = test::makeDesc ("drums");
    desc.drumSeqEnabled = sequencer;
    for (int p = 0; p < 10; ++p)
    {
        ModuleDesc::DrumPadDesc pad;
        pad.voiceType = kVoices[p];
        pad.decay = 1.0f;
        // Pans run from -0.5 for pad 0 to 0.4 for pad 9.
        pad.pan = -0.5f + 0.1f * (float) p;
        // Step values are 1 or 2 and never 0: pad 0 gets 1, 2, 1, 2 and pad 1 gets 2, 1, 2, 1, so
        // neighbouring pads alternate against each other.
        for (int s = 0; s < 64; ++s)
            pad.steps[(std::size_t) s] = (std::uint8_t) (1 + (s + p) % 2);
        desc.drumPads.push_back (pad);
    }
    return desc;
}

test::NodeRig makeRig (const ModuleDesc& desc)
{
    // Returned as a temporary, the rig is constructed directly in the caller's variable, with no
    // copy or move.
    return test::NodeRig (test::factoryFor<AnalogDrumsNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
}

int activeVoices (const AnalogDrumsNode& node)
{
    int n = 0;
    // A pad counts once, whether its kit voice, its sample voice or both are active, so the total
    // cannot exceed ten.
    for (int p = 0; p < 10; ++p)
        n += node.drumVoice (p).active || node.sampleVoice (p).active ? 1 : 0;
    return n;
}

// Every pad is hit again at the start of every block, so all ten always sound.
void runAllPads (benchmark::State& state, bool samples)
{
    auto rig = makeRig (tenPads (false));
    auto& node = rig.node<AnalogDrumsNode>();
    if (samples)
        for (int p = 0; p < 10; ++p)
        {
            // The inner scope destroys the writer, and with it the stream it owns, before wav is
            // loaded; until then the header and the block's size may not be final.
            juce::MemoryBlock wav;
            {
                juce::WavAudioFormat format;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    format.createWriterFor (new juce::MemoryOutputStream (wav, false), 44100.0, 2, 24, {}, 0));
                juce::AudioBuffer<float> audio (2, 44100);
                // One second of sine, at a pitch of its own for each pad: about 70 Hz for pad 0
                // and 702 Hz for pad 9. The right channel is one radian ahead, so the two channels
                // differ.
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    for (int c = 0; c < 2; ++c)
                        audio.setSample (c, i, 0.5f * (float) std::sin (0.01 * (p + 1) * i + c));
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            }
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            if (! node.loadSampleFromMemory (p, wav, "s.wav", formats))
                state.SkipWithError ("a sample did not load");
        }
    rig.renderBlock();
    for (auto _ : state)
    {
        // The strikes are inside the timed loop, so their cost is part of the result.
        for (int p = 0; p < 10; ++p)
            node.auditionPad (p, 0.9f);
        rig.renderBlock();
    }
    if (activeVoices (node) != 10)
        state.SkipWithError ("not every pad was sounding");
    bench::failOnHeapUse (state, rig);
    bench::reportFrameCounters (state, kBlock, 10);
}

void AnalogDrums_AllPadsAtOnce (benchmark::State& state) { runAllPads (state, false); }
void AnalogDrums_AllSamplePadsAtOnce (benchmark::State& state) { runAllPads (state, true); }

// Every pad on every sixteenth at 180 BPM, accents alternating.
void AnalogDrums_DensePattern (benchmark::State& state)
{
    auto rig = makeRig (tenPads (true));
    // At 180 BPM a sixteenth lasts 4000 frames, nearly eight blocks, so most blocks only carry on
    // sounding voices.
    rig.startTransport (180.0);
    rig.renderBlock();
    for (auto _ : state)
        rig.renderBlock();
    if (activeVoices (rig.node<AnalogDrumsNode>()) != 10)
        state.SkipWithError ("not every pad was sounding");
    bench::failOnHeapUse (state, rig);
    bench::reportFrameCounters (state, kBlock, 10);
}

BENCHMARK (AnalogDrums_AllPadsAtOnce);
BENCHMARK (AnalogDrums_AllSamplePadsAtOnce);
BENCHMARK (AnalogDrums_DensePattern);
} // namespace
} // namespace pelun::sulvo
