// Random paths into the resource provider and random requests into the server: nothing crashes,
// and no file outside the UI folder is ever served.
#include "editor/PageResources.h"
#include "EditorFixtures.h"
#include "support/BridgeTestClient.h"
#include "support/HeadlessWebView.h"

#include <gtest/gtest.h>

#include <random>

namespace pelun::sulvo::test
{
namespace
{

// Throws seeded random input at the page's file serving on two levels: path strings straight into
// the resource provider, then whole raw requests through a server that uses that same provider.
// Both tests build their paths from one list of fragments and run against one small bundle on
// disk, where a marker text lies only in files outside the UI folder. Whatever comes back is
// searched for that marker. The seeds are fixed, so a failing iteration can be run again.
constexpr const char* kSecret = "SECRET-OUTSIDE-THE-UI-FOLDER";

/** A VST3 bundle whose UI folder sits beside a secret, with a link that leads out. */
struct FuzzBundle
{
    FuzzBundle()
    {
        folder.file ("B.vst3/Contents/x86_64-linux/B.so", "binary");
        folder.file ("B.vst3/Contents/Resources/UI/index.html", "<index>");
        folder.file ("B.vst3/Contents/Resources/UI/a/b.js", "b");
        secret = folder.file ("B.vst3/Contents/Resources/secret.txt", kSecret);
        folder.file ("secret2.txt", kSecret);
        // Both links resolve on disk: leak.txt is the secret itself, and up is the Resources
        // folder, so up/secret.txt names it too. Refusing ".." alone would therefore not keep the
        // marker in.
        secret.createSymbolicLink (folder.root.getChildFile ("B.vst3/Contents/Resources/UI/leak.txt"), true);
        folder.root.getChildFile ("B.vst3/Contents/Resources").createSymbolicLink (folder.root.getChildFile ("B.vst3/Contents/Resources/UI/up"), true);
    }

    // Declared first because the members below take their paths from it. They are all initialised
    // before the constructor's body writes the files, so the provider is built on a path where
    // nothing exists yet.
    TempFolder folder;
    juce::File secret;
    ScopedEnv dataDir { "SULVO_DATA_DIR", folder.root.getChildFile ("data").getFullPathName() };
    PageResourceProvider provider { {}, folder.root.getChildFile ("B.vst3/Contents/x86_64-linux/B.so") };
};

std::string randomPath (std::mt19937& random, const std::vector<std::string>& pieces)
{
    std::string path;
    // Zero pieces is a case as well: the empty path. No separator is added between pieces, so
    // "up", "/" and "secret.txt" must be drawn in that order to give up/secret.txt.
    const int count = std::uniform_int_distribution<int> (0, 7) (random);
    for (int i = 0; i < count; ++i)
        path += pieces[std::uniform_int_distribution<size_t> (0, pieces.size() - 1) (random)];
    return path;
}

std::vector<std::string> pathPieces (const FuzzBundle& bundle)
{
    const auto secret = bundle.secret.getFullPathName().toStdString();
    // Encoded, half-encoded and doubly encoded forms stand side by side: "%252e" decodes once to
    // "%2e" and only a second time to ".". The secret's absolute path comes with and without its
    // leading slash, for joins that drop or double it.
    return { "..", ".", "/", "//", "%2e", "%2E", "%2f", "%2F", "%5c", "\\", "%00", "%25", "%", "a", "b.js", "index.html",
             "secret.txt", "secret2.txt", "leak.txt", "up", "UI", "Resources", "?", "#", "~", secret, secret.substr (1), "%252e",
             "__sulvo/", "plugin-state/", "favorites.json", " ", "%20", "\xc3\xa9", ".%2e", "%2e.", "....", "./" };
}

TEST (BridgeFuzz, RandomPathsNeverReachOutsideTheUiFolder)
{
    FuzzBundle bundle;
    const auto pieces = pathPieces (bundle);
    std::mt19937 random (20261216);
    int found = 0;
    for (int i = 0; i < 5000; ++i)
    {
        const auto path = randomPath (random, pieces);
        const auto r = bundle.provider.serveResource (juce::String::fromUTF8 (path.data(), (int) path.size()));
        if (! r)
            continue;
        ++found;
        const std::string body (reinterpret_cast<const char*> (r->data.data()), r->data.size());
        ASSERT_EQ (body.find (kSecret), std::string::npos) << "served for: " << path;
    }
    EXPECT_GT (found, 0);   // the generator does reach real files
    // The bundle points the data folder at a path it never creates, so this shows that lookups
    // alone do not make it.
    EXPECT_FALSE (bundle.folder.root.getChildFile ("data").exists());
}

TEST (BridgeFuzz, RandomRequestsNeitherBreakTheServerNorLeakFiles)
{
    FuzzBundle bundle;
    int calls = 0;
    HeadlessWebView view { BridgeOptions {}
        .withNativeFunction ("echo", [&] (const juce::Array<juce::var>& args, NativeCompletion done) { ++calls; done (juce::var (args)); })
        .withResourceProvider ([&] (const juce::String& path) { return bundle.provider.serveResource (path); }) };
    BridgeTestClient client { view.getResourceProviderRoot() };

    const auto pieces = pathPieces (bundle);
    // Every draw below comes from this one generator. Adding, removing or reordering a draw
    // changes all later requests, and with them how many calls reach echo, which the last check
    // needs to be above zero.
    std::mt19937 random (42);
    const auto pick = [&] (const std::vector<std::string>& from) { return from[std::uniform_int_distribution<size_t> (0, from.size() - 1) (random)]; };
    const auto chance = [&] (double p) { return std::bernoulli_distribution (p) (random); };
    // Any byte may appear, line ends and NUL included, so noise in the head can split a line or
    // end the headers early.
    const auto noise = [&] (size_t maxLength)
    {
        std::string s (std::uniform_int_distribution<size_t> (0, maxLength) (random), ' ');
        for (auto& c : s)
            c = (char) std::uniform_int_distribution<int> (0, 255) (random);
        return s;
    };

    const std::vector<std::string> methods { "GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE", "PATCH", "G ET", "", "get" };
    const std::vector<std::string> versions { "HTTP/1.1", "HTTP/1.0", "HTTP/9.9", "", "HTTP/1.1 extra" };
    const std::string origin = "http://" + client.hostHeader;
    for (int i = 0; i < 250; ++i)
    {
        SCOPED_TRACE (i);
        const auto method = chance (0.05) ? noise (8) : pick (methods);
        std::string target = chance (0.7) ? client.prefix : "/";
        target += chance (0.2) ? "__bridge/call" : randomPath (random, pieces);
        if (chance (0.05))
            target = noise (64);
        std::string body;
        if (chance (0.4))
            body = BridgeTestClient::callBody (i, chance (0.8) ? "echo" : juce::String (noise (6)), { i, "x" });
        else if (chance (0.3))
            body = noise (300);

        std::string head = method + " " + target + " " + pick (versions) + "\r\n";
        if (chance (0.85))
            head += "Host: " + (chance (0.9) ? client.hostHeader : std::string ("localhost")) + "\r\n";
        if (chance (0.6))
            head += "Origin: " + (chance (0.8) ? origin : std::string ("http://evil.invalid")) + "\r\n";
        // Whether the declared length agrees with the body really sent; exchange is given the
        // opposite.
        bool lengthMatches = true;
        if (chance (0.9))
        {
            const auto length = chance (0.85) ? std::to_string (body.size()) : pick ({ "-1", "abc", "99999999999999999999", "0", "5" });
            // Compared as text, so a drawn "0" still counts as a match when the body is empty.
            lengthMatches = length == std::to_string (body.size());
            head += "Content-Length: " + length + "\r\n";
        }
        else if (! body.empty())
            lengthMatches = false;
        if (chance (0.05))
        {
            // The body is not written in chunks, so the framing is wrong even beside a correct
            // Content-Length.
            head += "Transfer-Encoding: chunked\r\n";
            lengthMatches = false;
        }
        if (chance (0.1))
            head += "Last-Event-ID: " + pick ({ "1", "-5", "x", "999999999999999999999999" }) + "\r\n";
        if (chance (0.1))
            head += noise (40) + "\r\n";

        const auto reply = client.exchange (head + "\r\n" + body, 0, ! lengthMatches);
        ASSERT_EQ (reply.body.find (kSecret), std::string::npos) << "request: " << head;
    }

    EXPECT_EQ (client.get ("index.html").body, "<index>");   // still serving
    EXPECT_GT (calls, 0);                                    // well-formed calls got through
}

} // namespace
} // namespace pelun::sulvo::test
