// Versions, answers, the state file's shape and installer names.
#include "update/UpdateRules.h"

#include <array>
#include <limits>

namespace pelun::update_rules
{

namespace
{
// Turns a version answer and the state file's object into typed values, decides whether a version
// is newer than the installed one, and picks the installer to fetch. Both readers put their object
// through one KeyReader and give back nothing once a known key held the wrong type. Versions
// compare as three numbers, so "1.2" counts as 1.2.0, and builds are compared only when those
// three are equal. No function keeps state between calls.
std::array<int, 3> leadingParts (const juce::String& version)
{
    // Empty parts count as parts, so "1..2" is 1, 0, 2.
    const auto parts = juce::StringArray::fromTokens (version.trim(), ".", "");
    std::array<int, 3> numbers {};
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        numbers[(size_t) i] = parts[i].getIntValue();
    return numbers;
}

/** A key's value when its type fits, nothing when absent or null (both read as void), and false
    through ok when the type is wrong. */
struct KeyReader
{
    // Only a reference: the var that holds the object must outlive the reader.
    const juce::DynamicObject& object;
    // Once false it stays false, so callers read every key first and test it a single time at the
    // end.
    bool ok = true;

    const juce::var* present (const char* key) const
    {
        const auto& value = object.getProperty (key);
        return value.isVoid() ? nullptr : &value;
    }

    juce::String text (const char* key, const juce::String& fallback = {})
    {
        if (const auto* value = present (key))
        {
            // A present but empty string is returned as empty; the fallback stands in only for an
            // absent or null key.
            if (value->isString())
                return value->toString().trim();
            ok = false;
        }
        return fallback;
    }

    bool flag (const char* key, bool fallback)
    {
        if (const auto* value = present (key))
        {
            if (value->isBool())
                return (bool) *value;
            ok = false;
        }
        return fallback;
    }

    int integer (const char* key)
    {
        if (const auto* value = present (key))
        {
            if (value->isInt())
                return (int) *value;
            if (value->isInt64())
            {
                // A whole number too wide for int is an error, not cut down: 3000000000 is above
                // 2147483647, so ok turns false and the caller drops the entire object.
                const auto wide = (juce::int64) *value;
                if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max())
                    return (int) wide;
            }
            ok = false;
        }
        return 0;
    }
};

bool endsWithInstallerExtension (const juce::String& url)
{
    // Looks at the end of the whole text, so an address ending in ".pkg?x=1" does not count as an
    // installer.
    return url.endsWithIgnoreCase (".pkg") || url.endsWithIgnoreCase (".dmg") || url.endsWithIgnoreCase (".exe");
}
} // namespace

bool isRemoteVersionNewer (const juce::String& current, const juce::String& remote)
{
    const auto mine = leadingParts (current), theirs = leadingParts (remote);
    // The first differing part decides, as a number and not as text: 1.10.0 is newer than 1.9.0
    // because 10 > 9. Equal versions are not newer.
    for (size_t i = 0; i < 3; ++i)
        if (mine[i] != theirs[i])
            return theirs[i] > mine[i];
    return false;
}

bool isNewerThanInstalled (const juce::String& version, int build)
{
    if (isRemoteVersionNewer (kInstalledVersion, version))
        return true;
    if (isRemoteVersionNewer (version, kInstalledVersion))
        return false;
    // Reached only with equal versions. Against 1.1.0 build 39, 1.1.0 build 40 is newer and build
    // 39 is not; 1.0.9 build 99 was already turned down above.
    return build >= kInstalledBuild + 1;
}

std::optional<VersionAnswer> readVersionAnswer (const juce::var& answer, const juce::String& defaultDmgUrl)
{
    const auto* object = answer.getDynamicObject();
    if (object == nullptr || answer.isArray())
        return std::nullopt;

    KeyReader keys { *object };
    VersionAnswer read;
    // This is the service's own word on its answer and an absent key means false; the returned
    // optional speaks only for the shape.
    read.ok = keys.flag ("ok", false);
    read.latestVersion = keys.text ("latest_version");
    read.latestBuild = keys.integer ("latest_build");
    read.releaseNotes = keys.text ("release_notes");
    // KeyReader trims values but not fallbacks, hence the trim here.
    read.downloadUrlMac = keys.text ("download_url_mac", defaultDmgUrl.trim());
    read.installerPkgUrlMac = keys.text ("installer_pkg_url_mac");
    read.sha512PkgMac = keys.text ("sha512_pkg_mac");
    read.sha512DmgMac = keys.text ("sha512_dmg_mac");
    if (! keys.ok)
        return std::nullopt;
    return read;
}

InstallerPair chooseInstallerPair (const VersionAnswer& answer)
{
    // Address and hash come from the same installer, or the later checksum comparison could not
    // match. With a PKG address but only a DMG hash, the DMG pair wins; with no hash at all, the
    // PKG goes out with an empty one.
    if (answer.installerPkgUrlMac.isNotEmpty() && (answer.sha512PkgMac.isNotEmpty() || answer.sha512DmgMac.isEmpty()))
        return { answer.installerPkgUrlMac, answer.sha512PkgMac };
    return { answer.downloadUrlMac, answer.sha512DmgMac };
}

std::optional<StoredUpdateState> readStoredState (const juce::var& state)
{
    const auto* object = state.getDynamicObject();
    if (object == nullptr || state.isArray())
        return std::nullopt;

    KeyReader keys { *object };
    StoredUpdateState read;
    read.autoCheckUpdates = keys.flag ("auto_check_updates", true);
    read.latestVersion = keys.text ("latest_version");
    read.latestBuild = keys.integer ("latest_build");
    read.releaseNotes = keys.text ("release_notes");
    read.downloadUrl = keys.text ("download_url");
    read.directInstallerUrl = keys.text ("direct_installer_url");
    read.directInstallerSha512 = keys.text ("direct_installer_sha512");
    if (! keys.ok)
        return std::nullopt;
    return read;
}

juce::String writeStoredState (const StoredUpdateState& state)
{
    // The var takes over the reference-counted object and frees it on return.
    auto* object = new juce::DynamicObject();
    juce::var holder (object);
    object->setProperty ("auto_check_updates", state.autoCheckUpdates);
    object->setProperty ("latest_version", state.latestVersion);
    object->setProperty ("latest_build", state.latestBuild);
    object->setProperty ("release_notes", state.releaseNotes);
    object->setProperty ("download_url", state.downloadUrl);
    object->setProperty ("direct_installer_url", state.directInstallerUrl);
    object->setProperty ("direct_installer_sha512", state.directInstallerSha512);
    return juce::JSON::toString (holder, true);
}

juce::String hostOf (const juce::String& url)
{
    return juce::URL (url).getDomain();
}

InstallerChoice chooseInstaller (const juce::String& directUrl, const juce::String& directSha512,
                                 const juce::String& downloadUrl, const juce::String& defaultPkgUrl)
{
    InstallerChoice choice { directUrl.isNotEmpty() ? directUrl : downloadUrl, directSha512.trim().toLowerCase(), {} };
    if (! endsWithInstallerExtension (choice.url))
    {
        // The checksum belonged to the address given up here; kept, it would be compared with a
        // different file.
        choice.url = defaultPkgUrl;
        choice.checksum = {};
    }
    choice.extension = choice.url.endsWithIgnoreCase (".exe") ? ".exe" : choice.url.endsWithIgnoreCase (".dmg") ? ".dmg" : ".pkg";
    return choice;
}

juce::String installerBaseName (const juce::String& latestVersion, int latestBuild)
{
    // Dropping everything but digits and dots also keeps path separators out of the file name.
    // "v1.2.0" with build 40 gives "Pelun-sulvo-Update-v1.2.0-b40".
    auto version = latestVersion.retainCharacters ("0123456789.");
    if (version.isEmpty())
        version = "latest";
    auto name = "Pelun-sulvo-Update-v" + version;
    if (latestBuild > 0)
        name << "-b" << latestBuild;
    return name;
}

} // namespace pelun::update_rules
