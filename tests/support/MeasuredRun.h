// Runs a built program to its end and reports what it printed and the most memory it held.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo::test
{

struct MeasuredRun
{
    int exitCode = -1;          // -1: it could not start or did not exit by itself
    juce::String output;        // standard output and error together
    juce::int64 peakBytes = 0;  // the child's largest resident set
};

/** Runs argv (argv[0] a path) with this process's environment and waits for it. The peak is the
    child's own, whatever else this process started before. */
MeasuredRun runMeasured (const juce::StringArray& argv);

} // namespace pelun::sulvo::test
