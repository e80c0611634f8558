// The update service: the installed version, what the maker's web service last said about the
// newest one, kept in a small state file, version checks and the installer download.
#pragma once

#include "update/AbortableGet.h"
#include "update/UpdateRules.h"
#include "update/UpdateSettings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace pelun
{

/** The outcome of a version check; on failure everything but the error message stays empty. */
struct UpdateCheckResult
{
    bool success = false;
    bool updateAvailable = false;
    juce::String latestVersion;
    int latestBuild = 0;
    juce::String releaseNotes;
    juce::String errorMessage;
};

/** The outcome of an installer download. */
struct InstallerDownloadResult
{
    bool success = false;
    bool cancelled = false;
    juce::File file;                 // the final installer on success
    juce::String errorMessage;
    bool checksumVerified = false;   // success, with a known 128-digit SHA-512 that matched
};

class UpdateCheckWorker;
class InstallerDownloadWorker;

/** Built, used and destroyed on the message thread; callbacks run there. */
class UpdateService
{
public:
    static constexpr const char* kInstalledVersion = update_rules::kInstalledVersion;
    static constexpr int kInstalledBuild = update_rules::kInstalledBuild;
    static constexpr const char* kProduct = "sulvo";
    static constexpr const char* kStateFileName = "update_state_v1.json";
    static constexpr const char* kVersionPath = "/v1/version?product=sulvo";

    /** Answers over this size count as failed checks. */
    static constexpr size_t kMaxAnswerBytes = size_t (1) << 20;

    /** The product's settings. */
    UpdateService();

    /** Reads the state file and, when auto-check is on and the settings allow it, starts a check. */
    explicit UpdateService (UpdateSettings settings);

    /** Stops the download, then the check; running requests are aborted, their callbacks dropped. */
    ~UpdateService();

    const UpdateSettings& getSettings() const noexcept { return settings; }

    static juce::String getInstalledVersionLabel();
    juce::String getLatestVersionString() const;
    int getLatestBuildNumber() const;
    juce::String getLatestReleaseNotes() const;
    juce::String getUpdateDownloadUrl() const;
    juce::String getLatestVersionDisplayLabel() const;

    bool isUpdateAvailable() const noexcept { return updateAvailable.load(); }
    bool isAutoCheckUpdatesEnabled() const noexcept { return autoCheck.load(); }
    bool isCheckingUpdates() const noexcept { return checking.load(); }
    bool isDownloadingUpdate() const noexcept { return downloading.load(); }
    float getDownloadProgress() const noexcept { return downloadProgress.load(); }
    juce::int64 getDownloadedBytes() const noexcept { return downloadedBytes.load(); }
    juce::int64 getTotalDownloadBytes() const noexcept { return totalDownloadBytes.load(); }

    /** Rises by one on every change of the update state; readers compare it with a value they saw. */
    juce::int64 getStateRevision() const noexcept { return revision.load(); }

    /** Stores the flag, writes the state file; switched on while no check runs, starts one. */
    void setAutoCheckUpdates (bool enabled);

    /** Starts a check; the callback later runs on the message thread with its result. A check
        started while another runs waits up to 1500 ms for it: when it has not ended by then, only
        the new callback runs, with the running check's result. */
    void checkForUpdatesNowAsync (std::function<void (const UpdateCheckResult&)> callback);

    /** A check whose outcome reaches the page only through the state and the revision. */
    void startAutomaticCheck();

    /** Downloads the newest installer into the "Updates" folder; a running download is cancelled
        first. The callback later runs on the message thread. */
    void startInstallerDownloadAsync (std::function<void (const InstallerDownloadResult&)> callback);

    /** Asks a running download to stop; returns at once. */
    void cancelInstallerDownload();

    /** The update data folder, created when missing. */
    juce::File getPelunAppDataDir() const;

    /** "Updates" in the update data folder, created when missing. */
    juce::File getUpdatesDownloadDir() const;

    juce::File getStateFile() const { return settings.dataFolder.getChildFile (kStateFileName); }

    /** Applies a version answer that names a latest version; anything else changes nothing. */
    void updateVersionInfoFromResponse (const juce::var& answer);

    /** GET of the API base followed by path; the parsed answer, or void when no stream opened or
        the answer is over kMaxAnswerBytes, broken off or not JSON (or nested too deeply). */
    juce::var getJsonFromApi (const juce::String& path, AbortableGet& request) const;

    static bool isRemoteVersionNewer (const juce::String& current, const juce::String& remote)
    {
        return update_rules::isRemoteVersionNewer (current, remote);
    }

private:
    friend class UpdateCheckWorker;
    friend class InstallerDownloadWorker;

    void loadUpdateStateFromDisk();
    void saveUpdateStateToDisk();
    void applyVersionAnswer (const update_rules::VersionAnswer& answer);
    UpdateCheckResult currentStateAsResult() const;
    void bumpRevision() noexcept { ++revision; }
    juce::String unreachableText() const;

    /** What a download starts from, read under the state lock. */
    struct DownloadSource
    {
        juce::String directUrl, directSha512, downloadUrl, latestVersion;
        int latestBuild = 0;
    };
    DownloadSource getDownloadSource() const;

    const UpdateSettings settings;

    std::mutex saveLock;   // one writer at a time, each with the newest values
    mutable juce::CriticalSection stateLock;
    juce::String latestVersion { kInstalledVersion };
    int latestBuild = kInstalledBuild;
    juce::String releaseNotes;
    juce::String downloadUrl;
    juce::String directInstallerUrl;
    juce::String directInstallerSha512;

    std::atomic<bool> updateAvailable { false };
    std::atomic<bool> autoCheck { true };
    std::atomic<bool> checking { false };
    std::atomic<bool> downloading { false };
    std::atomic<float> downloadProgress { 0.0f };
    std::atomic<juce::int64> downloadedBytes { 0 };
    std::atomic<juce::int64> totalDownloadBytes { 0 };
    std::atomic<juce::int64> revision { 1 };

    std::unique_ptr<UpdateCheckWorker> checkWorker;
    std::unique_ptr<InstallerDownloadWorker> downloadWorker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateService)
};

} // namespace pelun
