// An X server of the test process's own, for suites that open windows.
#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace pelun::sulvo::test
{

/** Starts Xvfb once per process (-displayfd, so parallel test processes never pick the same
    display), points DISPLAY at it and installs an X error handler: without a window manager JUCE
    asks for atoms that Xvfb has not made, and Xlib's default handler would end the process.
    Call it before anything opens a window; JUCE reads DISPLAY once, when it first connects.
    Returns an empty text when the server runs, else why it could not start. The server dies with
    the process, also when the process crashes. */
juce::String startVirtualDisplay();

/** The display's name (":N"), empty before a successful start. */
juce::String virtualDisplayName();

/** An X server apart from the process's own, for what must end with its server (a clipboard
    owner). The environment is left alone: the test points its clients at name. */
class PrivateXServer
{
public:
    PrivateXServer();
    ~PrivateXServer();

    /** Ends the server and reaps it. */
    void stop();

    pid_t pid = -1;
    juce::String name;      // ":N" while it runs
    juce::String failure;   // why it could not start; empty when it runs

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;
};

/** A test that needs an outside program (an X server, a browser) skips without it on a developer's
    machine, where it may not be installed, but fails under CI, where a missing install step would
    otherwise pass as green. */
bool isContinuousIntegration();

} // namespace pelun::sulvo::test

/** Skips the test (fails it under CI) when the reason is not empty. */
#define SULVO_SKIP_OR_FAIL_UNLESS_EMPTY(reason)                                   \
    do                                                                            \
    {                                                                             \
        if (const auto sulvoWhy = (reason); sulvoWhy.isNotEmpty())                \
        {                                                                         \
            if (::pelun::sulvo::test::isContinuousIntegration())                  \
                FAIL() << sulvoWhy;                                               \
            GTEST_SKIP() << sulvoWhy;                                             \
        }                                                                         \
    } while (false)

/** The first line of a test in a "...Display" suite. */
#define SULVO_REQUIRE_VIRTUAL_DISPLAY() SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (::pelun::sulvo::test::startVirtualDisplay())
