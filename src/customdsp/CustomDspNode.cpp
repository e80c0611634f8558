// The custom module's node: program hand-over, the per-sample run of each program kind, and the
// block frame around it.
#include "customdsp/CustomDspNode.h"

#include "customdsp/CompileResultVar.h"
#include "customdsp/DefaultScript.h"
#include "dsp/Finite.h"
#include "dsp/Pitch.h"
#include "patch/EffectiveKnob.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
using customdsp::ProgramKind;

constexpr int kMidiChannel = 1;
// Voices are summed at this gain so that a few full-scale voices stay near full scale.
constexpr float kVoiceSumGain = 0.42f;
// A released voice ends after this long, or earlier once quiet for kQuietRelease.
constexpr float kMaxReleaseSeconds = 8.0f;
constexpr float kQuietPeak = 4.0e-4f;
constexpr float kQuietReleaseSeconds = 0.06f;

/** Loud peaks bend instead of clipping hard. */
float softClip (float x) noexcept
{
    return std::abs (x) > 1.1f ? std::tanh (0.72f * x) / 0.72f : x;
}

float outputSample (float x) noexcept { return softClip (dsp::finiteOr (x)); }
} // namespace

/** What every sample of a block shares. */
struct CustomDspNode::BlockValues
{
    std::array<float, 8> knobs {};
    float sr = 48000.0f;
    double dt = 1.0 / 48000.0;
    double bpm = 120.0;
    bool playing = false;
    float rootHz = 146.8f;
    float fadeStep = 1.0f;
};

CustomDspNode::CustomDspNode (SharedMusicalContext& ctx)
    : SulvoNodeBase ("Custom Module", ctx, true, kCustomDspParams, BlockEnd::none)
{
    compileCode (customdsp::kDefaultScript);
}

CustomDspNode::~CustomDspNode() = default;

NodeRoles CustomDspNode::roles() noexcept
{
    auto r = SulvoNodeBase::roles();
    r.soundMaking = this;
    r.scripted = this;
    r.controlSource = this;
    return r;
}

//==============================================================================
CustomDspNode::CompileResult CustomDspNode::compileCode (std::string_view code)
{
    CompileResult result;
    if (compileAndPublish (code, result))
        script.assign (code);
    return result;
}

bool CustomDspNode::compileAndPublish (std::string_view code, CompileResult& result)
{
    auto program = std::make_shared<CompiledProgram>();
    if (! customdsp::Compiler::compile (code, *program, result))
        return false;
    program->resetForSampleRate (currentSampleRate > 0.0 ? currentSampleRate : 48000.0);
    isSynth.store (program->kind == ProgramKind::Synth);
    publish (std::move (program), code);
    return true;
}

juce::var CustomDspNode::compileScript (const juce::String& code)
{
    return customdsp::compileResultToVar (compileCode (code.toStdString()));
}

void CustomDspNode::publish (std::shared_ptr<CompiledProgram> program, std::string_view code)
{
    {
        const juce::SpinLock::ScopedLockType lock (programLock);
        std::swap (pending, program);
    }
    pendingScript.assign (code);

    const std::scoped_lock lock (retiredLock);
    releaseRetiredLocked();
    if (program != nullptr)
        retired.push_back (std::move (program));
}

void CustomDspNode::releaseRetiredLocked()
{
    // Out of pending, a program gains no new holder: a count of one is final. The fence orders the
    // audio thread's last use of it before the free.
    std::erase_if (retired, [] (const std::shared_ptr<CompiledProgram>& p)
    {
        if (p.use_count() != 1)
            return false;
        std::atomic_thread_fence (std::memory_order_acquire);
        return true;
    });
}

void CustomDspNode::releaseRetired()
{
    const std::scoped_lock lock (retiredLock);
    releaseRetiredLocked();
}

std::size_t CustomDspNode::retainedProgramCount()
{
    const std::scoped_lock lock (retiredLock);
    releaseRetiredLocked();
    return retired.size();
}

//==============================================================================
void CustomDspNode::syncKnobs (const ModuleDesc& desc)
{
    for (std::size_t slot = 0; slot < kCustomDspParams.size(); ++slot)
    {
        const auto key = kCustomDspParams[slot].key;
        const auto fallback = slot == 3 ? effectiveKnob (desc, "mix", 0.72f) : 0.5f;
        setParamTarget (slot, effectiveKnob (desc, key, fallback));
    }
}

void CustomDspNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)
{
    syncCommonSettings (desc, forceMute);
    syncKnobs (desc);

    const auto code = desc.customDspCode.toStdString();
    if (! code.empty() && code != script)
    {
        // Adopted before compiling, so that a failing text is not compiled again until it changes.
        script = code;
        compileCode (code);
    }
    releaseRetired();
}

void CustomDspNode::syncModulatedParams (const ModuleDesc& desc, bool forceMute)
{
    syncCommonSettings (desc, forceMute);
    syncKnobs (desc);
    releaseRetired();
}

//==============================================================================
void CustomDspNode::prepareDsp (double sampleRate, int maxBlockSize)
{
    // Room for every note a block can add: each of the 48 pending notes may end and start again
    // once per shortest note (15 ms), and one flush of them all.
    const auto shortestNote = std::max (1, (int) (0.015 * sampleRate));
    noteOnsPerBlock = maxNoteEvents * (std::max (maxBlockSize, 1) / shortestNote + 2);
    const auto events = (std::size_t) (2 * noteOnsPerBlock + maxNoteEvents);
    midiOut.ensureSize (events * 16);

    // A published program is never changed: the pending one is compiled again, reset for the new
    // rate, and replaces it. The audio thread ends the old one's notes and restarts t.
    restartRequested.store (true);
    if (! pendingScript.empty())
    {
        CompileResult ignored;
        compileAndPublish (std::string (pendingScript), ignored);
    }
}

//==============================================================================
int CustomDspNode::collectNoteEvents (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    int count = 0;
    for (const auto event : midi)
    {
        if (count >= maxNoteEvents)
            break;
        if (event.numBytes < 3)
            continue;
        const auto* bytes = event.data;
        const int status = bytes[0] & 0xf0;
        const int data1 = bytes[1] & 0x7f, data2 = bytes[2] & 0x7f;
        const int position = std::clamp (event.samplePosition, 0, numSamples - 1);
        if (status == 0x90 && data2 > 0)
            events[(std::size_t) count++] = { position, true, data1, (float) data2 / 127.0f };
        else if (status == 0x80 || status == 0x90)
            events[(std::size_t) count++] = { position, false, data1, 0.0f };
        else if (status == 0xb0 && (data1 == 123 || data1 == 120))   // all notes off, all sound off
            events[(std::size_t) count++] = { position, false, -1, 0.0f };
    }
    return count;
}

void CustomDspNode::flushNoteOffs (juce::MidiBuffer& out) noexcept
{
    for (const auto& off : pendingNoteOffs)
        out.addEvent (juce::MidiMessage::noteOff (kMidiChannel, off.note), 0);
    pendingNoteOffs.clear();
}

namespace
{
/** A note-on or note-off as the last-note members outside voices see it. */
void applyToLastNote (customdsp::CompiledProgram& p, int note, bool on, float velocity) noexcept
{
    if (on)
    {
        p.lastNote = note;
        p.lastNoteHz = dsp::noteHz (note);
        p.lastVelocity = velocity;
        p.lastGate = 1.0f;
        p.heldNotes += 1;
        p.lastNoteAge = 0.0f;
        return;
    }
    if (note < 0)
    {
        p.heldNotes = 0;
        p.lastGate = 0.0f;
        return;
    }
    const auto held = p.heldNotes;
    p.heldNotes = std::max (held - 1, 0);
    if (held < 2)
        p.lastGate = 0.0f;
}
} // namespace

void CustomDspNode::renderBlock (BlockIO& io) noexcept
{
    midiOut.clear();
    // Notes beyond the room kept in midiOut are dropped: it must not grow on this thread.
    pendingNoteOffs.allowNoteOns (noteOnsPerBlock);

    // Pick-up: one try. The program current held before is also held by retired, so letting go of
    // it here frees nothing.
    bool adopted = false;
    if (const juce::SpinLock::ScopedTryLockType lock (programLock); lock.isLocked())
        if (pending != nullptr && pending != current)
        {
            current = pending;
            adopted = true;
        }
    if (adopted)
        fade = 0.0f;
    const bool restart = restartRequested.load (std::memory_order_relaxed) && restartRequested.exchange (false);
    if (restart)
        sampleCounter = 0;
    // Notes a replaced program or a prepare left on end at the start of this block.
    if (adopted || restart)
        flushNoteOffs (midiOut);

    auto* program = current.get();
    const auto n = io.numSamples;
    const auto finish = [&] (bool spatial, bool isMuted)
    {
        if (! midiOut.isEmpty())
            io.midi.addEvents (midiOut, 0, -1, 0);
        finishBlock (io.buffer, spatial, isMuted);
    };

    if (program == nullptr || program->code.empty())
    {
        finish (false, io.muted);
        return;
    }

    const auto kind = program->kind;
    if (io.muted)
    {
        if (kind == ProgramKind::Midi)
            io.midi.clear();
        // Muted notes end now rather than hang at the receiver until the node sounds again.
        flushNoteOffs (midiOut);
        outCV.store (0.0f);
        finish (kind == ProgramKind::Synth, true);
        return;
    }

    const auto numEvents = collectNoteEvents (io.midi, n);

    BlockValues b;
    for (std::size_t k = 0; k < b.knobs.size(); ++k)
        b.knobs[k] = paramTarget (k);
    const double sr = currentSampleRate > 0.0 ? currentSampleRate : 48000.0;
    b.sr = (float) sr;
    b.dt = 1.0 / sr;
    b.bpm = context.bpm.load();
    b.playing = context.playing.load();
    b.rootHz = std::clamp ((float) dsp::noteHzPrecise (context.chordRootNote.load()), 30.0f, 1200.0f);
    b.fadeStep = 1.0f / (float) std::max (0.012 * sr, 64.0);

    float cv = 0.0f;
    if (kind == ProgramKind::Synth)
        renderSynth (*program, io, b, numEvents, cv);
    else
        renderSingle (*program, io, b, numEvents, cv);

    outCV.store (cv);
    if (kind == ProgramKind::Midi)
    {
        // Generated notes replace the incoming MIDI.
        io.midi.clear();
        io.midi.addEvents (midiOut, 0, -1, 0);
        midiOut.clear();
    }
    finish (kind == ProgramKind::Synth, false);
}

float CustomDspNode::advanceClock (CompiledProgram& p, const BlockValues& b, float& beatPhase) noexcept
{
    const double t = (double) sampleCounter * b.dt;
    const double beats = b.bpm / 60.0 * t;
    beatPhase = (float) (beats - std::floor (beats));
    ++sampleCounter;
    p.lastNoteAge += (float) b.dt;
    fade = std::min (1.0f, fade + b.fadeStep);
    return (float) t;
}

namespace
{
/** Adds the active voices' outputs over a span of n samples (at most kVoiceSpan, no note event
    inside) to sumL and sumR, in voice order, and applies the release rule that ends a voice. */
void sumVoices (customdsp::CompiledProgram& p, const customdsp::VoiceRun& run, int n, const float* t, const float* beat,
                float* sumL, float* sumR) noexcept
{
    const float dt = run.dt;
    for (int j = 0; j < p.voiceBudget(); ++j)
    {
        auto& v = p.voices[(std::size_t) j];
        if (! v.active)
            continue;
        if (p.voicesRunInRuns)
        {
            p.beginVoiceRun (j, run);
            if (! (v.gate < 0.5f))
            {
                // Held all span long: the release rule cannot end it, so it runs the span in one go.
                std::array<float, customdsp::kVoiceSpan> voiceL {}, voiceR {};
                p.runVoiceSpan (v.instance, { t, beat, dt, n, voiceL.data(), voiceR.data() }, v.age);
                v.releaseTime = 0.0f;
                for (std::size_t at = 0; at < (std::size_t) n; ++at)
                {
                    v.peak = std::max (v.peak, std::max (std::abs (voiceL[at]), std::abs (voiceR[at])));
                    sumL[at] += voiceL[at];
                    sumR[at] += voiceR[at];
                }
                continue;
            }
        }
        for (int i = 0; i < n; ++i)
        {
            float outL = 0.0f, outR = 0.0f, ignoredCv = 0.0f;
            if (p.voicesRunInRuns)
                p.runVoiceSample (v.instance, t[i], beat[i], v.age, outL, outR);
            else
                p.executeInstance (v.instance, 0.0f, 0.0f, run.params, run.sr, dt, run.bpm, beat[i], run.rootHz, t[i],
                                   v.noteHz, (float) v.note, v.gate, v.velocity, v.age, (float) j, run.playing,
                                   outL, outR, ignoredCv, nullptr, 0, nullptr);
            v.age += dt;
            const auto level = std::max (std::abs (outL), std::abs (outR));
            if (v.gate < 0.5f)
            {
                v.releaseTime += dt;
                v.peak = std::max (v.peak * 0.9992f, level);
                if (v.releaseTime > kMaxReleaseSeconds || (v.peak < kQuietPeak && v.releaseTime > kQuietReleaseSeconds))
                    v.active = false;
            }
            else
            {
                v.releaseTime = 0.0f;
                v.peak = std::max (v.peak, level);
            }
            sumL[i] += outL;
            sumR[i] += outR;
            if (! v.active)
                break;
        }
    }
}
} // namespace

void CustomDspNode::renderSynth (CompiledProgram& p, BlockIO& io, const BlockValues& b, int numEvents, float& cv) noexcept
{
    const auto n = io.numSamples;
    const int budget = p.voiceBudget();
    const float dt = (float) b.dt;
    auto* post = p.post != nullptr && ! p.post->code.empty() ? p.post.get() : nullptr;
    const customdsp::VoiceRun run { b.knobs.data(), b.sr, dt, (float) b.bpm, b.rootHz, b.playing };
    int nextEvent = 0;

    // The block runs in spans that no note event splits: each voice runs a whole span before the
    // next (its built-ins written once a span), and the post section then runs the span's sums
    // sample by sample. Voices share nothing, so the order changes no result.
    std::array<float, customdsp::kVoiceSpan> spanT {}, spanBeat {}, spanFade {}, spanNoteAge {}, spanL {}, spanR {};
    for (int start = 0; start < n;)
    {
        for (; nextEvent < numEvents && events[(std::size_t) nextEvent].position <= start; ++nextEvent)
        {
            const auto& e = events[(std::size_t) nextEvent];
            if (e.on)
            {
                p.triggerSynthVoice (e.note, e.velocity);
                applyToLastNote (p, e.note, true, e.velocity);
                continue;
            }
            for (int j = 0; j < budget; ++j)
            {
                auto& v = p.voices[(std::size_t) j];
                if (e.note < 0)
                    v.gate = 0.0f;
                else if (v.active && v.note == e.note && v.gate > 0.5f)
                    v.gate = 0.0f;
            }
            applyToLastNote (p, e.note, false, 0.0f);
        }
        int end = std::min (n, start + customdsp::kVoiceSpan);
        if (nextEvent < numEvents)
            end = std::min (end, events[(std::size_t) nextEvent].position);
        const int span = end - start;

        for (int i = 0; i < span; ++i)
        {
            spanT[(std::size_t) i] = advanceClock (p, b, spanBeat[(std::size_t) i]);
            spanFade[(std::size_t) i] = fade;
            spanNoteAge[(std::size_t) i] = p.lastNoteAge;
            spanL[(std::size_t) i] = 0.0f;
            spanR[(std::size_t) i] = 0.0f;
        }

        sumVoices (p, run, span, spanT.data(), spanBeat.data(), spanL.data(), spanR.data());

        for (int i = 0; i < span; ++i)
        {
            const auto at = (std::size_t) i;
            float sumL = spanL[at] * kVoiceSumGain, sumR = spanR[at] * kVoiceSumGain;
            if (post != nullptr)
            {
                float outL = 0.0f, outR = 0.0f, postCv = 0.0f;
                post->executeInstance (post->main, sumL, sumR, b.knobs.data(), b.sr, dt, (float) b.bpm, spanBeat[at],
                                       b.rootHz, spanT[at], p.lastNoteHz, (float) p.lastNote, p.lastGate, p.lastVelocity,
                                       spanNoteAge[at], 0.0f, b.playing, outL, outR, postCv, nullptr, 0, nullptr);
                sumL = outL;
                sumR = outR;
                if (std::isfinite (postCv))
                    cv = std::clamp (postCv, -1.0f, 1.0f);
            }
            io.left[start + i] = outputSample (sumL * spanFade[at]);
            io.right[start + i] = outputSample (sumR * spanFade[at]);
        }
        start = end;
    }
}

void CustomDspNode::renderSingle (CompiledProgram& p, BlockIO& io, const BlockValues& b, int numEvents, float& cv) noexcept
{
    const auto n = io.numSamples;
    const float dt = (float) b.dt;
    const bool isMidi = p.kind == ProgramKind::Midi;
    const bool isFx = p.kind == ProgramKind::Fx;
    int nextEvent = 0;

    for (int i = 0; i < n; ++i)
    {
        for (; nextEvent < numEvents && events[(std::size_t) nextEvent].position <= i; ++nextEvent)
        {
            const auto& e = events[(std::size_t) nextEvent];
            applyToLastNote (p, e.note, e.on, e.velocity);
        }

        float beatPhase = 0.0f;
        const auto t = advanceClock (p, b, beatPhase);

        if (isMidi)
            for (std::size_t k = 0; k < pendingNoteOffs.size();)
            {
                auto& off = pendingNoteOffs[k];
                if (off.samplesLeft <= 1)
                {
                    midiOut.addEvent (juce::MidiMessage::noteOff (kMidiChannel, off.note), i);
                    pendingNoteOffs.erase (k);
                    continue;
                }
                --off.samplesLeft;
                ++k;
            }

        const auto inL = dsp::finiteOr (io.left[i]);
        const auto inR = dsp::finiteOr (io.right[i]);
        float outL = inL, outR = inR, outCv = 0.0f;
        p.executeInstance (p.main, inL, inR, b.knobs.data(), b.sr, dt, (float) b.bpm, beatPhase, b.rootHz, t,
                           p.lastNoteHz, (float) p.lastNote, p.lastGate, p.lastVelocity, p.lastNoteAge, 0.0f, b.playing,
                           outL, outR, outCv, isMidi ? &midiOut : nullptr, i, isMidi ? &pendingNoteOffs : nullptr);

        if (isFx)
        {
            io.left[i] = outputSample (inL * (1.0f - fade) + outL * fade);
            io.right[i] = outputSample (inR * (1.0f - fade) + outR * fade);
        }
        else
        {
            // The audio passes as it came in; only values no node may send are replaced.
            io.left[i] = inL;
            io.right[i] = inR;
        }
        if (std::isfinite (outCv))
            cv = std::clamp (outCv, -1.0f, 1.0f);
    }
}

} // namespace pelun::sulvo
