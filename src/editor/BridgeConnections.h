// The connections under the page's loopback server: a listening socket of its own, one thread per
// accepted connection, header deadlines and the connection cap. What a request means is decided
// by the router handed to start().
#pragma once

#include <functional>
#include <memory>

namespace httplib
{
class Request;
class Response;
class Server;
} // namespace httplib

namespace pelun::sulvo
{

/** Accepts connections on a fresh loopback port and serves one request on each with an
    httplib::Server whose handlers the owner sets.

    Each connection has its own thread and carries one request; its headers must come within a
    few seconds of the accept. Connections are capped: the oldest that has not shown its headers
    gives way to a new one. Accepted sockets are close-on-exec, and stop() ends every connection
    at once. */
class BridgeConnections
{
public:
    /** Sees every request once its headers are in, before its body is read; true when the
        request is answered, false to let the server's own handlers run. */
    using Router = std::function<bool (const httplib::Request&, httplib::Response&)>;

    BridgeConnections();
    ~BridgeConnections();

    /** The request handling; give it its handlers before start(). */
    httplib::Server& getHttp();

    /** Binds a fresh port on the loopback address; the port, or 0 when none could be had. */
    int open();

    /** Starts accepting on the port open() bound. */
    void startAccepting (Router router);

    /** Stops accepting and ends every connection: reads fail at once, answers being written get a
        moment to go out. Waits for every connection's thread, so whatever a handler waits on must
        have been woken first. */
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace pelun::sulvo
