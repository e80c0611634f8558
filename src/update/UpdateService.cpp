// The update state, its file and the version check.
#include "update/UpdateService.h"
#include "update/UpdateCheckWorker.h"
#include "update/InstallerDownloadWorker.h"
#include "io/AtomicFileWriter.h"
#include "io/JsonInput.h"

namespace pelun
{

using namespace update_rules;

// Holds the update state in memory, mirrors it to the state file and hands checks and downloads to
// two workers. A check's thread fetches JSON through getJsonFromApi and passes the read answer to
// applyVersionAnswer, which replaces the state, saves it and raises the revision. Texts and the
// build number are guarded by stateLock, since the message thread reads them while a check may
// write; flags and counters are atomics. Saving takes saveLock first and stateLock inside it, an
// order new code must keep.
UpdateService::UpdateService() : UpdateService (UpdateSettings::product())
{
}

// downloadUrl reads the settings member, not the parameter, which has been moved from by then.
// This relies on settings being declared before downloadUrl.
UpdateService::UpdateService (UpdateSettings settingsToUse)
    : settings (std::move (settingsToUse)),
      downloadUrl (settings.downloadPage)
{
    checkWorker = std::make_unique<UpdateCheckWorker> (*this);
    downloadWorker = std::make_unique<InstallerDownloadWorker> (*this);
    // Loaded before any check starts, so older values from the file cannot overwrite a fresh
    // answer. It also sets the autoCheck flag tested next.
    loadUpdateStateFromDisk();
    if (autoCheck.load() && settings.automaticChecks)
        startAutomaticCheck();
}

UpdateService::~UpdateService()
{
    // Both threads must have ended before the state goes away, because the check's thread writes
    // it through its reference to this service.
    downloadWorker->shutDown();
    downloadWorker.reset();
    checkWorker->shutDown();
    checkWorker.reset();
}

juce::String UpdateService::getInstalledVersionLabel()
{
    return "v" + juce::String (kInstalledVersion) + " (Build " + juce::String (kInstalledBuild) + ")";
}

juce::String UpdateService::getLatestVersionString() const
{
    // The returned copy is made before the lock is released, so a check cannot replace the text
    // halfway through.
    const juce::ScopedLock sl (stateLock);
    return latestVersion;
}

int UpdateService::getLatestBuildNumber() const
{
    const juce::ScopedLock sl (stateLock);
    return latestBuild;
}

juce::String UpdateService::getLatestReleaseNotes() const
{
    const juce::ScopedLock sl (stateLock);
    return releaseNotes;
}

juce::String UpdateService::getUpdateDownloadUrl() const
{
    const juce::ScopedLock sl (stateLock);
    return downloadUrl;
}

juce::String UpdateService::getLatestVersionDisplayLabel() const
{
    // One lock for both values keeps version and build from the same answer. Build 40 of 1.2.0
    // reads "v1.2.0 (Build 40)"; a build of 0 leaves the bracket out.
    const juce::ScopedLock sl (stateLock);
    auto label = "v" + latestVersion;
    if (latestBuild > 0)
        label << " (Build " << latestBuild << ")";
    return label;
}

void UpdateService::setAutoCheckUpdates (bool enabled)
{
    // Set before saving, since the save reads the flag back from here.
    autoCheck = enabled;
    saveUpdateStateToDisk();
    bumpRevision();
    // Triggering during a running check would replace its pending callback with an empty one, and
    // whoever asked for that check would hear nothing.
    if (enabled && ! checking.load() && settings.automaticChecks)
        startAutomaticCheck();
}

void UpdateService::checkForUpdatesNowAsync (std::function<void (const UpdateCheckResult&)> callback)
{
    checkWorker->trigger (std::move (callback));
}

void UpdateService::startAutomaticCheck()
{
    checkWorker->trigger (nullptr);
}

void UpdateService::startInstallerDownloadAsync (std::function<void (const InstallerDownloadResult&)> callback)
{
    downloadWorker->trigger (std::move (callback));
}

void UpdateService::cancelInstallerDownload()
{
    downloadWorker->cancel();
}

juce::File UpdateService::getUpdatesDownloadDir() const
{
    const auto folder = getPelunAppDataDir().getChildFile ("Updates");
    folder.createDirectory();   // a failure shows when the file is opened
    return folder;
}

UpdateService::DownloadSource UpdateService::getDownloadSource() const
{
    // All five values are copied under one lock, so an address cannot be paired with the checksum
    // of another answer.
    const juce::ScopedLock sl (stateLock);
    return { directInstallerUrl, directInstallerSha512, downloadUrl, latestVersion, latestBuild };
}

juce::File UpdateService::getPelunAppDataDir() const
{
    settings.dataFolder.createDirectory();   // a failure shows when the file is written
    return settings.dataFolder;
}

juce::String UpdateService::unreachableText() const
{
    return "Could not reach " + hostOf (settings.apiBase) + ". Check your internet or host firewall settings.";
}

juce::var UpdateService::getJsonFromApi (const juce::String& path, AbortableGet& request) const
{
    AbortableGet::Options options;
    options.connectionTimeoutMs = 6000;
    options.plainHttpAllowed = settings.plainHttpAllowed;
    options.extraHeaders = "Accept: application/json\r\n";
    // Set before the request opens, so connecting counts towards the limit as well as reading; it
    // lasts until this method returns.
    const AbortableGet::ScopedDeadline deadline (request, settings.checkDeadlineMs);
    int status = 0;
    auto* stream = request.open (settings.apiBase + path, options, status);
    // The void result fails in readVersionAnswer, which the check's thread reports as the
    // unreachable text.
    if (stream == nullptr)
        return {};
    const auto text = AbortableGet::readText (*stream, kMaxAnswerBytes);
    request.close();
    // A stream cut at the deadline ends like a whole one: what came is not the answer.
    if (! text.has_value() || request.timedOut())
        return {};
    return sulvo::parseUntrustedJson (*text).value;
}

void UpdateService::updateVersionInfoFromResponse (const juce::var& answer)
{
    if (const auto read = readVersionAnswer (answer, settings.defaultDmgUrl))
        applyVersionAnswer (*read);
}

void UpdateService::applyVersionAnswer (const VersionAnswer& answer)
{
    const auto installer = chooseInstallerPair (answer);
    // Without a version nothing is touched, not even the addresses, and the revision stays as it
    // was.
    if (answer.latestVersion.isEmpty())
        return;

    const bool available = isNewerThanInstalled (answer.latestVersion, answer.latestBuild);
    {
        const juce::ScopedLock sl (stateLock);
        latestVersion = answer.latestVersion;
        latestBuild = answer.latestBuild;
        releaseNotes = answer.releaseNotes;
        // An empty address keeps the earlier one, at first the download page from the settings.
        if (answer.downloadUrlMac.isNotEmpty())
            downloadUrl = answer.downloadUrlMac;
        if (installer.url.isNotEmpty())
            directInstallerUrl = installer.url;
        // Replaced even when empty, so that a new address without a hash does not inherit the
        // previous installer's.
        directInstallerSha512 = installer.sha512;
    }
    updateAvailable = available;
    // Outside the lock above, so readers do not wait for the disk.
    saveUpdateStateToDisk();
    // Raised last: a reader who sees the new number finds the new values in place.
    bumpRevision();
}

UpdateCheckResult UpdateService::currentStateAsResult() const
{
    UpdateCheckResult result;
    result.success = true;
    result.updateAvailable = updateAvailable.load();
    const juce::ScopedLock sl (stateLock);
    result.latestVersion = latestVersion;
    result.latestBuild = latestBuild;
    result.releaseNotes = releaseNotes;
    return result;
}

void UpdateService::loadUpdateStateFromDisk()
{
    const auto file = getStateFile();
    // Our own file is one short line; anything this large is not it.
    if (! file.existsAsFile() || file.getSize() > (juce::int64) kMaxAnswerBytes)
        return;
    const auto stored = readStoredState (sulvo::parseUntrustedJson (file.loadFileAsString()).value);
    if (! stored.has_value())
        return;

    // Taken over even when the file names no version; the other values then keep their starting
    // defaults.
    autoCheck = stored->autoCheckUpdates;
    if (stored->latestVersion.isEmpty())
        return;
    {
        const juce::ScopedLock sl (stateLock);
        latestVersion = stored->latestVersion;
        latestBuild = stored->latestBuild;
        releaseNotes = stored->releaseNotes;
        if (stored->downloadUrl.isNotEmpty())
            downloadUrl = stored->downloadUrl;
        if (stored->directInstallerUrl.isNotEmpty())
            directInstallerUrl = stored->directInstallerUrl;
        directInstallerSha512 = stored->directInstallerSha512;
    }
    // Worked out afresh because the running program may have been updated since the save: a stored
    // 1.1.0 build 40 is an update for build 39, but no longer for build 40.
    updateAvailable = isNewerThanInstalled (stored->latestVersion, stored->latestBuild);
}

void UpdateService::saveUpdateStateToDisk()
{
    // Taken before the values are copied. Otherwise two threads could copy in one order and write
    // in the other, leaving the older state in the file.
    const std::lock_guard<std::mutex> saving (saveLock);
    StoredUpdateState state;
    state.autoCheckUpdates = autoCheck.load();
    {
        const juce::ScopedLock sl (stateLock);
        state.latestVersion = latestVersion;
        state.latestBuild = latestBuild;
        state.releaseNotes = releaseNotes;
        state.downloadUrl = downloadUrl;
        state.directInstallerUrl = directInstallerUrl;
        state.directInstallerSha512 = directInstallerSha512;
    }
    // A failed write is not reported: the old file stays whole and the state lives on in memory.
    sulvo::writeTextAtomically (getPelunAppDataDir().getChildFile (kStateFileName), writeStoredState (state));
}

} // namespace pelun
