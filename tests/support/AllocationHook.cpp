/*
 * Replaces the global operator new and delete, the malloc family and mmap, so that heap use on a
 * flagged thread adds to one process-wide counter. A thread is flagged while its own depth count
 * is above zero, and the counter is read and reset from any thread. The operators and the C
 * functions each go straight to glibc's `__libc_` functions and not through one another, which
 * keeps one call at one event. A per-thread ceiling makes only the operators fail on large
 * requests; the C functions ignore it.
 */
#include "support/AllocationHook.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
 // With the address sanitizer the replacements below are compiled out: the counter stays at 0 and
 // a ceiling is stored but never consulted by operator new.
 #define SULVO_ALLOCATION_HOOK 0
#else
 #define SULVO_ALLOCATION_HOOK 1
#endif

namespace pelun::sulvo::test
{
namespace
{
thread_local int audioThreadDepth = 0;
// SIZE_MAX means no ceiling, since no size can be greater.
thread_local std::size_t allocationCeiling = SIZE_MAX;
std::atomic<std::size_t> heapEvents { 0 };

// Runs inside every replaced function, so it must not allocate. Relaxed order is enough because
// the count guards no other data.
inline void noteHeapEvent() noexcept
{
    if (audioThreadDepth > 0)
        heapEvents.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// The old ceiling is saved before the body overwrites it, so nested scopes restore correctly when
// destroyed in reverse order on the thread that made them.
ScopedAllocationCeiling::ScopedAllocationCeiling (std::size_t maxBytes) noexcept : previous (allocationCeiling)
{
    allocationCeiling = maxBytes;
}
ScopedAllocationCeiling::~ScopedAllocationCeiling() { allocationCeiling = previous; }

// The ceiling itself is still allowed: with 1024, a request for 1024 bytes passes and one for 1025
// is refused.
bool aboveCeiling (std::size_t size) noexcept { return size > allocationCeiling; }

ScopedAudioThread::ScopedAudioThread() noexcept { ++audioThreadDepth; }
ScopedAudioThread::~ScopedAudioThread() { --audioThreadDepth; }

std::size_t audioThreadHeapEvents() noexcept { return heapEvents.load(); }
void resetAudioThreadHeapEvents() noexcept { heapEvents.store (0); }
bool allocationHookActive() noexcept { return SULVO_ALLOCATION_HOOK != 0; }

} // namespace pelun::sulvo::test

#if SULVO_ALLOCATION_HOOK
// glibc's own entry points: each call is counted once, by whichever door it came in.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
void* allocate (std::size_t size)
{
    if (pelun::sulvo::test::aboveCeiling (size))
        throw std::bad_alloc();
    pelun::sulvo::test::noteHeapEvent();
    // operator new must not return null, while malloc (0) may; asking for 1 byte keeps an empty
    // request from looking like a failure.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (pelun::sulvo::test::aboveCeiling (size))
        throw std::bad_alloc();
    pelun::sulvo::test::noteHeapEvent();
    const auto a = static_cast<std::size_t> (alignment);
    if (auto* p = __libc_memalign (a, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting null frees nothing, so it is not counted.
    if (p != nullptr)
        pelun::sulvo::test::noteHeapEvent();
    __libc_free (p);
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
// Memory from `__libc_memalign` is freed like any other, so the aligned forms share release and
// ignore the alignment.
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

// JUCE's HeapBlock and C code allocate through malloc: count those too, via glibc's own entry points.
// A plug-in binary loaded by a test binds to these as well, so its calls are counted alike; and so
// are its aligned allocations and its own mappings of memory.
extern "C"
{
void* aligned_alloc (std::size_t alignment, std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_memalign (alignment, size); }
void* memalign (std::size_t alignment, std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_memalign (alignment, size); }
int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    pelun::sulvo::test::noteHeapEvent();
    // The alignment must be a power of two and at least a pointer's size: 24 & 23 is 16, so 24 is
    // rejected, while 32 & 31 is 0. `*result` is written only on success.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    auto* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

// glibc's malloc maps memory through its own internal call, so only direct callers come here.
void* mmap (void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    pelun::sulvo::test::noteHeapEvent();
    // The system call is made directly, because calling mmap by name would come back into this
    // function.
    return reinterpret_cast<void*> (::syscall (SYS_mmap, address, length, protection, flags, fd, offset));
}
void* mmap64 (void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    // Counted by mmap, so no event is noted here.
    return mmap (address, length, protection, flags, fd, offset);
}

void* malloc (std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_calloc (n, size); }
// One event per call, even when the block has to move.
void* realloc (void* p, std::size_t size) { pelun::sulvo::test::noteHeapEvent(); return __libc_realloc (p, size); }
void free (void* p)
{
    if (p != nullptr)
        pelun::sulvo::test::noteHeapEvent();
    __libc_free (p);
}
}
#endif
