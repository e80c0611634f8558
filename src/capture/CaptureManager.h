// Captures the editor: PNG screenshots of the page's web view to a file or the clipboard, MP4
// videos of it with the master output, and window sizes shaped to an aspect ratio for recording.
// Owned by the editor component.
#pragma once

#include "capture/CaptureQueue.h"
#include "capture/CaptureTypes.h"
#include "capture/VideoEncoder.h"
#include "capture/WebViewSnapshotter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace pelun::sulvo
{

class ProcessLauncher;
struct VideoSession;
class VideoTake;

/** What the manager reaches outside itself, replaceable for tests. Every empty entry takes the
    product's own: the X server's pixels, the system launcher, the framework's web browser as the
    view, the framework's displays and the process's private temporary folder. */
struct CaptureSeams
{
    std::unique_ptr<WebViewSnapshotter> snapshotter;
    ProcessLauncher* launcher = nullptr;
    std::function<juce::Component* (juce::Component& root)> findWebView;
    /** The user area (without panels and docks) of the display holding screenBounds, if any. */
    std::function<std::optional<juce::Rectangle<int>> (juce::Rectangle<int> screenBounds)> userAreaFor;
    juce::File clipboardFolder;
    /** Makes the writer of each video. */
    std::function<std::unique_ptr<VideoEncoder>()> makeVideoEncoder;
    /** Where videos are written while they record: a folder only this process may enter. */
    juce::File videoFolder;
    /** The mouse position on the screen, in logical pixels. */
    std::function<juce::Point<float>()> mousePosition;
};

/** The first juce::WebBrowserComponent in root's tree, root included, depth first in child order. */
juce::Component* findWebBrowser (juce::Component& root);

class CaptureManager
{
public:
    using ResultCallback = std::function<void (const CaptureResult&)>;

    explicit CaptureManager (CaptureSeams seams = {});
    ~CaptureManager();

    /** Starts a screenshot of rect of the web view under root and returns at once; onDone (when
        set) gets the result later on the message thread, never inside this call. Output sides
        below 1 follow the rectangle at the window's scale. With toClipboard the picture goes to
        the clipboard and file is ignored; else file (its folder made first) is replaced whole or
        not at all. Message thread. */
    void takeScreenshotPng (juce::Component* root, CaptureRect rect, int outWidth, int outHeight, bool toClipboard,
                            const juce::File& file, ResultCallback onDone);

    /** Shapes the window holding content to a preset ("9:16", "4:5", "1:1", anything else 16:9)
        centred on its display, or puts back the bounds saved by the first preset ("window",
        "restore"). outWidth and outHeight receive content's size afterwards; false only without
        content. Message thread. */
    bool setWindowAspectPreset (juce::Component* content, const juce::String& preset, int& outWidth, int& outHeight);

    bool hasSavedWindowBounds() const noexcept { return savedBounds.has_value(); }

    /** Starts recording rect of the web view under root into an MP4 with the master audio pushed
        at sampleRate. Output sides below 1 follow the rectangle at the window's scale; fps, sides and
        rate are clamped to what the recorder takes. False with error set when nothing started (a
        recording still running or finishing, no web view, a size or file the writer refuses).
        Message thread. */
    bool startVideoRecording (juce::Component* root, CaptureRect rect, int outWidth, int outHeight, int fps,
                              double sampleRate, bool showMouseCursor, juce::String& error);

    /** Ends the running recording; onDone (when set) gets the finished video, or the failure,
        later on the message thread, never inside this call. Message thread. */
    void stopVideoRecording (ResultCallback onDone);

    /** Whether the mouse cursor is drawn into the frames; kept between recordings. Any thread. */
    void setShowMouseCursor (bool show) noexcept;

    /** True from a successful start until a stop begins. Any thread. */
    bool isVideoRecording() const noexcept { return recording.load(); }

    /** Seconds since the running recording started; 0 when none runs. */
    double getVideoElapsedSec() const noexcept;

    /** Takes a master block for a running video into its FIFO, dropping what finds no room. Audio
        thread: never allocates, locks or waits; keeps nothing while no video records. */
    void pushStereoAudio (const float* left, const float* right, int numSamples) noexcept;

private:
    /** The window bounds saved by the first shaping preset, with the lower size limit it had. */
    struct SavedWindow
    {
        juce::Rectangle<int> bounds;
        std::optional<juce::Point<int>> minimumSize;
    };

    CaptureSeams seams;
    std::optional<SavedWindow> savedBounds;
    std::atomic<bool> recording { false };
    // Shared with every job and message it posts, which may outlive this manager: they find the
    // session stopped and do nothing. Made with the manager, with its FIFO, so that the audio
    // thread never allocates it.
    std::shared_ptr<VideoSession> video;
    std::shared_ptr<VideoTake> take;   // the running recording; message thread
    double videoStartSec = 0.0;
    // Last: its destructor finishes the captures in progress while everything above still exists.
    CaptureQueue queue;

    JUCE_DECLARE_NON_COPYABLE (CaptureManager)
};

} // namespace pelun::sulvo
