// Zeroed float storage whose pages are in memory before anyone writes to it.
#pragma once

#include <cstddef>

namespace pelun::sulvo::dsp
{

/** Large buffers the audio thread fills later (delay lines, reverb tanks, the master's ring). Every
    page is written when the buffer is made, so the audio thread never takes a page fault on it. A
    destroyed buffer's storage is kept (up to a limit) for the next buffer of the same size, which
    then only needs clearing: an instance made after another one closed starts at once. Made and
    destroyed off the audio thread. */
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
};

} // namespace pelun::sulvo::dsp::dsp
