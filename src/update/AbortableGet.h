// A GET through JUCE's URL stream that another thread can abort at any moment.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <mutex>

namespace pelun
{

/** One worker's request slot. The worker opens, reads and closes; any thread may abort, which
    cancels the open stream at once (the worker's connect or read returns within curl's step) and
    refuses every later open until rearm(). */
class AbortableGet
{
public:
    struct Options
    {
        int connectionTimeoutMs = 0;
        int maxRedirects = 5;
        juce::String extraHeaders;   // lines ending in CR LF
    };

    ~AbortableGet();

    /** Connects; the stream, or nullptr when none could be opened (refused, aborted, no answer,
        too many redirects, a break before any of the body). statusCode gets the answer's
        status, or 0 without one. */
    juce::WebInputStream* open (const juce::String& url, const Options& options, int& statusCode);

    /** Drops the stream. */
    void close();

    void abort();
    void rearm();
    bool wasAborted() const;

    /** Reads a text answer of at most maxBytes; nothing when more came or the stream broke off
        before its announced length or with a transfer error. */
    static std::optional<juce::String> readText (juce::WebInputStream& stream, size_t maxBytes);

private:
    mutable std::mutex lock;
    std::unique_ptr<juce::WebInputStream> stream;
    bool aborted = false;
};

} // namespace pelun
