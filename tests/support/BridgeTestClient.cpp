// The bridge's test client.
#include "support/BridgeTestClient.h"

#include "editor/LoopbackBridgeServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelun::sulvo::test
{

namespace
{
int portOf (const juce::String& root)
{
    return root.fromFirstOccurrenceOf ("http://127.0.0.1:", false, false).upToFirstOccurrenceOf ("/", false, false).getIntValue();
}

std::string prefixOf (const juce::String& root)
{
    return root.fromFirstOccurrenceOf ("http://127.0.0.1:", false, false).fromFirstOccurrenceOf ("/", true, false).toStdString();
}
} // namespace

// State shared by the reader thread and the test's thread. The lock covers the queue, the parse
// buffer, the last id and the hold flags; `ended` is atomic because it is also read without the
// lock.
struct BridgeTestClient::Stream
{
    std::mutex lock;
    std::deque<Event> events;
    std::string buffer;
    std::string lastId;
    bool connected = false;
    std::atomic<bool> ended { false };
    std::condition_variable resumed;
    bool holdAfterThisRead = false, holding = false;
    juce::var holdAfterAnswer;
    std::unique_ptr<httplib::Client> http;
    std::thread reader;
};

BridgeTestClient::BridgeTestClient (const juce::String& root)
    : port (portOf (root)), prefix (prefixOf (root)), hostHeader ("127.0.0.1:" + std::to_string (port))
{
}

BridgeTestClient::~BridgeTestClient()
{
    closeEvents();
}

// The name is searched in a lower-cased copy, but the value is cut from the original head to keep
// its case. The leading line break in the key ties the match to the start of a line, so "Length"
// does not match inside "Content-Length". A missing header gives an empty string.
std::string BridgeTestClient::Reply::header (const std::string& name) const
{
    const auto lower = juce::String (head).toLowerCase().toStdString();
    const auto key = "\r\n" + juce::String (name).toLowerCase().toStdString() + ":";
    const auto at = lower.find (key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    const auto end = head.find ("\r\n", start);
    return juce::String (head.substr (start, end - start)).trim().toStdString();
}

BridgeTestClient::Reply BridgeTestClient::exchange (const std::string& bytes, size_t paddingBytes, bool endSending) const
{
    // exchangeNow blocks in connect, send and recv, so it is handed to runOffMessageThread instead
    // of being called directly.
    return runOffMessageThread ([&] { return exchangeNow (bytes, paddingBytes, endSending); });
}

int BridgeTestClient::connectRaw() const
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout { 60, 0 };   // only a safety net: the server always answers or closes
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

BridgeTestClient::Reply BridgeTestClient::exchangeNow (const std::string& bytes, size_t paddingBytes, bool endSending) const
{
    Reply reply;
    const int fd = connectRaw();
    if (fd < 0)
        return reply;

    const auto sendAll = [fd] (const char* data, size_t size)
    {
        while (size > 0)
        {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the server into an error return; otherwise SIGPIPE could end the test
            // process.
            const auto n = ::send (fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= (size_t) n;
        }
        return true;
    };
    // The sending side stays open: the server takes a half-closed connection for a dead one.
    if (sendAll (bytes.data(), bytes.size()))
    {
        // Padding goes out in pieces of at most 1 MiB: 2.5 MiB takes three rounds. If the server
        // stops accepting it, sending ends early but its response is still read below.
        const std::string pad (1 << 20, 'x');
        for (size_t left = paddingBytes; left > 0;)
        {
            const auto n = std::min (left, pad.size());
            if (! sendAll (pad.data(), n))
                break;
            left -= n;
        }
    }
    if (endSending)
        ::shutdown (fd, SHUT_WR);

    std::string all;
    char chunk[65536];
    // Reads until one response is complete by its Content-Length, or until the peer closes, an
    // error occurs or the receive times out. With a 100-byte head and a length of 20, the loop
    // ends once 124 bytes are in, 4 of them the blank line. A response without a length is read to
    // the end of the connection.
    for (;;)
    {
        const auto headEnd = all.find ("\r\n\r\n");
        if (headEnd != std::string::npos)
        {
            reply.head = all.substr (0, headEnd);
            const auto length = reply.header ("Content-Length");
            if (! length.empty() && all.size() - headEnd - 4 >= (size_t) std::stoull (length))
                break;   // one whole response: the connection may stay open after it
        }
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
        if (n <= 0)
            break;
        all.append (chunk, (size_t) n);
    }
    ::close (fd);

    const auto headEnd = all.find ("\r\n\r\n");
    // If no blank line arrived, everything received becomes the head and the body stays empty.
    reply.head = all.substr (0, headEnd);
    reply.body = headEnd == std::string::npos ? std::string() : all.substr (headEnd + 4);
    // "HTTP/1.1 " is 9 characters long, so the number parsed from there is the status code.
    if (all.rfind ("HTTP/1.1 ", 0) == 0)
        reply.status = std::atoi (all.c_str() + 9);
    if (const auto length = reply.header ("Content-Length"); ! length.empty())
        reply.body = reply.body.substr (0, (size_t) std::stoull (length));
    return reply;
}

// Each line in extraHeaders must bring its own "\r\n", as the next header is appended directly. A
// POST names the server's own address as its Origin; a test that needs other headers can build the
// bytes itself and use exchange.
std::string BridgeTestClient::request (const std::string& method, const std::string& target, const std::string& body,
                                       const std::string& extraHeaders) const
{
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
    if (method == "POST")
        r += "Origin: http://" + hostHeader + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (body.size()) + "\r\n";
    r += extraHeaders + "Connection: close\r\n\r\n" + body;
    return r;
}

BridgeTestClient::Reply BridgeTestClient::get (const std::string& pathBelowRoot) const
{
    return exchange (request ("GET", prefix + pathBelowRoot));
}

std::string BridgeTestClient::callBody (const juce::var& id, const juce::String& name, const juce::Array<juce::var>& args)
{
    auto* call = new juce::DynamicObject();
    call->setProperty ("id", id);
    call->setProperty ("name", name);
    call->setProperty ("args", args);
    // The var takes shared ownership of the raw DynamicObject, so nothing has to delete it.
    return juce::JSON::toString (juce::var (call), true).toStdString();
}

BridgeTestClient::Reply BridgeTestClient::call (const juce::var& id, const juce::String& name, const juce::Array<juce::var>& args) const
{
    return exchange (request ("POST", prefix + "__bridge/call", callBody (id, name, args)));
}

void BridgeTestClient::openEvents (bool resume)
{
    // Closing first also stores the last id of the old stream, which a resumed stream then sends
    // as Last-Event-ID.
    closeEvents();
    stream = std::make_shared<Stream>();
    stream->http = std::make_unique<httplib::Client> ("127.0.0.1", port);
    stream->http->set_read_timeout (60, 0);   // the server sends a comment well within this
    // A small window, so that a held reader stalls the server's writer after little data.
    stream->http->set_socket_options ([] (int fd)
    {
        const int bytes = 64 << 10;
        ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof (bytes));
    });

    httplib::Headers headers { { "Accept", "text/event-stream" } };
    if (resume && ! lastEventId.empty())
        headers.emplace ("Last-Event-ID", lastEventId);

    // The thread holds its own reference to the Stream. Get stays in its callback loop for as long
    // as the stream lasts, and ends when the callback returns false.
    stream->reader = std::thread ([s = stream, headers, path = prefix + "__bridge/events"]
    {
        s->http->Get (path.c_str(), headers, [s] (const char* data, size_t size)
        {
            receive (*s, data, size);
            return ! s->ended.load();
        });
        // Set before the wake-up, so that a waiting pump finds the end when it checks its
        // condition again.
        s->ended = true;
        wakeMessageLoop();
    });
    // `connected` is set by the first complete frame, even one holding just a comment, so response
    // headers alone do not end this wait.
    pumpMessagesUntil ([s = stream]
    {
        const std::lock_guard<std::mutex> l (s->lock);
        return s->connected || s->ended.load();
    });
    ASSERT_TRUE (stream->connected) << "the event stream did not open";
}

void BridgeTestClient::closeEvents()
{
    if (stream == nullptr)
        return;
    // The order matters. `ended` is set before resumeReading takes the lock and notifies, so a
    // held reader cannot miss it and sleep on; stop then breaks a blocked read, and only after
    // that can join return.
    stream->ended = true;
    resumeReading();   // a held reader sees the end as it wakes
    stream->http->stop();
    stream->reader.join();
    {
        const std::lock_guard<std::mutex> l (stream->lock);
        // This is the last id received. Events still queued are dropped with the stream, and a
        // resume continues after them.
        if (! stream->lastId.empty())
            lastEventId = stream->lastId;
    }
    stream.reset();
}

// Runs on the reader thread for each piece of data, which may hold part of a frame or several.
// Complete frames are parsed and queued, the rest stays in the buffer, and the call may then block
// to hold the reader.
void BridgeTestClient::receive (Stream& s, const char* data, size_t size)
{
    std::unique_lock<std::mutex> l (s.lock);
    const auto seen = s.buffer.size();
    s.buffer.append (data, size);
    // Only the new bytes can end a frame: scanning a large frame from its start on every read
    // would take quadratic time.
    for (auto end = s.buffer.find ("\n\n", seen > 0 ? seen - 1 : 0); end != std::string::npos; end = s.buffer.find ("\n\n"))
    {
        const auto frame = s.buffer.substr (0, end);
        s.buffer.erase (0, end + 2);
        s.connected = true;
        std::string dataLine;
        for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (frame.data(), (int) frame.size())))
        {
            if (line.startsWith ("id: "))
                s.lastId = line.substring (4).toStdString();
            else if (line.startsWith ("data: "))
                dataLine = line.substring (6).toStdString();
        }
        // A frame without data, such as a comment, queues nothing but has already marked the
        // stream connected.
        if (dataLine.empty())
            continue;
        const auto envelope = juce::JSON::parse (juce::String::fromUTF8 (dataLine.data(), (int) dataLine.size()));
        s.events.push_back ({ envelope["name"].toString(), envelope["payload"] });
        if (! s.holdAfterAnswer.isVoid() && s.events.back().name == LoopbackBridgeServer::kAnswerEvent
            && s.events.back().payload["id"] == s.holdAfterAnswer)
        {
            // Disarmed once matched, so one request holds the reader once.
            s.holdAfterAnswer = juce::var();
            s.holdAfterThisRead = true;
        }
    }
    // The hold starts after all complete frames of this read are queued, so events behind the
    // awaited answer may already be available.
    s.holding = std::exchange (s.holdAfterThisRead, false);
    // Unlocked for the wake-up, because the woken waiter's condition takes the same lock.
    l.unlock();
    wakeMessageLoop();
    l.lock();
    // While this callback waits, nothing is read from the socket, so the small receive window
    // fills and the server's writes stall.
    s.resumed.wait (l, [&] { return ! s.holding || s.ended.load(); });
}

BridgeTestClient::Event BridgeTestClient::nextEvent()
{
    if (stream == nullptr)
    {
        ADD_FAILURE() << "no event stream is open";
        return {};
    }
    auto s = stream;
    pumpMessagesUntil ([s]
    {
        const std::lock_guard<std::mutex> l (s->lock);
        return ! s->events.empty() || s->ended.load();
    });
    const std::lock_guard<std::mutex> l (s->lock);
    // Events queued before the stream ended are still handed out; the failure is reported only
    // once the queue is empty.
    if (s->events.empty())
    {
        ADD_FAILURE() << "the event stream ended";
        return {};
    }
    auto e = s->events.front();
    s->events.pop_front();
    if (! s->lastId.empty())
        lastEventId = s->lastId;
    return e;
}

void BridgeTestClient::waitForStreamEnd()
{
    if (auto s = stream)
        pumpMessagesUntil ([s] { return s->ended.load(); });
}

// Without an id, the reader stops after the next data it receives, not at once. With an id, it
// stops after the read that brings the answer to that call.
void BridgeTestClient::holdReading (const juce::var& afterAnswerId)
{
    if (stream == nullptr)
        return;
    const std::lock_guard<std::mutex> l (stream->lock);
    if (afterAnswerId.isVoid())
        stream->holdAfterThisRead = true;
    else
        stream->holdAfterAnswer = afterAnswerId;
}

// Also returns if the stream ends, since no hold can follow then.
void BridgeTestClient::waitUntilReadingHeld()
{
    if (auto s = stream)
        pumpMessagesUntil ([s]
        {
            const std::lock_guard<std::mutex> l (s->lock);
            return s->holding || s->ended.load();
        });
}

void BridgeTestClient::resumeReading()
{
    if (stream == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> l (stream->lock);
        stream->holding = false;
    }
    stream->resumed.notify_all();
}

// Other events met on the way are discarded. An empty name is what nextEvent returns after
// reporting a failure; stopping on it keeps this loop from running forever.
juce::var BridgeTestClient::nextAnswer()
{
    for (;;)
    {
        const auto e = nextEvent();
        if (e.name.isEmpty() || e.name == LoopbackBridgeServer::kAnswerEvent)
            return e.payload;
    }
}

} // namespace pelun::sulvo::test
