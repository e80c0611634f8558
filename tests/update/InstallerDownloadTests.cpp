// Installer downloads from the scripted loopback server: choice, transfer, verification, cancel.
#include "UpdateFixture.h"
#include "update/Sha512.h"

namespace pelun::test
{
namespace
{
using Framing = ScriptedReply::Framing;

/** Bytes that differ from position to position, so a shifted or cut copy never hashes alike. */
std::string installerBytes (size_t n)
{
    // The sequence starts from the same seed on each call, so equal sizes give equal bytes and a
    // shorter result is the beginning of a longer one. Tests rely on this when they generate a
    // body twice instead of keeping it.
    std::string bytes (n, '\0');
    // The seed must not be zero: shifts and exclusive-ors of zero stay zero, and the whole body
    // would be zeros.
    juce::uint32 x = 0x9e3779b9u;
    for (auto& b : bytes)
    {
        // One xorshift step. The three shifts go together: with 13, 17 and 5 a 32-bit state passes
        // through all non-zero values before it repeats.
        x ^= x << 13;  x ^= x >> 17;  x ^= x << 5;
        b = (char) (x & 0xff);
    }
    return bytes;
}

// Expected digests come from the project's own Sha512, so a matching checksum here shows
// agreement, not that the algorithm is right. TheVerifiedFileHashesAsSha512sumSays compares it
// with an outside tool.
juce::String sha512Of (const std::string& bytes)
{
    return Sha512::ofBytes (bytes.data(), bytes.size());
}

// Shared steps of the download tests. The order matters: script the answers, write the state with
// knownInstaller(), then construct the UpdateService, so that the address and checksum are on disk
// before the service exists.
class DownloadFixture : public UpdateFixture
{
protected:
    /** Update state as a check would have left it. */
    void knownInstaller (const juce::String& directUrl, const juce::String& sha512,
                         const juce::String& version = "1.2.0", int build = 41, const juce::String& downloadUrl = {})
    {
        // DynamicObject is reference counted. The var on the next line takes the first reference
        // and deletes the object when it goes out of scope, so there is no delete here.
        auto* state = new juce::DynamicObject();
        juce::var holder (state);
        state->setProperty ("auto_check_updates", false);
        state->setProperty ("latest_version", version);
        state->setProperty ("latest_build", build);
        state->setProperty ("download_url", downloadUrl);
        state->setProperty ("direct_installer_url", directUrl);
        state->setProperty ("direct_installer_sha512", sha512);
        writeStateFile (juce::JSON::toString (holder, true));
    }

    // Serving a path again replaces its earlier answer, which lets a test turn a working address
    // into a failing one. The content type is set because ScriptedReply defaults to JSON.
    void serve (const std::string& path, const std::string& body, Framing framing = Framing::fixed, int status = 200)
    {
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        reply.framing = framing;
        reply.contentType = "application/octet-stream";
        server.script (path, reply);
    }

    // Starts a download and pumps messages until its callback has run, which is why the callback
    // may write to a local by reference. Not suited to a held answer: nothing in here calls
    // release(), so the callback would not come.
    static InstallerDownloadResult downloadNow (UpdateService& service)
    {
        std::optional<InstallerDownloadResult> got;
        service.startInstallerDownloadAsync ([&got] (const InstallerDownloadResult& r) { got = r; });
        sulvo::test::pumpMessagesUntil ([&] { return got.has_value(); });
        return *got;
    }

    // The folder need not exist. Listing or counting the files of a missing folder gives none, so
    // checks for zero files also hold when nothing was created.
    juce::File updatesFolder() const { return settings().dataFolder.getChildFile ("Updates"); }

    // Counts plain files directly in the folder; a directory named like a temporary file, as the
    // disk fault test makes, is not counted.
    int partFiles() const { return updatesFolder().findChildFiles (juce::File::findFiles, false, "*.part").size(); }

    // The text names the host without its port. It is expected for error statuses, endless
    // redirects and refused addresses alike, even where the known address is a local file.
    juce::String couldNotDownload() const
    {
        return "Could not download installer from 127.0.0.1 (check connection or firewall).";
    }
};

// One row of the transfer table: what the server sends, which checksum is known, and what the
// result must be. Some texts are tags that the test body replaces, because their real values
// depend on the body or the fixture.
struct TransferCase
{
    const char* name;
    std::string path;        // on the server, also the direct installer address
    size_t size;
    Framing framing;
    int status;
    const char* checksum;    // "match", "MATCH" (upper case), "wrong", or a literal
    bool success;
    // Separate from success: a download without a usable checksum still succeeds, but must not be
    // reported as verified.
    bool verified;
    const char* error;       // "could-not-download" for the host text
    // Read for successful rows only; the others leave it empty.
    const char* finalName;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TransferCase. Without it a failing row would be printed as raw bytes.
void PrintTo (const TransferCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that already has a base of its own;
// TestWithParam would bring in a second ::testing::Test.
class Transfers : public DownloadFixture, public ::testing::WithParamInterface<TransferCase> {};

TEST_P (Transfers, EndVerifiedUnverifiedOrRefused)
{
    // The same body is served, hashed and later compared with the saved file, so the row needs to
    // give its size alone.
    const auto& c = GetParam();
    const auto body = installerBytes (c.size);
    serve (c.path, body, c.framing, c.status);

    juce::String checksum (c.checksum);
    const auto real = sha512Of (body);
    // The comparisons are case sensitive, which keeps "match" and "MATCH" apart. "wrong" becomes
    // the digest of a body one byte longer, well formed but not matching. Other values, such as
    // the empty one, go into the state unchanged.
    if (checksum == "match")
        checksum = real;
    else if (checksum == "MATCH")
        checksum = real.toUpperCase();
    else if (checksum == "wrong")
        checksum = sha512Of (body + "x");
    knownInstaller (server.url (c.path), checksum);

    UpdateService service (settings());
    const auto result = downloadNow (service);

    EXPECT_EQ (result.success, c.success);
    EXPECT_EQ (result.checksumVerified, c.verified);
    EXPECT_FALSE (result.cancelled);
    // The host text comes from a member function, which the table cannot call, so a row carries a
    // tag for it.
    const juce::String expectedError = juce::String (c.error) == "could-not-download" ? couldNotDownload() : juce::String (c.error);
    EXPECT_EQ (result.errorMessage, expectedError);
    // Holds for success and failure alike: the temporary file is either turned into the installer
    // or removed.
    EXPECT_EQ (partFiles(), 0);
    EXPECT_FALSE (service.isDownloadingUpdate());

    if (c.success)
    {
        EXPECT_EQ (result.file, updatesFolder().getChildFile (c.finalName));
        juce::MemoryBlock saved;
        ASSERT_TRUE (result.file.loadFileAsData (saved));
        // Compares the bytes themselves, so the rows without a checksum are also checked for
        // damage on the way to disk.
        EXPECT_TRUE (saved.matches (body.data(), body.size()));
        EXPECT_EQ (service.getDownloadProgress(), 1.0f);
        EXPECT_EQ (service.getDownloadedBytes(), (juce::int64) c.size);
    }
    else
    {
        // A refused transfer gives a default File and leaves nothing at all in the folder, neither
        // a temporary file nor an installer under its final name.
        EXPECT_EQ (result.file, juce::File());
        EXPECT_EQ (updatesFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}

// The expected texts are written out here in full, so changing the wording in the service means
// changing it here too.
const auto kInterrupted = "Download interrupted before completion. Please try again.";
const auto kMismatch = "Installer checksum verification failed. Please retry in a moment.";
// Version and build are the defaults of knownInstaller(), 1.2.0 and 41. The extension is left off
// because it follows the address that was fetched.
const auto kName = "Pelun-sulvo-Update-v1.2.0-b41";

// The sizes sit on the limit: 65535 bytes count as interrupted although the length was right,
// 65536 are accepted, even chunked, where no length is announced. LengthLies sends 100000 bytes
// but announces 104096. The short checksum has fewer than the 128 digits of a SHA-512 and is
// treated like a missing one, not like a mismatch. The error rows send 70000 bytes, enough to pass
// the size limit, so their status alone must refuse them. Row names become test names: keep them
// unique, with letters and digits.
INSTANTIATE_TEST_SUITE_P (Table, Transfers, ::testing::Values (
    TransferCase { "MatchingChecksum", "/s.dmg", 65536, Framing::fixed, 200, "match", true, true, "", "Pelun-sulvo-Update-v1.2.0-b41.dmg" },
    TransferCase { "MatchingUpperCaseChecksumChunked", "/s.pkg", 300000, Framing::chunked, 200, "MATCH", true, true, "", "Pelun-sulvo-Update-v1.2.0-b41.pkg" },
    TransferCase { "NoChecksum", "/s.exe", 70000, Framing::fixed, 200, "", true, false, "", "Pelun-sulvo-Update-v1.2.0-b41.exe" },
    TransferCase { "ShortChecksum", "/s.dmg", 70000, Framing::fixed, 200,
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde",
        true, false, "", "Pelun-sulvo-Update-v1.2.0-b41.dmg" },
    TransferCase { "ChecksumMismatch", "/s.dmg", 70000, Framing::fixed, 200, "wrong", false, false, kMismatch, "" },
    TransferCase { "OneByteTooSmall", "/s.dmg", 65535, Framing::fixed, 200, "", false, false, kInterrupted, "" },
    TransferCase { "SmallestAcceptedChunked", "/s.dmg", 65536, Framing::chunked, 200, "", true, false, "", "Pelun-sulvo-Update-v1.2.0-b41.dmg" },
    TransferCase { "LengthLies", "/s.dmg", 100000, Framing::shortBody, 200, "", false, false, kInterrupted, "" },
    TransferCase { "ChunkedCutShort", "/s.dmg", 100000, Framing::chunkedCut, 200, "", false, false, kInterrupted, "" },
    TransferCase { "NotFound", "/s.dmg", 70000, Framing::fixed, 404, "", false, false, "could-not-download", "" },
    TransferCase { "ServerError", "/s.exe", 70000, Framing::fixed, 500, "", false, false, "could-not-download", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (DownloadFixture, AnAddressThatIsNoInstallerTakesTheDefaultPackageUnverified)
{
    const auto body = installerBytes (80000);
    serve ("/default.pkg", body);
    serve ("/notes.zip", installerBytes (80000));
    // The checksum would match the default package, since both bodies are the same 80000 bytes.
    // The result must still be unverified, because the checksum was given for another address and
    // is not carried over.
    knownInstaller (server.url ("/notes.zip"), sha512Of (body));

    UpdateService service (settings());
    const auto result = downloadNow (service);
    EXPECT_TRUE (result.success);
    EXPECT_FALSE (result.checksumVerified);
    EXPECT_EQ (result.file.getFileName(), juce::String (kName) + ".pkg");
    // The address is turned down before any request, not after looking at what it returns.
    EXPECT_EQ (server.requestCount ("/notes.zip"), 0);
    EXPECT_EQ (server.requestCount ("/default.pkg"), 1);
}

TEST_F (DownloadFixture, AFailingPackageFallsBackToTheDiskImageUnverified)
{
    const auto body = installerBytes (90000);
    serve ("/default.dmg", body);
    // Nothing is scripted for this path, so the server answers 404 and still counts the request.
    // The checksum fits the disk image, which again must not make the fallback count as verified.
    knownInstaller (server.url ("/gone.pkg"), sha512Of (body));

    UpdateService service (settings());
    const auto result = downloadNow (service);
    EXPECT_TRUE (result.success);
    EXPECT_FALSE (result.checksumVerified);
    EXPECT_EQ (result.file.getFileName(), juce::String (kName) + ".dmg");
    EXPECT_EQ (server.requestCount ("/gone.pkg"), 1);

    // The same service now finds both addresses failing. The error is that of a failed download,
    // and the attempt must not touch the file that the first one saved under the same name.
    serve ("/default.dmg", body, Framing::fixed, 503);
    const auto both = downloadNow (service);
    EXPECT_FALSE (both.success);
    EXPECT_EQ (both.errorMessage, couldNotDownload());
    EXPECT_TRUE (result.file.existsAsFile());   // the earlier installer stays
}

TEST_F (DownloadFixture, WithoutADirectAddressTheDownloadAddressIsUsed)
{
    const auto body = installerBytes (70000);
    serve ("/page.dmg", body);
    // The empty direct address makes the service turn to the download address. Unlike the default
    // packages, this one comes from the same state as the checksum, so the result is verified.
    knownInstaller ({}, sha512Of (body), "1.2.0", 41, server.url ("/page.dmg"));
    UpdateService service (settings());
    const auto result = downloadNow (service);
    EXPECT_TRUE (result.success);
    EXPECT_TRUE (result.checksumVerified);   // the known checksum goes with whichever address
}

TEST_F (DownloadFixture, RedirectsAreFollowedButNotWithoutEnd)
{
    const auto body = installerBytes (70000);
    serve ("/real.dmg", body);
    ScriptedReply moved;
    // The checksum is known for the address that redirects, and is checked against the body found
    // at the end of the redirect.
    moved.status = 302;
    moved.location = "/real.dmg";
    server.script ("/moved.dmg", moved);
    knownInstaller (server.url ("/moved.dmg"), sha512Of (body));
    {
        // The inner scope ends this service before the state file is rewritten for the second
        // half.
        UpdateService service (settings());
        const auto result = downloadNow (service);
        EXPECT_TRUE (result.success);
        EXPECT_TRUE (result.checksumVerified);
    }

    ScriptedReply loop;
    loop.status = 302;
    // The answer points back at its own path, so only a limit on redirects can end the download.
    loop.location = "/loop.dmg";
    server.script ("/loop.dmg", loop);
    knownInstaller (server.url ("/loop.dmg"), {});
    UpdateService service (settings());
    const auto result = downloadNow (service);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.errorMessage, couldNotDownload());
    EXPECT_EQ (server.requestCount ("/loop.dmg"), 6);   // the first request and five redirects
}

// Addresses come from the service's answer: only https is fetched (plain http too where the
// settings allow it, as for this loopback server), and every redirect meets the same rule.
TEST_F (DownloadFixture, OnlyHttpsAddressesAndRedirectsAreFetched)
{
    const juce::TemporaryFile local (".dmg");
    // At 70000 bytes the local file is large enough to be accepted as an installer. If it were
    // read, the download would succeed, so a failure shows that the address was refused.
    ASSERT_TRUE (local.getFile().replaceWithData (installerBytes (70000).data(), 70000));
    serve ("/real.dmg", installerBytes (70000));
    ScriptedReply toFile;
    toFile.status = 302;
    // This is a whole address with "://" in it, so the server sends it unchanged instead of
    // putting its own host in front.
    toFile.location = juce::URL (local.getFile()).toString (false).toStdString();
    server.script ("/to-file.dmg", toFile);

    struct Case { juce::String address; bool plainHttpAllowed; };
    // Three ways to a forbidden address: a local file named directly, a permitted http address
    // that redirects to that file, and a plain http address while the settings forbid plain http.
    for (const auto& c : { Case { juce::URL (local.getFile()).toString (false), true },
                           Case { server.url ("/to-file.dmg"), true },
                           Case { server.url ("/real.dmg"), false } })
    {
        // State and settings are both prepared anew in each round, before the service is
        // constructed from them.
        knownInstaller (c.address, {});
        auto s = settings();
        s.plainHttpAllowed = c.plainHttpAllowed;
        UpdateService service (s);
        const auto result = downloadNow (service);
        EXPECT_FALSE (result.success) << c.address;
        EXPECT_EQ (result.errorMessage, couldNotDownload()) << c.address;
        EXPECT_EQ (updatesFolder().getNumberOfChildFiles (juce::File::findFiles), 0) << c.address;
    }
    // The third case must fail before a request goes out, not after the answer has arrived.
    EXPECT_EQ (server.requestCount ("/real.dmg"), 0);
}

TEST_F (DownloadFixture, ABodyLongerThanAnyInstallerEndsTheDownload)
{
    // Chunked framing announces no length, so the limit has to act on the bytes as they arrive.
    serve ("/endless.dmg", installerBytes (300000), Framing::chunked);
    knownInstaller (server.url ("/endless.dmg"), {});
    auto s = settings();
    s.maxInstallerBytes = 200000;
    UpdateService service (s);
    const auto result = downloadNow (service);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.errorMessage, "Download is larger than the installer can be.");
    EXPECT_EQ (partFiles(), 0);
    // The count may pass the limit by up to 65536 bytes. The bound of 265536 is still below the
    // 300000 bytes of the body, so it also shows that the transfer stopped early.
    EXPECT_LE (service.getDownloadedBytes(), 200000 + 65536);
}

TEST_F (DownloadFixture, AnExistingInstallerIsReplaced)
{
    const auto body = installerBytes (70000);
    serve ("/s.dmg", body);
    knownInstaller (server.url ("/s.dmg"), sha512Of (body));
    const auto finalFile = updatesFolder().getChildFile (juce::String (kName) + ".dmg");
    updatesFolder().createDirectory();
    // The old content differs in length from the new body, so the size check below tells the two
    // apart.
    finalFile.replaceWithText ("an older download");

    UpdateService service (settings());
    const auto result = downloadNow (service);
    ASSERT_TRUE (result.success);
    EXPECT_EQ (finalFile.getSize(), 70000);
    // One file means that the old installer was replaced under its own name, with no temporary
    // file or renamed copy beside it.
    EXPECT_EQ (updatesFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (DownloadFixture, TheVerifiedFileHashesAsSha512sumSays)
{
    const auto body = installerBytes (250000);
    serve ("/s.pkg", body, Framing::chunked);
    knownInstaller (server.url ("/s.pkg"), sha512Of (body));
    UpdateService service (settings());
    const auto result = downloadNow (service);
    ASSERT_TRUE (result.checksumVerified);

    juce::ChildProcess tool;
    // Needs sha512sum on the search path. It hashes the saved file, so the check covers both the
    // digest code and what reached the disk.
    ASSERT_TRUE (tool.start (juce::StringArray { "sha512sum", result.file.getFullPathName() }));
    const auto line = tool.readAllProcessOutput();
    // The tool prints the digest, then spaces and the file name; the part before the first space
    // is compared.
    EXPECT_EQ (line.upToFirstOccurrenceOf (" ", false, false), sha512Of (body));
}

TEST_F (DownloadFixture, ProgressStaysZeroWithoutALengthAndUnder99PercentWithOne)
{
    struct Case { Framing framing; size_t size; size_t holdAt; float during; juce::int64 total; };
    // Without a length, total and progress stay 0. In the second case 196608 of 198000 bytes are
    // about 99.3 percent, which is capped at 0.99. In the third, 131072 of 262144 give exactly
    // 0.5.
    for (const auto& c : { Case { Framing::chunked, 200000, 131072, 0.0f, 0 },
                           Case { Framing::fixed, 198000, 196608, 0.99f, 198000 },
                           Case { Framing::fixed, 262144, 131072, 0.5f, 262144 } })
    {
        ScriptedReply reply;
        reply.body = installerBytes (c.size);
        reply.framing = c.framing;
        reply.held = true;
        reply.heldAfterBytes = c.holdAt;
        // Each round needs its own server, because release() is permanent: a held answer on a
        // server already released would not wait. The service is declared later and so is
        // destroyed before the server.
        ScriptedServer slow;
        slow.script ("/s.dmg", reply);
        auto s = settings();
        s.defaultPkgUrl = slow.url ("/default.pkg");
        knownInstaller (slow.url ("/s.dmg"), {});
        UpdateService service (s);

        std::optional<InstallerDownloadResult> got;
        // The revision rises by one when the download starts and by one when it ends. Progress in
        // between does not change it.
        const auto before = service.getStateRevision();
        service.startInstallerDownloadAsync ([&got] (const InstallerDownloadResult& r) { got = r; });
        // The flag and the revision must be set when the start call returns, before any message is
        // pumped.
        EXPECT_TRUE (service.isDownloadingUpdate());
        EXPECT_EQ (service.getStateRevision(), before + 1);

        ASSERT_TRUE (slow.waitUntilHolding ("/s.dmg"));
        // The server holding means that the bytes were sent, not that the service has counted
        // them, so the test waits for the counter as well. No messages are pumped here, so the
        // counter has to move without them.
        spinUntil ([&] { return service.getDownloadedBytes() == (juce::int64) c.holdAt; });
        EXPECT_EQ (service.getDownloadProgress(), c.during);
        EXPECT_EQ (service.getTotalDownloadBytes(), c.total);

        slow.release();
        sulvo::test::pumpMessagesUntil ([&] { return got.has_value(); });
        EXPECT_TRUE (got->success);
        EXPECT_EQ (service.getDownloadProgress(), 1.0f);
        // A chunked download ends with progress 1 while its total is still 0: the size received is
        // not filled in afterwards.
        EXPECT_EQ (service.getTotalDownloadBytes(), c.total);
        EXPECT_FALSE (service.isDownloadingUpdate());
        EXPECT_EQ (service.getStateRevision(), before + 2);
        // The rounds share one folder and one installer name, so each starts with the folder gone.
        updatesFolder().deleteRecursively();
    }
}

TEST_F (DownloadFixture, DiskFaultsFailWithTheirTextAndLeaveNoTemporaryFile)
{
    const auto body = installerBytes (200000);
    serve ("/s.dmg", body);
    knownInstaller (server.url ("/s.dmg"), {});
    UpdateService service (settings());
    const auto finalFile = updatesFolder().getChildFile (juce::String (kName) + ".dmg");
    // The temporary file has the full final name plus ".part" and lies in the same folder.
    const auto tempFile = updatesFolder().getChildFile (juce::String (kName) + ".dmg.part");

    // A folder that cannot be removed where the temporary file goes.
    tempFile.getChildFile ("inside").create();
    // The non-empty folder blocks the temporary file, so this fails before any of the body can be
    // stored.
    EXPECT_EQ (downloadNow (service).errorMessage, "Unable to write temporary update file to disk.");
    tempFile.deleteRecursively();

    // A folder where the installer goes.
    finalFile.getChildFile ("inside").create();
    // Here the transfer itself works and the last step fails, so a complete temporary file exists
    // and has to be cleaned up.
    EXPECT_EQ (downloadNow (service).errorMessage, "Could not finalize downloaded installer file.");
    EXPECT_FALSE (tempFile.exists());
    finalFile.deleteRecursively();

    // The lambda is called at once, so the limit covers just this download and is lifted before
    // the checks run. 40000 bytes are well below the 200000 of the body.
    const auto result = [&]
    {
        const ScopedFileSizeLimit small (40000);   // the writes stop part-way
        return downloadNow (service);
    }();
    EXPECT_EQ (result.errorMessage, "Disk write error while saving update.");
    EXPECT_FALSE (tempFile.exists());
    EXPECT_FALSE (finalFile.exists());
}

// Starts its tests with an answer that stalls after 65536 of 1048576 bytes, so a test can act
// while a transfer is known to be under way.
class HeldDownload : public DownloadFixture
{
protected:
    void SetUp() override
    {
        ScriptedReply trickle;
        trickle.body = installerBytes (1 << 20);
        trickle.framing = Framing::chunked;
        trickle.held = true;
        trickle.heldAfterBytes = 65536;   // then nothing until the test lets it go on
        server.script ("/s.dmg", trickle);
        knownInstaller (server.url ("/s.dmg"), {});
    }
};

TEST_F (HeldDownload, CancellingATrickleRemovesTheTemporaryFile)
{
    UpdateService service (settings());
    std::optional<InstallerDownloadResult> got;
    service.startInstallerDownloadAsync ([&got] (const InstallerDownloadResult& r) { got = r; });
    // Without this wait the cancel could come before the request was sent, and no transfer would
    // be interrupted.
    ASSERT_TRUE (server.waitUntilHolding ("/s.dmg"));

    // The server is still holding and is not released in this test, so the cancel has to work
    // without another byte arriving.
    service.cancelInstallerDownload();
    // A cancelled download still reports to its callback, through the message loop.
    sulvo::test::pumpMessagesUntil ([&] { return got.has_value(); });
    EXPECT_FALSE (got->success);
    EXPECT_TRUE (got->cancelled);
    EXPECT_FALSE (got->checksumVerified);
    EXPECT_EQ (got->errorMessage, "Download cancelled.");
    EXPECT_EQ (got->file, juce::File());
    EXPECT_FALSE (service.isDownloadingUpdate());
    EXPECT_EQ (updatesFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (HeldDownload, ANewStartCancelsTheRunningDownloadIntoItsOwnCallback)
{
    UpdateService service (settings());
    std::optional<InstallerDownloadResult> first, second;
    service.startInstallerDownloadAsync ([&first] (const InstallerDownloadResult& r) { first = r; });
    ASSERT_TRUE (server.waitUntilHolding ("/s.dmg"));

    // Starting again must not drop the first callback or give it the second result: each gets its
    // own.
    service.startInstallerDownloadAsync ([&second] (const InstallerDownloadResult& r) { second = r; });
    // The release also covers the second request, whether it reaches its hold before or after this
    // line.
    server.release();
    sulvo::test::pumpMessagesUntil ([&] { return first.has_value() && second.has_value(); });
    EXPECT_TRUE (first->cancelled);
    EXPECT_EQ (first->errorMessage, "Download cancelled.");
    EXPECT_TRUE (second->success);
    EXPECT_EQ (second->file.getSize(), 1 << 20);
    // The second download asks for the file again from the start and takes nothing over from the
    // first.
    EXPECT_EQ (server.requestCount ("/s.dmg"), 2);
}

TEST_F (HeldDownload, DestroyingTheServiceDuringADownloadDropsItsCallbackAndFile)
{
    // The counter is shared instead of captured by reference, so a callback that came too late
    // would still write to living memory and be noticed.
    auto calls = std::make_shared<int> (0);
    {
        UpdateService service (settings());
        service.startInstallerDownloadAsync ([calls] (const InstallerDownloadResult&) { ++*calls; });
        ASSERT_TRUE (server.waitUntilHolding ("/s.dmg"));
    }
    // The callback held the second reference. A count of one right after the destructor shows that
    // it was destroyed and is not waiting in a message.
    EXPECT_EQ (calls.use_count(), 1);
    server.release();
    // Gives a callback that was posted after all the chance to run, so the zero below means
    // something.
    drainMessages();
    EXPECT_EQ (*calls, 0);
    EXPECT_EQ (updatesFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

} // namespace
} // namespace pelun::test
