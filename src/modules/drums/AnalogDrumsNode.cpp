// The graph node of "drums": pad settings, the pattern and the sample slots, and the pads' block
// handed to AnalogDrumsDsp.
#include "modules/drums/AnalogDrumsNode.h"
#include "dsp/Finite.h"
#include "dsp/FreshSeeds.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace pelun::sulvo
{
namespace
{
// Carries pad settings, pattern and samples from the message thread to the audio thread and drives
// the pads' DSP with them. Single values cross in atomics, while the pattern and the sample slots
// each have a spin lock, which the audio thread merely tries. Each block copies what it can, reads
// the pads once, fires auditions, gathers MIDI hits, sets up the step clock and then renders.
// Samples replaced or removed go to a retired list, from which later calls outside the render free
// them.
constexpr std::array<int, AnalogDrumsNode::maxPads> kDefaultVoices { 0, 1, 2, 3, 8, 4, 5, 6, 7, 9 };
constexpr std::array<float, AnalogDrumsNode::maxPads> kDefaultPans { 0.0f, 0.0f, -0.14f, 0.2f, -0.22f, 0.26f, -0.18f, 0.16f, -0.28f, 0.0f };

AnalogDrumsNode::Pattern defaultPattern()
{
    AnalogDrumsNode::Pattern p {};
    // Pad 0 sounds on each quarter of the first 16 steps, plain here and accented on 0 and 8
    // below. Steps from 16 on stay rests.
    for (const int s : { 4, 12 }) p[0][(std::size_t) s] = 1;
    for (const int s : { 0, 8 })  p[0][(std::size_t) s] = 2;
    for (const int s : { 4, 12 }) p[2][(std::size_t) s] = 2;
    for (const int s : { 2, 6, 14 }) p[3][(std::size_t) s] = 1;
    // Accented, which the step clock also plays as the open variant.
    p[3][10] = 2;
    for (const int s : { 7, 15 }) p[4][(std::size_t) s] = 1;
    return p;
}

// Checked against the arrays' size, not the current pad count, so a pad that is not in use can
// still be given a sample.
bool validPad (int pad) noexcept { return pad >= 0 && pad < AnalogDrumsNode::maxPads; }
} // namespace

AnalogDrumsNode::AnalogDrumsNode (SharedMusicalContext& ctx)
    : AnalogDrumsNode (ctx, dsp::freshSeed())
{
}

AnalogDrumsNode::AnalogDrumsNode (SharedMusicalContext& ctx, std::uint64_t seed)
    : SulvoNodeBase ("Drum Machine", ctx, false, kDrumParams, BlockEnd::full), pattern (defaultPattern()),
      padsDsp ({ padVoice, padFlash, currentStep, patternLength }, seed)
{
    // The DSP already holds references to these atomics, so whatever is stored here or later
    // reaches it without another call.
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
    // Any other text selects kit 0.
    kit.store (mode == "909" ? 1 : mode == "lofi" ? 2 : mode == "organic" ? 3 : 0);
    sequencerOn.store (desc.drumSeqEnabled);
    // A length of 48, say, becomes 16. The result stays within the pattern's 64 columns and is
    // never 0, which the step clock needs as it takes remainders by it.
    patternLength.store (desc.drumLengthSteps == 32 || desc.drumLengthSteps == 64 ? desc.drumLengthSteps : 16);

    // A description without pads keeps the earlier pads and pattern, though its kit, sequencer
    // switch and length have been taken by now.
    if (desc.drumPads.empty())
        return;
    const auto count = (int) std::min<std::size_t> (desc.drumPads.size(), (std::size_t) maxPads);
    padCount.store (count);

    // The lock covers the pattern. The pad values are separate atomics, so a block that runs
    // during this loop may see some new and some old.
    const juce::SpinLock::ScopedLockType lock (patternLock);
    for (std::size_t p = 0; p < (std::size_t) count; ++p)
    {
        const auto& pad = desc.drumPads[p];
        padVoice[p].store (voiceNameToIdx (pad.voiceType));
        // finiteOr has to come before the clamp, because std::clamp lets a NaN through and it
        // would go on into the pitch ratio and the voices.
        padPitch[p].store (std::clamp (dsp::finiteOr (pad.pitchSt, 0.0f), -12.0f, 12.0f));
        padDecay[p].store (std::clamp (dsp::finiteOr (pad.decay, 0.58f), 0.05f, 1.0f));
        padPan[p].store (std::clamp (dsp::finiteOr (pad.pan, 0.0f), -1.0f, 1.0f));
        padLevel[p].store (std::clamp (dsp::finiteOr (pad.level, 0.85f), 0.0f, 1.0f));
        padSampleStart[p].store (std::clamp (dsp::finiteOr (pad.sampleStart, 0.0f), 0.0f, 0.75f));
        padReversed[p].store (pad.reversed);
        padMuted[p].store (pad.muted);
        padSolo[p].store (pad.solo);
        // Anything above 2 counts as an accent.
        for (std::size_t s = 0; s < (std::size_t) maxSteps; ++s)
            pattern[p][s] = std::min<std::uint8_t> (pad.steps[s], 2);
    }
}

void AnalogDrumsNode::syncModulatedParams (const ModuleDesc& desc, bool forceMute)
{
    // The light path for modulation: pads, pattern and kit stay as the last full sync left them.
    syncMuteAndGain (desc, forceMute);
    syncParamTable (desc);
}

void AnalogDrumsNode::auditionPad (int pad, float velocity) noexcept
{
    if (! validPad (pad))
        return;
    // One bit a pad, so pad 3 sets 8. Requests made before the next block gather in the mask, but
    // they share one velocity, that of the latest call.
    auditionMask.fetch_or (1u << (unsigned) pad);
    auditionVelocity.store (velocity);
}

//==============================================================================
void AnalogDrumsNode::prepareDsp (double, int)
{
    padsDsp.reset();
    currentStep.store (-1);
}

AnalogDrumsNode::NoteTarget AnalogDrumsNode::padForNote (int note, int n) noexcept
{
    // With fewer pads than a drum's usual place, the last pad stands in: note 42 goes to pad 3 of
    // five, but to pad 2 of three.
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
        // Other notes go round the pads, 61 on five pads giving 1. The second remainder would keep
        // even a negative note in range.
        default:                              return { ((note % n) + n) % n, false };
    }
}

drums::PadBlock AnalogDrumsNode::readPads() const noexcept
{
    drums::PadBlock pads;
    pads.count = std::clamp (padCount.load(), 1, maxPads);
    pads.kit = std::clamp (kit.load(), 0, drums::numKits - 1);
    pads.sampleRate = (float) currentSampleRate;
    // Mutes and solos need a pass of their own: silenced() is right once anySolo has seen the last
    // pad, otherwise pad 0 would be judged before a solo on pad 3 was known.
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
        // A silenced pad gets gain 0, so a voice already sounding falls silent at once but runs on
        // underneath.
        const auto effLevel = pads.silenced ((int) p) ? 0.0f : padLevel[p].load();
        // Equal-power panning: at level 1 the centre gives about 0.955 a side and hard left 1.35
        // and 0, so the squares keep the same sum.
        pads.gainL[p] = std::sqrt ((1.0f - pan) * 0.5f) * effLevel * 1.35f;
        pads.gainR[p] = std::sqrt ((1.0f + pan) * 0.5f) * effLevel * 1.35f;
        const auto d = pads.decay[p];
        // A factor per sample that falls to 1/e after 3.6 d² + 0.06 seconds: about 1.27 s at decay
        // 0.58, 3.66 s at 1 and 0.07 s at 0.05.
        pads.sampleDecay[p] = std::exp (-1.0f / (pads.sampleRate * (3.6f * d * d + 0.06f)));
    }
    return pads;
}

void AnalogDrumsNode::renderBlock (BlockIO& io) noexcept
{
    const auto n = io.numSamples;

    // The block's copies of the slots and the pattern. A busy lock keeps the last copies, so a
    // pad never changes its sound or drops its hits because the page was writing at that moment.
    if (const juce::SpinLock::ScopedTryLockType lock (slotLock); lock.isLocked())
        padsDsp.takeSlots (slots);
    if (const juce::SpinLock::ScopedTryLockType lock (patternLock); lock.isLocked())
        padsDsp.takePattern (pattern);

    const auto pads = readPads();
    const auto sr = currentSampleRate;
    const bool seqOn = sequencerOn.load();
    drums::StepBlock steps;
    steps.length = patternLength.load();
    const auto swingKnob = currentParam (swingSlot);
    const auto tone = currentParam (toneSlot);
    const auto drive = currentParam (driveSlot);
    const auto level = currentParam (levelSlot);
    padsDsp.updateVoices (pads, sr);

    // Auditions start at the block's first sample, in pad order.
    const auto mask = auditionMask.exchange (0);
    // The exchange above reads and clears the mask in one step, so a request plays once, and one
    // that arrives meanwhile waits for the next block. Bits of pads beyond the count are dropped.
    const auto auditionV = auditionVelocity.load();
    for (int p = 0; p < pads.count; ++p)
        if ((mask >> (unsigned) p) & 1u)
            padsDsp.trigger (pads, p, auditionV, false, sr);

    // Note-ons only while the pattern is off; the first 32 of a block are kept.
    int numHits = 0;
    if (! seqOn)
        for (const auto m : io.midi)
        {
            const auto msg = m.getMessage();
            if (! msg.isNoteOn() || numHits >= maxMidiHits)
                continue;
            const auto target = padForNote (msg.getNoteNumber(), pads.count);
            // Clamped because render visits samples 0 to n - 1 and a hit placed past them would be
            // lost. The MIDI buffer runs in time order, which gives render the sorted hits it
            // expects.
            midiHits[(std::size_t) numHits++] = { std::clamp (m.samplePosition, 0, n - 1), target.pad, msg.getFloatVelocity(), target.open };
        }

    const bool playing = context.playing.load();
    if (! seqOn || ! playing)
    {
        // Repeated on each stopped block, so that the first running one takes its place from the
        // transport instead of counting on from an old step.
        padsDsp.stopClock();
        currentStep.store (-1);
    }
    steps.skip = ! seqOn || ! playing || io.muted;
    steps.muted = io.muted;

    // A sixteenth at the block's tempo, never shorter than 256 samples.
    steps.stepLength = std::max (60.0 / std::max (context.bpm.load(), 40.0) * 0.25 * sr, 256.0);
    // A full knob gives 0.44. The limit below 1 keeps odd steps at a positive length: at 0.44 a
    // pair lasts 1.44 and 0.56 steps.
    steps.swing = std::clamp (swingKnob * 0.44f, 0.0f, 0.55f);
    steps.startBeat = context.blockStartBeat.load();

    // A changed epoch realigns the pattern even if playing never stopped. It has to come before
    // render, which then restarts the clock from this block's beat; sounding voices ring on.
    if (const auto epoch = context.transportEpoch.load(); epoch != lastEpoch)
    {
        lastEpoch = epoch;
        padsDsp.stopClock();
    }

    padsDsp.render (pads, steps, midiHits.data(), numHits, tone, drive, level, io.left, io.right, n, sr);

    // The flash fades with a time constant of 0.1 s whatever the block size: 480 samples at 48000
    // Hz multiply it by about 0.905.
    const auto flashDecay = std::exp (-(float) n / (0.1f * pads.sampleRate));
    for (std::size_t p = 0; p < (std::size_t) pads.count; ++p)
        padFlash[p].store (padFlash[p].load() * flashDecay);
}

//==============================================================================
bool AnalogDrumsNode::loadSampleForPad (int pad, const juce::File& file, juce::AudioFormatManager& formats)
{
    // Only a regular file: a FIFO or device also "exists as a file", and reading one blocks for ever.
    std::error_code error;
    // With an error code the check does not throw; a missing file simply gives false.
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
    // The flag makes the stream keep its own copy, so it does not depend on the caller's block.
    auto stream = std::make_unique<juce::MemoryInputStream> (data, true);
    return loadSampleFromReader (pad, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream))),
                                 drums::sampleNameFromText (name));
}

bool AnalogDrumsNode::loadSampleFromReader (int pad, std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& name)
{
    if (! validPad (pad))
        return false;
    // Decoding is done before any lock is taken, and a failure leaves the pad's present sample in
    // place.
    auto data = drums::decodeSample (reader.get(), name);
    if (data == nullptr)
        return false;
    installSample (pad, std::move (data));
    // Asked for after the install, so that the request never precedes the sample it is meant to
    // play.
    auditionPad (pad, 0.9f);
    return true;
}

bool AnalogDrumsNode::installSample (int pad, drums::SampleRef data)
{
    {
        // The caller has checked the pad. The lock spans a mere pointer swap, and the old sample
        // leaves through data, to be retired once the lock is released.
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
        // Later slots move down one: removing pad 2 puts slot 3 into 2 and so on to 9 into 8, and
        // the last becomes empty. Pad settings and pattern rows do not move here.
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
    // Clears out what has finished before the list grows.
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
    // Polling for telemetry also frees retired samples, even if no slot changes again.
    releaseRetired();
    std::array<drums::SampleRef, maxPads> copy;
    {
        const juce::SpinLock::ScopedLockType lock (slotLock);
        // Copying the references keeps the names and peaks alive after the lock is dropped, so the
        // slow building of the list does not hold it.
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
        // An empty pad has no "peaks" property at all, whereas its name is an empty text.
        if (data != nullptr)
        {
            juce::Array<juce::var> peaks;
            for (const auto v : data->peaks)
                peaks.add (v);
            pad->setProperty ("peaks", peaks);
        }
        // The var takes over the reference-counted object, so nothing here deletes it.
        padList.add (juce::var (pad));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("step", currentStep.load());
    object->setProperty ("pads", padList);
    return juce::var (object);
}

} // namespace pelun::sulvo
