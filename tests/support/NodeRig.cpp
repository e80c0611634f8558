/*
 * Drives one audio processor through scripted blocks and measures what comes out. A NodeRig
 * creates, syncs and prepares the node, then takes queued MIDI, an input function and a transport.
 * The renders that return a capture go through renderWith(), which settles each block's size and
 * lets processOne() feed the node and append its output to a Render. Sample position, MIDI cursor
 * and transport beat carry over between renders, so a second render continues where the first
 * ended. chunkingMatches() and parameterSweep() instead build fresh rigs for each run, so that no
 * state leaks from one to the next.
 */
#include "support/NodeRig.h"

#include "node/SulvoNodeBase.h"
#include "support/AllocationHook.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace pelun::sulvo::test
{
namespace
{
// The graph reserves this much per MIDI buffer; a node that needs more allocates there too.
constexpr int kMidiReserveBytes = 512;
constexpr int kMidiReserveBytesPerFrame = 16;   // as the engine's render sequence keeps for a node

juce::String toJuce (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// GoogleTest has no current test outside a test body; benchmarks can then render without recording
// a failure.
bool testIsRunning() { return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr; }

// A counter-based hash: the same noise at any chunking, as it depends only on the sample index.
inline std::uint32_t hash32 (std::uint64_t x) noexcept
{
    // Each step can be undone on 64 bits, so two different inputs still differ after the last one;
    // only the cut to the low 32 bits can make two results equal.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return (std::uint32_t) x;
}
} // namespace

//==============================================================================
DescBuilder& DescBuilder::withParam (std::string_view key, float value)
{
    params[toJuce (key)] = value;
    return *this;
}

DescBuilder& DescBuilder::withModOffset (std::string_view key, float offset)
{
    modOffsets[toJuce (key)] = offset;
    return *this;
}

DescBuilder makeDesc (std::string_view type)
{
    DescBuilder d;
    d.id = "rig";
    d.type = toJuce (type);
    return d;
}

//==============================================================================
namespace input
{
InputSignal silence()
{
    return [] (float* dest, int, std::int64_t, int n, double) { std::fill (dest, dest + n, 0.0f); };
}

InputSignal constant (float value)
{
    return [value] (float* dest, int, std::int64_t, int n, double) { std::fill (dest, dest + n, value); };
}

InputSignal sine (double hz, float amplitude)
{
    return [hz, amplitude] (float* dest, int, std::int64_t start, int n, double sampleRate)
    {
        // The phase comes from the absolute index, in double, rather than from a running sum. Any
        // split into blocks gives the same samples, and no error builds up over a long render.
        const auto w = juce::MathConstants<double>::twoPi * hz / sampleRate;
        for (int i = 0; i < n; ++i)
            dest[i] = amplitude * (float) std::sin (w * (double) (start + i));
    };
}

InputSignal noise (float amplitude, std::uint32_t seed)
{
    return [amplitude, seed] (float* dest, int channel, std::int64_t start, int n, double)
    {
        // The channel sits from bit 36 and the seed from bit 40, leaving the low 36 bits to the
        // sample index. Channels 0 to 15 therefore stay clear of the seed, and a stream runs for
        // 2^36 samples, about 16 days at 48 kHz, before it reaches the next channel's.
        const auto stream = ((std::uint64_t) seed << 40) ^ ((std::uint64_t) channel << 36);
        for (int i = 0; i < n; ++i)
        {
            // Maps the hash to 0..1 and then to -amplitude..amplitude: 0 gives -amplitude and 2^31
            // gives 0.
            const auto u = (float) hash32 (stream + (std::uint64_t) (start + i)) * (1.0f / 4294967296.0f);
            dest[i] = amplitude * (2.0f * u - 1.0f);
        }
    };
}

InputSignal impulse (std::int64_t at, float value)
{
    return [at, value] (float* dest, int, std::int64_t start, int n, double)
    {
        // The rest of the block must be cleared, as the function owns all n samples. The half-open
        // test puts the impulse into exactly one block: at 600, with blocks of 512, it is sample
        // 88 of the second.
        std::fill (dest, dest + n, 0.0f);
        if (at >= start && at < start + n)
            dest[at - start] = value;
    };
}
} // namespace input

//==============================================================================
Render Render::window (double fromSeconds, double toSeconds) const
{
    Render r;
    r.sampleRate = sampleRate;
    // Both ends are rounded to samples and clamped to the render, and the end also to the start,
    // so a reversed or outlying range gives empty channels instead of bad iterators. At 48 kHz,
    // 0.1 to 0.2 seconds copies samples 4800 to 9599.
    const auto total = numSamples();
    const auto from = std::clamp ((std::int64_t) std::llround (fromSeconds * sampleRate), (std::int64_t) 0, total);
    const auto to = std::clamp ((std::int64_t) std::llround (toSeconds * sampleRate), from, total);
    for (const auto& c : channels)
        r.channels.emplace_back (c.begin() + from, c.begin() + to);
    return r;
}

namespace
{
// For a negative channel, fn sees all channels joined into one signal, so its result covers all
// samples at once and is not an average of results per channel. A channel that does not exist
// throws through at().
template <class Fn>
auto overChannels (const Render& r, int channel, Fn fn)
{
    if (channel >= 0)
        return fn (r.channels.at ((std::size_t) channel));
    std::vector<float> all;
    for (const auto& c : r.channels)
        all.insert (all.end(), c.begin(), c.end());
    return fn (all);
}
} // namespace

float Render::peak (int channel) const
{
    if (channel >= 0)
        return metrics::peak (channels.at ((std::size_t) channel));
    float p = 0.0f;   // the channels' largest peak: the same as over all samples, without a copy
    for (const auto& c : channels)
        p = std::max (p, metrics::peak (c));
    return p;
}
float Render::rms (int channel) const { return overChannels (*this, channel, metrics::rms); }
float Render::dc (int channel) const { return metrics::dc (channels.at ((std::size_t) channel)); }

BadSampleCounts Render::badSamples() const
{
    BadSampleCounts sum;
    for (const auto& c : channels)
    {
        const auto counts = metrics::badSamples (c);
        sum.nan += counts.nan;
        sum.inf += counts.inf;
        sum.subnormal += counts.subnormal;
    }
    return sum;
}

Jump Render::largestJump (int channel) const
{
    if (channel >= 0)
        return metrics::largestJump (channels.at ((std::size_t) channel));
    // Channels are measured one by one, since joining them would count the step from one channel's
    // end to the next one's start as a jump. The index test lets the first result in even when its
    // size is 0; on a tie the earlier channel stays.
    Jump best;
    for (const auto& c : channels)
        if (const auto j = metrics::largestJump (c); j.size > best.size || best.index < 0)
            best = j;
    return best;
}

double Render::strongestPartialHz (int channel, double minHz) const
{
    const auto partials = metrics::strongestPartialsHz (channels.at ((std::size_t) channel), sampleRate, 1, minHz);
    return partials.empty() ? 0.0 : partials.front();
}

std::int64_t Render::onsetSample (float threshold) const
{
    // -1 stands for no onset so far, so it must not take part in the comparison: the first hit
    // replaces it, and later ones only when they are earlier.
    std::int64_t first = -1;
    for (const auto& c : channels)
        if (const auto i = metrics::onsetIndex (c, threshold); i >= 0 && (first < 0 || i < first))
            first = i;
    return first;
}

double Render::onsetSeconds (float threshold) const
{
    const auto i = onsetSample (threshold);
    return i < 0 ? -1.0 : (double) i / sampleRate;
}

std::vector<TimedMidi> Render::noteOns() const
{
    // isNoteOn() without an argument leaves out note-ons of velocity 0, which noteOffs() collects,
    // so no event is in both lists.
    std::vector<TimedMidi> r;
    for (const auto& e : midi)
        if (e.message.isNoteOn())
            r.push_back (e);
    return r;
}

std::vector<TimedMidi> Render::noteOffs() const
{
    std::vector<TimedMidi> r;
    for (const auto& e : midi)
        if (e.message.isNoteOff (true))
            r.push_back (e);
    return r;
}

GoldenSummary Render::summary (int channel, int rmsWindow, int numFirstSamples, int numPartials) const
{
    return summarise (channels.at ((std::size_t) channel), sampleRate, rmsWindow, numFirstSamples, numPartials);
}

::testing::AssertionResult Render::isClean (float maxPeak) const
{
    // Bad samples are checked before the peak because a NaN compares false with everything and
    // could slip through the peak limit. Only the first failing check is reported.
    const auto bad = badSamples();
    if (bad.total() > 0)
        return ::testing::AssertionFailure() << bad.nan << " NaN, " << bad.inf << " infinite and "
                                             << bad.subnormal << " subnormal samples";
    if (const auto p = peak(); p > maxPeak)
        return ::testing::AssertionFailure() << "peak " << p << " above " << maxPeak;
    if (heapEvents > 0)
        return ::testing::AssertionFailure() << "processBlock used the heap " << heapEvents << " times";
    return ::testing::AssertionSuccess();
}

//==============================================================================
class NodeRig::RigPlayHead final : public juce::AudioPlayHead
{
public:
    // The node may ask during processBlock; processOne() has filled info for that block by then.
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

NodeRig::NodeRig (NodeFactory f, const ModuleDesc& desc, double sampleRate, int blockSize)
    : factory (std::move (f)),
      currentDesc (desc),
      rate (sampleRate),
      maxBlock (blockSize),
      ctx (std::make_unique<SharedMusicalContext>()),
      playHead (std::make_unique<RigPlayHead>()),
      inputSignal (input::silence())
{
    // The node is handed the context here and the play head next. Both members are declared before
    // owned and so are destroyed after it, which keeps them valid for the node's whole life.
    owned = factory.create (*ctx);
    owned->setPlayHead (playHead.get());
    playHead->info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    playHead->info.setBpm (ctx->bpm.load());
    playHead->info.setIsPlaying (false);
    // Reserved up front so that adding events inside processBlock stays off the heap: 8192 bytes
    // for blocks of 512, while the fixed 512 bytes apply below 32 frames.
    midi.ensureSize ((std::size_t) std::max (kMidiReserveBytes, blockSize * kMidiReserveBytesPerFrame));
    if (factory.sync)
        factory.sync (*owned, currentDesc);
    // Preparing follows the first sync, so the node already has its descriptor, and comes before
    // setUp, which may rely on a prepared node.
    prepare (sampleRate, blockSize);
    if (factory.setUp)
        factory.setUp (*owned);
}

NodeRig::~NodeRig()
{
    owned->releaseResources();
}

void NodeRig::sync (const ModuleDesc& desc)
{
    // Kept for chunkingMatches(), whose clones start from the latest descriptor.
    currentDesc = desc;
    if (factory.sync)
        factory.sync (*owned, currentDesc);
}

void NodeRig::prepare (double sampleRate, int blockSize)
{
    rate = sampleRate;
    maxBlock = std::max (blockSize, 1);
    // At least two channels, so that a mono node still yields a left and a right. Inputs and
    // outputs share the buffer, hence the larger of the two counts.
    const auto numChannels = std::max ({ owned->getTotalNumInputChannels(), owned->getTotalNumOutputChannels(), 2 });
    // As the graph does: the node keeps every bus it declared (setPlayConfigDetails would disable all
    // but the main ones).
    owned->setRateAndBufferSizeDetails (rate, maxBlock);
    owned->prepareToPlay (rate, maxBlock);
    buffer.setSize (numChannels, maxBlock);
    cachedInput.setSize (numChannels, maxBlock);
    // The cached input was made for the old rate and size. Position, scheduled MIDI and transport
    // are left as they are, so a render after this goes on from now().
    inputCached = false;
}

//==============================================================================
void NodeRig::addMidi (const juce::MidiMessage& message, std::int64_t offset)
{
    // A negative offset becomes now, as earlier samples are already rendered. At position 512,
    // offset 10 schedules sample 522. The search starts at the first unplayed event, which leaves
    // the cursor valid, and upper_bound keeps events of the same sample in the order they were
    // added.
    const Scheduled s { position + std::max<std::int64_t> (offset, 0), message };
    const auto at = std::upper_bound (scheduled.begin() + (std::ptrdiff_t) nextScheduled, scheduled.end(), s.sample,
                                      [] (std::int64_t t, const Scheduled& e) { return t < e.sample; });
    scheduled.insert (at, s);
}

void NodeRig::noteOn (int note, float velocity, std::int64_t offset, int channel)
{
    addMidi (juce::MidiMessage::noteOn (channel, note, velocity), offset);
}

void NodeRig::noteOff (int note, std::int64_t offset, int channel)
{
    addMidi (juce::MidiMessage::noteOff (channel, note), offset);
}

void NodeRig::holdNote (int note, float velocity) { noteOn (note, velocity); }

void NodeRig::holdNotes (std::initializer_list<int> notes, float velocity)
{
    for (const auto n : notes)
        noteOn (n, velocity);
}

void NodeRig::setInput (InputSignal signal)
{
    inputSignal = std::move (signal);
    inputCached = false;
}

void NodeRig::reuseFirstInputBlock()
{
    reuseInput = true;
    inputCached = false;
}

void NodeRig::startTransport (double bpm)
{
    // The beat is not reset, so starting after a stop resumes at the same place; moveTransport()
    // changes it.
    ctx->bpm.store (bpm);
    ctx->playing.store (true);
    transportRunning = true;
}

void NodeRig::stopTransport()
{
    ctx->playing.store (false);
    transportRunning = false;
}

void NodeRig::moveTransport (double beat, bool newEpoch)
{
    transportBeat = beat;
    if (newEpoch)
        ctx->transportEpoch.fetch_add (1);
}

void NodeRig::watch (const std::string& name, std::function<float()> read)
{
    // Names are not checked for duplicates: two readers under one name would put two values per
    // block into the same series.
    watchers.emplace_back (name, std::move (read));
}

//==============================================================================
void NodeRig::processOne (int n, Render* capture)
{
    const auto numChannels = buffer.getNumChannels();
    // A view of the first n samples of buffer, without its own sample memory, so lastBlock() shows
    // the node's output. n must not exceed the prepared block size.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
    const auto numInputs = owned->getTotalNumInputChannels();
    // Otherwise channels without an input would still hold the previous block's output.
    block.clear();
    for (int ch = 0; ch < std::min (numInputs, numChannels); ++ch)
    {
        if (reuseInput)
        {
            // The whole prepared size is filled from index 0, not just n samples, so that a later,
            // longer block finds valid input too.
            if (! inputCached)
                inputSignal (cachedInput.getWritePointer (ch), ch, 0, maxBlock, rate);
            block.copyFrom (ch, 0, cachedInput, ch, 0, n);
        }
        else
        {
            inputSignal (block.getWritePointer (ch), ch, position, n, rate);
        }
    }
    // Set only after the loop: setting it at the first channel would leave the others unfilled.
    inputCached = reuseInput;

    midi.clear();
    // Takes the events before the block's end, so their offsets lie in 0..n-1. With position 512
    // and n 37, an event at 522 gets offset 10, and one at 549 waits for the next block.
    while (nextScheduled < scheduled.size() && scheduled[nextScheduled].sample < position + n)
    {
        const auto& e = scheduled[nextScheduled++];
        midi.addEvent (e.message, (int) (e.sample - position));
    }

    // Read once, so that the beat advances below by the tempo the node was shown, even if the
    // context's tempo changes during the block.
    const auto bpm = ctx->bpm.load();
    if (transportRunning)
        ctx->blockStartBeat.store (transportBeat);
    playHead->info.setBpm (bpm);
    playHead->info.setIsPlaying (transportRunning);
    playHead->info.setPpqPosition (transportBeat);
    playHead->info.setTimeInSamples (position);
    playHead->info.setTimeInSeconds ((double) position / rate);

    // The counter keeps running, so the difference is this block's share. Capturing below
    // allocates freely, outside the measured scope.
    const auto before = audioThreadHeapEvents();
    {
        ScopedAudioThread audioThread;
        owned->processBlock (block, midi);
    }
    const auto used = audioThreadHeapEvents() - before;
    totalHeapEvents += used;

    if (capture != nullptr)
    {
        // Taken before the samples are appended, so that MIDI times count from the start of this
        // render: offset 10 in a second block after 512 samples becomes 522.
        const auto renderStart = capture->numSamples();
        for (std::size_t ch = 0; ch < capture->channels.size(); ++ch)
        {
            const auto* data = block.getReadPointer ((int) ch);
            capture->channels[ch].insert (capture->channels[ch].end(), data, data + n);
        }
        for (const auto m : midi)
            capture->midi.push_back ({ renderStart + m.samplePosition, m.getMessage() });
        capture->blockSizes.push_back (n);
        capture->heapEvents += used;
        // Other kinds of node leave energy empty instead of filling it with zeros.
        if (auto* base = dynamic_cast<SulvoNodeBase*> (owned.get()))
            capture->energy.push_back (base->energy.load());
        for (const auto& [name, read] : watchers)
            capture->probes[name].push_back (read());
    }

    // Block length in seconds times beats per second: 512 samples at 48 kHz and 120 bpm move the
    // beat by about 0.0213.
    position += n;
    if (transportRunning)
        transportBeat += (double) n / rate * bpm / 60.0;
}

Render NodeRig::renderWith (std::int64_t numSamples, const std::function<int()>& nextSize)
{
    Render r;
    r.sampleRate = rate;
    // A node with one output is captured with two channels; the second then holds what its block
    // had there after processing.
    const auto numCaptured = (std::size_t) std::max (owned->getTotalNumOutputChannels(), 2);
    r.channels.resize (std::min (numCaptured, (std::size_t) buffer.getNumChannels()));
    for (auto& c : r.channels)
        c.reserve ((std::size_t) std::max<std::int64_t> (numSamples, 0));

    for (std::int64_t done = 0; done < numSamples;)
    {
        // Sizes are held to 1..maxBlock, so a size of 0 cannot stall the loop, and the last block
        // is cut to what remains: 1000 samples in blocks of 512 become 512 and 488.
        const auto n = (int) std::min<std::int64_t> (std::clamp (nextSize(), 1, maxBlock), numSamples - done);
        processOne (n, &r);
        done += n;
    }
    reportHeapUse (r);
    return r;
}

void NodeRig::reportHeapUse (const Render& r) const
{
    // A non-fatal failure, so the caller still gets its render. Callers that report heap use
    // through isClean() switch this off to avoid a second report.
    if (allocationCheck && r.heapEvents > 0 && testIsRunning())
        ADD_FAILURE() << "processBlock used the heap " << r.heapEvents << " times";
}

Render NodeRig::render (double seconds)
{
    // Rounds to the nearest sample: 0.25 seconds at 22050 Hz is 5512.5 and renders 5513.
    return renderSamples ((std::int64_t) std::llround (seconds * rate));
}

Render NodeRig::renderSamples (std::int64_t numSamples)
{
    return renderWith (numSamples, [this] { return maxBlock; });
}

Render NodeRig::renderBlocks (const std::vector<int>& sizes)
{
    // The total uses the same clamping as renderWith(), so each size is asked for exactly once and
    // the index cannot pass the end. With a maximum of 512, sizes 0, 600 and 37 render 1 + 512 +
    // 37 = 550 samples.
    std::int64_t total = 0;
    for (const auto s : sizes)
        total += std::clamp (s, 1, maxBlock);
    std::size_t i = 0;
    return renderWith (total, [&] { return sizes[i++]; });
}

Render NodeRig::renderRandomBlocks (std::int64_t numSamples, std::uint32_t seed)
{
    juce::Random random ((juce::int64) seed);
    // nextInt() gives 0 to maxBlock - 1, hence the added 1. The sizes depend on the seed and on
    // maxBlock.
    return renderWith (numSamples, [&] { return 1 + random.nextInt (maxBlock); });
}

void NodeRig::renderBlock()
{
    // Heap use still counts in heapEventsSoFar(), but no test failure is raised and watchers are
    // not read.
    processOne (maxBlock, nullptr);
}

//==============================================================================
::testing::AssertionResult NodeRig::chunkingMatches (double seconds, float tolerance, std::uint32_t seed)
{
    // The clones start at sample 0, and scheduled events carry absolute positions, so the script
    // only lines up with a rig still at 0.
    if (position != 0)
        return ::testing::AssertionFailure() << "the chunking check needs a rig that has not rendered";

    const auto numSamples = (std::int64_t) std::llround (seconds * rate);
    const auto runOnce = [&] (int pattern)
    {
        // All runs are prepared with the same maximum, at least 512 so that the reference blocks
        // fit, and differ only in how the samples are split. The input function is copied into
        // each, so it should depend on its arguments alone.
        NodeRig clone (factory, currentDesc, rate, std::max (maxBlock, 512));
        clone.scheduled = scheduled;
        clone.inputSignal = inputSignal;
        clone.allocationCheck = allocationCheck;
        if (transportRunning)
            clone.startTransport (ctx->bpm.load());
        switch (pattern)
        {
            case 0:  return clone.renderWith (numSamples, [] { return 512; });
            case 1:  return clone.renderWith (numSamples, [] { return 37; });
            default: return clone.renderRandomBlocks (numSamples, seed);
        }
    };

    const auto reference = runOnce (0);
    for (const int pattern : { 1, 2 })
    {
        const auto other = runOnce (pattern);
        const char* name = pattern == 1 ? "blocks of 37" : "random blocks";
        // The comparison is negated rather than turned round: a NaN makes it false, and so counts
        // as a mismatch.
        for (std::size_t ch = 0; ch < reference.channels.size(); ++ch)
            for (std::size_t i = 0; i < reference.channels[ch].size(); ++i)
                if (! (std::abs (reference.channels[ch][i] - other.channels[ch][i]) <= tolerance))
                    return ::testing::AssertionFailure() << name << ": channel " << ch << " sample " << i << " is "
                                                         << other.channels[ch][i] << ", blocks of 512 gave "
                                                         << reference.channels[ch][i];
        // Equal counts are needed before the loop below may index both lists.
        if (reference.midi.size() != other.midi.size())
            return ::testing::AssertionFailure() << name << ": " << other.midi.size() << " MIDI events, blocks of 512 gave "
                                                 << reference.midi.size();
        for (std::size_t i = 0; i < reference.midi.size(); ++i)
        {
            const auto& a = reference.midi[i];
            const auto& b = other.midi[i];
            // The sizes are compared first, as std::equal reads as many bytes from b as a has.
            const auto same = a.sample == b.sample && a.message.getRawDataSize() == b.message.getRawDataSize()
                              && std::equal (a.message.getRawData(), a.message.getRawData() + a.message.getRawDataSize(),
                                             b.message.getRawData());
            if (! same)
                return ::testing::AssertionFailure() << name << ": MIDI event " << i << " is "
                                                     << b.message.getDescription() << " at " << b.sample
                                                     << ", blocks of 512 gave " << a.message.getDescription()
                                                     << " at " << a.sample;
        }
    }
    return ::testing::AssertionSuccess();
}

//==============================================================================
::testing::AssertionResult parameterSweep (const NodeFactory& factory, const ModuleDesc& base,
                                           const std::vector<std::string>& keys, const SweepOptions& options)
{
    // One generator serves all trials, so a failing trial can be repeated only with the same seed
    // and the same keys in the same order.
    juce::Random random ((juce::int64) options.seed);
    for (int trial = 0; trial < options.trials + 2; ++trial)
    {
        // Starts from base each time, so parameters outside keys hold their base values.
        ModuleDesc desc = base;
        std::ostringstream values;
        for (const auto& key : keys)
        {
            float v;
            // Trial 0 sets every key to 0 and trial 1 every key to 1.
            if (trial < 2)
                v = (float) trial;
            else
            {
                // A third of the draws sit on an end, where faults gather.
                const auto r = random.nextInt (6);
                v = r == 0 ? 0.0f : r == 1 ? 1.0f : random.nextFloat();
            }
            desc.params[toJuce (key)] = v;
            values << key << "=" << v << " ";
        }

        // Both inputs get the same values but separate rigs, so the silent run cannot inherit
        // tails from the noisy one.
        for (const bool withNoise : { true, false })
        {
            NodeRig rig (factory, desc, options.sampleRate, options.blockSize);
            rig.setAllocationCheck (false);   // reported through isClean, with the values
            if (options.transport)
                rig.startTransport (120.0);
            if (withNoise)
                rig.setInput (input::noise (1.0f, options.seed + (std::uint32_t) trial));
            for (const auto note : options.heldNotes)
                rig.holdNote (note);
            const auto r = rig.render (options.seconds);
            // Stops at the first failure and adds the drawn values, which are enough to set up
            // that case by hand.
            if (auto clean = r.isClean (options.maxPeak); ! clean)
                return clean << " with " << (withNoise ? "noise" : "silence") << " in, trial " << trial
                             << ": " << values.str();
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace pelun::sulvo::test
