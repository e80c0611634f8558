// A loopback HTTP server that answers the update service's requests from a script and lets the
// test decide when an answer goes out.
#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib { class Server; }

namespace pelun::test
{

struct ScriptedReply
{
    enum class Framing
    {
        fixed,       // Content-Length and the whole body
        chunked,     // chunked transfer, no length
        shortBody,   // announces more than it sends, then drops the connection
        chunkedCut   // chunked, dropped after the body without the last chunk
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    Framing framing = Framing::fixed;
    std::string location;                          // a redirect's target path, or a whole address
    bool held = false;                             // waits for release() before it answers...
    size_t heldAfterBytes = 0;                     // ...or, when above 0, after sending this many bytes
};

class ScriptedServer
{
public:
    ScriptedServer();
    ~ScriptedServer();   // releases held answers first

    /** "http://127.0.0.1:<port>" followed by path. */
    juce::String url (const std::string& path = {}) const;

    /** The answer to GETs of path (without query); unscripted paths get 404. */
    void script (const std::string& path, ScriptedReply reply);

    /** Lets every held answer go on, now and later. */
    void release();

    int requestCount (const std::string& path) const;
    std::string lastHeader (const std::string& path, const std::string& name) const;
    std::string lastQuery (const std::string& path, const std::string& key) const;

    /** Blocks until path has been asked count times (false after a minute: the request never came). */
    bool waitForRequests (const std::string& path, int count) const;

    /** Blocks until a held answer of path is waiting (false after a minute). */
    bool waitUntilHolding (const std::string& path) const;

private:
    struct Seen
    {
        int count = 0;
        int holding = 0;
        std::map<std::string, std::string> headers, query;
    };

    bool waitFor (const std::function<bool()>& done) const;
    void waitForRelease (const std::string& path);

    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::string, ScriptedReply> replies;
    std::map<std::string, Seen> seen;
    bool released = false;
};

/** Spins (yielding) until done() holds: for states that no message announces. */
void spinUntil (const std::function<bool()>& done);

} // namespace pelun::test
