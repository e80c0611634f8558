// Drives the update and capture natives from headless chromium while the test answers the save
// dialogs: node drive-capture.mjs <start address>. Checks for an update, downloads the installer,
// takes a screenshot and a short video and saves both. Prints one line per step; the test checks
// them.
import { launchOrExplain, openReadyPage, reportFailure, say } from "./chromium.mjs";

const startAddress = process.argv[2];
const browser = await launchOrExplain();

try {
  const page = await openReadyPage(browser, startAddress);

  const seen = await page.evaluate(async () => {
    const bridge = await import("./sulvo-bridge.js");
    const call = (name, ...args) => bridge.getNativeFunction(name)(...args);
    const news = [];
    bridge.addEventListener("updateInfoChanged", (info) => news.push(info));
    const check = await call("checkForUpdates");
    const download = await call("startUpdateDownload");
    const shot = await call("captureScreenshot", 0, 0, 200, 100);
    const started = await call("startVideoRecording", 0, 0, 200, 100, 0, 0, 30, false);
    // A few frames' worth of time, so the video holds pictures.
    await new Promise((resolve) => setTimeout(resolve, 300));
    const status = await call("getCaptureStatus");
    const video = await call("stopVideoRecording", "take");
    return { check, download, shot, started, status, video,
             newsOfTheNewVersion: news.some((info) => info.latestVersion === "1.2.0") };
  });
  say(`CHECK ${JSON.stringify({ reachable: seen.check.reachable, updateAvailable: seen.check.updateAvailable,
                                latestVersion: seen.check.latestVersion, stateBuild: seen.check.state?.latestBuild })}`);
  say(`DOWNLOAD ${JSON.stringify({ success: seen.download.success, cancelled: seen.download.cancelled,
                                   downloading: seen.download.state?.downloadingUpdate })}`);
  say(`INSTALLER ${seen.download.filePath}`);
  say(`NEWS ${seen.newsOfTheNewVersion}`);
  say(`SHOT ${JSON.stringify(seen.shot)}`);
  say(`STARTED ${JSON.stringify(seen.started)}`);
  say(`STATUS recording=${seen.status.videoRecording} elapsed=${seen.status.elapsedSec > 0}`);
  say(`VIDEO ${JSON.stringify({ ok: seen.video.ok, fileName: seen.video.fileName, width: seen.video.width,
                                height: seen.video.height, lasted: seen.video.durationSec > 0 })}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
