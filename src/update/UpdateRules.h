// The update service's decisions as pure functions: versions, answers, the state file's shape,
// the installer to fetch and its file names.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace pelun::update_rules
{

inline constexpr const char* kInstalledVersion = "1.1.0";
inline constexpr int kInstalledBuild = 39;

/** Whether remote is a newer version than current: the first three dot-separated parts compare
    as the framework reads a leading integer (0 when a part has none); later parts are ignored. */
bool isRemoteVersionNewer (const juce::String& current, const juce::String& remote);

/** The availability of version/build against the installed 1.1.0 build 39. */
bool isNewerThanInstalled (const juce::String& version, int build);

/** The keys of a version answer, trimmed, with their defaults for absent keys. */
struct VersionAnswer
{
    bool ok = false;
    juce::String latestVersion;
    int latestBuild = 0;
    juce::String releaseNotes;
    juce::String downloadUrlMac;
    juce::String installerPkgUrlMac;
    juce::String sha512PkgMac;
    juce::String sha512DmgMac;
};

/** Reads an answer; nothing when it is not an object or a known key holds the wrong type (a null
    counts as absent). An absent "download_url_mac" takes defaultDmgUrl. */
std::optional<VersionAnswer> readVersionAnswer (const juce::var& answer, const juce::String& defaultDmgUrl);

struct InstallerPair
{
    juce::String url, sha512;
};

/** The PKG pair when its address is known and it has a hash or the DMG has none; else the DMG pair. */
InstallerPair chooseInstallerPair (const VersionAnswer& answer);

/** The state file's values, trimmed. */
struct StoredUpdateState
{
    bool autoCheckUpdates = true;
    juce::String latestVersion;
    int latestBuild = 0;
    juce::String releaseNotes;
    juce::String downloadUrl;
    juce::String directInstallerUrl;
    juce::String directInstallerSha512;
};

/** Reads the state file's object; nothing when it is not an object or a key has the wrong type. */
std::optional<StoredUpdateState> readStoredState (const juce::var& state);

/** The state file's one line: the keys in their fixed order. */
juce::String writeStoredState (const StoredUpdateState& state);

/** The host part of an address, for the texts that name it. */
juce::String hostOf (const juce::String& url);

/** The installer to fetch: address, expected checksum (trimmed, lower case) and extension. */
struct InstallerChoice
{
    juce::String url, checksum, extension;
};

/** The direct address when known, else the download address; one that is not a ".pkg", ".dmg" or
    ".exe" becomes defaultPkgUrl without a checksum. */
InstallerChoice chooseInstaller (const juce::String& directUrl, const juce::String& directSha512,
                                 const juce::String& downloadUrl, const juce::String& defaultPkgUrl);

/** "Pelun-sulvo-Update-v" + the version's digits and dots (or "latest") + "-b" + build when above 0. */
juce::String installerBaseName (const juce::String& latestVersion, int latestBuild);

/** Whether a checksum text is long enough to be checked (SHA-512 as hex). */
inline bool isCheckableSha512 (const juce::String& checksum) { return checksum.length() == 128; }

} // namespace pelun::update_rules
