// The capture's own worker: picture encoding, clipboard hand-over and a recording video's frame
// ticks, off the message thread and one at a time, jobs in the order they were posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pelun::sulvo
{

class CaptureQueue
{
public:
    CaptureQueue() = default;
    /** Stops the ticks, runs every job still posted, then stops: a capture in progress when its
        owner goes still finishes and reports. */
    ~CaptureQueue();

    /** Runs job on the worker after the jobs before it; the worker starts with the first job. */
    void post (std::function<void()> job);

    /** Runs tick on the worker every intervalNs (the first at once), between jobs, which go first;
        ticks missed while the worker was busy are skipped, not caught up. Replaces any ticks. */
    void startTicks (std::int64_t intervalNs, std::function<void()> tick);

    /** No tick starts after this returns; callable from a job or a tick. */
    void stopTicks();

    CaptureQueue (const CaptureQueue&) = delete;
    CaptureQueue& operator= (const CaptureQueue&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    void startWorkerLocked();
    void run();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    // Shared so that a tick that stops the ticks does not destroy the callable it runs in.
    std::shared_ptr<const std::function<void()>> tick;
    Clock::duration tickInterval {};
    Clock::time_point nextTick {};
    bool stopping = false;
    std::thread worker;
};

} // namespace pelun::sulvo
