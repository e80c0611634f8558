// Where the update service asks, what it downloads by default and where it keeps its state.
#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace pelun
{

struct UpdateSettings
{
    juce::String apiBase;         // scheme and host of the maker's web service, no trailing path
    juce::String downloadPage;    // the maker's download page
    juce::String defaultDmgUrl;   // "download_url_mac" when an answer lacks it; download fallback
    juce::String defaultPkgUrl;   // installer when no usable address is known
    juce::File dataFolder;        // the update data folder; created when needed

    /** False: checks run only when asked for, never at construction or when auto-check is
        switched on. */
    bool automaticChecks = true;

    /** Whether addresses from the service's answers, and redirects, may be plain http: only a
        debugging build (or a test's loopback server) may; every other address must be https. */
#ifdef NDEBUG
    bool plainHttpAllowed = false;
#else
    bool plainHttpAllowed = true;
#endif

    /** The longest a version check may take, connection and answer together: a server that
        drips its answer must not hold the check for hours. */
    int checkDeadlineMs = 30000;

    /** The most an installer download takes when the server announces no length. */
    juce::int64 maxInstallerBytes = juce::int64 (2) << 30;

    /** The build's addresses and the platform's update folder. Automatic checks are off inside
        the project's own programs (sulvo-host, sulvo-scan, the test programs), which load the
        product's code, bundles included, and must never reach the maker's service by themselves. */
    static UpdateSettings product();
};

/** Whether a build may ask an API base: scheme and host only, and https unless debugging. The
    answer names the installer and its checksum, so this address is the trust anchor. */
constexpr bool isAllowedApiBase (std::string_view base, bool releaseBuild) noexcept
{
    constexpr std::string_view https = "https://", http = "http://";
    const bool isHttps = base.substr (0, https.size()) == https;
    const bool isHttp = base.substr (0, http.size()) == http;
    if (! isHttps && ! (isHttp && ! releaseBuild))
        return false;
    const auto host = base.substr (isHttps ? https.size() : http.size());
    return ! host.empty() && host.find_first_of ("/?#") == std::string_view::npos;
}

/** Whether this process is one of the project's own programs rather than a user's host. */
bool isProjectProgramProcess();

} // namespace pelun
