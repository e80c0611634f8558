// Test main: JUCE's message manager lives for the whole run, so timers, async calls and the
// graph's synchronous updates behave as they do in a host.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>

int main (int argc, char** argv)
{
    // CTest hands a test only the first of several environment entries set through test discovery,
    // so the trees' folders come compiled in; a value given by the caller still wins.
    ::setenv ("SULVO_SOURCE_DIR", SULVO_TEST_SOURCE_DIR, 0);
    ::setenv ("SULVO_BINARY_DIR", SULVO_TEST_BINARY_DIR, 0);
    ::setenv ("SULVO_DATA_DIR", SULVO_TEST_DATA_DIR, 0);
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
