// Argument conversions for natives.
#include "editor/NativeArgs.h"

#include <cmath>
#include <limits>

namespace pelun::sulvo
{

namespace
{
const juce::var kAbsent;

/** Truncates toward zero inside the int range; NaN reads as 0. */
int clampToInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;
    constexpr auto lo = (double) std::numeric_limits<int>::min();
    constexpr auto hi = (double) std::numeric_limits<int>::max();
    return (int) std::trunc (std::clamp (value, lo, hi));
}
} // namespace

juce::Array<juce::var> NativeArgs::withIdsBounded (const juce::Array<juce::var>& args, unsigned idPositions)
{
    auto bounded = args;
    for (int i = 0; i < bounded.size() && i < 32; ++i)
        if ((idPositions & idAt (i)) != 0 && bounded.getReference (i).isString()
            && bounded.getReference (i).toString().getNumBytesAsUTF8() > (size_t) kMaxIdBytes)
            bounded.set (i, juce::String());
    return bounded;
}

const juce::var& NativeArgs::get (int index) const noexcept
{
    return has (index) ? args.getReference (index) : kAbsent;
}

bool NativeArgs::getBool (int index) const     { return toBool (get (index)); }
int NativeArgs::getInt (int index) const       { return toInt (get (index)); }
double NativeArgs::getDouble (int index) const { return toDouble (get (index)); }
float NativeArgs::getFloat (int index) const   { return toFloat (get (index)); }

juce::String NativeArgs::getText (int index) const
{
    return has (index) ? get (index).toString() : juce::String();
}

bool NativeArgs::toBool (const juce::var& v)
{
    return static_cast<bool> (v);
}

int NativeArgs::toInt (const juce::var& v)
{
    // Texts and doubles go through double: a cast of a huge value straight to int is undefined,
    // and a long digit string would wrap in the framework's integer reader.
    if (v.isDouble() || v.isString())
        return clampToInt (static_cast<double> (v));
    if (v.isInt64())
        return (int) std::clamp (static_cast<juce::int64> (v), (juce::int64) std::numeric_limits<int>::min(),
                                 (juce::int64) std::numeric_limits<int>::max());
    return static_cast<int> (v);
}

double NativeArgs::toDouble (const juce::var& v)
{
    return static_cast<double> (v);
}

float NativeArgs::toFloat (const juce::var& v)
{
    const auto d = toDouble (v);
    if (! std::isfinite (d))
        return (float) d;   // infinities and NaN keep their meaning in float
    constexpr auto maxFloat = (double) std::numeric_limits<float>::max();
    return (float) std::clamp (d, -maxFloat, maxFloat);
}

} // namespace pelun::sulvo
