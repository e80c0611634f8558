// The master-tap slot cleared and replaced while an audio thread keeps calling it.
#include "engine/StereoTapSlot.h"
#include "support/AllocationHook.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

/** Calls the slot in a loop on a flagged audio thread until told to stop. */
class TapCaller
{
public:
    explicit TapCaller (const StereoTapSlot& slotToCall) : slot (slotToCall)
    {
        thread = std::thread ([this]
        {
            ScopedAudioThread audio;
            std::array<float, 64> l {}, r {};
            while (! stop.load())
            {
                slot.call (l.data(), r.data(), (int) l.size());
                calls.fetch_add (1);
            }
        });
    }
    ~TapCaller() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    /** Returns once the loop has gone round at least n more times. */
    void waitForCalls (long n) const
    {
        const auto target = calls.load() + n;
        while (calls.load() < target)
            std::this_thread::yield();
    }

private:
    const StereoTapSlot& slot;
    std::atomic<bool> stop { false };
    std::atomic<long> calls { 0 };
    std::thread thread;
};

TEST (StereoTapSlot, NoCallRunsOnceClearingHasReturnedAndTheAudioThreadNeverAllocates)
{
    resetAudioThreadHeapEvents();
    StereoTapSlot slot;
    TapCaller caller (slot);

    for (int round = 0; round < 200; ++round)
    {
        // The callable's state dies with the round: a call after clear() would touch freed memory
        // (seen by the sanitizer) and bump the count below.
        auto alive = std::make_shared<std::atomic<bool>> (true);
        std::atomic<long> afterClear { 0 }, frames { 0 };
        slot.set ([alive, &afterClear, &frames] (const float*, const float*, int n)
        {
            if (! alive->load())
                afterClear.fetch_add (1);
            frames.fetch_add (n);
        });
        caller.waitForCalls (round % 4 == 0 ? 50 : 1);
        slot.clear();
        alive->store (false);
        caller.waitForCalls (3);
        EXPECT_EQ (afterClear.load(), 0) << "round " << round;
        EXPECT_FALSE (slot.isSet());
    }
    caller.finish();
    if (allocationHookActive())
    {
        EXPECT_EQ (audioThreadHeapEvents(), 0u);
    }
}

TEST (StereoTapSlot, SettingReplacesTheCallableAndAnEmptyOneClears)
{
    StereoTapSlot slot;
    std::array<float, 4> l {}, r {};
    slot.call (l.data(), r.data(), 4);   // empty: nothing runs

    int first = 0, second = 0;
    slot.set ([&] (const float*, const float*, int n) { first += n; });
    slot.call (l.data(), r.data(), 4);
    slot.set ([&] (const float*, const float*, int n) { second += n; });
    slot.call (l.data(), r.data(), 4);
    EXPECT_EQ (first, 4);
    EXPECT_EQ (second, 4);

    slot.set (nullptr);
    EXPECT_FALSE (slot.isSet());
    slot.call (l.data(), r.data(), 4);
    EXPECT_EQ (second, 4);
}

} // namespace
} // namespace pelun::sulvo::test
