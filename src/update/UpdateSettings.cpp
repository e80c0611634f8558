// The build's update settings.
#include "update/UpdateSettings.h"
#include "update/UpdateAddresses.h"
#include "io/PlatformFolders.h"

namespace pelun
{

#ifdef NDEBUG
// Fills the settings from the build's addresses and the platform's folder, with the API base
// checked while compiling and automatic checks left off inside the project's own programs.
static_assert (isAllowedApiBase (update_addresses::apiBase, true), "a release build asks its update service over https only");
#else
// Plain http passes here, but a path does not, because request paths are appended directly to the
// base.
static_assert (isAllowedApiBase (update_addresses::apiBase, false), "the update API base is a scheme and a host");
#endif

UpdateSettings UpdateSettings::product()
{
    UpdateSettings settings;
    settings.apiBase = update_addresses::apiBase;
    settings.downloadPage = update_addresses::downloadPage;
    settings.defaultDmgUrl = update_addresses::defaultDmgUrl;
    settings.defaultPkgUrl = update_addresses::defaultPkgUrl;
    settings.dataFolder = sulvo::updateFolder();
    settings.automaticChecks = ! isProjectProgramProcess();
    return settings;
}

bool isProjectProgramProcess()
{
    const auto name = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    // Case counts and the separator is required: "sulvo-scan" matches, "sulvo" alone does not.
    return name.startsWith ("sulvo-") || name.startsWith ("sulvo_");
}

} // namespace pelun
