# JUCE 7.0.5's Linux web view, made fit to live inside a host:
# - The "Webview" thread polled its pipes with a timeout of 0 in a loop, burning a whole core for as
#   long as a browser existed. It now waits up to 10 ms, which still takes the child's messages
#   (page loads, navigation decisions) well within a frame.
# - Inside a plug-in the web engine runs in a forked copy of the host, which left through exit():
#   that ran the host's exit handlers and static destructors in the copy (a host's own clean-up of
#   files and child processes, twice). A forked copy of a threaded process leaves through _exit().
#
# The copy lives at one path shared by every build tree of this source folder, not inside each
# tree: the patched module includes its own files by absolute path, so a per-tree copy would give
# each tree a different text and the sanitizer tree would compile JUCE again instead of taking it
# from ccache.
include (SulvoJucePatch)

set (SULVO_SHARED_JUCE_PATCHED_DIR "${CMAKE_SOURCE_DIR}/build-shared/juce-patched" CACHE PATH
     "Where the JUCE modules that every build tree compiles alike are patched")

block()
    set (SULVO_JUCE_PATCHED_DIR "${SULVO_SHARED_JUCE_PATCHED_DIR}")
    sulvo_patch_juce_module (juce_gui_extra
        FILE native/juce_linux_X11_WebBrowserComponent.cpp
        REPLACE [=[                result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 0);]=]
        WITH    [=[                result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 10);]=]

        REPLACE [=[
                juce_gtkWebkitMain (arguments.size(), (const char**) argv.data());

            exit (0);]=]
        WITH    [=[
                juce_gtkWebkitMain (arguments.size(), (const char**) argv.data());

            _exit (0);]=])
endblock()
