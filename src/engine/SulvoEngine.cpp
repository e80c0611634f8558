#include "engine/SulvoEngine.h"

#include "engine/LiveMidiInjectorNode.h"
#include "hosting/PluginHostManager.h"
#include "update/UpdateService.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace pelun::sulvo
{
namespace
{
/** Longest piece the render sequence runs at once; longer prepared blocks run in pieces, so its
    buffers stay small whatever the host announces. */
constexpr int maxSequenceBlock = 8192;
} // namespace

SulvoEngine::SulvoEngine (bool hostedFlag, bool effectFlag, const ModuleTypeTable& types)
    : hosted (hostedFlag), effect (effectFlag), moduleTypes (types),
      formatManager (std::make_unique<juce::AudioFormatManager>()),
      pluginHostManager (std::make_unique<PluginHostManager>()),
      updateService (std::make_unique<UpdateService>()),
      graphEdits (graph, &transport.getPlayHead(), HostIo::defaultBlockSize),
      patch ({ .edits = graphEdits, .types = moduleTypes, .context = context, .fixed = fixedNodes,
               .masters = masterTap, .midiIn = midiIn, .formats = formatManager.get(),
               .effectBuild = effect, .hosted = hosted,
               .nodeLeaving = [this] (const juce::String& id) { hostedPlugins.nodeLeaving (id); } }),
      midiIn (moduleTypes, patch.getModules(), [this] (const juce::String& id) { return patch.injectorFor (id); })
{
    formatManager->registerBasicFormats();

    // Nothing here needs the message thread, so a host may build the plug-in on any thread.
    const juce::ScopedLock lock (editLock);
    setupGraphIO();
    prepareNodes (HostIo::defaultSampleRate, HostIo::defaultBlockSize);
    graphEdits.rebuild (HostIo::defaultBlockSize);
}

SulvoEngine::~SulvoEngine()
{
    const juce::ScopedLock lock (editLock);
    hostedPlugins.shutdown();
    pluginHostManager->closeAllEditors();
    graphEdits.releaseSequences();
    graph.clear();
}

juce::AudioFormatManager& SulvoEngine::getFormatManager() noexcept { return *formatManager; }
PluginHostManager& SulvoEngine::getPluginHostManager() noexcept { return *pluginHostManager; }
UpdateService& SulvoEngine::getUpdateService() noexcept { return *updateService; }

void SulvoEngine::setupGraphIO()
{
    using Kind = GraphIONode::Kind;
    fixedNodes.audioInput = graphEdits.addNode (std::make_unique<GraphIONode> (Kind::audioInput));
    fixedNodes.audioOutput = graphEdits.addNode (std::make_unique<GraphIONode> (Kind::audioOutput));
    fixedNodes.midiInput = graphEdits.addNode (std::make_unique<GraphIONode> (Kind::midiInput));
    fixedNodes.midiOutput = graphEdits.addNode (std::make_unique<GraphIONode> (Kind::midiOutput));
    addFixedLiveInjector();
    addFixedHarmonyNode();

    // The effect passes its input through until the patch holds a module.
    if (effect && fixedNodes.audioInput != nullptr && fixedNodes.audioOutput != nullptr)
    {
        std::vector<GraphConnection> passThrough;
        for (int channel = 0; channel < 2; ++channel)
            passThrough.push_back ({ { fixedNodes.audioInput->nodeID, channel }, { fixedNodes.audioOutput->nodeID, channel } });
        graphEdits.setConnections (passThrough);
    }
}

void SulvoEngine::addFixedLiveInjector()
{
    // The live injector's blocks clock the internal transport; it never humanises or holds notes
    // back, so its clock seed does not matter.
    auto injector = std::make_unique<LiveMidiInjectorNode>();
    injector->onBlockStart = [this] (int numSamples, double sampleRate) { transport.clock (numSamples, sampleRate); };
    midiIn.setLiveInjector (injector.get());
    fixedNodes.liveInjector = graphEdits.addNode (std::move (injector));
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
    hostIo.prepare (sampleRate, blockSize);
    const auto rate = hostIo.getSampleRate();
    const auto size = hostIo.getBlockSize();
    masterTap.getRecorder().prepare (rate);

    // The host does not render while it prepares; the edit lock keeps page edits out meanwhile.
    const juce::ScopedLock lock (editLock);
    prepareNodes (rate, size);
    graphEdits.rebuild (std::min (size, maxSequenceBlock));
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
    graphEdits.collectRetired();
}

void SulvoEngine::processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                    juce::AudioPlayHead* hostPlayHead) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    auto* sequence = graphEdits.sequenceForBlock();
    if (numSamples <= 0 || sequence == nullptr)
        return;

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    transport.startBlock (hostPlayHead, getCurrentSampleRate());
    midiIn.handOverHostNotes (midi);
    hostIo.runGraph (*sequence, buffer, midi);
    hostIo.endNotesTheOutputLost (*sequence, midi);
    hostIo.updateCpuLoad (numSamples, startMs);
}

//==============================================================================================
void SulvoEngine::setActiveChord (const ChordState& chord)
{
    // The page's chord arrives unbounded, and the audition and the nodes that follow the chord add
    // root and intervals in int: held to MIDI's range here, no sum can overflow.
    activeChord = chord;
    activeChord.rootNote = std::clamp (chord.rootNote, 0, 127);
    for (auto& interval : activeChord.intervals)
        interval = std::clamp (interval, -127, 127);
    context.setChord (activeChord);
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

void SulvoEngine::syncModulesAndCables (const std::vector<ModuleDesc>& newModules, const std::vector<CableDesc>& newCables,
                                        bool resetTransport, std::uint64_t seed)
{
    const juce::ScopedLock lock (editLock);
    if (seed != 0)
        controlTick.setSeed ((juce::int64) moduleSeed (seed, "modulation"));
    const auto loads = patch.sync (newModules, newCables, seed, getCurrentSampleRate(), getCurrentBlockSize(),
                                   hostedPlugins.getLoading());
    hostedPlugins.forgetVanishedModules();
    hostedPlugins.startLoads (loads);
    if (resetTransport)
        transport.requestRestart();
}

void SulvoEngine::applyPatch (const PatchDesc& document, bool restartTransport)
{
    const juce::ScopedLock lock (editLock);
    // A document whose nodes cannot all be made (their memory, above all) puts back the modules and
    // cables that played, so the last good patch plays on; the caller still hears of the failure.
    const auto playingModules = getModules();
    const auto playingCables = getCables();
    try
    {
        if (document.bpm)
            setBpm (*document.bpm);

        // A document without a seed gives its new nodes the system's seeds, whatever played before.
        if (document.hasGraph)
            syncModulesAndCables (document.modules, document.cables, restartTransport, document.seed);

        // The harmony node too: the comb and the other chord followers tune to its progression, so
        // a seeded document that brings none of its own gets one drawn from its seed, or two
        // renders of it would differ.
        seedHarmony (document.seed, ! document.hasHarmonyState());
        if (document.hasHarmonyState())
            harmonyRestoreState (document.harmonyState);
    }
    catch (...)
    {
        syncModulesAndCables (playingModules, playingCables, false);
        throw;
    }

    if (document.spatialEnabled)
        context.spatialEnabled.store (*document.spatialEnabled);
    if (document.spatialIntensity)
        context.setSpatialIntensity (*document.spatialIntensity);
}

void SulvoEngine::setMasterActFade (float level, float fadeMs)
{
    const juce::ScopedLock lock (editLock);
    masterTap.setActFade (level, fadeMs, patch.masters());
}

//==============================================================================================
void SulvoEngine::tickControlRate (float dtSeconds)
{
    masterTap.getRecorder().provideStorage();
    const juce::ScopedLock lock (editLock);
    controlTick.tick (dtSeconds);
}

void SulvoEngine::updateModuleParam (const juce::String& moduleId, const juce::String& paramId, float value)
{
    const juce::ScopedLock lock (editLock);
    controlTick.updateModuleParam (moduleId, paramId, value);
}

void SulvoEngine::applyMorphBatch (const juce::var& batch, bool bumpMorphSeq)
{
    const juce::ScopedLock lock (editLock);
    controlTick.applyMorphBatch (batch, bumpMorphSeq);
}

bool SulvoEngine::setPluginParam (const juce::String& moduleId, int index, float value)
{
    const juce::ScopedLock lock (editLock);
    return controlTick.setPluginParam (moduleId, index, value);
}

void SulvoEngine::setPluginParamLearnModule (const juce::String& moduleId)
{
    const juce::ScopedLock lock (editLock);
    controlTick.setPluginParamLearnModule (moduleId);
    hostedPlugins.followLearnModule (moduleId);
}

} // namespace pelun::sulvo
