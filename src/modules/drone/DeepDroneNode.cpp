// The graph node of "drone".
#include "modules/drone/DeepDroneNode.h"
#include "dsp/FreshSeeds.h"

#include "dsp/FastSine.h"
#include "dsp/Pitch.h"
#include "modules/shared/SynthNodeSupport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

// Turns a played note or the shared chord's root into a gliding target pitch and renders the drone
// towards it sample by sample. Syncing leaves the interval in an atomic that the audio thread
// loads once a block, while phases, glide, filter states and the note hold carry over between
// blocks. A block takes its notes first and may then return silent; otherwise glide and drift move
// the oscillators, whose mix passes the low-pass before the texture joins it.
int drone::intervalIndex (std::string_view text) noexcept
{
    for (std::size_t i = 0; i < kIntervalNames.size(); ++i)
        if (kIntervalNames[i] == text)
            return int (i);
    return kDefaultInterval;
}

int drone::foldIntoDroneRange (int note) noexcept
{
    // Neither loop can undo the other, since 28..50 spans more than an octave: 51 goes to 39, 27
    // also to 39, and 60 to 48.
    while (note > 50)
        note -= 12;
    while (note < 28)
        note += 12;
    return note;
}

DeepDroneNode::DeepDroneNode (SharedMusicalContext& context)
    : DeepDroneNode (context, dsp::freshSeed())
{
}

DeepDroneNode::DeepDroneNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Deep Drone", context, false, drone::kParams, BlockEnd::full), random (seed)
{
}

DeepDroneNode::~DeepDroneNode() = default;

void DeepDroneNode::prepareDsp (double, int) {}

void DeepDroneNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    interval.exchange (drone::intervalIndex (desc.droneInterval.toStdString()));
}

void DeepDroneNode::renderBlock (BlockIO& io) noexcept
{
    const auto sr = currentSampleRate;

    // Notes are taken even while the transport stands, so that playing starts on them.
    synth::forEachNoteOn (io.midi, [this] (int note, int) {
        midiHz = dsp::noteHz (drone::foldIntoDroneRange (note));
        midiHold = midiHoldSeconds;
    });
    // The hold runs down even while stopped: at 48000 Hz a block of 480 samples takes 0.01 s off
    // the 6, and at 0 the chord's root takes over.
    midiHold = std::max (0.0, midiHold - io.numSamples / sr);

    if (! context.playing.load() || io.muted)
        return;

    const auto w = currentParam (drone::warmthSlot);
    const auto x = currentParam (drone::textureSlot);
    const auto d = currentParam (drone::driftSlot);
    const auto v = currentParam (drone::levelSlot);
    const auto base = midiHold > 0.0 && midiHz > 20.0f ? double (midiHz)
                                                       : dsp::noteHzPrecise (context.chordRootNote.load() - 12);
    const auto target = static_cast<float> (base * std::exp2 (double (octaveShift.load())));
    const auto ratio = drone::kIntervalRatios[(std::size_t) std::clamp (interval.load(), 0, 3)];
    const auto k0 = std::clamp (0.014f + 0.36f * w * w, 0.01f, 0.48f);
    const auto rate1 = (0.18 + 0.72 * d) / sr, rate2 = (0.09 + 0.35 * d) / sr;
    const auto perSample = 1.0 / sr;       // one division a block, not three a sample

    for (int i = 0; i < io.numSamples; ++i)
    {
        // A one-pole glide with a time constant of about 1800 samples, some 38 ms at 48000 Hz, so
        // a new chord or note slides in without a jump.
        glided += (target - glided) * 0.00055f;
        drift1 = dsp::wrapCycles (drift1 + rate1);
        drift2 = dsp::wrapCycles (drift2 + rate2);
        const auto j = 0.013f * d * dsp::sinCycles (drift1);
        const auto z = dsp::sinCycles (drift2);

        phaseA = dsp::wrapCycles (phaseA + glided * (1.0f + j) * perSample);
        // Drift pulls this oscillator against the first: at full drift one goes up to 1.3 % sharp
        // while the other goes 1.04 % flat. The sub stays steady beneath them.
        phaseB = dsp::wrapCycles (phaseB + ratio * glided * (1.0f - 0.8f * j) * perSample);
        phaseC = dsp::wrapCycles (phaseC + 0.5 * glided * perSample);

        const auto saw = 2.0f * static_cast<float> (phaseA) - 1.0f;
        const auto tri = 4.0f * std::abs (static_cast<float> (phaseB) - 0.5f) - 1.0f;
        const auto sub = dsp::sinCycles (phaseC);
        const auto xL = 0.36f * sub + 0.24f * saw + 0.34f * tri;
        const auto xR = 0.36f * sub + 0.28f * saw + 0.24f * tri;

        textureNoise = 0.96f * textureNoise + 0.04f * (2.0f * random.nextFloat() - 1.0f);
        // Drawn on every sample, used or not, so a seed's sequence depends on the sample count
        // alone.
        const auto crackleDraw = 2.0f * random.nextFloat() - 1.0f;
        const auto crackle = random.nextFloat() > 0.9991f ? crackleDraw * 0.34f : 0.0f;
        const auto t = (0.68f * textureNoise + crackle) * x * 0.3f;

        const auto k = std::clamp ((1.0f + 0.45f * d * z) * k0, 0.008f, 0.65f);
        lowL += (xL - lowL) * k;
        lowR += (xR - lowR) * k;

        io.left[i] = (0.44f * lowL + t) * v;
        // The texture skips the low-pass and enters the right side inverted at 0.72, which widens
        // it; a mono sum keeps 0.28 of it.
        io.right[i] = (0.44f * lowR - 0.72f * t) * v;
    }
}

} // namespace pelun::sulvo
