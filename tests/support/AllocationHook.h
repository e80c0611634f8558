// Catches heap use on the audio thread: while a thread is flagged as the audio thread, every
// operator new and delete on it is counted.
#pragma once

#include <cstddef>

namespace pelun::sulvo::test
{

/** Flags the calling thread as the audio thread for its lifetime. Nestable. */
class ScopedAudioThread
{
public:
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread();
    ScopedAudioThread (const ScopedAudioThread&) = delete;
    ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;
};

/** Allocations and frees counted on flagged threads since the last reset, all threads together. */
std::size_t audioThreadHeapEvents() noexcept;
void resetAudioThreadHeapEvents() noexcept;

/** While it lives, operator new on the calling thread throws std::bad_alloc for any request above
    maxBytes, as on a machine whose memory has run out. Has no effect where the hook is not active. */
class ScopedAllocationCeiling
{
public:
    explicit ScopedAllocationCeiling (std::size_t maxBytes) noexcept;
    ~ScopedAllocationCeiling();
    ScopedAllocationCeiling (const ScopedAllocationCeiling&) = delete;
    ScopedAllocationCeiling& operator= (const ScopedAllocationCeiling&) = delete;

private:
    std::size_t previous;
};

/** False in sanitizer builds, where the sanitizer owns operator new and the hook stands aside. */
bool allocationHookActive() noexcept;

} // namespace pelun::sulvo::test
