// sulvo-webview: the editor's web engine in a process of its own. JUCE's browser component starts
// it with "--juce-gtkwebkitfork-child" and the two pipe descriptors it talks over; it runs
// WebKitGTK until the component tells it to quit or the pipes close.
#include <juce_core/juce_core.h>

#include <cstring>

namespace juce
{
int juce_gtkWebkitMain (int argc, const char* argv[]);
}

int main (int argc, const char* argv[])
{
    if (argc < 4 || std::strcmp (argv[1], "--juce-gtkwebkitfork-child") != 0)
    {
        std::fputs ("sulvo-webview: started by the Sulvo editor only\n", stderr);
        return 2;
    }
    return juce::juce_gtkWebkitMain (argc, argv);
}
