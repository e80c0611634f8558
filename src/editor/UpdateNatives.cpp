// The page's natives for web links and the update service: version checks, the installer
// download, the automatic-check setting and the update object.
#include "editor/NativeArgs.h"
#include "editor/SulvoMainComponent.h"
#include "editor/UpdateInfoVar.h"
#include "io/ProcessLauncher.h"
#include "update/UpdateService.h"

namespace pelun::sulvo
{

namespace
{
/** The address to hand to the desktop, or an empty text when it is not one to open. Only web
    addresses open; the desktop's opener is a shell script, so an address that holds white space,
    control characters or what a shell would read (quotes, backticks, "$", "\") opens nothing,
    even though it reaches the opener as one argument. */
juce::String openableWebAddress (const juce::String& given)
{
    const auto address = given.trim();
    if (! address.startsWithIgnoreCase ("https://") && ! address.startsWithIgnoreCase ("http://"))
        return {};
    for (const auto c : address)
        if (juce::CharacterFunctions::isWhitespace (c) || c < 0x20 || c == 0x7f
            || juce::String ("\"'`$\\").containsChar (c))
            return {};
    return address;
}

juce::var checkAnswer (const pelun::UpdateCheckResult& result)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("reachable", result.success);
    o->setProperty ("updateAvailable", result.updateAvailable);
    o->setProperty ("latestVersion", result.latestVersion);
    o->setProperty ("latestBuild", result.latestBuild);
    o->setProperty ("releaseNotes", result.releaseNotes);
    o->setProperty ("errorMessage", result.errorMessage);
    return juce::var (o);
}

juce::var downloadAnswer (const pelun::InstallerDownloadResult& result)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("success", result.success);
    o->setProperty ("cancelled", result.cancelled);
    o->setProperty ("filePath", result.file == juce::File() ? juce::String() : result.file.getFullPathName());
    o->setProperty ("errorMessage", result.errorMessage);
    return juce::var (o);
}

/** Adds the update object to an answer while the component that can build it still exists. */
void addStateWhileAlive (juce::var& answer, const juce::Component::SafePointer<SulvoMainComponent>& safe,
                         const pelun::UpdateService& service)
{
    if (safe.getComponent() != nullptr)
        answer.getDynamicObject()->setProperty ("state", buildUpdateInfoVar (service));
}
} // namespace

SulvoMainComponent::NativeEntries SulvoMainComponent::updateNatives()
{
    static constexpr NativeEntry natives[] {
        { "openExternalUrl", &SulvoMainComponent::openExternalUrl },
        { "checkForUpdates", &SulvoMainComponent::checkForUpdates },
        { "startUpdateDownload", &SulvoMainComponent::startUpdateDownload },
        { "cancelUpdateDownload", &SulvoMainComponent::cancelUpdateDownload },
        { "setAutoCheckUpdates", &SulvoMainComponent::setAutoCheckUpdates },
        { "getUpdateInfo", &SulvoMainComponent::getUpdateInfo },
    };
    return natives;
}

void SulvoMainComponent::openExternalUrl (const NativeArgs& args, const NativeCompletion& done)
{
    const auto address = openableWebAddress (args.getText (0));
    done (address.isNotEmpty() && openWithDesktop (*seams.launcher, address));
}

void SulvoMainComponent::checkForUpdates (const NativeArgs&, const NativeCompletion& done)
{
    // The service outlives this component (it is the engine's); its callbacks die with it.
    auto& service = updates();
    service.checkForUpdatesNowAsync ([safe = SafePointer<SulvoMainComponent> (this), &service, done]
                                     (const pelun::UpdateCheckResult& result)
    {
        auto answer = checkAnswer (result);
        addStateWhileAlive (answer, safe, service);
        done (answer);
    });
}

void SulvoMainComponent::startUpdateDownload (const NativeArgs&, const NativeCompletion& done)
{
    auto& service = updates();
    service.startInstallerDownloadAsync ([safe = SafePointer<SulvoMainComponent> (this), &service, done,
                                          launcher = seams.launcher] (const pelun::InstallerDownloadResult& result)
    {
        // Only an installer whose checksum was known and matched is started; any other stays on
        // disk for the user to judge.
        if (result.success && result.checksumVerified && result.file.existsAsFile())
            openWithDesktop (*launcher, result.file.getFullPathName());
        auto answer = downloadAnswer (result);
        addStateWhileAlive (answer, safe, service);
        done (answer);
    });
}

void SulvoMainComponent::cancelUpdateDownload (const NativeArgs&, const NativeCompletion& done)
{
    updates().cancelInstallerDownload();
    done (true);
}

void SulvoMainComponent::setAutoCheckUpdates (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        updates().setAutoCheckUpdates (args.getBool (0));
    done (buildUpdateInfoVar (updates()));
}

void SulvoMainComponent::getUpdateInfo (const NativeArgs&, const NativeCompletion& done)
{
    done (buildUpdateInfoVar (updates()));
}

} // namespace pelun::sulvo
