#include "modules/deck/GrainEngine.h"

#include "modules/deck/TrackReads.h"
#include "dsp/Constants.h"
#include "dsp/Finite.h"
#include "dsp/FastSine.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::deck
{
namespace
{
// A released voice below this level has faded out (-58 dB).
constexpr float kVoiceSilence = 0.0012f;
// The voices start grains at this share of the free clock's rate, since several play at once.
constexpr double kVoiceClockShare = 0.65;
static_assert (kNumGrains % 4 == 0, "the grains' cosines run four lanes at a time");

/** A knob with its offset, 0..1. */
float withOffset (float knob, float offset, float fallback) noexcept
{
    return std::clamp (dsp::finiteOr (knob, fallback) + dsp::finiteOr (offset, 0.0f), 0.0f, 1.0f);
}

/** The voice a note-on takes: its own note's, a free one, the oldest released, else the oldest. */
int voiceForNote (const GrainState& s, int note) noexcept
{
    const auto& voices = s.voices;
    for (int k = 0; k < kNumGrainVoices; ++k)
        if (voices[(std::size_t) k].active && voices[(std::size_t) k].note == note)
            return k;
    for (int k = 0; k < kNumGrainVoices; ++k)
        if (! voices[(std::size_t) k].active)
            return k;
    const auto oldest = [&voices] (bool releasedOnly)
    {
        int best = -1;
        for (int k = 0; k < kNumGrainVoices; ++k)
        {
            const auto& v = voices[(std::size_t) k];
            if (releasedOnly && v.held)
                continue;
            if (best < 0 || v.stamp < voices[(std::size_t) best].stamp)
                best = k;
        }
        return best;
    };
    const auto released = oldest (true);
    return released >= 0 ? released : oldest (false);
}

void startVoice (GrainState& s, int note, float velocity) noexcept
{
    const auto k = voiceForNote (s, note);
    auto& v = s.voices[(std::size_t) k];
    if (v.active && v.note != note)
    {
        // Stolen: its grains go on alone at the level the voice gave them, and it starts from silence.
        const auto level = v.envelope * v.velocity;
        for (auto& g : s.grains)
            if (g.active && g.voice == k)
            {
                g.fixedGain = level;
                g.voice = -1;
            }
        v.envelope = 0.0f;
    }
    v.active = v.held = true;
    v.note = note;
    v.velocity = std::clamp (dsp::finiteOr (velocity, 1.0f), 0.18f, 1.0f);
    v.ratio = std::exp2 ((note - 60) / 12.0);
    v.clock = 1.0;   // a grain on the next sample
    v.stamp = ++s.voiceStampCounter;
}

/** The slot a new grain takes: the first silent one, else the one nearest its end. */
int freeGrainSlot (const GrainState& s) noexcept
{
    int nearestEnd = 0;
    for (int k = 0; k < kNumGrains; ++k)
    {
        const auto& g = s.grains[(std::size_t) k];
        if (! g.active)
            return k;
        if (g.phase > s.grains[(std::size_t) nearestEnd].phase)
            nearestEnd = k;
    }
    return nearestEnd;
}

/** Starts one grain around the playhead; draws r1 (offset), r2 (detune) and r3 (pan) in this order. */
void spawnGrain (GrainState& s, const GrainBlock& b, const TrackBlock& track, dsp::SeededRandom& random,
                 double playhead, double voiceRatio, int voice) noexcept
{
    auto& g = s.grains[(std::size_t) freeGrainSlot (s)];
    const auto r1 = random.nextFloat();
    const auto offset = b.sprayWidth * (2.0 * r1 - 1.0);
    const auto r2 = random.nextFloat();
    g.active = true;
    g.position = wrapWindow (track, playhead + offset);
    // At most ±0.5 % of detune at full spread.
    g.rate = b.baseRate * voiceRatio * (1.0 + b.spread * (r2 - 0.5) * 0.01);
    g.phase = 0.0;
    g.phaseIncrement = 1.0 / b.grainLength;
    const auto r3 = random.nextFloat();
    // The pan's random width: ±0.2 of its range at spread 0, ±0.98 at spread 1.
    const auto angle = ((2.0f * r3 - 1.0f) * (b.spread * 0.78f + 0.2f) * 0.5f + 0.5f) * dsp::kHalfPiF;
    g.gainLeft = std::cos (angle);
    g.gainRight = std::sin (angle);
    g.fixedGain = 1.0f;
    g.voice = voice;
}

/** The voices' envelopes and clocks for one sample, with the grains they start. */
void stepVoices (GrainState& s, const GrainBlock& b, const TrackBlock& track, dsp::SeededRandom& random,
                 double playhead) noexcept
{
    for (int k = 0; k < kNumGrainVoices; ++k)
    {
        auto& v = s.voices[(std::size_t) k];
        if (! v.active)
            continue;
        if (v.held)
            v.envelope = std::min (1.0f, v.envelope + b.attackStep);
        else
        {
            v.envelope *= b.releaseFactor;
            if (v.envelope <= kVoiceSilence)
            {
                v.envelope = 0.0f;
                v.active = false;
                continue;
            }
        }
        v.clock += b.grainsPerSample * kVoiceClockShare;
        if (v.clock >= 1.0)
        {
            v.clock -= std::floor (v.clock);
            spawnGrain (s, b, track, random, playhead, v.ratio, k);
        }
    }
}
} // namespace

void silenceGrains (GrainState& state) noexcept
{
    for (auto& g : state.grains)
        g.active = false;
}

void resetGrainVoices (GrainState& state) noexcept
{
    for (auto& v : state.voices)
    {
        v.active = false;
        v.held = false;
        v.envelope = 0.0f;
    }
    // Their grains keep the fixed gain they started with, so they finish at full level.
    for (auto& g : state.grains)
        if (g.voice >= 0)
            g.voice = -1;
}

void clearGrainState (GrainState& state) noexcept
{
    silenceGrains (state);
    resetGrainVoices (state);
}

GrainBlock makeGrainBlock (const GrainKnobs& knobs, const GrainKnobs& offsets, const TrackBlock& track,
                           const GrainClockSource& clock, float spread, bool voicesOn) noexcept
{
    const auto& defaults = kGrainKnobDefaults;
    const auto size = (double) withOffset (knobs.size, offsets.size, defaults.size);
    const auto density = (double) withOffset (knobs.density, offsets.density, defaults.density);
    const auto spray = (double) withOffset (knobs.spray, offsets.spray, defaults.spray);
    const auto scan = (double) withOffset (knobs.scan, offsets.scan, defaults.scan);
    const auto sr = clock.sampleRate;

    GrainBlock b;
    if (clock.synced)
    {
        // Tempos below 40 count as 40, above 240 as 240.
        const auto beat = clock.bpm >= 40.0 ? 60.0 / std::min (240.0, clock.bpm) : 1.5;
        b.grainSeconds = std::exp2 (6.0 * size) * 0.0625 * beat;   // a sixteenth of a beat to four beats
        const auto rate = std::clamp ((int) std::floor (density * 7.999), 0, 7);
        b.grainsPerSecond = kGrainSyncRates[(std::size_t) rate] / beat;
    }
    else
    {
        b.grainSeconds = 0.015 * std::pow (120.0, size);            // 15 ms to 1.8 s
        b.grainsPerSecond = 2.0 * std::pow (18.0, density);         // 2 to 36 a second
    }
    b.grainLength = std::max (128.0, b.grainSeconds * sr);
    b.grainsPerSample = b.grainsPerSecond / sr;

    // 0.5 holds the scan; 1 moves it forwards at the buffer's own speed, 0 backwards.
    b.scanSpeed = (scan - 0.5) * 2.0 * track.rateRatio;
    b.sprayWidth = track.width * 0.45 * spray;
    b.baseRate = track.rateRatio * track.pitchRatio * track.direction;
    b.spread = std::clamp (dsp::finiteOr (spread, 0.55f), 0.0f, 1.0f);
    b.voicesOn = voicesOn;
    b.edgeFade = track.fade > 0.02f;

    const auto overlap = b.grainSeconds * b.grainsPerSecond * (voicesOn ? 0.65 : 0.5);
    b.norm = (float) (1.15 / std::sqrt (std::clamp (overlap, 1.0, 20.0)));

    // Attack 80 ms to 2.18 s; the release falls to 1.5 % over 0.4 s to 4.5 s.
    b.attackStep = (float) (1.0 / std::max (24.0, sr * (0.08 + 2.1 * size * size)));
    b.releaseFactor = (float) std::exp (-4.2 / std::max (96.0, sr * (0.4 + 4.1 * size)));
    return b;
}

void applyHarmonyNotes (GrainState& state, const BlockNotes& notes) noexcept
{
    for (int e = 0; e < notes.count; ++e)
    {
        const auto& n = notes.entries[(std::size_t) e];
        if (n.allOff)
        {
            for (auto& v : state.voices)
                v.held = false;
        }
        else if (n.noteOn)
            startVoice (state, n.note, n.velocity);
        else
            for (auto& v : state.voices)
                if (v.active && v.note == n.note)
                    v.held = false;
    }
}

void playGrains (double& playhead, GrainRun& run, const TrackAudio& audio, const TrackBlock& track,
                 float* left, float* right, int numSamples) noexcept
{
    auto& s = run.state;
    const auto& b = run.block;
    auto p = playhead;
    for (int i = 0; i < numSamples; ++i)
    {
        p = wrapWindow (track, p + b.scanSpeed);
        if (b.voicesOn)
            stepVoices (s, b, track, run.random, p);
        else
        {
            s.freeGrainClock += b.grainsPerSample;
            if (s.freeGrainClock >= 1.0)
            {
                s.freeGrainClock -= std::floor (s.freeGrainClock);
                spawnGrain (s, b, track, run.random, p, 1.0, -1);
            }
        }

        // Each voice's level once for all its grains; negative: the voice has ended.
        std::array<float, kNumGrainVoices> voiceLevel;
        for (std::size_t k = 0; k < voiceLevel.size(); ++k)
            voiceLevel[k] = s.voices[k].active ? s.voices[k].envelope * s.voices[k].velocity : -1.0f;

        // The grains' levels, and their window phases as cosCycles takes them, then all 24 cosines
        // four lanes at a time: each lane gives the bits cosCycles gives.
        alignas (16) std::array<float, kNumGrains> level {}, cycles {}, cosine;
        for (std::size_t k = 0; k < s.grains.size(); ++k)
        {
            auto& g = s.grains[k];
            if (! g.active)
                continue;
            level[k] = g.fixedGain;
            if (g.voice >= 0)
            {
                level[k] = voiceLevel[(std::size_t) g.voice];
                if (level[k] < 0.0f)
                {
                    g.active = false;   // a grain whose voice ended stops at once
                    continue;
                }
            }
            const auto c = g.phase + 0.25;
            cycles[k] = static_cast<float> (c - static_cast<double> (static_cast<long long> (c)));
        }
        for (std::size_t k = 0; k < cosine.size(); k += 4)
            simd::store (cosine.data() + k, dsp::sinCyclesBlockwise (simd::load<4> (cycles.data() + k)));

        float sumLeft = 0.0f, sumRight = 0.0f;
        for (std::size_t k = 0; k < s.grains.size(); ++k)
        {
            auto& g = s.grains[k];
            if (! g.active)
                continue;
            auto w = (0.5f - 0.5f * cosine[k]) * level[k];
            if (b.edgeFade)
                w *= edgeGain (track, g.position);
            float l, r;
            readWrapped (audio, g.position, l, r);
            g.position = wrapWindow (track, g.position + g.rate);
            g.phase += g.phaseIncrement;
            sumLeft += w * l * g.gainLeft;
            sumRight += w * r * g.gainRight;
            if (g.phase >= 1.0)
                g.active = false;
        }
        left[i] = sumLeft * b.norm;
        right[i] = sumRight * b.norm;
    }
    playhead = p;
}

std::array<float, 6> grainPositions (const GrainState& state, int numFrames) noexcept
{
    std::array<float, 6> out;
    out.fill (-1.0f);
    std::size_t k = 0;
    for (const auto& g : state.grains)
        if (g.active && k < out.size())
            out[k++] = (float) (g.position / numFrames);
    return out;
}

} // namespace pelun::sulvo::deck
