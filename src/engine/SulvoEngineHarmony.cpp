// The engine's harmony commands and the "harmony" module's knobs: thin forwarders to the fixed
// harmony node, each answering the node's state document.
#include "node/GraphNodeProcessor.h"
#include "engine/ModulationRouting.h"
#include "engine/SulvoEngine.h"
#include "node/SulvoNodeBase.h"

#include <algorithm>

namespace pelun::sulvo
{

void SulvoEngine::addFixedHarmonyNode()
{
    for (const auto& row : moduleTypes.rows())
    {
        if (! row.is (ModuleRole::harmony) || row.fixedNode == nullptr)
            continue;
        const ModuleDesc none;
        if (auto processor = row.fixedNode ({ context, none, 0 }))
            harmonyNode = graphEdits->addNode (std::move (processor));
        // The routers come after the node they read.
        if (auto* routers = harmonyNode != nullptr ? rolesOf (harmonyNode->getProcessor()).stemRouters : nullptr)
            for (int stem = 0; stem < (int) stemRouterNodes.size(); ++stem)
                stemRouterNodes[(size_t) stem] = graphEdits->addNode (routers->makeStemRouter (stem));
        return;
    }
}

void SulvoEngine::auditionForNewHarmonyConnections (const std::vector<GraphConnection>& added)
{
    // Modules that newly hear the harmony node hear the current chord at once while it plays.
    auto* harmony = getHarmonyCommands();
    if (harmony == nullptr || ! context.playing.load())
        return;
    const auto carriesHarmony = [this] (const GraphConnection& c)
    {
        if (c.source.nodeID == harmonyNode->nodeID)
            return true;
        return std::any_of (stemRouterNodes.begin(), stemRouterNodes.end(),
                            [&c] (const NodePtr& router) { return router != nullptr && c.source.nodeID == router->nodeID; });
    };
    if (std::none_of (added.begin(), added.end(), carriesHarmony))
        return;

    const juce::ScopedLock lock (harmony->getLock());
    const int slot = harmony->getActiveSlot();
    if (slot >= 0 && slot < harmony->getNumSlotsLocked())
    {
        harmony->setActiveSlot (slot);
        harmony->queueAuditionForSlotLocked (slot);
    }
}

HarmonyCommands* SulvoEngine::getHarmonyCommands() const noexcept
{
    return harmonyNode != nullptr ? rolesOf (harmonyNode->getProcessor()).harmony : nullptr;
}

namespace
{
// Runs one command on the node and answers its document; void without a node.
template <typename Command>
juce::var answer (HarmonyCommands* node, Command&& command)
{
    if (node == nullptr)
        return {};
    command (*node);
    return node->getStateAsVar();
}
} // namespace

juce::var SulvoEngine::harmonyGetState()
{
    return answer (getHarmonyCommands(), [] (HarmonyCommands&) {});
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
        if (slot >= 0 && slot < h.getNumSlotsLocked())
        {
            h.setActiveSlot (slot);
            h.queueAuditionForSlotLocked (slot);
        }
    });
}

juce::var SulvoEngine::harmonyUpdateConfig (const juce::var& config, bool regenerate)
{
    return answer (getHarmonyCommands(), [&] (HarmonyCommands& h) { h.updateConfig (config, regenerate); });
}

juce::var SulvoEngine::harmonyRestoreState (const juce::var& state)
{
    return answer (getHarmonyCommands(), [&] (HarmonyCommands& h) { h.restoreFromStateVar (state); });
}

void SulvoEngine::syncHarmonyKnobs (const ModuleDesc& module)
{
    if (harmonyNode == nullptr)
        return;
    if (auto* receiver = rolesOf (harmonyNode->getProcessor()).harmonyKnobs)
    {
        const auto knobs = HarmonyLiveKnobs::of (module);
        receiver->syncLiveKnobs (knobs.spice, knobs.spread, knobs.motion, knobs.feel, knobs.muted);
    }
}

} // namespace pelun::sulvo
