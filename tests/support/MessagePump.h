// Running the message thread from a test while other threads do blocking work.
#pragma once

#include "plugin/MessageQueueDrain.h"

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

namespace pelun::sulvo::test
{

/** Tells a message loop blocked in pumpMessagesUntil() to look at its condition again. */
inline void wakeMessageLoop()
{
    juce::MessageManager::callAsync ([] {});
}

/** Dispatches messages on this (the message) thread until done() holds. Threads that make done()
    true must call wakeMessageLoop() afterwards. */
inline void pumpMessagesUntil (const std::function<bool()>& done)
{
    while (! done())
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** Dispatches whatever arrives on this (the message) thread for the given time: for windows and
    child processes, whose messages come from outside the test. */
inline void pumpMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Dispatches messages until done() holds or limitMs have passed, for what comes from outside the
    test (a window, a child process, a page) and may never come; returns whether done() was seen to
    hold. It is asked once a round and never again after it held: a condition read off the screen
    can hold in one read and not in the next, while the page repaints. */
inline bool pumpMessagesUntilOrAfter (const std::function<bool()>& done, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 50)
    {
        if (done())
            return true;
        pumpMessagesFor (50);
    }
    return done();
}

/** Runs work on its own thread while this thread serves the message queue, and returns its result. */
template <typename Work>
auto runOffMessageThread (Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    std::optional<Result> result;
    std::atomic<bool> finished { false };
    std::thread worker ([&]
    {
        result.emplace (work());
        finished = true;
        wakeMessageLoop();
    });
    pumpMessagesUntil ([&] { return finished.load(); });
    worker.join();
    return std::move (*result);
}

} // namespace pelun::sulvo::test
