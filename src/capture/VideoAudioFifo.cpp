// The recorder's audio hand-over: clamped copies into and out of a lock-free ring.
#include "capture/VideoAudioFifo.h"

#include <algorithm>
#include <cstring>

namespace pelun::sulvo
{

VideoAudioFifo::VideoAudioFifo() : storage ((size_t) kVideoAudioFifoFrames * 2, 0.0f) {}

int VideoAudioFifo::push (const float* left, const float* right, int numSamples) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0)
        return 0;
    const auto scope = fifo.write (numSamples);   // as many frames as there is room for
    auto copy = [&] (int start, int count, int from)
    {
        auto* out = storage.data() + (size_t) start * 2;
        for (int i = 0; i < count; ++i)
        {
            // NaN fails both comparisons of the clamp and would pass through: it becomes silence.
            const auto l = left[from + i], r = right[from + i];
            out[i * 2] = l == l ? std::clamp (l, -1.0f, 1.0f) : 0.0f;
            out[i * 2 + 1] = r == r ? std::clamp (r, -1.0f, 1.0f) : 0.0f;
        }
    };
    copy (scope.startIndex1, scope.blockSize1, 0);
    copy (scope.startIndex2, scope.blockSize2, scope.blockSize1);
    return scope.blockSize1 + scope.blockSize2;
}

int VideoAudioFifo::pop (float* interleaved, int maxFrames) noexcept
{
    if (interleaved == nullptr || maxFrames <= 0)
        return 0;
    const auto scope = fifo.read (maxFrames);
    std::memcpy (interleaved, storage.data() + (size_t) scope.startIndex1 * 2, (size_t) scope.blockSize1 * 2 * sizeof (float));
    std::memcpy (interleaved + (size_t) scope.blockSize1 * 2, storage.data() + (size_t) scope.startIndex2 * 2,
                 (size_t) scope.blockSize2 * 2 * sizeof (float));
    return scope.blockSize1 + scope.blockSize2;
}

} // namespace pelun::sulvo
