// The node of "arp": keeps the notes that reach it held (or latched) and replaces them on its
// output by an arpeggio on channel 1, whether or not the transport plays.
#pragma once

#include "modules/shared/NoteGenerator.h"
#include "modules/shared/NoteGeneratorNode.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace pelun::sulvo
{

namespace arp
{
inline constexpr std::array<ParamInfo, 4> kParams {{
    { "rate", 0.08f }, { "octaves", 0.34f }, { "gate", 0.62f }, { "swing", 0.1f },
}};
enum Slot : std::size_t { rateSlot, octavesSlot, gateSlot, swingSlot };
static_assert (kParams[swingSlot].key == "swing", "table and slots drifted apart");

/** Step length in beats by rate index. */
inline constexpr std::array<double, 6> kArpBeats { 0.125, 0.25, 0.375, 0.5, 0.75, 1.0 };

enum class Mode { up, down, upDown, inOut, random, chord };
inline constexpr std::array<std::string_view, 6> kModeNames { "up", "down", "updown", "inout", "rnd", "chord" };

inline constexpr int kMaxOctaves = 4;
inline constexpr int kHighestNote = 108;   // octave copies above it are left out

/** A fixed-capacity list of note numbers: no allocation on the audio thread. */
template <std::size_t Capacity>
struct NoteList
{
    std::array<int, Capacity> notes {};
    int size = 0;

    void clear() noexcept { size = 0; }
    bool empty() const noexcept { return size == 0; }
    void push (int note) noexcept { if (size < (int) Capacity) notes[(std::size_t) size++] = note; }
    int operator[] (int i) const noexcept { return notes[(std::size_t) i]; }
    const int* begin() const noexcept { return notes.data(); }
    const int* end() const noexcept { return notes.data() + size; }
};

using HeldNotes = NoteList<128>;
using Pattern = NoteList<128 * kMaxOctaves * 2>;

/** The working notes (ascending) over octaveSpan octaves, without notes above 108, in the order of
    mode; "rnd" and "chord" keep the ascending order. */
void buildPattern (const HeldNotes& working, int octaveSpan, Mode mode, Pattern& scratch, Pattern& out) noexcept;

/** The octave span of the knob, 1..4. */
inline int octaveSpan (float knob) noexcept
{
    const auto o = (int) std::floor (knob * 3.99f);
    return o < 0 ? 1 : std::min (o, 3) + 1;
}
} // namespace arp

class MidiArpeggiatorNode final : public NoteGeneratorNode, public TelemetryPublisher
{
public:
    explicit MidiArpeggiatorNode (SharedMusicalContext& context);
    /** A fixed random sequence for the "rnd" mode. */
    MidiArpeggiatorNode (SharedMusicalContext& context, std::uint64_t seed);
    ~MidiArpeggiatorNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    bool acceptsMidi() const override { return true; }

    /** The note last played, -1 when none. Any thread. */
    int getCurrentNote() const noexcept { return currentNote.load(); }
    /** The number of notes the arpeggio is playing from. Any thread. */
    int getHeldCount() const noexcept { return heldCount.load(); }

    NodeRoles roles() noexcept override { return { .descriptors = this, .telemetry = this }; }
    void publishTelemetry (NodeTelemetry& out) override
    {
        out.seq = telemetryObject ({ { "note", getCurrentNote() }, { "held", getHeldCount() } });
    }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    void readInput (const juce::MidiBuffer& midi) noexcept;
    void restartClock() noexcept { clockSamples = notegen::kPlayAtOnce; stepCount = 0; }
    void addHeld (int note) noexcept;
    void removeHeld (int note) noexcept;

    // Written by the message thread.
    std::atomic<int> mode { 0 };
    std::atomic<bool> latch { false }, releaseRequest { false };

    std::atomic<int> currentNote { -1 }, heldCount { 0 };

    // Audio thread.
    std::array<bool, 128> pressed {};
    arp::HeldNotes held, remembered, working;
    arp::Pattern pattern, scratch;
    int graceSamples = 0;
    bool active = false;
    float velocity = 0.82f;
    double clockSamples = notegen::kPlayAtOnce;
    std::int64_t stepCount = 0;
    notegen::PendingNoteOffs pending;
    juce::MidiBuffer output;                  // reserved in prepare
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiArpeggiatorNode)
};

} // namespace pelun::sulvo
