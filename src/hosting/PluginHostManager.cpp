/*
 * Keeps a list of known plug-ins, loaded from a cache file and renewed in the background by
 * running a scanner program on targets not yet known. scanPluginsAsync takes a snapshot of the
 * list and the targets on the calling thread, then hands them to a ScanRun, whose coordinator
 * starts up to four workers. A worker claims a target, runs the child, parses its output and
 * merges the result into the shared list. The shared state and the alive flag are reference
 * counted, so a scan can outlast its manager; code on scan threads must test alive before
 * reporting or merging.
 */
#include "hosting/PluginHostManager.h"

#include "hosting/PluginEditorWindow.h"

#include "io/AtomicFileWriter.h"
#include "io/PlatformFolders.h"
#include "hosting/ScanOutput.h"
#include "hosting/ScannerProcess.h"
#include "hosting/SelfPluginCheck.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <system_error>

namespace pelun::sulvo
{
namespace
{
// Longest single wait for output, and so about how late a cancelled scan or an expired time limit
// is noticed.
constexpr int kPollMs = 25;
// Limit for one target, measured from the start of its child process.
constexpr juce::uint32 kScannerTimeLimitMs = 7000;
constexpr int kMaxWorkers = 4;
constexpr juce::int64 kMaxCacheBytes = 64 * 1024 * 1024;
// Far beyond any real collection; bounds the list's memory whatever the file holds.
constexpr int kMaxCachedPlugins = 65536;
constexpr const char* kScannerName = "sulvo-scan";

/** Scan threads still running in this process. Waited for (briefly) when the binary is unloaded,
    so a detached scan never runs code that is gone. */
class ScanThreadTally
{
public:
    ~ScanThreadTally()
    {
        std::unique_lock lock (mutex);
        // Returns at once when no scan runs; otherwise gives up after two seconds so that
        // unloading can't hang on a stuck scan.
        ended.wait_for (lock, std::chrono::seconds (2), [this] { return running == 0; });
    }

    void enter() { const std::lock_guard lock (mutex); ++running; }
    void leave()
    {
        {
            const std::lock_guard lock (mutex);
            --running;
        }
        ended.notify_all();
    }
    int count() { const std::lock_guard lock (mutex); return running; }

private:
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

ScanThreadTally& scanThreadTally()
{
    static ScanThreadTally tally;
    return tally;
}

/** The binary this code is linked into: the plug-in's shared object inside its bundle, or the
    program that links it. */
juce::File thisBinary()
{
    // dladdr names the loaded object that contains an address, so asking about this very function
    // finds the binary that holds it.
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&thisBinary), &info) != 0 && info.dli_fname != nullptr)
    {
        const auto path = juce::String::fromUTF8 (info.dli_fname);
        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
        // A host may load a plug-in by a path relative to its working folder.
        if (const auto relative = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            path.containsChar ('/') && relative.existsAsFile())
            return relative;
    }

    // The main program may be named as it was started; the kernel knows its real path.
    return juce::File ("/proc/self/exe").getLinkedTarget();
}

void report (const std::shared_ptr<std::atomic<bool>>& alive, const PluginHostManager::ProgressCallback& progress,
             const juce::String& message, int count, bool finished)
{
    if (! alive->load() || progress == nullptr)
        return;

    // The flag is tested again on the message thread, because the manager may go between posting
    // and delivery. Everything is captured by value, since the scan may have ended by then.
    juce::MessageManager::callAsync ([alive, progress, message, count, finished]
    {
        if (alive->load())
            progress (message, count, finished);
    });
}

juce::String cachedListMessage (int count)
{
    return "Using cached plugin list (" + juce::String (count) + " plugins)";
}

/** One scan: the coordinator's and its workers' state. */
struct ScanRun
{
    std::shared_ptr<PluginHostManager::ScanShared> shared;
    std::shared_ptr<std::atomic<bool>> alive;
    juce::File cacheFile, scanner;
    // pending is filled before the workers start and not changed afterwards, so they read it
    // without a lock.
    std::vector<ScanTarget> targets, pending;
    std::unique_ptr<juce::XmlElement> snapshot;
    PluginHostManager::ProgressCallback progress;

    // The scan's private list, seeded from the snapshot. Results gather here first and are copied
    // to the manager's list by merge().
    KnownPlugins scanList;
    std::mutex scanMutex;   // guards scanList; taken before the list lock
    // nextIndex hands out targets and can end above their number, as a worker stops by drawing an
    // index past the end. doneCount counts finished targets, which may end in another order.
    std::atomic<int> nextIndex { 0 }, doneCount { 0 };

    void coordinate()
    {
        if (snapshot != nullptr)
            scanList.recreateFromXml (*snapshot);

        // Skips what the seeded list already describes or blacklists: of 10 targets with 7 listed
        // and 1 blacklisted, 2 are examined.
        for (const auto& target : targets)
            if (! scanList.isBlacklisted (target.fileOrIdentifier) && scanList.getTypeForFile (target.fileOrIdentifier) == nullptr)
                pending.push_back (target);

        // With nothing pending there is still one worker, which returns at its first index; 9
        // pending targets get 4.
        const auto workerCount = std::clamp ((int) pending.size(), 1, kMaxWorkers);
        std::vector<std::thread> workers;
        for (int w = 0; w < workerCount; ++w)
        {
            // When the system refuses another thread, the scan goes on with those it has, or on
            // this thread if there are none.
            try { workers.emplace_back ([this] { work(); }); }
            catch (const std::system_error&) { break; }
        }
        if (workers.empty())
            work();
        for (auto& worker : workers)
            worker.join();

        // Saves what came in since the last periodic save. The workers have been joined, so
        // scanList needs no lock here.
        const auto count = merge (true);
        if (alive->load())
        {
            // Cleared before the final report, so that a callback which starts another scan is not
            // turned away.
            shared->scanning.store (false);
            report (alive, progress, "Scan complete (" + juce::String (count) + " plugins)", count, true);
        }
    }

    void work()
    {
        const auto total = (int) pending.size();
        while (alive->load())
        {
            if (shared->cancel.load())
                return;

            const auto index = nextIndex.fetch_add (1);
            if (index >= total)
                return;

            const auto& target = pending[(std::size_t) index];
            bool abandoned = false;
            const auto found = examine (target, abandoned);
            if (abandoned)
                return;   // the manager is going: neither blacklisted nor counted

            // Holds the count before this target, so the first to finish gets 0.
            const auto done = doneCount.fetch_add (1);
            int count = 0;
            {
                const std::lock_guard lock (scanMutex);
                int described = 0;
                for (const auto& description : found)
                {
                    if (described == kMaxDescriptionsPerFile)
                        break;
                    // Rejected descriptions don't count towards the limit per file.
                    if (! describesTheTarget (description, target))
                        continue;
                    scanList.addType (description);
                    ++described;
                }
                // Output that describes only other plug-ins is no usable description either.
                if (described == 0)
                    scanList.addToBlacklist (target.fileOrIdentifier);
                // Saves after every eighth target (done is 7, 15 and so on). Holding scanMutex
                // here also keeps two workers from writing the cache at once.
                count = merge ((done & 7) == 7);
            }

            // Reports every second target and the last: with five targets, the second, fourth and
            // fifth.
            if (done % 2 == 1 || done + 1 == total)
                report (alive, progress,
                        target.formatName + " (" + juce::String (done + 1) + "/" + juce::String (total) + "): "
                            + target.fileOrIdentifier.fromLastOccurrenceOf ("/", false, false),
                        count, false);
        }
    }

    /** A scanner runs the plug-in's code: what it prints may describe other files, or claim to be
        this product. Only descriptions of its own target are believed. */
    static bool describesTheTarget (const juce::PluginDescription& d, const ScanTarget& target)
    {
        return d.fileOrIdentifier == target.fileOrIdentifier
            && ! isSelfSulvoPlugin (d.name, d.manufacturerName, d.fileOrIdentifier);
    }

    /** Runs the scanner on one target; the descriptions it printed, empty when it failed. */
    juce::Array<juce::PluginDescription> examine (const ScanTarget& target, bool& abandoned)
    {
        ScannerProcess child (kMaxScanOutputBytes);
        if (! child.start ({ scanner.getFullPathName(), "--scan-plugin", target.formatName, target.fileOrIdentifier }))
            return {};

        // The unsigned difference stays right when the millisecond counter wraps: from 4294967000
        // to 704 it gives 1000.
        const auto startMs = juce::Time::getMillisecondCounter();
        while (child.waitAndRead (kPollMs))
        {
            // abandoned sets this case apart from a failed examination, whose empty result gets
            // the target blacklisted.
            if (! alive->load() || shared->cancel.load())
            {
                child.kill();
                abandoned = true;
                return {};
            }
            if (child.overflowed() || juce::Time::getMillisecondCounter() - startMs > kScannerTimeLimitMs)
            {
                child.kill();
                return {};
            }
        }

        // The limit is tested again because the last read, made as the child ends, can be the one
        // that exceeds it.
        if (! child.exitedCleanly() || child.overflowed())
            return {};
        return parseScanOutput (child.output());
    }

    /** Adds what the scan found to the manager's list and, when saving, writes the cache. */
    int merge (bool save)
    {
        if (! alive->load())
            return 0;

        // Callers hold scanMutex or have joined the workers. The copy is taken first, so the list
        // lock is held just for the additions.
        const auto found = scanList.getTypes();
        {
            const juce::ScopedLock lock (shared->listLock);
            for (const auto& description : found)
                shared->knownList.addType (description);
        }

        // Written from the scan's own list after the list lock is released, so readers don't wait
        // for the disk.
        if (save)
            if (const auto xml = scanList.createXml(); xml != nullptr && alive->load())
                writeTextAtomically (cacheFile, xml->toString());

        return scanList.getNumTypes();
    }
};
} // namespace

//==============================================================================================
PluginHostManager::PluginHostManager() : PluginHostManager (Setup {}) {}

// An empty File in the setup selects the default. The cache file's path must be set before the
// cache is loaded.
PluginHostManager::PluginHostManager (Setup setup)
    : dataDir (setup.dataDir != juce::File() ? setup.dataDir : userLibraryFolder()),
      scanner (setup.scanner != juce::File() ? setup.scanner : thisBinary().getSiblingFile (kScannerName)),
      targetFinder (std::move (setup.findTargets))
{
    shared->cacheFile = dataDir.getChildFile ("KnownPlugins.xml");
    loadCachedPlugins();
}

PluginHostManager::~PluginHostManager()
{
    // The flags go first, so the scan's threads stop reporting and merging. The thread is then
    // detached, since destroying a joinable std::thread ends the program.
    alive->store (false);
    shared->cancel.store (true);
    if (scanThread != nullptr && scanThread->joinable())
        scanThread->detach();
    closeAllEditors();
}

void PluginHostManager::loadCachedPlugins()
{
    const auto& file = shared->cacheFile;
    if (! file.existsAsFile() || file.getSize() > kMaxCacheBytes)
        return;

    if (const auto xml = parseUntrustedXml (file.loadFileAsString()))
    {
        // The list is built aside and moved in under the lock, so readers see the old list or the
        // complete new one.
        KnownPlugins cached;
        cached.recreateFromXml (*xml, kMaxCachedPlugins);
        const juce::ScopedLock lock (shared->listLock);
        shared->knownList = std::move (cached);
    }
}

juce::File PluginHostManager::getAppDataDir() const
{
    dataDir.createDirectory();
    return dataDir;
}

juce::AudioPluginFormatManager& PluginHostManager::getFormatManager()
{
    if (formatManager.getNumFormats() == 0)
        formatManager.addDefaultFormats();
    return formatManager;
}

void PluginHostManager::closeAllEditors()
{
    editorWindows.clear();
}

int PluginHostManager::runningScanCount()
{
    return scanThreadTally().count();
}

std::vector<ScanTarget> PluginHostManager::findScanTargets (bool audioUnitOnly)
{
    std::vector<ScanTarget> found;
    if (targetFinder != nullptr)
    {
        // A supplied finder replaces the formats' search, so the default formats are not created
        // for it.
        found = targetFinder (audioUnitOnly);
    }
    else
    {
        for (auto* format : getFormatManager().getFormats())
        {
            const auto name = format->getName();
            if (audioUnitOnly && ! name.containsIgnoreCase ("AudioUnit"))
                continue;
            for (const auto& file : format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, false))
                found.push_back ({ name, file });
        }
    }

    // Applies to a supplied finder's targets too. The identifier alone is tested, since no names
    // are known before the scan.
    found.erase (std::remove_if (found.begin(), found.end(),
                                 [] (const ScanTarget& t) { return isSelfSulvoPlugin ({}, {}, t.fileOrIdentifier); }),
                 found.end());
    return found;
}

void PluginHostManager::scanPluginsAsync (ProgressCallback progress, bool audioUnitOnly)
{
    // Tests and sets in one step, so two calls can't both start a scan.
    if (shared->scanning.exchange (true))
        return;

    // The previous scan has already cleared scanning, so this join is short. It is needed because
    // scanThread is replaced below and must not be joinable then.
    shared->cancel.store (false);
    if (scanThread != nullptr && scanThread->joinable())
        scanThread->join();

    auto run = std::make_shared<ScanRun>();
    {
        const juce::ScopedLock lock (shared->listLock);
        run->snapshot = shared->knownList.createXml();
    }
    run->shared = shared;
    run->alive = alive;
    run->cacheFile = getAppDataDir().getChildFile (shared->cacheFile.getFileName());
    run->scanner = scanner;

    // Ends the attempt with the list as it stands and calls progress directly, before
    // scanPluginsAsync returns.
    const auto useCachedList = [this, &progress]
    {
        shared->scanning.store (false);
        const auto count = withKnownList ([] (const KnownPlugins& list) { return list.getNumTypes(); });
        if (progress != nullptr)
            progress (cachedListMessage (count), count, true);
    };

    if (! scanner.existsAsFile())
        return useCachedList();

    run->targets = findScanTargets (audioUnitOnly);
    run->progress = std::move (progress);

    // Counted before the thread exists, so a scan that has just started can't be missed; a failed
    // start takes the count back.
    scanThreadTally().enter();
    try
    {
        scanThread = std::make_unique<std::thread> ([run] () mutable
        {
            run->coordinate();
            run.reset();   // the scan's state goes before the tally says this thread has ended
            scanThreadTally().leave();
        });
    }
    catch (const std::system_error&)
    {
        scanThreadTally().leave();
        // The callback was moved into the run, and useCachedList reads the local one, so it must
        // be moved back first.
        progress = std::move (run->progress);
        useCachedList();
    }
}

} // namespace pelun::sulvo
