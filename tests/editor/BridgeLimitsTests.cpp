// The editor's server and natives over a real engine, against a page that misbehaves: a client
// without the token that streams header bytes, and ids longer than any module's.
#include "MainComponentRig.h"
#include "editor/BridgeConnections.h"
#include "editor/NativeArgs.h"
#include "engine/HostedPlugins.h"
#include "support/BridgeTestClient.h"
#include "support/PatchFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pelun::sulvo::test
{
namespace
{

/** The kernel's count of this process's read(2) calls and the bytes they returned: the server's
    connection threads read their sockets so. */
struct ReadsSoFar
{
    long long calls = 0, bytes = 0;

    ReadsSoFar()
    {
        std::ifstream io ("/proc/self/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
        {
            if (key == "syscr:")
                calls = value;
            else if (key == "rchar:")
                bytes = value;
        }
    }
};

struct StreamedConnection
{
    size_t bytesSent = 0;
    bool cut = false;   // the server ended it
};

/** A client without the token: a request line, then header lines of a kilobyte each, one send
    apiece, until the server cuts it or a mebibyte has gone; then it waits for the server to end
    the connection. */
StreamedConnection streamHeaderBytes (int port)
{
    StreamedConnection result;
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd < 0 || ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (fd >= 0)
            ::close (fd);
        return result;
    }
    timeval timeout { 30, 0 };   // a safety net: the server ends every connection within seconds
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    const std::string start = "GET / HTTP/1.1\r\n";
    const std::string line = "X-Stream: " + std::string (1012, 'b') + "\r\n";
    ::send (fd, start.data(), start.size(), MSG_NOSIGNAL);
    while (result.bytesSent < (size_t (1) << 20))
    {
        const auto sent = ::send (fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        result.bytesSent += (size_t) sent;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv (fd, buffer, sizeof (buffer), 0)) > 0) {}
    result.cut = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    ::close (fd);
    return result;
}

TEST (BridgeUnderHeaderStream, ThePageKeepsItsAnswersWhileATokenlessClientIsCutAtTheHeaderCap)
{
    MainComponentRig rig;
    BridgeTestClient page (rig.view->getResourceProviderRoot());
    page.openEvents();

    constexpr int kConnections = 4;
    std::vector<StreamedConnection> streamed;
    const ReadsSoFar before;
    std::thread streamer ([&streamed, port = page.port]
    {
        for (int i = 0; i < kConnections; ++i)
            streamed.push_back (streamHeaderBytes (port));
    });

    for (int i = 0; i < 20; ++i)
    {
        const auto reply = page.call (i, "setBpm", { 60 + i });
        ASSERT_EQ (reply.status, 202) << i;
        const auto answer = page.nextAnswer();
        EXPECT_EQ ((int) answer["id"], i);
        EXPECT_EQ ((double) answer["result"], 60.0 + i);
    }
    streamer.join();
    const ReadsSoFar after;

    // The sockets' buffers take far more than the cap before the client sees the cut: what the
    // client sent says little, what the server read says it all.
    ASSERT_EQ (streamed.size(), (size_t) kConnections);
    for (const auto& s : streamed)
        EXPECT_TRUE (s.cut) << s.bytesSent;

    // Each connection: the cap and the one receive that crossed it, at most two receives for a
    // kilobyte sent (a send may straddle the end of the buffer). The page's requests, the message
    // queue and this count take a few hundred calls and some kilobytes more. One receive a byte
    // would be thousands of calls.
    constexpr auto cap = (long long) BridgeConnections::kMaxHeaderBytes;
    constexpr auto receive = (long long) BridgeConnections::kReceiveBytes;
    EXPECT_LT (after.bytes - before.bytes, kConnections * (cap + receive) + (128 << 10));
    EXPECT_LT (after.calls - before.calls, kConnections * 2 * (cap / 1024 + 2) + 600);
}

//==============================================================================================
// Every native that takes a module or track id, given one longer than any the page makes: nothing
// keeps it, no answer or telemetry frame echoes it.
const juce::String& overlongId()
{
    static const auto id = "LONG-ID-" + juce::String::repeatedString ("x", kMaxIdBytes);
    return id;
}

juce::Array<juce::var> argsWithIds (unsigned idArgs)
{
    // Plausible values elsewhere: a pad, a name, a value, a flag.
    juce::Array<juce::var> args { juce::var ("poly-1"), juce::var (1), juce::var ("take.wav"), juce::var (true) };
    for (int i = 0; i < args.size(); ++i)
        if ((idArgs & idAt (i)) != 0)
            args.set (i, overlongId());
    return args;
}

TEST (OverlongIds, EveryNativeThatTakesAnIdNeitherKeepsNorEchoesOne)
{
    MainComponentRig rig;
    rig.engine.syncModulesAndCables ({ mod ("poly-1", "poly"), mod ("plug-1", "plugin"), mod ("deck-1", "deck") }, {}, false);

    int natives = 0;
    for (const auto table : SulvoMainComponent::builtNativeTables())
        for (const auto& entry : table)
        {
            if (entry.idArgs == 0)
                continue;
            ++natives;
            const auto name = juce::String (std::string (entry.name));
            for (const auto& answer : rig.call (name, argsWithIds (entry.idArgs)))
                EXPECT_FALSE (juce::JSON::toString (answer).contains ("LONG-ID-")) << name;
            const auto telemetry = juce::JSON::toString (rig.engine.buildTelemetryVar());
            EXPECT_FALSE (telemetry.contains ("LONG-ID-")) << name;
        }
    EXPECT_GE (natives, 24);
    EXPECT_TRUE (rig.engine.getHostedPlugins().getErrors().empty());
    EXPECT_EQ (SulvoEngineProbe (rig.engine).getPatchSync().getModules().size(), 3u);
}

struct IdLengthCase
{
    const char* name;
    int idBytes;
    bool reaches;   // the native reaches the module of that id
};

class IdAtTheBound : public ::testing::TestWithParam<IdLengthCase> {};

TEST_P (IdAtTheBound, ReachesItsModuleOnlyWithinTheBound)
{
    const auto& c = GetParam();
    MainComponentRig rig;
    const auto id = juce::String::repeatedString ("m", c.idBytes);
    rig.engine.syncModulesAndCables ({ mod (id.toRawUTF8(), "poly").knob ("cutoff", 0.25f) }, {}, false);

    EXPECT_EQ (rig.answerOf ("setParam", { id, "cutoff", 0.75 }), juce::var (true));
    const auto* module = SulvoEngineProbe (rig.engine).getPatchSync().findModule (id);
    ASSERT_NE (module, nullptr);
    EXPECT_FLOAT_EQ (module->params.at ("cutoff"), c.reaches ? 0.75f : 0.25f);
}

INSTANTIATE_TEST_SUITE_P (Natives, IdAtTheBound, ::testing::Values (
    IdLengthCase { "short", 8, true },
    IdLengthCase { "at_the_bound", kMaxIdBytes, true },
    IdLengthCase { "one_past", kMaxIdBytes + 1, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================================
// Load errors are kept only for the patch's "plugin" modules, and go when the module goes.
struct PluginErrorCase
{
    const char* name;
    const char* moduleId;           // the load's module
    bool recorded;                  // its error is kept and sent with the telemetry
};

class PluginErrorKeys : public ::testing::TestWithParam<PluginErrorCase> {};

TEST_P (PluginErrorKeys, AreThePatchsPluginModulesOnly)
{
    const auto& c = GetParam();
    MainComponentRig rig;
    rig.engine.syncModulesAndCables ({ mod ("plug-1", "plugin"), mod ("poly-1", "poly") }, {}, false);

    const auto answer = rig.answerOf ("loadPlugin", { c.moduleId, "VST3-Nowhere-1" });
    EXPECT_FALSE ((bool) answer["ok"]);
    EXPECT_EQ (answer["error"].toString(), c.recorded ? juce::String ("Missing plugin: VST3-Nowhere-1")
                                                      : juce::String (HostedPlugins::notAPluginModuleError));
    const auto telemetry = rig.engine.buildTelemetryVar();
    EXPECT_EQ (telemetry.hasProperty ("pluginErrors"), c.recorded);
    if (c.recorded)
        EXPECT_TRUE (telemetry["pluginErrors"].hasProperty (c.moduleId));
    EXPECT_EQ (rig.engine.getHostedPlugins().getErrors().size(), c.recorded ? 1u : 0u);

    // The module leaves, or becomes another kind: its error goes with it.
    rig.engine.syncModulesAndCables ({ mod ("plug-1", "poly"), mod ("poly-1", "poly") }, {}, false);
    EXPECT_TRUE (rig.engine.getHostedPlugins().getErrors().empty());
    EXPECT_FALSE (rig.engine.buildTelemetryVar().hasProperty ("pluginErrors"));
}

INSTANTIATE_TEST_SUITE_P (Natives, PluginErrorKeys, ::testing::Values (
    PluginErrorCase { "plugin_module", "plug-1", true },
    PluginErrorCase { "other_kind_of_module", "poly-1", false },
    PluginErrorCase { "no_module", "nobody", false },
    PluginErrorCase { "empty_id", "", false }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace pelun::sulvo::test
