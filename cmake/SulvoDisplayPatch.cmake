# JUCE 7.0.5's X11 layer, made fit for plug-in hosts:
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
# - Every window ticked its vertical-blank timer at the display's rate (100 Hz under a server that
#   names no rate) for as long as it lived, though the tick only draws pending repaints, calls the
#   peer's vertical-blank listeners and releases the drawing image a few seconds after the last
#   paint. An open editor whose page draws in its own process thus woke the plug-in's timer thread
#   and message thread a hundred times a second while nothing moved. The timer now stops once a tick
#   finds no repaint pending, no image held and no listener, and starts again at the next repaint,
#   exposure, move or vertical-blank attachment.
# - Asking whether a window was minimised read its window-manager state from the server, a round
#   trip on every Component::isShowing() of every component in it: the editor asks at each tick of
#   its timer. The state is now read once and read again only after the server reports that it
#   changed.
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
]=]

        FILE windows/juce_VBlankAttachement.cpp
        REPLACE [=[
            peer->addVBlankListener (this);
]=]
        WITH    [=[
            peer->addVBlankListener (this);
            // An empty repaint draws nothing but wakes a Linux window's sleeping vertical-blank
            // timer (the listener list is the framework's, shared by code built without this copy).
            peer->repaint ({});
]=]

        FILE native/juce_linux_Windowing.cpp
        REPLACE [=[
        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }
]=]
        WITH    [=[
        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        wakeVBlankTimer();
    }
]=]
        REPLACE [=[
            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + 3000)
                image = Image();
        }
]=]
        WITH    [=[
            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + 3000)
                image = Image();
        }

        bool hasNothingToDo() const
        {
            return regionsNeedingRepaint.isEmpty() && image.isNull()
                && XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) == 0;
        }
]=]
        REPLACE [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }
]=]
        WITH    [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        if (vBlankListeners.isEmpty() && (repainter == nullptr || repainter->hasNothingToDo()))
            vBlankManager.stopTimer();
    }

    void wakeVBlankTimer()
    {
        // Restarting a running timer would put its next tick off again, and a steady stream of
        // repaints would then never be drawn.
        if (! vBlankManager.isTimerRunning())
            updateVBlankTimer();
    }
]=]
        REPLACE [=[
    bool isMinimised() const override
    {
        return XWindowSystem::getInstance()->isMinimised (windowH);
    }
]=]
        WITH    [=[
    bool isMinimised() const override
    {
        auto* system = XWindowSystem::getInstance();

        // A round trip made elsewhere may have read the notification off the connection into
        // Xlib's queue, where it waits unhandled until the next event wakes the loop: while
        // anything waits there, the state is asked again.
        bool unreadEvents = false;
        {
            XWindowSystemUtilities::ScopedXLock xLock;
            if (auto* display = system->getDisplay())
                unreadEvents = X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0;
        }

        if (unreadEvents || ! knownMinimised.has_value())
            knownMinimised = system->isMinimised (windowH);

        return *knownMinimised;
    }

    void forgetMinimisedState() { knownMinimised.reset(); }
]=]
        REPLACE [=[
    ::Window windowH = {}, parentWindow = {};
]=]
        WITH    [=[
    ::Window windowH = {}, parentWindow = {};
    mutable std::optional<bool> knownMinimised;
]=]

        FILE native/x11/juce_linux_XWindowSystem.cpp
        REPLACE [=[
void XWindowSystem::propertyNotifyEvent (LinuxComponentPeer* peer, const XPropertyEvent& event) const
{
]=]
        WITH    [=[
void XWindowSystem::propertyNotifyEvent (LinuxComponentPeer* peer, const XPropertyEvent& event) const
{
    if (event.atom == atoms.state)
        peer->forgetMinimisedState();

]=])
endblock()
