// Drives the page natives from headless chromium for BrowserBridgeTests, while the test renders:
// node drive-natives.mjs <start address>. Sends a "poly" into a "master", sets the tempo, starts
// the transport and runs a harmony command, then watches the telemetry until the transport has
// advanced and the master's meter has moved. Prints one line per step; the test checks them.
import { launchOrExplain, openReadyPage, reportFailure, say } from "./chromium.mjs";

const startAddress = process.argv[2];
const browser = await launchOrExplain();

try {
  const page = await openReadyPage(browser, startAddress);

  const seen = await page.evaluate(async () => {
    const bridge = await import("./sulvo-bridge.js");
    const call = (name, ...args) => bridge.getNativeFunction(name)(...args);
    window.playingTelemetry = [];
    bridge.addEventListener("telemetry", (t) => {
      if (t.isPlaying)
        window.playingTelemetry.push({ beat: t.harmony?.beat ?? -1, meter: t.masters?.m1?.l ?? 0 });
    });
    const info = await call("getHostInfo");
    const synced = await call("syncGraph",
      [{ id: "p1", type: "poly" }, { id: "m1", type: "master" }],
      [{ id: "c1", kind: "audio", fromAct: "p1", toAct: "m1" }]);
    const bpm = await call("setBpm", 132);
    const playing = await call("setPlaying", true);
    const harmony = await call("harmonyGenerate", false);
    return {
      info, synced, bpm, playing,
      addressIsFx: new URLSearchParams(location.search).get("isFx"),
      chords: Array.isArray(harmony?.chords) ? harmony.chords.length : -1,
      keyPc: harmony?.keyPc,
    };
  });
  say(`HOST ${JSON.stringify(seen.info)} isFx=${seen.addressIsFx}`);
  say(`CALLS synced=${seen.synced} bpm=${seen.bpm} playing=${seen.playing}`);
  say(`HARMONY chords=${seen.chords} keyPc=${seen.keyPc}`);

  await page.waitForFunction(() => {
    const t = window.playingTelemetry;
    return t.length >= 2 && t.some((e) => e.beat > t[0].beat) && new Set(t.map((e) => e.meter).filter((m) => m > 0)).size >= 2;
  }, null, { timeout: 30000, polling: 100 });
  const telemetry = await page.evaluate(() => window.playingTelemetry);
  const beats = telemetry.map((e) => e.beat);
  const meters = telemetry.map((e) => e.meter);
  say(`TRANSPORT from=${beats[0]} to=${Math.max(...beats)}`);
  say(`METER max=${Math.max(...meters)} levels=${new Set(meters.filter((m) => m > 0)).size}`);
  say("DONE");
} catch (error) {
  await reportFailure(browser, error);
} finally {
  await browser.close();
}
