// Opening, aborting and reading the update service's requests.
#include "update/AbortableGet.h"

namespace pelun
{

// Holds one HTTP stream for a worker thread and lets other threads cut it short. open() follows
// redirects itself, calling connect() for each hop, and the stream it returns stays owned here
// until close(). One lock guards the stream pointer and the flags aborted and deadlinePassed.
// abort() and a ScopedDeadline set these and cancel a stream that is present, and connect()
// refuses to make a new one while either is set.
AbortableGet::~AbortableGet()
{
    close();
}

bool AbortableGet::isAllowedAddress (const juce::String& url, bool plainHttpAllowed)
{
    return url.startsWithIgnoreCase ("https://") || (plainHttpAllowed && url.startsWithIgnoreCase ("http://"));
}

namespace
{
// Where a redirect's Location leads from the address that gave it.
juce::String redirectTarget (const juce::String& from, const juce::String& location)
{
    if (location.containsIgnoreCase ("://"))
        return location;
    const auto afterScheme = from.indexOf ("://") + 3;
    const auto pathStart = from.indexOfChar (afterScheme, '/');
    const auto origin = pathStart < 0 ? from : from.substring (0, pathStart);
    if (location.startsWithChar ('/'))
        return origin + location;
    // The query goes first, so that a slash inside it is not taken for the end of the folder.
    const auto path = (pathStart < 0 ? juce::String ("/") : from.substring (pathStart)).upToFirstOccurrenceOf ("?", false, false);
    return origin + path.upToLastOccurrenceOf ("/", true, false) + location;
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

juce::WebInputStream* AbortableGet::open (const juce::String& url, const Options& options, int& statusCode)
{
    // Redirects are followed here rather than by curl, so that each one meets the scheme rule.
    auto address = url;
    for (int hop = 0;; ++hop)
    {
        // Cleared on each hop, or a redirect refused by the scheme rule would leave the previous
        // answer's status behind.
        statusCode = 0;
        if (! isAllowedAddress (address, options.plainHttpAllowed))
            return nullptr;
        auto* opened = connect (address, options, statusCode);
        if (opened == nullptr || ! isRedirect (statusCode))
            return opened;

        // Copied out before close(), which destroys the stream that opened points to.
        const auto location = opened->getResponseHeaders().getValue ("Location", {}).trim();
        close();
        // With maxRedirects at 5, hops 0 to 4 may each lead on, and a redirect answered at hop 5
        // ends in failure.
        if (location.isEmpty() || hop >= options.maxRedirects)
        {
            statusCode = 0;
            return nullptr;
        }
        address = redirectTarget (address, location);
    }
}

juce::WebInputStream* AbortableGet::connect (const juce::String& url, const Options& options, int& statusCode)
{
    statusCode = 0;
    close();

    juce::WebInputStream* connecting = nullptr;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Tested under the lock that also publishes the stream: an abort either came earlier and
        // is seen here, or comes later and finds a stream to cancel.
        if (aborted || deadlinePassed)
            return nullptr;
        stream = std::make_unique<juce::WebInputStream> (juce::URL (url), false);
        stream->withNumRedirectsToFollow (0);
        if (options.connectionTimeoutMs != 0)
            stream->withConnectionTimeout (options.connectionTimeoutMs);
        if (options.extraHeaders.isNotEmpty())
            stream->withExtraHeaders (options.extraHeaders);
        connecting = stream.get();
    }

    // Outside the lock, so that abort() can cancel a connect that waits on the network. Only this
    // thread replaces or drops the stream, so the pointer stays valid.
    const bool connected = connecting->connect (nullptr);
    statusCode = std::max (0, connecting->getStatusCode());
    // A transfer that broke off after some of the body came still counts as opened, so that its
    // reader reports the break whether it came before or after the first read.
    if (! connected || (connecting->isError() && connecting->isExhausted()))
    {
        close();
        return nullptr;
    }
    return connecting;
}

void AbortableGet::close()
{
    // Declared outside the guarded block, so the stream is destroyed after the lock is released
    // and abort() need not wait for that.
    std::unique_ptr<juce::WebInputStream> dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        dropped = std::move (stream);
    }
}

void AbortableGet::abort()
{
    const std::lock_guard<std::mutex> guard (lock);
    aborted = true;
    if (stream != nullptr)
        stream->cancel();
}

void AbortableGet::rearm()
{
    const std::lock_guard<std::mutex> guard (lock);
    aborted = false;
}

bool AbortableGet::wasAborted() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return aborted;
}

bool AbortableGet::timedOut() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return deadlinePassed;
}

AbortableGet::ScopedDeadline::ScopedDeadline (AbortableGet& r, int ms) : request (r)
{
    {
        const std::lock_guard<std::mutex> guard (request.lock);
        // Cleared at the start and not in the destructor, so timedOut() still answers after the
        // scope has ended.
        request.deadlinePassed = false;
    }
    watcher = std::thread ([this, ms]
    {
        std::unique_lock<std::mutex> waiting (lock);
        // True means the scope ended in time. Otherwise the stream is cancelled under the
        // request's lock, so close() cannot destroy it meanwhile.
        if (wake.wait_for (waiting, std::chrono::milliseconds (ms), [this] { return over; }))
            return;
        const std::lock_guard<std::mutex> guard (request.lock);
        request.deadlinePassed = true;
        if (request.stream != nullptr)
            request.stream->cancel();
    });
}

AbortableGet::ScopedDeadline::~ScopedDeadline()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        over = true;
    }
    wake.notify_all();
    // The watcher uses this object's members, so it must end before they do.
    watcher.join();
}

std::optional<juce::String> AbortableGet::readText (juce::WebInputStream& stream, size_t maxBytes)
{
    juce::MemoryOutputStream body;
    char buffer[16384];
    while (! stream.isExhausted())
    {
        const auto got = stream.read (buffer, (int) sizeof (buffer));
        if (got <= 0)
            break;
        body.write (buffer, (size_t) got);
        // Exactly maxBytes still passes; the check follows the write, so the body can briefly
        // exceed the limit by up to one buffer.
        if (body.getDataSize() > maxBytes)
            return std::nullopt;
    }
    const auto announced = stream.getTotalLength();
    // A negative length means none was announced, and then only the stream's error state can
    // reveal a break.
    if (stream.isError() || (announced >= 0 && (juce::int64) body.getDataSize() < announced))
        return std::nullopt;
    return body.toUTF8();
}

} // namespace pelun
