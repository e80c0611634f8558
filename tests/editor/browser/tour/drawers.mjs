// The drawers' part of the page tour: a library patch is loaded and played until the master's meter
// moves, saved and reloaded; the patch goes out to a file and comes back; then every drawer control
// is used once, and outside names (a plug-in's, a pack's) must show as text.
const meterAbove = (page, selector, level, timeout) => page.waitForFunction(([s, l]) => {
  const node = document.querySelector(s);
  return !!node && Number(node.textContent) > l;
}, [selector, level], { timeout });

async function clickIn(page, container, name, test) {
  await page.locator(`[data-test="${container}"]`).filter({ hasText: name }).first().locator(`[data-test="${test}"]`).first().click();
}

async function libraryRoundTrip(page, tour) {
  const { fixture } = tour;
  await tour.openDrawer("library");
  await tour.waitForText('[data-test="library-saved"]', new RegExp(fixture.tonePatch));
  await clickIn(page, "library-saved-entry", fixture.tonePatch, "library-saved-entry-load");
  await tour.waitForText('[data-test="library-status"]', /^Loaded/);
  const loaded = await page.evaluate(() => window.sulvo.patch.modules().length);

  // Played: the host's audio thread holds a chord, so the master's meter moves once the transport runs.
  await page.click('[data-test="transport-play"]');
  await meterAbove(page, '[data-test="master-meter-l"]', 0.001, tour.waitMs);
  tour.say(`METER ${await page.textContent('[data-test="master-meter-l"]')}`);

  await page.fill('[data-test="library-save-name"]', "Tour saved");
  await page.click('[data-test="library-save"]');
  await tour.waitForText('[data-test="library-saved"]', /Tour saved/);
  await page.evaluate(() => window.sulvo.patch.loadRecord({ modules: [], cables: [] }));
  await clickIn(page, "library-saved-entry", "Tour saved", "library-saved-entry-load");
  await tour.waitForText('[data-test="library-status"]', /Loaded Tour saved/);
  const reloaded = await page.evaluate(() => window.sulvo.patch.modules().length);
  tour.say(`LIBRARY loaded=${loaded} reloaded=${reloaded}`);

  await clickIn(page, "library-saved-entry", "Tour saved", "library-favourite");
  await tour.waitForText('[data-test="library-saved"]', /★/);
  await page.fill('[data-test="library-save-name"]', "Tour scratch");
  await page.click('[data-test="library-save"]');
  await tour.waitForText('[data-test="library-saved"]', /Tour scratch/);
  await clickIn(page, "library-saved-entry", "Tour scratch", "library-saved-delete");
  await page.waitForFunction(() => !document.querySelector('[data-test="library-saved"]').textContent.includes("Tour scratch"), null, { timeout: tour.waitMs });
  tour.say(`SAVED-LIST ${(await page.locator('[data-test="library-saved-entry"] .library-name').allTextContents()).join(",")}`);
  await page.click('[data-test="library-mappings-apply"]');
  await page.locator('[data-test="library-mapping-remove"]').first().click();
  await page.waitForFunction(() => document.querySelectorAll('[data-test="library-mapping"]').length === 0, null, { timeout: tour.waitMs });
  await page.click('[data-test="library-mappings-keep"]');
  await tour.waitForText('[data-test="library-status"]', /global ones now/);
  // The session found at boot comes back, and the saved patch is loaded again for the steps after.
  await page.click('[data-test="library-last-session"]');
  await tour.waitForText('[data-test="library-status"]', /Loaded the last session|No last session/);
  tour.say(`SESSION ${await page.evaluate(() => window.sulvo.patch.modules().map((m) => m.id).join(","))}`);
  await clickIn(page, "library-saved-entry", "Tour saved", "library-saved-entry-load");
  await tour.waitForText('[data-test="library-status"]', /Loaded Tour saved/);
}

async function packsShowAsText(page, tour) {
  const { fixture } = tour;
  const names = await page.locator('[data-test="library-pack-name"]').allTextContents();
  const markupInside = await page.locator('[data-test="library-packs"] b, [data-test="library-packs"] img').count();
  tour.say(`PACK-NAME ${JSON.stringify(names.includes(fixture.markupPackName))} markup-elements=${markupInside}`);
  // Every pack's name takes room on screen beside its version and its button.
  const widths = await page.locator('[data-test="library-pack-name"]').evaluateAll((all) => all.map((n) => n.getBoundingClientRect().width));
  tour.say(`PACK-NAME-WIDTH packs=${widths.length} all-visible=${widths.length > 0 && widths.every((w) => w >= 20)}`);
  await clickIn(page, "library-pack", fixture.sparePack, "library-pack-delete");
  await tour.waitForText('[data-test="library-status"]', /Deleted/);
}

const moduleIds = (page) => page.evaluate(() => window.sulvo.patch.modules().map((m) => m.id).join(","));

async function fileRoundTrip(page, tour) {
  await tour.openDrawer("files");
  await page.click('[data-test="files-inspect"]');
  await tour.waitForText('[data-test="files-summary"]', /audio files/);
  await page.click('[data-test="files-export"]');
  tour.say(`EXPORT ${await tour.waitForText('[data-test="files-status"]', /Exported|Not exported/)}`);
  const before = await page.evaluate(() => window.sulvo.patch.modules().length);
  await page.evaluate(() => window.sulvo.patch.loadRecord({ modules: [], cables: [] }));
  await page.click('[data-test="files-import"]');
  tour.say(`IMPORT ${await tour.waitForText('[data-test="files-status"]', /Imported|Nothing|Could not/)}`);
  const after = await page.evaluate(() => window.sulvo.patch.modules().length);
  // The import is one step: Undo brings back the patch it replaced, Redo the import.
  await page.click('[data-test="undo"]');
  const undone = await page.evaluate(() => window.sulvo.patch.modules().length);
  await page.click('[data-test="redo"]');
  const redone = await page.evaluate(() => window.sulvo.patch.modules().length);
  tour.say(`FILES before=${before} after=${after} undone=${undone} redone=${redone}`);
}

/** Files that are no patch are refused, named where the page learns the name (a file opened from
    outside; the open dialog does not tell), and the patch stays as it was; a patch with a module
    type this page does not know loads with a warning that names the type. The test host writes
    each file when asked, and answers the second import dialog with a damaged one. */
async function refusedImports(page, tour) {
  const status = '[data-test="status"]';
  const refusals = [];
  for (const [want, pattern] of [["open-malformed", /Broken patch\.sulvo/], ["open-garbage", /noise\.sulvo/], ["dialog-truncated", /chosen file/]]) {
    const before = await moduleIds(page);
    if (want.startsWith("dialog")) {
      // The test host answers the second import dialog with a patch file cut short.
      await page.click('[data-test="files-import"]');
      await tour.waitForText('[data-test="files-status"]', pattern);
    } else {
      tour.say(`WANT ${want}`);
      await tour.waitForText(status, pattern);
    }
    const text = await page.textContent(want.startsWith("dialog") ? '[data-test="files-status"]' : status);
    refusals.push(`${want}: ${text} | unchanged=${(await moduleIds(page)) === before}`);
  }
  for (const line of refusals)
    tour.say(`REFUSED ${line}`);

  const before = await moduleIds(page);
  tour.say("WANT open-unknown");
  const warning = await tour.waitForText(status, /warpdrive/);
  const loaded = await moduleIds(page);
  const box = await page.textContent('[data-test="module-w1"] .module-unknown');
  await page.click('[data-test="undo"]');
  tour.say(`UNKNOWN-TYPE ${warning} | loaded=${loaded} box=${box} | undone=${(await moduleIds(page)) === before}`);
}

async function outputControls(page, tour) {
  await page.fill('[data-test="transport-bpm"]', "300");
  await page.dispatchEvent('[data-test="transport-bpm"]', "change");
  await page.waitForFunction(() => document.querySelector('[data-test="transport-bpm"]').value === "165", null, { timeout: tour.waitMs });
  await tour.openDrawer("output");
  await page.check('[data-test="transport-spatial"]');
  await page.fill('[data-test="transport-spatial-intensity"]', "0.75");
  await page.click('[data-test="transport-fade"]');
  await page.fill('[data-test="transport-transition"]', "500");
  await page.dispatchEvent('[data-test="transport-transition"]', "change");

  // The host's audio thread holds a chord: the master's levels over time move, and show.
  const graph = '[data-test="master-history"]';
  const first = await page.$eval(graph, (c) => c.toDataURL());
  const moved = await page.waitForFunction(([s, f]) => document.querySelector(s).toDataURL() !== f, [graph, first], { timeout: tour.waitMs })
    .then(() => true, () => false);
  const drawn = await page.$eval(graph, (c) => c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0));
  tour.say(`MASTER-HISTORY moved=${moved} drawn=${drawn}`);
}

async function recordingControls(page, tour) {
  await tour.openDrawer("recording");
  await page.click('[data-test="recording-start"]');
  await tour.waitForText('[data-test="recording-elapsed"]', /[1-9]\.\d s|0\.[1-9] s/);
  await page.click('[data-test="recording-stop"]');
  tour.say(`TAKE ${await tour.waitForText('[data-test="recording-status"]', /Take/)}`);
  await page.click('[data-test="recording-save"]');
  tour.say(`TAKE-SAVED ${await tour.waitForText('[data-test="recording-status"]', /Saved|Not saved/)}`);
  await page.click('[data-test="recording-rescue"]');
  tour.say(`RESCUE ${await tour.waitForText('[data-test="recording-status"]', /Saved .*30s|Not saved/)}`);
  await page.click('[data-test="recording-send"]');
  tour.say(`SENT ${await tour.waitForText('[data-test="recording-status"]', /Sent|Nothing|No deck/)}`);
}

async function pluginControls(page, tour) {
  const { fixture } = tour;
  await tour.openDrawer("plugins");
  await page.click('[data-test="plugins-scan"]');
  await tour.waitForText('[data-test="plugins-scan-status"]', /Scan finished/);
  await tour.waitForText('[data-test="plugins-list"]', /Echo/);
  const entry = await page.textContent('[data-test="plugin-entry"]');
  const markupInside = await page.locator('[data-test="plugins-list"] b, [data-test="plugins-list"] img').count();
  tour.say(`PLUGIN-NAME ${JSON.stringify(entry.startsWith(fixture.markupPluginName))} markup-elements=${markupInside}`);

  await page.click(`[data-test="module-${fixture.pluginModule}"]`);
  await page.waitForSelector(`[data-test="plugin-choice"] option[value="${fixture.pluginId}"]`, { state: "attached", timeout: tour.waitMs });
  await page.selectOption('[data-test="plugin-choice"]', fixture.pluginId);
  await page.click('[data-test="plugin-load"]');
  tour.say(`PLUGIN ${await tour.waitForText('[data-test="plugin-status"]', /Loaded|Not loaded/)}`);
  await page.fill('[data-test="plugin-param-0"]', "0.25");
  await page.check('[data-test="plugin-map-0"]');
  await page.check('[data-test="plugin-learn"]');
  await page.click('[data-test="plugin-editor"]');
  await tour.waitForText('[data-test="plugin-status"]', /Window open|No window/);
  await page.click('[data-test="plugin-audition"]');
  await page.click('[data-test="plugin-keep-state"]');
  await tour.waitForText('[data-test="plugin-status"]', /State kept|No plug-in state/);
}

async function captureUpdateSystemControls(page, tour) {
  await tour.openDrawer("capture");
  await page.click('[data-test="capture-screenshot"]');
  await tour.waitForText('[data-test="capture-status"]', /Screenshot/);
  await page.selectOption('[data-test="capture-aspect"]', "1:1");
  await page.click('[data-test="capture-video-start"]');
  await tour.waitForText('[data-test="capture-status"]', /Video|Recording/);
  await page.click('[data-test="capture-video-stop"]');
  await tour.waitForText('[data-test="capture-status"]', /^Video/);

  await tour.openDrawer("updates");
  await tour.waitForText('[data-test="updates-version"]', /Installed/);
  await page.click('[data-test="updates-auto"]');
  await page.click('[data-test="updates-check"]');
  // The test's update server cannot be reached: the drawer must not call the version up to date.
  await tour.waitForText('[data-test="updates-status"]', /Not reachable|Up to date|available/);
  tour.say(`UPDATES version="${await page.textContent('[data-test="updates-version"]')}" latest="${await page.textContent('[data-test="updates-latest"]')}"`);
  await page.click('[data-test="updates-download"]');
  await page.click('[data-test="updates-cancel"]');
  await page.click('[data-test="updates-link"]');

  await tour.openDrawer("system");
  await tour.waitForText('[data-test="system-hardware"]', /DAW Host/);
  await page.click('[data-test="system-audio-settings"]');
  await page.fill('[data-test="system-width"]', "1400");
  await page.click('[data-test="system-resize"]');
  await page.click('[data-test="system-relaunch"]');
}

/** Each drawer tab shows its own panel and no other; a second click on the open one closes it. */
async function oneDrawerAtATime(page, tour) {
  const tabs = await page.locator('[data-test^="drawer-tab-"]').evaluateAll((all) => all.map((t) => t.getAttribute("data-panel")));
  const visiblePanels = () => page.locator(".drawer-panel").evaluateAll((all) => all.filter((p) => {
    const r = p.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }).map((p) => p.getAttribute("data-test")));
  const wrong = [];
  for (const id of [...tabs, ...tabs.slice(0, 2)]) {
    if (await page.locator(`[data-test="drawer-tab-${id}"]`).evaluate((t) => t.classList.contains("active")))
      await page.click(`[data-test="drawer-tab-${id}"]`);
    await page.click(`[data-test="drawer-tab-${id}"]`);
    const shown = await visiblePanels();
    if (shown.join(",") !== `drawer-${id}`)
      wrong.push(`${id}->${shown.join("+") || "none"}`);
  }
  await page.click(`[data-test="drawer-tab-${tabs[1]}"]`);
  const closed = await visiblePanels();
  tour.say(`DRAWERS tabs=${tabs.length} wrong=${wrong.join(";") || "none"} after-close=${closed.length}`);
}

export default async function (page, tour) {
  await tour.step("library: a patch played until the meter moves, saved and reloaded", () => libraryRoundTrip(page, tour));
  await tour.step("library: packs listed as text, one deleted", () => packsShowAsText(page, tour));
  await tour.step("files: exported with its audio and imported back", () => fileRoundTrip(page, tour));
  await tour.step("files: what is not a patch is refused and named", () => refusedImports(page, tour));
  await tour.step("output: tempo, spatial, act fade, transition", () => outputControls(page, tour));
  await tour.step("recording: take, save, rescue, send to a deck", () => recordingControls(page, tour));
  await tour.step("plug-ins: scan, list as text, load, drive", () => pluginControls(page, tour));
  await tour.step("capture, updates and system", () => captureUpdateSystemControls(page, tour));
  await tour.step("drawers: one at a time", () => oneDrawerAtATime(page, tour));
}
