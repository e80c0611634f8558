// Where the plug-in keeps and finds the user's files on Linux.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The user library: $XDG_DATA_HOME/Pelun Audio/Sulvo (default ~/.local/share). SULVO_DATA_DIR,
    when set, takes XDG_DATA_HOME's place here and in updateFolder(), so tests never touch a home.
    Not created here. */
juce::File userLibraryFolder();

/** The update service's folder: $XDG_DATA_HOME/Pelun/Sulvo, moved like userLibraryFolder(). */
juce::File updateFolder();

enum class UserFolder { music, desktop, documents, movies };

/** A folder of the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, default ~/.config), or
    its usual place under the home folder when the file does not name it. */
juce::File userFolder (UserFolder which);

/** A folder only this user may enter, created once per process (mode 0700) in $TMPDIR or /tmp;
    a file that does not exist when it cannot be created. */
juce::File privateTempFolder();

} // namespace pelun::sulvo
