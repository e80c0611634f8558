// The page's capture natives: screenshots and videos of the editor saved where the user chooses,
// window shapes for recording, and the capture's status.
#include "editor/CaptureSaving.h"
#include "editor/NativeArgs.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"
#include "io/FileNames.h"
#include "io/PlatformFolders.h"

namespace pelun::sulvo
{

namespace
{
// Answers the page's capture calls by reading arguments by position, driving captureManager and
// replying through the completion. A screenshot meant for a file and a finished video take the
// same path: whenCaptured() sorts out failures and a vanished component, then
// saveCaptureThroughDialog() asks for a target and puts the temporary file there. Clipboard
// screenshots skip the dialog and are answered directly.
constexpr const char* kDefaultScreenshotName = "sulvo-screenshot.png";
constexpr const char* kDefaultVideoName = "sulvo-video.mp4";
constexpr int kDefaultVideoFps = 30;

// The var takes ownership of the new object, which is reference counted, so nothing deletes it by
// hand.
juce::var captureFailure (const juce::String& error)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", false);
    o->setProperty ("error", error);
    return juce::var (o);
}

/** A fresh name for a capture's temporary file in this process's private folder, where no other
    user can plant or redirect it; none when that folder could not be made. */
juce::File temporaryCaptureFile (const juce::String& prefix, const juce::String& extension)
{
    const auto folder = privateTempFolder();
    if (! folder.isDirectory())
        return {};
    // Finds a free name without creating the file. If the millisecond name is already taken, JUCE
    // adds a number to it, without brackets because of the false.
    return folder.getNonexistentChildFile (prefix + juce::String (juce::Time::currentTimeMillis()), extension, false);
}

// Takes positions 0 to 3; both callers read their own arguments from position 4 on.
CaptureRect rectangleFrom (const NativeArgs& args)
{
    return { args.getFloat (0), args.getFloat (1), args.getFloat (2), args.getFloat (3) };
}

/** A capture's completion: dropped with its file once the component is gone, a failure answered
    with the capture's text, a success handed on. */
CaptureManager::ResultCallback whenCaptured (juce::Component::SafePointer<SulvoMainComponent> safe, NativeCompletion done,
                                             std::function<void (SulvoMainComponent&, const CaptureResult&)> onSuccess)
{
    return [safe, done = std::move (done), onSuccess = std::move (onSuccess)] (const CaptureResult& result)
    {
        // SafePointer turns null when the component is deleted, so a late result touches no dead
        // object. On success nothing is answered here: onSuccess has to see that done gets its
        // answer.
        auto* self = safe.getComponent();
        if (self == nullptr)
            result.file.deleteFile();
        else if (! result.success)
            done (captureFailure (result.error));
        else
            onSuccess (*self, result);
    };
}
} // namespace

SulvoMainComponent::NativeEntries SulvoMainComponent::captureNatives()
{
    // Static storage lets the returned value refer to the array after this call ends.
    static constexpr NativeEntry natives[] {
        { "captureScreenshot", &SulvoMainComponent::captureScreenshot },
        { "startVideoRecording", &SulvoMainComponent::startVideoRecording },
        { "stopVideoRecording", &SulvoMainComponent::stopVideoRecording },
        { "setWindowAspectPreset", &SulvoMainComponent::setWindowAspectPreset },
        { "getCaptureStatus", &SulvoMainComponent::getCaptureStatus },
    };
    return natives;
}

void SulvoMainComponent::captureScreenshot (const NativeArgs& args, const NativeCompletion& done)
{
    // The answer here is void, whereas startVideoRecording() sends an object with ok and error in
    // the same case.
    if (browser == nullptr)
    {
        done ({});
        return;
    }
    const auto toClipboard = args.getBool (6);
    const auto fileName = suggestedFileName (args.getText (7), kDefaultScreenshotName, ".png");
    const auto temporary = temporaryCaptureFile ("Sulvo-Shot-", ".png");
    // A clipboard shot goes ahead without a temporary file. One that is to be saved needs it, so
    // it is refused before the capture begins.
    if (! toClipboard && temporary == juce::File())
    {
        done (captureFailure ("Could not write PNG to disk"));
        return;
    }

    // done is copied twice, once for whenCaptured() to answer a failure and once for the success
    // handler; a result takes one of the two branches.
    captureManager.takeScreenshotPng (this, rectangleFrom (args), args.getInt (4), args.getInt (5), toClipboard, temporary,
                                      whenCaptured (this, done, [done, toClipboard, fileName] (SulvoMainComponent& self, const CaptureResult& result)
    {
        if (! toClipboard)
        {
            self.saveCaptureThroughDialog (result, { FileDialogRequest::Mode::save, "Save Sulvo Screenshot (PNG)",
                                                     userFolder (UserFolder::desktop).getChildFile (fileName), "*.png" },
                                           false, done);
            return;
        }
        // No file name is reported for a clipboard shot; copied tells the page where the picture
        // went.
        auto* o = new juce::DynamicObject();
        o->setProperty ("ok", true);
        o->setProperty ("copied", true);
        o->setProperty ("width", result.width);
        o->setProperty ("height", result.height);
        done (juce::var (o));
    }));
}

void SulvoMainComponent::startVideoRecording (const NativeArgs& args, const NativeCompletion& done)
{
    if (browser == nullptr)
    {
        done (captureFailure ("WebView not ready"));
        return;
    }
    // has() tells an absent argument from a zero or false one: with positions 0 to 5 filled, the
    // video gets 30 frames per second and a visible cursor, while an explicit false at position 7
    // hides it.
    const auto fps = args.has (6) ? args.getInt (6) : kDefaultVideoFps;
    const auto showCursor = args.has (7) ? args.getBool (7) : true;
    // The master output reaches the recorder through the engine's tap at the engine's rate.
    juce::String error;
    // The rate is read once, at the start. The answer goes out as soon as this call returns and
    // tells whether recording began; the file follows from stopVideoRecording().
    const bool ok = captureManager.startVideoRecording (this, rectangleFrom (args), args.getInt (4), args.getInt (5), fps,
                                                        engine->getCurrentSampleRate(), showCursor, error);
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", ok);
    if (! ok)
        o->setProperty ("error", error);
    done (juce::var (o));
}

void SulvoMainComponent::stopVideoRecording (const NativeArgs& args, const NativeCompletion& done)
{
    // The name is taken when recording stops, since it serves just as the dialog's suggestion.
    const auto fileName = suggestedFileName (args.getText (0), kDefaultVideoName, ".mp4");
    captureManager.stopVideoRecording (whenCaptured (this, done, [done, fileName] (SulvoMainComponent& self, const CaptureResult& result)
    {
        self.saveCaptureThroughDialog (result, { FileDialogRequest::Mode::save, "Save Sulvo Video (MP4 + Stereo Audio)",
                                                 videoSaveFolder().getChildFile (fileName), "*.mp4" },
                                       true, done);
    }));
}

void SulvoMainComponent::saveCaptureThroughDialog (const CaptureResult& capture, FileDialogRequest request, bool isVideo,
                                                   const NativeCompletion& done)
{
    // capture is copied into the handler because the caller's reference may be gone by the time
    // the user has chosen. The handler returns its answer instead of calling done, which
    // askForFiles() was given.
    askForFiles (std::move (request), done, [capture, isVideo] (SulvoMainComponent&, const juce::Array<juce::File>& chosen)
    {
        auto* o = new juce::DynamicObject();
        // Wrapping the object at once gives it an owner across both returns; o stays usable while
        // answer lives.
        juce::var answer (o);
        o->setProperty ("width", capture.width);
        o->setProperty ("height", capture.height);
        if (isVideo)
            o->setProperty ("durationSec", capture.durationSec);
        // An empty choice means the user cancelled. It is reported without an error text, and the
        // capture is discarded for good.
        if (chosen.isEmpty())
        {
            capture.file.deleteFile();
            o->setProperty ("ok", false);
            o->setProperty ("cancelled", true);
            return answer;
        }

        const auto* extension = isVideo ? ".mp4" : ".png";
        // The last extension is replaced, not added to: for a video, "take.mov" becomes "take.mp4"
        // and "take.v2" becomes "take.mp4" too. The test ignores case, so "TAKE.MP4" is kept.
        auto target = chosen.getReference (0);
        if (! target.hasFileExtension (extension))
            target = target.withFileExtension (extension);
        // Has to come before the delete, which removes the source. That delete runs after a failed
        // save as well, so the page cannot ask for the same capture again.
        const bool saved = replaceWithCaptureFile (capture.file, target);
        capture.file.deleteFile();   // what a copy leaves behind
        o->setProperty ("ok", saved);
        o->setProperty ("fileName", target.getFileName());
        if (! saved)
            o->setProperty ("error", isVideo ? "Could not save MP4 file" : "Could not save PNG file");
        return answer;
    });
}

void SulvoMainComponent::setWindowAspectPreset (const NativeArgs& args, const NativeCompletion& done)
{
    const auto preset = args.has (0) ? args.getText (0) : juce::String ("window");
    // Both start at the current size, so the page still gets real dimensions if the preset leaves
    // them unchanged.
    int width = getWidth(), height = getHeight();
    const bool ok = captureManager.setWindowAspectPreset (this, preset, width, height);
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", ok);
    o->setProperty ("width", width);
    o->setProperty ("height", height);
    o->setProperty ("hasSaved", captureManager.hasSavedWindowBounds());
    done (juce::var (o));
}

void SulvoMainComponent::getCaptureStatus (const NativeArgs&, const NativeCompletion& done)
{
    // Reads state and changes none, so the page can ask repeatedly, during a recording too. The
    // answer carries no ok field.
    auto* o = new juce::DynamicObject();
    o->setProperty ("videoRecording", captureManager.isVideoRecording());
    o->setProperty ("elapsedSec", captureManager.getVideoElapsedSec());
    o->setProperty ("width", getWidth());
    o->setProperty ("height", getHeight());
    o->setProperty ("hasSaved", captureManager.hasSavedWindowBounds());
    done (juce::var (o));
}

} // namespace pelun::sulvo
