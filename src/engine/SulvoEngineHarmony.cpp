// The engine's harmony commands: thin forwarders to the fixed harmony node, each answering the
// node's state document.
#include "engine/SulvoEngine.h"

#include "node/GraphNodeProcessor.h"


namespace pelun::sulvo
{

// Takes the first harmony row of the type table that can build a fixed node and ignores later
// ones. If its builder returns null, fixedNodes.harmony stays as it was. Stem routers are added
// when the node offers them, one for each slot of fixedNodes.stemRouters.
void SulvoEngine::addFixedHarmonyNode()
{
    for (const auto& row : moduleTypes.rows())
    {
        if (! row.is (ModuleRole::harmony) || row.fixedNode == nullptr)
            continue;
        // The fixed node belongs to no module of the patch, so its builder gets an empty
        // descriptor.
        const ModuleDesc none;
        if (auto processor = row.fixedNode ({ context, none, 0 }))
            fixedNodes.harmony = graphEdits.addNode (std::move (processor));
        // The routers come after the node they read.
        if (auto* routers = fixedNodes.harmony != nullptr ? rolesOf (fixedNodes.harmony->getProcessor()).stemRouters : nullptr)
            for (int stem = 0; stem < (int) fixedNodes.stemRouters.size(); ++stem)
                fixedNodes.stemRouters[(size_t) stem] = graphEdits.addNode (routers->makeStemRouter (stem));
        return;
    }
}

// Looks the interface up on each call, so no pointer is kept that could outlive the node. Callers
// must handle null.
HarmonyCommands* SulvoEngine::getHarmonyCommands() const noexcept
{
    return fixedNodes.harmony != nullptr ? rolesOf (fixedNodes.harmony->getProcessor()).harmony : nullptr;
}

namespace
{
// Runs one command on the node and answers its document; void without a node.
template <typename Command>
juce::var answer (HarmonyCommands* node, Command&& command)
{
    if (node == nullptr)
        return {};
    // The state is read after the command has returned, so the document shows its result, and a
    // lock taken inside the command is already released by then.
    command (*node);
    return node->getStateAsVar();
}
} // namespace

juce::var SulvoEngine::harmonyGetState()
{
    return answer (getHarmonyCommands(), [] (HarmonyCommands&) {});
}

void SulvoEngine::seedHarmony (std::uint64_t patchSeed, bool firstProgression)
{
    if (auto* node = getHarmonyCommands())
    {
        // The patch seed is mixed with the name "harmony", which gives the generator a seed of its
        // own. Zero is passed on as it is and draws no progression, even with firstProgression
        // set.
        node->reseed (patchSeed != 0 ? moduleSeed (patchSeed, "harmony") : 0);
        if (patchSeed != 0 && firstProgression)
            node->generate (false);
    }
}

juce::var SulvoEngine::harmonyGenerate (bool keepLocked)
{
    return answer (getHarmonyCommands(), [=] (HarmonyCommands& h) { h.generate (keepLocked); });
}

juce::var SulvoEngine::harmonyMutate()
{
    return answer (getHarmonyCommands(), [] (HarmonyCommands& h) { h.mutate(); });
}

juce::var SulvoEngine::harmonyRerollSlot (int slot)
{
    return answer (getHarmonyCommands(), [=] (HarmonyCommands& h) { h.rerollSlot (slot); });
}

juce::var SulvoEngine::harmonyDeleteSlot (int slot)
{
    return answer (getHarmonyCommands(), [=] (HarmonyCommands& h) { h.deleteSlot (slot); });
}

juce::var SulvoEngine::harmonyToggleLock (int slot)
{
    return answer (getHarmonyCommands(), [=] (HarmonyCommands& h) {
        const juce::ScopedLock lock (h.getLock());
        // Holding the lock from this check to the re-render keeps the slot count valid for both
        // calls. With 4 slots, 0 to 3 are flipped, while -1 or 4 just answers the unchanged state.
        if (slot >= 0 && slot < h.getNumSlotsLocked())
        {
            h.flipSlotLockLocked (slot);
            h.rerenderPerformanceLocked();
        }
    });
}

juce::var SulvoEngine::harmonyEditSlot (int slot, int rootPc, int quality, int bassPc)
{
    return answer (getHarmonyCommands(), [=] (HarmonyCommands& h) { h.editSlot (slot, rootPc, quality, bassPc); });
}

juce::var SulvoEngine::harmonyAuditionSlot (int slot)
{
    return answer (getHarmonyCommands(), [=] (HarmonyCommands& h) {
        const juce::ScopedLock lock (h.getLock());
        // The same lock covers the check, the choice and the queueing, so the slot can't go away
        // between them.
        if (slot >= 0 && slot < h.getNumSlotsLocked())
        {
            h.setActiveSlot (slot);
            h.queueAuditionForSlotLocked (slot);
        }
    });
}

juce::var SulvoEngine::harmonyUpdateConfig (const juce::var& config, bool regenerate)
{
    // Capturing config by reference is enough because answer runs the command before it returns.
    return answer (getHarmonyCommands(), [&] (HarmonyCommands& h) { h.updateConfig (config, regenerate); });
}

juce::var SulvoEngine::harmonyRestoreState (const juce::var& state)
{
    return answer (getHarmonyCommands(), [&] (HarmonyCommands& h) { h.restoreFromStateVar (state); });
}

} // namespace pelun::sulvo
