// Hosted plug-ins: the drawer scans and lists the installed plug-ins; the panel of a "plugin"
// module loads one, opens its window, maps and moves its parameters, learns touched ones, keeps
// its state in the patch and auditions the active chord through it.
import { useDrawerStyles, button, el, fill, input, section, select, statusLine, guarded, fetchDocument, parseOr } from "./drawer-kit.js";

const maxMapped = 8;   // the engine keeps at most eight mapped parameters per module

/** One plug-in as text: name, maker and format come from whoever built the plug-in. */
function describe(plugin) {
  return `${plugin.name} — ${plugin.manufacturer} (${plugin.format}${plugin.isInstrument ? ", instrument" : ""})`;
}

async function readList(app) {
  const list = await app.call("getPluginList");
  return Array.isArray(list) ? list : [];
}

export function mountPluginDrawer(host, app) {
  const status = statusLine("plugins-scan-status");
  const list = el("ul", { class: "plugin-list", "data-test": "plugins-list" });

  const showList = (plugins) => fill(list, plugins.map((p) =>
    el("li", { "data-test": "plugin-entry", title: p.id }, describe(p))));
  const refresh = guarded(app, "Plug-in list", async () => showList(await readList(app)));

  const token = app.on("pluginScanProgress", (p) => {
    if (!p || typeof p !== "object")
      return;
    fill(status, `${p.done ? "Scan finished" : p.status} · ${p.count} found`);
    if (p.refreshList) {
      // The virtual document carries the same list; reading it keeps the scan's refreshes off the natives.
      fetchDocument("__sulvo/plugin-list.json").then((text) => showList(parseOr(text, [])));
    }
  });
  const scan = button("Scan plug-ins", "plugins-scan", guarded(app, "Scan", async () => {
    fill(status, "Scanning…");
    await app.call("scanPlugins");
  }));

  refresh();
  host.append(section("Installed plug-ins", scan, status, list));
  return () => app.off(token);
}

function parameterRow(app, moduleId, parameter, mapped, onMapChange) {
  const slider = input(parameter.name, `plugin-param-${parameter.index}`,
    { type: "range", min: 0, max: 1, step: 0.001, value: Number(parameter.value) || 0 },
    guarded(app, "Plug-in parameter", (v) => app.call("setPluginParam", moduleId, parameter.index, Number(v))));
  const map = input("map", `plugin-map-${parameter.index}`, { type: "checkbox", checked: mapped },
    (on) => onMapChange(parameter.index, on));
  return el("div", { class: "plugin-param" }, slider.row, map.row);
}

export function mountPluginModule(host, app, moduleId) {
  const status = statusLine("plugin-status");
  const module = () => app.patch.module(moduleId) || {};
  const choice = select("Plug-in", "plugin-choice", []);
  const params = el("div", { class: "plugin-params", "data-test": "plugin-params" });
  const touched = el("output", { "data-test": "plugin-touched" });

  const setMapped = guarded(app, "Mapped parameters", async (index, on) => {
    const current = Array.isArray(module().pluginMappedParams) ? module().pluginMappedParams : [];
    const next = on ? [...new Set([...current, index])].slice(0, maxMapped) : current.filter((i) => i !== index);
    await app.call("setPluginMappedParams", moduleId, next);
    app.patch.update(moduleId, { pluginMappedParams: next });
  });
  const showParameters = (parameters) => {
    const mapped = module().pluginMappedParams || [];
    fill(params, (Array.isArray(parameters) ? parameters : []).map((p) =>
      parameterRow(app, moduleId, p, mapped.includes(p.index), setMapped)));
  };

  const load = button("Load", "plugin-load", guarded(app, "Load plug-in", async () => {
    const pluginId = choice.field.value;
    if (!pluginId)
      return;
    fill(status, "Loading…");
    const result = await app.call("loadPlugin", moduleId, pluginId, module().pluginStateBase64 || "");
    if (!result || !result.ok) {
      fill(status, `Not loaded: ${result && result.error ? result.error : "no answer"}`);
      return;
    }
    fill(status, `Loaded ${result.name}`);
    app.patch.update(moduleId, { pluginId, pluginName: result.name, pluginManufacturer: result.manufacturer,
                                 pluginFormat: result.format, pluginIsInstrument: !!result.isInstrument });
    showParameters(result.parameters);
  }));
  const editor = button("Open window", "plugin-editor", guarded(app, "Plug-in window", async () => {
    const result = await app.call("openPluginEditor", moduleId);
    fill(status, result && result.ok ? "Window open" : `No window: ${result && result.error ? result.error : "no answer"}`);
  }));
  const learn = input("Learn touched", "plugin-learn", { type: "checkbox" },
    guarded(app, "Learn", (on) => app.call("setPluginParamLearnModule", on ? moduleId : "")));
  const keepState = button("Keep state", "plugin-keep-state", guarded(app, "Plug-in state", async () => {
    const state = await app.call("getPluginState", moduleId);
    app.patch.update(moduleId, { pluginStateBase64: typeof state === "string" ? state : "" });
    // The virtual document serves the same state; reading both shows the saved size either way.
    const served = await fetchDocument(`__sulvo/plugin-state/${encodeURIComponent(moduleId)}`);
    fill(status, state ? `State kept (${served.length} characters)` : "No plug-in state");
  }));
  const audition = button("Audition chord", "plugin-audition", guarded(app, "Audition",
    () => app.call("auditionPluginChord", moduleId)));

  // While learning, a parameter moved in the plug-in's own window joins the mapped ones.
  const token = app.on("pluginParamTouched", (p) => {
    if (!p || p.moduleId !== moduleId)
      return;
    fill(touched, `${p.name} = ${p.text}`);
    const mapped = module().pluginMappedParams || [];
    if (learn.field.checked && Number.isInteger(p.index) && !mapped.includes(p.index) && mapped.length < maxMapped) {
      setMapped(p.index, true);
      const box = params.querySelector(`[data-test="plugin-map-${p.index}"]`);
      if (box)
        box.checked = true;
    }
  });

  guarded(app, "Plug-in list", async () => {
    const plugins = await readList(app);
    fill(choice.field, el("option", { value: "" }, "—"), plugins.map((p) => el("option", { value: p.id }, describe(p))));
    if (module().pluginId)
      choice.field.value = module().pluginId;
  })();

  host.append(section("Hosted plug-in", choice.row, load, editor, audition, learn.row, keepState, touched, params, status));
  return () => app.off(token);
}

export function register(app) {
  useDrawerStyles(app);
  app.registerDrawerPanel("plugins", "Plug-ins", mountPluginDrawer);
  app.registerModulePanel("plugin", mountPluginModule);
}
