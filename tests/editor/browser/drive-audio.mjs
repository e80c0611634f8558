// Drives the audio natives from a real page for AudioNativesBrowserTests:
// node drive-audio.mjs <start address> <audio file to upload>. The test closes each dialog the page opens
// and renders the engine while it records; one line per answer.
import { readFileSync } from "node:fs";
import { launchOrExplain, openReadyPage, reportFailure, say } from "./chromium.mjs";

const [startAddress, uploadPath] = process.argv.slice(2);

const browser = await launchOrExplain();

const call = (page, name, ...args) => page.evaluate(async ([name, args]) => {
  const bridge = await import("./sulvo-bridge.js");
  return bridge.getNativeFunction(name)(...args);
}, [name, args]);

try {
  const page = await openReadyPage(browser, startAddress);

  say(`PAD ${JSON.stringify(await call(page, "pickDrumPadSample", "d", 2))}`);
  say(`DECK ${JSON.stringify(await call(page, "pickAudioFileForDeck", "k", "a"))}`);
  const upload = readFileSync(uploadPath).toString("base64");
  say(`UPLOAD ${JSON.stringify(await call(page, "loadAudioFileBase64ForDeck", "k", "b", "upload.wav", upload))}`);

  say(`START ${JSON.stringify(await call(page, "startRecording"))}`);
  // The test renders while the recorder runs and then sends a telemetry event that says so.
  await page.waitForFunction(() => document.getElementById("events").textContent.includes('telemetry {"recordedBlocks":16}'), null,
                            { timeout: 30000 });
  say(`STOP ${JSON.stringify(await call(page, "stopRecording"))}`);
  say(`SAVE ${JSON.stringify(await call(page, "saveRecordingWav"))}`);
  say(`SEND ${JSON.stringify(await call(page, "sendRecordingToDeck", "k", "c", ""))}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
