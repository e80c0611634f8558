// Test main: JUCE's message manager lives for the whole run, so timers, async calls and the
// graph's synchronous updates behave as they do in a host.
#include "dsp/FreshSeeds.h"
#include "editor/DefaultWebViewFactory.h"
#include "support/HeadlessWebView.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>

namespace
{
/** Restarts the fresh-seed stream before every test, so a test hears the same noise whether it runs
    alone or after others in one process. */
class FreshSeedsPerTest final : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshSeedsPerTest (unsigned long long firstSeed) : seed (firstSeed) {}
    void OnTestStart (const ::testing::TestInfo&) override { pelun::sulvo::dsp::restartFreshSeeds (seed); }

private:
    unsigned long long seed;
};
} // namespace

int main (int argc, char** argv)
{
    // CTest hands a test only the first of several environment entries set through test discovery,
    // so the trees' folders come compiled in; a value given by the caller still wins.
    ::setenv ("SULVO_SOURCE_DIR", SULVO_TEST_SOURCE_DIR, 0);
    ::setenv ("SULVO_BINARY_DIR", SULVO_TEST_BINARY_DIR, 0);
    ::setenv ("SULVO_DATA_DIR", SULVO_TEST_DATA_DIR, 0);
    // Without DISPLAY, X clients that a test starts, and any JUCE built without our patched copy,
    // connect to ":0": a server that another job starts and stops there would end a test that wants
    // no display at all. A local socket that never exists keeps those tests off any server; display
    // suites start their own.
    ::setenv ("DISPLAY", "unix:65000", 0);
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // Editors made through createEditor() show their page in a view without a display.
    pelun::sulvo::setDefaultWebViewFactory ([] (pelun::sulvo::BridgeOptions options)
    {
        return std::make_unique<pelun::sulvo::test::HeadlessWebView> (std::move (options));
    });

    // Nodes made without a seed draw one from the fresh-seed stream: fixing it makes every run hear
    // the same noise, so a failure can be replayed. SULVO_TEST_RANDOM_SEED tries other streams.
    const auto* seed = std::getenv ("SULVO_TEST_RANDOM_SEED");
    const auto firstSeed = seed != nullptr ? std::strtoull (seed, nullptr, 10) : 1ull;
    pelun::sulvo::dsp::restartFreshSeeds (firstSeed);
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshSeedsPerTest (firstSeed));
    return RUN_ALL_TESTS();
}
