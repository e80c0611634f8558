// Drives the plug-in natives from headless chromium for BrowserBridgeTests: node drive-plugins.mjs
// <start address>. Scans, reads the list, loads the test plug-in into a "plugin" module, opens its
// editor window, sets and maps a parameter, reads its state and compiles a script into an "aiact"
// module. The test answers "SCANNED" with the event "testHostListShared" once the engine knows the
// scanned plug-ins. Prints one line per step; the test checks them.
import { launchOrExplain, openReadyPage, reportFailure, say } from "./chromium.mjs";

const startAddress = process.argv[2];
const browser = await launchOrExplain();

try {
  const page = await openReadyPage(browser, startAddress);

  const scan = await page.evaluate(async () => {
    const bridge = await import("./sulvo-bridge.js");
    window.call = (name, ...args) => bridge.getNativeFunction(name)(...args);
    window.scanEvents = [];
    window.listShared = false;
    bridge.addEventListener("pluginScanProgress", (e) => window.scanEvents.push(e));
    bridge.addEventListener("testHostListShared", () => { window.listShared = true; });
    return await window.call("scanPlugins");
  });
  say(`SCAN started=${scan}`);

  await page.waitForFunction(() => window.scanEvents.some((e) => e.done), null, { timeout: 120000, polling: 100 });
  const scanned = await page.evaluate(async () => {
    const last = window.scanEvents[window.scanEvents.length - 1];
    const list = await window.call("getPluginList");
    const gain = list.find((p) => p.name === "Plain Gain" && p.format === "VST3");
    return { count: last.count, refresh: last.refreshList === true, listed: list.length, id: gain?.id ?? "" };
  });
  say(`SCANNED count=${scanned.count} refresh=${scanned.refresh} listed=${scanned.listed} found=${scanned.id !== ""}`);
  if (scanned.id === "")
    throw new Error("the scan did not list Plain Gain");

  await page.waitForFunction(() => window.listShared, null, { timeout: 30000, polling: 50 });
  const driven = await page.evaluate(async (pluginId) => {
    const call = window.call;
    await call("syncGraph",
      [{ id: "g1", type: "plugin", pluginId }, { id: "s1", type: "aiact" }, { id: "m1", type: "master" }],
      [{ id: "c1", kind: "audio", fromAct: "g1", toAct: "m1" }]);
    const loaded = await call("loadPlugin", "g1", pluginId, "");
    const editor = await call("openPluginEditor", "g1");
    const set = await call("setPluginParam", "g1", 0, 0.25);
    const mapped = await call("setPluginMappedParams", "g1", [0]);
    const learning = await call("setPluginParamLearnModule", "g1");
    const state = await call("getPluginState", "g1");
    const compiled = await call("compileCustomDsp", "s1", "// @name Half\nout = inL * 0.5;\n");
    const broken = await call("compileCustomDsp", "s1", "out = nothing(inL);\n");
    return {
      loaded: loaded?.ok === true ? `${loaded.name} ${loaded.format} params=${loaded.parameters?.length}` : JSON.stringify(loaded),
      editor: JSON.stringify(editor), set, mapped, learning, stateLength: typeof state === "string" ? state.length : -1,
      compiled: compiled?.ok, broken: `${broken?.ok} line=${broken?.errorLine}`,
    };
  }, scanned.id);
  say(`LOADED ${driven.loaded}`);
  say(`EDITOR ${driven.editor}`);
  say(`PARAM set=${driven.set} mapped=${driven.mapped} learning=${driven.learning} state=${driven.stateLength}`);
  say(`COMPILED ok=${driven.compiled} broken=${driven.broken}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
