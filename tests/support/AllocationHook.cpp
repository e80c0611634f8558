#include "support/AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 #define SULVO_ALLOCATION_HOOK 0
#else
 #define SULVO_ALLOCATION_HOOK 1
#endif

namespace pelun::sulvo::test
{
namespace
{
thread_local int audioThreadDepth = 0;
std::atomic<std::size_t> heapEvents { 0 };

inline void noteHeapEvent() noexcept
{
    if (audioThreadDepth > 0)
        heapEvents.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

ScopedAudioThread::ScopedAudioThread() noexcept { ++audioThreadDepth; }
ScopedAudioThread::~ScopedAudioThread() { --audioThreadDepth; }

std::size_t audioThreadHeapEvents() noexcept { return heapEvents.load(); }
void resetAudioThreadHeapEvents() noexcept { heapEvents.store (0); }
bool allocationHookActive() noexcept { return SULVO_ALLOCATION_HOOK != 0; }

} // namespace pelun::sulvo::test

#if SULVO_ALLOCATION_HOOK
namespace
{
void* allocate (std::size_t size)
{
    pelun::sulvo::test::noteHeapEvent();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    pelun::sulvo::test::noteHeapEvent();
    const auto a = static_cast<std::size_t> (alignment);
    if (auto* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr)
        pelun::sulvo::test::noteHeapEvent();
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

// JUCE's HeapBlock and C code allocate through malloc: count those too, via glibc's own entry points.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_calloc (n, size); }
void* realloc (void* p, std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_realloc (p, size); }
void free (void* p)
{
    if (p != nullptr)
        pelun::sulvo::test::noteHeapEvent();
    __libc_free (p);
}
}
#endif
