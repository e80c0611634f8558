// Seeds from the system and the weighted choice of the harmony library's random recipes.
#include "harmony/RandomRecipes.h"

#include <chrono>
#include <cmath>

namespace Qord
{

std::uint32_t systemRandomSeed()
{
    try
    {
        std::random_device device ("/dev/urandom");
        return static_cast<std::uint32_t> (device());
    }
    catch (...)
    {
        // Without the device a clock reading still makes every generation differ.
        const auto ticks = static_cast<std::uint64_t> (std::chrono::steady_clock::now().time_since_epoch().count());
        return static_cast<std::uint32_t> (ticks ^ (ticks >> 32));
    }
}

int Rng::weightedChoice (const float* weights, int count)
{
    const double u = unitDouble();
    double total = 0.0;
    for (int i = 0; i < count; ++i)
        total += static_cast<double> (weights[i]);
    if (! (total > 0.0) || ! std::isfinite (total))
        return 0;

    int index = 0;
    double running = 0.0;
    for (int i = 0; i + 1 < count; ++i)
    {
        running += static_cast<double> (weights[i]) / total;
        if (running <= u)
            ++index;
    }
    return index;
}

} // namespace Qord
