// The graph node of "drums".
#include "modules/drums/AnalogDrumsNode.h"
#include "dsp/FreshSeeds.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace pelun::sulvo
{
namespace
{
constexpr std::array<int, AnalogDrumsNode::maxPads> kDefaultVoices { 0, 1, 2, 3, 8, 4, 5, 6, 7, 9 };
constexpr std::array<float, AnalogDrumsNode::maxPads> kDefaultPans { 0.0f, 0.0f, -0.14f, 0.2f, -0.22f, 0.26f, -0.18f, 0.16f, -0.28f, 0.0f };

AnalogDrumsNode::Pattern defaultPattern()
{
    AnalogDrumsNode::Pattern p {};
    for (const int s : { 4, 12 }) p[0][(std::size_t) s] = 1;
    for (const int s : { 0, 8 })  p[0][(std::size_t) s] = 2;
    for (const int s : { 4, 12 }) p[2][(std::size_t) s] = 2;
    for (const int s : { 2, 6, 14 }) p[3][(std::size_t) s] = 1;
    p[3][10] = 2;
    for (const int s : { 7, 15 }) p[4][(std::size_t) s] = 1;
    return p;
}

bool validPad (int pad) noexcept { return pad >= 0 && pad < AnalogDrumsNode::maxPads; }
} // namespace

/** One block's view of the pads, read once from the atomics. */
struct AnalogDrumsNode::BlockPads
{
    int count = 5;
    int kit = 0;
    float sampleRate = 48000.0f;
    bool anySolo = false;
    std::array<float, maxPads> pitch {}, decay {}, gainL {}, gainR {}, start {};
    std::array<float, maxPads> sampleDecay {};
    std::array<bool, maxPads> muted {}, solo {}, reversed {};

    bool silenced (int p) const noexcept { return muted[(std::size_t) p] || (anySolo && ! solo[(std::size_t) p]); }
};

AnalogDrumsNode::AnalogDrumsNode (SharedMusicalContext& ctx)
    : AnalogDrumsNode (ctx, dsp::freshSeed())
{
}

AnalogDrumsNode::AnalogDrumsNode (SharedMusicalContext& ctx, std::uint64_t seed)
    : SulvoNodeBase ("Drum Machine", ctx, false, kDrumParams, BlockEnd::full), pattern (defaultPattern()),
      noise ((juce::int64) seed)
{
    for (std::size_t p = 0; p < (std::size_t) maxPads; ++p)
    {
        padVoice[p].store (kDefaultVoices[p]);
        padPitch[p].store (0.0f);
        padDecay[p].store (0.58f);
        padPan[p].store (kDefaultPans[p]);
        padLevel[p].store (0.86f);
        padSampleStart[p].store (0.0f);
        padReversed[p].store (false);
        padMuted[p].store (false);
        padSolo[p].store (false);
        padFlash[p].store (0.0f);
    }
}

AnalogDrumsNode::~AnalogDrumsNode() = default;

//==============================================================================
void AnalogDrumsNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);

    const auto& mode = desc.synthMode;
    kit.store (mode == "909" ? 1 : mode == "lofi" ? 2 : mode == "organic" ? 3 : 0);
    sequencerOn.store (desc.drumSeqEnabled);
    patternLength.store (desc.drumLengthSteps == 32 || desc.drumLengthSteps == 64 ? desc.drumLengthSteps : 16);

    if (desc.drumPads.empty())
        return;
    const auto count = (int) std::min<std::size_t> (desc.drumPads.size(), (std::size_t) maxPads);
    padCount.store (count);

    const auto finiteOr = [] (float v, float fallback) { return std::isfinite (v) ? v : fallback; };
    const juce::SpinLock::ScopedLockType lock (patternLock);
    for (std::size_t p = 0; p < (std::size_t) count; ++p)
    {
        const auto& pad = desc.drumPads[p];
        padVoice[p].store (voiceNameToIdx (pad.voiceType));
        padPitch[p].store (std::clamp (finiteOr (pad.pitchSt, 0.0f), -12.0f, 12.0f));
        padDecay[p].store (std::clamp (finiteOr (pad.decay, 0.58f), 0.05f, 1.0f));
        padPan[p].store (std::clamp (finiteOr (pad.pan, 0.0f), -1.0f, 1.0f));
        padLevel[p].store (std::clamp (finiteOr (pad.level, 0.85f), 0.0f, 1.0f));
        padSampleStart[p].store (std::clamp (finiteOr (pad.sampleStart, 0.0f), 0.0f, 0.75f));
        padReversed[p].store (pad.reversed);
        padMuted[p].store (pad.muted);
        padSolo[p].store (pad.solo);
        for (std::size_t s = 0; s < (std::size_t) maxSteps; ++s)
            pattern[p][s] = std::min<std::uint8_t> (pad.steps[s], 2);
    }
}

void AnalogDrumsNode::syncModulatedParams (const ModuleDesc& desc, bool forceMute)
{
    syncMuteAndGain (desc, forceMute);
    syncParamTable (desc);
}

void AnalogDrumsNode::auditionPad (int pad, float velocity) noexcept
{
    if (! validPad (pad))
        return;
    auditionMask.fetch_or (1u << (unsigned) pad);
    auditionVelocity.store (velocity);
}

//==============================================================================
void AnalogDrumsNode::prepareDsp (double, int)
{
    voices = {};
    for (auto& s : sampleVoices)
        s.reset();
    master.reset();
    running = false;
    counter = 0.0;
    stepIndex = 0;
    currentStep.store (-1);
}

AnalogDrumsNode::NoteTarget AnalogDrumsNode::padForNote (int note, int n) noexcept
{
    n = std::clamp (n, 1, maxPads);
    switch (note)
    {
        case 35: case 36:                     return { 0, false };
        case 38: case 40:                     return { std::min (n, 2) - 1, false };
        case 39:                              return { std::min (n, 3) - 1, false };
        case 42: case 44:                     return { std::min (n, 4) - 1, false };
        case 46:                              return { std::min (n, 4) - 1, true };
        case 41: case 43: case 45: case 47:
        case 49: case 51: case 56:            return { std::min (n, 5) - 1, false };
        default:                              return { ((note % n) + n) % n, false };
    }
}

void AnalogDrumsNode::trigger (const BlockPads& pads, int p, float velocity, bool open) noexcept
{
    if (p < 0 || p >= pads.count || pads.silenced (p))
        return;
    const auto i = (std::size_t) p;
    padFlash[i].store (velocity < 0.4f ? 0.4f : std::min (velocity, 1.0f));

    if (blockSlots[i] != nullptr)
    {
        sampleVoices[i].hit (blockSlots[i], pads.start[i], pads.reversed[i], velocity);
        sampleSteps[i] = blockSlots[i]->sampleRate / currentSampleRate * (double) pads.pitch[i];
        return;
    }
    auto& v = voices[i];
    v.restart (padVoice[i].load(), velocity, open);
    voiceBlocks[i] = drums::makeVoiceBlock (v.voiceIndex, v.open, pads.kit, pads.pitch[i], pads.decay[i], pads.sampleRate);
}

void AnalogDrumsNode::fireStep (const BlockPads& pads, int step) noexcept
{
    for (int p = 0; p < pads.count; ++p)
        if (const auto hit = blockPattern[(std::size_t) p][(std::size_t) step]; hit != 0)
            trigger (pads, p, hit == 2 ? 0.98f : 0.76f, hit == 2);
}

void AnalogDrumsNode::startSequencer (const BlockPads& pads, double stepLength, float swing) noexcept
{
    running = true;
    const auto length = patternLength.load();
    const auto beat = std::max (context.blockStartBeat.load(), 0.0);
    if (beat < 0.0001)
    {
        stepIndex = 0;
        counter = 0.0;
        currentStep.store (0);
        fireStep (pads, 0);
        return;
    }

    // Each pair of sixteenths spans half a beat: a long even step and a short odd one.
    const auto halfBeats = std::floor (2.0 * beat);
    const auto into = beat - 0.5 * halfBeats;
    const auto even = std::max (0.25 * (1.0 + swing), 0.000001);
    const auto odd = std::max (0.5 - even, 0.000001);
    const bool inEven = into < even;
    const auto index = (juce::int64) (2.0 * halfBeats) + (inEven ? 0 : 1);
    const auto position = inEven ? into / even : (into - even) / odd;
    const auto factor = inEven ? 1.0 + swing : 1.0 - swing;
    stepIndex = (int) (index % length);
    counter = position * stepLength * factor;
    currentStep.store (stepIndex);
    if (counter < 1.0)
        fireStep (pads, stepIndex);
}

void AnalogDrumsNode::renderBlock (BlockIO& io) noexcept
{
    const auto n = io.numSamples;

    // The block's copies of the slots and the pattern. A busy lock keeps the last copies, so a
    // pad never changes its sound or drops its hits because the page was writing at that moment.
    if (const juce::SpinLock::ScopedTryLockType lock (slotLock); lock.isLocked())
        blockSlots = slots;
    if (const juce::SpinLock::ScopedTryLockType lock (patternLock); lock.isLocked())
        blockPattern = pattern;

    BlockPads pads;
    pads.count = std::clamp (padCount.load(), 1, maxPads);
    pads.kit = std::clamp (kit.load(), 0, drums::numKits - 1);
    pads.sampleRate = (float) currentSampleRate;
    const auto length = patternLength.load();
    const bool seqOn = sequencerOn.load();
    const auto swingKnob = currentParam (swingSlot);
    const auto tone = currentParam (toneSlot);
    const auto drive = currentParam (driveSlot);
    const auto level = currentParam (levelSlot);

    for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
    {
        pads.muted[p] = padMuted[p].load();
        pads.solo[p] = padSolo[p].load();
        pads.anySolo = pads.anySolo || pads.solo[p];
    }
    for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
    {
        pads.pitch[p] = std::exp2 (padPitch[p].load() / 12.0f);
        pads.decay[p] = padDecay[p].load();
        pads.start[p] = padSampleStart[p].load();
        pads.reversed[p] = padReversed[p].load();
        const auto pan = padPan[p].load();
        const auto effLevel = pads.silenced ((int) p) ? 0.0f : padLevel[p].load();
        pads.gainL[p] = std::sqrt ((1.0f - pan) * 0.5f) * effLevel * 1.35f;
        pads.gainR[p] = std::sqrt ((1.0f + pan) * 0.5f) * effLevel * 1.35f;
        const auto d = pads.decay[p];
        pads.sampleDecay[p] = std::exp (-1.0f / (pads.sampleRate * (3.6f * d * d + 0.06f)));
        if (const auto& s = sampleVoices[p].sample)
            sampleSteps[p] = s->sampleRate / currentSampleRate * (double) pads.pitch[p];
        auto& v = voices[p];
        if (v.active)
            voiceBlocks[p] = drums::makeVoiceBlock (v.voiceIndex, v.open, pads.kit, pads.pitch[p], pads.decay[p], pads.sampleRate);
    }

    // Auditions start at the block's first sample, in pad order.
    const auto mask = auditionMask.exchange (0);
    const auto auditionV = auditionVelocity.load();
    for (int p = 0; p < pads.count; ++p)
        if ((mask >> (unsigned) p) & 1u)
            trigger (pads, p, auditionV, false);

    // Note-ons only while the pattern is off; the first 32 of a block are kept.
    int numHits = 0;
    if (! seqOn)
        for (const auto m : io.midi)
        {
            const auto msg = m.getMessage();
            if (! msg.isNoteOn() || numHits >= maxMidiHits)
                continue;
            const auto target = padForNote (msg.getNoteNumber(), pads.count);
            midiHits[(std::size_t) numHits++] = { std::clamp (m.samplePosition, 0, n - 1), target.pad, msg.getFloatVelocity(), target.open };
        }

    const bool playing = context.playing.load();
    if (! seqOn || ! playing)
    {
        running = false;
        counter = 0.0;
        stepIndex = 0;
        currentStep.store (-1);
    }
    const bool skip = ! seqOn || ! playing || io.muted;

    // A sixteenth at the block's tempo, never shorter than 256 samples.
    const auto stepLength = std::max (60.0 / std::max (context.bpm.load(), 40.0) * 0.25 * currentSampleRate, 256.0);
    const auto swing = std::clamp (swingKnob * 0.44f, 0.0f, 0.55f);

    if (const auto epoch = context.transportEpoch.load(); epoch != lastEpoch)
    {
        lastEpoch = epoch;
        running = false;
        counter = 0.0;
        stepIndex = 0;
    }

    int nextHit = 0;
    for (int i = 0; i < n; ++i)
    {
        for (; nextHit < numHits && midiHits[(std::size_t) nextHit].position <= i; ++nextHit)
        {
            const auto& h = midiHits[(std::size_t) nextHit];
            trigger (pads, h.pad, h.velocity, h.open);
        }

        if (skip && io.muted)
        {
            // Muted: the voices wait where they stand, and the pattern re-aligns afterwards.
            running = false;
            continue;
        }
        if (! skip)
        {
            if (! running)
            {
                startSequencer (pads, stepLength, swing);
            }
            else
            {
                counter += 1.0;
                const auto stepSamples = (stepIndex % 2 == 0 ? 1.0 + swing : 1.0 - swing) * stepLength;
                if (counter >= stepSamples)
                {
                    counter -= stepSamples;
                    stepIndex = (stepIndex + 1) % length;
                    currentStep.store (stepIndex);
                    fireStep (pads, stepIndex);
                }
            }
        }

        float xl = 0.0f, xr = 0.0f;
        for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
            if (auto& s = sampleVoices[p]; s.active && s.sample != nullptr)
                s.renderSample (xl, xr, pads.gainL[p], pads.gainR[p], sampleSteps[p], pads.sampleDecay[p]);
        for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
            if (auto& v = voices[p]; v.active)
            {
                const auto y = drums::renderVoiceSample (v, voiceBlocks[p], noise);
                xl += y * pads.gainL[p];
                xr += y * pads.gainR[p];
            }
        master.process (xl, xr, tone, drive, level);
        io.left[i] = xl;
        io.right[i] = xr;
    }

    const auto flashDecay = std::exp (-(float) n / (0.1f * pads.sampleRate));
    for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
        padFlash[p].store (padFlash[p].load() * flashDecay);
}

//==============================================================================
bool AnalogDrumsNode::loadSampleForPad (int pad, const juce::File& file, juce::AudioFormatManager& formats)
{
    // Only a regular file: a FIFO or device also "exists as a file", and reading one blocks for ever.
    std::error_code error;
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return false;
    return loadSampleFromReader (pad, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)),
                                 file.getFileNameWithoutExtension());
}

bool AnalogDrumsNode::loadSampleFromMemory (int pad, const juce::MemoryBlock& data, const juce::String& name,
                                            juce::AudioFormatManager& formats)
{
    if (data.getSize() < 32)
        return false;
    auto stream = std::make_unique<juce::MemoryInputStream> (data, true);
    return loadSampleFromReader (pad, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream))),
                                 drums::sampleNameFromText (name));
}

bool AnalogDrumsNode::loadSampleFromReader (int pad, std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& name)
{
    if (! validPad (pad))
        return false;
    auto data = drums::decodeSample (reader.get(), name);
    if (data == nullptr)
        return false;
    installSample (pad, std::move (data));
    auditionPad (pad, 0.9f);
    return true;
}

bool AnalogDrumsNode::installSample (int pad, drums::SampleRef data)
{
    {
        const juce::SpinLock::ScopedLockType lock (slotLock);
        std::swap (slots[(std::size_t) pad], data);
    }
    retire (std::move (data));
    return true;
}

void AnalogDrumsNode::clearPadSample (int pad)
{
    if (validPad (pad))
        installSample (pad, {});
}

void AnalogDrumsNode::removePadSampleSlot (int pad)
{
    if (! validPad (pad))
        return;
    drums::SampleRef removed;
    {
        const juce::SpinLock::ScopedLockType lock (slotLock);
        removed = std::move (slots[(std::size_t) pad]);
        for (auto i = (std::size_t) pad; i + 1 < slots.size(); ++i)
            slots[i] = std::move (slots[i + 1]);
        slots.back().reset();
    }
    retire (std::move (removed));
}

// Data a slot lets go of may still be held by a block's copy or a sounding voice. It waits here
// until this list is its last holder, so that the audio thread never frees it.
void AnalogDrumsNode::retire (drums::SampleRef data)
{
    releaseRetired();
    if (data != nullptr)
        retired.push_back (std::move (data));
}

void AnalogDrumsNode::releaseRetired()
{
    // Out of every slot, the data can gain no new holder: a count of one is final.
    std::erase_if (retired, [] (const drums::SampleRef& d) { return d.use_count() == 1; });
}

juce::var AnalogDrumsNode::getPadTelemetryVar()
{
    releaseRetired();
    std::array<drums::SampleRef, maxPads> copy;
    {
        const juce::SpinLock::ScopedLockType lock (slotLock);
        copy = slots;
    }

    juce::Array<juce::var> padList;
    const auto count = std::clamp (padCount.load(), 1, maxPads);
    for (std::size_t p = 0; p < (std::size_t) count; ++p)
    {
        auto* pad = new juce::DynamicObject();
        const auto& data = copy[p];
        pad->setProperty ("loaded", data != nullptr);
        pad->setProperty ("name", data != nullptr ? data->name : juce::String());
        pad->setProperty ("flash", padFlash[p].load());
        if (data != nullptr)
        {
            juce::Array<juce::var> peaks;
            for (const auto v : data->peaks)
                peaks.add (v);
            pad->setProperty ("peaks", peaks);
        }
        padList.add (juce::var (pad));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("step", currentStep.load());
    object->setProperty ("pads", padList);
    return juce::var (object);
}

} // namespace pelun::sulvo
