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

/** False in sanitizer builds, where the sanitizer owns operator new and the hook stands aside. */
bool allocationHookActive() noexcept;

} // namespace pelun::sulvo::test
