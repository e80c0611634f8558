// The audio-thread allocation hook that every node test relies on.
#include "support/AllocationHook.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{

TEST (AllocationHook, CountsHeapUseOnlyOnAFlaggedThread)
{
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new in this build";

    resetAudioThreadHeapEvents();
    auto outside = std::make_unique<int> (1);
    EXPECT_EQ (audioThreadHeapEvents(), 0u);

    {
        ScopedAudioThread audio;
        std::vector<float> v (16);
        juce::ignoreUnused (v);
    }
    EXPECT_GT (audioThreadHeapEvents(), 0u);

    resetAudioThreadHeapEvents();
    {
        ScopedAudioThread audio;
        outside.reset();                       // a free counts as much as an allocation
    }
    EXPECT_GT (audioThreadHeapEvents(), 0u);

    resetAudioThreadHeapEvents();
    void* volatile raw = nullptr;              // volatile: the pair must not be optimised away
    {
        ScopedAudioThread audio;
        raw = std::malloc (8);                 // C allocations are caught as well
    }
    EXPECT_GT (audioThreadHeapEvents(), 0u);
    std::free (raw);
    resetAudioThreadHeapEvents();
}

} // namespace
} // namespace pelun::sulvo::test
