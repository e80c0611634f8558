// Transport and output drawer: play, tempo, spatial settings, the act fade, the morph transition
// time, and the master's meters, now and over time, from telemetry.
import { useDrawerStyles, button, el, input, section, guarded } from "./drawer-kit.js";
import { drawWhenChanged, setStyle, setText, setValue } from "../live.js";

/** The master module's id: the patch's "master" module, else the first master telemetry names. */
function masterIdOf(app, telemetry) {
  const master = app.patch.modules().find((m) => m.type === "master");
  if (master)
    return master.id;
  return Object.keys((telemetry && telemetry.masters) || {})[0];
}

const historyLength = 120;   // six seconds of telemetry at 20 Hz

/** The master's left and right meters over time, newest at the right: the master publishes its
    meters, not its samples, so this is what the drawer can truly show of the output. */
function drawHistory(canvas, history) {
  const g = canvas.getContext("2d");
  if (!g)
    return;
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  g.fillStyle = getComputedStyle(canvas).color;
  const step = width / historyLength;
  const start = historyLength - history.length;
  for (const [side, from, sign] of [["l", height / 2, -1], ["r", height / 2, 1]]) {
    g.beginPath();
    g.moveTo(start * step, from);
    history.forEach((frame, i) => g.lineTo((start + i) * step, from + sign * frame[side] * (height / 2 - 1)));
    g.lineTo((start + history.length - 1) * step, from);
    g.closePath();
    g.fill();
  }
}

/** A meter value as the drawer may use it: 0..1, never NaN. */
const unitLevel = (v) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

function meter(side) {
  const bar = el("div", { class: "meter-bar" });
  const value = el("span", { class: "meter-value", "data-test": `master-meter-${side}` }, "0.000");
  return { row: el("div", { class: "meter" }, side.toUpperCase(), el("div", { class: "meter-track" }, bar), value), bar, value };
}

function showMeter(m, level) {
  const v = Number.isFinite(level) ? Math.max(0, level) : 0;
  setStyle(m.bar, "width", `${Math.min(1, v) * 100}%`);
  setText(m.value, v.toFixed(3));
}

/** Play, tempo and the master's meters live in the top bar, from boot on: a musician needs them
    whatever drawer is open. */
export function mountTopBar(host, app) {
  let playing = false;
  const play = button("Play", "transport-play", guarded(app, "Play", async (node) => {
    playing = await app.call("setPlaying", !playing) === true;
    node.textContent = playing ? "Stop" : "Play";
  }));
  const tempo = input("BPM", "transport-bpm", { type: "number", min: 45, max: 165, step: 1, value: 120 });
  tempo.field.addEventListener("change", guarded(app, "Tempo", async () => {
    // The engine clamps the tempo; the field shows what it kept.
    const kept = await app.call("setBpm", Number(tempo.field.value));
    if (Number.isFinite(kept)) {
      tempo.field.value = String(Math.round(kept * 100) / 100);
      app.patch.setRecordField("bpm", kept);   // the patch carries its tempo
    }
  }));
  const left = meter("l"), right = meter("r");

  const token = app.on("telemetry", (t) => {
    if (!t || typeof t !== "object")
      return;
    if (typeof t.isPlaying === "boolean" && t.isPlaying !== playing) {
      playing = t.isPlaying;   // the host's transport or another control may have changed it
      play.textContent = playing ? "Stop" : "Play";
    }
    if (Number.isFinite(t.bpm) && document.activeElement !== tempo.field)
      setValue(tempo.field, Math.round(t.bpm * 100) / 100);
    const id = masterIdOf(app, t);
    const levels = (id !== undefined && t.masters && t.masters[id]) || {};
    showMeter(left, levels.l);
    showMeter(right, levels.r);
  });
  host.append(play, tempo.row, el("div", { class: "meters" }, left.row, right.row));
  return () => app.off(token);
}

/** The drawer: spatial settings, the act fade, the morph transition and the master's levels over time. */
export function mountOutput(host, app) {
  // The patch carries its spatial settings, so a loaded patch sounds as it was saved.
  const saved = app.patch.recordField("spatial") || {};
  const keep = (key, value) => app.patch.setRecordField("spatial", { ...(app.patch.recordField("spatial") || {}), [key]: value });
  const spatial = input("Spatial", "transport-spatial", { type: "checkbox", checked: !!saved.enabled },
    guarded(app, "Spatial", async (on) => {
      await app.call("setSpatialEnabled", on);
      keep("enabled", on);
    }));
  // A patch that never set them leaves the engine's own settings, which no native reads back.
  spatial.field.indeterminate = typeof saved.enabled !== "boolean";
  const intensity = input("Intensity", "transport-spatial-intensity",
    { type: "range", min: 0, max: 1, step: 0.01, value: Number.isFinite(saved.intensity) ? saved.intensity : 0.5 },
    guarded(app, "Spatial intensity", async (v) => {
      await app.call("setSpatialIntensity", Number(v));
      keep("intensity", Number(v));
    }));

  const fadeLevel = input("Act level", "transport-fade-level", { type: "range", min: 0, max: 1, step: 0.01, value: 1 });
  const fadeMs = input("Fade ms", "transport-fade-ms", { type: "number", min: 1, max: 20000, step: 10, value: 400 });
  const fade = button("Fade", "transport-fade", guarded(app, "Act fade",
    () => app.call("setMasterActFade", Number(fadeLevel.field.value), Number(fadeMs.field.value))));
  const transition = input("Transition ms", "transport-transition", { type: "number", min: 0, max: 3000, step: 10, value: 250 });
  transition.field.addEventListener("change", guarded(app, "Transition speed",
    () => app.call("setTransitionSpeed", Number(transition.field.value))));

  const graph = el("canvas", { class: "master-history", width: 320, height: 60, "data-test": "master-history",
                               title: "The master's left (up) and right (down) levels over the last six seconds" });
  const beat = el("output", { "data-test": "transport-beat" });
  const history = [];
  const token = app.on("telemetry", (t) => {
    if (!t || typeof t !== "object")
      return;
    setText(beat, Number.isFinite(t.beatPhase) ? `beat ${t.beatPhase.toFixed(2)}` : "");
    const id = masterIdOf(app, t);
    const levels = (id !== undefined && t.masters && t.masters[id]) || {};
    history.push({ l: unitLevel(levels.l), r: unitLevel(levels.r) });
    if (history.length > historyLength)
      history.shift();
    // A silent history looks the same however long it is, and a full one that holds one level
    // looks the same from one event to the next: each is drawn once, then left.
    const silent = history.every((f) => f.l === 0 && f.r === 0);
    drawWhenChanged(graph, silent ? "silent" : history, () => drawHistory(graph, history));
  });

  host.append(
    section("Spatial", spatial.row, intensity.row),
    section("Act", fadeLevel.row, fadeMs.row, fade, transition.row),
    section("Master", graph, beat));
  return () => app.off(token);
}

export function register(app) {
  useDrawerStyles(app);
  mountTopBar(app.transportHost || document.body, app);
  app.registerDrawerPanel("output", "Output", mountOutput);
}
