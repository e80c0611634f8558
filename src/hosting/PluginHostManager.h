// The list of installed plug-ins: read from its cache file when built, renewed by a scan that
// examines each plug-in in a scanner child process.
#pragma once

#include "hosting/KnownPlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace pelun::sulvo
{

/** One plug-in to examine: its format's name and its file or identifier, as the format's search
    gives them (a VST3 bundle's path, an LV2 plug-in's URI). */
struct ScanTarget
{
    juce::String formatName;
    juce::String fileOrIdentifier;
};

class PluginHostManager
{
public:
    /** Progress of a scan: message, plug-in count, finished. Runs on the message thread. */
    using ProgressCallback = std::function<void (const juce::String&, int, bool)>;

    /** Where the manager keeps and finds things; the defaults are the product's. */
    struct Setup
    {
        juce::File dataDir;   // empty: the user library folder
        juce::File scanner;   // empty: "sulvo-scan" beside the binary that holds this code
        // Empty: the formats' own search of their default locations.
        std::function<std::vector<ScanTarget> (bool audioUnitOnly)> findTargets;
    };

    PluginHostManager();
    explicit PluginHostManager (Setup setup);

    /** Does not wait for a running scan: its threads stop by themselves and touch nothing of the
        manager once it is gone. */
    ~PluginHostManager();

    /** Rebuilds the known list from the cache file when that parses as XML; otherwise leaves the
        list as it is. */
    void loadCachedPlugins();

    /** The user library folder (or the setup's folder), created when missing. */
    juce::File getAppDataDir() const;

    /** Starts a scan and returns at once; progress arrives through the callback on the message
        thread. A scan already running goes on and this call does nothing. Message thread. */
    void scanPluginsAsync (ProgressCallback progress, bool audioUnitOnly);

    bool isScanning() const noexcept { return shared->scanning.load(); }

    /** Destroys every hosted plug-in's editor window. */
    void closeAllEditors();

    /** The framework's default formats of this build (VST3, then LV2), added at the first call:
        the LV2 format reads every installed LV2 bundle when it is made, which an engine that never
        hosts a plug-in should not pay for. Message thread. */
    juce::AudioPluginFormatManager& getFormatManager();

    /** Reads or edits the known list under the list lock. */
    template <typename Fn>
    auto withKnownList (Fn&& fn) const
    {
        const juce::ScopedLock lock (shared->listLock);
        return fn (shared->knownList);
    }

    /** The cache file: "KnownPlugins.xml" in the data folder. */
    juce::File getCacheFile() const { return shared->cacheFile; }

    /** The targets a scan would examine now, the product's own plug-ins left out. Message thread. */
    std::vector<ScanTarget> findScanTargets (bool audioUnitOnly);

    /** Scans whose threads have not ended yet, in this process (also those of destroyed
        managers). */
    static int runningScanCount();

    /** What the scan threads share with the manager; it lives as long as the last of them. */
    struct ScanShared
    {
        KnownPlugins knownList;
        juce::CriticalSection listLock;
        std::atomic<bool> scanning { false };
        std::atomic<bool> cancel { false };
        juce::File cacheFile;
    };

private:
    juce::AudioPluginFormatManager formatManager;
    const std::shared_ptr<ScanShared> shared = std::make_shared<ScanShared>();
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<std::thread> scanThread;
    std::map<juce::String, std::unique_ptr<juce::DocumentWindow>> editorWindows;

    const juce::File dataDir;
    const juce::File scanner;
    const std::function<std::vector<ScanTarget> (bool)> targetFinder;

    JUCE_DECLARE_NON_COPYABLE (PluginHostManager)
};

} // namespace pelun::sulvo
