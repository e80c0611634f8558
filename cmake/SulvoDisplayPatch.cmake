# JUCE 7.0.5's X11 connection, made fit for hosts without a display:
# - With DISPLAY unset or empty, JUCE connected to ":0.0". A host that runs without a display (a
#   render server, a headless export, a CI job) thus joined whatever X server happened to sit there,
#   through the plug-in, and died with it. No connection is made now: the plug-in renders, saves and
#   restores as usual, and an editor gets no window, as when no server can be reached.
# - When the connection broke, Xlib's default handler ended the whole process from whichever thread
#   met the break, usually the plug-in's message thread while the host's threads still ran. Outside
#   a JUCE application the break of JUCE's own display is now survived: the process-wide handler
#   returns for that display (and passes every other display's break to the handler it replaced),
#   the display's exit handler returns too, Xlib then answers every call on it without touching the
#   socket, and the message thread stops watching the dead socket. Windows of that display show
#   nothing from then on. Not covered: a libX11 older than 1.8, which has no exit handler per
#   display.
#
# Like the web view's copy, this one is shared by every build tree of the source folder.
include (SulvoJucePatch)

block()
    set (SULVO_JUCE_PATCHED_DIR "${SULVO_SHARED_JUCE_PATCHED_DIR}")
    sulvo_patch_juce_module (juce_gui_basics
        FILE native/x11/juce_linux_XWindowSystem.cpp
        REPLACE [=[
    String displayName (getenv ("DISPLAY"));

    if (displayName.isEmpty())
        displayName = ":0.0";
]=]
        WITH    [=[
    String displayName (getenv ("DISPLAY"));

    if (displayName.isEmpty())
        return false;
]=]

        REPLACE [=[
//=============================== X11 - Keys ===================================
]=]
        WITH    [=[
//=============================== X11 - Lost connection ========================
namespace X11ConnectionLoss
{
    using ExitHandler    = void (*) (::Display*, void*);
    using SetExitHandler = void (*) (::Display*, ExitHandler, void*);

    static std::atomic<::Display*> watchedDisplay { nullptr };
    static std::atomic<bool> lost { false };
    static std::atomic<XIOErrorHandler> replacedHandler { nullptr };
    static bool unwatchedSocket = false;   // message thread only

    static int survive (::Display* display)
    {
        if (display != watchedDisplay.load())
        {
            const auto replaced = replacedHandler.load();
            return replaced != nullptr ? replaced (display) : 0;
        }

        lost = true;
        return 0;
    }

    static void stayAlive (::Display* display, void*)
    {
        lost = true;

        // Xlib takes the display's user lock before its handlers, meant to end the process, and
        // keeps it when they return: given back here, or every other thread that locks the display
        // (the one that deletes this object among them) would wait for it for ever.
        X11Symbols::getInstance()->xUnlockDisplay (display);
    }

    static void watch (::Display* display)
    {
        lost = false;
        unwatchedSocket = false;

        DynamicLibrary x11 ("libX11.so.6");
        auto* setExitHandler = reinterpret_cast<SetExitHandler> (x11.getFunction ("XSetIOErrorExitHandler"));

        // Without an exit handler per display Xlib exits after any handler returns.
        if (setExitHandler == nullptr)
            return;

        setExitHandler (display, stayAlive, nullptr);
        watchedDisplay = display;
        replacedHandler = X11Symbols::getInstance()->xSetIOErrorHandler (survive);
    }

    static void unwatch()
    {
        if (watchedDisplay.exchange (nullptr) == nullptr)
            return;

        auto* current = X11Symbols::getInstance()->xSetIOErrorHandler (replacedHandler.load());

        if (current != survive)
        {
            // Another handler took over after ours and passes other displays' breaks on to it:
            // that one stays, and this binary stays loaded, so that the handler it calls exists.
            X11Symbols::getInstance()->xSetIOErrorHandler (current);

            Dl_info self;

            if (dladdr (reinterpret_cast<void*> (survive), &self) != 0 && self.dli_fname != nullptr)
                dlopen (self.dli_fname, RTLD_NOW | RTLD_NODELETE);
        }
    }
}

//=============================== X11 - Keys ===================================
]=]

        REPLACE [=[
    // No X Server running
    if (display == nullptr)
        return false;
]=]
        WITH    [=[
    // No X Server running
    if (display == nullptr)
        return false;

    if (! JUCEApplicationBase::isStandaloneApp())
        X11ConnectionLoss::watch (display);
]=]

        REPLACE [=[
        X11Symbols::deleteInstance();
        xIsAvailable = false;
    }
}
]=]
        WITH    [=[
        X11ConnectionLoss::unwatch();
        X11Symbols::deleteInstance();
        xIsAvailable = false;
    }
}
]=]

        REPLACE [=[
    if (xIsAvailable)
    {
        destroyXDisplay();
]=]
        WITH    [=[
    if (xIsAvailable)
    {
        destroyXDisplay();
        X11ConnectionLoss::unwatch();
]=]

        # A broken connection reads as ready for ever: once Xlib has given it up, the message thread
        # stops polling it instead of spinning on it.
        REPLACE [=[
                                        [this] (int)
                                        {
                                            do
                                            {
                                                XEvent evt;

                                                {
                                                    XWindowSystemUtilities::ScopedXLock xLock;

                                                    if (! X11Symbols::getInstance()->xPending (display))
                                                        return;

                                                    X11Symbols::getInstance()->xNextEvent (display, &evt);
                                                }
]=]
        WITH    [=[
                                        [this] (int fd)
                                        {
                                            do
                                            {
                                                XEvent evt;
                                                bool pending = false;

                                                {
                                                    XWindowSystemUtilities::ScopedXLock xLock;
                                                    pending = X11Symbols::getInstance()->xPending (display) != 0;

                                                    if (pending)
                                                        X11Symbols::getInstance()->xNextEvent (display, &evt);
                                                }

                                                if (! pending)
                                                {
                                                    if (X11ConnectionLoss::lost && ! std::exchange (X11ConnectionLoss::unwatchedSocket, true))
                                                        LinuxEventLoop::unregisterFdCallback (fd);

                                                    return;
                                                }
]=]

        REPLACE [=[
        LinuxEventLoop::unregisterFdCallback (X11Symbols::getInstance()->xConnectionNumber (display));
]=]
        WITH    [=[
        if (! std::exchange (X11ConnectionLoss::unwatchedSocket, true))
            LinuxEventLoop::unregisterFdCallback (X11Symbols::getInstance()->xConnectionNumber (display));
]=])
endblock()
