// Boots the page: the catalogue, the app object, the shell's parts and the panels; the theme from
// the system; the host's saved patch; then "uiReady" once and "uiHeartbeat" every 2 s, which keep
// the plug-in's watchdog from reloading the page.
import * as bridge from "../sulvo-bridge.js";
import { loadCatalogue } from "./catalogue.js";
import { createApp } from "./app.js";
import { el, clear } from "./dom.js";
import { mountCanvas, mountPalette } from "./canvas.js";
import { mountInspector } from "./inspector.js";
import { registerPanels } from "./panels/index.js";

const heartbeatMs = 2000;

function applyTheme(theme) {
  const light = theme === "light";
  document.documentElement.classList.toggle("theme-light", light);
  const logo = document.querySelector(".logo");
  if (logo)
    logo.setAttribute("src", light ? "assets/sulvo-logo-light.png" : "assets/sulvo-logo.png");
}

function mountStatus(host, app) {
  app.onStatus(({ text, kind }) => {
    host.textContent = text;
    host.title = text;   // the bar may cut a long message short
    host.className = `status status-${kind}`;
  });
}

function mountHistory(host, app) {
  const undo = el("button", { "data-test": "undo", title: "Undo (Ctrl+Z)", onclick: () => app.patch.undo() }, "Undo");
  const redo = el("button", { "data-test": "redo", title: "Redo (Ctrl+Shift+Z)", onclick: () => app.patch.redo() }, "Redo");
  const show = () => {
    undo.disabled = !app.patch.canUndo();
    redo.disabled = !app.patch.canRedo();
  };
  app.patch.subscribe(show);
  host.append(undo, redo);
  show();
}

/** Drawer tabs appear as panels register; a panel mounts the first time its tab opens. */
function mountDrawer(tabs, body, app) {
  const mounted = new Map();
  let open = null;
  const select = (id) => {
    open = open === id ? null : id;
    for (const [panelId, section] of mounted)
      section.hidden = panelId !== open;
    body.parentElement.classList.toggle("open", open !== null);
    if (open !== null && !mounted.has(open)) {
      const panel = app.drawerPanels().find((p) => p.id === open);
      const section = el("section", { class: "drawer-panel", "data-test": `drawer-${open}` });
      body.appendChild(section);
      mounted.set(open, section);
      try {
        panel.mount(section, app);
      } catch (error) {
        app.status(`The ${panel.title} panel failed: ${error.message}`, "error");
      }
    }
    for (const tab of tabs.children)
      tab.classList.toggle("active", tab.getAttribute("data-panel") === open);
  };
  const renderTabs = () => {
    clear(tabs);
    for (const p of app.drawerPanels())
      tabs.appendChild(el("button", { class: "drawer-tab", "data-panel": p.id, "data-test": `drawer-tab-${p.id}`, onclick: () => select(p.id) }, p.title));
  };
  app.onPanelsChanged(renderTabs);
  renderTabs();
}

// At boot the host's stored patch is read as a document, beside the page's other files; after a
// host restore the native answers, so the page reads the state the host has only just set.
async function readHostPatchText(app, fromDocument) {
  if (fromDocument) {
    try {
      const response = await fetch("__sulvo/host-patch-state.json", { cache: "no-store" });
      if (response.ok)
        return await response.text();
    } catch {
      // the native answers the same text
    }
  }
  return app.call("getHostPatchState");
}

async function restoreHostPatch(app, { fromDocument = false } = {}) {
  const text = await readHostPatchText(app, fromDocument);
  if (typeof text !== "string" || text.trim() === "")
    return;
  try {
    app.patch.loadRecord(JSON.parse(text), { sync: false });
  } catch {
    app.status("The host's saved patch could not be read", "error");
  }
}

async function boot() {
  const params = new URLSearchParams(location.search);
  applyTheme(params.get("osTheme"));

  let catalogue;
  try {
    catalogue = await loadCatalogue();
  } catch (error) {
    catalogue = { modules: [] };
    document.getElementById("status").textContent = error.message;
  }
  const app = createApp({ bridge, catalogue });
  window.sulvo = app;     // for the tours and for anyone debugging the page in a browser
  app.transportHost = document.getElementById("transport");   // the top bar's place for transport controls

  mountStatus(document.getElementById("status"), app);
  mountHistory(document.getElementById("history"), app);
  const canvas = mountCanvas(document.getElementById("canvas"), app);
  mountPalette(document.getElementById("palette"), app, canvas.addModule);
  mountInspector(document.getElementById("inspector"), app);
  mountDrawer(document.getElementById("drawer-tabs"), document.getElementById("drawer-body"), app);

  app.on("osThemeChanged", applyTheme);
  app.on("hostPatchStateRestored", () => restoreHostPatch(app).catch((e) => app.status(e.message, "error")));
  app.call("getOsTheme").then(applyTheme, () => {});
  app.call("getHostInfo").then((info) => {
    document.documentElement.classList.toggle("is-fx", !!(info && info.isFx));
  }, () => {});

  try {
    registerPanels(app);
  } catch (error) {
    app.status(`A panel failed to start: ${error.message}`, "error");
  }
  try {
    await restoreHostPatch(app, { fromDocument: true });
  } catch (error) {
    app.status(error.message, "error");
  }
  return app;
}

boot().finally(() => {
  bridge.getNativeFunction("uiReady")().then(() => {
    document.documentElement.setAttribute("data-ready", "true");
    document.getElementById("veil").classList.add("gone");
  });
  setInterval(() => bridge.getNativeFunction("uiHeartbeat")(), heartbeatMs);
});
