// The scripted loopback server on the bridge's HTTP library.
#include "ScriptedServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>

namespace pelun::test
{

// Sets options and handler first, then binds and starts the listener thread. The constructor
// returns once the server is running, so a test can use url() and send requests at once.
ScriptedServer::ScriptedServer() : server (std::make_unique<httplib::Server>())
{
    // The library's default SO_REUSEPORT would let another process share the port.
    server->set_socket_options ([] (socket_t sock)
    {
        int yes = 1;
        ::setsockopt (sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    });
    // A held answer blocks its worker thread until release(), so there must be enough threads for
    // other requests to be served meanwhile. The library takes ownership of the pool.
    server->new_task_queue = [] { return new httplib::ThreadPool (16); };

    server->Get (".*", [this] (const httplib::Request& request, httplib::Response& response)
    {
        // The script is copied under the lock, so script() may replace the entry while this answer
        // is still being sent.
        ScriptedReply reply;
        bool scripted = false;
        {
            // The lock ends with this block, before any waiting: waitForRelease() takes the same
            // mutex, which is not recursive.
            const std::lock_guard<std::mutex> guard (lock);
            // Requests are recorded before the script is looked up, so unscripted paths are
            // counted too.
            auto& entry = seen[request.path];
            ++entry.count;
            // Header names do not depend on case, so they are stored in lower case, as
            // lastHeader() looks them up. Later requests overwrite values of the same name.
            for (const auto& [key, value] : request.headers)
                entry.headers[juce::String (key).toLowerCase().toStdString()] = value;
            for (const auto& [key, value] : request.params)
                entry.query[key] = value;
            if (const auto found = replies.find (request.path); found != replies.end())
            {
                reply = found->second;
                scripted = true;
            }
        }
        changed.notify_all();

        if (! scripted)
        {
            response.status = 404;
            return;
        }
        // Holds back the whole answer, status included. A hold after some bytes is handled in
        // sendPiece.
        if (reply.held && reply.heldAfterBytes == 0)
            waitForRelease (request.path);

        response.status = reply.status;
        if (! reply.location.empty())
        {
            // "/real.dmg" gets this server's address in front; a location with "://" goes out as
            // it is. Redirects carry no body, so framing does not matter for them.
            response.set_header ("Location", reply.location.find ("://") != std::string::npos ? reply.location
                                                                                               : url (reply.location).toStdString());
            return;
        }

        using Framing = ScriptedReply::Framing;
        // The content providers run after this handler has returned and the local reply is gone,
        // so they share ownership of the body.
        auto body = std::make_shared<std::string> (reply.body);
        const auto holdAt = reply.held ? reply.heldAfterBytes : 0;

        // Sends the body in pieces, waiting for release() once holdAt bytes are out.
        auto sendPiece = [this, body, holdAt, path = request.path] (size_t offset, httplib::DataSink& sink)
        {
            // The equality is met because a piece that would pass holdAt is cut there. With
            // 16384-byte pieces and holdAt 20000, pieces end at 16384 and 20000, and then the wait
            // begins.
            if (holdAt > 0 && offset == holdAt)
                waitForRelease (path);
            auto end = std::min (body->size(), offset + 16384);
            if (offset < holdAt)
                end = std::min (end, holdAt);
            return sink.write (body->data() + offset, end - offset);
        };

        // Without a hold the library can send the whole body itself. With one, a provider is
        // needed to stop part-way.
        if (reply.framing == Framing::fixed && holdAt == 0)
        {
            response.set_content (*body, reply.contentType);
        }
        else if (reply.framing == Framing::fixed || reply.framing == Framing::shortBody)
        {
            // For a short body of 100000 bytes, 104096 are announced. At offset 100000 the
            // provider returns false and the connection drops with 4096 bytes outstanding.
            const auto announced = body->size() + (reply.framing == Framing::shortBody ? 4096 : 0);
            response.set_content_provider (announced, reply.contentType,
                [body, sendPiece] (size_t offset, size_t, httplib::DataSink& sink)
                {
                    // Past the body only a short answer asks for more: dropping the connection.
                    return offset < body->size() && sendPiece (offset, sink);
                });
        }
        else
        {
            const bool cut = reply.framing == Framing::chunkedCut;
            response.set_chunked_content_provider (reply.contentType,
                [body, sendPiece, cut] (size_t offset, httplib::DataSink& sink)
                {
                    if (offset < body->size())
                        return sendPiece (offset, sink);
                    // Returning false closes the connection without the final chunk, which is how
                    // a client can tell a cut answer from a finished one. done() sends that chunk.
                    if (cut)
                        return false;
                    sink.done();
                    return true;
                });
        }
    });

    // The system picks a free port, so servers can run side by side. It must be known before url()
    // is used.
    port = server->bind_to_any_port ("127.0.0.1");
    listener = std::thread ([this] { server->listen_after_bind(); });
    // A stop() before the accept loop runs would be missed, and the loop would never end.
    spinUntil ([this] { return server->is_running(); });
}

ScriptedServer::~ScriptedServer()
{
    // Held workers have to be let go first; otherwise the join below would wait for threads that
    // nobody wakes.
    release();
    server->stop();
    listener.join();
}

juce::String ScriptedServer::url (const std::string& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + juce::String (path);
}

void ScriptedServer::script (const std::string& path, ScriptedReply reply)
{
    const std::lock_guard<std::mutex> guard (lock);
    replies[path] = std::move (reply);
}

void ScriptedServer::release()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Set under the lock, so a waiter cannot miss it between testing the flag and going to
        // sleep. It is not reset.
        released = true;
    }
    changed.notify_all();
}

void ScriptedServer::waitForRelease (const std::string& path)
{
    std::unique_lock<std::mutex> guard (lock);
    // Announces the hold to waitUntilHolding() before sleeping; the wait gives up the mutex
    // meanwhile. After release() it returns at once.
    ++seen[path].holding;
    changed.notify_all();
    changed.wait (guard, [this] { return released; });
    --seen[path].holding;
}

int ScriptedServer::requestCount (const std::string& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // find() leaves the map unchanged, where operator[] would add an entry for a path not yet
    // asked.
    const auto found = seen.find (path);
    return found != seen.end() ? found->second.count : 0;
}

std::string ScriptedServer::lastHeader (const std::string& path, const std::string& name) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = seen.find (path);
    // An unknown path, a missing header and an empty value all give an empty string.
    if (found == seen.end())
        return {};
    const auto header = found->second.headers.find (juce::String (name).toLowerCase().toStdString());
    return header != found->second.headers.end() ? header->second : std::string();
}

std::string ScriptedServer::lastQuery (const std::string& path, const std::string& key) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = seen.find (path);
    if (found == seen.end())
        return {};
    const auto value = found->second.query.find (key);
    return value != found->second.query.end() ? value->second : std::string();
}

bool ScriptedServer::waitFor (const std::function<bool()>& done) const
{
    std::unique_lock<std::mutex> guard (lock);
    // done runs with the lock held, so it must read the maps directly; calling requestCount() from
    // it would deadlock.
    return changed.wait_for (guard, std::chrono::minutes (1), done);
}

bool ScriptedServer::waitForRequests (const std::string& path, int count) const
{
    return waitFor ([&]
    {
        const auto found = seen.find (path);
        return found != seen.end() && found->second.count >= count;
    });
}

bool ScriptedServer::waitUntilHolding (const std::string& path) const
{
    return waitFor ([&]
    {
        const auto found = seen.find (path);
        return found != seen.end() && found->second.holding > 0;
    });
}

void spinUntil (const std::function<bool()>& done)
{
    // Has no time limit, unlike waitFor(): a condition that does not come true hangs the test.
    while (! done())
        std::this_thread::yield();
}

} // namespace pelun::test
