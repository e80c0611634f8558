/*
 * Plays a pattern of steps as MIDI notes, timed sample by sample against the transport. The
 * message thread stores the settings in atomics and the steps under a spin lock; each rendered
 * block takes its own copy of both, so one block works with one set of values. A block first
 * follows the transport, aligns the clock if it was not running, then lets ratchet repeats and the
 * clock add notes. Note-offs go through the pending table, which has to be closed with endBlock on
 * each way out of the block.
 */
#include "modules/stepseq/StepSequencerNode.h"
#include "dsp/FreshSeeds.h"

#include "modules/shared/SynthVoices.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
using namespace stepseq;

constexpr StepSequencerNode::Step kDefaultStep { true, 0, 0.82f, 0.72f, 1.0f, 1, false };

// The numbers are the modes quantizeSeqStepToRange expects. A text that is none of the three falls
// back on harmonyLock: chord when set, all pitch classes when not.
int quantModeOf (const ModuleDesc& desc)
{
    if (desc.seqQuantMode == "scale")
        return 1;
    if (desc.seqQuantMode == "chrom")
        return 2;
    if (desc.seqQuantMode == "chord")
        return 0;
    return desc.harmonyLock ? 0 : 2;
}
} // namespace

StepSequencerNode::StepSequencerNode (SharedMusicalContext& ctx)
    : StepSequencerNode (ctx, dsp::freshSeed())
{
}

StepSequencerNode::StepSequencerNode (SharedMusicalContext& ctx, std::uint64_t seed)
    : NoteGeneratorNode ("Step Sequencer Pro", ctx, kParams), random ((juce::int64) seed)
{
    steps.fill (kDefaultStep);
    blockSteps = steps;
}

StepSequencerNode::~StepSequencerNode() = default;

// Nothing to prepare: renderBlock works out the step length from currentSampleRate in each block.
void StepSequencerNode::prepareDsp (double, int) {}

void StepSequencerNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    length.store (std::clamp (desc.seqLength, 1, kMaxSteps));
    // The position in kDirectionNames is cast to Direction later, so the table and the enum must
    // keep the same order. Unknown text plays forward.
    direction.store (synth::modeIndex (kDirectionNames, desc.seqDir.toStdString()));
    quantMode.store (quantModeOf (desc));
    // The low octave is limited to 6 first, which keeps the bounds of the second clamp in order.
    const auto lo = std::clamp (desc.seqMinOct, 1, 6);
    lowestOctave.store (lo);
    highestOctave.store (std::clamp (desc.seqMaxOct, lo, 7));

    const juce::SpinLock::ScopedLockType lock (stepLock);
    // Copies no more than both sides hold; when the descriptor lists fewer steps, the slots after
    // them keep their earlier contents.
    const auto count = std::min<std::size_t> (desc.seqSteps.size(), steps.size());
    std::copy_n (desc.seqSteps.begin(), count, steps.begin());
}

//==============================================================================
void StepSequencerNode::stopClock (juce::MidiBuffer& midi, int n) noexcept
{
    pending.sweep (midi, n);
    clock.reset();
    pingPongPos = 0;
    pingPongDir = 1;
    drunkPos = 0;
    ratchet.hitsLeft = 0;
}

void StepSequencerNode::renderBlock (BlockIO& io) noexcept
{
    const auto n = io.numSamples;
    io.midi.clear();                          // nothing comes in

    const auto mayRun = transport.mayRun (context, io.muted, [&] (bool stopped)
    {
        stopClock (io.midi, n);
        if (stopped)
            currentStep.store (-1);
    });
    if (! mayRun)
    {
        pending.endBlock (io.midi, n);
        return;
    }

    {
        // Only tries the lock, so the audio thread never waits for the message thread's copy.
        const juce::SpinLock::ScopedTryLockType lock (stepLock);
        if (! lock.isLocked())
        {
            // Notes already sounding still move on by n samples, or they would end a block late.
            pending.endBlock (io.midi, n);
            return;
        }
        blockSteps = steps;
    }

    const auto rate = paramTarget (rateSlot);
    // Rate 0.5 gives 3.5, index 3, a third of a beat; rate 1.0 gives 7, which the clamp brings
    // back to the last entry, 2 beats.
    const auto stepBeats = kStepBeats[(std::size_t) std::clamp ((int) std::floor (rate * 7.0f), 0, 6)];
    const auto swing = paramTarget (swingSlot);
    BlockValues v;
    // At 120 BPM, 0.25 beats and 48 kHz a step is 6000 samples. With the floor of 256 and swing at
    // most 0.273, an interval stays above 186 samples, so one tick never has to yield two steps.
    v.stepLength = std::max (notegen::secondsPerBeat (context.bpm.load()) * stepBeats * currentSampleRate, 256.0);
    v.swing = swing < 0.0f ? 0.0 : std::min (swing, 0.65f) * 0.42;
    v.gate = std::clamp ((double) paramTarget (gateSlot), 0.1, 0.98);
    // Maps the knob's 0..1 to -2..2 octaves, with 0.5 as no shift.
    v.octaveShift = notegen::roundHalfAway ((paramTarget (octaveSlot) - 0.5) * 4.0);
    v.length = std::clamp (length.load(), 1, kMaxSteps);
    v.direction = Direction (std::clamp (direction.load(), 0, 4));
    v.quantMode = quantMode.load();
    v.lowestOctave = lowestOctave.load();
    v.highestOctave = highestOctave.load();

    // Aligns to the beat only when the clock was not running; from then on it counts samples by
    // itself until a stop or a new epoch.
    if (! transport.running)
        startClock (v, stepBeats);
    transport.running = true;

    for (int i = 0; i < n; ++i)
    {
        // Repeats run before the clock's tick, so a ratchet set up by playStep on this sample
        // starts counting on the next one. A spacing of 1500 then puts them exactly 1500, 3000 and
        // 4500 samples after the step.
        if (ratchet.hitsLeft > 0)
        {
            ratchet.counter += 1.0;
            if (ratchet.counter >= ratchet.interval)
            {
                ratchet.counter -= ratchet.interval;
                --ratchet.hitsLeft;
                pending.play (io.midi, ratchet.note, i, (int) (ratchet.interval * v.gate * ratchet.gateFactor),
                              std::clamp ((int) (ratchet.velocity * 127.0f), 15, 127));
            }
        }

        if (const auto interval = clock.tick (v.stepLength, v.swing); interval > 0.0)
            playStep (v, io.midi, i, interval);
    }

    pending.endBlock (io.midi, n);
}

void StepSequencerNode::startClock (const BlockValues& v, double stepBeats) noexcept
{
    const auto start = notegen::alignToBeat (std::max (context.blockStartBeat.load(), 0.0), stepBeats,
                                             v.stepLength, v.swing, v.length);
    clock = start.clock;
    pingPongPos = drunkPos = start.index;
    pingPongDir = 1;
    ratchet.hitsLeft = 0;
}

// Moves the ping-pong, random and drunk state as it reads it, so call it once per step, and before
// clock.advance(), since forward and reverse read clock.step.
int StepSequencerNode::nextIndex (const BlockValues& v) noexcept
{
    const auto len = v.length;
    switch (v.direction)
    {
        case Direction::forward:  return clock.step % len;
        case Direction::reverse:  return len - 1 - clock.step % len;
        case Direction::pingPong:
        {
            // The length may have shrunk since the position was stored, hence the clamp. With
            // length 4 the order is 0 1 2 3 2 1 0 1: the end steps are not doubled.
            const auto index = std::clamp (pingPongPos, 0, len - 1);
            pingPongPos += pingPongDir;
            if (pingPongPos >= len - 1)
            {
                pingPongPos = len - 1;
                pingPongDir = -1;
            }
            else if (pingPongPos <= 0)
            {
                pingPongPos = 0;
                pingPongDir = 1;
            }
            return index;
        }
        case Direction::random:   return random.nextInt (len);
        case Direction::drunk:
        {
            const auto index = std::clamp (drunkPos, 0, len - 1);
            // Stays put about 16% of the time, else moves one step and bounces inwards at either
            // end. A length of 1 has no neighbour to move to, so it is left out.
            if (len >= 2 && random.nextFloat() >= 0.16f)
            {
                drunkPos += random.nextBool() ? 1 : -1;
                if (drunkPos < 0)
                    drunkPos = 1;
                else if (drunkPos >= len)
                    drunkPos = len - 2;
            }
            return index;
        }
    }
    return 0;
}

void StepSequencerNode::playStep (const BlockValues& v, juce::MidiBuffer& midi, int pos, double interval) noexcept
{
    const auto index = nextIndex (v);
    currentStep.store (index);
    // Advances before the tests below, so an inactive or skipped step still takes its time and the
    // pattern moves on.
    clock.advance();

    const auto& step = blockSteps[(std::size_t) index];
    // A probability of 0.99 or more draws no random number, so with a fixed seed, changing a
    // step's probability can shift the later draws.
    if (! step.active || ! (step.prob >= 0.99f || random.nextFloat() <= step.prob))
        return;

    const auto note = notegen::quantizeSeqStepToRange (context, step.offset, v.lowestOctave, v.highestOctave,
                                                       v.quantMode, v.octaveShift);
    const auto repeats = std::clamp (step.ratchet, 1, 4);
    const auto sub = interval / repeats;
    // Step gates map to 0.364..1.2. With interval 6000, two hits, v.gate 0.58 and step gate 0.5
    // the factor is 0.725 and the length 1261; the cap is 2910. A slide lasts 6720, past an even
    // 6000-sample step, so notes overlap.
    const auto stepGate = std::clamp ((double) step.gate, 0.12, 1.0) * 0.95 + 0.25;
    const auto length = (step.ratchet < 2 && step.slide) ? (int) (interval * 1.12)
                                                         : (int) std::min (v.gate * sub * stepGate, 0.97 * sub);
    pending.play (midi, note, pos, length, std::clamp ((int) (step.velocity * 127.0f), 15, 127));

    if (step.ratchet >= 2)
    {
        // The first hit has just been played. The note is stored, so repeats keep its pitch even
        // if the chord changes meanwhile.
        ratchet.hitsLeft = repeats - 1;
        ratchet.interval = sub;
        ratchet.counter = 0.0;
        ratchet.note = note;
        ratchet.velocity = 0.9f * step.velocity;
        ratchet.gateFactor = stepGate;
    }
    else
    {
        ratchet.hitsLeft = 0;
    }
}

} // namespace pelun::sulvo
