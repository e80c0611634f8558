// Zeroed float storage whose pages are in memory before anyone writes to it.
#pragma once

#include <cstddef>

namespace pelun::sulvo::dsp
{

/** Large buffers the audio thread fills later (delay lines, reverb tanks, the master's ring). Their
    pages are mapped in when made, so the audio thread never takes a page fault on them; the kernel
    hands them over already zeroed, which is many times cheaper than clearing fresh memory by hand. */
class PrefaultedFloats
{
public:
    PrefaultedFloats() noexcept = default;
    /** Throws std::bad_alloc when the memory cannot be had. */
    explicit PrefaultedFloats (size_t count);
    ~PrefaultedFloats();

    PrefaultedFloats (PrefaultedFloats&& other) noexcept;
    PrefaultedFloats& operator= (PrefaultedFloats&& other) noexcept;
    /** Copies are made off the audio thread (a state saved aside and put back). */
    PrefaultedFloats (const PrefaultedFloats& other);
    PrefaultedFloats& operator= (const PrefaultedFloats& other);

    float* data() noexcept { return values; }
    const float* data() const noexcept { return values; }
    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    float& operator[] (size_t i) noexcept { return values[i]; }
    float operator[] (size_t i) const noexcept { return values[i]; }
    float* begin() noexcept { return values; }
    float* end() noexcept { return values + count; }
    const float* begin() const noexcept { return values; }
    const float* end() const noexcept { return values + count; }

    /** count zeros: the storage it has when the size is the same, new storage otherwise. */
    void assignZeroed (size_t newCount);

    void swap (PrefaultedFloats& other) noexcept;

private:
    void release() noexcept;

    float* values = nullptr;
    size_t count = 0;
    size_t mappedBytes = 0;   // 0 when the memory came from the heap
};

} // namespace pelun::sulvo::dsp::dsp
