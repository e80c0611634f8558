// Running compiled scripts sample by sample in tests, as the node does.
#pragma once

#include "CompilerFixtures.h"

#include "customdsp/CustomDspUnits.h"
#include "dsp/Finite.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string_view>

namespace pelun::sulvo::customdsp::test
{

struct Frame
{
    float left = 0.0f, right = 0.0f, cv = 0.0f;
};

/** A compiled, reset program and the block values a node would hand it. */
struct ProgramRunner
{
    std::unique_ptr<Compiled> compiled = std::make_unique<Compiled>();
    CompiledProgram& program = compiled->program;
    std::array<float, 8> params { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    float sr = 48000.0f;
    bool playing = false;
    long long sample = 0;

    explicit ProgramRunner (std::string_view script, double rate = 48000.0)
    {
        *compiled = compileScript (script);
        EXPECT_TRUE (compiled->result.ok) << compiled->result.error << " at line " << compiled->result.errorLine;
        sr = static_cast<float> (rate);
        program.resetForSampleRate (rate);
    }

    /** One sample of the main instance (effects, mod and midi programs, or a post program). */
    Frame runMain (float inL, float inR = 0.0f, juce::MidiBuffer* midi = nullptr, PendingNoteOffList* offs = nullptr, int offset = 0)
    {
        return runOn (program, program.main, inL, inR, 0.0f, midi, offs, offset);
    }

    /** One sample of voice k, as the node runs it: no input, no MIDI. */
    Frame runVoice (int k)
    {
        auto& v = program.voices[static_cast<std::size_t> (k)];
        Frame f;
        program.executeInstance (v.instance, 0.0f, 0.0f, params.data(), sr, 1.0f / sr, 120.0f, 0.0f, 130.8f, time(),
                                 v.noteHz, static_cast<float> (v.note), v.gate, v.velocity, v.age, static_cast<float> (k),
                                 playing, f.left, f.right, f.cv, nullptr, 0, nullptr);
        v.age += 1.0f / sr;
        ++sample;
        return f;
    }

    Frame runOn (CompiledProgram& p, ExecInstance& instance, float inL, float inR, float voiceIdx,
                 juce::MidiBuffer* midi = nullptr, PendingNoteOffList* offs = nullptr, int offset = 0)
    {
        Frame f;
        p.executeInstance (instance, inL, inR, params.data(), sr, 1.0f / sr, 120.0f, 0.0f, 130.8f, time(),
                           p.lastNoteHz, static_cast<float> (p.lastNote), p.lastGate, p.lastVelocity, p.lastNoteAge,
                           voiceIdx, playing, f.left, f.right, f.cv, midi, offset, offs);
        ++sample;
        return f;
    }

    float time() const { return static_cast<float> (static_cast<double> (sample) / sr); }
};

/** One sample of a program as the node runs it, at 120 BPM and root 110 Hz: a synth's active voices
    summed (each through voiceDone (voice, left, right, cv), which may end it or refuse its output by
    returning false) at 0.42 and sanitised, then its post section; any other program's main instance
    with its input, MIDI and note-offs. False when voiceDone refused a voice's output. */
template <typename VoiceDone>
bool sampleLikeTheNode (CompiledProgram& p, const std::array<float, 8>& params, float inL, float inR, float t,
                        bool playing, juce::MidiBuffer* midi, PendingNoteOffList* offs, int offset, Frame& out,
                        VoiceDone&& voiceDone)
{
    const float sr = static_cast<float> (p.sampleRate), dt = 1.0f / sr;
    float l = 0.0f, r = 0.0f, cv = 0.0f;
    if (p.kind != ProgramKind::Synth)
    {
        p.executeInstance (p.main, inL, inR, params.data(), sr, dt, 120.0f, 0.0f, 110.0f, t, p.lastNoteHz,
                           static_cast<float> (p.lastNote), p.lastGate, p.lastVelocity, p.lastNoteAge, 0.0f, playing,
                           l, r, cv, midi, offset, offs);
        out = { l, r, cv };
        return true;
    }
    float sumL = 0.0f, sumR = 0.0f;
    for (int k = 0; k < p.voiceBudget(); ++k)
    {
        auto& v = p.voices[static_cast<std::size_t> (k)];
        if (! v.active)
            continue;
        p.executeInstance (v.instance, 0.0f, 0.0f, params.data(), sr, dt, 120.0f, 0.0f, 110.0f, t, v.noteHz,
                           static_cast<float> (v.note), v.gate, v.velocity, v.age, static_cast<float> (k), playing,
                           l, r, cv, nullptr, 0, nullptr);
        if (! voiceDone (v, l, r, cv))
            return false;
        sumL += l;
        sumR += r;
    }
    // Many loud voices may overflow the sum; the node replaces that by 0, as here.
    l = dsp::finiteOr (sumL * 0.42f);
    r = dsp::finiteOr (sumR * 0.42f);
    if (p.post != nullptr)
        p.post->executeInstance (p.post->main, l, r, params.data(), sr, dt, 120.0f, 0.0f, 110.0f, t, p.lastNoteHz,
                                 static_cast<float> (p.lastNote), p.lastGate, p.lastVelocity, p.lastNoteAge, 0.0f,
                                 playing, l, r, cv, nullptr, 0, nullptr);
    out = { l, r, cv };
    return true;
}

/** One unit in an instance of its own, called directly with chosen arguments and rate. */
struct UnitRig
{
    ExecInstance instance;
    StateFn fn;
    double nodeRate;
    juce::MidiBuffer* midi = nullptr;
    PendingNoteOffList* offs = nullptr;

    explicit UnitRig (StateFn f, double rate = 48000.0, std::uint32_t mask = 0) : fn (f), nodeRate (rate)
    {
        std::vector<StateSlot> slotTemplate (1);
        slotTemplate[0].fn = static_cast<std::uint16_t> (f);
        instance.initFromTemplate (slotTemplate, {}, mask, rate, 0);
        setRate (static_cast<float> (rate), static_cast<float> (1.0 / rate));
    }

    void setRate (float sr, float dt)
    {
        instance.vars[varSr] = sr;
        instance.vars[varDt] = dt;
    }

    StateSlot& slot() { return instance.slots[0]; }

    float call (std::initializer_list<float> args, int offset = 0)
    {
        UnitContext ctx { instance, nodeRate, midi, offs, offset };
        return runStateUnit (static_cast<std::uint16_t> (fn), slot(), args.begin(), static_cast<int> (args.size()), ctx);
    }
};

} // namespace pelun::sulvo::customdsp::test
