// Patch files drawer: what an export would carry, export with or without the deck audio, import of
// a patch file or pack, and a file opened from outside the editor.
import { useDrawerStyles, button, el, fill, input, section, statusLine, guarded, fetchDocument, parseOr } from "./drawer-kit.js";
import { rememberImportedPatch, libraryChanged } from "./library.js";

/** Takes the pending import document: a patch, or a pack-install result. The bridge hands it over once. */
async function takeImport(app, fileName) {
  const imported = parseOr(await fetchDocument("__sulvo/imported-act.json"), null);
  if (!imported || typeof imported !== "object" || Array.isArray(imported))
    return "The file held no patch";
  if (imported.__sulvoPackInstalled === true) {
    libraryChanged();
    return `Installed pack ${(imported.pack || {}).name} (${(imported.patches || []).length} patches)`;
  }
  app.patch.loadRecord(imported);
  await rememberImportedPatch(app, imported, fileName || imported.name);
  return `Imported ${fileName || imported.name || "a patch"}`;
}

/** A file opened with the application while the page runs, or before it was ready. */
function watchExternalFiles(app) {
  const take = guarded(app, "Opened file", async () => {
    const fileName = await app.call("consumePendingExternalSulvo");
    if (typeof fileName === "string" && fileName)
      app.status(await takeImport(app, fileName));
  });
  app.on("externalSulvoOpened", take);
  take();
}

export function mountFiles(host, app) {
  const status = statusLine("files-status");
  const summary = el("output", { "data-test": "files-summary" });
  const name = input("File name", "files-name", { type: "text", value: "sulvo-patch.sulvo" });
  const bundle = input("Include deck audio", "files-bundle", { type: "checkbox", checked: true });
  const patchText = () => JSON.stringify(app.patch.toRecord());

  const inspect = button("Inspect", "files-inspect", guarded(app, "Inspect", async () => {
    const s = await app.call("inspectExportBundle", patchText());
    fill(summary, s ? `${s.audioCount} audio files, ${(s.totalBytes / 1048576).toFixed(1)} MB, ${s.missingCount} missing` : "");
  }));
  const exportFile = button("Export…", "files-export", guarded(app, "Export", async () => {
    const result = await app.call("exportActFile", name.field.value, patchText(), bundle.field.checked);
    fill(status, result && result.fileName ? `Exported ${result.fileName} with ${result.bundledAudioCount} audio files` : "Not exported");
  }));
  const importFile = button("Import…", "files-import", guarded(app, "Import", async () => {
    const answer = await app.call("importActFile");
    // A file refused for what it holds comes back with the reason.
    fill(status, answer === true ? await takeImport(app) : (answer && typeof answer.error === "string" ? answer.error : "Nothing imported"));
  }));

  host.append(
    section("Export", name.row, bundle.row, inspect, summary, exportFile),
    section("Import", importFile),
    status);
}

export function register(app) {
  useDrawerStyles(app);
  watchExternalFiles(app);
  app.registerDrawerPanel("files", "Files", mountFiles);
}
