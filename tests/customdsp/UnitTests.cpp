// The stateful units: their constants and stages, defaults, and their safety with hostile values.
#include "InterpreterFixtures.h"
#include "dsp/Finite.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::ProgramRunner;
using test::UnitRig;

TEST (Units, FilterCutoffSweepsTo16100HzLimitedBelowTheRate)
{
    // hz is the cutoff expected with the knob at 1. At 32 kHz it is 0.42 x 32000 = 13440; the same
    // share of 44.1 kHz is 18522, above 16100, so there the top of the sweep holds.
    struct Case { double rate; float hz; };
    for (const auto& c : { Case { 48000.0, 16100.0f }, Case { 32000.0, 13440.0f }, Case { 44100.0, 16100.0f } })
    {
        UnitRig lp (StateFn::lp, c.rate);
        lp.call ({ 0.0f, 1.0f, 0.2f });
        EXPECT_FLOAT_EQ (lp.slot().coef, std::tan (kPi * c.hz * static_cast<float> (1.0 / c.rate))) << c.rate;
        EXPECT_EQ (lp.slot().lastParam, 1.0f);
        lp.call ({ 0.0f, 0.99995f, 0.2f });     // moves less than 1e-4: the coefficient stays
        EXPECT_EQ (lp.slot().lastParam, 1.0f);
        lp.call ({ 0.0f, 0.0f, 0.2f });
        EXPECT_FLOAT_EQ (lp.slot().coef, std::tan (kPi * 35.0f * static_cast<float> (1.0 / c.rate)));
    }
}

TEST (Units, FilterOutputsSplitTheInput)
{
    // With the state-variable filter, lp + bp * k + hp gives back the input.
    UnitRig lp (StateFn::lp), bp (StateFn::bp), hp (StateFn::hp);
    for (int i = 0; i < 500; ++i)
    {
        const float x = std::sin (0.05f * static_cast<float> (i));
        // The band-pass weight at resonance 0.3 is 2 - 0.564 = 1.436. It has to match the damping
        // inside the unit, or the three parts no longer add up to x. The rigs get equal arguments
        // on each pass, so their separate states stay in step.
        const float k = 2.0f - 1.88f * 0.3f;
        const float sum = lp.call ({ x, 0.4f, 0.3f }) + k * bp.call ({ x, 0.4f, 0.3f }) + hp.call ({ x, 0.4f, 0.3f });
        ASSERT_NEAR (sum, x, 1e-5f) << i;
    }
}

TEST (Units, DelayTimeZeroUsesTheFloorAndNeverReadsCloserThanTwoSamples)
{
    UnitRig d (StateFn::delay);
    // The impulse goes in on this call and comes out on the third one, shaped by tanh on the way:
    // tanh (1) is about 0.76.
    EXPECT_EQ (d.call ({ 1.0f, 0.0f, 0.0f }), 0.0f);
    EXPECT_EQ (d.call ({ 0.0f, 0.0f, 0.0f }), 0.0f);
    EXPECT_FLOAT_EQ (d.call ({ 0.0f, 0.0f, 0.0f }), std::tanh (1.0f));   // two samples behind
    for (int i = 0; i < 5000; ++i)
        d.call ({ 0.0f, 0.0f, 0.0f });
    // Time 0 is raised to 0.5 ms, which is 0.0005 x 48000 = 24 samples. The read distance in z1
    // moves there gradually, so the 5000 calls above let it settle.
    EXPECT_NEAR (d.slot().z1, 0.0005f * 48000.0f, 1e-3f);                // glided to 24 samples
}

TEST (Units, DelayFeedbackIsLimitedAndRepeatsDieAway)
{
    UnitRig one (StateFn::delay), limit (StateFn::delay);
    float firstEcho = 0.0f, late = 0.0f;
    for (int i = 0; i < 48000 * 4; ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        const float a = one.call ({ x, 10.0f, 1.0f });
        // Exact equality over four seconds shows that a feedback of 1.0 is treated as 0.94.
        ASSERT_EQ (a, limit.call ({ x, 10.0f, 0.94f })) << i;
        ASSERT_LE (std::fabs (a), 1.0f);
        if (i < 48000)
            firstEcho = std::max (firstEcho, std::fabs (a));
        else if (i > 3 * 48000)
            late = std::max (late, std::fabs (a));
    }
    EXPECT_GT (firstEcho, 0.5f);
    EXPECT_LT (late, 0.01f * firstEcho);
}

TEST (Units, CombAt25HzWantsItsDelayInsideItsLine)
{
    UnitRig comb (StateFn::comb);
    EXPECT_EQ (comb.slot().buffer.size(), 7688u);
    // Silence lets the gliding delay settle at 48000 / 25 = 1920 samples. An impulse sent during
    // the glide would come back at another time.
    for (int i = 0; i < 2000; ++i)
        comb.call ({ 0.0f, 25.0f, 0.0f });
    EXPECT_NEAR (comb.slot().z1, 1920.0f, 0.5f);
    // An impulse comes back 1920 samples later.
    int peakAt = -1;
    float peak = 0.0f;
    for (int i = 0; i < 4000; ++i)
    {
        const float y = comb.call ({ i == 0 ? 1.0f : 0.0f, 25.0f, 0.0f });
        if (std::fabs (y) > peak)
        {
            peak = std::fabs (y);
            peakAt = i;
        }
    }
    EXPECT_NEAR (peakAt, 1920, 1);
}

TEST (Units, OscillatorsAdvanceBeforeTheyOutput)
{
    UnitRig saw (StateFn::saw), sqr (StateFn::sqr), tri (StateFn::tri), lfo (StateFn::lfo);
    const float dt = 1.0f / 48000.0f;
    // After one call at 1 Hz the phase is dt, not 0, and each expected value is the waveform at
    // that point: 2 x phase - 1 for the saw, 1 - 4 x phase for the triangle.
    EXPECT_NEAR (saw.call ({ 1.0f }), 2.0f * dt - 1.0f, 1e-7f);
    EXPECT_NEAR (tri.call ({ 1.0f }), 1.0f - 4.0f * dt, 1e-6f);
    EXPECT_NEAR (lfo.call ({ 1.0f }), std::sin (2.0f * kPi * dt), 1e-6f);
    EXPECT_EQ (sqr.call ({ 1.0f }), 1.0f);
    int flips = 0, firstFlip = -1;
    float last = 1.0f;
    // One call was made above, so call i leaves the phase at (i + 1) / 48000. It reaches one half
    // at i = 23999 and wraps at i = 47999, which the loop still covers.
    for (int i = 1; i < 48010; ++i)
    {
        const float v = sqr.call ({ 1.0f });
        if (v != last && firstFlip < 0)
            firstFlip = i;
        flips += v != last ? 1 : 0;
        last = v;
    }
    EXPECT_NEAR (firstFlip, 23999, 2);
    EXPECT_EQ (flips, 2);       // down halfway, up again at the end of the period
}

TEST (Units, CrushHoldsEachValueForHoldSamples)
{
    UnitRig every (StateFn::crush), four (StateFn::crush);
    for (int i = 0; i < 12; ++i)
    {
        const float x = 0.1f * static_cast<float> (i + 1);
        EXPECT_FLOAT_EQ (every.call ({ x, 16.0f, 1.0f }), std::round (x * 65536.0f) / 65536.0f) << i;
        const float held = four.call ({ x, 16.0f, 4.0f });
        // Integer division finds the last update: i = 6 gives 7 / 4 * 4 - 1 = 3, so sample 3 is
        // still held. For i below 3 the result is -1, and the output is the initial 0.
        const int updatedAt = (i + 1) / 4 * 4 - 1;      // samples 3, 7, 11 take a new value
        const float expected = updatedAt < 0 ? 0.0f : std::round (0.1f * static_cast<float> (updatedAt + 1) * 65536.0f) / 65536.0f;
        EXPECT_FLOAT_EQ (held, expected) << i;
    }
    UnitRig two (StateFn::crush);
    // Two bits give steps of 1/4: 0.375 x 4 = 1.5 becomes 2, which is 0.5.
    EXPECT_EQ (two.call ({ 0.375f, 2.0f, 1.0f }), 0.5f);     // 1.5 steps round away from zero
    EXPECT_EQ (two.call ({ -0.375f, 2.0f, 1.0f }), -0.5f);
}

TEST (Units, AdsrRunsItsStagesAndFollowsTheSustainKnob)
{
    UnitRig env (StateFn::adsr);
    // This must be a reference, so that the loops see the stage each call leaves behind. Stage 2
    // is the decay, 3 the sustain, 4 the release and 0 the rest state. The sample limits end a
    // loop whose stage never comes.
    auto& s = env.slot();
    float v = 0.0f;
    int samples = 0;
    for (; s.stage != 2 && samples < 10000; ++samples)
        v = env.call ({ 1.0f, 0.01f, 0.1f, 0.5f, 0.2f });
    EXPECT_EQ (v, 1.0f);
    EXPECT_NEAR (samples, 480, 1);                       // 10 ms of attack at 48 kHz
    for (samples = 0; s.stage != 3 && samples < 100000; ++samples)
        v = env.call ({ 1.0f, 0.01f, 0.1f, 0.5f, 0.2f });
    EXPECT_EQ (v, 0.5f);
    const float before = env.call ({ 1.0f, 0.01f, 0.1f, 0.3f, 0.2f });
    // A moved sustain knob is approached by 0.4 % of the remaining distance per sample: 0.5 - 0.2
    // x 0.004 = 0.4992.
    EXPECT_FLOAT_EQ (before, 0.5f + (0.3f - 0.5f) * 0.004f);
    for (int i = 0; i < 5000; ++i)
        v = env.call ({ 1.0f, 0.01f, 0.1f, 0.3f, 0.2f });
    EXPECT_NEAR (v, 0.3f, 1e-4f);
    const float held = v;
    v = env.call ({ 0.0f, 0.01f, 0.1f, 0.3f, 0.2f });
    EXPECT_EQ (s.stage, 4);
    // The release multiplies the level by a constant factor that leaves e^-4, about 1.8 %, after
    // 0.2 s or 9600 samples. Reaching stage 0 then sets the output to exactly 0.
    EXPECT_FLOAT_EQ (v, held * std::exp (-4.0f / (0.2f * 48000.0f)));
    for (samples = 0; s.stage != 0 && samples < 100000; ++samples)
        v = env.call ({ 0.0f, 0.01f, 0.1f, 0.3f, 0.2f });
    EXPECT_EQ (v, 0.0f);
    // A new rising gate restarts the attack from where the level is.
    s.z1 = 0.25f;
    EXPECT_FLOAT_EQ (env.call ({ 1.0f, 0.01f, 0.1f, 0.3f, 0.2f }), 0.25f + 1.0f / 480.0f);
    // Fewer than five values: the gate counts as low and the last value is the release.
    EXPECT_LT (env.call ({ 1.0f, 0.01f }), 0.25f + 1.0f / 480.0f);
    EXPECT_EQ (s.stage, 4);
}

TEST (Units, EmitNoteSendsOnRisingEdgesUpTo48Pending)
{
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    PendingNoteOffList offs;
    UnitRig steady (StateFn::emitNote);
    steady.midi = &midi;
    steady.offs = &offs;
    int sent = 0;
    // The trigger stays high, so only the first call is a rise. Note 64.4 becomes 64, and 0.1 s x
    // 48000 gives the 4800 samples checked below.
    for (int i = 0; i < 100; ++i)
        sent += static_cast<int> (steady.call ({ 1.0f, 64.4f, 0.5f, 0.1f }, i));
    EXPECT_EQ (sent, 1);
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].note, 64);
    EXPECT_EQ (offs[0].samplesLeft, 4800);
    EXPECT_EQ (midi.getNumEvents(), 1);
    for (const auto m : midi)
    {
        EXPECT_TRUE (m.getMessage().isNoteOn());
        EXPECT_EQ (m.getMessage().getChannel(), 1);
        EXPECT_EQ (m.getMessage().getNoteNumber(), 64);
        EXPECT_EQ (m.samplePosition, 0);
    }

    UnitRig toggling (StateFn::emitNote);
    toggling.midi = &midi;
    toggling.offs = &offs;
    int sentNow = 0, firstSilentAt = -1;
    // The trigger is high on even i. The list holds 48 entries and one is taken, so the rises at
    // 0, 2 and on to 92 send 47 notes and the rise at 94 sends none. Nothing in this loop counts
    // the pending notes down, so no place is freed.
    for (int i = 0; i < 200; ++i)
    {
        const float r = toggling.call ({ static_cast<float> (i % 2 == 0), 200.0f, 2.0f, 100.0f }, i);
        if (i % 2 == 1)
        {
            EXPECT_EQ (r, 0.0f);
        }
        sentNow += static_cast<int> (r);
        if (r == 0.0f && i % 2 == 0 && firstSilentAt < 0)
            firstSilentAt = i;
    }
    EXPECT_EQ (sentNow, 47);                            // one was already pending
    EXPECT_EQ (firstSilentAt, 94);
    EXPECT_TRUE (offs.full());
    EXPECT_EQ (offs[47].note, 115);                     // note and length at their limits
    EXPECT_EQ (offs[47].samplesLeft, 4 * 48000);
}

TEST (Units, EmitNoteSendsNothingWhileStoppedOrInsideVoices)
{
    ProgramRunner stopped ("outCV = emitNote(1, 60, 1, 0.1);");
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    PendingNoteOffList offs;
    EXPECT_EQ (stopped.runMain (0.0f, 0.0f, &midi, &offs).cv, 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    stopped.runMain (0.0f, 0.0f, &midi, &offs);
    stopped.playing = true;
    // Calls made while stopped still record the trigger's level, so starting playback is not a
    // rise. The reset below forgets that level, and the next call sends its note at sample 7.
    EXPECT_EQ (stopped.runMain (0.0f, 0.0f, &midi, &offs, 7).cv, 0.0f);   // the trigger was already high
    stopped.program.resetForSampleRate (48000.0);
    EXPECT_EQ (stopped.runMain (0.0f, 0.0f, &midi, &offs, 7).cv, 1.0f);
    EXPECT_EQ (midi.getNumEvents(), 1);

    ProgramRunner voice ("// @type synth\nout = emitNote(gate, 60, 1, 0.1);");
    voice.playing = true;
    voice.program.triggerSynthVoice (60, 1.0f);
    EXPECT_EQ (voice.runVoice (0).left, 0.0f);
}

TEST (Units, RingBuffersAreSharedAndAnUnallocatedOneReadsZero)
{
    ProgramRunner run ("bufWrite(2, inL); outL = bufRead(2, 3); outR = bufRead(2 + p1 * 8, 1);");
    // The mask has one bit per buffer, and 4 is bit 2 alone. outR works out its index only while
    // running, so its buffer was not allocated and it reads 0.
    ASSERT_EQ (run.program.bufferMask, 4u);     // the index starts with the literal 2, but is 6
    std::vector<float> left;
    for (int i = 0; i < 8; ++i)
    {
        const auto f = run.runMain (static_cast<float> (i + 1) * 0.1f);
        left.push_back (f.left);
        EXPECT_EQ (f.right, 0.0f);
    }
    EXPECT_EQ (left[0], 0.0f);
    // At i = 5 the value just written is 0.6, and reading 3 behind reaches the 0.4 written at i =
    // 3.
    EXPECT_FLOAT_EQ (left[5], 0.4f);                    // the newest sample is 1 behind, so 3 behind is two samples older
    ProgramRunner clamp ("outL = bufWrite(0, 5) + bufRead(0, 1);");
    EXPECT_EQ (clamp.runMain (0.0f).left, 5.0f + 2.0f); // written clamped to 2, returned as given
}

TEST (Units, EnvelopeSmoothAndDcBlockFollowTheirTimeConstants)
{
    UnitRig env (StateFn::env), smooth (StateFn::smooth), dc (StateFn::dcblock);
    const float kAttack = std::exp (-1.0f / (8.0f * 0.001f * 48000.0f));
    // The input is rectified but not limited, so -2 counts as 2. One sample of an 8 ms attack, 384
    // samples long, gives about 2 x 0.0026 = 0.0052, far from the cap at 1.
    EXPECT_FLOAT_EQ (env.call ({ -2.0f, 8.0f, 120.0f }), 2.0f * (1.0f - kAttack) > 1.0f ? 1.0f : 2.0f * (1.0f - kAttack));
    // A time of 0 is raised to 0.2 ms, or 9.6 samples, so the first call covers about 10 % of the
    // way instead of jumping to the input.
    const float kSmooth = std::exp (-1.0f / (0.0002f * 48000.0f));
    EXPECT_FLOAT_EQ (smooth.call ({ 1.0f, 0.0f }), 1.0f - kSmooth);
    float y = 0.0f;
    for (int i = 0; i < 20000; ++i)
        y = dc.call ({ 0.5f });
    EXPECT_NEAR (y, 0.0f, 1e-6f);
}

//==============================================================================
// Hostile values: every argument position of every unit, and sr / dt overwritten by the script.
TEST (Units, HostileArgumentsAndRatesLeaveEveryUnitFiniteAndInBounds)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 7> hostile { nan, inf, -inf, 1.0e30f, -1.0e30f, 3.0e38f, -3.0e38f };
    struct Rate { float sr, dt; };
    const std::array<Rate, 6> rates {{ { 48000.0f, 1.0f / 48000.0f }, { 0.0f, 0.0f }, { -44100.0f, -1.0f },
                                       { 3.0e38f, 3.0e38f }, { 1.0e-30f, 1.0e30f }, { 30.0f, 1.0f / 30.0f } }};
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 16);
    for (std::size_t f = 0; f < kStateFns.size(); ++f)
    {
        // The table index doubles as the enum value, so kStateFns has to keep the order of
        // StateFn.
        const auto fn = static_cast<StateFn> (f);
        const int arity = kStateFns[f].arity;
        for (const auto rate : rates)
            for (int pos = 0; pos < std::max (arity, 1); ++pos)
                for (const float bad : hostile)
                {
                    const bool ring = fn == StateFn::bufWrite || fn == StateFn::bufRead;
                    // Each combination gets a new rig, so a bad value cannot carry over into the
                    // next one. setRate comes after the set-up at 48000 Hz because a script
                    // overwrites sr and dt in a program that is already prepared.
                    UnitRig rig (fn, 48000.0, ring ? kAllRingBuffers : 0u);
                    PendingNoteOffList offs;
                    rig.midi = &midi;
                    rig.offs = &offs;
                    rig.setRate (rate.sr, rate.dt);
                    const std::array<float, 5> sane { 0.3f, 0.5f, 0.5f, 0.5f, 0.5f };
                    auto args = sane;
                    args[static_cast<std::size_t> (pos)] = bad;
                    for (int n = 0; n < 64; ++n)
                    {
                        UnitContext ctx { rig.instance, 48000.0, &midi, &offs, n };
                        // Alternate hostile and sane calls so that recovery is exercised too.
                        const auto* a = n % 3 == 2 ? sane.data() : args.data();
                        const float y = dsp::finiteOr (runStateUnit (static_cast<std::uint16_t> (f), rig.slot(), a, arity, ctx));
                        ASSERT_TRUE (std::isfinite (y));
                        const auto& s = rig.slot();
                        // Checked after every call, since the next call starts from this state:
                        // the phase has to stay in [0, 1) and the write position inside the unit's
                        // line.
                        ASSERT_TRUE (std::isfinite (s.phase) && s.phase >= 0.0 && s.phase < 1.0) << kStateFns[f].name;
                        ASSERT_TRUE (s.writePos >= 0 && (s.buffer.empty() || s.writePos < static_cast<int> (s.buffer.size())));
                    }
                    for (const float v : rig.slot().buffer)
                        ASSERT_TRUE (std::isfinite (v) && std::fabs (v) <= 1.0f) << kStateFns[f].name;
                    // A NaN fails the <= test, so no isfinite is needed here. The bound of 2 is
                    // the limit at which bufWrite stores its values.
                    for (const auto& buf : rig.instance.buffers)
                        for (const float v : buf)
                            ASSERT_TRUE (std::fabs (v) <= 2.0f);
                    midi.clear();
                }
    }
}

} // namespace
} // namespace pelun::sulvo::customdsp
