// The page transport: natives, answers, events and refusals over the loopback server.
#include "editor/LoopbackBridgeServer.h"
#include "support/BridgeTestClient.h"
#include "support/HeadlessWebView.h"
#include "support/MessagePump.h"
#include "support/ProcessTable.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pelun::sulvo::test
{
namespace
{

class BridgeTransport : public ::testing::Test
{
protected:
    BridgeOptions makeOptions()
    {
        return BridgeOptions {}
            .withNativeFunction ("echo", [this] (const juce::Array<juce::var>& args, NativeCompletion done)
            {
                ++runs;
                done (juce::var (args));
            })
            .withNativeFunction ("twice", [this] (const juce::Array<juce::var>&, NativeCompletion done)
            {
                ++runs;
                done (1);
                done (2);
            })
            .withNativeFunction ("nothing", [this] (const juce::Array<juce::var>&, NativeCompletion done)
            {
                ++runs;
                done (juce::var());
            })
            .withNativeFunction ("give", [this] (const juce::Array<juce::var>&, NativeCompletion done)
            {
                done (answerToGive);
            })
            .withNativeFunction ("hold", [this] (const juce::Array<juce::var>&, NativeCompletion done)
            {
                held.push_back (std::move (done));
            })
            .withResourceProvider ([this] (const juce::String& path) -> std::optional<BridgeResource>
            {
                ++served;
                lastPath = path;
                if (path == "stop-here")
                    view.getServer().stop();   // the component goes while this request waits
                if (! path.startsWith ("index.html"))
                    return std::nullopt;
                return BridgeResource { { std::byte ('o'), std::byte ('k') }, "text/html; charset=utf-8" };
            });
    }

    /** Serves the message queue until the natives have run count times in all. */
    void waitForRuns (int count)
    {
        pumpMessagesUntil ([&] { return runs >= count; });
    }

    int runs = 0, served = 0;
    std::vector<NativeCompletion> held;   // completions of "hold", answered when the test says
    juce::String lastPath;
    juce::var answerToGive;
    HeadlessWebView view { makeOptions() };
    BridgeTestClient client { view.getResourceProviderRoot() };
};

TEST_F (BridgeTransport, RootIsTheLoopbackAddressWithAFreshRandomToken)
{
    const auto root = view.getResourceProviderRoot();
    const auto port = root.fromFirstOccurrenceOf ("http://127.0.0.1:", false, false).upToFirstOccurrenceOf ("/", false, false);
    const auto token = root.fromLastOccurrenceOf (port + "/", false, false).upToLastOccurrenceOf ("/", false, false);
    EXPECT_TRUE (root.startsWith ("http://127.0.0.1:") && root.endsWith ("/")) << root;
    EXPECT_EQ (port, juce::String (view.getServer().getPort()));
    EXPECT_EQ (token.length(), 32) << root;
    EXPECT_TRUE (token.containsOnly ("0123456789abcdef")) << root;

    HeadlessWebView other { BridgeOptions {} };
    EXPECT_NE (other.getServer().getPort(), view.getServer().getPort());
    EXPECT_NE (BridgeTestClient (other.getResourceProviderRoot()).prefix, client.prefix);
}

TEST_F (BridgeTransport, ServesTheProviderOnTheMessageThreadWithTheRawPathAndSafeHeaders)
{
    const auto reply = client.get ("index.html?x=%20#y");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "ok");
    EXPECT_EQ (lastPath, "index.html?x=%20");   // escapes are the provider's to remove, once
    EXPECT_EQ (reply.header ("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ (reply.header ("Cache-Control"), "no-store");
    EXPECT_EQ (reply.header ("Referrer-Policy"), "no-referrer");
    EXPECT_EQ (reply.header ("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ (reply.header ("Access-Control-Allow-Origin"), "");

    EXPECT_EQ (client.get ("missing.js").status, 404);
    EXPECT_EQ (served, 2);
}

TEST_F (BridgeTransport, NativeAnswersOnTheEventStream)
{
    client.openEvents();
    const auto reply = client.call (7, "echo", { 1, "x" });
    EXPECT_EQ (reply.status, 202);
    EXPECT_EQ (reply.header ("Access-Control-Allow-Origin"), "");

    const auto answer = client.nextAnswer();
    EXPECT_EQ (answer["id"], juce::var (7));
    EXPECT_EQ (juce::JSON::toString (answer["result"], true), "[1, \"x\"]");
    EXPECT_EQ (runs, 1);
}

TEST_F (BridgeTransport, AnUndefinedAnswerCarriesNoResult)
{
    client.openEvents();
    client.call ("a", "nothing");
    const auto answer = client.nextAnswer();
    EXPECT_EQ (answer["id"], juce::var ("a"));
    EXPECT_FALSE (answer.hasProperty ("result"));
}

TEST_F (BridgeTransport, AnswersGivenWithoutAStreamReachTheNextStream)
{
    EXPECT_EQ (client.call (1, "echo", { "kept" }).status, 202);
    waitForRuns (1);
    client.openEvents();
    EXPECT_EQ (client.nextAnswer()["result"][0], juce::var ("kept"));
}

// With no stream to take them, answers pile up: past the cap a call is refused before it runs,
// and every accepted call's answer is still there when a stream opens.
TEST_F (BridgeTransport, CallsBeyondTheHeldAnswersAreRefusedAndNoAnswerIsLost)
{
    constexpr int cap = (int) LoopbackBridgeServer::kHeldAnswers;
    for (int id = 1; id <= cap; ++id)
        ASSERT_EQ (client.call (id, "echo", { id }).status, 202) << id;
    waitForRuns (cap);

    const auto refused = client.call (cap + 1, "echo", { cap + 1 });
    EXPECT_EQ (refused.status, 429);
    EXPECT_EQ (refused.header ("Retry-After"), "1");
    drainMessageQueue();
    EXPECT_EQ (runs, cap);

    client.openEvents();
    for (int id = 1; id <= cap; ++id)
    {
        const auto answer = client.nextAnswer();
        ASSERT_EQ (answer["id"], juce::var (id));
        EXPECT_EQ (answer["result"][0], juce::var (id));
    }

    // Taken answers free their places.
    EXPECT_EQ (client.call (cap + 2, "echo", { cap + 2 }).status, 202);
    EXPECT_EQ (client.nextAnswer()["id"], juce::var (cap + 2));
}

// A call whose native has not answered yet holds its place as well, stream or no stream.
TEST_F (BridgeTransport, CallsStillRunningCountAgainstTheCap)
{
    constexpr int cap = (int) LoopbackBridgeServer::kHeldAnswers;
    client.openEvents();
    for (int id = 1; id <= cap; ++id)
        ASSERT_EQ (client.call (id, "hold").status, 202) << id;
    pumpMessagesUntil ([&] { return (int) held.size() == cap; });
    EXPECT_EQ (client.call (0, "echo").status, 429);

    // An answer the page has read frees its place at once: the page may call again straight away.
    for (int id = 1; id <= cap; ++id)
    {
        held[(size_t) id - 1] ("done");
        ASSERT_EQ (client.nextAnswer()["id"], juce::var (id));
        ASSERT_EQ (client.call (cap + id, "echo").status, 202) << id;
        ASSERT_EQ (client.nextAnswer()["id"], juce::var (cap + id));
    }
}

// The same with the page reading its first answer while the rest of the write is still on its way:
// a large answer behind it holds the server's writer in the write until the page reads on.
TEST_F (BridgeTransport, AnAnswerReadWhileTheWriteGoesOnHasFreedItsPlace)
{
    constexpr int cap = (int) LoopbackBridgeServer::kHeldAnswers;
    const auto large = juce::String::repeatedString ("x", 8 << 20);   // beyond the sockets' buffers
    client.openEvents();
    for (int id = 1; id <= cap; ++id)
        ASSERT_EQ (client.call (id, "hold").status, 202) << id;
    pumpMessagesUntil ([&] { return (int) held.size() == cap; });

    // With the writer stuck in a large event, both answers go out in its next write, the small first.
    client.holdReading();
    view.getServer().sendEvent ("large", large);
    client.waitUntilReadingHeld();
    held[0] ("small");
    held[1] (large);
    client.holdReading (1);
    client.resumeReading();
    ASSERT_EQ (client.nextEvent().name, "large");
    ASSERT_EQ (client.nextAnswer()["result"], juce::var ("small"));
    client.waitUntilReadingHeld();

    ASSERT_EQ (client.call (cap + 1, "echo").status, 202);
    client.resumeReading();
    const auto second = client.nextAnswer();
    EXPECT_EQ (second["id"], juce::var (2));
    EXPECT_EQ (second["result"].toString().length(), large.length());
    EXPECT_EQ (client.nextAnswer()["id"], juce::var (cap + 1));
}

TEST_F (BridgeTransport, AnswersGivenWhileTheStreamReconnectsAreDelivered)
{
    client.openEvents();
    client.closeEvents();
    // The server may still write this answer to the closed stream: the reconnecting stream's
    // Last-Event-ID brings it back.
    EXPECT_EQ (client.call (2, "echo", { "dialog" }).status, 202);
    waitForRuns (1);
    client.openEvents (true);
    const auto answer = client.nextAnswer();
    EXPECT_EQ (answer["id"], juce::var (2));
    EXPECT_EQ (answer["result"][0], juce::var ("dialog"));
}

TEST_F (BridgeTransport, EventsReachOnlyAVisibleViewAndAreNeverQueued)
{
    view.emitEventIfBrowserIsVisible ("beforeStream", 1);   // no stream yet: dropped
    client.openEvents();
    view.setVisible (false);
    view.emitEventIfBrowserIsVisible ("whileHidden", 2);
    view.setVisible (true);
    view.emitEventIfBrowserIsVisible ("telemetry", 3);
    view.emitEventIfBrowserIsVisible ("undefinedPayload", juce::var::undefined());

    const auto e = client.nextEvent();
    EXPECT_EQ (e.name, "telemetry");
    EXPECT_EQ (e.payload, juce::var (3));
    EXPECT_EQ (client.nextEvent().name, "undefinedPayload");   // still valid JSON: null
    ASSERT_EQ (view.events.size(), 4u);
    EXPECT_FALSE (view.events[1].delivered);
}

TEST_F (BridgeTransport, ACompletionCalledTwiceAnswersOnce)
{
    client.openEvents();
    client.call (1, "twice");
    client.call (2, "echo");
    const auto first = client.nextAnswer();
    EXPECT_EQ (first["id"], juce::var (1));
    EXPECT_EQ (first["result"], juce::var (1));
    EXPECT_EQ (client.nextAnswer()["id"], juce::var (2));   // nothing for call 1 in between
}

TEST_F (BridgeTransport, TwoClientsAtOnceEachGetTheirAnswersAndEveryEvent)
{
    BridgeTestClient second { view.getResourceProviderRoot() };
    client.openEvents();
    second.openEvents();

    const auto statuses = runOffMessageThread ([&]
    {
        BridgeTestClient::Reply a, b;
        std::thread one ([&] { a = client.exchangeNow (client.request ("POST", client.prefix + "__bridge/call", BridgeTestClient::callBody ("one", "echo", { 1 }))); });
        std::thread two ([&] { b = second.exchangeNow (second.request ("POST", second.prefix + "__bridge/call", BridgeTestClient::callBody ("two", "echo", { 2 }))); });
        one.join();
        two.join();
        return std::make_pair (a.status, b.status);
    });
    EXPECT_EQ (statuses, std::make_pair (202, 202));
    waitForRuns (2);

    view.emitEventIfBrowserIsVisible ("osThemeChanged", "dark");
    for (auto* c : { &client, &second })
    {
        // A stream may carry the event ahead of answers that were waiting for its writer.
        std::set<juce::String> ids;
        int themeEvents = 0;
        while (ids.size() < 2 || themeEvents == 0)
        {
            const auto e = c->nextEvent();
            if (e.name.isEmpty())
                break;   // the stream ended: already a failure
            if (e.name == LoopbackBridgeServer::kAnswerEvent)
                ids.insert (e.payload["id"].toString());
            else
                themeEvents += e.name == "osThemeChanged" ? 1 : 0;
        }
        EXPECT_EQ (ids, (std::set<juce::String> { "one", "two" }));   // both streams carry every answer
        EXPECT_EQ (themeEvents, 1);
    }
}

TEST_F (BridgeTransport, RefusesWhatDoesNotComeFromThePageAndRunsNothing)
{
    const auto call = BridgeTestClient::callBody (1, "echo", {});
    const auto callPath = client.prefix + "__bridge/call";
    const auto host = "Host: " + client.hostHeader + "\r\n";
    const auto origin = "Origin: http://" + client.hostHeader + "\r\n";
    const auto post = [&] (const std::string& headers, const std::string& body)
    {
        return "POST " + callPath + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    };
    const auto wrongToken = "/" + std::string (32, '0') + "/";
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += "[";
    for (int i = 0; i < 600; ++i) deep += "]";

    struct Case { const char* what; std::string request; int status; size_t padding = 0; };
    const Case cases[] {
        { "no token", client.request ("GET", "/index.html"), 404 },
        { "another token", client.request ("GET", wrongToken + "index.html"), 404 },
        { "token without the slash", client.request ("GET", client.prefix.substr (0, client.prefix.size() - 1)), 404 },
        { "call without the token", client.request ("POST", "/__bridge/call", call), 404 },
        { "another Host", "GET " + client.prefix + "index.html HTTP/1.1\r\nHost: localhost:" + std::to_string (client.port) + "\r\n\r\n", 403 },
        { "no Host", "GET " + client.prefix + "index.html HTTP/1.1\r\n\r\n", 403 },
        { "two Hosts", "GET " + client.prefix + "index.html HTTP/1.1\r\n" + host + host + "\r\n", 403 },
        { "foreign Origin", post (host + "Origin: http://evil.invalid\r\n", call), 403 },
        { "Origin of another port", post (host + "Origin: http://127.0.0.1:1\r\n", call), 403 },
        { "no Origin", post (host, call), 403 },
        { "body over the cap", "POST " + callPath + " HTTP/1.1\r\n" + host + origin + "Content-Length: "
                                   + std::to_string (LoopbackBridgeServer::kMaxBodyBytes + 1) + "\r\n\r\n", 413,
          LoopbackBridgeServer::kMaxBodyBytes + 1 },
        { "malformed JSON", post (host + origin, "{\"id\":1,\"name\":\"echo\""), 400 },
        { "not an object", post (host + origin, "[1]"), 400 },
        { "too deeply nested", post (host + origin, "{\"id\":1,\"name\":\"echo\",\"args\":" + deep + "}"), 400 },
        { "args not an array", post (host + origin, "{\"id\":1,\"name\":\"echo\",\"args\":{}}"), 400 },
        { "no id", post (host + origin, "{\"name\":\"echo\",\"args\":[]}"), 400 },
        { "unknown native", post (host + origin, BridgeTestClient::callBody (1, "formatDisk", {})), 404 },
        { "invalid UTF-8", post (host + origin, "{\"id\":1,\"name\":\"ech\xff\"}"), 400 },
        { "call path escaped", "POST " + client.prefix + "__bridge/%63all HTTP/1.1\r\n" + host + origin + "Content-Length: "
                                   + std::to_string (call.size()) + "\r\n\r\n" + call, 404 },
        { "GET on the call", client.request ("GET", callPath), 404 },
        { "another method", "PUT " + client.prefix + "index.html HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 405 },
        { "malformed request line", "GET\r\n\r\n", 400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (client.exchange (c.request, c.padding).status, c.status);
    }
    drainMessageQueue();
    EXPECT_EQ (runs, 0);
    EXPECT_EQ (served, 0);
    EXPECT_EQ (client.get ("index.html").status, 200);   // still serving
}

// A client on a raw connection: it sends what it is told and keeps its side open.
class RawConnection
{
public:
    explicit RawConnection (const BridgeTestClient& client) : fd (client.connectRaw()), connected (fd >= 0) {}
    ~RawConnection() { if (fd >= 0) ::close (fd); }

    bool send (const std::string& bytes) const
    {
        return ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t) bytes.size();
    }

    /** What the server sent until it closed the connection; false when it did not close it. */
    bool readUntilClosed (std::string& received) const
    {
        char buffer[4096];
        for (;;)
        {
            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
            if (got == 0)
                return true;
            if (got < 0)
                return errno == ECONNRESET;
            received.append (buffer, (size_t) got);
        }
    }

private:
    const int fd;

public:
    const bool connected;
};

int statusOf (const std::string& response)
{
    return response.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (response.c_str() + 9) : 0;
}

// A refused POST announcing the largest body is answered at once and its connection closed: the
// body, never sent here, is never waited for.
TEST_F (BridgeTransport, ARefusalCostsTheServerOnlyTheHeaders)
{
    const auto host = "Host: " + client.hostHeader + "\r\n";
    const auto huge = "Content-Length: " + std::to_string (LoopbackBridgeServer::kMaxBodyBytes) + "\r\n\r\n";
    struct Case { const char* what; std::string head; int status; };
    const Case cases[] {
        { "no token", "POST /__bridge/call HTTP/1.1\r\n" + host + huge, 404 },
        { "another token", "POST /" + std::string (32, 'a') + "/__bridge/call HTTP/1.1\r\n" + host + huge, 404 },
        { "no Origin", "POST " + client.prefix + "__bridge/call HTTP/1.1\r\n" + host + huge, 403 },
        { "another path", "POST " + client.prefix + "upload HTTP/1.1\r\n" + host + "Origin: http://" + client.hostHeader + "\r\n" + huge, 404 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const RawConnection raw (client);
        ASSERT_TRUE (raw.connected);
        ASSERT_TRUE (raw.send (c.head));
        std::string response;
        const bool closed = runOffMessageThread ([&] { return raw.readUntilClosed (response); });
        EXPECT_TRUE (closed);
        EXPECT_EQ (statusOf (response), c.status);
    }
    drainMessageQueue();
    EXPECT_EQ (runs, 0);
}

// Connections held open without a word, trickling headers and refused giants all at once: the page
// still gets every answer, and stop() ends every connection without waiting for their clients.
TEST_F (BridgeTransport, ThePageIsAnsweredBesideSlowAndOversizedClientsAndStopEndsThemAll)
{
    client.openEvents();
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 100; ++i)
        crowd.push_back (std::make_unique<RawConnection> (client));
    for (int i = 0; i < 10; ++i)
    {
        crowd.push_back (std::make_unique<RawConnection> (client));
        crowd.back()->send ("GET " + client.prefix + "index.html HTTP/1.1\r\nHost: ");
    }
    for (int i = 0; i < 5; ++i)
    {
        crowd.push_back (std::make_unique<RawConnection> (client));
        crowd.back()->send ("POST /__bridge/call HTTP/1.1\r\nContent-Length: 268435456\r\n\r\n");
    }

    for (int id = 1; id <= 5; ++id)
    {
        EXPECT_EQ (client.call (id, "echo", { id }).status, 202);
        const auto answer = client.nextAnswer();
        EXPECT_EQ (answer["id"], juce::var (id));
    }
    EXPECT_EQ (client.get ("index.html").status, 200);

    view.getServer().stop();
    for (const auto& raw : crowd)
    {
        std::string ignored;
        EXPECT_TRUE (raw->readUntilClosed (ignored));
    }
    client.waitForStreamEnd();
}

TEST_F (BridgeTransport, AnswersAreJsonAtEveryDepth)
{
    client.openEvents();
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("gone", juce::var::undefined());
    inner->setProperty ("bytes", juce::var (juce::MemoryBlock ("ab", 2)));
    juce::Array<juce::var> list { juce::var::undefined(), juce::var (inner) };
    answerToGive = juce::var (list);
    client.call (3, "give");
    const auto answer = client.nextAnswer();
    EXPECT_EQ (answer["id"], juce::var (3));
    EXPECT_EQ (juce::JSON::toString (answer["result"], true), "[null, {\"gone\": null, \"bytes\": \"" + juce::MemoryBlock ("ab", 2).toBase64Encoding() + "\"}]");
}

TEST_F (BridgeTransport, TheViewGoesOnlyUnderTheRootOrToABlankPage)
{
    const auto root = view.getResourceProviderRoot();
    for (const auto& url : { root + "?osTheme=dark&isPlugin=1", root + "index.html", juce::String ("about:blank") })
        view.goToURL (url);
    const auto port = juce::String (view.getServer().getPort());
    for (const auto& url : { "http://127.0.0.1:" + port + "/", "http://localhost:" + port + root.fromLastOccurrenceOf (port, false, false),
                             juce::String ("https://example.invalid/"), juce::String ("file:///etc/passwd") })
        view.goToURL (url);
    EXPECT_EQ (view.navigations.size(), 3u);
    EXPECT_EQ (view.refusedNavigations.size(), 4u);
}

TEST_F (BridgeTransport, StoppingNeverWaitsForARequestThatWaitsForTheMessageThread)
{
    const auto reply = client.get ("stop-here");
    EXPECT_EQ (reply.status, 503);
    EXPECT_FALSE (view.getServer().isRunning());
}

TEST_F (BridgeTransport, StoppingEndsOpenEventStreams)
{
    client.openEvents();
    view.getServer().stop();
    client.waitForStreamEnd();
    SUCCEED();
}

TEST_F (BridgeTransport, TheListenerSleepsUntilAClientComesAndStoppingWakesIt)
{
    EXPECT_EQ (client.get ("index.html").status, 200);
    const auto before = threadSleeps ("BridgeListener");
    ASSERT_GE (before, 0) << "no listener thread of that name";
    // Nothing comes for a while. A listener that looked for stop() on a timeout would have slept
    // and woken a dozen times by now, however busy the machine; one that waits for a client or
    // for stop() has gone to sleep once at most (after the request above).
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    EXPECT_LE (threadSleeps ("BridgeListener") - before, 1);

    EXPECT_EQ (client.get ("index.html").status, 200);
    view.getServer().stop();
    EXPECT_EQ (threadSleeps ("BridgeListener"), -1) << "stop() returned before the listener ended";
}

// A client that sends part of its headers and then nothing is cut after a few seconds.
TEST (BridgeTransportSlow, HeadersThatStopComingAreCut)
{
    LoopbackBridgeServer server (BridgeOptions {});
    ASSERT_TRUE (server.start());
    const BridgeTestClient client (server.getRoot());
    const RawConnection raw (client);
    ASSERT_TRUE (raw.send ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::string response;
    EXPECT_TRUE (raw.readUntilClosed (response));
    EXPECT_EQ (statusOf (response), 400);
}

} // namespace
} // namespace pelun::sulvo::test
