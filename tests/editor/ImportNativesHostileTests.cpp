// Hostile files chosen for import, through the page's "importActFile": each is refused with its
// reason or imported within its bounds, and nothing changes outside the library's samples and packs.
#include "EditorFixtures.h"
#include "MainComponentRig.h"
#include "library/PackFixtures.h"

#include <sys/stat.h>

#include <functional>
#include <set>

namespace pelun::sulvo::test
{
namespace
{

RawZipEntry hostileEntry (std::string name, std::string data) { return { .name = std::move (name), .data = std::move (data) }; }

// The archive goes through a std::string because that is what a case's content function returns
// and userData.put takes.
std::string zipText (const std::vector<RawZipEntry>& entries)
{
    const auto block = rawZip (entries);
    // The length is passed along because archive bytes include zeros; built from the pointer
    // alone, the string would end at the first one.
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// The document has two levels around the nested arrays, the object and the array under "x", so its
// full depth is depth + 2: 30 gives 32, just within the bound that kTooDeep names, and 500 gives
// 502.
std::string deepPatchText (int depth)
{
    // 256 KB of arrays nested five hundred deep took 333 MB once indented.
    std::string x = "[";
    // At a depth of 500 each round adds 1000 brackets, and the comma before all but the first
    // keeps the text valid JSON, so a refusal is about depth and not about syntax.
    for (int i = 0; i < 256; ++i)
        x += (i > 0 ? "," : "") + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
    return "{\"modules\":[],\"x\":" + x + "]}";
}

/** Four hundred samples whose central records all point at one deflated mebibyte. */
std::vector<RawZipEntry> sharedDataEntries (const std::string& document, const std::string& documentName)
{
    // The document is entry 0 and "s0.wav" entry 1, which is why the other samples say dataOf = 1.
    // Inflated one by one, the 400 names would come to 400 MiB from an archive that stores the
    // data once.
    std::vector<RawZipEntry> entries { hostileEntry (documentName, document), RawZipEntry { .name = "Samples/s0.wav", .zeroBytes = 1 << 20 } };
    for (int i = 1; i < 400; ++i)
        entries.push_back (RawZipEntry { .name = "Samples/s" + std::to_string (i) + ".wav", .dataOf = 1 });
    return entries;
}

struct HostileImportCase
{
    const char* what;
    const char* fileName;                                  // chosen in the dialog, below "in/"
    std::function<std::string()> content;                  // none: a named pipe
    juce::var answer;                                      // true, false, or the refusal's text
    std::set<juce::String> samplesAfter;                   // in the library's "Samples", beside "keep.wav"
    std::set<juce::String> packsAfter {};                  // packs listed afterwards
};

// Each case gets its own rig, so what one import leaves in the library cannot reach the next. The
// body of the constructor runs after the members are initialised, so librarySamples is already set
// there.
class HostileImports : public ::testing::TestWithParam<HostileImportCase>
{
protected:
    HostileImports()
    {
        // This file lies below the temporary home but outside the library, so everythingElse()
        // includes it and shows a change to it.
        rig.userData.put ("outside/secret.txt", "SECRET");
        librarySamples.createDirectory();
        librarySamples.getChildFile ("keep.wav").replaceWithText ("KEEP");
    }

    // Puts the case's file at its place below "in/". A case whose content is nullptr gets a named
    // pipe instead: opening one for reading blocks until a writer comes, so an import that simply
    // opened its file would hang.
    juce::File chosenFile()
    {
        const auto file = rig.userData.home.root.getChildFile ("in").getChildFile (GetParam().fileName);
        // Needed for the pipe, since mkfifo creates no parent directories.
        file.getParentDirectory().createDirectory();
        if (GetParam().content)
            rig.userData.put ("in/" + juce::String (GetParam().fileName), GetParam().content());
        else
            EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        return file;
    }

    /** Everything below the temporary home but the library's samples and packs. */
    std::map<std::string, std::string> everythingElse() const
    {
        const auto library = rig.userData.library().getRelativePathFrom (rig.userData.home.root).toStdString();
        return treeWithout (treeWithout (treeOf (rig.userData.home.root), library + "/Samples"), library + "/Packs");
    }

    // Runs one import as the page does: the native is called first, then the dialog is closed with
    // the chosen file. The answers are collected in a list so that a missing or a second one shows
    // in its size. The callback refers to the local list, so the answer has to come before this
    // returns.
    std::vector<juce::var> importChoosing (const juce::File& file)
    {
        std::vector<juce::var> answers;
        rig.natives.invoke ("importActFile", {}, [&answers] (juce::var v) { answers.push_back (std::move (v)); });
        rig.dialogs->close ({ file });
        return answers;
    }

    // Declared before librarySamples, whose initialiser asks the rig for the library's folder.
    MainComponentRig rig;
    const juce::File librarySamples = rig.userData.library().getChildFile ("Samples");
};

TEST_P (HostileImports, AreRefusedWithTheirReasonOrKeptWithinTheirBounds)
{
    const auto& c = GetParam();
    const auto file = chosenFile();
    // Taken once the chosen file exists, so that the file is in both snapshots and the import must
    // leave it alone too.
    const auto before = everythingElse();

    const auto answers = importChoosing (file);

    ASSERT_EQ (answers.size(), 1u);
    // A refusal is an object with "ok" and "error". The expected one is parsed and written out
    // again so that both sides have the same JSON formatting; JSON::toString around the reason
    // adds its quotes and escapes.
    if (c.answer.isString())
        EXPECT_EQ (juce::JSON::toString (answers[0], true), juce::JSON::toString (juce::JSON::parse ("{\"ok\": false, \"error\": " + juce::JSON::toString (c.answer) + "}"), true));
    else
        EXPECT_EQ (answers[0], c.answer);
    const auto pending = bodyOf (rig.component->serveResource ("__sulvo/imported-act.json"));
    // An act waits for the page exactly when the answer was true: a refused import must leave none
    // behind, and a successful one must leave something.
    EXPECT_EQ (pending.empty(), answers[0] != juce::var (true));

    auto samples = c.samplesAfter;
    samples.insert ("keep.wav");
    std::set<juce::String> samplesNow;
    // Directories are listed as well, so a folder that an entry's name created among the samples
    // would fail the comparison.
    for (const auto& f : librarySamples.findChildFiles (juce::File::findFilesAndDirectories, false))
        samplesNow.insert (f.getFileName());
    EXPECT_EQ (samplesNow, samples);
    // The name alone would not show that an import had overwritten the sample.
    EXPECT_EQ (librarySamples.getChildFile ("keep.wav").loadFileAsString(), "KEEP");

    std::set<juce::String> packsNow;
    const auto listed = juce::JSON::parse (installedPacksJson (rig.userData.library().getChildFile ("Packs")));
    for (const auto& entry : *listed.getArray())
        packsNow.insert (entry["id"].toString());
    EXPECT_EQ (packsNow, c.packsAfter);

    EXPECT_EQ (everythingElse(), before);
}

// The names expected when one name comes more often than can be kept: the plain one and count
// numbered ones, starting at 2. A count of 3 gives "k.wav", "k (2).wav", "k (3).wav" and "k
// (4).wav".
std::set<juce::String> numberedCopies (const char* stem, int count)
{
    std::set<juce::String> names { juce::String (stem) + ".wav" };
    for (int n = 2; n <= count + 1; ++n)
        names.insert (juce::String (stem) + " (" + juce::String (n) + ").wav");
    return names;
}

const juce::String kTooDeep = "The patch is nested deeper than 32 levels";
const juce::String kSharedData = "The archive's entries share their data";

// The archives are built by functions, so each is made when its case runs and not when the tests
// are registered. Refused cases expect no samples: "a.wav" in the deep patch is fine by itself but
// must not be kept.
INSTANTIATE_TEST_SUITE_P (Files, HostileImports, ::testing::Values (
    HostileImportCase { "deepPatch", "deep.sulvo", [] {
        return zipText ({ hostileEntry ("patch.json", deepPatchText (500)), hostileEntry ("Samples/a.wav", "A") }); }, kTooDeep, {} },
    HostileImportCase { "patchAtTheNestingBound", "bound.sulvo", [] {
        return zipText ({ hostileEntry ("patch.json", deepPatchText (30)), hostileEntry ("Samples/a.wav", "A") }); }, true, { "a.wav" } },
    HostileImportCase { "deepPack", "deep.sulvopack", [] {
        return zipText ({ hostileEntry ("pack.json", R"({"id":"deep"})"), hostileEntry ("p.json", deepPatchText (500)) }); }, kTooDeep, {} },
    HostileImportCase { "packWithADeepAndAGoodPatch", "mixed.sulvopack", [] {
        // One patch that is too deep does not refuse the whole pack while another can be used; in
        // "deepPack" the deep patch is the only one, and the pack is refused.
        return zipText ({ hostileEntry ("pack.json", R"({"id":"mixed"})"), hostileEntry ("deep.json", deepPatchText (500)),
                          hostileEntry ("ok.json", "{}") }); }, true, {}, { "mixed" } },
    HostileImportCase { "sharedDataPatch", "shared.sulvo", [] { return zipText (sharedDataEntries ("{}", "patch.json")); }, kSharedData, {} },
    HostileImportCase { "sharedDataPack", "shared.sulvopack", [] { return zipText (sharedDataEntries ("{}", "p.json")); }, kSharedData, {} },
    HostileImportCase { "overlappingData", "overlap.sulvo", [] {
        // The data of "b.wav" starts 40 bytes into that of "a.wav", so a partial overlap counts as
        // sharing just as a common start does.
        return zipText ({ hostileEntry ("patch.json", "{}"), hostileEntry ("Samples/a.wav", std::string (200, 'a')),
                          RawZipEntry { .name = "Samples/b.wav", .dataOf = 1, .bytesInto = 40 } }); }, kSharedData, {} },
    HostileImportCase { "namedPipe", "pipe.sulvo", nullptr, "Only a regular file can be imported", {} },
    HostileImportCase { "controlCharactersInNames", "names.sulvo", [] {
        // The escape character, the line feed and the right-to-left override (the three bytes e2
        // 80 ae) are dropped and the printable rest stays, which turns the name into "[2Jkik.wav".
        return zipText ({ hostileEntry ("patch.json", "{}"), hostileEntry ("Samples/\x1b[2Jk\ni\xe2\x80\xaek.wav", "K") }); },
        true, { "[2Jkik.wav" } },
    HostileImportCase { "thousandsOfOneName", "k.sulvo", [] {
        std::vector<RawZipEntry> entries { hostileEntry ("patch.json", "{}") };
        // The sizes run from 1 to 3000, so no two entries have equal contents and none can pass as
        // a duplicate of another. The import still answers true and keeps the first name and its
        // permitted numbered copies.
        for (int size = 1; size <= 3000; ++size)
            entries.push_back (hostileEntry ("Samples/k.wav", std::string ((size_t) size, 'k')));
        return zipText (entries); }, true, numberedCopies ("k", ArchiveLimits {}.maxNumberedCopies) }),
    [] (const auto& info) { return std::string (info.param.what); });

} // namespace
} // namespace pelun::sulvo::test
