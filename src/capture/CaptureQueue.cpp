/*
 * Runs posted jobs and a repeating tick on one thread, started by whichever comes first. Callers
 * change the shared state under the lock; the worker releases it while a callable runs, so that a
 * job or tick can itself post or stop the ticks.
 */
#include "capture/CaptureQueue.h"

namespace pelun::sulvo
{

CaptureQueue::~CaptureQueue()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        tick.reset();
    }
    wake.notify_one();
    // There is no thread to join when nothing was ever posted or ticked.
    if (worker.joinable())
        worker.join();
}

void CaptureQueue::startWorkerLocked()
{
    if (! worker.joinable())
        worker = std::thread ([this] { run(); });
}

void CaptureQueue::post (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        jobs.push_back (std::move (job));
        startWorkerLocked();
    }
    wake.notify_one();
}

void CaptureQueue::startTicks (std::int64_t intervalNs, std::function<void()> tickToRun)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return;
        tick = std::make_shared<const std::function<void()>> (std::move (tickToRun));
        tickInterval = std::chrono::nanoseconds (std::max<std::int64_t> (intervalNs, 1));
        nextTick = Clock::now();
        startWorkerLocked();
    }
    wake.notify_one();
}

void CaptureQueue::stopTicks()
{
    const std::lock_guard<std::mutex> guard (lock);
    tick.reset();
}

void CaptureQueue::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        // Looked at before the stop flag, so the worker leaves only once the jobs are done.
        if (! jobs.empty())
        {
            auto job = std::move (jobs.front());
            jobs.pop_front();
            guard.unlock();
            job();
            guard.lock();
            continue;
        }
        if (stopping)
            return;   // with nothing left to do
        if (tick == nullptr)
        {
            wake.wait (guard);
            continue;
        }
        const auto now = Clock::now();
        if (now < nextTick)
        {
            // A notification ends this wait early, so a new job need not wait for the next tick.
            wake.wait_until (guard, nextTick);
            continue;
        }
        nextTick += tickInterval;
        // With a 10 ms interval, a tick due at 0 but reached at 25 moves the next to 35.
        if (nextTick <= now)
            nextTick = now + tickInterval;   // a slow tick lowers the rate instead of bunching up
        const auto running = tick;
        guard.unlock();
        (*running)();
        guard.lock();
    }
}

} // namespace pelun::sulvo
