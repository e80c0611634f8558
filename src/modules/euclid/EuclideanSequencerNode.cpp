/*
 * Turns three step patterns into MIDI notes, block by block. The message thread stores the lane
 * settings under a spin lock, and renderBlock copies them with a try-lock, so the audio thread
 * does not wait. When the transport starts, each lane's clock is aligned to the song position;
 * after that the clocks tick sample by sample. A due step passes the mute, isHit and density tests
 * before laneNote picks its pitch and pending plays it. Each way out of renderBlock calls
 * pending.endBlock, and the current steps go out through atomics for the telemetry.
 */
#include "modules/euclid/EuclideanSequencerNode.h"
#include "dsp/FreshSeeds.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

bool euclid::isHit (int t, int steps, int hits, int rotation) noexcept
{
    if (hits <= 0)
        return false;
    if (hits >= steps)
        return true;
    // The second remainder lifts negative values into 0..steps-1, since % keeps the sign in C++.
    // The early returns leave only 0 < hits < steps, so steps cannot be 0 here.
    const auto p = ((t - rotation % steps) % steps + steps) % steps;
    // With 8 steps and 3 hits, p * 3 % 8 runs 0, 3, 6, 1, 4, 7, 2, 5, which is below 3 at p = 0, 3
    // and 6. A rotation of 1 moves these hits to steps 1, 4 and 7.
    return (p * hits) % steps < hits;
}

using namespace euclid;

EuclideanSequencerNode::EuclideanSequencerNode (SharedMusicalContext& ctx)
    : EuclideanSequencerNode (ctx, dsp::freshSeed())
{
}

// blockLanes is copied from lanes, which works because lanes is declared first in the class.
EuclideanSequencerNode::EuclideanSequencerNode (SharedMusicalContext& ctx, std::uint64_t seed)
    : NoteGeneratorNode ("Euclidean Polyrhythm", ctx, kParams),
      lanes { Lane { 16, 5, 0, 0, 0, false }, Lane { 12, 4, 2, 0, 2, false }, Lane { 8, 3, 1, 1, 4, false } },
      blockLanes (lanes),
      random ((juce::int64) seed)
{
}

EuclideanSequencerNode::~EuclideanSequencerNode() = default;

void EuclideanSequencerNode::prepareDsp (double, int) {}

int EuclideanSequencerNode::getLaneStep (int lane) const noexcept
{
    return lane >= 0 && lane < kNumLanes ? laneSteps[(std::size_t) lane].load() : -1;
}

void EuclideanSequencerNode::publishTelemetry (NodeTelemetry& out)
{
    // This local hides the member of the same name, so the lane settings are not read and laneLock
    // is not needed.
    juce::Array<juce::var> lanes;
    for (int lane = 0; lane < kNumLanes; ++lane)
        lanes.add (getLaneStep (lane));
    out.seq = telemetryObject ({ { "lanes", lanes } });
}

void EuclideanSequencerNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    drumMode.store (desc.euclidDrumMode);
    const juce::SpinLock::ScopedLockType lock (laneLock);
    lanes = desc.euclidLanes;
}

//==============================================================================
void EuclideanSequencerNode::stopClocks (juce::MidiBuffer& midi, int n) noexcept
{
    pending.sweep (midi, n);
    for (auto& c : clocks)
        c.reset();
}

int EuclideanSequencerNode::laneNote (int lane, const Lane& l) const noexcept
{
    if (drumMode.load())
        return std::clamp (l.note <= 23 ? kDrumNotes[(std::size_t) lane] : l.note, 24, 96);

    // Lane notes are unbounded in a patch; beyond +-1000 every chord lands on a clamped end anyway.
    const auto laneDegree = std::clamp (l.note, -1000, 1000);
    const auto size = std::clamp (context.chordSize.load(), 1, SharedMusicalContext::maxChordSize);
    // Degrees wrap downwards too: with a chord of 3, degree -1 becomes chord tone 2 with octave
    // -1. Plain division would round towards 0 and give octave 0.
    const auto degree = ((laneDegree % size) + size) % size;
    const auto octave = (int) std::floor ((double) laneDegree / size);
    const auto note = context.chordRootNote.load() + context.chordIntervals[(std::size_t) degree].load()
                      + 12 * (octave + lane - 1) + 12;
    return std::clamp (note, 24, 108);
}

void EuclideanSequencerNode::renderBlock (BlockIO& io) noexcept
{
    const auto n = io.numSamples;
    io.midi.clear();                          // nothing comes in

    const auto mayRun = transport.mayRun (context, io.muted, [&] (bool stopped)
    {
        stopClocks (io.midi, n);
        if (stopped)
            for (auto& s : laneSteps)
                s.store (-1);
    });
    if (! mayRun)
    {
        pending.endBlock (io.midi, n);
        return;
    }

    {
        const juce::SpinLock::ScopedTryLockType lock (laneLock);
        if (! lock.isLocked())
        {
            pending.endBlock (io.midi, n);
            return;
        }
        blockLanes = lanes;
    }

    const auto spb = notegen::secondsPerBeat (context.bpm.load());
    const auto densityKnob = paramTarget (densitySlot);
    const auto density = densityKnob < 0.05f ? 0.05f : std::min (densityKnob, 1.0f);
    const auto gate = std::clamp ((double) paramTarget (gateSlot), 0.1, 0.92);
    const auto swingKnob = paramTarget (swingSlot);
    const auto swing = swingKnob < 0.0f ? 0.0 : std::min (swingKnob, 0.65f) * 0.4;
    const auto human = paramTarget (humanSlot);

    std::array<int, kNumLanes> width {};
    std::array<double, kNumLanes> stepLength {};
    for (std::size_t j = 0; j < (std::size_t) kNumLanes; ++j)
    {
        width[j] = std::clamp (blockLanes[j].steps, 2, 16);
        const auto beats = kDivBeats[(std::size_t) std::clamp (blockLanes[j].divIdx, 0, 2)];
        // At 0.5 s per beat, a quarter-beat step at 48 kHz lasts 6000 samples.
        stepLength[j] = std::max (spb * beats * currentSampleRate, 256.0);
        if (! transport.running)
            clocks[j] = notegen::alignToBeat (std::max (context.blockStartBeat.load(), 0.0), beats, stepLength[j],
                                              swing, width[j]).clock;
    }
    // Set only after the loop, because each lane has to see the old value to be aligned on the
    // first running block.
    transport.running = true;

    // Lanes take turns sample by sample, so that the random draws and the events fall the same
    // whatever the block sizes.
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < kNumLanes; ++j)
        {
            auto& clock = clocks[(std::size_t) j];
            const auto interval = clock.tick (stepLength[(std::size_t) j], swing);
            if (interval <= 0.0)
                continue;

            const auto& lane = blockLanes[(std::size_t) j];
            const auto w = width[(std::size_t) j];
            const auto t = clock.step % w;
            // Published before the mute and hit tests, so the shown position also moves over
            // rests.
            laneSteps[(std::size_t) j].store (t);
            clock.advance();

            if (lane.muted || ! isHit (t, w, lane.hits, lane.rot))
                continue;
            if (density < 0.98f && random.nextFloat() > density)
                continue;

            // Step 0 is accented: with human at 0 it gets velocity 121 and the other steps 99.
            // Human at 1 spreads this by up to 0.17 either way before the limit at 127.
            const auto x = (random.nextFloat() - 0.5f) * 0.34f * human + (t == 0 ? 0.96f : 0.78f);
            const auto velocity = x < 0.25f ? 31 : (int) (std::min (x, 1.0f) * 127.0f);
            pending.play (io.midi, laneNote (j, lane), i, std::max ((int) (interval * gate), notegen::kMinNoteSamples),
                          velocity);
        }
    }

    pending.endBlock (io.midi, n);
}

} // namespace pelun::sulvo
