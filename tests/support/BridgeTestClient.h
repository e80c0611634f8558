// Speaks the bridge's loopback transport as the page's script does, plus raw requests for the
// refusal and fuzz tests. Call from the message thread: it serves the queue while it waits.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pelun::sulvo::test
{

class BridgeTestClient
{
public:
    /** root: "http://127.0.0.1:<port>/<token>/". */
    explicit BridgeTestClient (const juce::String& root);
    ~BridgeTestClient();

    struct Reply
    {
        int status = 0;             // 0 when no response came
        std::string head;           // status line and headers
        std::string body;
        std::string header (const std::string& name) const;   // "" when absent
    };

    /** Sends bytes as they are on a fresh connection, then paddingBytes more, and reads one
        response; serves the message queue meanwhile. With endSending, the sending side is closed
        after the bytes (the server then answers nothing, but never waits for more). */
    Reply exchange (const std::string& requestBytes, size_t paddingBytes = 0, bool endSending = false) const;

    /** A fresh connection to the server from any thread, with a 60 s receive limit as a safety
        net; -1 when none could be made. */
    int connectRaw() const;

    /** The same from any thread, without serving the message queue. */
    Reply exchangeNow (const std::string& requestBytes, size_t paddingBytes = 0, bool endSending = false) const;

    /** A request as a browser on the page would send it (Host, and Origin on POST); extra header
        lines ("Name: value\r\n") are appended. */
    std::string request (const std::string& method, const std::string& target, const std::string& body = {},
                         const std::string& extraHeaders = {}) const;

    Reply get (const std::string& pathBelowRoot) const;
    Reply call (const juce::var& id, const juce::String& name, const juce::Array<juce::var>& args = {}) const;
    static std::string callBody (const juce::var& id, const juce::String& name, const juce::Array<juce::var>& args);

    struct Event
    {
        juce::String name;
        juce::var payload;
    };

    /** Opens the event stream; with resume, sends the last event id seen, as a browser does when
        it reconnects. Returns once the server has registered the stream. */
    void openEvents (bool resume = false);
    void closeEvents();

    /** The next event of the stream; fails the test when the stream ends first. */
    Event nextEvent();

    /** Serves the message queue until the server ends the event stream. */
    void waitForStreamEnd();

    /** The next answer to a call (the transport's answer event), as {"id", "result"}. */
    juce::var nextAnswer();

    /** Stops the stream's reader after its next read, or, given an answer's id, after the read
        that brings that answer, as a page busy elsewhere would: the server's writes then stall
        once the socket's buffers are full. */
    void holdReading (const juce::var& afterAnswerId = {});
    /** Serves the message queue until the reader is held (or the stream ended). */
    void waitUntilReadingHeld();
    void resumeReading();

    const int port;
    const std::string prefix;       // "/<token>/"
    const std::string hostHeader;   // "127.0.0.1:<port>"

private:
    struct Stream;
    static void receive (Stream& s, const char* data, size_t size);

    std::shared_ptr<Stream> stream;
    std::string lastEventId;
};

} // namespace pelun::sulvo::test
