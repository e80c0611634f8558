// The core of the page by hand: a poly and a master from the palette, the poly dragged aside, a
// cable from its output to the master, a knob turned, undo and redo of those edits; then an LFO
// modulating the poly with a set depth, the harmony engine's chords into the poly, mute and the
// two solos, a cable and a module removed.
// tour.say(line) reports a step; the page's app object is window.sulvo.

async function dragBy(page, locator, dx, dy) {
  const box = await locator.boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 6 });
  await page.mouse.up();
}

async function dragTo(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await page.mouse.up();
}

// Each report waits until the page's edits have reached the plug-in, which the test then reads.
const patchSummary = (page) => page.evaluate(async () => {
  await window.sulvo.settled();
  const p = window.sulvo.patch;
  return {
    modules: p.modules().map((m) => m.id).join(","),
    cables: p.cables().map((c) => `${c.kind}:${c.fromAct}>${c.toAct}`).join(","),
    cutoff: p.module("poly-1")?.params?.cutoff ?? null,
    place: p.module("poly-1") ? `${p.module("poly-1").x},${p.module("poly-1").y}` : "",
  };
});

export default async function core(page, tour) {
  const say = (line) => tour && tour.say && tour.say(line);

  await page.click('[data-test="palette-poly"]');
  await page.click('[data-test="palette-master"]');
  await page.waitForSelector('[data-test="module-master-1"]');
  const before = await patchSummary(page);
  await dragBy(page, page.locator('[data-test="module-poly-1"] .module-head .module-title'), 0, 180);
  const moved = await patchSummary(page);
  say(`CORE-MOVED from=${before.place} to=${moved.place}`);

  await dragTo(page, page.locator('[data-test="port-poly-1-out"]'), page.locator('[data-test="port-master-1-in"]'));
  await page.waitForSelector('[data-test^="cable-cable-"]', { state: "attached" });

  await page.click('[data-test="module-poly-1"] .module-id');
  await dragBy(page, page.locator('[data-test="knob-cutoff"]'), 0, -60);
  const built = await patchSummary(page);
  say(`CORE-BUILT modules=${built.modules} cables=${built.cables} cutoff=${built.cutoff.toFixed(2)}`);

  // Ctrl+Z with the focus still on the knob just turned takes the turn back, as the Undo button does.
  await dragBy(page, page.locator('[data-test="knob-cutoff"]'), 0, -40);
  const turned = await patchSummary(page);
  const focus = await page.evaluate(() => document.activeElement.getAttribute("data-test"));
  await page.keyboard.press("Control+z");
  const keyUndone = await patchSummary(page);
  await page.keyboard.press("Control+Shift+z");
  const keyRedone = await patchSummary(page);
  await page.keyboard.press("Control+z");
  say(`CORE-KEYS focus=${focus} turned=${turned.cutoff > built.cutoff} ` +
      `undone=${(await patchSummary(page)).cutoff === built.cutoff && keyUndone.cutoff === built.cutoff} redone=${keyRedone.cutoff === turned.cutoff}`);

  await page.click('[data-test="undo"]');
  const knobUndone = await patchSummary(page);
  await page.click('[data-test="undo"]');
  const cableUndone = await patchSummary(page);
  say(`CORE-UNDO cutoff=${knobUndone.cutoff.toFixed(2)} cables=${cableUndone.cables || "none"}`);
  await page.click('[data-test="redo"]');
  await page.click('[data-test="redo"]');
  const redone = await patchSummary(page);
  say(`CORE-REDO cables=${redone.cables} cutoff=${redone.cutoff.toFixed(2)}`);

  await page.click('[data-test="palette-lfo"]');
  await page.click('[data-test="palette-harmony"]');

  // A refused cable says why in the top bar, in words, until the next edit that works.
  await dragTo(page, page.locator('[data-test="port-harmony-1-hrm_chords"]'), page.locator('[data-test="port-master-1-in"]'));
  say(`CORE-REFUSED ${await page.textContent('[data-test="status"]')}`);
  await dragTo(page, page.locator('[data-test="port-lfo-1-cv"]'), page.locator('[data-test="port-poly-1-mod"]'));
  say(`CORE-STATUS-AFTER-EDIT "${await page.textContent('[data-test="status"]')}"`);
  await dragTo(page, page.locator('[data-test="port-harmony-1-hrm_chords"]'), page.locator('[data-test="port-poly-1-notes"]'));
  await page.click('[data-test="module-lfo-1"] .module-id');
  const depth = page.locator('[data-test^="cable-depth-"]');
  await depth.evaluate((input) => {
    input.value = "0.8";
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await page.click('[data-test="muted-poly-1"]');
  await page.click('[data-test="solo-master-1"]');
  await page.click('[data-test="soloRaw-poly-1"]');
  const wired = await page.evaluate(async () => (await window.sulvo.settled(), window.sulvo.patch.cables()).map((c) => `${c.kind}:${c.fromAct}>${c.toAct}`).join(","));
  say(`CORE-WIRED cables=${wired}`);

  // The README's picture of the page, taken only when asked for: the wired patch, the poly's knobs.
  if (process.env.SULVO_PAGE_PICTURE) {
    await page.click('[data-test="module-poly-1"] .module-id');
    await page.screenshot({ path: process.env.SULVO_PAGE_PICTURE });
  }

  await page.click('[data-test="module-harmony-1"] .module-id');
  await page.click('[data-test^="cable-remove-"]');
  await page.click('[data-test="module-harmony-1"] .module-id');
  await page.keyboard.press("Delete");
  const final = await page.evaluate(async () => (await window.sulvo.settled(), {
    modules: window.sulvo.patch.modules().map((m) => `${m.id}${m.muted ? "+muted" : ""}${m.solo ? "+solo" : ""}${m.soloRaw ? "+raw" : ""}`).join(","),
    cables: window.sulvo.patch.cables().map((c) => `${c.kind}:${c.fromAct}>${c.toAct}${c.kind === "mod" ? `:${c.toParam}:${c.depth}` : ""}`).join(","),
  }));
  say(`CORE-FINAL modules=${final.modules} cables=${final.cables}`);
}
