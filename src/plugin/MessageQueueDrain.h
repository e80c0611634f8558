// Running the message thread's queue by hand, for hosts without an event loop of their own
// (the command-line host and the tests).
#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's Linux message loop step; its plug-in wrappers declare it the same way.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace pelun::sulvo
{

/** Dispatches every message queued for the message thread, and those they queue in turn, until
    none is left. Call on the message thread. Returns the number of dispatch rounds that ran. */
inline int drainMessageQueue()
{
    int rounds = 0;
    while (juce::dispatchNextMessageOnSystemQueue (true))
        ++rounds;
    return rounds;
}

} // namespace pelun::sulvo
