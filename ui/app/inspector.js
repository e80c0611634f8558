// The inspector: every knob of the selected module from the catalogue, the cables that touch it
// (a modulation cable's target knob and depth), and the module's own panel when one is registered.
import { el, clear, knob, slider, labelOf } from "./dom.js";

export function mountInspector(host, app) {
  const title = el("h2", { class: "inspector-title", "data-test": "inspector-title" });
  const settings = el("div", { class: "inspector-settings" });
  const knobs = el("div", { class: "knobs", "data-test": "knobs" });
  const cableList = el("div", { class: "inspector-cables" });
  const panelHost = el("div", { class: "module-panel", "data-test": "module-panel" });
  host.appendChild(el("div", { class: "inspector" }, title, settings, knobs, cableList, panelHost));

  let widgets = new Map();      // knob key -> widget
  let panel = { id: null, dispose: null };

  function renderKnobs() {
    const m = app.patch.module(app.selection.get());
    clear(settings);
    clear(knobs);
    widgets = new Map();
    if (!m) {
      title.textContent = "Nothing selected";
      return;
    }
    const info = app.typeInfo(m.type);
    title.textContent = `${(info && info.label) || m.type} · ${m.id}`;
    if (info && Array.isArray(info.engines) && m.type === "fx") {
      const select = el("select", { "data-test": "fx-engine", "aria-label": "Effect" },
        info.engines.map((e) => el("option", { value: e.name }, labelOf(e.name))));
      select.value = m.fxEngine || info.defaultEngine;
      select.addEventListener("change", () => app.patch.update(m.id, { fxEngine: select.value }));
      settings.appendChild(el("label", { class: "setting" }, el("span", {}, "Effect"), select));
    }
    for (const param of app.knobsOf(m)) {
      const value = m.params && typeof m.params[param.key] === "number" ? m.params[param.key] : param.default;
      const widget = knob({ param, value, onChange: (v, gesture) => app.patch.setParam(m.id, param.key, v, { gesture }) });
      widgets.set(param.key, widget);
      knobs.appendChild(widget.node);
    }
  }

  function renderCables() {
    clear(cableList);
    const id = app.selection.get();
    const touching = app.patch.cables().filter((c) => c.fromAct === id || c.toAct === id);
    if (!id || touching.length === 0)
      return;
    cableList.appendChild(el("h3", {}, "Cables"));
    for (const c of touching) {
      const row = el("div", { class: `cable-row cable-${c.kind}`, "data-test": `cable-row-${c.id}` },
        el("span", { class: "cable-ends" }, `${c.fromAct} → ${c.toAct}`, c.kind === "mod" ? "" : ` (${c.kind})`));
      if (c.kind === "mod") {
        const source = app.patch.module(c.fromAct);
        const from = el("select", { "aria-label": "Source", "data-test": `cable-source-${c.id}` },
          el("option", { value: "" }, "Output"),
          app.knobsOf(source).map((p) => el("option", { value: p.key }, p.label || labelOf(p.key))));
        from.value = c.fromParam || "";
        from.addEventListener("change", () => app.patch.updateCable(c.id, { fromParam: from.value }));
        row.appendChild(from);
        const target = app.patch.module(c.toAct);
        const select = el("select", { "aria-label": "Target knob", "data-test": `cable-param-${c.id}` },
          app.knobsOf(target).map((p) => el("option", { value: p.key }, p.label || labelOf(p.key))));
        select.value = c.toParam;
        select.addEventListener("change", () => app.patch.updateCable(c.id, { toParam: select.value }));
        row.appendChild(select);
        row.appendChild(slider({ min: -1, max: 1, step: 0.01, value: Number(c.depth ?? 0.35), label: "Depth", test: `cable-depth-${c.id}`,
          onChange: (v, gesture) => { if (gesture === "end" || gesture === undefined) app.patch.updateCable(c.id, { depth: v }); } }));
      }
      row.appendChild(el("button", { class: "remove", title: "Remove the cable", "data-test": `cable-remove-${c.id}`,
                                      onclick: () => app.patch.disconnect(c.id) }, "Remove"));
      cableList.appendChild(row);
    }
  }

  /** A module's panel stays mounted while its module stays selected: it follows the patch itself. */
  function mountPanel() {
    const id = app.selection.get();
    const m = app.patch.module(id);
    const mount = m ? app.modulePanel(m.type) : null;
    if (panel.id === id && (panel.dispose !== null || !mount) && panel.type === (m && m.type))
      return;
    if (typeof panel.dispose === "function")
      panel.dispose();
    clear(panelHost);
    panel = { id, type: m && m.type, dispose: null };
    if (mount) {
      try {
        panel.dispose = mount(panelHost, app, id) || (() => {});
      } catch (error) {
        app.status(`The ${m.type} panel failed: ${error.message}`, "error");
      }
    }
  }

  function refresh() {
    renderKnobs();
    renderCables();
    mountPanel();
  }

  app.selection.subscribe(refresh);
  app.onPanelsChanged(() => mountPanel());
  app.patch.subscribe((change) => {
    const id = app.selection.get();
    if (change.kind === "param") {
      const m = app.patch.module(id);
      if (change.id === id && m && widgets.has(change.key))
        widgets.get(change.key).setValue(m.params[change.key]);
      return;
    }
    if (change.kind === "load" || change.id === id || change.kind === "cable")
      refresh();
  });
  refresh();
}
