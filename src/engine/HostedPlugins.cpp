/*
 * Turns a request for a plug-in into a running graph node and keeps the errors, notices and
 * watchers that belong to it. loadPluginForModuleAsync answers at once when it can; otherwise it
 * packs the request into a PendingLoad, and complete takes that up when the instance arrives. Both
 * hold editLock, and complete looks the module up again because the patch may have changed in
 * between. Callbacks that can outlive this object reach it through a weak pointer to self, so they
 * do nothing once shutdown has reset it. Watchers are drained through a hook on the control tick
 * and must go before the processors they refer to.
 */
#include "engine/HostedPlugins.h"

#include "engine/ControlTick.h"
#include "engine/HostIo.h"
#include "engine/PatchSync.h"
#include "hosting/PluginHostManager.h"

namespace pelun::sulvo
{
namespace
{
// The returned var holds a reference to the new object, so nothing has to delete it.
juce::var failure (const juce::String& error)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", false);
    o->setProperty ("error", error);
    return juce::var (o);
}

// Reads the MIDI flags and the parameters from the instance itself, so complete has to call it
// before moving the instance into the graph.
juce::var success (const juce::PluginDescription& d, juce::AudioProcessor& instance, bool hasAudioIn)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", true);
    o->setProperty ("name", d.name);
    o->setProperty ("manufacturer", d.manufacturerName);
    o->setProperty ("format", d.pluginFormatName);
    o->setProperty ("isInstrument", d.isInstrument);
    o->setProperty ("producesMidi", instance.producesMidi());
    o->setProperty ("acceptsMidi", instance.acceptsMidi());
    o->setProperty ("hasAudioIn", hasAudioIn);
    o->setProperty ("parameters", PluginHostManager::getPluginParametersAsVar (instance));
    return juce::var (o);
}

void answer (const HostedPlugins::LoadCallback& callback, const juce::var& result)
{
    // startLoads passes an empty callback, and calling an empty std::function would throw.
    if (callback != nullptr)
        callback (result);
}

/** A module's saved state is the page's standard Base64; text that does not decode is not state. */
std::optional<juce::MemoryBlock> decodeState (const juce::String& text)
{
    // No text means no saved state: the caller then leaves the new instance as it was created
    // instead of handing it an empty block.
    if (text.isEmpty())
        return std::nullopt;
    juce::MemoryOutputStream out;
    // A decode that fails half-way may already have written bytes to out; they are discarded with
    // it, so a plug-in never gets part of a state.
    if (! juce::Base64::convertFromBase64 (out, text))
        return std::nullopt;
    return out.getMemoryBlock();
}

/** Side-chain inputs and extra outputs that the "plugin" row's ports can reach, enabled where the
    plug-in allows; every other bus keeps the plug-in's own layout. */
void enableReachableBuses (juce::AudioPluginInstance& instance, int inputPairs, int outputPairs)
{
    for (const bool isInput : { true, false })
    {
        // Counted in channels, two per pair. With 2 input pairs the limit is 4: a stereo main
        // input and a stereo side-chain fit, while a third stereo bus would make 6 and ends the
        // loop.
        const auto limit = 2 * (isInput ? inputPairs : outputPairs);
        for (int b = 1; b < instance.getBusCount (isInput); ++b)
        {
            auto* bus = instance.getBus (isInput, b);
            if (bus == nullptr || bus->isEnabled())
                continue;
            // Read anew on each pass, because every bus enabled below raises the total.
            const auto total = isInput ? instance.getTotalNumInputChannels() : instance.getTotalNumOutputChannels();
            // Stops here rather than skipping, so this loop never enables a smaller later bus past
            // one that did not fit.
            if (total + bus->getDefaultLayout().size() > limit)
                break;
            // The result is not needed: if the plug-in refuses, the bus stays off and the total
            // does not grow.
            bus->enable (true);
        }
    }
}
} // namespace

// All that complete needs, held as copies. A pointer to the ModuleDesc would not do, as the module
// can leave the patch before the instance arrives.
struct HostedPlugins::PendingLoad
{
    juce::String moduleId, identifier, signature, state, requestedFormat;
    juce::StringArray acceptedIdentities;   // the module's plug-in id may be any of these at the end
    // True when the plug-in was found by its identifier rather than by name; the saved state is
    // then restored whatever format the patch recorded.
    bool exact = false;
    juce::PluginDescription description;
    LoadCallback callback;
};

HostedPlugins::HostedPlugins (const Setup& s)
    : host (s.host), patch (s.patch), controlTick (s.controlTick), hostIo (s.hostIo), editLock (s.editLock)
{
    // The hook holds a raw this, so shutdown has to clear it before the object goes.
    controlTick.drainWatchedParams = [this] { drainWatchers(); };
}

HostedPlugins::~HostedPlugins()
{
    shutdown();
}

// May run twice, once from the engine and once from the destructor; the second run finds
// everything already empty. controlTick must still exist for both.
void HostedPlugins::shutdown()
{
    self.reset();
    controlTick.drainWatchedParams = nullptr;
    pluginWatchers.clear();
}

//==============================================================================================
void HostedPlugins::loadPluginForModuleAsync (const juce::String& moduleId, const juce::String& pluginId,
                                              const juce::String& stateBase64, LoadCallback callback)
{
    // The lock is re-entrant, so the call posted by startLoads can come in here while already
    // holding it. Callbacks answered from here also run with the lock held.
    const juce::ScopedLock lock (editLock);
    // Errors are kept per module and sent with every telemetry frame: an id the page made up
    // must not become one of their keys.
    const auto* module = findPluginModule (moduleId);
    if (module == nullptr)
        return answer (callback, failure (notAPluginModuleError));
    const auto name = module->pluginName;
    const auto manufacturer = module->pluginManufacturer;
    const auto format = module->pluginFormat;

    // The match by name may be in another format than the one the patch used. matchedByIdentifier
    // tells the two cases apart, and complete uses it to decide about the state and the notice.
    const auto found = host.findPluginWithFallback (pluginId, name, manufacturer);
    if (! found.has_value())
    {
        // A stored name "Reverb" with format "VST3" gives "Missing plugin: Reverb (VST3)"; without
        // a stored name the raw id is shown.
        const auto shown = name.isEmpty() ? pluginId : name + (format.isNotEmpty() ? " (" + format + ")" : juce::String());
        const auto error = missingPrefix + shown;
        pluginErrors[moduleId] = error;
        pluginNotices.erase (moduleId);
        return answer (callback, failure (error));
    }

    const auto identifier = found->description.createIdentifierString();
    // The module may hold its present id, the requested one or the found one when the load ends,
    // so all three count as the same plug-in. Any other id by then means the module was given
    // something else.
    PendingLoad load { .moduleId = moduleId, .identifier = identifier, .signature = "plugin:" + identifier,
                       .state = stateBase64, .requestedFormat = format,
                       .acceptedIdentities = { module->pluginId, pluginId,
                                               found->description.createIdentifierString() },
                       .exact = found->matchedByIdentifier, .description = found->description,
                       .callback = std::move (callback) };

    const auto& signatures = patch.getNodeSignatures();
    // The node already runs this very plug-in, so it is kept and no second instance is made.
    // stateBase64 is not applied on this path.
    if (auto* existing = patch.processorOf (moduleId); existing != nullptr)
        if (const auto signature = signatures.find (moduleId); signature != signatures.end() && signature->second == load.signature)
        {
            pluginErrors.erase (moduleId);
            return answer (load.callback, success (load.description, *existing, existing->getTotalNumInputChannels() > 0));
        }

    // Marked before the request goes out, since complete is what removes the mark. Meanwhile
    // startLoads skips this module and openPluginEditor asks the user to wait.
    pluginLoading.insert (moduleId);
    pluginErrors.erase (moduleId);
    pluginNotices.erase (moduleId);

    // The lambda shares ownership, which keeps the load alive until the host answers. The
    // identifier passed below is a separate local copy, still valid after load has been moved
    // from.
    auto shared = std::make_shared<PendingLoad> (std::move (load));
    host.createInstanceAsync (identifier, hostIo.getSampleRate(), hostIo.getBlockSize(),
        [weakSelf = std::weak_ptr<HostedPlugins*> (self), shared] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                   const juce::String& error)
        {
            // The engine may be gone; its instance then goes with this call, unused.
            if (const auto alive = weakSelf.lock())
                (*alive)->complete (*shared, std::move (instance), error);
        });
}

// Owns the instance until addHostedNode takes it, so each early return before that also destroys
// it. The order matters: state, then buses, then prepare, then the graph.
void HostedPlugins::complete (PendingLoad& load, std::unique_ptr<juce::AudioPluginInstance> instance,
                              const juce::String& error)
{
    const juce::ScopedLock lock (editLock);
    // Removed before any return, so a failed or dropped load does not leave the module marked as
    // loading.
    pluginLoading.erase (load.moduleId);

    auto* module = findPluginModule (load.moduleId);
    // The error is stored only while the id still names a plug-in module, which keeps ids that
    // have left the patch out of the map; the callback hears of it either way.
    if (instance == nullptr)
    {
        const auto text = error.isNotEmpty() ? error : juce::String (instantiateError);
        if (module != nullptr)
            pluginErrors[load.moduleId] = text;
        return answer (load.callback, failure (text));
    }

    // Every node renders every block: an instance whose module is gone, or now names another
    // plug-in, would cost its CPU until some later synchronisation.
    if (module == nullptr || ! load.acceptedIdentities.contains (module->pluginId))
        return answer (load.callback, failure ("Plugin load dropped: its module changed while it loaded"));

    if (const auto data = decodeState (load.state))
    {
        // State is withheld from a plug-in that was matched by name in another format, as formats
        // wrap their state differently. A patch saved with VST3 and matched as AudioUnit starts
        // without it; one matched by name as VST3 again gets it.
        const bool sameFormat = load.requestedFormat.isNotEmpty()
                             && load.description.pluginFormatName.equalsIgnoreCase (load.requestedFormat);
        if (load.exact || sameFormat)
            instance->setStateInformation (data->getData(), (int) data->getSize());
    }
    // Tells the user about a substitute, for example "Matched Reverb as AudioUnit (patch used
    // VST3)". If the patch recorded no format, the part in brackets is left out.
    if (! load.exact && ! load.description.pluginFormatName.equalsIgnoreCase (load.requestedFormat))
        pluginNotices[load.moduleId] = "Matched " + load.description.name + " as " + load.description.pluginFormatName
                                     + (load.requestedFormat.isNotEmpty() ? " (patch used " + load.requestedFormat + ")" : juce::String());

    // Taken before enableReachableBuses, so an input bus that is only switched on there does not
    // count.
    const auto hasAudioIn = instance->getTotalNumInputChannels() > 0;
    auto result = success (load.description, *instance, hasAudioIn);

    // The bus layout has to be settled before prepareToPlay, which sizes the plug-in for it.
    if (const auto* row = patch.findType (module->type))
        enableReachableBuses (*instance, row->inputPairs(), row->outputPairs());

    // The rate of now, not of the request: a host prepare in between never reached this instance.
    const auto rate = hostIo.getSampleRate();
    const auto blockSize = hostIo.getBlockSize();
    // Stores the rate and block size that getSampleRate and getBlockSize report, so a plug-in that
    // asks for them inside prepareToPlay gets the right values.
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);

    // The graph owns the instance from here on; only the node leads to it.
    auto node = patch.addHostedNode (load.moduleId, std::move (instance), load.signature);
    if (node == nullptr)
    {
        pluginErrors[load.moduleId] = busLayoutError;
        return answer (load.callback, failure (busLayoutError));
    }

    // The watcher refers to the processor inside the node, so it can be attached only once the
    // node exists.
    attachPluginWatcher (load.moduleId, *node->getProcessor());
    // The module now records what was really loaded, so after a match by name the next load can
    // find the same plug-in by its identifier.
    module->pluginId = load.identifier;
    module->pluginName = load.description.name;
    module->pluginManufacturer = load.description.manufacturerName;
    module->pluginFormat = load.description.pluginFormatName;
    module->pluginIsInstrument = load.description.isInstrument;
    // Comes after the node has joined the graph, so that the rebuild can include it.
    patch.rebuildConnections();
    answer (load.callback, result);
}

void HostedPlugins::startLoads (const std::vector<juce::String>& moduleIds)
{
    if (moduleIds.empty())
        return;
    // Carries a raw this. The posted copy may therefore run only after weakSelf has been locked.
    const auto start = [this] (const std::vector<juce::String>& ids)
    {
        // By the time a posted call runs, a module may be gone or already loading; both are
        // skipped, which avoids a second instance.
        for (const auto& id : ids)
            if (const auto* module = patch.findModule (id); module != nullptr && pluginLoading.count (id) == 0)
                loadPluginForModuleAsync (id, module->pluginId, module->pluginStateBase64, {});
    };
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return start (moduleIds);

    // The plug-in host lives on the message thread; a restore from a host's thread starts there.
    juce::MessageManager::callAsync ([weakSelf = std::weak_ptr<HostedPlugins*> (self), moduleIds, start]
    {
        if (const auto alive = weakSelf.lock())
        {
            const juce::ScopedLock lock ((*alive)->editLock);
            start (moduleIds);
        }
    });
}

//==============================================================================================
juce::var HostedPlugins::openPluginEditor (const juce::String& moduleId)
{
    // Checked before the nodes, because a module that is changing plug-ins may still have its
    // previous node. The text goes through CharPointer_UTF8 since the plain String constructor
    // expects ASCII.
    if (pluginLoading.count (moduleId) != 0)
        return failure (juce::String (juce::CharPointer_UTF8 ("Plugin is still loading \xe2\x80\x94 please wait a second")));

    const auto& nodes = patch.getModuleNodes();
    const auto node = nodes.find (moduleId);
    // Without a node, the error of the last load is the best explanation; the general text is used
    // when none was kept.
    if (node == nodes.end())
    {
        const auto error = pluginErrors.find (moduleId);
        return failure (error != pluginErrors.end() ? error->second
                                                    : juce::String ("Plugin instance not loaded (try VST3 or arm64 AudioUnit)"));
    }
    auto* processor = node->second != nullptr ? node->second->getProcessor() : nullptr;
    if (processor == nullptr)
        return failure ("Plugin processor unavailable");

    // The processor's own name is only the fallback; a module with a stored name shows, for
    // example, "Reverb (VST3)".
    auto title = processor->getName();
    if (const auto* module = patch.findModule (moduleId); module != nullptr && module->pluginName.isNotEmpty())
        title = module->pluginName + " (" + module->pluginFormat + ")";
    if (! host.openEditorForModule (moduleId, title, *processor))
        return failure ("Plugin did not create an editor window");

    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", true);
    return juce::var (o);
}

// Replaces the whole list with the indices as given; no plug-in has to be loaded for this.
bool HostedPlugins::setPluginMappedParams (const juce::String& moduleId, const std::vector<int>& indices)
{
    const juce::ScopedLock lock (editLock);
    auto* module = patch.findModule (moduleId);
    if (module == nullptr)
        return false;
    module->pluginMappedParams = indices;
    return true;
}

// Asks the running plug-in, not the patch's stored text. juce::Base64 writes the standard form
// that decodeState reads, unlike MemoryBlock's own toBase64Encoding.
juce::String HostedPlugins::getPluginStateBase64 (const juce::String& moduleId) const
{
    auto* processor = patch.processorOf (moduleId);
    if (processor == nullptr)
        return {};
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return juce::Base64::toBase64 (state.getData(), state.getSize());
}

//==============================================================================================
void HostedPlugins::attachPluginWatcher (const juce::String& moduleId, juce::AudioProcessor& processor)
{
    // Destroys the old watcher before the new one is built, so two never listen for one module at
    // the same time.
    pluginWatchers.erase (moduleId);
    auto watcher = std::make_unique<PluginParamWatcher> (processor, controlTick.pluginEchoFlag());
    // A plug-in loaded into the module being learned starts learning at once, without another
    // followLearnModule. An empty learn id means that nothing is being learned.
    watcher->setLearning (moduleId.isNotEmpty() && moduleId == controlTick.getPluginLearnModuleId());
    pluginWatchers[moduleId] = std::move (watcher);
}

void HostedPlugins::detachPluginWatcher (const juce::String& moduleId)
{
    pluginWatchers.erase (moduleId);
}

// Leaves at most one watcher learning; an empty id switches them all off.
void HostedPlugins::followLearnModule (const juce::String& moduleId)
{
    for (auto& [id, watcher] : pluginWatchers)
        watcher->setLearning (moduleId.isNotEmpty() && id == moduleId);
}

// Has to run while the processor still exists, as the watcher refers to it and the editor window
// was opened on it.
void HostedPlugins::nodeLeaving (const juce::String& moduleId)
{
    detachPluginWatcher (moduleId);
    host.closeEditorForModule (moduleId);
}

// Null for an unknown id, for an unknown type and for a module of another role.
ModuleDesc* HostedPlugins::findPluginModule (const juce::String& moduleId)
{
    auto* module = patch.findModule (moduleId);
    const auto* type = module != nullptr ? patch.findType (module->type) : nullptr;
    return type != nullptr && type->is (ModuleRole::hostedPlugin) ? module : nullptr;
}

// A module that stays in the patch but changes to another type loses its entries too.
// pluginLoading is left alone, because complete clears its own mark.
void HostedPlugins::forgetVanishedModules()
{
    std::set<juce::String> present;
    for (const auto& module : patch.getModules())
        if (const auto* type = patch.findType (module.type); type != nullptr && type->is (ModuleRole::hostedPlugin))
            present.insert (module.id);
    // erase returns the next iterator, so the loop advances exactly once whether an entry is kept
    // or removed.
    for (auto* map : { &pluginErrors, &pluginNotices })
        for (auto it = map->begin(); it != map->end();)
            it = present.count (it->first) != 0 ? std::next (it) : map->erase (it);
}

// The map keeps ownership: the pointer is valid only until the module's watcher is replaced or
// detached, or until shutdown.
const PluginParamWatcher* HostedPlugins::getWatcher (const juce::String& moduleId) const
{
    const auto found = pluginWatchers.find (moduleId);
    return found != pluginWatchers.end() ? found->second.get() : nullptr;
}

// Runs inside a loop over pluginWatchers, so reportWatchedChange must not add or remove watchers.
void HostedPlugins::drainWatchers()
{
    for (auto& [id, watcher] : pluginWatchers)
        if (watcher->isLearning())
        {
            auto& processor = watcher->getProcessor();
            // A plain reference to the structured binding, which not every compiler lets a lambda
            // capture.
            const auto& moduleId = id;
            watcher->drain ([this, &processor, &moduleId] (int index, float value)
                            { controlTick.reportWatchedChange (moduleId, processor, index, value); });
        }
}

} // namespace pelun::sulvo
