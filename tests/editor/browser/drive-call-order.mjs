// Fires many natives at once from the page, none waiting for another, for ModulePanelsBrowserTests:
// node drive-call-order.mjs <start address>. Says "SENT" once every call has its answer.
import { launchOrExplain, reportFailure, say } from "./chromium.mjs";

const browser = await launchOrExplain();
try {
  const page = await browser.newPage();
  page.on("pageerror", (error) => say(`PAGE-ERROR ${error.message}`));
  await page.goto(process.argv[2]);
  await page.waitForFunction(() => document.documentElement.getAttribute("data-ready") === "true", null, { timeout: 30000 });
  const answers = await page.evaluate(async () => {
    const bridge = await import("./sulvo-bridge.js");
    const setBpm = bridge.getNativeFunction("setBpm");
    return Promise.all(Array.from({ length: 60 }, (_, i) => setBpm(50 + i)));
  });
  say(`ANSWERS ${JSON.stringify(answers)}`);
  say("SENT");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
