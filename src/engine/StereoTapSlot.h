// The engine's master-tap slot: a callable the message thread installs and clears while the audio
// thread may be calling it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace pelun::sulvo
{

/** Holds at most one stereo callable. The audio thread calls it through an atomic pointer and a
    count of calls in progress; clearing stores null first and then waits for the count to reach 0,
    so the audio thread never runs a half-replaced or destroyed callable and never waits itself. */
class StereoTapSlot
{
public:
    using Tap = std::function<void (const float* left, const float* right, int numSamples)>;

    StereoTapSlot() = default;
    ~StereoTapSlot() { clear(); }

    /** Replaces the callable (the previous one is cleared first). Message thread. */
    void set (Tap tap);

    /** Removes the callable; once this returns no call of it runs or will run. Message thread. */
    void clear() noexcept;

    bool isSet() const noexcept { return current.load() != nullptr; }

    /** Calls the callable when one is set. Audio thread: no allocation, no lock, no wait. */
    void call (const float* left, const float* right, int numSamples) const noexcept
    {
        // Both sides use sequentially consistent order: either this load sees the cleared slot, or
        // the clearer sees this count and waits for the call to end.
        inProgress.fetch_add (1);
        if (const auto* tap = current.load())
            (*tap) (left, right, numSamples);
        inProgress.fetch_sub (1);
    }

private:
    std::atomic<const Tap*> current { nullptr };
    mutable std::atomic<int> inProgress { 0 };
    std::unique_ptr<Tap> owned;   // message thread only

    StereoTapSlot (const StereoTapSlot&) = delete;
    StereoTapSlot& operator= (const StereoTapSlot&) = delete;
};

} // namespace pelun::sulvo
