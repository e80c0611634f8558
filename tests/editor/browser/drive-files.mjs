// Drives the patch-file natives from headless chromium for BrowserBridgeTests, while the test
// answers the file dialogs: node drive-files.mjs <start address> <audio file>. Exports a patch whose
// deck track plays the audio file, imports the exported file again and fetches the imported
// document. Prints one line per step; the test checks them.
import { launchOrExplain, openReadyPage, reportFailure, say } from "./chromium.mjs";

const [startAddress, audioPath] = process.argv.slice(2);
const browser = await launchOrExplain();

try {
  const page = await openReadyPage(browser, startAddress);

  const seen = await page.evaluate(async (audio) => {
    const bridge = await import("./sulvo-bridge.js");
    const call = (name, ...args) => bridge.getNativeFunction(name)(...args);
    const patch = JSON.stringify({ name: "Loop Set", modules: [{ id: "d1", type: "player", tracks: [{ filePath: audio }] }] });
    const summary = await call("inspectExportBundle", patch);
    const exported = await call("exportActFile", "Loop Set", patch, true);
    const imported = await call("importActFile");
    const document = await (await fetch("__sulvo/imported-act.json")).text();
    const again = await (await fetch("__sulvo/imported-act.json")).text();
    return { summary, exported, imported, document, again };
  }, audioPath);
  say(`SUMMARY ${JSON.stringify(seen.summary)}`);
  say(`EXPORTED ${JSON.stringify(seen.exported)}`);
  say(`IMPORTED ${seen.imported}`);
  const tracks = JSON.parse(seen.document).modules[0].tracks;
  say(`TRACK ${tracks[0].filePath}`);
  say(`SECOND-FETCH ${JSON.stringify(seen.again)}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
