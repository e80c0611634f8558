// Drives the editor page from headless chromium for the page's browser test: node drive-page.mjs
// <start address>. Runs the core tour, then waits for the host to restore another patch (the test
// restores one when it reads "CORE-FINAL") and for the system to turn light. One line per step;
// the test checks them.
import { launchOrExplain, openEditorPage, reportFailure, say } from "./chromium.mjs";
import core from "./tour/core.mjs";

const startAddress = process.argv[2];
const browser = await launchOrExplain();

try {
  const page = await openEditorPage(browser, startAddress);
  const palette = await page.$$eval('[data-test^="palette-"]', (items) => items.length);
  say(`READY palette=${palette} theme=${await page.evaluate(() => document.documentElement.classList.contains("theme-light") ? "light" : "dark")}`);

  await core(page, { say });

  await page.waitForSelector('[data-test="module-drone-7"]', { timeout: 30000 });
  await page.evaluate(() => window.sulvo.settled());
  say(`RESTORED ${await page.evaluate(() => window.sulvo.patch.modules().map((m) => m.id).join(","))}`);
  await page.waitForFunction(() => document.documentElement.classList.contains("theme-light"), null, { timeout: 30000 });
  say(`THEME light logo=${await page.getAttribute(".logo", "src")}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
