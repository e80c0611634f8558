// The page's layout as a user meets it, at the editor's smallest size and at its first size: a
// module added by a click lands clear of the cables, the on-screen keyboard lies inside the
// inspector and shows the key held down, the master is in reach without scrolling, and the MIDI
// drawer says why it cannot map a module without knobs.
const test = (id) => `[data-test="${id}"]`;
const sizes = [[960, 620], [1320, 840]];

/** Loads a patch as a user's import would (one undo step) and waits until the canvas shows it. */
async function loadPatch(page, record) {
  await page.evaluate((r) => window.sulvo.patch.importRecord(r), record);
  await page.waitForSelector(test(`module-${record.modules[0].id}`));
}

/** How many points of the drawn cables lie inside a rectangle given in the canvas plane's coordinates. */
const cablePointsIn = (page, rect) => page.evaluate((r) => {
  let inside = 0;
  for (const path of document.querySelectorAll('[data-test="cable-lines"] path')) {
    const length = path.getTotalLength();
    for (let at = 0; at <= length; at += 3) {
      const p = path.getPointAtLength(at);
      inside += p.x > r.x && p.x < r.x + r.w && p.y > r.y && p.y < r.y + r.h ? 1 : 0;
    }
  }
  return inside;
}, rect);

/** The module's box in the canvas plane's coordinates. */
const boxOf = (page, id) => page.evaluate((id) => {
  const plane = document.querySelector('[data-test="canvas"]').getBoundingClientRect();
  const r = document.querySelector(`[data-test="module-${id}"]`).getBoundingClientRect();
  return { x: r.left - plane.left, y: r.top - plane.top, w: r.width, h: r.height };
}, id);

async function placedClearOfCables(page, tour) {
  // As a user left it: a poly in the first cell, the master dragged far right and lower, the cable
  // between them crossing the cells to the poly's right.
  await loadPatch(page, {
    modules: [{ id: "poly-1", type: "poly", x: 40, y: 40, params: {} }, { id: "master-1", type: "master", x: 646, y: 112, params: {} }],
    cables: [{ id: "cable-1", kind: "audio", fromAct: "poly-1", fromPort: "out", toAct: "master-1", toPort: "in" }],
  });
  const nextCell = await boxOf(page, "poly-1").then((b) => ({ x: b.x + 220, y: b.y, w: b.w, h: b.h }));
  const crossed = await cablePointsIn(page, nextCell);
  await page.click(test("palette-fx"));
  await page.waitForSelector(test("module-fx-1"));
  const placed = await boxOf(page, "fx-1");
  const overBoxes = [];
  for (const id of ["poly-1", "master-1"]) {
    const b = await boxOf(page, id);
    if (b.x < placed.x + placed.w && placed.x < b.x + b.w && b.y < placed.y + placed.h && placed.y < b.y + b.h)
      overBoxes.push(id);
  }
  tour.say(`PLACED next-cell-crossed=${crossed > 0} cable-points=${await cablePointsIn(page, placed)} boxes=${overBoxes.join(",") || "none"}`);
}

async function keyboardFits(page, tour) {
  await page.click(`${test("module-poly-1")} .module-id`);
  await page.waitForSelector(test("key-11"));
  const fits = [];
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    const inside = await page.evaluate(() => {
      // The inspector scrolls; a user brings the keyboard into view as needed. Its width is what must fit.
      document.querySelector(".keyboard").scrollIntoView({ block: "nearest" });
      const pane = document.querySelector('[data-test="inspector"]');
      const box = pane.getBoundingClientRect();
      // The inspector's own box without its scroll bar: a key under the bar cannot be played.
      const right = box.left + pane.clientLeft + pane.clientWidth;
      return [...document.querySelectorAll('[data-test^="key-"]:not([data-test="key-octave"])')].filter((key) => {
        const r = key.getBoundingClientRect();
        return r.width > 0 && r.left >= box.left && r.right <= right && r.top >= box.top && r.bottom <= box.bottom;
      }).length;
    });
    fits.push(`${width}x${height}=${inside}/12`);
  }
  const key = page.locator(test("key-4"));
  const pressed = () => key.evaluate((k) => `${k.classList.contains("is-down")}/${k.getAttribute("aria-pressed")}`);
  const r = await key.boundingBox();
  await page.mouse.move(r.x + r.width / 2, r.y + r.height * 0.8);
  await page.mouse.down();
  const down = await pressed();
  await page.mouse.up();
  tour.say(`KEYBOARD ${fits.join(" ")} held=${down} released=${await pressed()}`);
}

async function masterInReach(page, tour) {
  const [width, height] = sizes[0];
  await page.setViewportSize({ width, height });
  const reach = await page.evaluate(() => {
    // As the palette first shows: the clicks before may have scrolled it.
    document.querySelector('[data-test="palette"]').scrollTop = 0;
    const palette = document.querySelector('[data-test="palette"]').getBoundingClientRect();
    const item = document.querySelector('[data-test="palette-master"]').getBoundingClientRect();
    return item.top >= palette.top && item.bottom <= palette.bottom && item.height > 0;
  });
  tour.say(`MASTER-IN-REACH ${width}x${height}=${reach}`);
  await page.setViewportSize({ width: sizes[1][0], height: sizes[1][1] });
}

async function midiDrawerSaysWhy(page, tour) {
  const state = async () => {
    const text = await page.textContent(test("midi-learn-state"));
    const learn = await page.locator(test("midi-learn")).isDisabled();
    const add = await page.locator(test("midi-add")).isDisabled();
    return `"${text}" disabled=${learn && add}`;
  };
  await loadPatch(page, { modules: [{ id: "midiin-1", type: "midiin", x: 40, y: 40 }, { id: "g9", type: "plugin", x: 260, y: 40 }], cables: [] });
  await tour.openDrawer("midi");
  const none = await state();
  await loadPatch(page, { modules: [{ id: "midiin-1", type: "midiin", x: 40, y: 40 }, { id: "poly-1", type: "poly", x: 260, y: 40 }], cables: [] });
  const offered = await page.$eval(test("midi-learn-module"), (s) => s.value);
  const ready = await state();
  await page.selectOption(test("midi-learn-module"), "midiin-1");
  tour.say(`MIDI-WHY none=${none} | offered=${offered} ${ready} | chosen=${await state()}`);
}

export default async function (page, tour) {
  await tour.step("layout: a module added by a click lands clear of the cables", () => placedClearOfCables(page, tour));
  await tour.step("layout: the keyboard fits the inspector and shows the key held", () => keyboardFits(page, tour));
  await tour.step("layout: the master is in reach without scrolling", () => masterInReach(page, tour));
  await tour.step("midi: a drawer that cannot map says why", () => midiDrawerSaysWhy(page, tour));
}
