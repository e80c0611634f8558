// The raw zip writer's archives read back through JUCE as written, lies included.
#include "support/RawZipWriter.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

// Archives are built in memory by rawZip and read back through JUCE's ZipFile, comparing directory
// entries with unpacked content. One archive covers stored, deflated, zero-filled, misdeclared and
// symbolic-link entries, and the checks address them by their position in the list given to the
// writer.
std::string rawZipContentOf (juce::ZipFile& zip, int index)
{
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    juce::MemoryOutputStream out;
    // The -1 reads until the stream ends, so the length comes from the stream and not from the
    // entry's stated size.
    out.writeFromInputStream (*in, -1);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

TEST (RawZipWriter, WritesEntriesThatJuceReadsBackWithTheStatedHeaders)
{
    auto link = RawZipEntry { .name = "link", .data = "/target", .externalAttributes = RawZipEntry::symbolicLink };
    const auto bytes = rawZip ({ RawZipEntry { .name = "a.txt", .data = "stored" },
                                 RawZipEntry { .name = "b/c.txt", .data = std::string (1000, 'c'), .deflate = true },
                                 RawZipEntry { .name = "zeros", .zeroBytes = 100000 },
                                 RawZipEntry { .name = "liar", .data = "twelve bytes", .claimedSize = 3 }, link });
    // With false the stream refers to bytes without copying, so bytes has to outlive both stream
    // and zip.
    juce::MemoryInputStream stream (bytes, false);
    juce::ZipFile zip (stream);

    ASSERT_EQ (zip.getNumEntries(), 5);
    EXPECT_EQ (zip.getEntry (0)->filename, "a.txt");
    EXPECT_EQ (rawZipContentOf (zip, 0), "stored");
    EXPECT_EQ (rawZipContentOf (zip, 1), std::string (1000, 'c'));
    const auto zeros = rawZipContentOf (zip, 2);
    EXPECT_EQ (zeros.size(), 100000u);
    EXPECT_EQ (zeros.find_first_not_of ('\0'), std::string::npos);
    EXPECT_EQ (zip.getEntry (2)->uncompressedSize, 100000);
    // The header claims 3 although 12 bytes are stored; the content check below still gets all 12.
    EXPECT_EQ (zip.getEntry (3)->uncompressedSize, 3);
    EXPECT_EQ (rawZipContentOf (zip, 3), "twelve bytes");
    EXPECT_TRUE (zip.getEntry (4)->isSymbolicLink);
    EXPECT_FALSE (zip.getEntry (0)->isSymbolicLink);
}

} // namespace
} // namespace pelun::sulvo::test
