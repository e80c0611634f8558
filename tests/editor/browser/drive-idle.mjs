// Drives the editor page for the idle test: node drive-idle.mjs <start address>. Opens the output
// drawer and the panel of the patch's "lfo-1", then counts what the page does between the test's
// "idleProbe" events: telemetry events taken, DOM mutations and canvas drawing calls. Each probe
// ends a stretch, reported as "STRETCH <name> events=<n> mutations=<n> draws=<n>"; the stretch
// named "done" ends the drive.
import { launchOrExplain, openEditorPage, reportFailure, say } from "./chromium.mjs";

const startAddress = process.argv[2];
const browser = await launchOrExplain();

try {
  const page = await openEditorPage(browser, startAddress);
  await page.click('[data-test="drawer-tab-output"]');
  await page.evaluate(() => window.sulvo.selection.set("lfo-1"));
  await page.waitForSelector('[data-test="mod-trail"]', { timeout: 30000 });
  await page.evaluate(() => window.sulvo.settled());

  await page.evaluate(() => {
    const counts = { events: 0, mutations: 0, draws: 0 };
    const observer = new MutationObserver((records) => { counts.mutations += records.length; });
    observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
    const context = CanvasRenderingContext2D.prototype;
    for (const name of ["clearRect", "fillRect", "stroke"]) {
      const original = context[name];
      context[name] = function (...args) {
        counts.draws += 1;
        return original.apply(this, args);
      };
    }
    window.sulvo.on("telemetry", () => { counts.events += 1; });
    window.idleStretches = [];
    window.sulvo.on("idleProbe", (name) => {
      counts.mutations += observer.takeRecords().length;
      window.idleStretches.push({ name, ...counts });
      counts.events = counts.mutations = counts.draws = 0;
    });
  });
  say("WATCHING");

  await page.waitForFunction(() => window.idleStretches.some((s) => s.name === "done"), null, { timeout: 60000 });
  for (const s of await page.evaluate(() => window.idleStretches))
    say(`STRETCH ${s.name} events=${s.events} mutations=${s.mutations} draws=${s.draws}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
