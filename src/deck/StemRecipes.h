// The 32 built-in stem recipes: each name with its length and the function that renders it.
#pragma once

#include "deck/StemSynthesis.h"

#include <array>
#include <string_view>

namespace pelun::sulvo::stems
{

struct StemRecipe
{
    std::string_view name;
    double seconds;
    std::shared_ptr<StemBuffer> (*render) (int rate, juce::Random& random);
};

inline constexpr std::size_t numStems = 32;

/** In the order names are matched; the names are what deck tracks store, so they never change. */
const std::array<StemRecipe, numStems>& stemRecipes() noexcept;

} // namespace pelun::sulvo::stems
