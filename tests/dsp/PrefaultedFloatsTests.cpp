// Storage the audio thread fills later: zeroed, resident before the first write, and moved
// without copies or double frees.
#include "dsp/PrefaultedFloats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#if __has_include(<sys/mman.h>)
 #include <sys/mman.h>
#endif

namespace pelun::sulvo::test
{
namespace
{
using dsp::PrefaultedFloats;

/** How many of the pages under [data, data + count) are in memory now. */
size_t prefaultedResidentPages (const float* data, size_t count, size_t& pages)
{
    // mincore wants a page-aligned start, so the address is rounded down to its page and the page
    // count rounded up. With 4096-byte pages, one float 16 bytes into a page gives end - begin =
    // 20 and (20 + 4095) / 4096 = 1 page.
    const auto pageSize = (uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto begin = (uintptr_t) data & ~(pageSize - 1);
    const auto end = (uintptr_t) (data + count);
    pages = (end - begin + pageSize - 1) / pageSize;
    std::vector<unsigned char> resident (pages);
    // On failure 0 is returned while pages is already at least 1 for a non-empty range, so the
    // caller's comparison fails instead of passing unmeasured.
    if (::mincore ((void*) begin, end - begin, resident.data()) != 0)
        return 0;
    return (size_t) std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) != 0; });
}

TEST (PrefaultedFloats, IsZeroedAndEveryPageIsInMemoryBeforeTheFirstWrite)
{
    for (const size_t count : { (size_t) 1, (size_t) 1000, (size_t) 1'440'000 })
    {
        PrefaultedFloats storage (count);
        ASSERT_NE (storage.data(), nullptr);
        ASSERT_EQ (storage.size(), count);
        EXPECT_TRUE (std::all_of (storage.data(), storage.data() + count, [] (float v) { return v == 0.0f; }));

        // The zero check above has read all of storage, and reading alone can bring pages in. A
        // second buffer that the test has not touched shows what the constructor did.
        PrefaultedFloats fresh (count);
        size_t pages = 0;
        const auto resident = prefaultedResidentPages (fresh.data(), count, pages);
        EXPECT_EQ (resident, pages) << count << " floats";

        std::fill (storage.data(), storage.data() + count, 0.25f);
        EXPECT_EQ (storage.data()[count - 1], 0.25f);
    }
}

// RUSAGE_THREAD counts the calling thread alone, so faults taken by other threads do not disturb
// the comparison.
long prefaultedMinorFaultsOfThisThread()
{
    rusage usage {};
    ::getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST (PrefaultedFloats, WritingANewBufferTakesNoPageFault)
{
    for (int round = 0; round < 3; ++round)   // fresh storage first, then storage kept from the last round
    {
        PrefaultedFloats ring (1'440'000);
        const auto before = prefaultedMinorFaultsOfThisThread();
        // 256 floats are 1024 bytes, so even 4096-byte pages are each written several times.
        for (size_t i = 0; i < ring.size(); i += 256)
            ring[i] = 1.0f;
        EXPECT_EQ (prefaultedMinorFaultsOfThisThread(), before) << "round " << round;
    }
}

TEST (PrefaultedFloats, StorageKeptFromAClosedBufferComesBackCleared)
{
    float* kept = nullptr;
    {
        PrefaultedFloats first (333'333);
        std::fill (first.begin(), first.end(), 9.0f);
        // Only the address outlives the block; it is compared below and never read through.
        kept = first.data();
    }
    PrefaultedFloats second (333'333);
    // Getting the same address back proves the storage was reused. Without that, the zero check
    // below could pass on new memory and say nothing about clearing the old 9s.
    EXPECT_EQ (second.data(), kept);
    EXPECT_TRUE (std::all_of (second.begin(), second.end(), [] (float v) { return v == 0.0f; }));
}

TEST (PrefaultedFloats, MovesAndSwapsOwnership)
{
    PrefaultedFloats empty;
    EXPECT_EQ (empty.data(), nullptr);
    EXPECT_EQ (empty.size(), 0u);
    EXPECT_EQ (PrefaultedFloats (0).data(), nullptr);

    PrefaultedFloats a (4096);
    a.data()[7] = 3.0f;
    auto* const held = a.data();

    PrefaultedFloats b (std::move (a));
    // Reading a after the move is intended: it must be left null and empty, or two owners would
    // free one block.
    EXPECT_EQ (a.data(), nullptr);
    EXPECT_EQ (a.size(), 0u);
    EXPECT_EQ (b.data(), held);
    EXPECT_EQ (b.data()[7], 3.0f);

    PrefaultedFloats c (16);
    // Here c already owns 16 floats, so the assignment has to replace storage, not just fill an
    // empty object.
    c = std::move (b);
    EXPECT_EQ (c.data(), held);
    EXPECT_EQ (c.size(), 4096u);

    empty.swap (c);
    EXPECT_EQ (empty.data(), held);
    EXPECT_EQ (c.data(), nullptr);

    // Same size: cleared in place. Another size: fresh zeroed storage.
    PrefaultedFloats line (1000);
    line[999] = 1.0f;
    auto* const lineData = line.data();
    line.assignZeroed (1000);
    EXPECT_EQ (line.data(), lineData);
    EXPECT_EQ (line[999], 0.0f);
    // A marker at the front would show up below if the larger storage took over old contents.
    line[0] = 2.0f;
    line.assignZeroed (3000);
    EXPECT_EQ (line.size(), 3000u);
    EXPECT_TRUE (std::all_of (line.begin(), line.end(), [] (float v) { return v == 0.0f; }));
    line.assignZeroed (0);
    EXPECT_TRUE (line.empty());

    PrefaultedFloats original (5000);
    original[4999] = 7.0f;
    PrefaultedFloats copy (original);
    EXPECT_NE (copy.data(), original.data());
    EXPECT_EQ (copy[4999], 7.0f);
    // At this point line is empty, so copy assignment must take on the source's size as well as
    // its values.
    line = original;
    EXPECT_EQ (line.size(), 5000u);
    EXPECT_EQ (line[4999], 7.0f);
    original[4999] = 1.0f;
    EXPECT_EQ (copy[4999], 7.0f);

    std::vector<PrefaultedFloats> pieces;
    // Each growth moves the earlier pieces and destroys the emptied ones. std::vector moves
    // copyable elements only if their move constructor is noexcept; otherwise it copies them.
    for (int i = 0; i < 20; ++i)
        pieces.emplace_back (65536 * 2);   // grows by moving, never copying
    EXPECT_EQ (pieces.back().size(), 131072u);
}

} // namespace
} // namespace pelun::sulvo::test
