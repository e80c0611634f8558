// Patch files drawer: what an export would carry, export with or without the deck audio, import of
// a patch file or pack, and a file opened from outside the editor.
import { useDrawerStyles, button, el, fill, input, section, statusLine, showStatus, guarded, fetchDocument } from "./drawer-kit.js";
import { rememberImportedPatch, libraryChanged, unknownTypesNote } from "./library.js";
import { parsePatchText } from "../patch.js";

/** Takes the pending import document: a patch, or a pack-install result. The bridge hands it over
    once. The open dialog does not tell the page which file the user chose; a file opened from
    outside comes with its name. Answers { text, kind } for the user. */
async function takeImport(app, fileName) {
  const name = fileName || "the chosen file";
  const parsed = parsePatchText(await fetchDocument("__sulvo/imported-act.json"));
  const imported = parsed.record;
  if (parsed.reason === undefined && imported && imported.__sulvoPackInstalled === true) {
    libraryChanged();
    return { text: `Installed pack ${(imported.pack || {}).name} (${(imported.patches || []).length} patches)`, kind: "info" };
  }
  const verdict = parsed.reason === undefined ? app.patch.importRecord(imported) : parsed;
  if (verdict.reason !== undefined)
    return { text: `Could not import ${name}: ${verdict.reason}. The patch is unchanged`, kind: "error" };
  await rememberImportedPatch(app, imported, fileName || imported.name);
  return { text: `Imported ${fileName || imported.name || "a patch"}${unknownTypesNote(verdict.unknownTypes)}`, kind: verdict.unknownTypes.length ? "error" : "info" };
}

/** A file opened with the application while the page runs, or before it was ready. */
function watchExternalFiles(app) {
  const take = guarded(app, "Opened file", async () => {
    const fileName = await app.call("consumePendingExternalSulvo");
    if (typeof fileName === "string" && fileName) {
      const { text, kind } = await takeImport(app, fileName);
      app.status(text, kind);
    }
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
    showStatus(status, result && result.fileName ? `Exported ${result.fileName} with ${result.bundledAudioCount} audio files` : "Not exported");
  }));
  const importFile = button("Import…", "files-import", guarded(app, "Import", async () => {
    const answer = await app.call("importActFile");
    // A file refused for what it holds comes back with the reason.
    const refusal = answer && typeof answer.error === "string" ? { text: answer.error, kind: "error" } : null;
    const { text, kind } = answer === true ? await takeImport(app) : refusal || { text: "Nothing imported", kind: "info" };
    showStatus(status, text, kind);
    if (kind === "error")
      app.status(text, kind);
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
