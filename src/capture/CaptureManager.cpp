#include "capture/CaptureManager.h"

#include "capture/CaptureGeometry.h"
#include "capture/CapturePicture.h"
#include "capture/ClipboardCopy.h"
#include "capture/VideoSession.h"
#include "io/AtomicFileWriter.h"
#include "io/PlatformFolders.h"
#include "io/ProcessLauncher.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace pelun::sulvo
{
namespace
{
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
            if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds))
                return display->userArea;
            return std::nullopt;
        };
    if (seams.clipboardFolder == juce::File())
        seams.clipboardFolder = privateTempFolder();
    return seams;
}

/** The size limits a resizable top-level component keeps, if it has any. */
juce::ComponentBoundsConstrainer* constrainerOf (juce::Component& top)
{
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
    juce::MessageManager::callAsync ([onDone, result = std::move (result)]
    {
        if (*onDone)
            (*onDone) (result);
    });
}

/** The picture encoded and put where it was asked for: the worker's part of a screenshot. */
CaptureResult finishScreenshot (const juce::Image& snapshot, int width, int height, bool toClipboard,
                                const juce::File& file, ProcessLauncher& launcher, const juce::File& clipboardFolder)
{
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
    for (auto* child : root.getChildren())
        if (auto* found = findWebBrowser (*child))
            return found;
    return nullptr;
}

CaptureManager::CaptureManager (CaptureSeams seamsToUse)
    : seams (withProductCaptureDefaults (std::move (seamsToUse))), video (std::make_shared<VideoSession>())
{
}

CaptureManager::~CaptureManager() = default;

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

    const auto plan = planSnapshot ((float) view->getWidth(), (float) view->getHeight(), rect, outWidth, outHeight,
                                    seams.snapshotter->windowScale (*view));
    // Refused before any pixel is allocated: the sides come from the page.
    if (! plan.withinLimit)
    {
        deliverResult (holder, { false, "Failed to encode PNG", {}, plan.outWidth, plan.outHeight, 0.0 });
        return;
    }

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
        std::optional<juce::Point<int>> minimum;
        if (constrainer != nullptr)
            minimum = juce::Point<int> { constrainer->getMinimumWidth(), constrainer->getMinimumHeight() };
        if (! savedBounds.has_value())
            savedBounds = SavedWindow { top->getBounds(), minimum };

        const auto plan = planAspectPreset (top->getBounds(), { content->getWidth(), content->getHeight() },
                                            seams.userAreaFor (top->getScreenBounds()), aspectPresetRatio (preset),
                                            minimum.value_or (juce::Point<int> { 0, 0 }));
        if (constrainer != nullptr)
            constrainer->setMinimumSize (plan.minimumWidth, plan.minimumHeight);
        placeWindow (*top, plan.bounds);
    }

    outWidth = content->getWidth();
    outHeight = content->getHeight();
    return true;
}

bool CaptureManager::startVideoRecording (juce::Component*, CaptureRect, int, int, int, double, bool, juce::String& error)
{
    error = recording.load() ? "Video recording is already in progress" : "WebView not ready for video capture";
    return false;
}

void CaptureManager::stopVideoRecording (ResultCallback onDone)
{
    deliverResult (std::make_shared<ResultCallback> (std::move (onDone)), { false, "No active video recording", {}, 0, 0, 0.0 });
}

void CaptureManager::setShowMouseCursor (bool) noexcept {}

double CaptureManager::getVideoElapsedSec() const noexcept
{
    return 0.0;
}

void CaptureManager::pushStereoAudio (const float*, const float*, int) noexcept {}

} // namespace pelun::sulvo
