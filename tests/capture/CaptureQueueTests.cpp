// The capture's worker: jobs in order, ticks between them until stopped, even from inside a tick.
#include "capture/CaptureQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{
TEST (CaptureQueue, TicksStopFromInsideATickAndJobsStillRunInOrder)
{
    CaptureQueue queue;
    std::atomic<int> ticks { 0 };
    std::promise<void> fifthTick;
    queue.startTicks (100'000, [&]
    {
        if (++ticks == 5)
        {
            queue.stopTicks();   // the callable running now must survive this
            fifthTick.set_value();
        }
    });
    ASSERT_EQ (fifthTick.get_future().wait_for (std::chrono::seconds (30)), std::future_status::ready);

    std::vector<int> order;
    std::promise<void> done;
    for (int i = 0; i < 3; ++i)
        queue.post ([&, i] { order.push_back (i); });
    queue.post ([&] { done.set_value(); });
    ASSERT_EQ (done.get_future().wait_for (std::chrono::seconds (30)), std::future_status::ready);
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (ticks.load(), 5);
}

TEST (CaptureQueue, GoingAwayStopsTheTicksAndRunsThePostedJobs)
{
    std::atomic<int> ticks { 0 }, jobs { 0 };
    std::promise<void> firstTick;
    {
        CaptureQueue queue;
        queue.startTicks (std::int64_t { 1 } << 50,   // days: the second tick never comes
                           [&] { if (ticks++ == 0) firstTick.set_value(); });
        ASSERT_EQ (firstTick.get_future().wait_for (std::chrono::seconds (30)), std::future_status::ready);
        for (int i = 0; i < 4; ++i)
            queue.post ([&] { ++jobs; });
    }
    EXPECT_EQ (jobs.load(), 4);
    EXPECT_EQ (ticks.load(), 1) << "the first tick fires at once";
}

} // namespace
} // namespace pelun::sulvo::test
