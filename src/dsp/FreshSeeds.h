// Seeds for nodes and generators made without one. They come from one process-wide stream rather
// than the framework's system generator, which refuses to be reseeded: a test run or a tool can
// restart the stream and hear the same noise every time.
#pragma once

#include <cstdint>

namespace pelun::sulvo::dsp
{

/** A new seed; any thread, lock-free. Unpredictable unless the stream was restarted. */
std::uint64_t freshSeed() noexcept;

/** Every later freshSeed() follows from base, in the order of the calls. */
void restartFreshSeeds (std::uint64_t base) noexcept;

} // namespace pelun::sulvo::dsp
