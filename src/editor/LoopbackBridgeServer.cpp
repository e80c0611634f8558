// The page bridge's routes: who may ask, resources, calls and their answers, event streams.
#include "editor/LoopbackBridgeServer.h"

#include "editor/BridgeConnections.h"

#include "io/SecureRandom.h"
#include "io/JsonInput.h"

#include <httplib.h>
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>

namespace pelun::sulvo
{

namespace
{
constexpr auto kMessageThreadWait = std::chrono::seconds (20);
constexpr auto kStreamHeartbeat = std::chrono::seconds (10);   // a comment that finds peers gone

bool constantTimeEquals (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= (unsigned char) (a[i] ^ b[i]);
    return diff == 0;
}

// What the page's JSON parser can read, at every depth: the JSON writer spells undefined as a bare
// word, writes binary data and objects of other kinds as bare text, and methods not at all.
juce::var jsonSafe (const juce::var& v)
{
    if (v.isUndefined() || v.isMethod())
        return {};
    if (const auto* block = v.getBinaryData())
        return block->toBase64Encoding();
    if (const auto* array = v.getArray())
    {
        juce::Array<juce::var> safe;
        safe.ensureStorageAllocated (array->size());
        for (const auto& element : *array)
            safe.add (jsonSafe (element));
        return safe;
    }
    if (v.isObject())
    {
        auto* object = v.getDynamicObject();
        if (object == nullptr)
            return {};
        auto* safe = new juce::DynamicObject();
        for (const auto& property : object->getProperties())
            safe->setProperty (property.name, jsonSafe (property.value));
        return juce::var (safe);
    }
    return v;
}

std::string eventFrame (const juce::String& name, const juce::var& payload, juce::uint64 answerSeq = 0)
{
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("name", name);
    envelope->setProperty ("payload", jsonSafe (payload));
    // One line: the JSON writer escapes line breaks inside texts, and SSE data ends at a line break.
    auto frame = juce::String();
    if (answerSeq > 0)
        frame << "id: " << juce::String (answerSeq) << "\n";
    frame << "data: " << juce::JSON::toString (juce::var (envelope), true) << "\n\n";
    return frame.toStdString();
}

bool isUtf8 (const std::string& bytes)
{
    return juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size());
}

} // namespace

struct LoopbackBridgeServer::Core
{
    struct EventStream
    {
        std::deque<std::string> pending;       // page events not yet written
        juce::uint64 answersSentUpTo = 0;      // highest answer sequence number written
    };

    struct HeldAnswer
    {
        juce::uint64 seq;
        std::string frame;
        bool taken = false;                    // written whole to some stream
    };

    struct PendingResource
    {
        bool done = false;
        std::optional<BridgeResource> resource;
    };

    explicit Core (BridgeOptions o) : options (std::move (o)) {}

    bool start();
    void stop();
    bool isStarted() const { return port > 0; }
    bool isStopping() const { const std::lock_guard<std::mutex> l (lock); return stopping; }

    int refusal (const httplib::Request& req, std::string& rest) const;
    bool route (const httplib::Request& req, httplib::Response& res);
    void serveResource (const std::string& rest, httplib::Response& res);
    void openEventStream (const httplib::Request& req, httplib::Response& res);
    bool writeEvents (EventStream& stream, httplib::DataSink& sink);
    void handleCall (const httplib::Request& req, httplib::Response& res);
    void addAnswer (const juce::var& id, const juce::var& result);
    void sendEvent (const juce::String& name, const juce::var& payload);

    const BridgeOptions options;   // fixed once serving, so pool threads may read it
    std::weak_ptr<Core> weakSelf;

    std::string token, prefix, hostHeader, origin;
    int port = 0;

    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<std::shared_ptr<EventStream>> streams;
    std::deque<HeldAnswer> answers;
    juce::uint64 nextAnswerSeq = 1;
    size_t unclaimedCalls = 0;   // accepted calls whose answer no stream has taken yet

    BridgeConnections connections;
};

bool LoopbackBridgeServer::Core::start()
{
    token = secureRandomHex (16).toStdString();
    if (token.size() != 32)
        return false;

    port = connections.open();
    if (port <= 0)
        return false;
    hostHeader = "127.0.0.1:" + std::to_string (port);
    origin = "http://" + hostHeader;
    prefix = "/" + token + "/";

    auto& server = connections.getHttp();
    server.set_payload_max_length (kMaxBodyBytes);
    server.set_default_headers ({ { "Cache-Control", "no-store" },
                                  { "Referrer-Policy", "no-referrer" },
                                  { "X-Content-Type-Options", "nosniff" } });
    // Reached only by POSTs the router let through, after the library read the (capped) body.
    server.Post (prefix + "__bridge/call", [this] (const httplib::Request& req, httplib::Response& res)
    {
        if (res.status == -1)
            handleCall (req, res);
    });
    connections.startAccepting ([this] (const httplib::Request& req, httplib::Response& res) { return route (req, res); });
    return true;
}

void LoopbackBridgeServer::Core::stop()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        stopping = true;
    }
    // Wakes the event streams and the requests waiting for the message thread.
    wake.notify_all();
    connections.stop();
}

int LoopbackBridgeServer::Core::refusal (const httplib::Request& req, std::string& rest) const
{
    const auto& target = req.target;
    if (target.size() < prefix.size() || ! constantTimeEquals (std::string_view (target).substr (0, prefix.size()), prefix))
        return 404;
    rest = target.substr (prefix.size());

    if (req.get_header_value_count ("Host") != 1 || req.get_header_value ("Host") != hostHeader)
        return 403;
    if (req.method == "POST" && (req.get_header_value_count ("Origin") != 1 || req.get_header_value ("Origin") != origin))
        return 403;
    return 0;
}

bool LoopbackBridgeServer::Core::route (const httplib::Request& req, httplib::Response& res)
{
    std::string rest;
    const int refused = refusal (req, rest);

    if (req.method == "POST")
    {
        // A refusal is answered before the body is read: each connection carries one request, so
        // the unread body goes with it. Only the page's own calls have their body read.
        if (refused != 0 || rest != "__bridge/call")
        {
            res.status = refused != 0 ? refused : 404;
            return true;
        }
        return false;
    }
    if (req.method != "GET")
    {
        res.status = 405;
        return false;
    }
    if (refused != 0)
        res.status = refused;
    else if (rest == "__bridge/events")
        openEventStream (req, res);
    else if (rest.rfind ("__bridge/", 0) == 0)
        res.status = 404;
    else
        serveResource (rest, res);
    return true;
}

void LoopbackBridgeServer::Core::serveResource (const std::string& rest, httplib::Response& res)
{
    if (! isUtf8 (rest))
    {
        res.status = 404;
        return;
    }
    auto pending = std::make_shared<PendingResource>();
    const auto path = juce::String::fromUTF8 (rest.data(), (int) rest.size());

    const bool posted = juce::MessageManager::callAsync ([weak = weakSelf, pending, path]
    {
        const auto self = weak.lock();
        if (self == nullptr)
            return;
        std::optional<BridgeResource> resource;
        if (! self->isStopping() && self->options.resourceProvider)
        {
            try { resource = self->options.resourceProvider (path); }
            catch (...) { resource.reset(); }
        }
        {
            const std::lock_guard<std::mutex> l (self->lock);
            pending->resource = std::move (resource);
            pending->done = true;
        }
        self->wake.notify_all();
    });

    std::unique_lock<std::mutex> l (lock);
    if (posted)
        wake.wait_for (l, kMessageThreadWait, [&] { return pending->done || stopping; });
    if (! pending->done)
    {
        res.status = 503;
        return;
    }
    if (! pending->resource)
    {
        res.status = 404;
        return;
    }
    const auto& r = *pending->resource;
    res.status = 200;
    res.set_content (reinterpret_cast<const char*> (r.data.data()), r.data.size(), r.mimeType.toStdString());
}

void LoopbackBridgeServer::Core::openEventStream (const httplib::Request& req, httplib::Response& res)
{
    auto stream = std::make_shared<EventStream>();
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto lastId = req.get_header_value ("Last-Event-ID");
        if (! lastId.empty() && lastId.find_first_not_of ("0123456789") == std::string::npos && lastId.size() < 20)
        {
            // A stream that comes back gets every kept answer after the last one it saw.
            stream->answersSentUpTo = std::min<juce::uint64> (std::stoull (lastId), nextAnswerSeq - 1);
        }
        else
        {
            // A new stream gets the answers no stream has taken yet.
            stream->answersSentUpTo = nextAnswerSeq - 1;
            for (const auto& a : answers)
                if (! a.taken)
                {
                    stream->answersSentUpTo = a.seq - 1;
                    break;
                }
        }
        // The id makes a browser that reconnects send Last-Event-ID even before its first answer.
        stream->pending.push_back ("retry: 1000\nid: " + std::to_string (stream->answersSentUpTo) + "\n\n");
        streams.push_back (stream);
    }

    res.status = 200;
    res.set_chunked_content_provider (
        "text/event-stream",
        [this, stream] (size_t, httplib::DataSink& sink) { return writeEvents (*stream, sink); },
        [this, stream] (bool)
        {
            const std::lock_guard<std::mutex> l (lock);
            streams.erase (std::remove (streams.begin(), streams.end(), stream), streams.end());
        });
}

bool LoopbackBridgeServer::Core::writeEvents (EventStream& stream, httplib::DataSink& sink)
{
    // Called in a loop by the library for as long as it answers true.
    std::string chunk;
    std::vector<juce::uint64> claimed;
    {
        std::unique_lock<std::mutex> l (lock);
        wake.wait_for (l, kStreamHeartbeat, [&]
        {
            return stopping || ! stream.pending.empty() || (! answers.empty() && answers.back().seq > stream.answersSentUpTo);
        });
        if (stopping)
        {
            l.unlock();
            sink.done();
            return true;
        }
        for (auto& frame : stream.pending)
            chunk += frame;
        stream.pending.clear();
        // An answer frees its call's place before it is written: the page may call again the
        // moment it reads the answer, and must not find the place still held.
        for (auto& a : answers)
            if (a.seq > stream.answersSentUpTo)
            {
                chunk += a.frame;
                stream.answersSentUpTo = a.seq;
                if (! a.taken)
                {
                    a.taken = true;
                    --unclaimedCalls;
                    claimed.push_back (a.seq);
                }
            }
    }
    if (chunk.empty())
        chunk = ":\n\n";
    if (sink.is_writable() && sink.write (chunk.data(), chunk.size()))
        return true;

    // Not delivered: the answers wait for the next stream again.
    if (! claimed.empty())
    {
        const std::lock_guard<std::mutex> l (lock);
        for (auto& a : answers)
            if (a.taken && std::find (claimed.begin(), claimed.end(), a.seq) != claimed.end())
            {
                a.taken = false;
                ++unclaimedCalls;
            }
    }
    return false;
}

void LoopbackBridgeServer::Core::handleCall (const httplib::Request& req, httplib::Response& res)
{
    if (! isUtf8 (req.body))
    {
        res.status = 400;
        return;
    }
    const auto parsed = parseUntrustedJson (juce::String::fromUTF8 (req.body.data(), (int) req.body.size()));
    const auto* call = parsed.ok ? parsed.value.getDynamicObject() : nullptr;
    if (call == nullptr)
    {
        res.status = 400;
        return;
    }
    const auto id = call->getProperty ("id");
    const auto name = call->getProperty ("name");
    const auto args = call->getProperty ("args");
    const bool idOk = id.isInt() || id.isInt64() || id.isDouble() || id.isString();
    if (! idOk || ! name.isString() || ! (args.isVoid() || args.isArray()))
    {
        res.status = 400;
        return;
    }
    if (! options.natives.contains (name.toString()))
    {
        res.status = 404;
        return;
    }

    // Each accepted call holds its answer until a stream takes it; past kHeldAnswers the call is
    // refused before it runs, so an answer is never dropped for a call the page still waits on.
    {
        const std::lock_guard<std::mutex> l (lock);
        if (unclaimedCalls >= kHeldAnswers)
        {
            res.status = 429;
            res.set_header ("Retry-After", "1");
            return;
        }
        ++unclaimedCalls;
    }

    const auto argList = args.isArray() ? *args.getArray() : juce::Array<juce::var>();
    const bool posted = juce::MessageManager::callAsync ([weak = weakSelf, id, name = name.toString(), argList]
    {
        const auto self = weak.lock();
        if (self == nullptr || self->isStopping())
            return;
        self->options.natives.invoke (name, argList, [weak, id] (juce::var result)
        {
            if (const auto s = weak.lock())
                s->addAnswer (id, result);
        });
    });
    if (! posted)
    {
        const std::lock_guard<std::mutex> l (lock);
        --unclaimedCalls;
    }
    res.status = posted ? 202 : 503;
}

void LoopbackBridgeServer::Core::addAnswer (const juce::var& id, const juce::var& result)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("id", id);
    if (! result.isVoid() && ! result.isUndefined())
        payload->setProperty ("result", jsonSafe (result));   // absent: the page's promise gets undefined
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto seq = nextAnswerSeq++;
        answers.push_back ({ seq, eventFrame (kAnswerEvent, juce::var (payload), seq) });
        // Taken answers stay only for a stream that comes back with Last-Event-ID: the oldest of
        // them make room. Untaken ones are never more than kHeldAnswers, as calls are capped.
        for (auto it = answers.begin(); answers.size() > kHeldAnswers && it != answers.end();)
            it = it->taken ? answers.erase (it) : std::next (it);
    }
    wake.notify_all();
}

void LoopbackBridgeServer::Core::sendEvent (const juce::String& name, const juce::var& payload)
{
    const auto frame = eventFrame (name, payload);
    {
        const std::lock_guard<std::mutex> l (lock);
        for (auto& s : streams)
            s->pending.push_back (frame);
    }
    wake.notify_all();
}

//==============================================================================
LoopbackBridgeServer::LoopbackBridgeServer (BridgeOptions options)
    : core (std::make_shared<Core> (std::move (options)))
{
    core->weakSelf = core;
}

LoopbackBridgeServer::~LoopbackBridgeServer()
{
    stop();
}

bool LoopbackBridgeServer::start()
{
    if (core->isStarted())
        return ! core->isStopping();
    return core->start();
}

void LoopbackBridgeServer::stop()
{
    core->stop();
}

bool LoopbackBridgeServer::isRunning() const
{
    return core->isStarted() && ! core->isStopping();
}

int LoopbackBridgeServer::getPort() const
{
    return core->port;
}

juce::String LoopbackBridgeServer::getRoot() const
{
    if (core->port <= 0)
        return {};
    return juce::String (core->origin) + juce::String (core->prefix);
}

bool LoopbackBridgeServer::isNavigationAllowed (const juce::String& url) const
{
    const auto root = getRoot();
    return url == "about:blank" || (root.isNotEmpty() && url.startsWith (root));
}

void LoopbackBridgeServer::sendEvent (const juce::Identifier& name, const juce::var& payload)
{
    core->sendEvent (name.toString(), payload);
}

int LoopbackBridgeServer::getNumEventStreams() const
{
    const std::lock_guard<std::mutex> l (core->lock);
    return (int) core->streams.size();
}

} // namespace pelun::sulvo
