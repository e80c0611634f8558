// The page's files from the bundle's UI folder and the virtual documents under "__sulvo/".
#pragma once

#include "editor/BridgeCore.h"
#include "io/PlatformFolders.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace pelun::sulvo
{

/** Content type of a file by the end of its name, ignoring case. */
juce::String guessMimeType (const juce::String& path);

/** The UI folder for a plug-in binary, first existing of: the binary's parent's parent
    "Resources/UI" (the VST3 bundle's "Contents/Resources/UI"), the binary's folder "UI" (the LV2
    bundle), the running application's "Contents/Resources/UI"; the first when none exists. */
juce::File resolveUiDirectory (const juce::File& moduleBinary);

/** Percent-decodes once: "%2e" becomes ".", "%252e" becomes "%2e"; a malformed escape stays as
    it is. Bytes, not text: a decoded NUL stays visible to the caller. */
std::string percentDecode (std::string_view text);

/** Where the virtual documents that do not come from the library folder are read. */
struct PageDocumentSources
{
    std::function<juce::String()> hostPatchState;                                   // "" when unset
    std::function<juce::String (const juce::String& moduleId)> pluginStateBase64;   // "" when unset
    std::function<juce::var()> pluginList;                                          // "[]" when unset
};

/** Serves every request of the page, on the message thread. The UI folder and the library files
    are looked up afresh for every request; nothing is cached and nothing is created. */
class PageResourceProvider
{
public:
    explicit PageResourceProvider (PageDocumentSources sources = {}, juce::File moduleBinary = getCurrentModuleBinaryFile());

    /** The request's path relative to the page root, as sent (escapes still in it). */
    std::optional<BridgeResource> serveResource (const juce::String& path);

    juce::File resolveUiDirectory() const { return pelun::sulvo::resolveUiDirectory (moduleBinary); }

    /** The import waiting for the page: served once as "__sulvo/imported-act.json", then emptied. */
    juce::String pendingImportJson;

private:
    std::optional<BridgeResource> serveVirtualDocument (const juce::String& path);
    std::optional<BridgeResource> serveUiFile (const std::string& relativePath) const;

    PageDocumentSources sources;
    juce::File moduleBinary;
};

} // namespace pelun::sulvo
