#include "dsp/PrefaultedFloats.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if __has_include(<sys/mman.h>)
 #include <sys/mman.h>
#endif

namespace pelun::sulvo::dsp
{

PrefaultedFloats::PrefaultedFloats (size_t size) : count (size)
{
    if (size == 0)
        return;
    const auto bytes = size * sizeof (float);
#ifdef MAP_POPULATE
    // One call maps every page in; touching them one by one costs a fault each.
    auto* mapped = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped != MAP_FAILED)
    {
        values = static_cast<float*> (mapped);
        mappedBytes = bytes;
        return;
    }
#endif
    // Clearing by hand also touches every page.
    values = static_cast<float*> (std::malloc (bytes));
    if (values == nullptr)
    {
        count = 0;
        throw std::bad_alloc();
    }
    std::memset (values, 0, bytes);
}

PrefaultedFloats::~PrefaultedFloats() { release(); }

PrefaultedFloats::PrefaultedFloats (PrefaultedFloats&& other) noexcept
    : values (std::exchange (other.values, nullptr)),
      count (std::exchange (other.count, 0)),
      mappedBytes (std::exchange (other.mappedBytes, 0))
{
}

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

PrefaultedFloats& PrefaultedFloats::operator= (PrefaultedFloats&& other) noexcept
{
    if (this != &other)
    {
        release();
        values = std::exchange (other.values, nullptr);
        count = std::exchange (other.count, 0);
        mappedBytes = std::exchange (other.mappedBytes, 0);
    }
    return *this;
}

void PrefaultedFloats::swap (PrefaultedFloats& other) noexcept
{
    std::swap (values, other.values);
    std::swap (count, other.count);
    std::swap (mappedBytes, other.mappedBytes);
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
#ifdef MAP_POPULATE
    if (mappedBytes != 0)
        ::munmap (values, mappedBytes);
    else
#endif
        std::free (values);
    values = nullptr;
    count = 0;
    mappedBytes = 0;
}

} // namespace pelun::sulvo::dsp::dsp
