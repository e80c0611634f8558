// Panels of the modulation sources: LFO, chaos, macros, XY pad, envelope follower and ADSR (shapes,
// modes, switches, the manual gate, and the live value and trail from telemetry).
import { el, button, choice, toggle, section, followTelemetry, clamp01, useModuleStyles } from "./kit.js";
import { drawWhenChanged, setText } from "../live.js";

const kLfoShapes = [["sin", "Sine"], ["tri", "Triangle"], ["saw", "Saw down"], ["ramp", "Ramp up"], ["sqr", "Square"],
                    ["sh", "Sample & hold"], ["glide", "Random glide"]];
const kChaosModes = [["lorenz", "Lorenz"], ["rossler", "Rössler"], ["pendulum", "Pendulum"], ["sineerr", "Sine error"], ["woggle", "Woggle"]];
const kChaosAxes = [["x", "X"], ["y", "Y"], ["z", "Z"], ["mix", "Mix"]];
const kAdsrModes = [["gate", "Gate"], ["oneshot", "One-shot"], ["loop", "Loop"]];

/** Draws a trail of -1..1 values left to right, and chaos pairs as dots. */
function drawTrail(canvas, trail, pairs) {
  const g = canvas.getContext("2d");
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  const y = (v) => height / 2 - Math.max(-1, Math.min(1, Number(v) || 0)) * (height / 2 - 1);
  if (Array.isArray(pairs)) {
    g.fillStyle = "rgba(138, 182, 255, 0.45)";
    for (const p of pairs)
      g.fillRect(width / 2 + (Number(p?.x) || 0) * (width / 2 - 2), y(p?.y), 2, 2);
  }
  if (Array.isArray(trail) && trail.length > 1) {
    g.strokeStyle = "#ffcf6b";
    g.beginPath();
    trail.forEach((v, i) => (i ? g.lineTo : g.moveTo).call(g, (i / (trail.length - 1)) * width, y(v)));
    g.stroke();
  }
}

/** The live value and trail of a source, as telemetry reports them. */
function liveView(app, moduleId) {
  const value = el("span", { class: "mod-value", "data-test": "mod-value" });
  const canvas = el("canvas", { width: 220, height: 60, class: "mod-trail", "data-test": "mod-trail" });
  const stop = followTelemetry(app, "mods", moduleId, (mod) => {
    if (!mod)
      return;
    setText(value, (Number(mod.value) || 0).toFixed(2));
    drawWhenChanged(canvas, [mod.trail, mod.chaosTrail], () => drawTrail(canvas, mod.trail, mod.chaosTrail));
  });
  return { node: el("div", { class: "panel-row" }, "Value ", value, canvas), stop };
}

/** A panel of switches (module fields) and the live view, shared by every source; the depth of
    each cable the source sends is set among the inspector's cables. */
function sourcePanel(controls) {
  return (host, app, moduleId) => {
    const m = app.patch.module(moduleId) ?? {};
    const set = (fields) => app.patch.update(moduleId, fields);
    const live = liveView(app, moduleId);
    host.append(section("Source", "mod-source", el("div", { class: "panel-row" }, controls(m, set, app, moduleId)), live.node));
    return live.stop;
  };
}

const rateSwitches = (m, set) => [
  toggle("Tempo sync", "mod-synced", m.synced, (v) => set({ synced: v })),
  toggle("Bipolar", "mod-bipolar", m.bipolar ?? true, (v) => set({ bipolar: v })),
];

export const mountLfoPanel = sourcePanel((m, set) => [
  choice("Shape", "lfo-shape", kLfoShapes, m.lfoShape || "sin", (v) => set({ lfoShape: v })), ...rateSwitches(m, set)]);

export const mountChaosPanel = sourcePanel((m, set, app, moduleId) => [
  choice("Attractor", "chaos-mode", kChaosModes, m.chaosMode || "lorenz", (v) => set({ chaosMode: v })),
  choice("Output", "chaos-axis", kChaosAxes, m.chaosAxis || "x", (v) => set({ chaosAxis: v })),
  button("Kick", "chaos-kick", () => set({ chaosKick: (Number(app.patch.module(moduleId)?.chaosKick) || 0) + 1 })),
  toggle("Freeze", "chaos-frozen", m.frozen, (v) => set({ frozen: v })), ...rateSwitches(m, set)]);

export const mountMacrosPanel = sourcePanel(() => []);

/** The XY pad: dragging sets its "x" and "y" knobs as one gesture. */
export const mountXyPanel = sourcePanel((m, set, app, moduleId) => {
  const pad = el("div", { class: "xy-pad", "data-test": "xy-pad" });
  const dot = el("div", { class: "xy-dot" });
  pad.append(dot);
  const place = (x, y) => { dot.style.left = `${x * 100}%`; dot.style.top = `${(1 - y) * 100}%`; };
  place(m.params?.x ?? 0.5, m.params?.y ?? 0.5);
  const move = (event, gesture) => {
    const box = pad.getBoundingClientRect();
    const x = clamp01((event.clientX - box.left) / Math.max(1, box.width));
    const y = clamp01(1 - (event.clientY - box.top) / Math.max(1, box.height));
    place(x, y);
    app.patch.setParam(moduleId, "x", x, { gesture });
    app.patch.setParam(moduleId, "y", y, { gesture });
  };
  pad.addEventListener("pointerdown", (e) => { pad.setPointerCapture(e.pointerId); move(e, "begin"); });
  pad.addEventListener("pointermove", (e) => { if (pad.hasPointerCapture(e.pointerId)) move(e, "begin"); });
  pad.addEventListener("pointerup", (e) => { move(e, "end"); pad.releasePointerCapture(e.pointerId); });
  return [pad];
});

/** The ADSR: its mode, retrigger switch and the manual gate (open, release, one-shot). */
export const mountAdsrPanel = sourcePanel((m, set, app, moduleId) => [
  choice("Mode", "adsr-mode", kAdsrModes, m.adsrMode || "gate", (v) => set({ adsrMode: v })),
  toggle("Retrigger", "adsr-retrig", m.adsrRetrig, (v) => set({ adsrRetrig: v })),
  button("Open", "adsr-open", () => app.call("triggerAdsr", moduleId, 1)),
  button("Release", "adsr-release", () => app.call("triggerAdsr", moduleId, 0)),
  button("Fire", "adsr-fire", () => app.call("triggerAdsr", moduleId))]);

export function register(app) {
  useModuleStyles(app);
  app.registerModulePanel("lfo", mountLfoPanel);
  app.registerModulePanel("chaos", mountChaosPanel);
  app.registerModulePanel("macros", mountMacrosPanel);
  app.registerModulePanel("xypad", mountXyPanel);
  app.registerModulePanel("adsr", mountAdsrPanel);
  app.registerModulePanel("envfol", sourcePanel(() => []));
}
