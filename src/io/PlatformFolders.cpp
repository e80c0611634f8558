// XDG folders, the data folders and the private temporary folder.
#include "io/PlatformFolders.h"

#include <cstdlib>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace pelun::sulvo
{

namespace
{
// An unset variable and one set to nothing both come back as an empty text. An empty text is not
// an absolute path, so callers fall back to their default in either case.
juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String (juce::CharPointer_UTF8 (value)) : juce::String();
}

juce::File homeFolder()
{
    const auto home = environment ("HOME");
    return juce::File::isAbsolutePath (home) ? juce::File (home) : juce::File ("~");
}

/** An XDG base folder: the variable when it holds an absolute path (the XDG rule), else the default. */
juce::File xdgBase (const char* variable, const char* defaultBelowHome)
{
    const auto value = environment (variable);
    return juce::File::isAbsolutePath (value) ? juce::File (value) : homeFolder().getChildFile (defaultBelowHome);
}

// The override stands for the whole base folder, ".local/share" included: SULVO_DATA_DIR=/tmp/t
// puts the library in /tmp/t/Pelun Audio/Sulvo.
juce::File dataHome()
{
    const auto moved = environment ("SULVO_DATA_DIR");
    return juce::File::isAbsolutePath (moved) ? juce::File (moved) : xdgBase ("XDG_DATA_HOME", ".local/share");
}
} // namespace

std::vector<juce::File> systemDataFolders()
{
    std::vector<juce::File> folders;
    for (const auto& entry : juce::StringArray::fromTokens (environment ("XDG_DATA_DIRS"), ":", ""))
        if (juce::File::isAbsolutePath (entry))
            folders.emplace_back (entry);
    // The defaults apply only when no entry survived the test above: "share:/opt/share" yields
    // /opt/share alone, while "share" yields both defaults.
    if (folders.empty())
        folders = { juce::File ("/usr/local/share"), juce::File ("/usr/share") };
    return folders;
}

juce::File getCurrentModuleBinaryFile()
{
    Dl_info info {};
    // The loader is asked about this function's own address, so the function has to stay compiled
    // into the image whose path is wanted.
    if (::dladdr (reinterpret_cast<const void*> (&getCurrentModuleBinaryFile), &info) != 0 && info.dli_fname != nullptr)
    {
        const auto path = juce::String (juce::CharPointer_UTF8 (info.dli_fname));
        // The loader may report a relative name, which would depend on the current folder; that
        // case takes the fallback below.
        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// These are candidates only, and nothing here checks that they exist. For
// /p/S.vst3/Contents/x86_64-linux/S.so the first is /p/S.vst3/Contents/Resources/<name>.
std::array<juce::File, 3> bundleResourceFolders (const juce::File& moduleBinary, const juce::String& name)
{
    return {
        moduleBinary.getParentDirectory().getParentDirectory().getChildFile ("Resources").getChildFile (name),
        moduleBinary.getParentDirectory().getChildFile (name),
        juce::File::getSpecialLocation (juce::File::currentApplicationFile).getChildFile ("Contents/Resources").getChildFile (name),
    };
}

juce::File userLibraryFolder()
{
    return dataHome().getChildFile ("Pelun Audio").getChildFile ("Sulvo");
}

juce::File updateFolder()
{
    return dataHome().getChildFile ("Pelun").getChildFile ("Sulvo");
}

juce::File userFolder (UserFolder which)
{
    struct Entry { const char* key; const char* fallback; };
    // Rows are indexed by the value of UserFolder, so they must keep the enum's order, and a new
    // enumerator needs its row here.
    static constexpr Entry kEntries[] { { "XDG_MUSIC_DIR", "Music" }, { "XDG_DESKTOP_DIR", "Desktop" },
                                        { "XDG_DOCUMENTS_DIR", "Documents" }, { "XDG_VIDEOS_DIR", "Videos" } };
    const auto& entry = kEntries[(int) which];
    const auto home = homeFolder();

    juce::StringArray lines;
    xdgBase ("XDG_CONFIG_HOME", ".config").getChildFile ("user-dirs.dirs").readLines (lines);
    for (const auto& raw : lines)
    {
        const auto line = raw.trim();
        if (! line.startsWith (juce::String (entry.key) + "="))
            continue;
        // The file's format: KEY="$HOME/Folder" or KEY="/absolute/folder".
        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
        // Dropping the five characters of "$HOME" keeps the slash: "$HOME/Music" with home /home/u
        // becomes /home/u/Music. A value that is still not absolute is passed over and the search
        // goes on.
        if (value.startsWith ("$HOME"))
            value = home.getFullPathName() + value.substring (5);
        if (juce::File::isAbsolutePath (value))
            return juce::File (value);
    }
    return home.getChildFile (entry.fallback);
}

juce::File privateTempFolder()
{
    // Removed with what is left in it when the process (or the unloaded plug-in) ends: one is made
    // per process, and hosts start many, so any left behind would pile up in the shared /tmp.
    struct RemovedAtExit
    {
        juce::File folder;
        ~RemovedAtExit()
        {
            // When no folder could be made, the path is empty and nothing is deleted. The false
            // keeps the deletion from following symbolic links.
            if (folder.isDirectory())
                folder.deleteRecursively (false);
        }
    };
    // Built once, on the first call, even with several threads. The lambda returns its object in
    // place; a copy's destructor would delete the folder at once.
    static const RemovedAtExit made = []
    {
        const auto tmp = environment ("TMPDIR");
        const auto base = juce::File::isAbsolutePath (tmp) ? juce::File (tmp) : juce::File ("/tmp");
        // mkdtemp writes the chosen name over the X's, so it needs a text of its own that it may
        // change.
        auto pattern = base.getChildFile ("sulvo-XXXXXX").getFullPathName().toStdString();
        // mkdtemp makes a fresh folder with mode 0700 under a name nobody can have taken.
        if (::mkdtemp (pattern.data()) == nullptr)
            return RemovedAtExit {};
        return RemovedAtExit { juce::File (juce::String (juce::CharPointer_UTF8 (pattern.c_str()))) };
    }();
    return made.folder;
}

bool isRegularSampleFile (const juce::String& fullPath)
{
    struct stat info {};
    return fullPath.startsWithChar ('/') && ::stat (fullPath.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

} // namespace pelun::sulvo
