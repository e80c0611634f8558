// Opening, aborting and reading the update service's requests.
#include "update/AbortableGet.h"

namespace pelun
{

AbortableGet::~AbortableGet()
{
    close();
}

juce::WebInputStream* AbortableGet::open (const juce::String& url, const Options& options, int& statusCode)
{
    statusCode = 0;
    close();

    juce::WebInputStream* connecting = nullptr;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (aborted)
            return nullptr;
        stream = std::make_unique<juce::WebInputStream> (juce::URL (url), false);
        stream->withNumRedirectsToFollow (options.maxRedirects);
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
        if (body.getDataSize() > maxBytes)
            return std::nullopt;
    }
    const auto announced = stream.getTotalLength();
    if (stream.isError() || (announced >= 0 && (juce::int64) body.getDataSize() < announced))
        return std::nullopt;
    return body.toUTF8();
}

} // namespace pelun
