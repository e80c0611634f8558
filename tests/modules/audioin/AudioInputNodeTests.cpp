// The "audioin" node in the rig: the input's drive, tone and level, the monitor switch, the gate,
// the block-end pass, the test strum, chunking and clean output across its knobs.
#include "modules/audioin/AudioInputNode.h"

#include "dsp/Pitch.h"
#include "dsp/simd/Dispatch.h"

#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kAudioInputFactory = factoryFor<AudioInputNode>();

double midiHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

/** A rig whose context places nothing, so that the output is the node's own arithmetic. */
struct DryRig : NodeRig
{
    explicit DryRig (const ModuleDesc& desc, double rate = 48000.0) : NodeRig (kAudioInputFactory, desc, rate)
    {
        context().spatialEnabled.store (false);
    }
};

//==============================================================================
struct PassCase { float gain, tone, level; };

class AudioInPass : public ::testing::TestWithParam<PassCase> {};

TEST_P (AudioInPass, InputPassesDrivenToneFilteredAndAtTheOutputLevel)
{
    const auto c = GetParam();
    constexpr float in = 0.1f;
    DryRig rig (makeDesc ("audioin").withParam ("gain", c.gain).withParam ("gate", 0.0f)
                                           .withParam ("tone", c.tone).withParam ("level", c.level));
    rig.setInput (input::constant (in));
    const auto r = rig.render (0.25);
    ASSERT_TRUE (r.isClean (4.0f));

    const float drive = c.gain * 2.4f + 0.25f;
    const float coeff = std::clamp (c.tone * c.tone * 0.92f + 0.04f, 0.04f, 0.96f);
    // The first sample is one step of the one-pole from rest; the settled output is the driven level.
    EXPECT_NEAR (r.left()[0], in * drive * coeff * c.level, 1.0e-6f);
    EXPECT_NEAR (r.left().back(), in * drive * c.level, 1.0e-5f);
    EXPECT_NEAR (r.right().back(), in * drive * c.level, 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Knobs, AudioInPass, ::testing::Values (
    PassCase { 0.64f, 0.82f, 0.84f },   // the defaults
    PassCase { 0.0f, 1.0f, 1.0f },      // least drive, tone nearly open (0.96)
    PassCase { 1.0f, 0.0f, 0.5f },      // most drive, tone strongly dark (0.04)
    PassCase { 0.5f, 0.5f, 0.25f }));

TEST (AudioInNode, ToneLowPassesTheInput)
{
    // At 8 kHz a one-pole with coefficient 0.04 is far down, with 0.96 barely touched.
    const auto level = [] (float tone) {
        DryRig rig (makeDesc ("audioin").withParam ("gate", 0.0f).withParam ("tone", tone));
        rig.setInput (input::sine (8000.0, 0.1f));
        return rig.render (0.2).window (0.1, 0.2).rms();
    };
    EXPECT_LT (level (0.0f), 0.1f * level (1.0f));
}

TEST (AudioInNode, MonitorOffSilencesInputAndStrumButThePassStillPublishes)
{
    DryRig rig (makeDesc ("audioin"));
    auto& node = rig.node<AudioInputNode>();
    rig.setInput (input::sine (220.0, 0.5f));
    ASSERT_GT (rig.render (0.05).energy.back(), 0.0f);   // something for the pass to clear
    rig.sync (makeDesc ("audioin").with ([] (ModuleDesc& d) { d.monitor = false; }));
    node.triggerTestGuitar();
    const auto r = rig.render (0.3);
    EXPECT_EQ (r.peak(), 0.0f);
    EXPECT_EQ (r.energy.back(), 0.0f);
    EXPECT_TRUE (node.strumVoices()[0].active);   // the strum runs, unheard

    rig.sync (makeDesc ("audioin"));              // monitor back on
    EXPECT_GT (rig.render (0.1).peak(), 0.01f);
}

TEST (AudioInNode, MutedNodeIsSilentWithAFlatWaveform)
{
    DryRig rig (makeDesc ("audioin").withMuted());
    rig.setInput (input::sine (220.0, 0.5f));
    const auto r = rig.render (0.1);
    EXPECT_EQ (r.peak(), 0.0f);
    EXPECT_EQ (r.energy.back(), 0.0f);
    std::array<float, SulvoNodeBase::numWaveformPoints> wave {};
    rig.node<AudioInputNode>().copyWaveform64 (wave);
    for (const auto w : wave)
        EXPECT_EQ (w, 0.0f);
}

TEST (AudioInNode, BlockEndPassAppliesOutputGainEnergyAndSpatialPlacement)
{
    constexpr float in = 0.1f;
    const float settled = in * (0.64f * 2.4f + 0.25f) * 0.84f;   // default drive and level

    DryRig rig (makeDesc ("audioin").withParam ("gate", 0.0f).withOutputGain (0.5f));
    rig.setInput (input::constant (in));
    const auto r = rig.render (0.5);
    EXPECT_NEAR (r.left().back(), settled * 0.5f, 1.0e-4f);
    // A constant block: energy = |mean| × 2.5.
    EXPECT_NEAR (r.energy.back(), settled * 0.5f * 2.5f, 1.0e-4f);

    // Centred placement: both channels at cos(pi/4) × (1 + 0.12 × intensity), through a 0.99 one-pole.
    NodeRig placed (kAudioInputFactory, makeDesc ("audioin").withParam ("gate", 0.0f));
    placed.context().spatialEnabled.store (true);
    placed.context().spatialIntensity.store (1.0f);
    placed.setInput (input::constant (in));
    const auto p = placed.render (0.5);
    const float centred = settled * std::cos (juce::MathConstants<float>::pi / 4.0f) * 1.12f;
    EXPECT_NEAR (p.left().back(), centred, 1.0e-4f);
    EXPECT_NEAR (p.right().back(), centred, 1.0e-4f);
}

struct GateCase { float gate; float gain; float in; bool passes; };

class AudioInGate : public ::testing::TestWithParam<GateCase> {};

TEST_P (AudioInGate, InputPassesOnlyWhileItsDrivenEnvelopeReachesTheThreshold)
{
    const auto c = GetParam();
    DryRig rig (makeDesc ("audioin").withParam ("gate", c.gate).withParam ("gain", c.gain));
    rig.setInput (input::constant (c.in));
    const auto r = rig.render (0.2);
    if (c.passes)
        EXPECT_GT (r.window (0.1, 0.2).peak(), 0.5f * c.in * (c.gain * 2.4f + 0.25f) * 0.84f);
    else
        EXPECT_EQ (r.peak(), 0.0f);
}

// Threshold = gate × 0.08; drive = gain × 2.4 + 0.25.
INSTANTIATE_TEST_SUITE_P (Levels, AudioInGate, ::testing::Values (
    GateCase { 0.0f, 0.0f, 1.0e-4f, true },    // gate 0 never closes
    GateCase { 1.0f, 0.5f, 0.05f, false },     // driven 0.0725 < 0.08
    GateCase { 1.0f, 0.5f, 0.06f, true },      // driven 0.087
    GateCase { 0.5f, 0.0f, 0.15f, false },     // driven 0.0375 < 0.04
    GateCase { 0.5f, 0.0f, 0.17f, true }));    // driven 0.0425

TEST (AudioInNode, GateClosesOnceTheEnvelopeHasFallenBelowTheThreshold)
{
    // 0.3 then 0.01: driven 0.54, then 0.018 under the threshold 0.04, which the slow release
    // reaches about 70 ms after the step.
    DryRig rig (makeDesc ("audioin").withParam ("gate", 0.5f));
    rig.setInput ([] (float* dest, int, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
            dest[i] = start + i < 4800 ? 0.3f : 0.01f;
    });
    const auto r = rig.render (0.3);
    EXPECT_GT (r.window (0.12, 0.15).peak(), 0.01f);   // the quiet input still passes
    EXPECT_LT (r.window (0.2, 0.3).peak(), 1.0e-6f);
}

//==============================================================================
struct StrumCase { int root; std::vector<int> intervals; std::array<int, 5> notes; };

class AudioInStrum : public ::testing::TestWithParam<StrumCase> {};

TEST_P (AudioInStrum, StrumPlaysTheChordAnOctaveUpOnFiveVoices140MsApart)
{
    const auto c = GetParam();
    DryRig rig (makeDesc ("audioin"));
    auto& ctx = rig.context();
    ctx.chordRootNote.store (c.root);
    ctx.chordSize.store ((int) c.intervals.size());
    for (std::size_t i = 0; i < c.intervals.size(); ++i)
        ctx.chordIntervals[i].store (c.intervals[i]);

    auto& node = rig.node<AudioInputNode>();
    node.triggerTestGuitar();
    rig.renderSamples (1);
    for (int k = 0; k < 5; ++k)
    {
        const auto& v = node.strumVoices()[(std::size_t) k];
        EXPECT_TRUE (v.active);
        EXPECT_NEAR (v.freqHz, midiHz (c.notes[(std::size_t) k]), 1.0e-9) << k;
        // Waiting voices count down one per sample; the first sounds at once.
        EXPECT_EQ (v.delay, k == 0 ? 0 : (int) (0.14 * k * 48000.0) - 1) << k;
    }
}

INSTANTIATE_TEST_SUITE_P (Chords, AudioInStrum, ::testing::Values (
    StrumCase { 50, { 0, 4, 7, 11, 14, 19 }, { 62, 66, 69, 73, 76 } },   // the default chord
    StrumCase { 48, { 0 }, { 60, 60, 60, 60, 60 } },
    StrumCase { 45, { 0, 3, 7 }, { 57, 60, 64, 57, 60 } }));

TEST (AudioInNode, StrumSoundsAtItsFirstNoteAndDiesAway)
{
    DryRig rig (makeDesc ("audioin").withParam ("tone", 1.0f).withParam ("level", 1.0f));
    rig.node<AudioInputNode>().triggerTestGuitar();
    const auto r = rig.render (3.0);
    EXPECT_TRUE (r.isClean (1.5f));
    EXPECT_EQ (r.onsetSample(), 0);
    EXPECT_NEAR (r.window (0.0, 0.13).strongestPartialHz(), midiHz (62), 4.0);
    // Each voice falls 60 dB in about 2.06 s: the last starts at 0.56 s and is gone by 2.7 s.
    EXPECT_GT (r.window (1.0, 1.1).rms(), 0.01f);
    EXPECT_EQ (r.window (2.7, 3.0).peak(), 0.0f);
    for (const auto& v : rig.node<AudioInputNode>().strumVoices())
        EXPECT_FALSE (v.active);
}

TEST (AudioInNode, SecondStrumRestartsEveryVoiceFromTheFirstNote)
{
    DryRig rig (makeDesc ("audioin"));
    auto& node = rig.node<AudioInputNode>();
    node.triggerTestGuitar();
    rig.render (0.3);
    node.triggerTestGuitar();
    rig.renderSamples (1);
    for (int k = 0; k < 5; ++k)
    {
        const auto& v = node.strumVoices()[(std::size_t) k];
        EXPECT_EQ (v.delay, k == 0 ? 0 : (int) (0.14 * k * 48000.0) - 1) << k;
        if (k == 0)
            EXPECT_NEAR (v.amplitude, 0.99993f, 1.0e-6f);
        else
            EXPECT_EQ (v.amplitude, 1.0f);
    }
}

TEST (AudioInNode, ZeroSampleRateIsTakenAs48k)
{
    DryRig rig (makeDesc ("audioin"), 96000.0);
    auto& node = rig.node<AudioInputNode>();
    node.prepareToPlay (0.0, 512);
    node.triggerTestGuitar();
    rig.renderSamples (1);
    EXPECT_EQ (node.strumVoices()[1].delay, 6720 - 1);
}

//==============================================================================
TEST (AudioInNode, NonFiniteInputIsTakenAsSilence)
{
    DryRig rig (makeDesc ("audioin").withParam ("gate", 0.0f));
    rig.setInput ([] (float* dest, int, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
            dest[i] = (start + i) % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                    : (start + i) % 3 == 1 ? std::numeric_limits<float>::infinity() : 0.1f;
    });
    const auto r = rig.render (0.1);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_GT (r.peak(), 0.01f);
}

TEST (AudioInNode, RendersTheSameWhateverTheBlockSizes)
{
    NodeRig rig (kAudioInputFactory, makeDesc ("audioin").withParam ("gate", 0.3f).withPosition (0.6f, -0.4f));
    rig.setInput (input::noise (0.4f, 3));
    EXPECT_TRUE (rig.chunkingMatches (0.5, 1.0e-5f));
}

TEST (AudioInNode, StaysCleanAtEveryRateAndBlockSize)
{
    for (const auto rate : kRigSampleRates)
        for (const auto block : kRigBlockSizes)
        {
            NodeRig rig (kAudioInputFactory, makeDesc ("audioin").withParam ("gain", 1.0f).withParam ("level", 1.0f), rate, block);
            rig.setInput (input::noise (1.0f, 5));
            rig.node<AudioInputNode>().triggerTestGuitar();
            EXPECT_TRUE (rig.render (0.2).isClean (4.0f)) << rate << " Hz, blocks of " << block;
        }
}

TEST (AudioInNode, StaysCleanAcrossItsKnobs)
{
    EXPECT_TRUE (parameterSweep (kAudioInputFactory, makeDesc ("audioin"), audioin::kAudioInParams));
}


//==============================================================================
// The node's loop is split into runs with vectorised passes and a gate that is skipped while it
// provably stays open; this reference is the plain per-sample form, which the node must match bit
// for bit whatever the block sizes.
struct AudioInReference
{
    struct Voice { bool active = false; double phase = 0.0, freqHz = 0.0; float amplitude = 0.0f; int delay = 0; float filter = 0.0f; };
    std::array<Voice, 5> voices {};
    float env = 0.0f, toneL = 0.0f, toneR = 0.0f;

    void strum (const SharedMusicalContext& ctx, double rate)
    {
        const int size = std::clamp (ctx.chordSize.load(), 1, (int) SharedMusicalContext::maxChordSize);
        for (int k = 0; k < 5; ++k)
        {
            auto& v = voices[(std::size_t) k];
            v = { true, 0.0, dsp::noteHzPrecise (ctx.chordRootNote.load() + ctx.chordIntervals[(std::size_t) (k % size)].load() + 12),
                  1.0f, (int) (0.14 * k * rate), 0.0f };
        }
    }

    float strumSample (double rate)
    {
        float sum = 0.0f;
        for (auto& v : voices)
        {
            if (! v.active) continue;
            if (v.delay > 0) { --v.delay; continue; }
            v.amplitude *= 0.99993f;
            if (v.amplitude < 0.001f) { v.active = false; continue; }
            v.phase += v.freqHz / rate;
            if (v.phase >= 1.0) v.phase -= 1.0;
            const auto x = (float) v.phase;
            const float raw = (std::abs (x - 0.5f) * 4.0f - 1.0f) * 0.7f + (2.0f * x - 1.0f) * 0.22f;
            v.filter += (raw - v.filter) * (v.amplitude * 0.45f + 0.05f);
            sum += v.filter * v.amplitude * 0.24f;
        }
        return sum;
    }

    void frame (float& left, float& right, float drive, float threshold, float coeff, float level, double rate)
    {
        const auto clean = [] (float x) { return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f; };
        const float dL = clean (left) * drive, dR = clean (right) * drive;
        const float peak = std::max (std::abs (dL), std::abs (dR));
        env = peak > env ? env * 0.9f + peak * 0.1f : env * 0.9992f + peak * 0.0008f;
        const float s = strumSample (rate);
        const float open = env < threshold ? 0.0f : 1.0f;
        toneL += (dL * open + s - toneL) * coeff;
        toneR += (dR * open + s - toneR) * coeff;
        left = toneL * level;
        right = toneR * level;
    }
};

struct AudioInExactCase { float gain, gate, tone; bool strum; };

class AudioInMatchesReference : public ::testing::TestWithParam<AudioInExactCase> {};

TEST_P (AudioInMatchesReference, BitForBitThroughGateOpeningsSilencesAndBadSamples)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    // Bursts that open the gate, fades through its threshold, silences, exact zeros of both signs
    // and samples a host should not send.
    const auto sample = [] (int channel, std::int64_t n) {
        const auto section = (n / 3000) % 5;
        const float noise = (float) (((n * 7919 + channel * 104729) % 2001) - 1000) / 1000.0f;
        if (n % 997 == 13) return channel == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0e30f;
        if (n % 1499 == 7) return -std::numeric_limits<float>::infinity();
        switch (section)
        {
            case 0:  return 0.5f * noise;
            case 1:  return 0.5f * noise * (float) std::exp (-(double) (n % 3000) / 400.0);
            case 2:  return channel == 0 ? 0.0f : -0.0f;
            case 3:  return 0.02f * noise;
            default: return 0.004f * noise;
        }
    };
    DryRig rig (makeDesc ("audioin").withParam ("gain", c.gain).withParam ("gate", c.gate)
                                    .withParam ("tone", c.tone).withParam ("level", 0.84f), rate);
    rig.setInput ([&] (float* dest, int channel, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
            dest[i] = sample (channel, start + i);
    });
    // The per-sample forms; the block forms are held to them below.
    rig.node<AudioInputNode>().useBlockForms (false);
    constexpr std::int64_t length = 30000;
    AudioInReference ref;
    if (c.strum)
    {
        rig.node<AudioInputNode>().triggerTestGuitar();
        ref.strum (rig.context(), rate);
    }
    const auto r = rig.renderRandomBlocks (length, 5);

    const float drive = c.gain * 2.4f + 0.25f;
    const float coeff = std::clamp (c.tone * c.tone * 0.92f + 0.04f, 0.04f, 0.96f);
    const juce::ScopedNoDenormals flushLikeTheNode;
    for (std::int64_t n = 0; n < length; ++n)
    {
        float l = sample (0, n), rr = sample (1, n);
        ref.frame (l, rr, drive, c.gate * 0.08f, coeff, 0.84f, rate);
        ASSERT_EQ (std::bit_cast<std::uint32_t> (r.left()[(std::size_t) n]), std::bit_cast<std::uint32_t> (l)) << n;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (r.right()[(std::size_t) n]), std::bit_cast<std::uint32_t> (rr)) << n;
    }
    EXPECT_EQ (rig.node<AudioInputNode>().envelopeLevel(), ref.env);
}

INSTANTIATE_TEST_SUITE_P (Settings, AudioInMatchesReference, ::testing::Values (
    AudioInExactCase { 0.64f, 0.14f, 0.82f, false },   // the defaults
    AudioInExactCase { 0.64f, 0.14f, 0.82f, true },
    AudioInExactCase { 1.0f, 0.0f, 0.5f, false },      // a gate that never closes
    AudioInExactCase { 1.0f, 0.0f, 0.5f, true },
    AudioInExactCase { 0.2f, 1.0f, 0.3f, false },      // a high threshold: long closed stretches
    AudioInExactCase { 0.2f, 1.0f, 0.3f, true }));

//==============================================================================
/** Places its input in the block-end pass, as any module is placed, and does nothing else. */
class AudioInPlacedPassNode final : public SulvoNodeBase
{
public:
    explicit AudioInPlacedPassNode (SharedMusicalContext& ctx) : SulvoNodeBase ("Pass", ctx, true, {}, BlockEnd::full) {}

private:
    void prepareDsp (double, int) override {}
    void renderBlock (BlockIO&) noexcept override {}
};

// While its placement is settled, the node places its output inside its own loop; that must be
// the block-end pass's placement of its unplaced output, bit for bit, also while it moves.
struct AudioInPlacementCase { float sx, sy, intensity, gate; bool strum; };

class AudioInPlacement : public ::testing::TestWithParam<AudioInPlacementCase> {};

TEST_P (AudioInPlacement, InsideTheLoopMatchesTheBlockEndPassBitForBit)
{
    const auto c = GetParam();
    const auto sample = [] (int channel, std::int64_t n) {
        const float noise = (float) (((n * 7919 + channel * 104729) % 2001) - 1000) / 1000.0f;
        if (n % 997 == 13) return std::numeric_limits<float>::quiet_NaN();
        switch ((n / 7000) % 4)
        {
            case 0:  return 0.5f * noise;
            case 1:  return 0.5f * noise * (float) std::exp (-(double) (n % 7000) / 500.0);   // the gate closes
            case 2:  return channel == 0 ? 0.0f : -0.0f;
            default: return 0.02f * noise;
        }
    };
    const auto desc = makeDesc ("audioin").withParam ("gain", 0.8f).withParam ("gate", c.gate);
    DryRig dry (desc);
    NodeRig placed (kAudioInputFactory, desc);
    NodeRig pass (factoryFor<AudioInPlacedPassNode>(), makeDesc ("pass"));
    for (auto* rig : { &placed, &pass })
        rig->context().spatialIntensity.store (c.intensity);
    const auto input = [&] (float* dest, int channel, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
            dest[i] = sample (channel, start + i);
    };
    dry.setInput (input);
    placed.setInput (input);
    for (auto* rig : { static_cast<NodeRig*> (&dry), &placed })
        rig->node<AudioInputNode>().useBlockForms (false);
    if (c.strum)
        for (auto* rig : { static_cast<NodeRig*> (&dry), &placed })
            rig->node<AudioInputNode>().triggerTestGuitar();

    // Moving from the centre, settled, then moving to a second place and settling there.
    constexpr std::int64_t stretch = 40000;
    std::vector<float> expectedL, expectedR, actualL, actualR;
    for (const auto& [sx, sy] : { std::pair { c.sx, c.sy }, std::pair { -c.sy, c.sx } })
    {
        placed.sync (DescBuilder (desc).withPosition (sx, sy));
        pass.sync (makeDesc ("pass").withPosition (sx, sy));
        const auto unplaced = dry.renderRandomBlocks (stretch, 5);
        const auto start = (std::int64_t) expectedL.size();
        pass.setInput ([&] (float* dest, int channel, std::int64_t at, int n, double) {
            const auto& from = channel == 0 ? unplaced.left() : unplaced.right();
            std::copy_n (from.begin() + (at - start), n, dest);
        });
        const auto e = pass.renderRandomBlocks (stretch, 9);
        const auto a = placed.renderRandomBlocks (stretch, 13);
        expectedL.insert (expectedL.end(), e.left().begin(), e.left().end());
        expectedR.insert (expectedR.end(), e.right().begin(), e.right().end());
        actualL.insert (actualL.end(), a.left().begin(), a.left().end());
        actualR.insert (actualR.end(), a.right().begin(), a.right().end());
    }
    for (std::size_t n = 0; n < expectedL.size(); ++n)
    {
        ASSERT_EQ (std::bit_cast<std::uint32_t> (actualL[n]), std::bit_cast<std::uint32_t> (expectedL[n])) << n;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (actualR[n]), std::bit_cast<std::uint32_t> (expectedR[n])) << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Places, AudioInPlacement, ::testing::Values (
    AudioInPlacementCase { 0.0f, 0.0f, 0.72f, 0.14f, false },    // centred from the start: settled at once
    AudioInPlacementCase { 0.6f, -0.3f, 1.0f, 0.14f, false },    // a fractional interaural delay
    AudioInPlacementCase { -0.95f, 0.5f, 0.5f, 0.0f, false },    // a gate that never closes
    AudioInPlacementCase { 0.3f, 0.8f, 1.0f, 1.0f, true }));     // long closed stretches, a strum

//==============================================================================
// While the gate stays open and no strum sounds, the tone and placement one-poles run four samples
// at a time in lanes: a different order of rounding, held within 1e-6 of full scale of the
// per-sample forms through loud, fading, silent and gated stretches, centred, placed and moving.
struct AudioInBlockFormCase { float gain, gate, tone, sx, sy; bool spatial; };

class AudioInBlockForms : public ::testing::TestWithParam<AudioInBlockFormCase> {};

TEST_P (AudioInBlockForms, StayWithin1e6OfThePerSampleForms)
{
    const auto c = GetParam();
    const auto sample = [] (int channel, std::int64_t n) {
        const float noise = (float) (((n * 7919 + channel * 104729) % 2001) - 1000) / 1000.0f;
        switch ((n / 9000) % 4)
        {
            case 0:  return 0.5f * noise;
            case 1:  return 0.5f * noise * (float) std::exp (-(double) (n % 9000) / 700.0);   // the gate closes
            case 2:  return 1.0f * noise;                                                      // full scale
            default: return 0.02f * noise;
        }
    };
    const auto desc = DescBuilder (makeDesc ("audioin").withParam ("gain", c.gain).withParam ("gate", c.gate)
                                                       .withParam ("tone", c.tone)).withPosition (c.sx, c.sy);
    NodeRig perSample (kAudioInputFactory, desc), block (kAudioInputFactory, desc);
    for (auto* rig : { &perSample, &block })
    {
        rig->context().spatialEnabled.store (c.spatial);
        rig->setInput ([&] (float* dest, int channel, std::int64_t start, int n, double) {
            for (int i = 0; i < n; ++i)
                dest[i] = sample (channel, start + i);
        });
    }
    perSample.node<AudioInputNode>().useBlockForms (false);

    constexpr std::int64_t length = 72000;
    const auto e = perSample.renderRandomBlocks (length, 3);
    const auto a = block.renderRandomBlocks (length, 7);
    float largest = 0.0f, loudest = 0.0f;
    for (std::size_t n = 0; n < (std::size_t) length; ++n)
    {
        largest = std::max ({ largest, std::abs (a.left()[n] - e.left()[n]), std::abs (a.right()[n] - e.right()[n]) });
        loudest = std::max ({ loudest, std::abs (e.left()[n]), std::abs (e.right()[n]) });
    }
    RecordProperty ("largestDifference", juce::String (largest, 3, true).toStdString());
    EXPECT_LE (largest, 1.0e-6f);
    EXPECT_GT (loudest, 0.1f);   // the comparison heard a signal
    EXPECT_EQ (block.node<AudioInputNode>().envelopeLevel(), perSample.node<AudioInputNode>().envelopeLevel());
}

INSTANTIATE_TEST_SUITE_P (Settings, AudioInBlockForms, ::testing::Values (
    AudioInBlockFormCase { 0.64f, 0.14f, 0.82f, 0.0f, 0.0f, true },     // the defaults, centred
    AudioInBlockFormCase { 0.64f, 0.14f, 0.82f, 0.0f, 0.0f, false },    // no placement
    AudioInBlockFormCase { 1.0f, 0.0f, 0.0f, 0.0f, 0.9f, true },        // darkest tone, far away: the slowest poles
    AudioInBlockFormCase { 1.0f, 0.0f, 1.0f, 0.0f, -0.9f, true },       // open tone, near
    AudioInBlockFormCase { 0.8f, 0.5f, 0.5f, 0.6f, -0.3f, true }));     // off centre: the placement per frame

//==============================================================================
// The open-gate run is built wide and baseline: the same operations, the same bits, placed or not.
TEST (AudioInNode, OpenGateRunGivesTheSameBitsInBothBuilds)
{
    for (const bool spatial : { false, true })
    {
        const auto desc = makeDesc ("audioin").withParam ("gain", 1.0f).withParam ("tone", 0.3f);
        NodeRig wide (kAudioInputFactory, desc), baseline (kAudioInputFactory, desc);
        for (auto* rig : { &wide, &baseline })
        {
            rig->context().spatialEnabled.store (spatial);
            rig->setInput (input::noise (0.5f));
        }
        const auto a = [&] { const simd::ScopedBuild build (simd::Build::wide); return wide.renderRandomBlocks (48000, 3); }();
        const auto e = [&] { const simd::ScopedBuild build (simd::Build::baseline); return baseline.renderRandomBlocks (48000, 3); }();
        for (std::size_t n = 0; n < a.left().size(); ++n)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (a.left()[n]), std::bit_cast<std::uint32_t> (e.left()[n])) << n;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (a.right()[n]), std::bit_cast<std::uint32_t> (e.right()[n])) << n;
        }
        EXPECT_EQ (wide.node<AudioInputNode>().envelopeLevel(), baseline.node<AudioInputNode>().envelopeLevel());
    }
}

//==============================================================================
// A block whose gate provably stays open leaves its envelope steps for a later node; when nobody
// takes them, the next block runs them first: the output and the envelope are those of a node
// that never left them, bit for bit.
TEST (AudioInNode, EnvelopeStepsLeftAndNeverTakenRunFirstInTheNextBlock)
{
    const auto desc = makeDesc ("audioin").withParam ("gain", 1.0f);
    // Blocks up to 1024 frames, past the longest whose steps are left.
    NodeRig leaving (kAudioInputFactory, desc, 48000.0, 1024), keeping (kAudioInputFactory, desc, 48000.0, 1024);
    for (auto* rig : { &leaving, &keeping })
        rig->setInput (input::noise (0.5f));

    auto& follower = *leaving.node<AudioInputNode>().deferrableFollower();
    bool everLeft = false;
    const std::vector<int> sizes { 512, 300, 64, 1, 512, 700, 512 };
    for (const auto n : sizes)
    {
        follower.laterNodeTakes = true;
        const auto a = leaving.renderBlocks ({ n });
        everLeft = everLeft || follower.pending;
        const auto e = keeping.renderBlocks ({ n });
        for (std::size_t i = 0; i < (std::size_t) n; ++i)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (a.left()[i]), std::bit_cast<std::uint32_t> (e.left()[i])) << n << ": " << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (a.right()[i]), std::bit_cast<std::uint32_t> (e.right()[i])) << n << ": " << i;
        }
    }
    EXPECT_TRUE (everLeft);
    follower.finish();
    EXPECT_EQ (std::bit_cast<std::uint32_t> (leaving.node<AudioInputNode>().envelopeLevel()),
               std::bit_cast<std::uint32_t> (keeping.node<AudioInputNode>().envelopeLevel()));
}
} // namespace
} // namespace pelun::sulvo
