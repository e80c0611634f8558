// The built VST3 and LV2 bundles in a host without a display: with DISPLAY unset or empty they make
// no X connection, not even to a server listening where JUCE used to look by default, and still
// play, save and restore; and a display that breaks under a loaded plug-in leaves the host running.
// The host is sulvo-headless-host, a process of its own, since a plug-in that fails here ends it.
#include "support/BuildOutputs.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <map>

namespace pelun::sulvo::test
{
namespace
{

struct HeadlessRun
{
    int exitCode = -1;
    juce::String output;
    std::map<juce::String, juce::String> seen;   // "key value" lines

    juce::String operator[] (const char* key) const
    {
        const auto found = seen.find (key);
        return found != seen.end() ? found->second : juce::String ("(not printed)");
    }
};

HeadlessRun runHeadlessHost (const juce::StringArray& args)
{
    juce::StringArray command { buildTree().getChildFile ("tests").getChildFile ("sulvo-headless-host").getFullPathName() };
    command.addArray (args);
    HeadlessRun run;
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    run.exitCode = (int) process.getExitCode();
    juce::StringArray lines;
    lines.addLines (run.output);
    for (const auto& line : lines)
        run.seen[line.upToFirstOccurrenceOf (" ", false, false)] = line.fromFirstOccurrenceOf (" ", false, false);
    return run;
}

struct BundleCase
{
    const char* name;
    const char* format;   // "VST3" or "LV2"
    bool effect;
    const char* display;  // how DISPLAY names no display: "unset" or "empty"
};

void PrintTo (const BundleCase& c, std::ostream* os) { *os << c.name; }

juce::StringArray bundleArgs (const BundleCase& c)
{
    const auto bundle = builtBundle (c.effect, c.format);
    return { "--format", juce::String (c.format).toLowerCase(), "--bundle", bundle.getFullPathName(),
             "--uri", c.effect ? "urn:pelun-audio:sulvo-fx" : "urn:pelun-audio:sulvo" };
}

/** Why the host could not set up its display fixture (no user namespaces, say); empty when it did. */
juce::String fixtureFailure (const HeadlessRun& run)
{
    if (run.seen.count ("fixture") == 0 || run["fixture"] == "ok")
        return {};
    return "the display fixture cannot start: " + run["fixture"];
}

class HostWithoutDisplay : public ::testing::TestWithParam<BundleCase> {};

TEST_P (HostWithoutDisplay, ConnectsToNoXServerAndPlaysSavesAndRestores)
{
    const auto& c = GetParam();
    if (! builtBundle (c.effect, c.format).isDirectory())
        GTEST_SKIP() << "the plug-ins are not built";

    auto args = bundleArgs (c);
    args.addArray ({ "--no-display", c.display });
    const auto run = runHeadlessHost (args);
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (fixtureFailure (run));

    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run["done"], "yes") << run.output;
    EXPECT_EQ (run["probeCounted"], "yes") << "the watch on display 0 does not count its clients\n" << run.output;
    EXPECT_EQ (run["xClients"], "0") << "something in the host process connected to display 0\n" << run.output;

    EXPECT_GT (run["sound"].getFloatValue(), 1.0e-3f) << run.output;
    EXPECT_EQ (run["freshSound"].getFloatValue(), 0.0f) << run.output;
    EXPECT_EQ (run["stateKept"], "yes") << run.output;
    EXPECT_GT (run["restoredSound"].getFloatValue(), 1.0e-3f) << "the restored state did not bring the patch back\n" << run.output;
    EXPECT_EQ (run["badSamples"], "0") << run.output;
    if (juce::String (c.format) == "VST3")
    {
        EXPECT_EQ (run["editorAsked"], "made") << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostWithoutDisplay, ::testing::Values (
    BundleCase { "Vst3InstrumentUnset", "VST3", false, "unset" },
    BundleCase { "Vst3EffectEmpty", "VST3", true, "empty" },
    BundleCase { "Lv2InstrumentEmpty", "LV2", false, "empty" },
    BundleCase { "Lv2EffectUnset", "LV2", true, "unset" }),
    [] (const auto& info) { return std::string (info.param.name); });

class HostLosingItsDisplay : public ::testing::TestWithParam<BundleCase> {};

TEST_P (HostLosingItsDisplay, GoesOnPlayingAndSavingAfterTheConnectionBreaks)
{
    const auto& c = GetParam();
    if (! builtBundle (c.effect, c.format).isDirectory())
        GTEST_SKIP() << "the plug-ins are not built";
    PrivateXServer server;
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (server.failure);

    auto args = bundleArgs (c);
    args.addArray ({ "--breaking-display", server.name });
    const auto run = runHeadlessHost (args);
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (fixtureFailure (run));

    ASSERT_EQ (run.exitCode, 0) << "the host process was ended\n" << run.output;
    ASSERT_EQ (run["done"], "yes") << run.output;
    EXPECT_GE (run["pluginXClients"].getIntValue(), 1) << "the plug-in never connected, so nothing broke under it\n" << run.output;
    EXPECT_EQ (run["soundBeforeBreak"].getFloatValue(), 0.0f) << run.output;
    EXPECT_GT (run["soundAfterBreak"].getFloatValue(), 1.0e-3f) << run.output;
    EXPECT_EQ (run["stateSaved"], "yes") << run.output;
    EXPECT_EQ (run["badSamples"], "0") << run.output;
    EXPECT_EQ (run["ioHandlerKept"], "yes") << "the unloaded plug-in left its X handler in the process\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostLosingItsDisplay, ::testing::Values (
    BundleCase { "Vst3Instrument", "VST3", false, "" },
    BundleCase { "Lv2Effect", "LV2", true, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace pelun::sulvo::test
