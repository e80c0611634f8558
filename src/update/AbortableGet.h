// A GET through JUCE's URL stream that another thread can abort at any moment.
#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
        bool plainHttpAllowed = false;   // else the address and every redirect must be https
        juce::String extraHeaders;       // lines ending in CR LF
    };

    /** Cancels the request if it still runs when the time is up, and refuses its later opens,
        until the scope ends. */
    class ScopedDeadline
    {
    public:
        ScopedDeadline (AbortableGet& request, int ms);
        ~ScopedDeadline();
        ScopedDeadline (const ScopedDeadline&) = delete;
        ScopedDeadline& operator= (const ScopedDeadline&) = delete;

    private:
        AbortableGet& request;
        std::mutex lock;
        std::condition_variable wake;
        bool over = false;
        std::thread watcher;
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
    /** True once a deadline ran out, until the next deadline starts. */
    bool timedOut() const;

    /** Whether an address may be asked: https, or http where plain http is allowed. */
    static bool isAllowedAddress (const juce::String& url, bool plainHttpAllowed);

    /** Reads a text answer of at most maxBytes; nothing when more came or the stream broke off
        before its announced length or with a transfer error. */
    static std::optional<juce::String> readText (juce::WebInputStream& stream, size_t maxBytes);

private:
    mutable std::mutex lock;
    std::unique_ptr<juce::WebInputStream> stream;
    bool aborted = false, deadlinePassed = false;

    juce::WebInputStream* connect (const juce::String& url, const Options& options, int& statusCode);
};

} // namespace pelun
