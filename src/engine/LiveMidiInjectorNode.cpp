/*
 * Brings MIDI into the graph by two ways: a queue for other threads and a buffer that the audio
 * thread fills for itself. Each block first sends the held-back note-offs that fall due, then
 * takes the queue, then that buffer. inject decides whether a short message passes, is humanised
 * or starts a release countdown. pendingOnChannel must stay equal to the number of countdowns
 * above 0 on its channel, so the two change together.
 */
#include "engine/LiveMidiInjectorNode.h"
#include "dsp/FreshSeeds.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
// Room for what a host or the page sends in one block, so that queueing never allocates.
constexpr std::size_t kAudioThreadReserveBytes = 16384;
} // namespace

LiveMidiInjectorNode::LiveMidiInjectorNode (juce::int64 seed)
    : GraphNodeProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      random (seed)
{
    // Clearing a MidiBuffer keeps its storage, so this one allocation serves every block.
    audioThreadPending.ensureSize (kAudioThreadReserveBytes);
}

LiveMidiInjectorNode::LiveMidiInjectorNode() : LiveMidiInjectorNode ((juce::int64) dsp::freshSeed()) {}

LiveMidiInjectorNode::~LiveMidiInjectorNode() = default;

bool LiveMidiInjectorNode::queueMidi (const juce::MidiMessage& message)
{
    return push (message, 0.0f);
}

bool LiveMidiInjectorNode::queueNoteOffAfter (int channel, int note, float holdSeconds)
{
    // NaN has to be refused here, since std::clamp would let it through.
    if (channel < 1 || channel > 16 || note < 0 || note > 127 || ! std::isfinite (holdSeconds))
        return false;
    return push (juce::MidiMessage::noteOff (channel, note), std::clamp (holdSeconds, 0.0f, 3600.0f));
}

bool LiveMidiInjectorNode::push (const juce::MidiMessage& message, float holdSeconds)
{
    const auto size = message.getRawDataSize();
    if (size <= 0 || size > 3)
        return false;

    // AbstractFifo allows one writer and one reader. The lock turns several producers into one,
    // and the audio thread never takes it.
    const juce::ScopedLock producers (producerLock);
    // The write is published when scope is destroyed, after the slot has been filled, so the
    // reader never sees half a message. The fifo keeps one place free and so holds at most 1023.
    const auto scope = queue.write (1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;
    auto& slot = queued[(std::size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    std::copy (message.getRawData(), message.getRawData() + size, slot.bytes);
    slot.size = (std::uint8_t) size;
    slot.holdSeconds = holdSeconds;
    return true;
}

void LiveMidiInjectorNode::queueMidiFromAudioThread (const juce::MidiBuffer& events) noexcept
{
    for (const auto e : events)
        audioThreadPending.addEvent (e.data, e.numBytes, 0);
}

bool LiveMidiInjectorNode::queueMidiFromAudioThread (const juce::MidiMessage& message) noexcept
{
    // An event takes its bytes plus a position and a size in the buffer.
    constexpr int eventOverhead = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
    const auto size = message.getRawDataSize();
    // A three-byte message takes 3 + 4 + 2 = 9 bytes, so 1820 of them fit in 16384.
    if (size <= 0 || size > 3 || audioThreadPending.data.size() + size + eventOverhead > (int) kAudioThreadReserveBytes)
        return false;
    audioThreadPending.addEvent (message, 0);
    return true;
}

void LiveMidiInjectorNode::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    // A held-back note-off is never dropped, or its note would hang: it falls due at the start of
    // the next block instead.
    for (auto& channel : releaseCountdown)
        for (auto& countdown : channel)
            if (countdown > 0)
                countdown = 1;
}

void LiveMidiInjectorNode::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto n = buffer.getNumSamples();
    // Runs before either input is read, so messages it queues here still go out in this block.
    if (onBlockStart)
        onBlockStart (n, sampleRate);
    buffer.clear();

    for (std::size_t channel = 0; channel < releaseCountdown.size(); ++channel)
    {
        if (pendingOnChannel[channel] == 0)
            continue;
        for (std::size_t note = 0; note < releaseCountdown[channel].size(); ++note)
        {
            auto& c = releaseCountdown[channel][note];
            if (c <= 0)
                continue;
            // With 512-sample blocks, a countdown of 1000 drops to 488 and then sends its note-off
            // at sample 487 of the next block.
            if (c > n)
            {
                c -= n;
                continue;
            }
            midi.addEvent (juce::MidiMessage::noteOff ((int) channel + 1, (int) note), std::max (0, std::min (n - 1, c - 1)));
            c = 0;
            --pendingOnChannel[channel];
        }
    }

    // Read once, so every message in the block gets the same settings.
    const auto release = releaseSeconds.load();
    const auto humanise = std::min (spread.load(), 1.0f);

    // The slots are given back only when scope ends, so producers cannot overwrite them while they
    // are read. Two ranges are needed when the data wraps round the array's end.
    const auto scope = queue.read (queue.getNumReady());
    const auto takeQueued = [&] (int start, int count)
    {
        for (int i = start; i < start + count; ++i)
        {
            const auto& m = queued[(std::size_t) i];
            inject (juce::MidiMessage (m.bytes, m.size), midi, n, m.holdSeconds > 0.0f ? m.holdSeconds : release, humanise);
        }
    };
    takeQueued (scope.startIndex1, scope.blockSize1);
    takeQueued (scope.startIndex2, scope.blockSize2);

    for (const auto e : audioThreadPending)
    {
        if (e.numBytes > 3)
            midi.addEvent (e.data, e.numBytes, 0);   // system exclusive: neither note-on nor note-off
        else
            inject (e.getMessage(), midi, n, release, humanise);
    }
    audioThreadPending.clear();
}

void LiveMidiInjectorNode::inject (const juce::MidiMessage& message, juce::MidiBuffer& midi, int n, float release,
                                   float humanise) noexcept
{
    const auto note = message.getNoteNumber();
    const auto channel = message.getChannel();

    // A note-on with velocity 0 does not count here; it is handled as a note-off below.
    if (message.isNoteOn (false))
    {
        auto& pending = releaseCountdown[(std::size_t) channel - 1][(std::size_t) note];
        if (pending > 0)
        {
            // A retriggered note is cut before it sounds again.
            midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0);
            pending = 0;
            --pendingOnChannel[(std::size_t) channel - 1];
        }

        // Written as a negation so that a NaN spread also takes the plain path.
        if (! (humanise > 0.02f))
        {
            midi.addEvent (message, 0);
            return;
        }

        // Full spread moves the velocity by up to 0.21 either way, so 0.5 lands between 0.29 and
        // 0.71. The floor of 0.12 keeps it from reaching 0, which would mean note-off.
        const auto velocity = std::clamp (message.getFloatVelocity() + (random.nextFloat() - 0.5f) * 0.42f * humanise,
                                          0.12f, 1.0f);
        int offset = 0;
        if (n >= 17)
        {
            // At most 18 ms times the spread, and inside the block.
            auto k = std::min (n - 1, (int) (sampleRate * humanise * 0.018));
            // nextInt needs a bound above 0; a bound of 1 always gives offset 0.
            if (k < 2)
                k = 1;
            offset = random.nextInt (k);
        }
        midi.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), offset);
        return;
    }

    if (message.isNoteOff (true) && release > 0.015f)
    {
        // Clamped as a double first: a huge release must not overflow the cast.
        auto& countdown = releaseCountdown[(std::size_t) channel - 1][(std::size_t) note];
        // A second note-off for a held note only restarts its countdown and must not be counted
        // twice.
        if (countdown == 0)
            ++pendingOnChannel[(std::size_t) channel - 1];
        // Half a second at 48000 Hz gives 24000 samples, counted from the start of the next block
        // because this block's countdowns have already run.
        countdown = std::max (64, (int) std::min (sampleRate * release, 1.0e9));
        return;
    }

    // Controllers and note-offs with a release of 15 ms or less pass unchanged at the block's
    // start.
    midi.addEvent (message, 0);
}

} // namespace pelun::sulvo
