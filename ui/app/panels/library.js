// Library drawer: saved patches, favourites, imported patches, global MIDI mappings, installed
// packs and the last session. The documents are the page's own JSON; the plug-in stores them as text.
import { currentMappings, useMappings } from "./midi.js";
import { useDrawerStyles, button, el, fill, input, section, statusLine, showStatus, guarded, fetchDocument, parseOr } from "./drawer-kit.js";

const changed = "sulvo-library-changed";
const sessionDelayMs = 1500;   // one write per burst of edits, not one per knob step

/** The saved patches. The native answers "[]" for a library past 64 KiB as for an empty one, and
    the next save would write over the large one: that answer is checked against the document,
    which is served whole. */
async function readSavedPatches(app) {
  let text = await app.call("loadSavedActs");
  if (typeof text !== "string" || text.trim() === "" || text.trim() === "[]")
    text = await fetchDocument("__sulvo/saved-patches.json");
  const list = parseOr(text, []);
  return Array.isArray(list) ? list : [];
}

async function readList(path) {
  const list = parseOr(await fetchDocument(path), []);
  return Array.isArray(list) ? list : [];
}

/** Saves a library document and reports a refused write. */
async function store(app, native, value) {
  const ok = await app.call(native, JSON.stringify(value, null, 2));
  if (ok !== true)
    app.status(`The library could not be written (${native})`, "error");
  return ok === true;
}

/** Adds an imported patch to the library's imported list; other panels call this after an import. */
export async function rememberImportedPatch(app, patch, name) {
  const imported = await readList("__sulvo/imported-patches.json");
  imported.push({ id: `imported-${Date.now().toString(36)}`, name: name || patch.name || "Imported patch", importedAt: Date.now(), patch });
  await store(app, "saveImportedPatches", imported);
  document.dispatchEvent(new CustomEvent(changed));
}

/** The warning for module types this page does not know: they are kept, but have no ports here. */
export function unknownTypesNote(types) {
  return types.length ? `; unknown module types kept without ports: ${types.join(", ")}` : "";
}

/** Tells the library that packs or documents changed on disk (after a pack installation). */
export function libraryChanged() {
  document.dispatchEvent(new CustomEvent(changed));
}

function patchRow(test, label, onLoad, ...more) {
  return el("li", { "data-test": test }, el("span", { class: "library-name" }, label),
    button("Load", `${test}-load`, onLoad), ...more);
}

export function mountLibrary(host, app) {
  const status = statusLine("library-status");
  const saved = el("ul", { "data-test": "library-saved" });
  const imported = el("ul", { "data-test": "library-imported" });
  const mappings = el("ul", { "data-test": "library-mappings" });
  const packs = el("ul", { "data-test": "library-packs" });
  const name = input("Name", "library-save-name", { type: "text", value: "My patch" });
  let favourites = [];

  // A library entry is loaded as one undo step; one that is not a patch leaves the patch alone.
  const loadPatch = (patch, label) => {
    const verdict = app.patch.importRecord(patch);
    const refused = verdict.reason !== undefined;
    const text = refused ? `Could not load ${label}: ${verdict.reason}. The patch is unchanged` : `Loaded ${label}${unknownTypesNote(verdict.unknownTypes)}`;
    const kind = refused || verdict.unknownTypes.length ? "error" : "info";
    showStatus(status, text, kind);
    if (kind === "error")
      app.status(text, kind);
  };

  const showSaved = (list) => fill(saved, list.map((entry) => {
    const star = button(favourites.includes(entry.id) ? "★" : "☆", "library-favourite", guarded(app, "Favourite", async () => {
      favourites = favourites.includes(entry.id) ? favourites.filter((f) => f !== entry.id) : [...favourites, entry.id];
      await store(app, "saveFavorites", favourites);
      refresh();
    }));
    const forget = button("Delete", "library-saved-delete", guarded(app, "Delete patch", async () => {
      const kept = (await readSavedPatches(app)).filter((e) => e.id !== entry.id);
      if (await store(app, "saveSavedActs", kept))
        showStatus(status, `Deleted ${entry.name}`);
      refresh();
    }));
    return patchRow("library-saved-entry", String(entry.name), () => loadPatch(entry.patch, entry.name), star, forget);
  }));

  const showPacks = (list) => fill(packs, list.map((pack) => el("li", { class: "library-pack", "data-test": "library-pack" },
    el("span", { class: "library-name", "data-test": "library-pack-name" }, String(pack.name)),
    el("span", { class: "library-meta" }, ` ${pack.author || ""} ${pack.version || ""}`),
    button("Delete", "library-pack-delete", guarded(app, "Delete pack", async () => {
      const ok = await app.call("deleteInstalledPack", pack.id);
      showStatus(status, ok ? `Deleted ${pack.name}` : `Could not delete ${pack.name}`);
      refresh();
    })),
    el("ul", {}, (Array.isArray(pack.patches) ? pack.patches : []).map((patch) =>
      patchRow("library-pack-patch", String(patch.name), () => loadPatch(patch, patch.name)))))));

  const showMappings = (list) => fill(mappings, list.map((m, i) => el("li", { "data-test": "library-mapping" },
    `CC ${m.cc} ch ${m.channel || "any"} → ${m.actId}.${m.paramId} `,
    button("Remove", "library-mapping-remove", guarded(app, "Remove mapping", async () => {
      await store(app, "saveGlobalMidiMappings", list.filter((_, j) => j !== i));
      refresh();
    })))));

  const refresh = guarded(app, "Library", async () => {
    favourites = parseOr(await fetchDocument("__sulvo/favorites.json"), []);
    if (!Array.isArray(favourites))
      favourites = [];
    const list = await readSavedPatches(app);
    // Favourites first, each group in saving order.
    showSaved([...list.filter((e) => favourites.includes(e.id)), ...list.filter((e) => !favourites.includes(e.id))]);
    fill(imported, (await readList("__sulvo/imported-patches.json")).map((entry) =>
      patchRow("library-imported-entry", String(entry.name), () => loadPatch(entry.patch, entry.name))));
    showMappings(await readList("__sulvo/midi-mappings.json"));
    showPacks(await readList("__sulvo/installed-packs.json"));
  });

  const save = button("Save patch", "library-save", guarded(app, "Save patch", async () => {
    const list = await readSavedPatches(app);
    const label = name.field.value.trim() || "Untitled";
    list.push({ id: `patch-${Date.now().toString(36)}-${list.length}`, name: label, savedAt: Date.now(), patch: app.patch.toRecord() });
    if (await store(app, "saveSavedActs", list))
      showStatus(status, `Saved ${label}`);
    refresh();
  }));
  const applyMappings = button("Use global mappings", "library-mappings-apply", guarded(app, "Mappings", async () => {
    await useMappings(app, await readList("__sulvo/midi-mappings.json"));
    showStatus(status, "The global mappings are in use");
  }));
  const keepMappings = button("Keep current as global", "library-mappings-keep", guarded(app, "Mappings", async () => {
    if (await store(app, "saveGlobalMidiMappings", currentMappings()))
      showStatus(status, "The current mappings are the global ones now");
    refresh();
  }));
  const restore = button("Restore last session", "library-last-session", guarded(app, "Last session", async () => {
    const record = await previousSession(app);
    if (record && typeof record === "object" && !Array.isArray(record))
      loadPatch(record, "the last session");
    else
      showStatus(status, "No last session");
  }));

  document.addEventListener(changed, refresh);
  refresh();

  host.append(
    section("Saved patches", name.row, save, saved),
    section("Imported patches", imported),
    section("Packs", packs),
    section("Global MIDI mappings", applyMappings, keepMappings, mappings),
    section("Session", restore),
    status);
  return () => document.removeEventListener(changed, refresh);
}

const sessions = new WeakMap();   // app -> promise of the session the page found at boot

/** The session of the last time the editor was open, as read at boot before this one is written. */
function previousSession(app) {
  return sessions.get(app) || Promise.resolve(null);
}

/** The session is read once at boot, then written after edits settle, so a closed host loses little. */
function keepLastSession(app) {
  const found = fetchDocument("__sulvo/last-session.json").then((text) => parseOr(text, null), () => null);
  sessions.set(app, found);
  let sessionTimer = 0;
  app.patch.subscribe(() => {
    clearTimeout(sessionTimer);
    sessionTimer = setTimeout(guarded(app, "Last session", async () => {
      await found;   // the earlier session is kept in memory before the file is replaced
      await app.call("saveLastSession", JSON.stringify(app.patch.toRecord()));
    }), sessionDelayMs);
  });
}

export function register(app) {
  useDrawerStyles(app);
  keepLastSession(app);
  app.registerDrawerPanel("library", "Library", mountLibrary);
}
