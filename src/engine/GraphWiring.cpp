// The wanted connections of a patch, in the order the engine adds them.
#include "engine/GraphWiring.h"
#include "engine/NodeSyncPlan.h"

namespace pelun::sulvo
{
namespace
{
using Kind = WiringNode::Kind;

// Turns the modules, the cables and the facts about existing nodes into an ordered list of note
// and audio connections, without touching the graph. build() plans the notes first, then either
// raw solo or the normal audio wiring. The steps share state through members: harmony targets
// gathered from the cables steer the note inputs, and the audio cable step leaves cable counts and
// track bits for the output and the deck masks. The describe() methods turn the planned ends and
// connections into text.
class WiringBuilder
{
public:
    WiringBuilder (const std::vector<ModuleDesc>& m, const std::vector<CableDesc>& c,
                   const WiringFacts& f, const ModuleTypeTable& t)
        : modules (firstModulePerId (m)), cables (c), facts (f), types (t)
    {
    }

    WiringPlan build()
    {
        // The order of the steps matters: harmonyTargets must be filled before wireNoteInputs()
        // reads it, and masterId must be known before raw solo or wireOutput() runs.
        wireAudioInput();
        wireHarmonyNode();
        rememberHarmonyTargets();
        wireMidiInCables();
        wireNoteInputs();
        setHarmonyDrivenFlags();
        wireNoteCablesBetweenNodes();

        plan.masterId = firstMasterWithNode();
        if (! wireRawSolo())
        {
            // Fills outgoingAudioCables and trackMasks, so it must come before the two steps that
            // read them.
            wireAudioCables();
            setDeckMasks();
            wireOutput();
        }
        // Moving the plan out leaves the member without its contents, so a builder serves one
        // build() only.
        return std::move (plan);
    }

private:
    const std::vector<const ModuleDesc*> modules;
    // The cables, facts and types are held by reference and must outlive the builder.
    const std::vector<CableDesc>& cables;
    const WiringFacts& facts;
    const ModuleTypeTable& types;
    WiringPlan plan;
    std::vector<std::pair<juce::String, int>> harmonyTargets;   // (module id, stem router its port names)
    std::map<juce::String, int> outgoingAudioCables;
    std::map<juce::String, std::uint32_t> trackMasks;

    bool hasNode (const juce::String& id) const { return facts.moduleNodes.count (id) != 0; }

    // Throws for an id without a node, so callers check hasNode() first.
    const ModuleNodeFacts& nodeFacts (const juce::String& id) const { return facts.moduleNodes.at (id); }

    // The row of a module that has a node (a node is built only for a type of a row).
    const ModuleTypeInfo& rowOf (const juce::String& id) const
    {
        for (const auto* m : modules)
            if (m->id == id)
                if (const auto* row = types.find (m->type))
                    return *row;
        // Static, because the returned reference must stay valid after the call.
        static const ModuleTypeInfo none;
        return none;
    }

    void note (const WiringNode& from, const WiringNode& to)
    {
        plan.connections.push_back ({ from, kNoteChannel, to, kNoteChannel });
    }

    // Joins two neighbouring channels, so a base is the first channel of a pair: bases 2 and 0
    // join 2 to 0 and 3 to 1.
    void stereo (const WiringNode& from, int fromBase, const WiringNode& to, int toBase)
    {
        plan.connections.push_back ({ from, fromBase, to, toBase });
        plan.connections.push_back ({ from, fromBase + 1, to, toBase + 1 });
    }

    void wireAudioInput()
    {
        if (! facts.audioInput)
            return;
        const auto audioIn = WiringNode::fixed (Kind::audioInput);
        bool wired = false;
        for (const auto* m : modules)
            if (types.is (m->type, ModuleRole::hostAudioInput) && hasNode (m->id))
            {
                stereo (audioIn, 0, WiringNode::module (m->id), 0);
                wired = true;
            }
        // The effect build passes the host's input through while the patch is empty.
        if (facts.effectBuild && ! wired && modules.empty() && facts.audioOutput)
            stereo (audioIn, 0, WiringNode::fixed (Kind::audioOutput), 0);
    }

    bool anyUnmutedHarmonyModule() const
    {
        for (const auto* m : modules)
            if (types.is (m->type, ModuleRole::harmony) && ! m->muted)
                return true;
        return false;
    }

    void wireHarmonyNode()
    {
        if (! facts.harmony)
            return;
        for (int r = 0; r < kNumStemRouters; ++r)
            if (facts.stemRouters[(size_t) r])
                note (WiringNode::fixed (Kind::harmony), WiringNode::stem (r));
        // The host gets the notes of router 0 only, and only while at least one harmony module is
        // unmuted.
        if (facts.hosted && facts.midiOutput && facts.stemRouters[0] && anyUnmutedHarmonyModule())
            note (WiringNode::stem (0), WiringNode::fixed (Kind::midiOutput));
    }

    void rememberHarmonyTargets()
    {
        // A muted harmony module leaves no target, so its cables bring no notes to
        // wireNoteInputs(). Two cables to one module leave two entries.
        for (const auto& c : cables)
            if (c.cableKind() == CableKind::harmony)
                for (const auto* m : modules)
                    if (const auto* row = types.find (m->type);
                        m->id == c.fromAct && row != nullptr && row->is (ModuleRole::harmony) && ! m->muted)
                        harmonyTargets.emplace_back (c.toAct, row->routerOf (c.fromPort));
    }

    void wireMidiInCables()
    {
        // The source end is the injector node, not a module node; wireNoteCablesBetweenNodes()
        // handles cables whose source has a module node.
        for (const auto& c : cables)
            if (c.cableKind() == CableKind::harmony && facts.injectors.count (c.fromAct) != 0 && hasNode (c.toAct))
                note (WiringNode::injector (c.fromAct), WiringNode::module (c.toAct));
    }

    // The wanted router, falling back to router 0 and then to the harmony node.
    WiringNode harmonySourceFor (int wanted) const
    {
        // The range is tested before the array is read, so a router of -1 or 4 takes the fallback
        // instead of reading outside the array.
        if (wanted >= 0 && wanted < kNumStemRouters && facts.stemRouters[(size_t) wanted])
            return WiringNode::stem (wanted);
        if (facts.stemRouters[0])
            return WiringNode::stem (0);
        // Returned even when no harmony node exists, so the caller must check facts.harmony before
        // it uses this end.
        return WiringNode::fixed (Kind::harmony);
    }

    void wireNoteInputs()
    {
        for (const auto* m : modules)
        {
            // hasNode() must come first, since nodeFacts() throws for a module without a node.
            if (! hasNode (m->id) || ! receivesNotes (*m, types, nodeFacts (m->id)))
                continue;
            const auto target = WiringNode::module (m->id);
            if (facts.liveInjector)
                note (WiringNode::fixed (Kind::liveInjector), target);
            // The host's MIDI reaches every note-taking module directly only while no "midiin"
            // module takes it over.
            if (facts.injectors.empty() && facts.midiInput)
                note (WiringNode::fixed (Kind::midiInput), target);
            // Runs through all targets, so a module fed by several harmony cables gets a
            // connection for each. When two of them fall back to router 0 the same connection
            // appears twice, which the plan allows.
            for (const auto& [id, router] : harmonyTargets)
                if (id == m->id)
                {
                    const auto from = harmonySourceFor (router);
                    if (from.kind != Kind::harmony || facts.harmony)
                        note (from, target);
                }
        }
    }

    void setHarmonyDrivenFlags()
    {
        for (const auto* m : modules)
        {
            if (! types.has (m->type, harmonyDriven) || ! hasNode (m->id))
                continue;
            bool driven = false;
            // Any harmony cable to the module counts, even when its source is muted or has no
            // node. Modules without such a cable are listed too, with false.
            for (const auto& c : cables)
                driven = driven || (c.cableKind() == CableKind::harmony && c.toAct == m->id);
            plan.harmonyDriven.emplace_back (m->id, driven);
        }
    }

    void wireNoteCablesBetweenNodes()
    {
        // A cable from a module to itself is skipped, as it would feed the node its own notes.
        for (const auto& c : cables)
            if (c.cableKind() == CableKind::harmony && c.fromAct != c.toAct && hasNode (c.fromAct) && hasNode (c.toAct))
                note (WiringNode::module (c.fromAct), WiringNode::module (c.toAct));
    }

    juce::String firstMasterWithNode() const
    {
        for (const auto* m : modules)
            if (types.is (m->type, ModuleRole::master) && hasNode (m->id))
                return m->id;
        // An empty id stands for no master, and wireRawSolo() and wireOutput() test for it.
        return {};
    }

    // Raw solo wires only the raw-soloed sources, straight into the master (or the output), and
    // sets every audio cable aside.
    bool wireRawSolo()
    {
        std::vector<juce::String> soloed;
        for (const auto* m : modules)
            if (m->soloRaw && hasNode (m->id) && isModuleSource (*m, types, &nodeFacts (m->id)))
                soloed.push_back (m->id);
        // False lets build() go on with the normal audio wiring. True makes it skip that wiring,
        // even when neither a master nor an output was there to connect to.
        if (soloed.empty())
            return false;

        const bool hasMaster = plan.masterId.isNotEmpty();
        const auto master = WiringNode::module (plan.masterId);
        const auto out = WiringNode::fixed (Kind::audioOutput);
        for (const auto& id : soloed)
        {
            if (hasMaster)
                stereo (WiringNode::module (id), 0, master, 0);
            else if (facts.audioOutput)
                stereo (WiringNode::module (id), 0, out, 0);
        }
        // The master is joined to the output once, after the loop, however many sources are
        // soloed.
        if (hasMaster && facts.audioOutput)
            stereo (master, 0, out, 0);
        return true;
    }

    void wireAudioCables()
    {
        for (const auto& c : cables)
        {
            // A cable skipped here is not counted as outgoing either, so a source whose only cable
            // leads to a missing node can still go to the output.
            if (c.cableKind() != CableKind::audio || c.fromAct == c.toAct || ! hasNode (c.fromAct) || ! hasNode (c.toAct))
                continue;
            // A port the type lacks connects nothing, but its cable still takes the source's
            // audio away from the output, and a track port its track away from the main pair.
            ++outgoingAudioCables[c.fromAct];
            const auto from = types.outputPairOf (rowOf (c.fromAct), c.fromPort);
            const auto to = types.inputPairOf (rowOf (c.toAct), c.toPort);
            // Pair 0 is the main pair and has no bit. Pair 1 sets bit 0, and pair 3 sets 1 << 2 =
            // 4.
            if (from && *from > 0)
                trackMasks[c.fromAct] |= 1u << (*from - 1);
            // Pair p covers channels 2p and 2p + 1, so output pair 2 into input pair 0 joins 4 to
            // 0 and 5 to 1.
            if (from && to)
                stereo (WiringNode::module (c.fromAct), 2 * *from, WiringNode::module (c.toAct), 2 * *to);
        }
    }

    void setDeckMasks()
    {
        for (const auto* m : modules)
            if (types.has (m->type, trackOutputs) && hasNode (m->id))
            {
                const auto found = trackMasks.find (m->id);
                // A deck with no cabled track port is listed with mask 0, so the plan names a
                // value for each deck that has a node.
                plan.trackMasks.emplace_back (m->id, found != trackMasks.end() ? found->second : 0u);
            }
    }

    void wireOutput()
    {
        if (! facts.audioOutput)
            return;
        const auto out = WiringNode::fixed (Kind::audioOutput);
        // With a master only the master reaches the output, so a module that is not cabled towards
        // it stays silent.
        if (plan.masterId.isNotEmpty())
        {
            stereo (WiringNode::module (plan.masterId), 0, out, 0);
            return;
        }
        // Without a master, each module that has a node, allows direct output and has no counted
        // audio cable leaving it goes to the output.
        for (const auto* m : modules)
            if (hasNode (m->id) && ! types.has (m->type, noDirectOutput) && outgoingAudioCables.count (m->id) == 0)
                stereo (WiringNode::module (m->id), 0, out, 0);
    }
};
} // namespace

juce::String WiringNode::describe() const
{
    switch (kind)
    {
        case Kind::audioInput:   return "@in";
        case Kind::audioOutput:  return "@out";
        case Kind::midiInput:    return "@midiIn";
        case Kind::midiOutput:   return "@midiOut";
        case Kind::liveInjector: return "@live";
        case Kind::harmony:      return "@harmony";
        case Kind::stemRouter:   return "@router" + juce::String (router);
        case Kind::injector:     return "inj:" + moduleId;
        // A module end has no prefix and leaves the switch for the plain id below.
        case Kind::module:       break;
    }
    return moduleId;
}

juce::String WiringConnection::describe() const
{
    // A note cable from injector "m1" to module "p1" reads "inj:m1:n>p1:n".
    const auto channel = [] (int c) { return c == kNoteChannel ? juce::String ("n") : juce::String (c); };
    return source.describe() + ":" + channel (sourceChannel) + ">" + destination.describe() + ":" + channel (destinationChannel);
}

WiringPlan planGraphWiring (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables,
                            const WiringFacts& facts, const ModuleTypeTable& types)
{
    // The builder lives for this one expression, so its references to the arguments cannot outlast
    // them.
    return WiringBuilder (modules, cables, facts, types).build();
}

} // namespace pelun::sulvo
