#include "capture/CaptureQueue.h"

namespace pelun::sulvo
{

CaptureQueue::~CaptureQueue()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_one();
    if (worker.joinable())
        worker.join();
}

void CaptureQueue::post (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        jobs.push_back (std::move (job));
        if (! worker.joinable())
            worker = std::thread ([this] { run(); });
    }
    wake.notify_one();
}

void CaptureQueue::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        wake.wait (guard, [this] { return stopping || ! jobs.empty(); });
        if (jobs.empty())
            return;   // stopping, with nothing left to do
        auto job = std::move (jobs.front());
        jobs.pop_front();
        guard.unlock();
        job();
        guard.lock();
    }
}

} // namespace pelun::sulvo
