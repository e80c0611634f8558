// The installer check's hashing cost: SHA-512 fed in the download's 64 KiB reads.
#include "update/Sha512.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace pelun
{
namespace
{
void Sha512_OneMebibyteIn64KiBReads (benchmark::State& state)
{
    constexpr size_t kTotal = size_t (1) << 20, kRead = 65536;
    std::vector<char> data (kTotal);
    for (size_t i = 0; i < kTotal; ++i)
        data[i] = (char) (i * 2654435761u >> 24);

    for (auto _ : state)
    {
        Sha512 hash;
        for (size_t at = 0; at < kTotal; at += kRead)
            hash.update (data.data() + at, kRead);
        benchmark::DoNotOptimize (hash.finishHex());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) kTotal);
}
BENCHMARK (Sha512_OneMebibyteIn64KiBReads);

} // namespace
} // namespace pelun
