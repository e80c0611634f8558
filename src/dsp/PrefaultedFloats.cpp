#include "dsp/PrefaultedFloats.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace pelun::sulvo::dsp
{
namespace
{
/** Storage of destroyed buffers, kept for the next buffer of the same size. Making fresh memory
    resident costs a page fault per page, which on some machines (virtual ones above all) is dearer
    than anything else a new instance does; clearing memory that already is resident is not. */
class SpareStorage
{
public:
    float* take (size_t bytes)
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto it = blocks.begin(); it != blocks.end(); ++it)
            if (it->first == bytes)
            {
                auto* block = it->second;
                blocks.erase (it);
                held -= bytes;
                return block;
            }
        return nullptr;
    }

    /** False when keeping it would hold more than the limit: the caller frees it. */
    bool keep (float* block, size_t bytes)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (held + bytes > kMaxHeldBytes)
            return false;
        blocks.emplace_back (bytes, block);
        held += bytes;
        return true;
    }

private:
    static constexpr size_t kMaxHeldBytes = size_t (48) << 20;   // about two 30-second stereo rings at 96 kHz

    std::mutex lock;
    std::vector<std::pair<size_t, float*>> blocks;
    size_t held = 0;
};

// Never destroyed: buffers with static storage may outlive any other static.
SpareStorage& spareStorage()
{
    static auto* spares = new SpareStorage();
    return *spares;
}
} // namespace

PrefaultedFloats::PrefaultedFloats (size_t size) : count (size)
{
    if (size == 0)
        return;
    const auto bytes = size * sizeof (float);
    values = spareStorage().take (bytes);
    if (values == nullptr)
        values = static_cast<float*> (::operator new (bytes));
    // Writing every page here takes the page faults now rather than on the audio thread, and a
    // kernel that hands out pages lazily (even with MAP_POPULATE) cannot defer them.
    std::memset (values, 0, bytes);
}

PrefaultedFloats::~PrefaultedFloats() { release(); }

PrefaultedFloats::PrefaultedFloats (const PrefaultedFloats& other) : PrefaultedFloats (other.count)
{
    if (count != 0)
        std::memcpy (values, other.values, count * sizeof (float));
}

PrefaultedFloats& PrefaultedFloats::operator= (const PrefaultedFloats& other)
{
    if (this != &other)
    {
        PrefaultedFloats copy (other);
        swap (copy);
    }
    return *this;
}

PrefaultedFloats::PrefaultedFloats (PrefaultedFloats&& other) noexcept
    : values (std::exchange (other.values, nullptr)),
      count (std::exchange (other.count, 0))
{
}

PrefaultedFloats& PrefaultedFloats::operator= (PrefaultedFloats&& other) noexcept
{
    if (this != &other)
    {
        release();
        values = std::exchange (other.values, nullptr);
        count = std::exchange (other.count, 0);
    }
    return *this;
}

void PrefaultedFloats::swap (PrefaultedFloats& other) noexcept
{
    std::swap (values, other.values);
    std::swap (count, other.count);
}

void PrefaultedFloats::assignZeroed (size_t newCount)
{
    if (newCount == count)
    {
        if (count != 0)
            std::memset (values, 0, count * sizeof (float));
        return;
    }
    PrefaultedFloats fresh (newCount);
    swap (fresh);
}

void PrefaultedFloats::release() noexcept
{
    if (values == nullptr)
        return;
    const auto bytes = count * sizeof (float);
    bool kept = false;
    try
    {
        kept = spareStorage().keep (values, bytes);
    }
    catch (...) {}   // no room to remember it: it is freed instead
    if (! kept)
        ::operator delete (values);
    values = nullptr;
    count = 0;
}

} // namespace pelun::sulvo::dsp
