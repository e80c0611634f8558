// Runs work on a thread with a small stack, as a host's worker or a plug-in's helper thread may
// have, so that a parser that recurses too deep crashes the test instead of passing on the main
// thread's 8 MiB.
#pragma once

#include <cstddef>
#include <functional>

namespace pelun::sulvo::test
{

#if defined (__SANITIZE_ADDRESS__)
// AddressSanitizer puts guard zones around every local of the code it instruments, which makes its
// frames several times larger: the same recursion needs a stack scaled to match.
inline constexpr std::size_t kSmallStackBytes = 4 * 256 * 1024;
#else
inline constexpr std::size_t kSmallStackBytes = 256 * 1024;
#endif

/** Runs work to its end on a new thread whose stack holds stackBytes, and waits for it. */
void runOnSmallStack (const std::function<void()>& work, std::size_t stackBytes = kSmallStackBytes);

} // namespace pelun::sulvo::test
