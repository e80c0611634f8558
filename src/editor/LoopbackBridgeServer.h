// The page's transport: an HTTP/1.1 server on the loopback address that only the page can use.
#pragma once

#include "editor/BridgeCore.h"

#include <memory>

namespace pelun::sulvo
{

/** Serves one page from http://127.0.0.1:<random port>/<128-bit random token>/.

    - GET root/<path>: the resource provider, run on the message thread.
    - POST root/__bridge/call with {"id", "name", "args"}: answered 202 at once; the native runs on
      the message thread and its answer comes back on the event stream. While kHeldAnswers calls
      wait for a stream to take their answers, a further call is refused with 429 and not run.
    - GET root/__bridge/events: Server-Sent Events. Page events reach the streams open at that
      moment; every answer is kept until a stream has taken it, and taken ones stay (the newest,
      up to kHeldAnswers answers in all) for a stream that comes back with Last-Event-ID, which
      gets every kept answer after that id again.

    Every request must carry the token (else 404) and "Host: 127.0.0.1:<port>" (else 403), every
    POST the root's Origin (else 403); bodies over kMaxBodyBytes get 413. A refusal is answered from
    the headers alone: the body is never read. Each connection carries one request; its headers must
    come within a few seconds and BridgeConnections::kMaxHeaderBytes, connections are capped (the oldest that has not shown its headers
    gives way to a new one), accepted sockets are close-on-exec, and stop() ends every connection
    at once. Answers and events are made JSON-safe at every depth. Create, use and destroy on the
    message thread. */
class LoopbackBridgeServer
{
public:
    static constexpr size_t kMaxBodyBytes = size_t (256) << 20;   // room for Base64 uploads
    static constexpr size_t kHeldAnswers = 256;

    /** The event name that carries answers: {"id": the call's id, "result": the answer}. */
    static constexpr const char* kAnswerEvent = "__answer";

    explicit LoopbackBridgeServer (BridgeOptions options);
    ~LoopbackBridgeServer();

    /** Binds a fresh port and starts serving; false when no port could be had. */
    bool start();

    /** Stops serving. Requests waiting for the message thread are answered 503 first, so this
        never waits on the message thread. */
    void stop();

    bool isRunning() const;
    int getPort() const;

    /** "http://127.0.0.1:<port>/<token>/"; empty before start(). */
    juce::String getRoot() const;

    /** Whether the web view may go there: under the root, or about:blank. */
    bool isNavigationAllowed (const juce::String& url) const;

    /** Sends a page event to every open event stream; with none open it is dropped. */
    void sendEvent (const juce::Identifier& name, const juce::var& payload);

    int getNumEventStreams() const;

private:
    struct Core;
    std::shared_ptr<Core> core;

    JUCE_DECLARE_NON_COPYABLE (LoopbackBridgeServer)
};

} // namespace pelun::sulvo
