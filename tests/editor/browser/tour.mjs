// The editor page's tour for EditorPageTourBrowser: node tour.mjs <start address> <fixture JSON>.
// Runs the steps of tour/<name>.mjs in a fixed order (a step file not yet written is skipped), asks
// the test host for the events the page cannot cause itself, and ends with the coverage check:
// every native of the bridge was called and every event reached a listener of the page. Natives
// are counted at the bridge's transport (each POST to "__bridge/call"), events as the page's event
// stream delivers them. One line per step; the test reads them.
import { readFileSync, existsSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import path from "node:path";
import { launchOrExplain, reportFailure, say } from "./chromium.mjs";
import { makeTour } from "./tour-kit.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const stepOrder = ["core", "modules", "layout", "drawers"];
const bridgeEvents = ["hostPatchStateRestored", "hostParamChanged", "osThemeChanged", "telemetry",
                      "updateInfoChanged", "externalSulvoOpened", "pluginScanProgress", "pluginParamTouched"];
const waitMs = 30000;

/** The natives in registration order, read from the code's own table. */
function nativeNames() {
  const table = readFileSync(path.join(here, "../../../src/editor/NativeTable.h"), "utf8");
  const list = table.slice(table.indexOf("kNativeNames"));
  const names = [...list.slice(0, list.indexOf("};")).matchAll(/"([A-Za-z0-9]+)"/g)].map((m) => m[1]);
  if (names.length === 0) throw new Error("no natives found in NativeTable.h");
  return names;
}

/** Runs in the page before its own scripts: counts native calls and delivered events. */
function recordBridgeTraffic() {
  const seen = { natives: {}, events: {} };
  window.__tourTraffic = seen;
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    try {
      if (init && init.method === "POST" && String(input).endsWith("__bridge/call")) {
        const name = JSON.parse(init.body).name;
        seen.natives[name] = (seen.natives[name] || 0) + 1;
      }
    } catch {
      // not a native call
    }
    return realFetch(input, init);
  };
  const RealEventSource = window.EventSource;
  window.EventSource = class extends RealEventSource {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (message) => {
        try {
          const { name } = JSON.parse(message.data);
          if (name !== "__answer")
            seen.events[name] = (seen.events[name] || 0) + 1;
        } catch {
          // not an event
        }
      });
    }
  };
}

const [startAddress, fixtureText] = process.argv.slice(2);
const fixture = JSON.parse(fixtureText || "{}");
const browser = await launchOrExplain();

try {
  const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
  page.on("pageerror", (error) => say(`PAGE-ERROR ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error")
      say(`CONSOLE ${message.text()}`);
  });
  page.on("dialog", (dialog) => dialog.accept());
  await page.addInitScript(recordBridgeTraffic);
  await page.goto(startAddress);
  await page.waitForSelector("html[data-ready='true']", { state: "attached", timeout: waitMs });
  await page.evaluate(() => window.sulvo.onStatus(({ text, kind }) => {
    if (kind === "error")
      console.error(`status: ${text}`);
  }));
  say("READY");

  const tour = makeTour(page, { say, fixture, waitMs });

  for (const step of stepOrder) {
    const file = path.join(here, "tour", `${step}.mjs`);
    if (!existsSync(file)) {
      say(`STEP-SKIPPED ${step}`);
      continue;
    }
    // A failing step file is reported and the next one still runs: each helper's steps start
    // from a state of their own making, and the coverage check wants every file's calls.
    try {
      const run = (await import(pathToFileURL(file).href)).default;
      await run(page, tour);
      say(`STEP-DONE ${step}`);
    } catch (error) {
      say(`STEP-FAILED ${step}: ${String(error.message).split("\n")[0]}`);
      const shot = process.env.SULVO_TOUR_SCREENSHOT;
      if (shot)
        await page.screenshot({ path: shot.replace(/(\.png)?$/, `-${step}.png`) }).catch(() => {});
      await page.keyboard.press("Escape").catch(() => {});
    }
  }

  // The host's own events: the test host sends them when asked (a moved host parameter, the theme,
  // a touched plug-in parameter, a file opened from outside, a restored host state).
  say("WANT host-events");
  await page.waitForFunction((names) => names.every((n) => window.__tourTraffic.events[n] > 0), bridgeEvents, { timeout: waitMs })
    .catch(() => {});
  // Some calls come a while after the step that caused them: the last session is written once the
  // edits have rested, and a restored host state is read back on its event. Give them that while.
  await page.waitForFunction((names) => names.every((n) => window.__tourTraffic.natives[n] > 0), nativeNames(), { timeout: 10000 })
    .catch(() => {});
  await page.evaluate(() => window.sulvo.settled()).catch(() => {});

  const traffic = await page.evaluate(async () => {
    const bridge = await import("./sulvo-bridge.js");
    return { ...window.__tourTraffic, listened: bridge.listenedEventNames() };
  });
  const natives = nativeNames();
  const uncalled = natives.filter((n) => !traffic.natives[n]);
  const unhandled = bridgeEvents.filter((n) => !traffic.events[n] || !traffic.listened.includes(n));
  say(`COVERAGE natives=${natives.length - uncalled.length}/${natives.length} events=${bridgeEvents.length - unhandled.length}/${bridgeEvents.length}`);
  say(`UNCALLED ${uncalled.join(",")}`);
  say(`UNHANDLED ${unhandled.join(",")}`);
  say("DONE");
} catch (error) {
  // A picture of the page as the tour left it, for whoever reads the failure.
  const shot = process.env.SULVO_TOUR_SCREENSHOT;
  if (shot)
    await browser.contexts().flatMap((c) => c.pages())[0]?.screenshot({ path: shot }).catch(() => {});
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
