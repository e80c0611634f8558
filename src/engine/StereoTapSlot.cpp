#include "engine/StereoTapSlot.h"

#include <thread>

namespace pelun::sulvo
{

void StereoTapSlot::set (Tap tap)
{
    clear();
    if (tap == nullptr)
        return;
    owned = std::make_unique<Tap> (std::move (tap));
    current.store (owned.get());
}

void StereoTapSlot::clear() noexcept
{
    current.store (nullptr);
    // A call that loaded the old pointer finishes within one master block: spin, never sleep long.
    while (inProgress.load() != 0)
        std::this_thread::yield();
    owned.reset();
}

} // namespace pelun::sulvo
