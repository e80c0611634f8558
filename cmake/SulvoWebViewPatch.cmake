# JUCE 7.0.5's Linux web view, made fit to live inside a host:
# - The "Webview" thread polled its pipes with a timeout of 0 in a loop, burning a whole core for as
#   long as a browser existed. It now sleeps in poll() until the child writes or the browser's
#   closing writes to the thread's control pipe, and its wait for the message thread to take one of
#   the child's commands is ended by that closing too, not by waking every few milliseconds.
# - Inside a plug-in (any program without a JUCE application) the web engine ran in a forked copy of
#   the host: GTK and WebKit started there could wait forever on a lock that another of the host's
#   threads held at the fork (seen with the sanitizers' allocator), and the copy left through
#   exit(), running the host's exit handlers and static destructors a second time. The child now
#   executes sulvo-webview, found beside the binary that holds JUCE (the plug-in's shared object
#   in a bundle, a test program in the build tree), a fresh process that only runs the engine.
#   Without the helper the copy runs the engine itself as before, and leaves through _exit().
# - A web engine that crashed left the editor unable to close (below).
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
        WITH    [=[                result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), -1);]=]

        # The child's command line is made before fork(): a forked copy of a threaded process may
        # only call what is safe after fork until it execs.
        REPLACE [=[
        auto pid = fork();
        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);

            StringArray arguments;

            arguments.add (File::getSpecialLocation (File::currentExecutableFile).getFullPathName());]=]
        WITH    [=[
        const auto self = File::getSpecialLocation (File::currentExecutableFile);
        const auto helper = self.getSiblingFile ("sulvo-webview");
        const bool runsHelper = helper.existsAsFile();
        const bool execs = runsHelper || JUCEApplicationBase::isStandaloneApp();

        StringArray arguments;

        arguments.add ((runsHelper ? helper : self).getFullPathName());]=]

        REPLACE [=[
            argv.push_back (nullptr);

            if (JUCEApplicationBase::isStandaloneApp())
                execv (arguments[0].toRawUTF8(), (char**) argv.data());
            else
                juce_gtkWebkitMain (arguments.size(), (const char**) argv.data());

            exit (0);
        }]=]
        WITH    [=[
            argv.push_back (nullptr);

        auto pid = fork();
        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);

            if (execs)
                execv (argv[0], (char**) argv.data());
            else
                juce_gtkWebkitMain (arguments.size(), (const char**) argv.data());

            _exit (0);
        }]=]

        # The child handed its window to the embedder while the window's creation and its embedding
        # info were still in the child's own request buffer. The embedder then asked the X server
        # for a window it did not know yet: its request for the window's events failed, the "mapped"
        # flag that followed was never heard of, and the page stayed unmapped and the editor black
        # (seen about once in three hundred starts under load). The child now waits until the
        # server has processed its requests before it names the window.
        REPLACE [=[
        auto wID = (unsigned long) WebKitSymbols::getInstance()->juce_gtk_plug_get_id ((GtkPlug*) plug);
]=]
        WITH    [=[
        auto wID = (unsigned long) WebKitSymbols::getInstance()->juce_gtk_plug_get_id ((GtkPlug*) plug);

        {
            DynamicLibrary gtk ("libgtk-3.so");
            using GetDisplay = void* (*) ();
            using SyncDisplay = void (*) (void*);
            auto* getDisplay = reinterpret_cast<GetDisplay> (gtk.getFunction ("gdk_display_get_default"));
            auto* syncDisplay = reinterpret_cast<SyncDisplay> (gtk.getFunction ("gdk_display_sync"));

            if (getDisplay != nullptr && syncDisplay != nullptr)
                if (auto* display = getDisplay())
                    syncDisplay (display);
        }
]=]

        # A pipe whose other end has closed reads 0 bytes for ever: the reader looped on it without
        # end, and the browser's thread could then never be stopped (closing the editor hung).
        REPLACE [=[
            auto actual = read (inChannel, &dst[pos], static_cast<size_t> (len - pos));

            if (actual < 0)]=]
        WITH    [=[
            auto actual = read (inChannel, &dst[pos], static_cast<size_t> (len - pos));

            if (actual == 0)
            {
                if (responder != nullptr)
                    responder->receiverHadError();

                return;
            }

            if (actual < 0)]=]

        REPLACE [=[
    void receiverHadError() override
    {
        exit (-1);
    }]=]
        WITH    [=[
    void receiverHadError() override
    {
        _exit (-1);
    }]=]

        REPLACE [=[
    void receiverHadError() override {}]=]
        WITH    [=[
    void receiverHadError() override { signalThreadShouldExit(); }]=]

        # A child that died by a signal (a crash of the web engine) never counts as exited: the
        # reaping loop then killed and waited for it again without end. It is now reaped once,
        # however it ended, and one that is still running after 1.5 s is killed.
        REPLACE [=[
            int status = 0, result = 0;

            result = waitpid (childProcess, &status, WNOHANG);
            for (int i = 0; i < 15 && (! WIFEXITED(status) || result != childProcess); ++i)
            {
                Thread::sleep (100);
                result = waitpid (childProcess, &status, WNOHANG);
            }

            // clean-up any zombies
            status = 0;
            if (! WIFEXITED(status) || result != childProcess)
            {
                for (;;)
                {
                    kill (childProcess, SIGTERM);
                    waitpid (childProcess, &status, 0);

                    if (WIFEXITED (status))
                        break;
                }
            }]=]
        WITH    [=[
            int status = 0;
            auto result = waitpid (childProcess, &status, WNOHANG);

            for (int i = 0; i < 15 && result == 0; ++i)
            {
                Thread::sleep (100);
                result = waitpid (childProcess, &status, WNOHANG);
            }

            if (result == 0)
            {
                kill (childProcess, SIGKILL);

                while (waitpid (childProcess, &status, 0) < 0 && errno == EINTR) {}
            }]=]

        # Closing the editor while the engine's thread waited for the message thread to take one
        # of the child's commands hung the host: the message thread, inside the browser's
        # destructor, waited for that thread to end. The thread now gives up its wait once it is
        # told to stop, and a command that reaches the message thread after the browser began to
        # close finds it gone and does nothing.
        REPLACE [=[
        // wait until the command has executed on the message thread
        // this ensures that Pimpl can never be deleted while the
        // message has not been executed yet
        threadBlocker.wait (-1);]=]
        WITH    [=[
        threadBlocker.wait (-1);]=]

        # quit() asks the thread to stop before it wakes a wait: a command that arrives after the
        # ask is never posted, so the wake cannot come before the wait's reset and be lost.
        REPLACE [=[
        threadBlocker.reset();
]=]
        WITH    [=[
        threadBlocker.reset();

        if (threadShouldExit())
            return;
]=]

        REPLACE [=[
            signalThreadShouldExit();

            char ignore = 0;]=]
        WITH    [=[
            signalThreadShouldExit();
            threadBlocker.signal();

            char ignore = 0;]=]

        REPLACE [=[
        (new HandleOnMessageThread (this, cmd, params))->post();]=]
        WITH    [=[
        (new HandleOnMessageThread (this, cmd, params, open))->post();]=]

        REPLACE [=[
        HandleOnMessageThread (Pimpl* pimpl, const String& cmdToUse, const var& params)
            : owner (pimpl), cmdToSend (cmdToUse), paramsToSend (params)
        {}

        void messageCallback() override
        {
            owner->handleCommandOnMessageThread (cmdToSend, paramsToSend);
        }

        Pimpl* owner = nullptr;]=]
        WITH    [=[
        HandleOnMessageThread (Pimpl* pimpl, const String& cmdToUse, const var& params, std::shared_ptr<bool> isOpen)
            : owner (pimpl), cmdToSend (cmdToUse), paramsToSend (params), open (std::move (isOpen))
        {}

        void messageCallback() override
        {
            if (*open)
                owner->handleCommandOnMessageThread (cmdToSend, paramsToSend);
        }

        Pimpl* owner = nullptr;
        std::shared_ptr<bool> open;]=]

        REPLACE [=[
    void quit()
    {
        if (! webKitIsAvailable)
            return;
]=]
        WITH    [=[
    void quit()
    {
        *open = false;

        if (! webKitIsAvailable)
            return;
]=]

        REPLACE [=[
    WaitableEvent threadBlocker;
    std::vector<pollfd> pfds;]=]
        WITH    [=[
    WaitableEvent threadBlocker;
    std::shared_ptr<bool> open = std::make_shared<bool> (true);   // read and cleared on the message thread only
    std::vector<pollfd> pfds;]=])
endblock()
