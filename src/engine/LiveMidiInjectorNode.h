// The graph node through which MIDI from outside the graph enters it, optionally humanised and
// with note-offs held back for a release time; the engine's live injector also clocks the
// internal transport through onBlockStart.
#pragma once

#include "node/GraphNodeProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace pelun::sulvo
{

class LiveMidiInjectorNode final : public GraphNodeProcessor
{
public:
    /** Humanisation seeded from the clock. */
    LiveMidiInjectorNode();
    /** Humanisation from a fixed seed, for reproducible renders. */
    explicit LiveMidiInjectorNode (juce::int64 seed);
    ~LiveMidiInjectorNode() override;

    /** Any thread but the audio thread (page notes, chord auditions): queues one message of up
        to three bytes for the next block. Never blocks the audio thread; false when the queue is
        full or the message is longer. */
    bool queueMidi (const juce::MidiMessage& message);

    /** Like queueMidi for a note-off that this node holds back by holdSeconds of rendered audio
        (at least 64 samples), whatever its release setting. */
    bool queueNoteOffAfter (int channel, int note, float holdSeconds);

    /** The audio thread only, before the graph runs (host MIDI routing): queues every event of
        the buffer for this block. */
    void queueMidiFromAudioThread (const juce::MidiBuffer& events) noexcept;

    /** The audio thread only, as above, for one message of up to three bytes; false when this
        block's room is used up (the room is made at construction, so queueing never allocates). */
    bool queueMidiFromAudioThread (const juce::MidiMessage& message) noexcept;

    /** Called first in every block with (sample count, sample rate). Set before the node joins the
        graph and never changed afterwards. */
    std::function<void (int numSamples, double sampleRate)> onBlockStart;

    std::atomic<float> releaseSeconds { 0.0f };   // note-offs held back by this long; 0 = none
    std::atomic<float> spread { 0.0f };           // humanisation, 0..1

    //==============================================================================
    const juce::String getName() const override { return "MIDI Injector"; }
    void prepareToPlay (double sampleRate, int maxBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool producesMidi() const override { return true; }
    bool writesWholeBuffer() const noexcept override { return true; }   // silence
    bool makesOnlyMidi() const noexcept override { return true; }

private:
    struct ShortMessage { std::uint8_t bytes[3]; std::uint8_t size; float holdSeconds; };
    static constexpr int queueCapacity = 1024;

    bool push (const juce::MidiMessage& message, float holdSeconds);
    void inject (const juce::MidiMessage& message, juce::MidiBuffer& midi, int numSamples, float release,
                 float humanise) noexcept;

    double sampleRate = 48000.0;

    // Other threads -> audio thread, lock-free; producers queue one at a time among themselves.
    juce::CriticalSection producerLock;
    juce::AbstractFifo queue { queueCapacity };
    std::array<ShortMessage, queueCapacity> queued {};
    // Audio-thread producers -> this block, on the same thread.
    juce::MidiBuffer audioThreadPending;

    // Audio thread (and prepareToPlay) only. One countdown per channel and note: the same note
    // held back on two channels needs two note-offs, or one of them hangs.
    std::array<std::array<int, 128>, 16> releaseCountdown {};   // samples until a held-back note-off; 0 = none
    std::array<int, 16> pendingOnChannel {};                   // countdowns above 0, so idle channels are skipped
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveMidiInjectorNode)
};

} // namespace pelun::sulvo
