// The tests' way into the engine's parts: what the product never calls, the patch's state, the
// fixed nodes and the transport's audio-thread steps, under the names the tests use.
#pragma once

#include "engine/SulvoEngine.h"

namespace pelun::sulvo::test
{

// Keeps a reference to the engine and no state of its own, so two probes on one engine see the
// same parts. The part getters hand out the engine's own objects, not copies: what a test changes
// through them stays changed.
class SulvoEngineProbe
{
public:
    using NodePtr = SulvoEngine::NodePtr;

    // Chosen for a mutable engine; a const one takes the overload below. Both store the same kind
    // of mutable reference, so the non-const methods can be called either way.
    explicit SulvoEngineProbe (SulvoEngine& e) noexcept : engine (e) {}
    /** Tests that hold the engine as const read through the same probe. */
    explicit SulvoEngineProbe (const SulvoEngine& e) noexcept : engine (const_cast<SulvoEngine&> (e)) {}

    // The parts.
    Transport& getTransport() noexcept { return engine.transport; }
    // The getters in the patch section below, such as getModules and getCables, read from this
    // same object.
    PatchSync& getPatchSync() noexcept { return engine.patch; }
    ControlTick& getControlTick() noexcept { return engine.controlTick; }
    MidiInRouter& getMidiInRouter() noexcept { return engine.midiIn; }
    MasterTap& getMasterTap() noexcept { return engine.masterTap; }
    HostedPlugins& getHostedPlugins() noexcept { return engine.hostedPlugins; }
    NodeGraph& getGraph() noexcept { return engine.graph; }
    MasterRecorder& getRecorder() noexcept { return engine.masterTap.getRecorder(); }

    // The fixed nodes.
    NodePtr& audioInputNode() noexcept { return engine.fixedNodes.audioInput; }
    // Like its neighbours, returns the engine's own slot and not a copy of the pointer: a kept
    // reference shows a node that is put there later, and assigning through it replaces the
    // engine's pointer.
    NodePtr& audioOutputNode() noexcept { return engine.fixedNodes.audioOutput; }
    NodePtr& midiInputNode() noexcept { return engine.fixedNodes.midiInput; }
    NodePtr& midiOutputNode() noexcept { return engine.fixedNodes.midiOutput; }
    NodePtr& liveInjectorNode() noexcept { return engine.fixedNodes.liveInjector; }
    NodePtr& harmonyNode() noexcept { return engine.fixedNodes.harmony; }
    // Valid indices run from 0 to kNumStemRouters - 1.
    std::array<NodePtr, kNumStemRouters>& stemRouterNodes() noexcept { return engine.fixedNodes.stemRouters; }
    HarmonyCommands* getHarmonyCommands() const noexcept { return engine.getHarmonyCommands(); }

    // Host side and transport.
    double getCpuLoad() const noexcept { return engine.hostIo.getCpuLoad(); }
    void requestTransportRestart() noexcept { engine.transport.requestRestart(); }
    void startTransportBlock (juce::AudioPlayHead* hostPlayHead) noexcept
    {
        // The rate comes from the engine here, while transportClock takes it from the caller. A
        // test that steps the transport by hand should pass the same rate there, or the two steps
        // work with different ones.
        engine.transport.startBlock (hostPlayHead, engine.getCurrentSampleRate());
    }
    void transportClock (int numSamples, double sampleRate) noexcept { engine.transport.clock (numSamples, sampleRate); }
    bool isHostTransportPlaying() const noexcept { return engine.transport.isHostPlaying(); }
    const SulvoPlayHead& getPlayHead() const noexcept { return engine.transport.getPlayHead(); }
    const ChordState& getActiveChord() const noexcept { return engine.activeChord; }

    // The patch.
    std::uint64_t getPatchSeed() const noexcept { return engine.patch.getSeed(); }
    // Returned by reference, as are the cables and the maps below, so a held result follows later
    // edits of the patch. Take a copy to compare the state before and after an edit.
    const std::vector<ModuleDesc>& getModules() const noexcept { return engine.patch.getModules(); }
    const std::vector<CableDesc>& getCables() const noexcept { return engine.patch.getCables(); }
    const std::map<juce::String, NodePtr>& getModuleNodes() const noexcept { return engine.patch.getModuleNodes(); }
    const std::map<juce::String, juce::String>& getNodeSignatures() const noexcept { return engine.patch.getNodeSignatures(); }
    const std::map<juce::String, NodePtr>& getMidiInInjectorNodes() const noexcept { return engine.patch.getInjectorNodes(); }
    bool isModuleSource (const ModuleDesc& module) const { return engine.patch.isModuleSource (module); }
    std::set<juce::String> computeAllowedSoloSources() const { return engine.patch.computeAllowedSoloSources(); }
    int getGraphRebuildCount() const noexcept { return engine.graphEdits.rebuildCount(); }
    /** The graph's connections by module id and channel ("p1:0>@out:0", "@live:n>p1:n"), sorted. */
    std::vector<juce::String> describeConnections() const { return engine.patch.describeConnections (engine.graph); }
    void rebuildGraphConnections()
    {
        // Held until the function returns, so the whole rebuild runs under the engine's edit lock.
        // The lock is re-entrant: a test that already holds it on the same thread does not block
        // itself.
        const juce::ScopedLock lock (engine.editLock);
        engine.patch.rebuildConnections();
    }
    // Goes through the patch's modulated push with an empty second argument, so the module
    // description is the only source of values handed over.
    void syncHarmonyKnobs (const ModuleDesc& module) { engine.patch.pushModulated (module, {}); }

    // The master tap and the control tick.
    void handleStereoTap (const float* left, const float* right, int numSamples) noexcept
    {
        // Feeds the tap directly, without rendering the graph. getTappedSampleCount reads from the
        // same tap.
        engine.masterTap.handleStereoTap (left, right, numSamples);
    }
    juce::int64 getTappedSampleCount() const noexcept { return engine.masterTap.getTappedSampleCount(); }
    int getControlTickCount() const noexcept { return engine.controlTick.getTickCount(); }
    double getBeatPhase() const noexcept { return engine.controlTick.getBeatPhase(); }
    const std::map<juce::String, ModRuntime>& getModRuntimes() const noexcept { return engine.controlTick.getRuntimes(); }
    // Sets the control tick's seed, whereas getPatchSeed reads the patch's.
    void setModulationSeed (juce::int64 seed) { engine.controlTick.setSeed (seed); }
    bool isWritingPluginParam() const noexcept { return engine.controlTick.isWritingPluginParam(); }

    // The "midiin" routes and controller learn.
    std::vector<MidiInRouter::Route> getMidiInRoutes() { return engine.midiIn.getRoutes(); }
    // The router's own lock, not the engine's edit lock that rebuildGraphConnections takes. Being
    // re-entrant, it lets a test hold it and still call the router on the same thread.
    juce::CriticalSection& getMidiLock() noexcept { return engine.midiIn.getLock(); }
    int getHeldBackHostNoteCount() const noexcept { return engine.midiIn.getHeldBackHostNoteCount(); }
    bool isMidiCcLearnArmed() { return engine.midiIn.isCcLearnArmed(); }
    std::pair<juce::String, juce::String> getMidiCcLearnTarget() { return engine.midiIn.getCcLearnTarget(); }
    std::vector<MidiCcMapping> getMidiCcMappings() { return engine.midiIn.getCcMappings(); }

private:
    // Must not outlive the engine. As a reference it cannot be pointed at another one later, so
    // each engine under test needs its own probe.
    SulvoEngine& engine;
};

} // namespace pelun::sulvo::test
