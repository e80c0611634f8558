// Updates drawer: the installed and latest versions, release notes, check, download with its
// progress, automatic checks, and the download page opened in the user's browser.
import { useDrawerStyles, button, el, fill, input, section, statusLine, guarded } from "./drawer-kit.js";

function progressText(info) {
  const percent = Math.round(Math.max(0, Math.min(1, Number(info.downloadProgress) || 0)) * 100);
  const total = Number(info.totalDownloadBytes);
  return total > 0 ? `${percent}% of ${(total / 1048576).toFixed(1)} MB` : `${(Number(info.downloadedBytes) / 1048576 || 0).toFixed(1)} MB`;
}

/** What the page may say of the newest version: news the service keeps, a check running, or what the
    last check found; "Up to date" only when that check reached the server. */
export function latestText(info, reached) {
  if (info.updateAvailable)
    return `Available: ${info.latestLabel || info.latestVersion}`;
  if (info.checkingUpdates)
    return "Checking…";
  if (reached === true)
    return "Up to date";
  return reached === false ? "Not known: the last check did not reach the server" : "Not checked yet";
}

export function mountUpdates(host, app) {
  const status = statusLine("updates-status");
  const version = el("p", { "data-test": "updates-version" });
  const latest = el("p", { "data-test": "updates-latest" });
  const notes = el("pre", { class: "release-notes", "data-test": "updates-notes" });
  const progress = el("progress", { max: 1, value: 0, "data-test": "updates-progress" });
  const auto = input("Check automatically", "updates-auto", { type: "checkbox" });
  let downloadUrl = "";
  // Whether the last check this page asked for reached the server: null before any. The update
  // object cannot say whether a check got through, so only such an answer may say "Up to date".
  let reached = null;

  const show = (info) => {
    if (!info || typeof info !== "object")
      return;
    fill(version, `Installed ${info.versionLabel || `v${info.appVersion} (Build ${info.appBuild})`}`);
    fill(latest, latestText(info, reached));
    fill(notes, info.releaseNotes || "");
    auto.field.checked = !!info.autoCheckUpdates;
    progress.value = Math.max(0, Math.min(1, Number(info.downloadProgress) || 0));
    if (info.downloadingUpdate)
      fill(status, `Downloading ${progressText(info)}`);
    downloadUrl = info.updateDownloadUrl || "";
  };

  auto.field.addEventListener("change", guarded(app, "Automatic checks",
    async () => show(await app.call("setAutoCheckUpdates", auto.field.checked))));
  const check = button("Check now", "updates-check", guarded(app, "Update check", async () => {
    fill(status, "Checking…");
    const result = await app.call("checkForUpdates");
    if (!result)
      return;
    reached = result.reachable === true;
    fill(status, reached ? (result.updateAvailable ? `Version ${result.latestVersion} is available` : "Up to date") : `Not reachable: ${result.errorMessage}`);
    show(result.state);
  }));
  const download = button("Download", "updates-download", guarded(app, "Download", async () => {
    fill(status, "Downloading…");
    const result = await app.call("startUpdateDownload");
    if (!result)
      return;
    fill(status, result.success ? `Downloaded to ${result.filePath}` : result.cancelled ? "Download cancelled" : `Download failed: ${result.errorMessage}`);
    show(result.state);
  }));
  const cancel = button("Cancel", "updates-cancel", guarded(app, "Cancel download", () => app.call("cancelUpdateDownload")));
  const page = button("Download page", "updates-link", guarded(app, "Link", async () => {
    // The native opens only web addresses; an empty one answers false and opens nothing.
    if (await app.call("openExternalUrl", downloadUrl) !== true)
      fill(status, "No download page to open");
  }));

  const token = app.on("updateInfoChanged", show);
  guarded(app, "Update state", async () => show(await app.call("getUpdateInfo")))();

  host.append(section("Updates", version, latest, auto.row, check, download, cancel, progress, page, notes), status);
  return () => app.off(token);
}

/** News reach the status line whatever drawer is open, once per version. */
function announceUpdates(app) {
  let announced = "";
  app.on("updateInfoChanged", (info) => {
    if (info && info.updateAvailable && info.latestVersion !== announced) {
      announced = info.latestVersion;
      app.status(`Sulvo ${info.latestLabel || info.latestVersion} is available: see Updates`);
    }
  });
}

export function register(app) {
  useDrawerStyles(app);
  announceUpdates(app);
  app.registerDrawerPanel("updates", "Updates", mountUpdates);
}
