// Where the plug-in keeps and finds the user's files on Linux.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace pelun::sulvo
{

/** The user library: $XDG_DATA_HOME/Pelun Audio/Sulvo (default ~/.local/share). SULVO_DATA_DIR,
    when set, takes XDG_DATA_HOME's place here and in updateFolder(), so tests never touch a home.
    Not created here. */
juce::File userLibraryFolder();

/** The system data folders of $XDG_DATA_DIRS in order, absolute entries only; the XDG default list
    (/usr/local/share, /usr/share) when the variable is unset or names none. */
std::vector<juce::File> systemDataFolders();

/** The loaded image (plug-in binary) that holds this code; the running executable when the
    dynamic loader cannot tell. */
juce::File getCurrentModuleBinaryFile();

/** Where a plug-in bundle keeps its resource folder `name`, in the order to try: the VST3 bundle's
    "Contents/Resources/<name>" (beside the binary's parent folder), the LV2 bundle's "<name>" beside
    the binary, the running application's "Contents/Resources/<name>". */
std::array<juce::File, 3> bundleResourceFolders (const juce::File& moduleBinary, const juce::String& name);

/** The update service's folder: $XDG_DATA_HOME/Pelun/Sulvo, moved like userLibraryFolder(). */
juce::File updateFolder();

enum class UserFolder { music, desktop, documents, movies };

/** A folder of the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, default ~/.config), or
    its usual place under the home folder when the file does not name it. */
juce::File userFolder (UserFolder which);

/** A folder only this user may enter, created once per process (mode 0700) in $TMPDIR or /tmp and
    removed with its contents when the process ends; a file that does not exist when it cannot be created. */
juce::File privateTempFolder();

/** Whether an absolute path names a regular file, links followed: the only kind a load or a bundle
    opens. FIFOs and devices would block the message thread or never end. */
bool isRegularSampleFile (const juce::String& fullPath);

} // namespace pelun::sulvo
