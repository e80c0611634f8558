// The Euclidean sequencer's panel: three lanes (steps, hits, rotation, rate, note, mute) drawn as rows
// of their hits, with each lane's playing step from telemetry.
import { el, choice, whole, toggle, section, followTelemetry, useModuleStyles } from "./kit.js";

const kLaneDefaults = [
  { steps: 16, hits: 5, rot: 0, divIdx: 0, note: 0, muted: false },
  { steps: 12, hits: 4, rot: 2, divIdx: 0, note: 2, muted: false },
  { steps: 8, hits: 3, rot: 1, divIdx: 1, note: 4, muted: false },
];
const kRates = [[0, "1/16"], [1, "1/8"], [2, "1/4"]];

/** Which of a lane's steps hit: hits spread as evenly as possible over the steps, turned by rot. */
export function euclidPattern(steps, hits, rot) {
  const n = Math.min(16, Math.max(2, Math.trunc(steps)));
  const k = Math.min(n, Math.max(0, Math.trunc(hits)));
  const base = Array.from({ length: n }, (_, i) => k > 0 && ((i * k) % n) < k);
  const r = ((Math.trunc(rot) % n) + n) % n;
  return base.map((_, i) => base[(i - r + n) % n]);
}

export function fullLanes(stored) {
  return kLaneDefaults.map((d, i) => ({ ...d, ...(Array.isArray(stored) ? stored[i] : undefined) }));
}

export function mountEuclidPanel(host, app, moduleId) {
  const module = () => app.patch.module(moduleId) ?? {};
  const setLane = (i, fields) => {
    const lanes = fullLanes(module().euclidLanes);
    lanes[i] = { ...lanes[i], ...fields };
    lanes[i].hits = Math.min(lanes[i].hits, lanes[i].steps);
    app.patch.update(moduleId, { euclidLanes: lanes });
  };
  const rows = [];

  const laneRow = (lane, i) => {
    const dots = el("div", { class: "euclid-dots", "data-test": `euclid-dots-${i}` },
      euclidPattern(lane.steps, lane.hits, lane.rot).map((hit) => el("span", { class: hit ? "euclid-dot is-hit" : "euclid-dot" })));
    rows[i] = dots;
    return el("div", { class: "euclid-lane", "data-test": `euclid-lane-${i}` },
      el("div", { class: "panel-row" },
        whole("Steps", `euclid-steps-${i}`, lane.steps, 2, 16, (v) => setLane(i, { steps: v })),
        whole("Hits", `euclid-hits-${i}`, lane.hits, 0, 16, (v) => setLane(i, { hits: v })),
        whole("Rotate", `euclid-rot-${i}`, lane.rot, 0, 15, (v) => setLane(i, { rot: v })),
        choice("Rate", `euclid-rate-${i}`, kRates, lane.divIdx, (v) => setLane(i, { divIdx: Number(v) })),
        whole("Note", `euclid-note-${i}`, lane.note, 0, 12, (v) => setLane(i, { note: v })),
        toggle("Mute", `euclid-mute-${i}`, lane.muted, (v) => setLane(i, { muted: v }))),
      dots);
  };

  const lanesBox = el("div", { class: "euclid-lanes" });
  const render = () => lanesBox.replaceChildren(...fullLanes(module().euclidLanes).map(laneRow));
  const unsubscribe = app.patch.subscribe((change) => { if (change.id === moduleId || change.kind === "load") render(); });
  render();
  host.append(section("Lanes", "euclid-panel",
    toggle("Drum notes", "euclid-drum-mode", module().euclidDrumMode, (v) => app.patch.update(moduleId, { euclidDrumMode: v })),
    lanesBox));

  const stopTelemetry = followTelemetry(app, "seqs", moduleId, (seq) => {
    const steps = Array.isArray(seq?.lanes) ? seq.lanes : [];
    rows.forEach((dots, lane) => [...dots.children].forEach((dot, i) => dot.classList.toggle("is-playing", i === steps[lane])));
  });
  return () => { unsubscribe(); stopTelemetry(); };
}

export function register(app) {
  useModuleStyles(app);
  app.registerModulePanel("euclid", mountEuclidPanel);
}
