// The page's one shared object: the bridge's natives and events, the catalogue, the patch, the
// selection, the last telemetry and the places where panels plug in. Panels code against this
// object only, so none of them reaches into another.
import { PatchModel } from "./patch.js";
import { knobsOf } from "./catalogue.js";

/** A tiny observable value for state that several parts of the page watch. */
function observable(initial) {
  let value = initial;
  const listeners = new Set();
  return {
    get: () => value,
    set(next) {
      if (next === value)
        return;
      value = next;
      for (const fn of [...listeners])
        fn(value);
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

/**
 * bridge: { getNativeFunction(name), addEventListener(name, fn), removeEventListener(token) },
 * the page's bridge module or a stand-in for tests.
 */
export function createApp({ bridge, catalogue }) {
  const natives = new Map();
  const modulePanels = new Map();
  const drawerPanels = [];
  const panelListeners = new Set();
  const styles = new Set();
  const statusListeners = new Set();
  let callsInFlight = 0;
  let quietWaiters = [];
  const callEnded = () => {
    if (--callsInFlight === 0)
      for (const resolve of quietWaiters.splice(0))
        resolve();
  };

  const app = {
    catalogue,
    telemetry: null,

    call(name, ...args) {
      if (!natives.has(name))
        natives.set(name, bridge.getNativeFunction(name));
      ++callsInFlight;
      const answer = natives.get(name)(...args);
      answer.then(callEnded, callEnded);
      return answer;
    },

    /** Resolves once every native called so far, and any the edits of this turn call, has
        answered: the page's edits have then reached the plug-in. */
    async settled() {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (callsInFlight > 0)
        await new Promise((resolve) => quietWaiters.push(resolve));
    },

    on(event, handler) { return bridge.addEventListener(event, handler); },
    off(token) { bridge.removeEventListener(token); },

    /** The catalogue's row of a type, or null for a type it does not list. */
    typeInfo(type) { return catalogue.modules.find((m) => m.type === type) || null; },

    /** The knobs a module shows, from the catalogue (an effect's follow its algorithm). */
    knobsOf(module) { return module ? knobsOf(app.typeInfo(module.type), module) : []; },

    registerModulePanel(type, mount) {
      modulePanels.set(type, mount);
      for (const fn of [...panelListeners])
        fn({ kind: "module", type });
    },
    modulePanel(type) { return modulePanels.get(type) || null; },

    registerDrawerPanel(id, title, mount) {
      drawerPanels.push({ id, title: String(title), mount });
      for (const fn of [...panelListeners])
        fn({ kind: "drawer", id });
    },
    drawerPanels() { return [...drawerPanels]; },
    onPanelsChanged(fn) {
      panelListeners.add(fn);
      return () => panelListeners.delete(fn);
    },

    /** A line for the user; text always goes in as text. */
    status(text, kind = "info") {
      for (const fn of [...statusListeners])
        fn({ text: String(text), kind: kind === "error" ? "error" : "info" });
    },
    onStatus(fn) {
      statusListeners.add(fn);
      return () => statusListeners.delete(fn);
    },

    useStyles(url) {
      const href = new URL(url, document.baseURI).href;
      if (styles.has(href))
        return;
      styles.add(href);
      const link = document.createElement("link");
      link.setAttribute("rel", "stylesheet");
      link.setAttribute("href", href);
      document.head.appendChild(link);
    },
  };

  app.selection = observable(null);
  app.patch = new PatchModel({ catalogue, call: (name, ...args) => app.call(name, ...args).catch((error) => app.status(`${name}: ${error.message}`, "error")) });
  app.patch.subscribe((change) => {
    const selected = app.selection.get();
    if (selected && !app.patch.module(selected))
      app.selection.set(null);
    if (change.kind === "load" && selected && !app.patch.module(selected))
      app.selection.set(null);
  });
  // A message stays until the next edit that worked: an old refusal must not read as the current state.
  let statusShown = false;
  app.onStatus(({ text }) => { statusShown = text !== ""; });
  app.patch.subscribe(() => {
    if (statusShown)
      app.status("");
  });
  app.on("telemetry", (payload) => { app.telemetry = payload; });
  return app;
}
