// The thread that asks the maker's web service for the newest version.
#pragma once

#include "update/AbortableGet.h"
#include "update/UpdateService.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace pelun
{

class UpdateCheckWorker final : private juce::Thread
{
public:
    using Callback = std::function<void (const UpdateCheckResult&)>;

    explicit UpdateCheckWorker (UpdateService& owner);
    ~UpdateCheckWorker() override;

    /** Message thread. Waits up to 1500 ms for a running check, makes the callback the pending
        one (a callback still pending is dropped) and starts a check unless the running one goes
        on, in which case that one delivers to the new callback. */
    void trigger (Callback callback);

    /** Message thread. Drops the pending callback, aborts a running request and waits for the
        thread; nothing of the service is touched afterwards. */
    void shutDown();

private:
    void run() override;
    void finishRun (const UpdateCheckResult& result);

    UpdateService& owner;
    std::mutex lock;          // guards the two below
    Callback pending;
    bool runActive = false;   // from a start until the run has handed over its callback
    AbortableGet request;
};

} // namespace pelun
