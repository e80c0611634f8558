// Choosing, streaming, verifying and putting in place the newest installer.
#include "update/InstallerDownloadWorker.h"
#include "update/Sha512.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace pelun
{

using namespace update_rules;

namespace
{
// Downloads an installer on its own thread, checks it, moves it into place and reports the outcome
// through a callback on the message thread. trigger() ends the previous run, stores the callback
// and starts run(), which opens an address through the request and hands the stream to
// runStreamDownload(). The bytes go to a ".part" file, which gets its final name only after the
// checks. Success, failure and cancellation all end in deliver(), while progress is published in
// the owner's fields.
constexpr int kReadBytes = 65536;
constexpr int kWriteBufferBytes = 16384;
constexpr juce::int64 kSmallestInstaller = 65536;   // anything shorter is an error page or a cut-off
} // namespace

InstallerDownloadWorker::InstallerDownloadWorker (UpdateService& ownerService)
    : juce::Thread ("PelunUpdateDownloader"), owner (ownerService)
{
}

InstallerDownloadWorker::~InstallerDownloadWorker()
{
    // The thread must have ended before the pending callback and the request are destroyed, since
    // run() uses both.
    shutDown();
}

void InstallerDownloadWorker::trigger (Callback callback)
{
    cancel();
    // The cancelled transfer returns within curl's step and reports to its own callback.
    waitForThreadToExit (-1);

    // Swapped in only after the wait, or the old run's deliver() would take the new callback. The
    // old one is destroyed outside the lock.
    Callback dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        dropped = std::exchange (pending, std::move (callback));
    }
    owner.downloadProgress = 0.0f;
    owner.downloadedBytes = 0;
    owner.totalDownloadBytes = 0;
    // Set before the thread starts, because a run that fails quickly may clear it again at once.
    owner.downloading = true;
    owner.bumpRevision();

    // cancel() above left the request aborted, and every open of the new run would be refused
    // without this.
    request.rearm();
    if (! startThread())
        deliverFailure ("Could not download installer from " + hostOf (owner.settings.defaultPkgUrl) + " (check connection or firewall).");
}

void InstallerDownloadWorker::cancel()
{
    // The exit flag stops the read loop between two blocks; the abort ends a connect or read that
    // is waiting on the network.
    signalThreadShouldExit();
    request.abort();
}

void InstallerDownloadWorker::shutDown()
{
    // The callback is taken away before the cancel, so the ending run finds none in deliver() and
    // posts nothing.
    Callback dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        dropped = std::move (pending);
        pending = nullptr;
    }
    cancel();
    waitForThreadToExit (-1);
}

bool InstallerDownloadWorker::stopRequested() const
{
    return threadShouldExit() || request.wasAborted();
}

void InstallerDownloadWorker::run()
{
    const auto source = owner.getDownloadSource();
    const auto& settings = owner.settings;
    const auto choice = chooseInstaller (source.directUrl, source.directSha512, source.downloadUrl, settings.defaultPkgUrl);

    const auto folder = owner.getUpdatesDownloadDir();
    const auto baseName = installerBaseName (source.latestVersion, source.latestBuild);
    const auto finalFile = folder.getChildFile (baseName + choice.extension);
    const auto tempFile = folder.getChildFile (baseName + choice.extension + ".part");
    tempFile.deleteFile();

    AbortableGet::Options options;
    options.connectionTimeoutMs = 12000;
    options.maxRedirects = 5;
    options.plainHttpAllowed = settings.plainHttpAllowed;
    int status = 0;

    // An answer such as 404 also comes with a stream, but its body is no installer, so the status
    // is checked as well.
    if (auto* stream = request.open (choice.url, options, status); stream != nullptr && status < 400)
        return runStreamDownload (*stream, finalFile, tempFile, choice.checksum);
    request.close();

    // The disk image is the fallback of a package that cannot be had; its checksum is unknown.
    if (! stopRequested() && choice.url.endsWithIgnoreCase (".pkg"))
    {
        if (auto* stream = request.open (settings.defaultDmgUrl, options, status); stream != nullptr && status < 400)
            return runStreamDownload (*stream, folder.getChildFile (baseName + ".dmg"), folder.getChildFile (baseName + ".dmg.part"), {});
        request.close();
    }

    // Asked before reporting a failure, because an aborted open returns nullptr just as an
    // unreachable server does.
    if (stopRequested())
        return deliverCancelled();
    deliverFailure ("Could not download installer from " + hostOf (settings.defaultPkgUrl) + " (check connection or firewall).");
}

void InstallerDownloadWorker::runStreamDownload (juce::WebInputStream& stream, const juce::File& finalFile,
                                                 const juce::File& tempFile, const juce::String& expectedChecksum)
{
    // Below 1 the length counts as unknown: the owner's total stays at the 0 set by trigger(), and
    // the size limit comes from the settings.
    const auto totalLength = stream.getTotalLength();
    if (totalLength >= 1)
        owner.totalDownloadBytes = totalLength;

    // JUCE's FileOutputStream appends to an existing file, so leftovers of an earlier attempt
    // would end up in front of the new bytes. run() has not cleared the disk image's ".part" file.
    tempFile.deleteFile();
    auto out = std::make_unique<juce::FileOutputStream> (tempFile, kWriteBufferBytes);
    if (! out->openedOk())
    {
        request.close();
        return deliverFailure ("Unable to write temporary update file to disk.");
    }

    const auto discard = [&] (auto&& deliverIt)
    {
        // The writer is closed before its file is deleted, and the report comes last, when the
        // partial file has been dealt with. The stream belongs to the request and must not be used
        // after this.
        out.reset();
        request.close();
        tempFile.deleteFile();
        deliverIt();
    };

    // Hashed while it streams, so the installer is never held in memory.
    const bool verify = isCheckableSha512 (expectedChecksum);
    Sha512 hash;
    juce::HeapBlock<char> buffer (kReadBytes);
    juce::int64 received = 0;

    for (;;)
    {
        if (stream.isExhausted())
            break;
        if (threadShouldExit())
            return discard ([this] { deliverCancelled(); });

        const int got = stream.read (buffer.get(), kReadBytes);
        // Ends the loop for a finished body and for a broken one alike; the checks after the loop
        // tell them apart.
        if (got < 1)
            break;
        if (! out->write (buffer.get(), (size_t) got))
            return discard ([this] { deliverFailure ("Disk write error while saving update."); });
        if (verify)
            hash.update (buffer.get(), (size_t) got);

        // With 1000000 bytes announced, exactly 1000000 passes and 1000001 is discarded.
        received += got;
        // No more than the server announced, or than any installer takes: an endless body ends here.
        if (received > (totalLength >= 1 ? totalLength : owner.settings.maxInstallerBytes))
            return discard ([this] { deliverFailure ("Download is larger than the installer can be."); });
        // Progress first: whoever sees the new byte count then sees its progress too.
        if (totalLength >= 1)
            owner.downloadProgress = (float) std::min (0.99, (double) received / (double) totalLength);
        owner.downloadedBytes = received;
    }

    // An aborted stream looks exhausted: it was a cancel, not the end of the file.
    if (request.wasAborted())
        return discard ([this] { deliverCancelled(); });

    // Up to 16384 bytes may still sit in the write buffer, so a full disk may show only here.
    out->flush();
    if (out->getStatus().failed())
        return discard ([this] { deliverFailure ("Disk write error while saving update."); });

    // A transfer error means the server stopped early, also when it announced no length.
    if (received < kSmallestInstaller || (totalLength >= 1 && received < totalLength) || stream.isError())
        return discard ([this] { deliverFailure ("Download interrupted before completion. Please try again."); });

    // The writer lets go of the file before it is renamed or deleted below.
    out.reset();
    request.close();

    // Stays false when there was no checksum fit to compare, and goes into the result so that the
    // receiver can tell.
    bool verified = false;
    if (verify)
    {
        // finishHex() returns an empty string if hashing failed at some point, which ends here as
        // a mismatch.
        if (! hash.finishHex().equalsIgnoreCase (expectedChecksum))
        {
            tempFile.deleteFile();
            return deliverFailure ("Installer checksum verification failed. Please retry in a moment.");
        }
        verified = true;
    }

    // One rename replaces an existing installer, so a failure leaves the old one in place.
    if (std::rename (tempFile.getFullPathName().toRawUTF8(), finalFile.getFullPathName().toRawUTF8()) != 0)
    {
        tempFile.deleteFile();
        return deliverFailure ("Could not finalize downloaded installer file.");
    }

    // The loop caps progress at 0.99, so 1.0 appears only once the file has its final name.
    owner.downloadProgress = 1.0f;
    InstallerDownloadResult result;
    result.success = true;
    result.file = finalFile;
    result.checksumVerified = verified;
    deliver (result);
}

void InstallerDownloadWorker::deliverFailure (const juce::String& text)
{
    InstallerDownloadResult result;
    result.errorMessage = text;
    deliver (result);
}

void InstallerDownloadWorker::deliverCancelled()
{
    InstallerDownloadResult result;
    result.cancelled = true;
    result.errorMessage = "Download cancelled.";
    deliver (result);
}

void InstallerDownloadWorker::deliver (const InstallerDownloadResult& result)
{
    // Cleared before the callback is posted, so the callback may look at the owner or trigger a
    // new download.
    owner.downloading = false;
    owner.bumpRevision();
    Callback callback;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Taken out under the lock, so a callback is handed on at most once.
        callback = std::move (pending);
        pending = nullptr;
    }
    // The posted job holds its own callback and result and no pointer to this worker, so it can
    // run after the worker is gone.
    if (callback)
        juce::MessageManager::callAsync ([callback = std::move (callback), result] { callback (result); });
}

} // namespace pelun
