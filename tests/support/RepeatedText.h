// Long inputs made of one piece over and over, for the tests of hostile and oversized texts.
#pragma once

#include <string>
#include <algorithm>
#include <string_view>

namespace pelun::sulvo::test
{

/** piece, times times; built as std::string (appending to a juce::String measures it each time). */
inline std::string repeatText (std::string_view piece, int times)
{
    std::string text;
    text.reserve (piece.size() * (std::size_t) std::max (times, 0));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace pelun::sulvo::test
