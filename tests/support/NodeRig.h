// The DSP node rig: builds one node with its own musical context, syncs a descriptor, renders
// blocks with scripted MIDI and input, and captures audio, MIDI and published values, with the
// audio-thread allocation hook on around every processBlock.
//
//     auto rig = NodeRig::make<PolyAnalogNode> (makeDesc ("poly").withParam ("cutoff", 0.7f));
//     rig.holdNote (69);
//     const auto r = rig.render (0.5);          // blocks of 512 at 48 kHz
//     EXPECT_NEAR (r.strongestPartialHz(), 440.0, 4.0);
//     EXPECT_TRUE (r.isClean (1.0f));
//
// Seeded nodes: NodeRig rig (factoryFor<Node> (seed), desc); with a chord or transport: rig.context().
#pragma once

#include "patch/PatchDescriptors.h"
#include "patch/SharedMusicalContext.h"
#include "support/SignalMetrics.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pelun::sulvo::test
{

//==============================================================================
/** A ModuleDesc with chainable setters; any other field is set directly or through with(). */
struct DescBuilder : ModuleDesc
{
    DescBuilder& withParam (std::string_view key, float value);
    DescBuilder& withModOffset (std::string_view key, float offset);
    DescBuilder& withOctaveShift (int shift)     { octaveShift = shift; return *this; }
    DescBuilder& withDspVersion (int version)    { dspVersion = version; return *this; }
    DescBuilder& withMuted (bool m = true)       { muted = m; return *this; }
    DescBuilder& withSynced (bool s = true)      { synced = s; return *this; }
    DescBuilder& withOutputGain (float g)        { outputGain = g; return *this; }
    DescBuilder& withPosition (float x, float y) { sx = x; sy = y; return *this; }
    DescBuilder& withMorphSeq (int seq)          { morphSeq = seq; return *this; }
    DescBuilder& with (const std::function<void (ModuleDesc&)>& edit) { edit (*this); return *this; }
};

/** A descriptor of the given type key with id "rig". */
DescBuilder makeDesc (std::string_view type);

//==============================================================================
/** How the rig builds and syncs one kind of node. */
struct NodeFactory
{
    std::function<std::unique_ptr<juce::AudioProcessor> (SharedMusicalContext&)> create;
    std::function<void (juce::AudioProcessor&, const ModuleDesc&)> sync;   // empty: nodes without descriptors
    /** After the first sync and prepare: content a descriptor cannot carry (a deck's loaded audio). */
    std::function<void (juce::AudioProcessor&)> setUp;
};

template <class Node, class = void>
struct HasSyncFromDesc : std::false_type {};
template <class Node>
struct HasSyncFromDesc<Node, std::void_t<decltype (std::declval<Node&>().syncFromDesc (std::declval<const ModuleDesc&>(), false))>>
    : std::true_type {};

/** Builds Node from (context, args...) or from (args...), and syncs through its
    syncFromDesc (desc, false) when it has one. */
template <class Node, class... Args>
NodeFactory factoryFor (Args... args)
{
    NodeFactory f;
    f.create = [args...] (SharedMusicalContext& context) -> std::unique_ptr<juce::AudioProcessor>
    {
        if constexpr (std::is_constructible_v<Node, SharedMusicalContext&, Args...>)
            return std::make_unique<Node> (context, args...);
        else
            return std::make_unique<Node> (args...);
    };
    if constexpr (HasSyncFromDesc<Node>::value)
        f.sync = [] (juce::AudioProcessor& p, const ModuleDesc& d) { static_cast<Node&> (p).syncFromDesc (d, false); };
    return f;
}

//==============================================================================
/** Input signal: fills n samples of one channel starting at an absolute sample index. */
using InputSignal = std::function<void (float* dest, int channel, std::int64_t start, int n, double sampleRate)>;

namespace input
{
InputSignal silence();
InputSignal constant (float value);
InputSignal sine (double hz, float amplitude);
/** Uniform white noise in -amplitude..amplitude, independent per channel, fixed by the seed. */
InputSignal noise (float amplitude, std::uint32_t seed = 1);
/** A single sample of the given value at an absolute sample index, on both channels. */
InputSignal impulse (std::int64_t at, float value = 1.0f);
} // namespace input

struct TimedMidi
{
    std::int64_t sample;              // from the start of the render
    juce::MidiMessage message;
};

/** One render's capture, with its measurements. */
struct Render
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;   // the node's output channels, at least two
    std::vector<TimedMidi> midi;                // what the MIDI buffer held after each block
    std::vector<int> blockSizes;
    std::vector<float> energy;                  // per block, for nodes with the base's pass
    std::map<std::string, std::vector<float>> probes;   // per block, see NodeRig::watch
    std::size_t heapEvents = 0;                 // heap use inside processBlock

    std::int64_t numSamples() const noexcept { return channels.empty() ? 0 : (std::int64_t) channels[0].size(); }
    const std::vector<float>& left() const { return channels.at (0); }
    const std::vector<float>& right() const { return channels.at (1); }
    /** Samples in [from, to) seconds as a render of their own (audio only). */
    Render window (double fromSeconds, double toSeconds) const;

    // Over every channel unless one is given.
    float peak (int channel = -1) const;
    float rms (int channel = -1) const;
    float dc (int channel) const;
    BadSampleCounts badSamples() const;
    Jump largestJump (int channel = -1) const;
    /** Strongest partial of the left channel (or the given one), in Hz; 0 for silence. */
    double strongestPartialHz (int channel = 0, double minHz = 20.0) const;
    /** First sample of any channel above the threshold, in seconds; -1 when none. */
    double onsetSeconds (float threshold = 1.0e-3f) const;
    std::int64_t onsetSample (float threshold = 1.0e-3f) const;
    std::vector<TimedMidi> noteOns() const;
    std::vector<TimedMidi> noteOffs() const;   // velocity-0 note-ons count as note-offs
    GoldenSummary summary (int channel, int rmsWindow, int numFirstSamples = 8, int numPartials = 3) const;

    /** Finite, no subnormals, peak at most maxPeak and no heap use. */
    ::testing::AssertionResult isClean (float maxPeak) const;
};

//==============================================================================
/** One node under test. Not copyable; make it where it is used. */
class NodeRig
{
public:
    NodeRig (NodeFactory factory, const ModuleDesc& desc, double sampleRate = 48000.0, int blockSize = 512);

    template <class Node>
    static NodeRig make (const ModuleDesc& desc, double sampleRate = 48000.0, int blockSize = 512)
    {
        return NodeRig (factoryFor<Node>(), desc, sampleRate, blockSize);
    }

    ~NodeRig();
    NodeRig (const NodeRig&) = delete;
    NodeRig& operator= (const NodeRig&) = delete;

    juce::AudioProcessor& processor() noexcept { return *owned; }
    template <class Node> Node& node()
    {
        auto* n = dynamic_cast<Node*> (owned.get());
        if (n == nullptr)
            throw std::logic_error ("the rig holds another kind of node");
        return *n;
    }
    SharedMusicalContext& context() noexcept { return *ctx; }
    double sampleRate() const noexcept { return rate; }
    int blockSize() const noexcept { return maxBlock; }
    /** Samples rendered so far. */
    std::int64_t now() const noexcept { return position; }

    /** Syncs a new descriptor, as the engine does on the message thread between blocks. */
    void sync (const ModuleDesc& desc);
    const ModuleDesc& desc() const noexcept { return currentDesc; }
    /** Prepares again, as a graph may at any time. */
    void prepare (double sampleRate, int blockSize);

    //==============================================================================
    // Scripted MIDI; offsets count samples from now().
    void noteOn (int note, float velocity = 0.8f, std::int64_t offset = 0, int channel = 1);
    void noteOff (int note, std::int64_t offset = 0, int channel = 1);
    void addMidi (const juce::MidiMessage& message, std::int64_t offset = 0);
    void holdNote (int note, float velocity = 0.8f);
    void holdNotes (std::initializer_list<int> notes, float velocity = 0.8f);

    void setInput (InputSignal signal);
    /** Benchmarks: the first block's input is reused for every block, so that the timing is the
        node's alone. */
    void reuseFirstInputBlock();

    /** Runs a transport at the given tempo: the context plays and its block-start beat, and the
        node's play head, advance with every block. */
    void startTransport (double bpm);
    void stopTransport();
    /** Moves the transport to a beat, as a host's loop or jump does; newEpoch: a restart. */
    void moveTransport (double beat, bool newEpoch = false);

    /** Records a value after every block (a node's published atomic) under a name. */
    void watch (const std::string& name, std::function<float()> read);

    /** On by default: a render whose processBlock touched the heap fails the running test. */
    void setAllocationCheck (bool on) noexcept { allocationCheck = on; }

    //==============================================================================
    Render render (double seconds);
    Render renderSamples (std::int64_t numSamples);                 // blocks of blockSize()
    Render renderBlocks (const std::vector<int>& sizes);
    Render renderRandomBlocks (std::int64_t numSamples, std::uint32_t seed);   // sizes 1..blockSize()

    /** One block of blockSize() without capture, for benchmarks. */
    void renderBlock();
    const juce::AudioBuffer<float>& lastBlock() const noexcept { return buffer; }
    std::size_t heapEventsSoFar() const noexcept { return totalHeapEvents; }

    //==============================================================================
    /** Renders the same script from a fresh node in blocks of 512, of 37 and of seeded random
        sizes and compares audio (within tolerance) and MIDI (exactly). Call on a rig that has not
        rendered yet; the script is what was scheduled so far, with the current input. */
    ::testing::AssertionResult chunkingMatches (double seconds, float tolerance = 1.0e-6f, std::uint32_t seed = 7);

private:
    struct Scheduled { std::int64_t sample; juce::MidiMessage message; };
    class RigPlayHead;

    Render renderWith (std::int64_t numSamples, const std::function<int()>& nextSize);
    void processOne (int n, Render* capture);
    void reportHeapUse (const Render& r) const;

    NodeFactory factory;
    ModuleDesc currentDesc;
    double rate;
    int maxBlock;
    std::unique_ptr<SharedMusicalContext> ctx;
    std::unique_ptr<RigPlayHead> playHead;
    std::unique_ptr<juce::AudioProcessor> owned;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<Scheduled> scheduled;     // sorted by sample
    std::size_t nextScheduled = 0;
    InputSignal inputSignal;
    bool reuseInput = false, inputCached = false;
    juce::AudioBuffer<float> cachedInput;
    std::vector<std::pair<std::string, std::function<float()>>> watchers;
    bool allocationCheck = true;
    std::size_t totalHeapEvents = 0;
    std::int64_t position = 0;
    bool transportRunning = false;
    double transportBeat = 0.0;
};

//==============================================================================
/** The rates and block sizes every node must stand. */
inline constexpr std::array<double, 5> kRigSampleRates { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
inline constexpr std::array<int, 4> kRigBlockSizes { 1, 37, 512, 2048 };

struct SweepOptions
{
    std::uint32_t seed = 1;
    int trials = 16;                  // besides the all-0 and all-1 trials
    double seconds = 0.25;            // per trial and input
    float maxPeak = 4.0f;
    std::vector<int> heldNotes { 48, 60, 67 };
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool transport = false;           // a running transport, for nodes that sound only while it plays
};

/** For every trial (all knobs at 0, all at 1, then seeded random values with both ends often
    drawn), renders a fresh node with noise and with silence as input and checks isClean. */
::testing::AssertionResult parameterSweep (const NodeFactory& factory, const ModuleDesc& base,
                                           const std::vector<std::string>& keys, const SweepOptions& options = {});

/** The same for a parameter table whose entries have a `key`. */
template <class Table>
::testing::AssertionResult parameterSweep (const NodeFactory& factory, const ModuleDesc& base, const Table& table,
                                           const SweepOptions& options = {})
{
    std::vector<std::string> keys;
    for (const auto& entry : table)
        keys.emplace_back (entry.key);
    return parameterSweep (factory, base, keys, options);
}

} // namespace pelun::sulvo::test
