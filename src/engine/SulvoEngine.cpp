#include "engine/SulvoEngine.h"

#include "engine/LiveMidiInjectorNode.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pelun::sulvo
{
namespace
{
constexpr double defaultSampleRate = 48000.0;
constexpr int defaultBlockSize = 512;
constexpr double maxHostSampleRate = 768000.0;
constexpr int maxPreparedBlockSize = 65536;
constexpr std::size_t midiScratchBytes = 8192;

/** Longest piece the render sequence runs at once; longer prepared blocks run in pieces, so its
    buffers stay small whatever the host announces. */
constexpr int maxSequenceBlock = 8192;
} // namespace

SulvoEngine::SulvoEngine (bool hostedFlag, bool effectFlag, const ModuleTypeTable& types)
    : hosted (hostedFlag), effect (effectFlag), moduleTypes (types)
{
    formatManager.registerBasicFormats();
    graphEdits = std::make_unique<GraphEditBatch> (graph, &playHead, defaultBlockSize);

    monoScratch.setSize (2, defaultBlockSize);
    chunkMidi.ensureSize (midiScratchBytes);
    chunkMidiOut.ensureSize (midiScratchBytes);

    // Nothing here needs the message thread, so a host may build the plug-in on any thread.
    const juce::ScopedLock lock (editLock);
    setupGraphIO();
    prepareNodes (defaultSampleRate, defaultBlockSize);
    graphEdits->rebuild (defaultBlockSize);
}

SulvoEngine::~SulvoEngine()
{
    const juce::ScopedLock lock (editLock);
    pluginHostManager.closeAllEditors();
    graphEdits->releaseSequences();
    graph.clear();
}

void SulvoEngine::setupGraphIO()
{
    using Kind = GraphIONode::Kind;
    audioInputNode = graphEdits->addNode (std::make_unique<GraphIONode> (Kind::audioInput));
    audioOutputNode = graphEdits->addNode (std::make_unique<GraphIONode> (Kind::audioOutput));
    midiInputNode = graphEdits->addNode (std::make_unique<GraphIONode> (Kind::midiInput));
    midiOutputNode = graphEdits->addNode (std::make_unique<GraphIONode> (Kind::midiOutput));
    addFixedLiveInjector();
    addFixedHarmonyNode();

    // The effect passes its input through until the patch holds a module.
    if (effect && audioInputNode != nullptr && audioOutputNode != nullptr)
    {
        std::vector<GraphConnection> passThrough;
        for (int channel = 0; channel < 2; ++channel)
            passThrough.push_back ({ { audioInputNode->nodeID, channel }, { audioOutputNode->nodeID, channel } });
        graphEdits->setConnections (passThrough);
    }
}

void SulvoEngine::addFixedLiveInjector()
{
    // The live injector's blocks clock the internal transport; it never humanises or holds notes
    // back, so its clock seed does not matter.
    auto injector = std::make_unique<LiveMidiInjectorNode>();
    injector->onBlockStart = [this] (int numSamples, double sampleRate) { transportClock (numSamples, sampleRate); };
    liveInjectorNode = graphEdits->addNode (std::move (injector));
}

void SulvoEngine::prepareNodes (double rate, int blockSize)
{
    for (auto* node : graph.getNodes())
    {
        auto* processor = node->getProcessor();
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }
}

//==============================================================================================
void SulvoEngine::prepareForHost (double sampleRate, int blockSize)
{
    // The comparison also refuses NaN.
    const auto rate = (sampleRate > 1000.0 && sampleRate <= maxHostSampleRate) ? sampleRate : defaultSampleRate;
    const auto size = blockSize > 0 ? std::min (blockSize, maxPreparedBlockSize) : defaultBlockSize;
    currentSampleRate.store (rate);
    currentBlockSize.store (size);
    recorder.prepare (rate);

    // The host does not render while it prepares; the edit lock keeps page edits out meanwhile.
    const juce::ScopedLock lock (editLock);
    monoScratch.setSize (2, size, false, false, true);
    prepareNodes (rate, size);
    graphEdits->rebuild (std::min (size, maxSequenceBlock));
}

void SulvoEngine::releaseHostResources()
{
    const juce::ScopedLock lock (editLock);
    for (auto* node : graph.getNodes())
        node->getProcessor()->releaseResources();
}

void SulvoEngine::releaseRetiredSequences()
{
    const juce::ScopedLock lock (editLock);
    graphEdits->collectRetired();
}

void SulvoEngine::processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                    juce::AudioPlayHead* hostPlayHead) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    auto* sequence = graphEdits->sequenceForBlock();
    if (numSamples <= 0 || sequence == nullptr)
        return;

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    startTransportBlock (hostPlayHead);
    handOverHostNotes (midi);
    runGraph (*sequence, buffer, midi);
    endNotesTheOutputLost (*sequence, midi);
    updateCpuLoad (numSamples, startMs);
}

void SulvoEngine::endNotesTheOutputLost (const RenderSequence& sequence, juce::MidiBuffer& midi) noexcept
{
    // Notes the host was sent end there even when the graph stops feeding its MIDI output (the
    // harmony module muted or removed while they sound).
    if (sequence.feedsMidiOutput())
        midiOutputNotes.track (midi);
    else
        midiOutputNotes.releaseAll (midi, 0);
}

void SulvoEngine::runGraph (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const auto channels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (channels == 2)
    {
        sequence.process (buffer, midi);
    }
    else if (channels > 2)
    {
        // Taking the write pointers marks the buffer as not clear, so the graph reads its input.
        juce::AudioBuffer<float> firstTwo (buffer.getArrayOfWritePointers(), 2, numSamples);
        sequence.process (firstTwo, midi);

        for (int channel = 2; channel < channels; ++channel)
            buffer.clear (channel, 0, numSamples);
    }
    else if (channels == 1)
    {
        runGraphOnMono (sequence, buffer, midi);
    }
    else
    {
        // Without a graph run the host's notes would come back as the plug-in's MIDI output.
        midi.clear();
    }
}

void SulvoEngine::runGraphOnMono (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto capacity = monoScratch.getNumSamples();
    auto* mono = buffer.getWritePointer (0);
    auto* const* stereo = monoScratch.getArrayOfWritePointers();

    const auto runPiece = [&] (int start, int length, juce::MidiBuffer& pieceMidi)
    {
        juce::FloatVectorOperations::copy (stereo[0], mono + start, length);
        juce::FloatVectorOperations::copy (stereo[1], mono + start, length);
        juce::AudioBuffer<float> piece (stereo, 2, length);
        sequence.process (piece, pieceMidi);

        for (int i = 0; i < length; ++i)
            mono[start + i] = 0.5f * stereo[0][i] + 0.5f * stereo[1][i];
    };

    if (numSamples <= capacity)
    {
        runPiece (0, numSamples, midi);
        return;
    }

    // Longer than prepared: in pieces the scratch holds, each with its share of the MIDI.
    chunkMidiOut.clear();
    for (int start = 0; start < numSamples; start += capacity)
    {
        const auto length = std::min (capacity, numSamples - start);
        chunkMidi.clear();
        chunkMidi.addEvents (midi, start, length, -start);
        runPiece (start, length, chunkMidi);
        chunkMidiOut.addEvents (chunkMidi, 0, length, start);
    }
    midi.clear();
    midi.addEvents (chunkMidiOut, 0, numSamples, 0);
}

void SulvoEngine::updateCpuLoad (int numSamples, double startMs) noexcept
{
    const auto blockMs = numSamples / std::max (currentSampleRate.load(), 8000.0) * 1000.0;
    auto contribution = 0.0;

    if (blockMs > 0.0)
    {
        const auto load = (juce::Time::getMillisecondCounterHiRes() - startMs) / blockMs * 100.0;
        contribution = load < 0.0 ? 0.0 : 0.15 * std::min (load, 100.0);
    }

    cpuLoad.store (0.85 * cpuLoad.load() + contribution);
}

//==============================================================================================
void SulvoEngine::setPlaying (bool shouldPlay)
{
    if (shouldPlay)
    {
        if (! context.playing.load())
            requestTransportRestart();
        context.playing.store (true);
    }
    else if (context.playing.exchange (false))
    {
        transportRequests.fetch_or (rewindRequest);
    }
}

void SulvoEngine::setBpm (double bpm)
{
    if (std::isfinite (bpm))
        context.bpm.store (std::clamp (bpm, 45.0, 165.0));
}

void SulvoEngine::requestTransportRestart() noexcept
{
    transportRequests.fetch_add (restartRequest);
}

void SulvoEngine::startTransportBlock (juce::AudioPlayHead* hostPlayHead) noexcept
{
    // A request replaces whatever the clock advanced: the transport starts over at beat 0.
    if (const auto requests = transportRequests.exchange (0); requests != 0)
    {
        playHead.samplePosition.store (0);
        playHead.beatPosition.store (0.0);
        if (const auto restarts = requests / restartRequest; restarts > 0)
            context.transportEpoch.fetch_add (restarts);
    }
    else if (clockAdvanceSamples > 0)
    {
        playHead.samplePosition.store (playHead.samplePosition.load() + clockAdvanceSamples);
        playHead.beatPosition.store (playHead.beatPosition.load() + clockAdvanceBeats);
    }

    if (clockSampleRate > 0.0)
        playHead.sampleRate.store (clockSampleRate);

    clockAdvanceSamples = 0;
    clockAdvanceBeats = 0.0;

    if (hostPlayHead != nullptr)
        followHostPosition (*hostPlayHead);

    context.blockStartBeat.store (playHead.beatPosition.load());
}

void SulvoEngine::followHostPosition (juce::AudioPlayHead& host) noexcept
{
    const auto position = host.getPosition();
    if (! position.hasValue())
        return;

    if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm >= 30.0 && *bpm <= 300.0)
        context.bpm.store (std::clamp (*bpm, 45.0, 240.0));

    if (! position->getIsPlaying())
    {
        // Only the host's stop clears playing: the page may start the transport while it is stopped.
        if (hostTransportPlaying.exchange (false))
            context.playing.store (false);
        return;
    }

    if (! hostTransportPlaying.exchange (true))
        context.playing.store (true);

    const auto ppq = position->getPpqPosition();
    if (! ppq.hasValue())
        return;

    if (const auto rate = currentSampleRate.load(); rate > 0.0)
        playHead.sampleRate.store (rate);

    // Host positions are untrusted: non-finite or negative ones read as 0.
    const auto beat = std::isfinite (*ppq) ? std::clamp (*ppq, 0.0, 1.0e12) : 0.0;
    playHead.beatPosition.store (beat);

    const auto samples = position->getTimeInSamples();
    playHead.samplePosition.store (samples.hasValue() && *samples > 0 ? (juce::int64) *samples : 0);
}

void SulvoEngine::transportClock (int numSamples, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || numSamples <= 0)
        return;
    if (hosted && hostTransportPlaying.load())
        return;

    clockSampleRate = sampleRate;

    if (context.playing.load())
    {
        clockAdvanceSamples += numSamples;
        clockAdvanceBeats += numSamples / sampleRate * transportTempo (context) / 60.0;
    }
}

//==============================================================================================
void SulvoEngine::setActiveChord (const ChordState& chord)
{
    activeChord = chord;
    context.setChord (chord);
}

void SulvoEngine::setHostPatchStateJson (const juce::String& json)
{
    const juce::ScopedLock lock (hostPatchStateLock);
    hostPatchStateJson = json;
}

juce::String SulvoEngine::getHostPatchStateJson() const
{
    const juce::ScopedLock lock (hostPatchStateLock);
    return hostPatchStateJson;
}

//==============================================================================================
void SulvoEngine::handOverHostNotes (const juce::MidiBuffer& midi) noexcept
{
    if (midi.isEmpty() && heldBackHostNotes.size() == 0)
        return;

    const juce::ScopedTryLock routesLock (midiLock);
    if (! routesLock.isLocked())
    {
        // The routes are being rebuilt: keep the notes for the next block rather than lose a release.
        for (const auto event : midi)
            heldBackHostNotes.push (event.data, event.numBytes);
        return;
    }

    if (! midiInRoutes.empty())
    {
        heldBackHostNotes.forEach ([this] (const juce::uint8* note) { routeHostNoteLocked (note); });

        for (const auto event : midi)
            if (HostNoteBacklog::isRouted (event.data, event.numBytes))
                routeHostNoteLocked (event.data);
    }

    heldBackHostNotes.clear();
}

} // namespace pelun::sulvo
