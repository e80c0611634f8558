// The connections under the page's server: what a request's headers cost in system calls, and
// where a client that never ends its headers is cut.
#include "editor/BridgeConnections.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelun::sulvo::test
{
namespace
{

/** The kernel's count of this process's read(2) calls and the bytes they returned; the
    connection threads read their sockets so, and nothing else in this program reads meanwhile
    but this count itself (a couple of calls, a few hundred bytes). */
struct ReadTally
{
    long long calls = 0, bytes = 0;

    static ReadTally now()
    {
        std::ifstream io ("/proc/self/io");
        ReadTally tally;
        std::string key;
        long long value = 0;
        while (io >> key >> value)
        {
            if (key == "syscr:")
                tally.calls = value;
            else if (key == "rchar:")
                tally.bytes = value;
        }
        return tally;
    }
};

constexpr long long kTallySlackCalls = 8, kTallySlackBytes = 2048;

/** Sends the bytes chunk by chunk (all at once when chunk is 0), stopping when the server cuts
    the connection, then reads until it closes. What came back. */
std::string sendAndRead (int port, const std::string& bytes, size_t chunk)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    timeval timeout { 30, 0 };   // a safety net: the server always answers or closes
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    std::string reply;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
    {
        const auto step = chunk == 0 ? bytes.size() : chunk;
        for (size_t at = 0; at < bytes.size();)
        {
            const auto sent = ::send (fd, bytes.data() + at, std::min (step, bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            at += (size_t) sent;
        }
        char buffer[4096];
        for (ssize_t got; (got = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
            reply.append (buffer, (size_t) got);
    }
    ::close (fd);
    return reply;
}

/** A request line and a Host header, then padding header lines of about a kilobyte until the
    headers hold at least paddingBytes more, then their end when ends is set. */
std::string requestWithHeaders (size_t paddingBytes, bool ends)
{
    std::string request = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string line = "X-Pad: " + std::string (1000, 'a') + "\r\n";
    for (size_t added = 0; added < paddingBytes; added += line.size())
        request += line;
    return ends ? request + "\r\n" : request;
}

struct HeaderCase
{
    const char* name;
    size_t paddingBytes;
    size_t chunk;          // bytes a send; 0: the whole request in one
    bool ends;             // the headers end
    bool answered;         // the router saw the request
    long long maxReads;    // read calls the server may make for it
};

void PrintTo (const HeaderCase& c, std::ostream* out) { *out << c.name; }

class BridgeHeaderReads : public ::testing::TestWithParam<HeaderCase>
{
protected:
    void SetUp() override
    {
        port = connections.open();
        ASSERT_GT (port, 0);
        connections.startAccepting ([this] (const httplib::Request& req, httplib::Response& res)
        {
            ++routed;
            res.status = 200;
            res.set_content (req.path == "/ok" ? "ok" : "?", "text/plain");
            return true;
        });
    }

    BridgeConnections connections;
    std::atomic<int> routed { 0 };
    int port = 0;
};

TEST_P (BridgeHeaderReads, HeadersAreReadAReceiveAtATimeAndCutAtTheCap)
{
    const auto& c = GetParam();
    const auto request = requestWithHeaders (c.paddingBytes, c.ends);

    const auto before = ReadTally::now();
    const auto reply = sendAndRead (port, request, c.chunk);
    const auto after = ReadTally::now();

    EXPECT_EQ (routed.load(), c.answered ? 1 : 0);
    EXPECT_EQ (reply.rfind ("HTTP/1.1 200", 0) == 0, c.answered) << reply.substr (0, 200);
    EXPECT_LE (after.calls - before.calls, c.maxReads + kTallySlackCalls);
    // Never more than the cap and the one receive that crossed it, however much was sent.
    EXPECT_LE (after.bytes - before.bytes, (long long) (BridgeConnections::kMaxHeaderBytes + BridgeConnections::kReceiveBytes)
                                               + kTallySlackBytes);
}

constexpr auto kCap = BridgeConnections::kMaxHeaderBytes;
constexpr auto kReceive = (long long) BridgeConnections::kReceiveBytes;

INSTANTIATE_TEST_SUITE_P (BridgeConnections, BridgeHeaderReads, ::testing::Values (
    HeaderCase { "small_in_one_write", 0, 0, true, true, 2 },
    HeaderCase { "near_the_cap_in_one_write", kCap - 2048, 0, true, true, (long long) kCap / kReceive + 2 },
    HeaderCase { "endless_in_one_write", 8 * kCap, 0, false, false, (long long) kCap / kReceive + 2 },
    // A receive per send at worst, and one more where a send straddles the buffer's end.
    HeaderCase { "endless_a_hundred_bytes_a_send", 8 * kCap, 100, false, false, 2 * ((long long) kCap / 100 + 2) }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace pelun::sulvo::test
