// sulvo-host against patches and sample files made to exhaust it: each is refused with one line or
// plays within a bounded memory, measured on the child itself.
#include "support/AudioFixtures.h"
#include "support/BuildOutputs.h"
#include "support/MeasuredRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace pelun::sulvo::test
{
namespace
{
constexpr juce::int64 kMegabyte = 1 << 20;

juce::String joined (int count, const std::function<juce::String (int)>& item)
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (item (i));
    return "[" + items.joinIntoString (",") + "]";
}

juce::String effectModules (int count)
{
    return joined (count, [] (int i) { return "{\"id\":\"f" + juce::String (i) + "\",\"type\":\"fx\",\"fxEngine\":\"filter\"}"; });
}

juce::String audioCables (int count)
{
    return joined (count, [] (int i) {
        return "{\"id\":\"c" + juce::String (i) + "\",\"kind\":\"audio\",\"fromAct\":\"f0\",\"fromPort\":\"out\",\"toAct\":\"f1\",\"toPort\":\"in\"}";
    });
}

/** A deck whose tracks all play one file, cabled to the master. */
juce::String deckPatch (const juce::File& sample, int tracks)
{
    const auto list = joined (tracks, [&sample] (int i) {
        return "{\"id\":\"t" + juce::String (i) + "\",\"sampleId\":\"custom\",\"volume\":1,\"filePath\":\""
             + sample.getFullPathName() + "\"}";
    });
    return "{\"modules\":[{\"id\":\"d\",\"type\":\"player\",\"tracks\":" + list + "},{\"id\":\"m\",\"type\":\"master\"}],"
           "\"cables\":[{\"id\":\"c\",\"kind\":\"audio\",\"fromAct\":\"d\",\"fromPort\":\"out\",\"toAct\":\"m\",\"toPort\":\"in\"}]}";
}

struct HostileInput
{
    const char* name;
    std::function<juce::String (const TemporaryFolder&)> patch;   // may write the files it names
    juce::String refusal;        // the line's text after the patch's name; empty: it renders
    juce::int64 peakBytes;       // the most the run may hold
};

void PrintTo (const HostileInput& c, std::ostream* os) { *os << c.name; }

class SulvoHostHostile : public ::testing::TestWithParam<HostileInput> {};

TEST_P (SulvoHostHostile, RefusesWithOneLineOrRendersWithinBoundedMemory)
{
    const auto tool = builtTool ("sulvo-host");
    if (! tool.existsAsFile())
        GTEST_SKIP() << "sulvo-host is not built";
    const auto& c = GetParam();
    TemporaryFolder folder;
    const auto patch = folder.root.getChildFile ("patch.json");
    ASSERT_TRUE (patch.replaceWithText (c.patch (folder)));
    const auto out = folder.root.getChildFile ("out.wav");

    const auto run = runMeasured ({ tool.getFullPathName(), "render", patch.getFullPathName(), "-o", out.getFullPathName(),
                                    "--seconds", "0.2" });
    if (c.refusal.isEmpty())
    {
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (out.existsAsFile());
    }
    else
    {
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_EQ (run.output.trim(), "sulvo-host: malformed patch '" + patch.getFullPathName() + "': " + c.refusal);
        EXPECT_FALSE (out.existsAsFile());
    }
    EXPECT_LT (run.peakBytes, c.peakBytes) << run.peakBytes / kMegabyte << " MB";
}

INSTANTIATE_TEST_SUITE_P (Inputs, SulvoHostHostile, ::testing::Values (
    HostileInput { "AtTheModuleCap", [] (const TemporaryFolder&) {
        return "{\"modules\":" + effectModules (256) + ",\"cables\":" + audioCables (1024) + "}"; }, {}, 400 * kMegabyte },
    // Only objects become modules: a number beside them is no 257th.
    HostileInput { "AtTheModuleCapWithANumberBeside", [] (const TemporaryFolder&) {
        return "{\"modules\":" + effectModules (256).replace ("[", "[5,") + ",\"cables\":[]}"; }, {}, 400 * kMegabyte },
    HostileInput { "OneModuleTooMany", [] (const TemporaryFolder&) {
        return "{\"modules\":" + effectModules (257) + ",\"cables\":[]}"; },
        "The patch has 257 modules; a patch may have at most 256", 200 * kMegabyte },
    HostileInput { "AThousandEffects", [] (const TemporaryFolder&) {
        return "{\"modules\":" + effectModules (1000) + ",\"cables\":[]}"; },
        "The patch has 1000 modules; a patch may have at most 256", 200 * kMegabyte },
    HostileInput { "OneCableTooMany", [] (const TemporaryFolder&) {
        return "{\"modules\":" + effectModules (2) + ",\"cables\":" + audioCables (1025) + "}"; },
        "The patch has 1025 cables; a patch may have at most 1024", 200 * kMegabyte },
    // 108 bytes claiming 4 G frames at 768 kHz: once 1.1 GB a track.
    HostileInput { "ThreeTracksOfAForgedWav", [] (const TemporaryFolder& f) {
        return deckPatch (f.write ("forged.wav", forgedWav (768000, 0xfffffff0u, 32)), 3); }, {}, 200 * kMegabyte },
    // 42 bytes claiming 4 G frames at 655 kHz: decoded to the compressed cap, 276 MB of silence.
    HostileInput { "ATrackOfABareFlac", [] (const TemporaryFolder& f) {
        return deckPatch (f.write ("bare.flac", bareFlac (655350, 0xffffffffu)), 1); }, {}, 500 * kMegabyte }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace pelun::sulvo::test
