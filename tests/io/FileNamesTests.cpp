// File names from untrusted text: what an archive entry or a page's suggestion may become on disk.
#include "io/FileNames.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

// Checks two levels of cleaning with tables of input and expected name. safeFileName removes
// characters but keeps the rest of the text, while suggestedFileName also reduces a path to its
// last part, settles the extension and falls back to a given name when nothing usable remains.
// Both tables pass through this helper because juce::String expects plain ASCII from a bare char
// pointer.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

struct NameCase
{
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* what;
    const char* text;      // UTF-8
    const char* expected;  // UTF-8
};

class SafeFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P (SafeFileNames, DropControlAndReorderingCharacters)
{
    EXPECT_EQ (safeFileName (utf8 (GetParam().text)), utf8 (GetParam().expected));
}

// Only the offending characters go: of "\x1b[31m" the escape byte is dropped and "[31m" stays.
// Separators are removed too, but what stood before them is kept, so "a/b\\c:d.wav" gives
// "abcd.wav". Some literals are split because a hex escape takes in every hex digit after it:
// "\x9b" followed directly by b would read as one longer escape.
INSTANTIATE_TEST_SUITE_P (Names, SafeFileNames, ::testing::Values (
    NameCase { "plain", "Kick 01.wav", "Kick 01.wav" },
    NameCase { "escape", "\x1b[31mkick.wav", "[31mkick.wav" },
    NameCase { "lineEnds", "ki\r\nck\t.wav", "kick.wav" },
    NameCase { "deleteAndC1", "a\x7f\xc2\x85\xc2\x9b" "b.wav", "ab.wav" },
    NameCase { "rightToLeftOverride", "evil\xe2\x80\xaevaw.exe", "evilvaw.exe" },
    NameCase { "marksAndIsolates", "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xe2\x81\xa6" "c\xe2\x81\xa9" "d\xd8\x9c.wav", "abcd.wav" },
    NameCase { "embeddingsAndSeparators", "\xe2\x80\xaa" "a\xe2\x80\xac\xe2\x80\xa8" "b\xe2\x80\xa9.wav", "ab.wav" },
    NameCase { "lettersOfOtherScriptsStay", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe6\x97\xa5.wav", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe6\x97\xa5.wav" },
    NameCase { "separatorsGo", "a/b\\c:d.wav", "abcd.wav" }),
    [] (const auto& info) { return std::string (info.param.what); });

struct SuggestionCase
{
    const char* what;
    const char* suggested;
    const char* expected;
};

class SuggestedNames : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P (SuggestedNames, AreOneFileNameWithTheRightExtension)
{
    EXPECT_EQ (suggestedFileName (utf8 (GetParam().suggested), "sulvo-recording.wav", ".wav"), utf8 (GetParam().expected));
}

// "../../../.bashrc" is cut to ".bashrc", loses its leading dot and gains the extension:
// "bashrc.wav". A matching extension keeps its case, and another one is replaced. "music/" has an
// empty last part, so the fallback is used.
INSTANTIATE_TEST_SUITE_P (Names, SuggestedNames, ::testing::Values (
    SuggestionCase { "plain", "take.wav", "take.wav" },
    SuggestionCase { "extensionInAnotherCase", "take.WAV", "take.WAV" },
    SuggestionCase { "noExtension", "take one", "take one.wav" },
    SuggestionCase { "anotherExtension", "take.mp3", "take.wav" },
    SuggestionCase { "hiddenFile", ".bashrc", "bashrc.wav" },
    SuggestionCase { "parentFolders", "../../../.bashrc", "bashrc.wav" },
    SuggestionCase { "absolutePath", "/etc/cron.d/job", "job.wav" },
    SuggestionCase { "backslashes", "..\\..\\x.wav", "x.wav" },
    SuggestionCase { "folderOnly", "music/", "sulvo-recording.wav" },
    SuggestionCase { "empty", "", "sulvo-recording.wav" },
    SuggestionCase { "dotsAndSpaces", " . .. ", "sulvo-recording.wav" },
    SuggestionCase { "homeFolder", "~", "sulvo-recording.wav" },
    SuggestionCase { "anotherUsersHome", "~root", "root.wav" },
    SuggestionCase { "controlCharacters", "a\nb\x1b.wav", "ab.wav" }),
    [] (const auto& info) { return std::string (info.param.what); });

TEST (SuggestedNames, TakeTheExtensionEachSaveNeeds)
{
    EXPECT_EQ (suggestedFileName ("shot.jpg", "sulvo-screenshot.png", ".png"), "shot.png");
    EXPECT_EQ (suggestedFileName ("", "sulvo-video.mp4", ".mp4"), "sulvo-video.mp4");
    EXPECT_EQ (suggestedFileName ("take.json", {}, ".sulvo"), "take.sulvo");
    // With no suggestion and no fallback the result is empty, not a bare ".sulvo", so a caller
    // that passes no fallback must handle an empty name.
    EXPECT_EQ (suggestedFileName ("", {}, ".sulvo"), "");
}

} // namespace
} // namespace pelun::sulvo::test
