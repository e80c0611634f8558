/*
 * Reads the update service's getters once and packs the values into a new dynamic object, which
 * the update natives answer with directly or nest under "state" in a check or download answer.
 */
#include "editor/UpdateInfoVar.h"

#include "update/UpdateService.h"

namespace pelun::sulvo
{

juce::var buildUpdateInfoVar (const UpdateService& service)
{
    // The bare pointer has no owner until the var at the end takes a counted reference; from then
    // on the last var to let go frees the object.
    auto* info = new juce::DynamicObject();
    info->setProperty ("versionLabel", UpdateService::getInstalledVersionLabel());
    info->setProperty ("appVersion", juce::String (UpdateService::kInstalledVersion));
    info->setProperty ("appBuild", UpdateService::kInstalledBuild);
    info->setProperty ("updateAvailable", service.isUpdateAvailable());
    info->setProperty ("latestVersion", service.getLatestVersionString());
    info->setProperty ("latestBuild", service.getLatestBuildNumber());
    info->setProperty ("latestLabel", service.getLatestVersionDisplayLabel());
    info->setProperty ("releaseNotes", service.getLatestReleaseNotes());
    info->setProperty ("updateDownloadUrl", service.getUpdateDownloadUrl());
    info->setProperty ("autoCheckUpdates", service.isAutoCheckUpdatesEnabled());
    info->setProperty ("checkingUpdates", service.isCheckingUpdates());
    info->setProperty ("downloadingUpdate", service.isDownloadingUpdate());
    info->setProperty ("downloadProgress", (double) service.getDownloadProgress());
    // Byte counts leave as doubles, which hold whole numbers exactly up to 2^53.
    info->setProperty ("downloadedBytes", (double) service.getDownloadedBytes());
    info->setProperty ("totalDownloadBytes", (double) service.getTotalDownloadBytes());
    return juce::var (info);
}

} // namespace pelun::sulvo
