// Drives the module panels of the editor page on the real bridge for ModulePanelsBrowserTests:
// node drive-module-panels.mjs <start address> <audio file>. One line per finding.
import { launchOrExplain, openEditorPage, reportFailure, say } from "./chromium.mjs";
import { recordPageCalls, answerOf } from "./page-calls.mjs";
import { brokenScript, labelledScript } from "./tour/modules.mjs";

const [startAddress, audioPath] = process.argv.slice(2);
const browser = await launchOrExplain();


const drumPads = Array.from({ length: 10 }, () => ({ voiceType: "kick" }));
const modules = [
  { id: "h", type: "harmony", x: 20, y: 20, params: {} },
  { id: "s", type: "aiact", x: 220, y: 20, params: {} },
  { id: "d", type: "drums", x: 20, y: 200, params: {}, drumSeqEnabled: false, drumPads },
  { id: "k", type: "player", x: 220, y: 200, params: {}, tracks: [] },
  { id: "m", type: "master", x: 420, y: 20, params: {} },
];
const test = (id) => `[data-test="${id}"]`;

try {
  const page = await openEditorPage(browser, startAddress);
  await recordPageCalls(page);
  await page.evaluate((modules) => window.sulvo.patch.loadRecord({ modules, cables: [] }), modules);
  await answerOf(page, "syncGraph");
  say("READY");
  // A module's panel shows in the inspector while the module is selected on the canvas.
  const select = async (id, ready) => {
    await page.click(`[data-test="module-${id}"] .module-title`);
    await page.waitForSelector(test(ready));
  };

  // Harmony: a fresh progression replaces the shown one.
  await select("h", "harmony-slot-0");
  await page.$eval(test("harmony-slot-0"), (slot) => slot.setAttribute("data-old", ""));
  await page.click(test("harmony-generate"));
  await page.waitForSelector(`${test("harmony-slot-0")}:not([data-old])`);
  const names = await page.$$eval('[data-test^="harmony-slot-name-"]', (all) => all.map((n) => n.textContent));
  say(`HARMONY ${JSON.stringify(names)}`);

  // Script: a broken script shows its line and keeps the old one; a good one shows its labels as text.
  await select("s", "script-code");
  await page.fill(test("script-code"), brokenScript);
  await page.click(test("script-compile"));
  await answerOf(page, "compileCustomDsp");
  say(`ERROR-LINE ${await page.textContent(test("script-error-line"))}`);
  say(`MESSAGE ${await page.textContent(test("script-result"))}`);
  await page.fill(test("script-code"), labelledScript);
  await page.click(test("script-compile"));
  await page.waitForSelector(test("script-knob-p1"));
  say(`LABEL ${await page.$eval(test("script-knob-p1"), (input) => input.parentElement.querySelector("span").textContent)}`);
  say(`PANEL-IMAGES ${await page.$$eval(`${test("module-panel")} img`, (all) => all.length)}`);
  await answerOf(page, "syncGraph");

  // Drums: a hit reaches the engine; the test then renders and sends telemetry, which moves the meter.
  await select("d", "drum-hit-2");
  await page.click(test("drum-hit-2"));
  await answerOf(page, "triggerDrumPad");
  say("HIT");
  await page.waitForFunction((sel) => Number(document.querySelector(sel).dataset.level) > 0, test("drum-meter-2"), { timeout: 30000 });
  say(`METER ${await page.$eval(test("drum-meter-2"), (m) => m.dataset.level)}`);

  // Deck: an uploaded file and one picked in the dialog each become a track playing that file.
  await select("k", "deck-add-files");
  await page.setInputFiles(test("deck-upload-file"), audioPath);
  await page.waitForSelector(test("deck-name-t1"));
  await page.waitForFunction(() => window.sulvo.patch.module("k").tracks.some((t) => t.filePath), null, { timeout: 30000 });
  say(`UPLOAD-STATUS ${await page.textContent("#status")}`);
  await page.click(test("deck-add-files"));
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "loop.wav", test("deck-name-t2"), { timeout: 30000 });
  await page.waitForFunction(() => window.sulvo.patch.module("k").tracks.every((t) => t.filePath));
  await answerOf(page, "syncGraph");
  say(`DECK ${JSON.stringify(await page.evaluate(() => window.sulvo.patch.module("k").tracks.map(({ id, name, filePath }) => ({ id, name, filePath }))))}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
