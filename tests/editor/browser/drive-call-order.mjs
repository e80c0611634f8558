// Fires many natives at once from the page, none waiting for another, for ModulePanelsBrowserTests:
// node drive-call-order.mjs <start address>. Says "SENT" once every call has its answer.
import { launchOrExplain, openEditorPage, reportFailure, say } from "./chromium.mjs";

const browser = await launchOrExplain();
try {
  const page = await openEditorPage(browser, process.argv[2], null);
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
