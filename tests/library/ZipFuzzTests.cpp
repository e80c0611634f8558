// Mutated pack archives, from a fixed list of seeds: whatever the bytes, installing one never crashes
// and writes nothing outside a pack's folder.
#include "PackFixtures.h"
#include "PatchFileFixtures.h"

#include <algorithm>

namespace pelun::sulvo::test
{
namespace
{

constexpr int kFuzzCases = 300;

std::vector<juce::MemoryBlock> fuzzBaseArchives()
{
    const auto patch = deckPatch ({ "bundle:Samples/kick.wav", "bundle:Samples/a/snare.wav" }, R"("name":"Groove")");
    return {
        zipOf ({ { "pack.json", R"({"id":"dusk","name":"Dusk","author":"Ana"})" }, { "Samples/kick.wav", std::string (300, 'k') },
                 { "Samples/a/snare.wav", "SNARE" }, { "Patches/Groove.json", patch }, { "two.sulvo", "{\"id\":\"x\"}" } }),
        rawZip ({ RawZipEntry { .name = "pack.json", .data = R"({"name":"Raw Pack","color":"#fff"})", .deflate = true },
                  RawZipEntry { .name = "Samples\\pad.wav", .data = std::string (2000, 'p'), .deflate = true },
                  RawZipEntry { .name = "Patches/p.json", .data = patch, .deflate = true } }),
    };
}

/** A few bytes changed, half of them in the central directory at the end where names and sizes
    live; now and then the archive is cut short as well. */
juce::MemoryBlock mutated (const juce::MemoryBlock& original, juce::Random& random)
{
    auto bytes = original;
    const auto size = (int) bytes.getSize();
    const int changes = 1 + random.nextInt (8);
    for (int i = 0; i < changes; ++i)
    {
        const int at = i % 2 == 0 ? random.nextInt (size) : size - 1 - random.nextInt (juce::jmax (1, size / 4));
        bytes[at] = (char) random.nextInt (256);
    }
    if (random.nextInt (10) == 0)
        bytes.setSize ((size_t) random.nextInt (size));
    return bytes;
}

/** The seed's mutation of one of the bases, written over file. */
void writeMutated (const juce::File& file, const std::vector<juce::MemoryBlock>& bases, int seed)
{
    juce::Random random (seed);
    const auto bytes = mutated (bases[(size_t) seed % bases.size()], random);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Each case installs a pack with its synced writes: the run takes longer than a few seconds.
class ZipFuzzSlow : public PackInstallFixture {};

TEST_F (ZipFuzzSlow, MutatedArchivesNeverWriteOutsideAPackFolder)
{
    const auto bases = fuzzBaseArchives();
    const auto outside = treeWithout (treeOf (temp.root), "data/Packs");
    const auto file = temp.root.getChildFile ("archives/fuzz.sulvopack");
    int installed = 0;

    for (int seed = 1; seed <= kFuzzCases; ++seed)
    {
        writeMutated (file, bases, seed);

        installed += install (file) ? 1 : 0;

        EXPECT_EQ (treeWithout (treeWithout (treeOf (temp.root), "data/Packs"), "archives"), treeWithout (outside, "archives")) << "seed " << seed;
        for (const auto& [path, content] : treeOf (packs))
        {
            const auto depth = std::count (path.begin(), path.end(), '/');
            EXPECT_TRUE (content.rfind ("link to ", 0) != 0) << "seed " << seed << " made a link: " << path;
            EXPECT_TRUE (depth > 0 || content == "folder") << "seed " << seed << " wrote into Packs itself: " << path;
            EXPECT_LE (depth, 2) << "seed " << seed << " wrote below a pack's folders: " << path;
            EXPECT_EQ (path.find ("/.sulvo-"), std::string::npos) << "seed " << seed << " left a temporary file: " << path;
        }
        packs.deleteRecursively();
    }
    // The mutations must leave enough archives whole to reach extraction and the patch writer.
    EXPECT_GT (installed, kFuzzCases / 10);
}

std::vector<juce::MemoryBlock> patchFuzzBaseArchives()
{
    const auto patch = deckPatch ({ "bundle:Samples/kick.wav", "bundle:Samples/a/snare.wav" }, R"("name":"Groove")");
    return {
        zipOf ({ { "patch.json", patch }, { "Samples/kick.wav", std::string (300, 'k') }, { "Samples/a/snare.wav", "SNARE" } }),
        rawZip ({ RawZipEntry { .name = "patch.json", .data = patch, .deflate = true },
                  RawZipEntry { .name = "Samples\\pad.wav", .data = std::string (2000, 'p'), .deflate = true },
                  RawZipEntry { .name = "samples/keep.wav", .data = "OTHER" } }),
    };
}

class PatchZipFuzzSlow : public PatchFileFixture {};

TEST_F (PatchZipFuzzSlow, MutatedPatchArchivesWriteOnlyFlatFilesIntoTheSamplesFolder)
{
    const auto bases = patchFuzzBaseArchives();
    const auto outside = treeWithout (treeWithout (treeOf (temp.root), "archives"), "data/Samples");
    const auto file = temp.root.getChildFile ("archives/fuzz.sulvo");
    int imported = 0;

    for (int seed = 1; seed <= kFuzzCases; ++seed)
    {
        writeMutated (file, bases, seed);

        imported += import (file) ? 1 : 0;

        // A mutated name may make a pack of it; packs keep to their own folder, as above.
        EXPECT_EQ (treeWithout (treeWithout (treeWithout (treeOf (temp.root), "archives"), "data/Samples"), "data/Packs"), outside)
            << "seed " << seed;
        for (const auto& [path, content] : treeOf (samples))
        {
            EXPECT_TRUE (content.rfind ("link to ", 0) != 0) << "seed " << seed << " made a link: " << path;
            EXPECT_EQ (path.find ('/'), std::string::npos) << "seed " << seed << " wrote below the samples folder: " << path;
            EXPECT_EQ (path.find (".sulvo-"), std::string::npos) << "seed " << seed << " left a temporary file: " << path;
        }
        EXPECT_EQ (samples.getChildFile ("keep.wav").loadFileAsString(), "KEEP") << "seed " << seed;
        for (const auto& f : samples.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (f.getFileName() != "keep.wav")
                f.deleteRecursively();
        packs.deleteRecursively();
    }
    EXPECT_GT (imported, kFuzzCases / 10);
}

} // namespace
} // namespace pelun::sulvo::test
