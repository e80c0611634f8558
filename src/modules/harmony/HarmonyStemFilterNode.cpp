/*
 * Silences the audio and rewrites the block's MIDI so that one stem's notes, told apart by their
 * source channel, leave on channel 1. processBlock settles the effective stem once per block,
 * gathers the passing events in a buffer sized beforehand and copies them back over the input.
 * Counts per source channel and note live on from block to block, so that a note-off still follows
 * its note-on after the stem has changed.
 */
#include "modules/harmony/HarmonyStemFilterNode.h"

#include "modules/harmony/QordHarmonyNode.h"

#include <algorithm>

namespace pelun::sulvo
{
namespace
{
// As much as the graph keeps for one node's MIDI: a short message at every frame.
constexpr std::size_t kMinReserveBytes = 8192;
constexpr std::size_t kReserveBytesPerFrame = 16;
} // namespace

HarmonyStemFilterNode::HarmonyStemFilterNode (const QordHarmonyNode& node, int stemToPass)
    : GraphNodeProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      harmony (node),
      stem (std::clamp (stemToPass, 0, 3))
{
    filtered.ensureSize (kMinReserveBytes);
}

void HarmonyStemFilterNode::prepareToPlay (double, int maximumBlockSize)
{
    filtered.ensureSize (std::max (kMinReserveBytes, (std::size_t) std::max (maximumBlockSize, 0) * kReserveBytesPerFrame));
}

void HarmonyStemFilterNode::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    audio.clear();
    if (midi.isEmpty())
        return;

    const int selected = harmony.getCurrentStem();
    // A fixed stem wins over the harmony node's selection; with stem 0, a selection outside 1..3
    // lets everything through.
    const int effective = stem != 0 ? stem : (selected >= 1 && selected <= 3 ? selected : 0);

    filtered.clear();
    for (const auto event : midi)
    {
        if (event.numBytes <= 0 || event.numBytes > 3)
        {
            // Channel-less messages belong to no stem.
            if (effective == 0)
                filtered.addEvent (event.data, event.numBytes, event.samplePosition);
            continue;
        }
        juce::uint8 bytes[3] {};
        std::copy (event.data, event.data + event.numBytes, bytes);
        const int status = bytes[0];
        if (status < 0x80 || status >= 0xf0)
        {
            if (effective == 0)
                filtered.addEvent (bytes, event.numBytes, event.samplePosition);
            continue;
        }

        const int channel = (status & 0x0f) + 1;
        const int type = status & 0xf0;
        const bool isNote = event.numBytes == 3 && (type == 0x80 || type == 0x90);
        // A note-on with velocity 0 is a note-off in MIDI: 0x91 0x3c 0x00 ends note 60 on channel
        // 2 and lowers its count.
        const bool on = isNote && type == 0x90 && bytes[2] != 0;
        const bool off = isNote && ! on;
        const int note = bytes[1] & 0x7f;
        auto* count = (isNote && channel <= 3) ? &passed[(std::size_t) channel - 1][(std::size_t) note] : nullptr;

        // A note that went out ends here too, whatever stem is selected by now.
        const bool pass = effective == 0 || channel == effective || (off && count != nullptr && *count > 0);
        if (! pass)
            continue;
        // Only events that pass are counted, and the count stops at both ends instead of wrapping.
        if (count != nullptr)
        {
            if (on && *count < 0xffff)
                ++*count;
            else if (off && *count > 0)
                --*count;
        }
        // The channel sits in the low four bits, so 0x92 becomes 0x90.
        bytes[0] = (juce::uint8) (status & 0xf0);
        filtered.addEvent (bytes, event.numBytes, event.samplePosition);
    }

    // Never more than came in, so the graph's buffer holds it without growing.
    midi.clear();
    midi.addEvents (filtered, 0, -1, 0);
}

} // namespace pelun::sulvo
