// Runs the module panels' tour steps (tour/modules.mjs) on the editor page for
// ModulePanelsBrowserTests: node drive-module-tour.mjs <start address>. The test answers the file
// dialogs; the driver ends with the natives the page called.
import { launchOrExplain, openEditorPage, reportFailure, say } from "./chromium.mjs";
import { recordPageCalls } from "./page-calls.mjs";
import { makeTour } from "./tour-kit.mjs";
import modules from "./tour/modules.mjs";

const browser = await launchOrExplain();
try {
  const page = await openEditorPage(browser, process.argv[2]);
  await recordPageCalls(page);
  const tour = makeTour(page, { say });
  await modules(page, tour);
  // One more call, answered after every earlier one has run.
  await page.evaluate(() => window.sulvo.call("getHostInfo"));
  say(`CALLED ${await page.evaluate(() => [...new Set(window.pageCalls.map((c) => c.name))].sort().join(","))}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
