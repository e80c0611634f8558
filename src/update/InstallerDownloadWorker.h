// The thread that downloads the newest installer and checks it against its SHA-512.
#pragma once

#include "update/AbortableGet.h"
#include "update/UpdateService.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace pelun
{

class InstallerDownloadWorker final : private juce::Thread
{
public:
    using Callback = std::function<void (const InstallerDownloadResult&)>;

    explicit InstallerDownloadWorker (UpdateService& owner);
    ~InstallerDownloadWorker() override;

    /** Message thread. Cancels a running download (it reports "Download cancelled." to its own
        callback) and starts a new one that reports to this callback. */
    void trigger (Callback callback);

    /** Any thread. A running download ends with "Download cancelled." at once. */
    void cancel();

    /** Message thread. Drops the pending callback, cancels a running download (its temporary
        file is removed) and waits for the thread; nothing of the service is touched afterwards. */
    void shutDown();

private:
    void run() override;
    void runStreamDownload (juce::WebInputStream& stream, const juce::File& finalFile,
                            const juce::File& tempFile, const juce::String& expectedChecksum);
    bool stopRequested() const;
    void deliver (const InstallerDownloadResult& result);
    void deliverFailure (const juce::String& text);
    void deliverCancelled();

    UpdateService& owner;
    std::mutex lock;   // guards the pending callback
    Callback pending;
    AbortableGet request;
};

} // namespace pelun
