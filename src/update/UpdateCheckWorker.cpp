// The version check on its own thread.
#include "update/UpdateCheckWorker.h"

#include <juce_events/juce_events.h>

namespace pelun
{

UpdateCheckWorker::UpdateCheckWorker (UpdateService& ownerService)
    : juce::Thread ("PelunUpdateCheck"), owner (ownerService)
{
}

UpdateCheckWorker::~UpdateCheckWorker()
{
    shutDown();
}

void UpdateCheckWorker::trigger (Callback callback)
{
    // The request does not watch the stop request: a running check gets its time to end.
    signalThreadShouldExit();
    waitForThreadToExit (1500);

    Callback dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        dropped = std::exchange (pending, std::move (callback));
        owner.checking = true;
        owner.bumpRevision();
        if (runActive)
            return;
        runActive = true;
    }

    // What is left of a previous run is the return from run(); a thread still marked as running
    // would make the start a no-op.
    waitForThreadToExit (-1);
    if (! startThread())
    {
        UpdateCheckResult failed;
        failed.errorMessage = owner.unreachableText();
        finishRun (failed);
    }
}

void UpdateCheckWorker::shutDown()
{
    Callback dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        dropped = std::move (pending);
        pending = nullptr;
    }
    signalThreadShouldExit();
    request.abort();
    // The aborted request returns within curl's step, so this wait is short.
    waitForThreadToExit (-1);
}

void UpdateCheckWorker::run()
{
    UpdateCheckResult result;
    const auto answer = owner.getJsonFromApi (UpdateService::kVersionPath, request);
    const auto read = update_rules::readVersionAnswer (answer, owner.settings.defaultDmgUrl);
    if (read.has_value() && read->ok)
    {
        owner.applyVersionAnswer (*read);
        result = owner.currentStateAsResult();
    }
    else
    {
        result.errorMessage = owner.unreachableText();
    }
    finishRun (result);
}

void UpdateCheckWorker::finishRun (const UpdateCheckResult& result)
{
    Callback callback;
    {
        const std::lock_guard<std::mutex> guard (lock);
        owner.checking = false;
        owner.bumpRevision();
        callback = std::move (pending);
        pending = nullptr;
        runActive = false;
    }
    if (callback)
        juce::MessageManager::callAsync ([callback = std::move (callback), result] { callback (result); });
}

} // namespace pelun
