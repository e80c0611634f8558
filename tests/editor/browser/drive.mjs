// Drives headless chromium against the bridge for BrowserBridgeTests: node drive.mjs <start address>.
// Prints one line per step; the test reads them. "NO-BROWSER: why" when chromium cannot start.
import http from "node:http";
import { launchOrExplain, openReadyPage, reportFailure, say } from "./chromium.mjs";

const startAddress = process.argv[2];
const root = new URL(".", new URL(startAddress)).href;
const browser = await launchOrExplain();

try {
  const page = await openReadyPage(browser, startAddress);

  await page.waitForFunction(() => document.getElementById("events").textContent.includes("hostParamChanged"), null, { timeout: 30000 });
  say(`EVENT ${(await page.textContent("#events")).trim()}`);

  const echoed = await page.evaluate(async () => {
    const bridge = await import("./sulvo-bridge.js");
    return bridge.getNativeFunction("echo")(1, "two", { three: 3 });
  });
  say(`ECHO ${JSON.stringify(echoed)}`);

  // Another origin on this machine that even knows the token must not reach a native.
  const foreign = http.createServer((request, response) => {
    response.setHeader("Content-Type", "text/html");
    response.end(`<!doctype html><link rel="icon" href="data:,"><script>
      const call = ${JSON.stringify(root + "__bridge/call")};
      const body = JSON.stringify({ id: 1, name: "echo", args: ["foreign"] });
      Promise.allSettled([
        fetch(call, { method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body }),
        fetch(call, { method: "POST", headers: { "Content-Type": "application/json" }, body }),
      ]).then((results) => { document.title = "done " + results.map((r) => r.status).join(","); });
    </script>`);
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const other = await browser.newPage();
  await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
  await other.waitForFunction(() => document.title.startsWith("done"), null, { timeout: 30000 });
  say(`FOREIGN ${await other.title()}`);
  foreign.close();
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
