// Capture drawer: screenshots and videos of the editor, the window shapes for recording, status.
import { useDrawerStyles, button, el, fill, input, section, select, statusLine, guarded } from "./drawer-kit.js";

const presets = [["window", "Window"], ["16:9", "16:9"], ["9:16", "9:16"], ["4:5", "4:5"], ["1:1", "1:1"], ["restore", "Restore"]];
const pollMs = 1000;   // the elapsed time of a video, once a second

/** The whole page in the web view's coordinates, at its own size. */
function wholePage() {
  return [0, 0, window.innerWidth, window.innerHeight];
}

function describe(result, what) {
  if (!result)
    return `${what}: no capture here`;
  if (result.cancelled)
    return `${what}: not saved`;
  if (!result.ok)
    return `${what}: ${result.error || "failed"}`;
  return result.copied ? `${what} copied (${result.width}×${result.height})` : `${what} saved as ${result.fileName}`;
}

export function mountCapture(host, app) {
  const status = statusLine("capture-status");
  const state = el("output", { "data-test": "capture-state" });
  const clipboard = input("To clipboard", "capture-clipboard", { type: "checkbox" });
  const fps = input("Frames/s", "capture-fps", { type: "number", min: 1, max: 60, step: 1, value: 30 });

  const showStatus = guarded(app, "Capture status", async () => {
    const s = await app.call("getCaptureStatus");
    if (s)
      fill(state, s.videoRecording ? `Recording ${Number(s.elapsedSec).toFixed(1)} s` : `Idle · ${s.width}×${s.height}`);
    return s;
  });

  const shot = button("Screenshot", "capture-screenshot", guarded(app, "Screenshot", async () => {
    const result = await app.call("captureScreenshot", ...wholePage(), 0, 0, clipboard.field.checked, "sulvo-screenshot.png");
    fill(status, describe(result, "Screenshot"));
  }));
  let poll = 0;
  const start = button("Record video", "capture-video-start", guarded(app, "Video", async () => {
    const result = await app.call("startVideoRecording", ...wholePage(), 0, 0, Number(fps.field.value) || 30, true);
    fill(status, result && result.ok ? "Recording video…" : `Video: ${result && result.error ? result.error : "failed"}`);
    clearInterval(poll);
    if (result && result.ok)
      poll = setInterval(showStatus, pollMs);
  }));
  const stop = button("Stop video", "capture-video-stop", guarded(app, "Video", async () => {
    clearInterval(poll);
    const result = await app.call("stopVideoRecording", "sulvo-video.mp4");
    fill(status, describe(result, "Video"));
    showStatus();
  }));
  const aspect = select("Window shape", "capture-aspect", presets, guarded(app, "Window shape", async (preset) => {
    const result = await app.call("setWindowAspectPreset", preset);
    if (result)
      fill(status, result.ok ? `Window ${result.width}×${result.height}` : "The window keeps its shape");
  }));

  showStatus();
  host.append(section("Capture", shot, clipboard.row, start, fps.row, stop, aspect.row, state), status);
  return () => clearInterval(poll);
}

export function register(app) {
  useDrawerStyles(app);
  app.registerDrawerPanel("capture", "Capture", mountCapture);
}
