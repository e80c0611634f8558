// Resource provider: page files confined to the UI folder, and the virtual documents.
#include "editor/PageResources.h"

#include "io/PlatformFolders.h"
#include "library/LibraryFolders.h"
#include "library/Packs.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>

namespace pelun::sulvo
{

namespace
{
const juce::String kJson = "application/json; charset=utf-8";
const juce::String kText = "text/plain; charset=utf-8";
const juce::String kPluginStatePrefix = "__sulvo/plugin-state/";

// Copies the bytes, so the resource outlives the buffer it was made from.
BridgeResource makeResource (const void* data, size_t size, const juce::String& mimeType)
{
    BridgeResource r;
    r.data.resize (size);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy (r.data.data(), data, size);
    r.mimeType = mimeType;
    return r;
}

// The length is counted in UTF-8 bytes, not characters, and leaves out the terminating NUL: "é"
// gives 2.
BridgeResource makeTextResource (const juce::String& text, const juce::String& mimeType)
{
    return makeResource (text.toRawUTF8(), text.getNumBytesAsUTF8(), mimeType);
}

/** A library document's bytes, or the fallback when it is missing, unreadable or empty. */
BridgeResource libraryDocument (const juce::File& file, const juce::String& fallback, const juce::String& mimeType)
{
    juce::MemoryBlock bytes;
    if (file.existsAsFile() && file.loadFileAsData (bytes) && bytes.getSize() > 0)
        return makeResource (bytes.getData(), bytes.getSize(), mimeType);
    return makeTextResource (fallback, mimeType);
}

// Resolves symbolic links and dot segments to an absolute path. The result is empty when the path
// does not exist or cannot be resolved, which callers treat as a refusal.
std::string realPath (const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath (path.c_str(), resolved) != nullptr ? std::string (resolved) : std::string();
}

/** Only plain names below the UI folder: no empty, "." or ".." segment, no backslash or NUL. */
bool isPlainRelativePath (const std::string& path)
{
    if (path.empty() || path.find ('\\') != std::string::npos || path.find ('\0') != std::string::npos)
        return false;
    // Walks the segments between slashes: "js/app.js" yields "js", then "app.js", and passes.
    // "a//b" and "a/" each yield an empty segment and fail, as does a leading slash.
    size_t start = 0;
    for (;;)
    {
        const auto end = path.find ('/', start);
        const auto segment = std::string_view (path).substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The value of one hex digit in either case, or -1, which tells percentDecode to leave the escape
// as it is.
int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::string percentDecode (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Both digits must lie inside the text, so a "%4" at the very end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size())
        {
            const int hi = hexValue (text[i + 1]), lo = hexValue (text[i + 2]);
            if (hi >= 0 && lo >= 0)
            {
                // "%2e" gives 2 * 16 + 14 = 46, the full stop. Skipping the two digits here and
                // the "%" in the loop step means decoded output is not scanned again.
                out.push_back ((char) (hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back (text[i]);
    }
    return out;
}

juce::String guessMimeType (const juce::String& path)
{
    struct Entry { const char* suffix; const char* type; };
    static constexpr Entry kTypes[] {
        { ".html", "text/html; charset=utf-8" },   { ".css", "text/css; charset=utf-8" },
        { ".js", "application/javascript; charset=utf-8" }, { ".json", "application/json; charset=utf-8" },
        { ".svg", "image/svg+xml" },                { ".png", "image/png" },
    };
    // No suffix in the table is the ending of another (".json" does not end in ".js"), so the
    // order of entries does not matter.
    for (const auto& entry : kTypes)
        if (path.endsWithIgnoreCase (entry.suffix))
            return entry.type;
    return "application/octet-stream";
}

juce::File resolveUiDirectory (const juce::File& moduleBinary)
{
    const auto candidates = bundleResourceFolders (moduleBinary, "UI");
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;
    // Callers get a path even when no folder exists; serveUiFile then fails to resolve it and
    // refuses the request. The candidate list must not be empty.
    return candidates[0];
}

PageResourceProvider::PageResourceProvider (PageDocumentSources s, juce::File binary)
    : sources (std::move (s)), moduleBinary (std::move (binary))
{
}

std::optional<BridgeResource> PageResourceProvider::serveResource (const juce::String& requested)
{
    auto raw = requested.toStdString();
    // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of
    // the file name. "/app.js?v=2" becomes "app.js" after the slash is dropped below.
    raw = raw.substr (0, raw.find ('?'));
    raw = raw.substr (0, raw.find ('#'));
    if (raw.empty() || raw == "/")
        raw = "/index.html";
    if (raw.front() == '/')
        raw.erase (0, 1);

    // Escapes are removed exactly once, here; what they decode to is checked like any other byte.
    const auto path = percentDecode (raw);
    // This refuses ".." anywhere, even inside a name such as "a..b.js", and applies to virtual
    // documents too. The text must be valid UTF-8 before a juce::String is built from it.
    if (path.find ("..") != std::string::npos || path.find ('\0') != std::string::npos
        || ! juce::CharPointer_UTF8::isValidString (path.data(), (int) path.size()))
        return std::nullopt;

    const auto text = juce::String::fromUTF8 (path.data(), (int) path.size());
    // An unknown name under "__sulvo/" falls through to the UI folder and is looked up there as a
    // file.
    if (text.startsWith ("__sulvo/"))
        if (auto document = serveVirtualDocument (text))
            return document;

    return serveUiFile (path);
}

std::optional<BridgeResource> PageResourceProvider::serveVirtualDocument (const juce::String& path)
{
    if (path == "__sulvo/saved-patches.json")      return libraryDocument (resolveSavedPatchesFile (false), "[]", kJson);
    if (path == "__sulvo/imported-patches.json")   return libraryDocument (resolveImportedPatchesFile (false), "[]", kJson);
    if (path == "__sulvo/favorites.json")          return libraryDocument (resolveFavoritesFile (false), "[]", kJson);
    if (path == "__sulvo/midi-mappings.json")      return libraryDocument (resolveMidiMappingsFile (false), "[]", kJson);
    // With no session saved the page gets an empty body, not "[]".
    if (path == "__sulvo/last-session.json")       return libraryDocument (resolveLastSessionFile (false), {}, kText);
    if (path == "__sulvo/installed-packs.json")    return makeTextResource (installedPacksJson (resolvePacksDir (false)), kJson);
    if (path == "__sulvo/plugin-list.json")
        return makeTextResource (sources.pluginList ? juce::JSON::toString (sources.pluginList(), true, 15) : juce::String ("[]"), kJson);
    if (path == "__sulvo/host-patch-state.json")
        return makeTextResource (sources.hostPatchState ? sources.hostPatchState() : juce::String(), kText);
    if (path.startsWith (kPluginStatePrefix))
    {
        // The id is everything after the prefix, already percent-decoded; it may be empty or
        // contain slashes.
        const auto moduleId = path.substring (kPluginStatePrefix.length());
        return makeTextResource (sources.pluginStateBase64 ? sources.pluginStateBase64 (moduleId) : juce::String(), kText);
    }
    if (path == "__sulvo/imported-act.json")
    {
        // Any request for this path uses up the import; a repeat gets an empty text, not a
        // refusal.
        const auto document = std::exchange (pendingImportJson, {});
        return makeTextResource (document, kText);
    }
    return std::nullopt;
}

std::optional<BridgeResource> PageResourceProvider::serveUiFile (const std::string& relativePath) const
{
    if (! isPlainRelativePath (relativePath))
        return std::nullopt;

    // Symbolic links are followed, but what they lead to must still lie inside the UI folder.
    const auto root = realPath (resolveUiDirectory().getFullPathName().toStdString());
    if (root.empty())
        return std::nullopt;
    const auto file = realPath (root + "/" + relativePath);
    struct stat info {};
    // Comparing with the slash included keeps a sibling out: for root "/b/UI", "/b/UI-old/x"
    // differs at the sixth character. A missing file resolves to an empty path and fails the
    // length test, and folders, pipes and devices fail the regular-file test.
    if (file.size() <= root.size() + 1 || file.compare (0, root.size() + 1, root + "/") != 0
        || ::stat (file.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    juce::MemoryBlock bytes;
    if (! juce::File (juce::String::fromUTF8 (file.data(), (int) file.size())).loadFileAsData (bytes))
        return std::nullopt;
    // The type follows the requested name, not the target of a symbolic link.
    return makeResource (bytes.getData(), bytes.getSize(), guessMimeType (juce::String::fromUTF8 (relativePath.data(), (int) relativePath.size())));
}

} // namespace pelun::sulvo
