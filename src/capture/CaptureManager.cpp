/*
 * Takes screenshots, records videos and shapes the window for the editor, keeping slow work off
 * the message thread. A screenshot finds the view, plans its size, takes the pixels at once and
 * posts the encoding to the queue, whose job reports through deliverResult. A video goes through
 * the same plan, then needs a new file and an opened encoder before its take begins. The recording
 * flag ties the threads together: it is set last on a start and cleared first on a stop, and
 * pushStereoAudio feeds the session's FIFO only while it is set. Window presets share just
 * savedBounds, which a restore uses up.
 */
#include "capture/CaptureManager.h"

#include "capture/CaptureGeometry.h"
#include "capture/CapturePicture.h"
#include "capture/ClipboardCopy.h"
#include "capture/VideoFigures.h"
#include "capture/VideoSession.h"
#include "io/AtomicFileWriter.h"
#include "io/PlatformFolders.h"
#include "io/ProcessLauncher.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pelun::sulvo
{
namespace
{
// Runs once, in the constructor, so that the methods below can use each seam without checking it.
// An entry that is already set is kept as it came.
CaptureSeams withProductCaptureDefaults (CaptureSeams seams)
{
    if (seams.snapshotter == nullptr)
        seams.snapshotter = makeX11Snapshotter();
    if (seams.launcher == nullptr)
        seams.launcher = &getSystemProcessLauncher();
    if (! seams.findWebView)
        seams.findWebView = findWebBrowser;
    if (! seams.userAreaFor)
        seams.userAreaFor = [] (juce::Rectangle<int> screenBounds) -> std::optional<juce::Rectangle<int>>
        {
            // With no display for the bounds the result stays empty, and planAspectPreset falls
            // back to its fixed 1440 × 900 area.
            if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds))
                return display->userArea;
            return std::nullopt;
        };
    if (seams.clipboardFolder == juce::File())
        seams.clipboardFolder = privateTempFolder();
    if (! seams.makeVideoEncoder)
        seams.makeVideoEncoder = makeFfmpegVideoEncoder;
    if (seams.videoFolder == juce::File())
        seams.videoFolder = privateTempFolder();
    if (! seams.mousePosition)
        seams.mousePosition = [] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition(); };
    return seams;
}

/** The size limits a resizable top-level component keeps, if it has any. */
juce::ComponentBoundsConstrainer* constrainerOf (juce::Component& top)
{
    // Either kind of top-level component may have no constrainer set, so callers must check for
    // null even when a cast succeeds.
    if (auto* window = dynamic_cast<juce::ResizableWindow*> (&top))
        return window->getConstrainer();
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (&top))
        return editor->getConstrainer();
    return nullptr;
}

/** A plug-in's editor sits inside the host's window, at a place only the host decides: it takes
    the size alone, and the host's window follows through the plug-in format's resize request. */
void placeWindow (juce::Component& top, juce::Rectangle<int> bounds)
{
    if (dynamic_cast<juce::AudioProcessorEditor*> (&top) != nullptr)
        top.setSize (bounds.getWidth(), bounds.getHeight());
    else
        top.setBounds (bounds);
}

/** Hands the result to the caller's callback on the message thread, after the current call. */
void deliverResult (const std::shared_ptr<CaptureManager::ResultCallback>& onDone, CaptureResult result)
{
    // The callback travels as a shared pointer, so jobs and messages can be copied without copying
    // what the caller captured. An empty callback is dropped here, which spares the callers a
    // check.
    juce::MessageManager::callAsync ([onDone, result = std::move (result)]
    {
        if (*onDone)
            (*onDone) (result);
    });
}

/** A new, empty file named for the moment in folder, made by this call alone (a name that exists,
    or a link planted under it, is never opened); a file that does not exist when none could be made. */
juce::File createVideoFileIn (const juce::File& folder)
{
    const auto stem = "Sulvo-Video-" + juce::String (juce::Time::currentTimeMillis());
    // The bare name is tried first, then "-1" to "-99" behind the same time stamp, so two
    // recordings begun in one millisecond still get different files.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto file = folder.getChildFile (stem + (attempt == 0 ? juce::String() : "-" + juce::String (attempt)) + ".mp4");
        // O_EXCL makes the check and the creation one step. The descriptor is closed again at
        // once: the call only reserves the name, and the encoder is given the path later.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            return file;
        }
        // Only a taken name is worth another try. A folder that is absent or not writable would
        // refuse the other names as well.
        if (errno != EEXIST)
            break;
    }
    return {};
}

/** The picture encoded and put where it was asked for: the worker's part of a screenshot. */
CaptureResult finishScreenshot (const juce::Image& snapshot, int width, int height, bool toClipboard,
                                const juce::File& file, ProcessLauncher& launcher, const juce::File& clipboardFolder)
{
    // Starts as a failure that already carries the size, so each branch only has to fill in what
    // differs.
    CaptureResult result { false, {}, {}, width, height, 0.0 };
    const auto png = encodePng (composeCapturePicture (snapshot, width, height));
    if (png.isEmpty())
        result.error = "Failed to encode PNG";
    else if (toClipboard)
    {
        result.success = copyPngToClipboard (launcher, png, clipboardFolder);
        if (! result.success)
            result.error = "Could not copy PNG to clipboard";
    }
    else if (file != juce::File() && file.getParentDirectory().createDirectory().wasOk()
             && writeFileAtomically (file, png.getData(), png.getSize()).wasOk())
    {
        result.success = true;
        result.file = file;
    }
    else
        result.error = "Could not write PNG to disk";
    return result;
}
} // namespace

juce::Component* findWebBrowser (juce::Component& root)
{
    if (dynamic_cast<juce::WebBrowserComponent*> (&root) != nullptr)
        return &root;
    // The first match in a child's whole subtree wins over later siblings; null means that neither
    // root nor anything below it is a web browser.
    for (auto* child : root.getChildren())
        if (auto* found = findWebBrowser (*child))
            return found;
    return nullptr;
}

CaptureManager::CaptureManager (CaptureSeams seamsToUse)
    : seams (withProductCaptureDefaults (std::move (seamsToUse))), video (std::make_shared<VideoSession>())
{
}

CaptureManager::~CaptureManager()
{
    // Clearing the flag first makes later audio blocks fall away before the take is abandoned.
    // After a stop the flag is already false, and the take that is finishing is left alone.
    if (recording.exchange (false) && take != nullptr)
        take->abandon();
}

void CaptureManager::takeScreenshotPng (juce::Component* root, CaptureRect rect, int outWidth, int outHeight,
                                        bool toClipboard, const juce::File& file, ResultCallback onDone)
{
    auto holder = std::make_shared<ResultCallback> (std::move (onDone));
    auto* view = root != nullptr ? seams.findWebView (*root) : nullptr;
    if (view == nullptr)
    {
        deliverResult (holder, { false, "WebView not ready for capture", {}, 0, 0, 0.0 });
        return;
    }

    // A rectangle of 800 × 600 points inside the view, with output sides of 0 and a window scale
    // of 2, gives a picture of 1600 × 1200 pixels.
    const auto plan = planSnapshot ((float) view->getWidth(), (float) view->getHeight(), rect, outWidth, outHeight,
                                    seams.snapshotter->windowScale (*view));
    // Refused before any pixel is allocated: the sides come from the page.
    if (! plan.withinLimit)
    {
        deliverResult (holder, { false, "Failed to encode PNG", {}, plan.outWidth, plan.outHeight, 0.0 });
        return;
    }

    // The pixels are taken here, during the call, because the view belongs to the message thread;
    // only composing, encoding and writing wait for the worker.
    auto snapshot = seams.snapshotter->snapshot (*view, plan.area, true);
    if (! snapshot.isValid())
    {
        deliverResult (holder, { false, "Screenshot capture failed", {}, plan.outWidth, plan.outHeight, 0.0 });
        return;
    }

    // The job keeps copies of all it needs, so it finishes and reports after this manager has gone.
    queue.post ([holder, snapshot = std::move (snapshot), plan, toClipboard, file, launcher = seams.launcher,
                 folder = seams.clipboardFolder]
    {
        deliverResult (holder, finishScreenshot (snapshot, plan.outWidth, plan.outHeight, toClipboard, file, *launcher, folder));
    });
}

bool CaptureManager::setWindowAspectPreset (juce::Component* content, const juce::String& preset, int& outWidth, int& outHeight)
{
    auto* top = content != nullptr ? content->getTopLevelComponent() : nullptr;
    if (top == nullptr)
        return false;
    auto* constrainer = constrainerOf (*top);

    if (isRestorePreset (preset))
    {
        // With nothing saved, or bounds too small to restore, the window stays as it is and the
        // call still succeeds with the current size.
        if (savedBounds.has_value() && areRestorableBounds (savedBounds->bounds))
        {
            if (constrainer != nullptr && savedBounds->minimumSize.has_value())
                constrainer->setMinimumSize (savedBounds->minimumSize->x, savedBounds->minimumSize->y);
            placeWindow (*top, savedBounds->bounds);
            savedBounds.reset();
        }
    }
    else
    {
        // Read anew on each preset, so after an earlier preset this is the already lowered limit,
        // while savedBounds keeps the first one.
        std::optional<juce::Point<int>> minimum;
        if (constrainer != nullptr)
            minimum = juce::Point<int> { constrainer->getMinimumWidth(), constrainer->getMinimumHeight() };
        // Only the first preset saves: "9:16", then "1:1", then "restore" leads back to the window
        // as it was before "9:16".
        if (! savedBounds.has_value())
            savedBounds = SavedWindow { top->getBounds(), minimum };

        // For example, 1000 × 700 content in a 1000 × 730 window, on a 1440 × 900 area at the
        // origin, has 1404 × 834 available. At 9:16 the full width would need a height of 2496, so
        // the height is held at 834 and the width becomes 469. With the 30 of chrome the window is
        // 469 × 864 at (485, 18).
        const auto plan = planAspectPreset (top->getBounds(), { content->getWidth(), content->getHeight() },
                                            seams.userAreaFor (top->getScreenBounds()), aspectPresetRatio (preset),
                                            minimum.value_or (juce::Point<int> { 0, 0 }));
        // Lowered before the window is placed, so that the new size is already allowed when it is
        // applied.
        if (constrainer != nullptr)
            constrainer->setMinimumSize (plan.minimumWidth, plan.minimumHeight);
        placeWindow (*top, plan.bounds);
    }

    // Read after the placement, which may have resized content along with its window.
    outWidth = content->getWidth();
    outHeight = content->getHeight();
    return true;
}

bool CaptureManager::startVideoRecording (juce::Component* root, CaptureRect rect, int outWidth, int outHeight, int fps,
                                          double sampleRate, bool showMouseCursor, juce::String& error)
{
    // A stop clears the recording flag at once, but the session is shared between takes, so a new
    // one must also wait until the last has finished.
    if (recording.load() || video->finishing.load())
    {
        error = "Video recording is already in progress";
        return false;
    }
    auto* view = root != nullptr ? seams.findWebView (*root) : nullptr;
    if (view == nullptr)
    {
        error = "WebView not ready for video capture";
        return false;
    }

    const auto plan = planSnapshot ((float) view->getWidth(), (float) view->getHeight(), rect, outWidth, outHeight,
                                    seams.snapshotter->windowScale (*view));
    // The snapshotter and the queue are lent by this manager, whose destructor abandons a running
    // take before they go. The file, the encoder and the start time are filled in below.
    VideoTakeSetup setup { view, seams.snapshotter.get(), &queue, seams.mousePosition, rect,
                           videoSide (plan.outWidth), videoSide (plan.outHeight), videoFps (fps),
                           videoAudioRate (sampleRate), {}, {}, 0.0 };
    // Refused before any frame is allocated: the sides come from the page.
    if (! isRecordableVideoSize (setup.width, setup.height))
    {
        error = kVideoInputsRejected;
        return false;
    }

    setup.file = createVideoFileIn (seams.videoFolder);
    if (! setup.file.existsAsFile())
    {
        error = kVideoWriterNotCreated;
        return false;
    }
    setup.encoder = seams.makeVideoEncoder();
    if (setup.encoder == nullptr
        || ! setup.encoder->open ({ setup.file, setup.width, setup.height, setup.fps, setup.audioRate }, error))
    {
        // A message from the encoder is more exact, so the general one is used only when there is
        // none.
        if (error.isEmpty())
            error = kVideoWriterNotCreated;
        // The encoder goes before its file is deleted, and the file must be deleted because
        // createVideoFileIn has already made it on disk.
        setup.encoder.reset();
        setup.file.deleteFile();
        return false;
    }

    video->showCursor = showMouseCursor;
    // One reading serves both the take and getVideoElapsedSec, so the two count from the same
    // instant.
    setup.startSec = VideoTake::nowSec();
    videoStartSec = setup.startSec;
    take = VideoTake::begin (video, std::move (setup));
    // Set last: from here on the audio thread pushes blocks, and the take and its start time must
    // be in place by then.
    recording = true;
    return true;
}

void CaptureManager::stopVideoRecording (ResultCallback onDone)
{
    auto holder = std::make_shared<ResultCallback> (std::move (onDone));
    // The exchange lets one stop through per recording; a second one gets the failure below.
    if (! recording.exchange (false) || take == nullptr)
    {
        deliverResult (holder, { false, "No active video recording", {}, 0, 0, 0.0 });
        return;
    }
    // From here the take owns the callback and reports the outcome. The manager drops only its own
    // hold on the take.
    take->stop (std::move (holder));
    take.reset();
}

void CaptureManager::setShowMouseCursor (bool show) noexcept
{
    // Stored in the session the take shares, so it can change during a recording; the next start
    // overwrites it with its own argument.
    video->showCursor = show;
}

double CaptureManager::getVideoElapsedSec() const noexcept
{
    // Checked first because videoStartSec keeps the last recording's start after a stop.
    if (! recording.load())
        return 0.0;
    return std::max (0.0, VideoTake::nowSec() - videoStartSec);
}

void CaptureManager::pushStereoAudio (const float* left, const float* right, int numSamples) noexcept
{
    // Stop and destruction clear the flag before anything of the take goes; the FIFO itself
    // lives as long as the manager.
    if (recording.load())
        video->fifo.push (left, right, numSamples);
}

} // namespace pelun::sulvo
