// Version comparison, availability, the version answer, the state file's shape and the API base.
#include "update/UpdateRules.h"
#include "update/UpdateService.h"
#include "update/UpdateSettings.h"

#include <gtest/gtest.h>

namespace pelun
{
namespace
{
using namespace update_rules;

// Feeds fixed values to the update rules and compares what they return, without a server, a
// message loop or a file on disk. Each parameterised class joins one test body to a table, so a
// further case is just a further row. json turns a row's text into the juce::var that the two
// readers take; text that cannot be parsed gives a void var, which the readers must refuse like
// any other non-object. Several tables are written against the installed version 1.1.0, build 39,
// and change their meaning when that is raised.
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

// newer tells whether remote is strictly above current, so equal versions expect false and the
// order of the two texts matters.
struct VersionCase { const char* current; const char* remote; bool newer; };

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P (VersionOrder, ComparesTheFirstThreePartsAsNumbers)
{
    const auto [current, remote, newer] = GetParam();
    EXPECT_EQ (UpdateService::isRemoteVersionNewer (current, remote), newer) << current << " -> " << remote;
}

// The parts are compared from left to right as numbers: "1.10" beats "1.9" because 10 is above 9,
// although the text sorts the other way. "1..2" reads as 1, 0, 2, so it is below 1.0.5 (2 against
// 5) but above 1.0.1 (2 against 1).
INSTANTIATE_TEST_SUITE_P (Table, VersionOrder, ::testing::Values (
    VersionCase { "1.1.0", "1.1", false },          // a missing part counts 0
    VersionCase { "1.1", "1.1.0", false },
    VersionCase { "1.1.0", "1.1.0.9", false },      // a fourth part is ignored
    VersionCase { "1.9", "1.10", true },            // numbers, not text
    VersionCase { "1.10", "1.9", false },
    VersionCase { "1.1.0", "2", true },
    VersionCase { "1.1.0", "x.1", false },          // no leading number counts 0
    VersionCase { "1.1.0", " 1.1.1 ", true },       // trimmed
    VersionCase { "1.1.0", "1.1.1-beta", true },    // a part's leading number
    VersionCase { "1.1.0", "1..2", false },         // empty parts count as parts: 1, 0, 2
    VersionCase { "1.0.5", "1..2", false },
    VersionCase { "1.0.1", "1..2", true },
    VersionCase { "", "0.0.1", true },
    VersionCase { "1.1.0", "", false }));

// version and build are what a server offers; the other side of the comparison is the installed
// version, so it does not appear in the row.
struct AvailabilityCase { const char* version; int build; bool available; };

class Availability : public ::testing::TestWithParam<AvailabilityCase> {};

TEST_P (Availability, NeedsANewerVersionOrTheSameWithALaterBuild)
{
    const auto [version, build, available] = GetParam();
    EXPECT_EQ (isNewerThanInstalled (version, build), available) << version << " build " << build;
}

// The build decides only between equal versions: 1.1.0 with 40 is above the installed 39, and
// "1.1" counts as the same version. 1.1.1 wins even with build 0, while 1.0.9 loses despite build
// 99. "x.1" reads as 0.1 and loses too.
INSTANTIATE_TEST_SUITE_P (Table, Availability, ::testing::Values (
    AvailabilityCase { "1.1.0", 39, false },
    AvailabilityCase { "1.1.0", 40, true },
    AvailabilityCase { "1.1", 40, true },
    AvailabilityCase { "1.1.1", 0, true },
    AvailabilityCase { "1.0.9", 99, false },
    AvailabilityCase { "x.1", 99, false }));

TEST (UpdateLabels, InstalledAndLatestLabelsSpellTheBuild)
{
    // Pins the installed version and build that the expectations in the tables around it assume.
    EXPECT_EQ (UpdateService::getInstalledVersionLabel(), "v1.1.0 (Build 39)");
}

TEST (VersionAnswer, AbsentKeysTakeTheirDefaultsAndTextsAreTrimmed)
{
    // The second argument replaces a missing DMG address only. A missing package address has no
    // default and stays empty, and a missing build becomes 0.
    const auto read = readVersionAnswer (json (R"({"ok": true, "latest_version": " 1.2.0 ", "release_notes": "\n notes \t"})"),
                                         "https://dl.test/default.dmg");
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (read->ok);
    EXPECT_EQ (read->latestVersion, "1.2.0");
    EXPECT_EQ (read->latestBuild, 0);
    EXPECT_EQ (read->releaseNotes, "notes");
    EXPECT_EQ (read->downloadUrlMac, "https://dl.test/default.dmg");
    EXPECT_TRUE (read->installerPkgUrlMac.isEmpty());
}

TEST (VersionAnswer, ANullCountsAsAbsent)
{
    // A null version gives an empty text and the answer is still accepted, unlike a value of the
    // wrong type, which refuses it. The null DMG address takes the default, just as a missing one
    // does.
    const auto read = readVersionAnswer (json (R"({"ok": true, "latest_version": null, "download_url_mac": null})"), "d.dmg");
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (read->latestVersion.isEmpty());
    EXPECT_EQ (read->downloadUrlMac, "d.dmg");
}

class WrongAnswer : public ::testing::TestWithParam<const char*> {};

// One bad value is enough to lose the whole answer, so a caller never gets a mix of read and
// skipped fields.
TEST_P (WrongAnswer, IsRefusedWhole)
{
    EXPECT_FALSE (readVersionAnswer (json (GetParam()), "d.dmg").has_value()) << GetParam();
}

// The first four rows are not objects. Each of the others has one value of the wrong kind among
// good ones: "true" and 1 do not pass for a boolean, 40.5 is no whole number, and 99999999999 lies
// above 2147483647, the largest 32-bit int.
INSTANTIATE_TEST_SUITE_P (Table, WrongAnswer, ::testing::Values (
    "[1, 2]",
    "\"text\"",
    "42",
    "",
    R"({"ok": "true", "latest_version": "1.2.0"})",
    R"({"ok": 1, "latest_version": "1.2.0"})",
    R"({"ok": true, "latest_version": 1.2})",
    R"({"ok": true, "latest_version": "1.2.0", "latest_build": "40"})",
    R"({"ok": true, "latest_version": "1.2.0", "latest_build": 40.5})",
    R"({"ok": true, "latest_version": "1.2.0", "latest_build": 99999999999})",
    R"({"ok": true, "latest_version": "1.2.0", "release_notes": ["a"]})",
    R"({"ok": true, "latest_version": "1.2.0", "sha512_pkg_mac": {}})"));

// url and sha are the pair expected from the answer; an empty sha means that the installer has no
// known checksum.
struct PairCase { const char* answer; const char* url; const char* sha; };

class InstallerPairChoice : public ::testing::TestWithParam<PairCase> {};

// Address and checksum must describe the same file, so they are chosen together and never mixed
// between the two packages.
TEST_P (InstallerPairChoice, PrefersThePkgUnlessOnlyTheDmgIsHashed)
{
    const auto [answer, url, sha] = GetParam();
    const auto read = readVersionAnswer (json (answer), "https://dl.test/default.dmg");
    ASSERT_TRUE (read.has_value());
    const auto pair = chooseInstallerPair (*read);
    EXPECT_EQ (pair.url, url);
    EXPECT_EQ (pair.sha512, sha);
}

// Row two leaves the package for the DMG because only the DMG has a hash; row three stays with the
// package as neither has one. In row four the package hash has no package address and is dropped
// instead of being joined to d.dmg. Row five pairs the served DMG hash with the default DMG
// address. None of the rows has an "ok" key, so reading does not depend on it.
INSTANTIATE_TEST_SUITE_P (Table, InstallerPairChoice, ::testing::Values (
    PairCase { R"({"installer_pkg_url_mac": "p.pkg", "sha512_pkg_mac": "P", "download_url_mac": "d.dmg", "sha512_dmg_mac": "D"})", "p.pkg", "P" },
    PairCase { R"({"installer_pkg_url_mac": "p.pkg", "download_url_mac": "d.dmg", "sha512_dmg_mac": "D"})", "d.dmg", "D" },
    PairCase { R"({"installer_pkg_url_mac": "p.pkg", "download_url_mac": "d.dmg"})", "p.pkg", "" },
    PairCase { R"({"download_url_mac": "d.dmg", "sha512_pkg_mac": "P"})", "d.dmg", "" },
    PairCase { R"({"sha512_dmg_mac": "D"})", "https://dl.test/default.dmg", "D" }));

TEST (StoredState, WritesOneLineWithTheKeysInOrderAndReadsItBack)
{
    StoredUpdateState state;
    state.autoCheckUpdates = false;
    state.latestVersion = "1.2.0";
    state.latestBuild = 41;
    // The line break and the quotes have to be escaped for the text to stay on one line and still
    // read back the same.
    state.releaseNotes = "line one\nline \"two\"";
    state.downloadUrl = "https://dl.test/page";
    state.directInstallerUrl = "https://dl.test/x.pkg";
    state.directInstallerSha512 = "abc";

    const auto text = writeStoredState (state);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    const char* keys[] { "auto_check_updates", "latest_version", "latest_build", "release_notes",
                         "download_url", "direct_installer_url", "direct_installer_sha512" };
    // Starts below any valid index. A missing key makes indexOf return -1, which is not above the
    // previous position, so the loop catches absence as well as wrong order.
    int previous = -1;
    for (const auto* key : keys)
    {
        // The quotes are part of the search, so a key is not found inside a longer word.
        const auto at = text.indexOf ("\"" + juce::String (key) + "\"");
        EXPECT_GT (at, previous) << key;
        previous = at;
    }

    const auto back = readStoredState (juce::JSON::parse (text));
    ASSERT_TRUE (back.has_value());
    EXPECT_FALSE (back->autoCheckUpdates);
    EXPECT_EQ (back->latestVersion, state.latestVersion);
    EXPECT_EQ (back->latestBuild, 41);
    EXPECT_EQ (back->releaseNotes, state.releaseNotes);
    EXPECT_EQ (back->downloadUrl, state.downloadUrl);
    EXPECT_EQ (back->directInstallerUrl, state.directInstallerUrl);
    EXPECT_EQ (back->directInstallerSha512, state.directInstallerSha512);
}

class WrongState : public ::testing::TestWithParam<const char*> {};

TEST_P (WrongState, IsRefusedWhole)
{
    EXPECT_FALSE (readStoredState (json (GetParam())).has_value()) << GetParam();
}

// Three rows are no objects; in the others one wrong type is enough. The row with "latest_version"
// 1.2 is refused for its build alone, because that is text and not a number.
INSTANTIATE_TEST_SUITE_P (Table, WrongState, ::testing::Values (
    "[]", "null", "\"x\"", R"({"auto_check_updates": "false"})", R"({"latest_build": "41", "latest_version": "1.2"})",
    R"({"latest_version": 2})"));

TEST (UpdateHost, TextsNameTheHostWithoutSchemePortOrPath)
{
    EXPECT_EQ (hostOf ("https://api.pelun.example"), "api.pelun.example");
    EXPECT_EQ (hostOf ("http://127.0.0.1:8080"), "127.0.0.1");
    EXPECT_EQ (hostOf ("https://dl.test/a/b.pkg"), "dl.test");
}

// release is passed in rather than taken from the build, so one test program covers both rules.
struct ApiBaseCase { const char* base; bool release; bool allowed; };

class ApiBase : public ::testing::TestWithParam<ApiBaseCase> {};

TEST_P (ApiBase, ReleaseBuildsAskOverHttpsOnly)
{
    const auto [base, release, allowed] = GetParam();
    EXPECT_EQ (isAllowedApiBase (base, release), allowed) << base << (release ? " release" : " debug");
}

INSTANTIATE_TEST_SUITE_P (Table, ApiBase, ::testing::Values (
    ApiBaseCase { "https://api.pelun.example", true, true },
    ApiBaseCase { "https://127.0.0.1:8443", true, true },
    ApiBaseCase { "http://api.pelun.example", true, false },
    ApiBaseCase { "http://127.0.0.1:8080", false, true },
    ApiBaseCase { "ftp://api.pelun.example", false, false },
    ApiBaseCase { "https://", true, false },
    ApiBaseCase { "https://api.pelun.example/v1", true, false },
    ApiBaseCase { "https://api.pelun.example?x", true, false },
    ApiBaseCase { "HTTPS://api.pelun.example", true, false }));

TEST (UpdateSettings, TheBuildsAddressesAreHttpsAndOurProgramsNeverCheckByThemselves)
{
    const auto product = UpdateSettings::product();
    EXPECT_TRUE (product.apiBase.startsWith ("https://"));
    // Ties the product's own address to the release rule, so an edit that adds a path or changes
    // the scheme fails here.
    EXPECT_TRUE (isAllowedApiBase (product.apiBase.toStdString(), true));
    EXPECT_FALSE (product.downloadPage.isEmpty());
    EXPECT_TRUE (product.defaultPkgUrl.endsWithIgnoreCase (".pkg"));
    EXPECT_TRUE (product.defaultDmgUrl.endsWithIgnoreCase (".dmg"));
    EXPECT_TRUE (isProjectProgramProcess());   // this test program is one of them
    // Belongs with the line above: in a process that counts as a project program, the product
    // settings come with automatic checks off, so running tests send no requests by themselves.
    EXPECT_FALSE (product.automaticChecks);
}


// The first three fields go in and the last three are expected back. An empty checksum stands for
// an installer that cannot be verified.
struct ChoiceCase { const char* direct; const char* sha; const char* download; const char* url; const char* checksum; const char* extension; };

class InstallerChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

// The direct address is tried first, then the download address, then the default package. An
// address qualifies by its extension.
TEST_P (InstallerChoiceTable, TakesAnInstallerAddressOrTheDefaultPackageUnverified)
{
    const auto [direct, sha, download, url, checksum, extension] = GetParam();
    const auto choice = chooseInstaller (direct, sha, download, "https://dl.test/default.pkg");
    EXPECT_EQ (choice.url, url);
    EXPECT_EQ (choice.checksum, checksum);
    EXPECT_EQ (choice.extension, extension);
}

// The checksum is trimmed and lowered, " ABC " to "abc", and so is the case of the extension,
// while the address keeps its own .DMG. With no direct address, b.dmg is taken from the download
// address and keeps the checksum. A .zip, an .html or a bare page does not qualify; the default
// package then comes with an empty checksum, because the stored one belongs to another file.
INSTANTIATE_TEST_SUITE_P (Table, InstallerChoiceTable, ::testing::Values (
    ChoiceCase { "https://dl.test/a.pkg", " ABC ", "https://dl.test/page", "https://dl.test/a.pkg", "abc", ".pkg" },
    ChoiceCase { "https://dl.test/a.DMG", "abc", "", "https://dl.test/a.DMG", "abc", ".dmg" },
    ChoiceCase { "https://dl.test/a.exe", "abc", "", "https://dl.test/a.exe", "abc", ".exe" },
    ChoiceCase { "", "abc", "https://dl.test/b.dmg", "https://dl.test/b.dmg", "abc", ".dmg" },
    ChoiceCase { "https://dl.test/a.zip", "abc", "", "https://dl.test/default.pkg", "", ".pkg" },
    ChoiceCase { "https://dl.test/download.html", "abc", "", "https://dl.test/default.pkg", "", ".pkg" },
    ChoiceCase { "", "abc", "https://dl.test/page", "https://dl.test/default.pkg", "", ".pkg" },
    ChoiceCase { "", "", "", "https://dl.test/default.pkg", "", ".pkg" }));

// version comes from the server and ends up in a file name, so the rows include text that is no
// version at all.
struct NameCase { const char* version; int build; const char* name; };

class InstallerNames : public ::testing::TestWithParam<NameCase> {};

TEST_P (InstallerNames, KeepDigitsAndDotsAndTheBuildAboveZero)
{
    const auto [version, build, name] = GetParam();
    EXPECT_EQ (installerBaseName (version, build), name);
}

INSTANTIATE_TEST_SUITE_P (Table, InstallerNames, ::testing::Values (
    NameCase { "1.2.0", 41, "Pelun-sulvo-Update-v1.2.0-b41" },
    NameCase { "v1.2.0-rc", 41, "Pelun-sulvo-Update-v1.2.0" "-b41" },
    NameCase { "1.2.0 beta 3", 0, "Pelun-sulvo-Update-v1.2.03" },
    NameCase { "beta", 7, "Pelun-sulvo-Update-vlatest-b7" },
    NameCase { "", 0, "Pelun-sulvo-Update-vlatest" },
    NameCase { "../../x/1.2", -4, "Pelun-sulvo-Update-v....1.2" }));

} // namespace
} // namespace pelun
