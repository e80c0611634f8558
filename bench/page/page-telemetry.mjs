// The editor page's cost per telemetry event: a 64-module patch on the page, one telemetry object
// of that patch applied again and again in headless chromium, and the page's size.
//   node bench/page/page-telemetry.mjs [staged page folder, default build/ui]
// The page runs against a stand-in bridge served here (answers every native at once), so the
// figure is the page's own work: parsing the event, the handlers, and the style and layout pass.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../tests/editor/browser/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const folder = path.resolve(process.argv[2] || "build/ui");
const moduleCount = 64;
const updates = 2000;
const types = ["poly", "fx", "drums", "stepseq", "lfo", "mixer", "player", "cloud"];

function patchOf(count) {
  const modules = [{ id: "master-1", type: "master", x: 1800, y: 40, params: {} }];
  for (let i = 1; i < count; ++i)
    modules.push({ id: `m${i}`, type: types[i % types.length], x: 40 + (i % 8) * 200, y: 40 + Math.floor(i / 8) * 150, params: {} });
  const cables = modules.slice(1).map((m, i) => ({ id: `c${i}`, kind: "audio", fromAct: m.id, toAct: "master-1", fromPort: "out", toPort: "in" }));
  return { modules, cables };
}

/** One telemetry object of the shape the engine sends, for every module of the patch. */
function telemetryOf(patch, level) {
  const t = { beatPhase: 0.25, isPlaying: true, isRecording: false, recElapsed: 0, bpm: 120, cpu: 12, audioDevice: "DAW Host",
              sampleRate: 48000, bufferSize: 512, waves: {}, energies: {}, masters: {}, ducks: {}, pans: {}, seqs: {}, mixers: {},
              drums: {}, decks: {}, mods: {}, modOffsets: {}, pluginValues: {} };
  for (const m of patch.modules) {
    t.waves[m.id] = Array.from({ length: 64 }, (_, i) => Math.sin(i / 5));
    t.energies[m.id] = level;
    if (m.type === "master") t.masters[m.id] = { l: level, r: level * 0.9 };
    if (m.type === "stepseq") t.seqs[m.id] = { step: 3 };
    if (m.type === "mixer") t.mixers[m.id] = [0.1, 0.2, 0.3, 0.4];
    if (m.type === "lfo") t.mods[m.id] = { value: 0.2, phase: 0.5, trail: Array(64).fill(0.2), chaosTrail: [] };
  }
  return t;
}

function serve(patch) {
  let events = null;
  const answer = (name) => (name === "getHostPatchState" ? JSON.stringify(patch) : name === "getOsTheme" ? "dark" : true);
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://x");
    if (url.pathname === "/__bridge/events") {
      response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      response.write(":\n\n");
      events = response;
      return;
    }
    if (url.pathname === "/__bridge/call") {
      let body = "";
      request.on("data", (chunk) => { body += chunk; });
      request.on("end", () => {
        const call = JSON.parse(body);
        response.writeHead(202).end();
        events?.write(`data: ${JSON.stringify({ name: "__answer", payload: { id: call.id, result: answer(call.name) } })}\n\n`);
      });
      return;
    }
    const file = path.join(folder, url.pathname === "/" ? "index.html" : path.normalize(url.pathname));
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    const types = { ".html": "text/html", ".js": "application/javascript", ".css": "text/css", ".json": "application/json", ".png": "image/png" };
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function pageSize() {
  let raw = 0, gzipped = 0;
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name !== "bridge-test.html" && !entry.name.endsWith(".png")) {
        const bytes = fs.readFileSync(full);
        raw += bytes.length;
        gzipped += zlib.gzipSync(bytes, { level: 9 }).length;
      }
    }
  };
  walk(folder);
  return { raw, gzipped };
}

const patch = patchOf(moduleCount);
const server = await serve(patch);
const browser = await chromium.launch({ executablePath: process.env.SULVO_CHROMIUM || "/usr/bin/chromium", headless: true,
                                        args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
try {
  const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
  // Keep the page's event source at hand, so events can be delivered without the network.
  await page.addInitScript(() => {
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) { super(...args); window.benchSource = this; }
    };
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/?osTheme=dark`);
  await page.waitForFunction(() => document.documentElement.getAttribute("data-ready") === "true" && window.sulvo.patch.modules().length > 0);
  // Two telemetry objects alternate, so every update moves every meter as live telemetry does.
  const times = await page.evaluate(({ telemetry, updates }) => {
    const data = telemetry.map((payload) => JSON.stringify({ name: "telemetry", payload }));
    const result = [];
    for (let i = 0; i < updates; ++i) {
      const t0 = performance.now();
      window.benchSource.onmessage({ data: data[i % 2] });
      document.body.getBoundingClientRect();   // the style and layout pass the next frame would run
      result.push(performance.now() - t0);
    }
    return { modules: window.sulvo.patch.modules().length, result };
  }, { telemetry: [telemetryOf(patch, 0.4), telemetryOf(patch, 0.6)], updates });
  const sorted = [...times.result].sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  const size = pageSize();
  const line = {
    modules: times.modules, updates, meanMs: +mean.toFixed(4), medianMs: +sorted[Math.floor(sorted.length / 2)].toFixed(4),
    p99Ms: +sorted[Math.floor(sorted.length * 0.99)].toFixed(4), budgetShareAt20Hz: +(mean / 50).toFixed(5),
    pageBytes: size.raw, pageBytesGzip: size.gzipped,
  };
  console.log(JSON.stringify(line));
} finally {
  await browser.close();
  server.close();
}
