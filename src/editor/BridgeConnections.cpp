// Connections of the page's loopback server on cpp-httplib.
#include "editor/BridgeConnections.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pelun::sulvo
{

namespace
{
// One thread per connection, one request per connection: a refusal costs the headers, and a
// connection that is cut frees its thread at once.
constexpr size_t kMaxConnections = 64;
constexpr auto kHeaderDeadline = std::chrono::seconds (5);   // from accept to the end of the headers
constexpr auto kIoTimeout = std::chrono::seconds (5);        // a read or write that waits longer fails
constexpr auto kStopGrace = std::chrono::milliseconds (300); // for answers already being written

// One accepted connection, read and written by its own thread. Until the router has seen the
// request's headers, reads end at a deadline counted from the accept: a client that trickles its
// headers holds a thread for seconds, not for ever.
class ConnectionStream final : public httplib::Stream
{
public:
    ConnectionStream (int socketFd, std::chrono::steady_clock::time_point headerEnd, std::atomic<bool>& headersSeen)
        : headersRead (headersSeen), fd (socketFd), headerDeadline (headerEnd) {}

    bool is_readable() const override { return waitFor (POLLIN); }
    bool is_writable() const override { return waitFor (POLLOUT); }

    ssize_t read (char* ptr, size_t size) override
    {
        if (! waitFor (POLLIN))
            return -1;
        for (;;)
            if (const auto got = ::recv (fd, ptr, size, 0); got >= 0 || errno != EINTR)
                return got;
    }

    ssize_t write (const char* ptr, size_t size) override
    {
        if (! waitFor (POLLOUT))
            return -1;
        for (;;)
            if (const auto sent = ::send (fd, ptr, size, MSG_NOSIGNAL); sent >= 0 || errno != EINTR)
                return sent;
    }

    void get_remote_ip_and_port (std::string& ip, int& port) const override { ip = "127.0.0.1"; port = 0; }
    void get_local_ip_and_port (std::string& ip, int& port) const override { ip = "127.0.0.1"; port = 0; }
    socket_t socket() const override { return fd; }

    std::atomic<bool>& headersRead;

private:
    bool waitFor (short events) const
    {
        using Clock = std::chrono::steady_clock;
        const auto until = headersRead || events == POLLOUT ? Clock::now() + kIoTimeout : headerDeadline;
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd entry { fd, events, 0 };
            const auto ready = ::poll (&entry, 1, (int) std::min<long long> (left, 1000));
            if (ready > 0)
                return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    const int fd;
    const std::chrono::steady_clock::time_point headerDeadline;
};

// The connection this thread is serving, so that the routing step can mark its headers read.
thread_local ConnectionStream* servedConnection = nullptr;

// The library's request handling on connections accepted here: its own accept loop gives no say
// over how many connections it keeps, how long headers may take, or whether accepted sockets
// reach child processes.
class BridgeHttpServer final : public httplib::Server
{
public:
    void serve (ConnectionStream& stream)
    {
        bool closed = false;
        process_request (stream, true, closed, {});
    }

    /** The library ends its content providers (the event streams) once its listening socket is
        gone; it is told of ours. */
    void setListeningSocket (int fd) { svr_sock_ = fd; }
};
} // namespace

struct BridgeConnections::Impl
{
    struct Connection
    {
        int fd = -1;
        bool closed = false;   // under lock: the fd is gone and may name another file
        std::atomic<bool> headersRead { false }, finished { false };
        std::thread thread;
    };

    int open();
    void startAccepting (Router router);
    void stop();
    void acceptConnections();
    bool makeRoom();
    void serveConnection (Connection& connection);
    void reapFinished();

    BridgeHttpServer server;
    int listenFd = -1;
    int wakeFd = -1;   // written by stop(): the listener sleeps until a client or this comes
    std::atomic<bool> listenerStop { false };
    std::thread listener;

    std::mutex lock;
    std::condition_variable closedOne;
    std::list<Connection> connections;   // touched by the listener, and by stop() once it has ended
};

int BridgeConnections::Impl::open()
{
    // Bound here rather than by the library: its default options set SO_REUSEPORT, which would let
    // another local process bind this port and receive the page's requests, token included.
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return 0;
    int yes = 1;
    ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0
        || ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenFd, SOMAXCONN) != 0
        || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (listenFd);
        listenFd = -1;
        if (wakeFd >= 0)
            ::close (wakeFd);
        wakeFd = -1;
        return 0;
    }
    return ntohs (address.sin_port);
}

void BridgeConnections::Impl::startAccepting (Router router)
{
    server.set_pre_routing_handler ([router = std::move (router)] (const httplib::Request& req, httplib::Response& res)
    {
        // The library would compress text answers, the event stream too, where its compressor
        // holds events back until it has enough bytes. On loopback compression buys nothing. The
        // request is the library's own non-const object, lent here as const.
        const_cast<httplib::Request&> (req).headers.erase ("Accept-Encoding");
        if (servedConnection != nullptr)
            servedConnection->headersRead = true;
        return router (req, res) ? httplib::Server::HandlerResponse::Handled
                                 : httplib::Server::HandlerResponse::Unhandled;
    });
    server.setListeningSocket (listenFd);
    listener = std::thread ([this] { acceptConnections(); });
}

void BridgeConnections::Impl::acceptConnections()
{
    ::pthread_setname_np (::pthread_self(), "BridgeListener");
    while (! listenerStop)
    {
        reapFinished();
        pollfd entries[] { { listenFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll (entries, 2, -1) <= 0 || (entries[0].revents & POLLIN) == 0)
            continue;
        // Close-on-exec from the start: a child process started meanwhile must never hold the
        // page's connection (nor read its token).
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (connections.size() >= kMaxConnections && ! makeRoom())
        {
            ::close (fd);
            continue;
        }
        auto& connection = connections.emplace_back();
        connection.fd = fd;
        try
        {
            connection.thread = std::thread ([this, &connection] { serveConnection (connection); });
        }
        catch (const std::system_error&)
        {
            ::close (fd);
            connections.pop_back();
        }
    }
}

bool BridgeConnections::Impl::makeRoom()
{
    // The oldest connection that has not yet shown its headers gives way: the page's own send
    // theirs at once, so connections held open to fill the table cannot shut the page out.
    if (listenerStop || connections.size() >= 2 * kMaxConnections)
        return false;
    const std::lock_guard<std::mutex> l (lock);
    for (auto& connection : connections)
        if (! connection.closed && ! connection.headersRead && ! connection.finished)
        {
            ::shutdown (connection.fd, SHUT_RDWR);
            connection.headersRead = true;   // cut once
            return true;
        }
    return false;
}

void BridgeConnections::Impl::serveConnection (Connection& connection)
{
    ConnectionStream stream (connection.fd, std::chrono::steady_clock::now() + kHeaderDeadline, connection.headersRead);
    servedConnection = &stream;
    try { server.serve (stream); }
    catch (...) {}
    servedConnection = nullptr;
    {
        const std::lock_guard<std::mutex> l (lock);
        ::close (connection.fd);
        connection.closed = true;
    }
    connection.finished = true;
    closedOne.notify_all();
}

void BridgeConnections::Impl::reapFinished()
{
    for (auto it = connections.begin(); it != connections.end();)
    {
        if (! it->finished)
        {
            ++it;
            continue;
        }
        it->thread.join();
        it = connections.erase (it);
    }
}

void BridgeConnections::Impl::stop()
{
    listenerStop = true;
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
    if (listener.joinable())
        listener.join();
    if (wakeFd >= 0)
        ::close (wakeFd);
    wakeFd = -1;
    server.setListeningSocket (INVALID_SOCKET);
    if (listenFd >= 0)
        ::close (listenFd);
    listenFd = -1;

    // Whatever a client does, its connection ends now. Reads fail at once, so that a trickling or
    // idle client lets go; answers being written (a 503 to a request that waited for the message
    // thread) get a moment to go out before writes fail too.
    const auto cut = [this] (int how)
    {
        for (auto& connection : connections)
            if (! connection.closed)
                ::shutdown (connection.fd, how);
    };
    std::unique_lock<std::mutex> l (lock);
    cut (SHUT_RD);
    closedOne.wait_for (l, kStopGrace, [this] { return std::all_of (connections.begin(), connections.end(), [] (const Connection& c) { return c.closed; }); });
    cut (SHUT_RDWR);
    l.unlock();
    for (auto& connection : connections)
        connection.thread.join();
    connections.clear();
}

//==============================================================================
BridgeConnections::BridgeConnections() : impl (std::make_unique<Impl>()) {}

BridgeConnections::~BridgeConnections()
{
    stop();
}

httplib::Server& BridgeConnections::getHttp()
{
    return impl->server;
}

int BridgeConnections::open()
{
    if (impl->listenFd >= 0 || impl->listenerStop)
        return 0;
    return impl->open();
}

void BridgeConnections::startAccepting (Router router)
{
    if (impl->listenFd >= 0 && ! impl->listener.joinable() && ! impl->listenerStop)
        impl->startAccepting (std::move (router));
}

void BridgeConnections::stop()
{
    impl->stop();
}

} // namespace pelun::sulvo
