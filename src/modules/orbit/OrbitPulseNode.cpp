// The graph node of "orbit".
#include "modules/orbit/OrbitPulseNode.h"

#include "dsp/FastSine.h"
#include "dsp/Pitch.h"
#include "patch/SyncDivisions.h"
#include "modules/shared/SynthNodeSupport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
using orbit::Mode;

constexpr float kSilent = 0.0005f;        // a pluck ends once its envelope falls below this

float onePole (float& state, float x, float coefficient) noexcept
{
    state += (x - state) * coefficient;
    return state;
}
} // namespace

OrbitPulseNode::OrbitPulseNode (SharedMusicalContext& context)
    : SulvoNodeBase ("Orbit Pulse", context, false, orbit::kParams, BlockEnd::full)
{
}

OrbitPulseNode::~OrbitPulseNode() = default;

void OrbitPulseNode::prepareDsp (double, int) {}

void OrbitPulseNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    for (std::size_t i = 0; i < rings.size(); ++i)
        rings[i].exchange (desc.orbitRings[i]);
    mode.exchange (synth::modeIndex (orbit::kModeNames, desc.synthMode.toStdString()));
}

void OrbitPulseNode::startPluck (int note, float gain, int ring, float pan, float timbre, int pluckMode) noexcept
{
    std::size_t index = numPlucks;
    for (std::size_t i = 0; i < numPlucks && index == numPlucks; ++i)
        if (! voices[i].active)
            index = i;
    if (index == numPlucks)
        index = (std::size_t) (stealCounter++ % (int) numPlucks);

    auto& p = voices[index];
    p.active = true;
    p.phase = p.phase2 = 0.0;
    const int n = std::clamp (note + 12 * octaveShift.load(), 21, 108);
    p.frequency = dsp::noteHzPrecise (n);
    p.ampEnv = p.toneEnv = 1.0f;
    p.filterState = 0.0f;
    p.timbre = timbre;
    p.gain = gain;
    p.pan = pan;
    p.ring = ring;
    p.mode = pluckMode;

    const auto t = timbre;
    float decay;
    switch (Mode (pluckMode))
    {
        case Mode::bell:    decay = 0.38f + 0.85f * t; break;
        case Mode::marimba: decay = 0.11f + 0.24f * t; break;
        case Mode::synth:   decay = 0.18f + 0.45f * t; break;
        case Mode::pluck:
        default:            decay = 0.16f + 0.42f * t; break;
    }
    decay *= ring == 0 ? 1.25f : (ring == 2 ? 1.4f : 1.0f);
    const auto toneTime = 0.14f * t + (Mode (pluckMode) == Mode::marimba ? 0.022f : 0.09f);
    p.ampDecay = static_cast<float> (std::exp (-1.0 / (decay * currentSampleRate)));
    p.toneDecay = static_cast<float> (std::exp (-1.0 / (toneTime * currentSampleRate)));
}

int OrbitPulseNode::chooseNote (int ring, int stepIndex) const noexcept
{
    if (midiHold > 0.0 && numHeld >= 2)
    {
        const int c = numHeld;
        int x;
        if (ring == 0)
        {
            x = held[(std::size_t) (stepIndex % std::min (c, 2))];
            while (x > 57) x -= 12;
        }
        else if (ring == 1)
        {
            x = held[(std::size_t) (stepIndex % c)];
            while (x < 55) x += 12;
            while (x > 76) x -= 12;
        }
        else
        {
            x = held[(std::size_t) (c - 1 - stepIndex % c)];
            while (x < 60) x += 12;
            x += 12;
            while (x > 96) x -= 12;
        }
        return x;
    }

    const int r = context.chordRootNote.load();
    const int m = std::max (std::clamp (context.chordSize.load(), 0, SharedMusicalContext::maxChordSize), 1);
    auto interval = [this] (int i) { return context.chordIntervals[(std::size_t) i].load(); };
    switch (ring)
    {
        case 0:  return stepIndex % 2 == 0 ? r : r + (m >= 3 ? interval (2) : 7);
        case 1:  return r + interval (stepIndex % m) + 12;
        default: return r + interval (stepIndex % m) + 24;
    }
}

void OrbitPulseNode::holdNote (int note) noexcept
{
    if (gatherWindow <= 0.0)
    {
        numHeld = 0;
        gatherWindow = gatherSeconds;
    }
    else if (numHeld >= (int) maxHeld || std::find (held.begin(), held.begin() + numHeld, note) != held.begin() + numHeld)
    {
        return;
    }
    const auto end = held.begin() + numHeld;
    const auto at = std::upper_bound (held.begin(), end, note);
    std::copy_backward (at, end, end + 1);
    *at = note;
    ++numHeld;
}

void OrbitPulseNode::renderBlock (BlockIO& io) noexcept
{
    const auto rate = currentParam (orbit::rateSlot);
    const auto density = currentParam (orbit::densitySlot);
    const auto timbre = currentParam (orbit::timbreSlot);
    const auto level = currentParam (orbit::levelSlot);
    const std::array<bool, 3> ringOn { rings[0].load(), rings[1].load(), rings[2].load() };
    const bool anyRing = ringOn[0] || ringOn[1] || ringOn[2];
    const int blockMode = std::clamp (mode.load(), 0, 3);
    const bool playing = context.playing.load();
    const auto sr = currentSampleRate;

    if (! io.muted)
    {
        synth::forEachNoteOn (io.midi, [&] (int note, int velocity) {
            const int x = std::clamp (note, 24, 108);
            holdNote (x);
            midiHold = holdSeconds;
            if (! anyRing || ! playing)
                startPluck (x, float (velocity) / 127.0f * level * 0.34f, 1, 0.5f, timbre, blockMode);
        });
    }

    const auto dt = io.numSamples / sr;
    midiHold = std::max (0.0, midiHold - dt);
    gatherWindow = std::max (0.0, gatherWindow - dt);

    if (playing && anyRing && ! io.muted)
    {
        double period;
        if (synced.load())
        {
            const auto row = (std::size_t) std::clamp ((int) std::floor (9.0f * rate), 0, (int) kSyncDivisions.size() - 1);
            period = std::clamp (60.0 / std::max (context.bpm.load(), 40.0) * kSyncDivisions[row].beats, 0.06, 2.0);
        }
        else
        {
            period = 0.08 + 0.52 * (1.0 - rate);
        }

        clock += dt;
        if (clock >= period)               // at most one step per block
        {
            clock = std::fmod (clock, period);
            const int k = step++;
            const bool fire0 = ringOn[0] && (k % 5 == 0 || (density > 0.42f && k % 5 == 3) || (density > 0.8f && k % 5 == 1));
            const bool fire1 = ringOn[1] && (k % 7 == 0 || (density > 0.32f && k % 7 == 3) || (density > 0.68f && k % 7 == 5));
            const bool fire2 = ringOn[2] && (k % 11 == 2 || (density > 0.46f && k % 11 == 6) || (density > 0.78f && k % 11 == 9));
            if (fire0)
                startPluck (chooseNote (0, k / 5), 0.3f * level, 0, 0.36f, timbre, blockMode);
            if (fire1)
                startPluck (chooseNote (1, k + 1), 0.27f * level, 1, 0.68f, timbre, blockMode);
            if (fire2)
                startPluck (chooseNote (2, k + 3), 0.22f * level, 2, k % 2 == 0 ? 0.16f : 0.84f, timbre, blockMode);
        }
    }

    for (int offset = 0; offset < io.numSamples; offset += chunk)
    {
        const int n = std::min (chunk, io.numSamples - offset);
        std::fill_n (sumL.begin(), n, 0.0f);
        std::fill_n (sumR.begin(), n, 0.0f);

        // Pluck by pluck over the chunk: each sample still sums the plucks in index order.
        for (auto& p : voices)
        {
            if (! p.active)
                continue;
            const auto inc = p.frequency / sr;
            const auto t = p.timbre;
            const auto pluckMode = Mode (p.mode);
            double ratio;
            switch (pluckMode)
            {
                case Mode::bell:    ratio = p.ring == 0 ? 2.0 : (p.ring == 1 ? 4.0 : 3.0); break;
                case Mode::marimba: ratio = 4.0; break;
                case Mode::synth:   ratio = 1.0055; break;
                case Mode::pluck:
                default:            ratio = p.ring == 2 ? 3.0 : 2.0; break;
            }
            const auto pl = 1.42f * std::cos (p.pan * dsp::kHalfPiF);
            const auto pr = 1.42f * std::sin (p.pan * dsp::kHalfPiF);

            for (int i = 0; i < n; ++i)
            {
                p.ampEnv *= p.ampDecay;
                p.toneEnv *= p.toneDecay;
                if (p.ampEnv < kSilent)
                {
                    p.active = false;
                    break;
                }
                p.phase = dsp::wrapCycles (p.phase + inc);
                p.phase2 = dsp::wrapCycles (p.phase2 + inc * ratio);
                const auto ph = static_cast<float> (p.phase);
                const auto a = p.ampEnv, e = p.toneEnv;
                const auto q = dsp::sinCycles (p.phase2);

                float x;
                switch (pluckMode)
                {
                    case Mode::bell:
                        x = dsp::sinCycles (q * (0.15f + 0.85f * e) * (0.35f + 2.6f * t) / dsp::kTwoPiF + ph);
                        break;
                    case Mode::marimba:
                        x = synth::tanhViaExp (1.15f * (dsp::sinCycles (ph) + q * e * (0.18f + 0.55f * t)));
                        break;
                    case Mode::synth:
                        x = 0.52f * ((2.0f * ph - 1.0f) + (2.0f * static_cast<float> (p.phase2) - 1.0f));
                        x = onePole (p.filterState, x, std::clamp (0.08f + 0.45f * t + (0.25f + 0.45f * t) * e, 0.05f, 0.9f));
                        break;
                    case Mode::pluck:
                    default:
                    {
                        const auto tri = 4.0f * std::abs (ph - 0.5f) - 1.0f;
                        if (p.ring == 0)
                            x = 0.78f * tri + 0.35f * dsp::sinCycles (ph) + 0.25f * t * e * q;
                        else if (p.ring == 1)
                            x = tri * (1.0f - 0.65f * t) + 0.65f * t * (2.0f * ph - 1.0f) + 0.22f * e * q;
                        else
                            x = 0.65f * dsp::sinCycles (ph) + (0.3f + 0.6f * t) * e * q;
                        x = onePole (p.filterState, x, std::clamp (0.08f + 0.35f * t + (0.2f + 0.55f * t) * a, 0.06f, 0.92f));
                        break;
                    }
                }

                const auto y = x * a * p.gain;
                sumL[(std::size_t) i] += y * pl;
                sumR[(std::size_t) i] += y * pr;
            }
        }

        for (int i = 0; i < n; ++i)
        {
            io.left[offset + i] = synth::tanhViaExp (sumL[(std::size_t) i]);
            io.right[offset + i] = synth::tanhViaExp (sumR[(std::size_t) i]);
        }
    }
}

} // namespace pelun::sulvo
