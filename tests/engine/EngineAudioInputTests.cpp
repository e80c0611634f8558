// The host's audio input reaching the patch through "audioin" modules of the real type table.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "support/PatchFixtures.h"

#include "engine/SulvoEngine.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::test
{
namespace
{

TEST (EngineAudioInput, HostInputReachesTheOutputThroughAnAudioinModule)
{
    SulvoEngine engine (true, true, builtinModuleTypes());
    engine.syncModulesAndCables (modules ({ mod ("in", "audioin") }), {}, false);
    const auto lines = SulvoEngineProbe (engine).describeConnections();
    for (const char* wanted : { "@in:0>in:0", "@in:1>in:1" })
        EXPECT_NE (std::find (lines.begin(), lines.end(), juce::String (wanted)), lines.end()) << wanted;

    // Default drive and level, centred at the context's spatial intensity: cos(pi/4) x (1 + 0.12 x a).
    const float a = engine.getContext().spatialIntensity.load();
    const float expected = 0.1f * (0.64f * 2.4f + 0.25f) * 0.84f * std::cos (juce::MathConstants<float>::pi / 4.0f) * (1.0f + 0.12f * a);
    const auto out = renderHostBlocks (engine, 40, 0.1f);
    EXPECT_NEAR (out.getSample (0, 511), expected, 1.0e-3f);
    EXPECT_NEAR (out.getSample (1, 511), expected, 1.0e-3f);
}

} // namespace
} // namespace pelun::sulvo::test
