// The capture's own worker: picture encoding and clipboard hand-over, off the message thread and
// one job at a time, in the order they were posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pelun::sulvo
{

class CaptureQueue
{
public:
    CaptureQueue() = default;
    /** Runs every job still posted, then stops: a capture in progress when its owner goes still
        finishes and reports. */
    ~CaptureQueue();

    /** Runs job on the worker after the jobs before it; the worker starts with the first job. */
    void post (std::function<void()> job);

    CaptureQueue (const CaptureQueue&) = delete;
    CaptureQueue& operator= (const CaptureQueue&) = delete;

private:
    void run();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread worker;
};

} // namespace pelun::sulvo
