// Scene morph: four stored scenes at the corners of a square, blended by one position that the user
// drags or the host moves (its "morphX" and "morphY" parameters), sent as one "applyMorphBatch".
// The host's other mapped parameters show their last values here.
import { el, button, toggle, section, clamp01, useModuleStyles } from "./kit.js";

const kCorners = [["A", 0, 0], ["B", 1, 0], ["C", 0, 1], ["D", 1, 1]];

/** A scene: every module's knobs and spatial position. */
export function captureScene(modules) {
  const scene = {};
  for (const m of modules)
    scene[m.id] = { params: { ...(m.params ?? {}) }, sx: Number(m.sx) || 0, sy: Number(m.sy) || 0 };
  return scene;
}

/** The batch for position (x, y): each stored corner weighs by its nearness (bilinear); only knobs
    that every stored scene holds are blended, so a knob is never pulled towards a missing value. */
export function morphBatch(scenes, x, y) {
  const stored = kCorners.map(([name, cx, cy]) => [scenes[name], (cx ? x : 1 - x) * (cy ? y : 1 - y)]).filter(([s]) => s);
  const total = stored.reduce((sum, [, w]) => sum + w, 0);
  if (!stored.length || total <= 0)
    return [];
  const ids = Object.keys(stored[0][0]).filter((id) => stored.every(([s]) => s[id]));
  return ids.map((id) => {
    const blend = (get) => stored.reduce((sum, [s, w]) => sum + get(s[id]) * w, 0) / total;
    const keys = Object.keys(stored[0][0][id].params).filter((k) => k !== "__selTrk" && stored.every(([s]) => k in s[id].params));
    const params = Object.fromEntries(keys.map((k) => [k, clamp01(blend((m) => Number(m.params[k]) || 0))]));
    return { id, sx: blend((m) => m.sx), sy: blend((m) => m.sy), params };
  });
}

export function mountMorphDrawer(host, app) {
  return state.mount(host, app);
}

// One morph state per page: the host's parameters move it whether or not the drawer is open.
const state = {
  scenes: {}, x: 0, y: 0, glide: true, hostValues: new Map(), views: new Set(),

  moveTo(app, x, y, { commit }) {
    this.x = clamp01(x);
    this.y = clamp01(y);
    const batch = morphBatch(this.scenes, this.x, this.y);
    if (batch.length)
      app.call("applyMorphBatch", batch, this.glide);
    // The engine keeps the morphed knobs; the model follows once the move ends so that the next
    // patch sync does not undo them.
    if (commit)
      for (const { id, params, sx, sy } of batch)
        app.patch.update(id, { params: { ...(app.patch.module(id)?.params ?? {}), ...params }, sx, sy });
    this.refresh();
  },
  refresh() {
    for (const view of this.views)
      view();
  },

  mount(host, app) {
    const dot = el("div", { class: "xy-dot" });
    const pad = el("div", { class: "xy-pad morph-pad", "data-test": "morph-pad" }, dot);
    const stored = el("span", { "data-test": "morph-stored" });
    const hostLine = el("div", { class: "morph-host", "data-test": "morph-host-params" });
    const view = () => {
      dot.style.left = `${this.x * 100}%`;
      dot.style.top = `${(1 - this.y) * 100}%`;
      stored.textContent = kCorners.filter(([n]) => this.scenes[n]).map(([n]) => n).join(" ") || "no scenes stored";
      hostLine.textContent = [...this.hostValues].map(([id, v]) => `${id} ${Number(v).toFixed(2)}`).join(" · ");
    };
    const move = (event, commit) => {
      const box = pad.getBoundingClientRect();
      this.moveTo(app, (event.clientX - box.left) / Math.max(1, box.width), 1 - (event.clientY - box.top) / Math.max(1, box.height), { commit });
    };
    pad.addEventListener("pointerdown", (e) => { pad.setPointerCapture(e.pointerId); move(e, false); });
    pad.addEventListener("pointermove", (e) => { if (pad.hasPointerCapture(e.pointerId)) move(e, false); });
    pad.addEventListener("pointerup", (e) => { move(e, true); pad.releasePointerCapture(e.pointerId); });

    host.append(section("Scenes", "morph-section",
      el("div", { class: "panel-row" },
        ...kCorners.map(([name]) => button(`Store ${name}`, `morph-store-${name}`, () => {
          this.scenes[name] = captureScene(app.patch.modules());
          this.refresh();
        })),
        toggle("Glide", "morph-glide", this.glide, (v) => { this.glide = v; }),
        stored),
      pad, hostLine));
    this.views.add(view);
    view();
    return () => this.views.delete(view);
  },
};

/** The host's automation of its parameters: the two morph axes move the morph. */
export function onHostParam(app, change) {
  const id = String(change?.paramId ?? "");
  const value = Number(change?.value);
  if (!id || !Number.isFinite(value))
    return;
  state.hostValues.set(id, value);
  if (id === "morphX")
    state.moveTo(app, value, state.y, { commit: false });
  else if (id === "morphY")
    state.moveTo(app, state.x, value, { commit: false });
  else
    state.refresh();
}

export function register(app) {
  useModuleStyles(app);
  app.registerDrawerPanel("morph", "Morph", mountMorphDrawer);
  app.on("hostParamChanged", (change) => onHostParam(app, change));
}
