// The graph node of "adsr": its switches, commands and MIDI turned into one block for
// AdsrEnvelopeDsp, and the level it publishes.
#include "modules/adsr/AdsrEnvelopeNode.h"

#include <algorithm>

namespace pelun::sulvo
{
using namespace adsr;

Mode adsr::modeOf (const juce::String& text) noexcept
{
    if (text == "oneshot")
        return Mode::oneshot;
    if (text == "loop")
        return Mode::loop;
    return Mode::gate;
}

AdsrEnvelopeNode::AdsrEnvelopeNode (SharedMusicalContext& ctx)
    : SulvoNodeBase ("ADSR Envelope", ctx, true, kAdsrParams, BlockEnd::noSpatial)
{
}

AdsrEnvelopeNode::~AdsrEnvelopeNode() = default;

void AdsrEnvelopeNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    // Stored as an int for the audio thread, which reads it once per block in makeBlock.
    mode.exchange (int (modeOf (desc.adsrMode)));
    retrigger.exchange (desc.adsrRetrig);
}

void AdsrEnvelopeNode::setHarmonyDriven (bool driven) noexcept
{
    // The exchange returns the old state, so only a change from driven to not driven asks for a
    // release; repeated false calls do nothing. The envelope belongs to the audio thread, hence a
    // flag rather than a direct call.
    if (harmonyDriven.exchange (driven) && ! driven)
        releaseRequest.store (true);
}

void AdsrEnvelopeNode::prepareDsp (double sampleRate, int)
{
    envelope.reset (sampleRate);
    // Clears the published values along with the envelope, so the modulation does not read a level
    // from before the prepare until the first block has run.
    level.store (0.0f);
    publishedStage.store (0);
}

// Reads each switch and knob once, so a change made halfway through a block waits for the next
// one.
AdsrBlock AdsrEnvelopeNode::makeBlock() const noexcept
{
    AdsrInputs in;
    in.mode = Mode (std::clamp (mode.load(), 0, 2));
    in.attack = currentParam (attackSlot);
    in.decay = currentParam (decaySlot);
    in.release = currentParam (releaseSlot);
    in.sustain = currentParam (sustainSlot);
    in.floor = currentParam (floorSlot);
    in.retrigger = retrigger.load();
    in.harmonyDriven = harmonyDriven.load();
    in.playing = context.playing.load();
    return makeAdsrBlock (in, (float) currentSampleRate);
}

void AdsrEnvelopeNode::renderBlock (BlockIO& io) noexcept
{
    const int n = io.numSamples;

    // Taken before this block's MIDI, so notes arriving now are counted afresh and not wiped. The
    // exchange clears the request as it reads it.
    if (releaseRequest.exchange (false))
        envelope.releaseHeldNotes();

    std::array<MidiEvent, kMaxMidiEvents> events;
    int numEvents = 0;
    for (const auto metadata : io.midi)
    {
        if (numEvents == kMaxMidiEvents)
            break;
        const auto m = metadata.getMessage();
        const int offset = std::clamp (metadata.samplePosition, 0, n - 1);
        if (m.isNoteOn())
            events[(std::size_t) numEvents++] = { offset, true, (float) m.getVelocity() / 127.0f };
        else if (m.isNoteOff())
            events[(std::size_t) numEvents++] = { offset, false, 0.0f };
        else if (m.isAllNotesOff() || m.isAllSoundOff())
            events[(std::size_t) numEvents++] = { 0, false, -1.0f };
    }

    const auto b = makeBlock();
    envelope.followTransport (b);
    // Swapping in none makes a command act once. Two commands sent between blocks leave only the
    // later one. It runs before process, and so before the block's notes.
    envelope.takeCommand (Command (command.exchange (int (Command::none))), b.mode, currentSampleRate);
    envelope.process (io.left, io.right, n, events.data(), numEvents, b, io.muted);

    // Published after the whole block, so readers see the level at its last sample.
    level.store (envelope.level (io.muted));
    publishedStage.store (int (envelope.currentStage()));
}

} // namespace pelun::sulvo
