// What a deck track's "filePath" resolves to: factory references in the three Linux folders in
// order, absolute paths as they are, anything else to nothing.
#include "deck/DeckSampleFiles.h"

#include "io/PlatformFolders.h"
#include "support/AudioFixtures.h"
#include "support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>

namespace pelun::sulvo::test
{
namespace
{

/** Two system data folders and a user library under one temporary root, each with its own file. */
struct FactoryFolders : ::testing::Test
{
    // Declared first because the two variables below read its root while they are built; it is
    // therefore also destroyed after them.
    TemporaryFolder folder;
    // The relative entry sits between two absolute ones, so it must be dropped without ending the
    // list: sys2 has to follow sys1 directly.
    ScopedEnvironmentVariable dataDirs { "XDG_DATA_DIRS", folder.root.getChildFile ("sys1").getFullPathName() + ":relative/skipped:"
                                                          + folder.root.getChildFile ("sys2").getFullPathName() };
    // Points the user library into the temporary root, so the tests do not depend on the real one.
    ScopedEnvironmentVariable user { "SULVO_DATA_DIR", folder.root.getChildFile ("user").getFullPathName() };

    // One byte and no audio: a reference has to resolve by its name alone. The written file is
    // returned for comparison with the resolved path.
    juce::File put (const char* base, const juce::String& name)
    {
        return folder.write (juce::String (base) + "/Pelun Audio/Sulvo/FactorySamples/" + name, juce::MemoryBlock ("x", 1));
    }
    juce::File putUser (const juce::String& name)
    {
        return folder.write ("user/Pelun Audio/Sulvo/FactorySamples/" + name, juce::MemoryBlock ("x", 1));
    }
};

// Earlier folders win, so their order is part of what callers rely on. The bundle's places are
// worked out from the running binary: if that lies in a/b, they are a/Resources/FactorySamples and
// a/b/FactorySamples.
TEST_F (FactoryFolders, AreTheSystemFoldersThenTheUserLibraryThenTheBundle)
{
    const auto folders = factorySampleFolders();
    ASSERT_EQ (folders.size(), 6u);
    EXPECT_EQ (folders[0], folder.root.getChildFile ("sys1/Pelun Audio/Sulvo/FactorySamples"));
    EXPECT_EQ (folders[1], folder.root.getChildFile ("sys2/Pelun Audio/Sulvo/FactorySamples"));
    EXPECT_EQ (folders[2], userLibraryFolder().getChildFile ("FactorySamples"));
    const auto binary = getCurrentModuleBinaryFile();
    EXPECT_EQ (folders[3], binary.getParentDirectory().getParentDirectory().getChildFile ("Resources/FactorySamples"));
    EXPECT_EQ (folders[4], binary.getParentDirectory().getChildFile ("FactorySamples"));
}

// Files are added from the last of the three folders to the first, so each new one must take over
// the same reference; an answer remembered from the call before would fail. The prefix is accepted
// in upper, lower or mixed case, and blanks around the name are cut.
TEST_F (FactoryFolders, TheFirstFolderHoldingTheNameWins)
{
    const auto inUser = putUser ("a.wav");
    EXPECT_EQ (resolveSulvoSampleFile ("factory:a.wav"), inUser.getFullPathName());
    const auto inSecond = put ("sys2", "a.wav");
    EXPECT_EQ (resolveSulvoSampleFile ("factory:a.wav"), inSecond.getFullPathName());
    const auto inFirst = put ("sys1", "a.wav");
    EXPECT_EQ (resolveSulvoSampleFile ("FACTORY: a.wav "), inFirst.getFullPathName());
    EXPECT_EQ (resolveSulvoSampleFile ("Factory:a.wav"), inFirst.getFullPathName());
}

TEST (SystemDataFolders, FallBackToTheXdgDefaultsWhenUnsetOrEmpty)
{
    const std::vector<juce::File> defaults { juce::File ("/usr/local/share"), juce::File ("/usr/share") };
    {
        // The inner block ends this setting before the next one is made.
        const ScopedEnvironmentVariable empty ("XDG_DATA_DIRS", "");
        EXPECT_EQ (systemDataFolders(), defaults);
    }
    // With its only entry dropped as relative, the list must fall back to the defaults and not
    // come out empty.
    const ScopedEnvironmentVariable relative ("XDG_DATA_DIRS", "only/relative");
    EXPECT_EQ (systemDataFolders(), defaults);
}

struct ResolveCase { const char* path; const char* expected; };   // "=" : the path itself

// Without this gtest would print the struct's raw bytes, which are only pointers.
void PrintTo (const ResolveCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class SampleFileResolution : public FactoryFolders, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P (SampleFileResolution, NamesAFileOnlyWhereItIsSafe)
{
    putUser ("x.wav");
    // A real file one level above the factory folder: ../x.wav would reach it if the name were
    // simply joined on, so the empty result shows a refusal and not a missing file.
    folder.write ("user/Pelun Audio/Sulvo/x.wav", juce::MemoryBlock ("x", 1));
    const auto& c = GetParam();
    const juce::String expected = juce::String (c.expected) == "=" ? juce::String (c.path) : juce::String (c.expected);
    EXPECT_EQ (resolveSulvoSampleFile (c.path), expected);
}

// Absolute paths come back unchanged whether or not a file is there, whereas a factory name has to
// exist. A leading ~ is not expanded to the home folder.
INSTANTIATE_TEST_SUITE_P (Paths, SampleFileResolution, ::testing::Values (
    ResolveCase { "factory:", "" }, ResolveCase { "factory:   ", "" },
    ResolveCase { "factory:../x.wav", "" }, ResolveCase { "factory:a..b.wav", "" },
    ResolveCase { "factory:FactorySamples/x.wav", "" }, ResolveCase { "factory:..\\x.wav", "" },
    ResolveCase { "factory:missing.wav", "" },
    ResolveCase { "/an/absolute/path.wav", "=" }, ResolveCase { "/", "=" },
    ResolveCase { "relative/x.wav", "" }, ResolveCase { "x.wav", "" }, ResolveCase { "~/x.wav", "" },
    ResolveCase { "bundle:audio/x.wav", "" }, ResolveCase { "", "" }));

// Resolving and this check are separate steps: an absolute path resolves whatever it names, so a
// caller about to read it needs both.
TEST (SampleFiles, OnlyRegularFilesCount)
{
    TemporaryFolder folder;
    const auto file = folder.write ("a.wav", juce::MemoryBlock ("x", 1));
    const auto fifo = folder.root.getChildFile ("pipe.wav");
    // Opening a pipe for reading blocks until a writer opens it too, so a loader that tried could
    // hang.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_EQ (resolveSulvoSampleFile (fifo.getFullPathName()), fifo.getFullPathName());   // resolves...
    EXPECT_FALSE (isRegularSampleFile (fifo.getFullPathName()));                            // ...but never opens
    EXPECT_TRUE (isRegularSampleFile (file.getFullPathName()));
    EXPECT_FALSE (isRegularSampleFile (folder.root.getFullPathName()));
    EXPECT_FALSE (isRegularSampleFile ("/dev/null"));
    EXPECT_FALSE (isRegularSampleFile (""));
}

} // namespace
} // namespace pelun::sulvo::test
