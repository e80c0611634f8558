// The page's documents: the write rule on disk, failed writes, and the bounded read of the saved
// patches.
#include "library/LibraryDocuments.h"
#include "library/LibraryFolders.h"
#include "support/LibraryTestFolder.h"
#include "support/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

// Checks library documents byte for byte, with a test folder made anew in each test. Writing is
// tested by storing text in a resolved file and looking at the raw bytes, so an added byte order
// mark or a changed line end shows. Reading goes the other way: raw bytes are put on disk, and the
// answer must be exactly those bytes or an empty list.
struct LineEndCase { std::string text; std::string written; };

class LibraryWriteRule : public ::testing::TestWithParam<LineEndCase> {};

TEST_P (LibraryWriteRule, WritesUtf8WithoutMarkAndEveryBareLineFeedAsCrLf)
{
    LibraryTestFolder folder;
    const auto target = resolveFavoritesFile (true);
    const auto& c = GetParam();
    ASSERT_TRUE (writeLibraryDocument (target, juce::String::fromUTF8 (c.text.data(), (int) c.text.size())).wasOk());
    EXPECT_EQ (LibraryTestFolder::bytesOf (target), c.written);
}

// A line feed gains a carriage return only when none stands before it, so a\r\r\nb\r stays as it
// is, lone carriage returns included. The accented letter and the dash keep their UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P (LineEnds, LibraryWriteRule, ::testing::Values (
    LineEndCase { "a\nb", "a\r\nb" }, LineEndCase { "a\r\nb", "a\r\nb" }, LineEndCase { "a\rb", "a\rb" },
    LineEndCase { "\n", "\r\n" }, LineEndCase { "\n\n", "\r\n\r\n" }, LineEndCase { "a\r\r\nb\r", "a\r\r\nb\r" },
    LineEndCase { "[\"\xc3\xa9\xe2\x80\x94\"]\n", "[\"\xc3\xa9\xe2\x80\x94\"]\r\n" }, LineEndCase { "", "" }));

// A plain TEST can share this name because the cases above are registered under
// LineEnds/LibraryWriteRule.
TEST (LibraryWriteRule, ReplacesTheWholeFile)
{
    LibraryTestFolder folder;
    const auto target = resolveLastSessionFile (true);
    ASSERT_TRUE (writeLibraryDocument (target, "a much longer first document").wasOk());
    // The second text is shorter, so anything left of the first would show after it.
    ASSERT_TRUE (writeLibraryDocument (target, "short").wasOk());
    EXPECT_EQ (LibraryTestFolder::bytesOf (target), "short");
}

TEST (LibraryWriteRule, AWriteThatFailsLeavesTheOldFileWhole)
{
    LibraryTestFolder folder;
    const auto target = resolveSavedPatchesFile (true);
    const std::string old = "[{\"name\":\"kept\"}]";
    ASSERT_TRUE (writeLibraryDocument (target, old).wasOk());
    {
        // CI runs as root, which file modes do not stop; a size limit does.
        ScopedFileSizeLimit limit (64);
        // 4096 bytes cannot fit under a limit of 64. The old document survives only if it is not
        // cut short before the new one is complete.
        EXPECT_FALSE (writeLibraryDocument (target, juce::String::repeatedString ("x", 4096)).wasOk());
    }
    EXPECT_EQ (LibraryTestFolder::bytesOf (target), old);
    EXPECT_EQ (folder.library().getNumberOfChildFiles (juce::File::findFiles), 1);   // no temporary file left
}

struct SavedAnswerCase { const char* name; juce::int64 size; bool whole; };

class LibrarySavedPatchesAnswer : public ::testing::TestWithParam<SavedAnswerCase> {};

TEST_P (LibrarySavedPatchesAnswer, IsTheWholeFileUpToItsLimitElseAnEmptyList)
{
    LibraryTestFolder folder;
    const auto& c = GetParam();
    // A run of p is not JSON, so getting it back shows that the file is passed on without being
    // parsed.
    const std::string bytes ((size_t) c.size, 'p');
    folder.put ("Pelun Audio/Sulvo/SavedPatches.json", bytes);
    EXPECT_EQ (readSavedPatchesAnswer().toStdString(), c.whole ? bytes : std::string ("[]"));
}

// The limit itself is allowed, one byte more is not. An empty file answers with empty text, not
// with []. farOver holds only while the limit is below 1 MiB.
INSTANTIATE_TEST_SUITE_P (Sizes, LibrarySavedPatchesAnswer, ::testing::Values (
    SavedAnswerCase { "empty", 0, true }, SavedAnswerCase { "one", 1, true },
    SavedAnswerCase { "atTheLimit", kMaxSavedPatchesAnswerBytes, true },
    SavedAnswerCase { "overTheLimit", kMaxSavedPatchesAnswerBytes + 1, false },
    SavedAnswerCase { "farOver", 1 << 20, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (LibrarySavedPatchesAnswer, IsAnEmptyListWhenThereIsNothingToRead)
{
    LibraryTestFolder folder;
    EXPECT_EQ (readSavedPatchesAnswer(), "[]");
    EXPECT_FALSE (folder.library().exists());

    // Something with the right name exists now, but it is a folder and has no text to give.
    folder.library().getChildFile ("SavedPatches.json").createDirectory();
    EXPECT_EQ (readSavedPatchesAnswer(), "[]");
}

TEST (LibrarySavedPatchesAnswer, KeepsTheTextAsStored)
{
    LibraryTestFolder folder;
    const std::string stored = "\xef\xbb\xbf[\"\xc3\xa9\"]\r\n";
    // This file lies under Acts, not Sulvo: with none in the Sulvo folder, the answer comes from
    // here. The byte order mark and the CR LF come through unchanged.
    folder.put ("Pelun Audio/Acts/SavedActs.json", stored);
    EXPECT_EQ (readSavedPatchesAnswer().toStdString(), stored);
}

} // namespace
} // namespace pelun::sulvo::test
