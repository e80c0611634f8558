// Running one effect algorithm on its own: shared state, a block of knob values and a signal.
#pragma once

#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"
#include "FxSignalTools.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace pelun::sulvo::fx::test
{
// In the test files' own anonymous namespace: files compiled as one unit overload these with their
// helpers of the same name rather than hiding them.
namespace
{

inline FxShared sharedFor (double sampleRate = kRate)
{
    FxShared shared;
    shared.prepare (sampleRate);
    shared.makeLines (FxLines::main);
    shared.makeLines (FxLines::grain);
    shared.seed (1);
    return shared;
}

inline FxBlock blockOf (std::initializer_list<float> p, int subMode = 0, double sampleRate = kRate)
{
    FxBlock b;
    b.sampleRate = sampleRate;
    std::size_t i = 0;
    for (auto v : p)
        b.p[i++] = v;
    b.subMode = subMode;
    return b;
}

inline Stereo constant (int n, float value)
{
    Stereo s (n);
    std::fill (s.left.begin(), s.left.end(), value);
    std::fill (s.right.begin(), s.right.end(), value);
    return s;
}

template <class Fx>
inline void run (Fx& fx, FxShared& shared, const FxBlock& block, Stereo& s)
{
    fx.process (shared, block, s.left.data(), s.right.data(), s.size());
}

inline double dbOf (double ratio) { return 20.0 * std::log10 (ratio); }

} // namespace
} // namespace pelun::sulvo::fx::test
