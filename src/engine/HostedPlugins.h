// The "plugin" modules' side of the engine: loading another maker's plug-in into a module's node,
// its state as Base64 text, its editor window, its mapped knobs and the watchers that learn a
// mapping from a control moved in the plug-in's own window.
#pragma once

#include "engine/PluginParamWatcher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace pelun::sulvo
{

class ControlTick;
class HostIo;
class PatchSync;
class PluginHostManager;
struct ModuleDesc;

/** Message thread, except where a member says otherwise. */
class HostedPlugins
{
public:
    struct Setup
    {
        PluginHostManager& host;
        PatchSync& patch;
        ControlTick& controlTick;   // its echo flag and learn; it drains the watchers each tick
        const HostIo& hostIo;       // the rate and block size a finished load prepares at
        juce::CriticalSection& editLock;
    };
    explicit HostedPlugins (const Setup& setup);

    /** Drops every load still under way and destroys the watchers. */
    ~HostedPlugins();

    /** Called first when the engine goes: the watchers leave their plug-ins before the graph does. */
    void shutdown();

    using LoadCallback = std::function<void (const juce::var&)>;

    /** Finds the plug-in (by identifier, else by the module's stored name and manufacturer) and
        puts an instance into the module's node, restoring stateBase64. The callback (may be empty)
        gets the result object: at once when nothing needs creating or the id names no "plugin"
        module of the patch, else when the instance is in the graph or failed. A load that finishes after its module left the patch, or after the
        module was given another plug-in, drops its instance. */
    void loadPluginForModuleAsync (const juce::String& moduleId, const juce::String& pluginId,
                                   const juce::String& stateBase64, LoadCallback callback);

    /** Starts the loads a synchronisation asked for, from the patch's stored identity and state.
        From another thread they start on the message thread. */
    void startLoads (const std::vector<juce::String>& moduleIds);

    /** { "ok": bool, "error": text when not ok }. */
    juce::var openPluginEditor (const juce::String& moduleId);

    /** The plug-in parameter indices of the module's knobs "p0".."p7"; false for an unknown id. */
    bool setPluginMappedParams (const juce::String& moduleId, const std::vector<int>& indices);

    /** The plug-in's state as standard Base64; empty when the module has no node. */
    juce::String getPluginStateBase64 (const juce::String& moduleId) const;

    void attachPluginWatcher (const juce::String& moduleId, juce::AudioProcessor& processor);
    void detachPluginWatcher (const juce::String& moduleId);

    /** The learn module's watcher keeps changes; the others ignore theirs. */
    void followLearnModule (const juce::String& moduleId);

    /** A module's node leaves the graph: its watcher and editor window go first. */
    void nodeLeaving (const juce::String& moduleId);

    /** Erases the errors and notices of modules that are no longer "plugin" modules of the patch. */
    void forgetVanishedModules();

    const std::set<juce::String>& getLoading() const noexcept { return pluginLoading; }
    const std::map<juce::String, juce::String>& getErrors() const noexcept { return pluginErrors; }
    const std::map<juce::String, juce::String>& getNotices() const noexcept { return pluginNotices; }
    const PluginParamWatcher* getWatcher (const juce::String& moduleId) const;

    static constexpr const char* missingPrefix = "Missing plugin: ";
    static constexpr const char* instantiateError = "Failed to instantiate plugin (architecture or license mismatch)";
    static constexpr const char* busLayoutError = "Audio graph rejected plugin bus layout";
    static constexpr const char* notAPluginModuleError = "No plugin module has this id";

private:
    struct PendingLoad;
    void complete (PendingLoad& load, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);
    void drainWatchers();
    /** The patch's module with this id when it is a "plugin" module. */
    ModuleDesc* findPluginModule (const juce::String& moduleId);

    PluginHostManager& host;
    PatchSync& patch;
    ControlTick& controlTick;
    const HostIo& hostIo;
    juce::CriticalSection& editLock;

    std::set<juce::String> pluginLoading;
    std::map<juce::String, juce::String> pluginErrors, pluginNotices;
    std::map<juce::String, std::unique_ptr<PluginParamWatcher>> pluginWatchers;
    // Completions and posted loads hold it weakly: after the engine is gone they do nothing.
    std::shared_ptr<HostedPlugins*> self = std::make_shared<HostedPlugins*> (this);

    JUCE_DECLARE_NON_COPYABLE (HostedPlugins)
};

} // namespace pelun::sulvo
