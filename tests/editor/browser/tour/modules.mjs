// Tour steps of the module panels: generate a progression; compile a broken script and see its line,
// then a good one whose label holds markup and shows as text; hit a drum pad; load a deck track.
const test = (id) => `[data-test="${id}"]`;

export const brokenScript = "// @name Broken\n// @type fx\noutL = inL * ;\noutR = inR;\n";
export const labelledScript = '// @name Level\n// @type fx\n// @param p1 "<img src=x onerror=alert(1)>" 50%\noutL = inL * p1;\noutR = inR * p1;\n';

/** A short 16-bit stereo WAV of a quiet tone, as an upload's bytes. */
export function toneWav(frames = 4800, rate = 48000) {
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; ++i) {
    const v = Math.round(Math.sin((2 * Math.PI * 220 * i) / rate) * 8000);
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0); header.writeUInt32LE(36 + data.length, 4); header.write("WAVE", 8);
  header.write("fmt ", 12); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24); header.writeUInt32LE(rate * 4, 28); header.writeUInt16LE(4, 32); header.writeUInt16LE(16, 34);
  header.write("data", 36); header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

/** Adds a module from the palette, selects it (its panel shows in the inspector), and gives its id. */
async function addModule(page, type) {
  const ids = () => page.evaluate(() => window.sulvo.patch.modules().map((m) => m.id));
  const before = new Set(await ids());
  await page.click(test(`palette-${type}`));
  await page.waitForFunction((known) => window.sulvo.patch.modules().some((m) => !known.includes(m.id)), [...before]);
  const added = (await ids()).find((id) => !before.has(id));
  await page.evaluate((id) => window.sulvo.selection.set(id), added);
  return added;
}

/** Clicks a control of the harmony panel and waits for the panel to show the engine's answer. */
async function harmonyAnswer(page, control) {
  await page.$eval(test("harmony-slot-0"), (slot) => slot.setAttribute("data-old", ""));
  await page.click(test(control));
  await page.waitForSelector(`${test("harmony-slot-0")}:not([data-old])`);
}

/** Sets an input's value as a user's edit ends: the input and change events both fire. */
const setValue = (page, selector, value) => page.$eval(selector, (input, value) => {
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new Event("change", { bubbles: true }));
}, String(value));

/** Waits until the module's record in the patch satisfies the check. */
const moduleHolds = (page, id, check) =>
  page.waitForFunction(([id, source]) => new Function("m", `return (${source})(m)`)(window.sulvo.patch.module(id)),
                       [id, check.toString()], { timeout: 30000 });

export default async function (page, tour) {
  const step = tour?.step ?? ((name, fn) => fn());
  const wav = toneWav();

  await step("harmony: generate, mutate, lock, reroll, audition, edit, configure, restore, delete", async () => {
    await addModule(page, "harmony");
    await page.waitForSelector(test("harmony-slot-0"));
    await harmonyAnswer(page, "harmony-generate");
    if (!(await page.textContent(test("harmony-slot-name-0"))))
      throw new Error("the generated progression has no chord names");
    await harmonyAnswer(page, "harmony-mutate");
    await harmonyAnswer(page, "harmony-lock-0");
    await harmonyAnswer(page, "harmony-reroll-1");
    await harmonyAnswer(page, "harmony-audition-0");
    await page.click(test("harmony-use-0"));
    await page.selectOption(test("harmony-edit-quality-0"), "8");
    await harmonyAnswer(page, "harmony-edit-0");
    await page.$eval(test("harmony-slot-0"), (slot) => slot.setAttribute("data-old", ""));
    await page.selectOption(test("harmony-config-keyPc"), "7");
    await page.waitForSelector(`${test("harmony-slot-0")}:not([data-old])`);
    await harmonyAnswer(page, "harmony-restore");
    const slots = await page.$$eval('[data-test^="harmony-slot-name-"]', (all) => all.length);
    await harmonyAnswer(page, `harmony-delete-${slots - 1}`);
  });

  await step("script: a broken script shows its line, a good one its labels as text", async () => {
    await addModule(page, "aiact");
    await page.fill(test("script-code"), brokenScript);
    await page.click(test("script-compile"));
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "3", test("script-error-line"));
    await page.fill(test("script-code"), labelledScript);
    await page.click(test("script-compile"));
    await page.waitForSelector(test("script-knob-p1"));
    const label = await page.$eval(test("script-knob-p1"), (input) => input.parentElement.querySelector("span").textContent);
    if (!label.startsWith("<"))
      throw new Error(`the script's label lost its text: ${label}`);
    if (await page.$$eval(`${test("script-knobs")} img`, (all) => all.length))
      throw new Error("a script label became markup");
  });

  await step("drums: hit, upload, load, clear and remove pad samples", async () => {
    const id = await addModule(page, "drums");
    await page.click(test("drum-hit-0"));
    await page.setInputFiles(test("drum-upload-file-1"), { name: "tour.wav", mimeType: "audio/wav", buffer: wav });
    await moduleHolds(page, id, (m) => m.drumPads?.[1]?.sampleName === "tour");
    await page.click(test("drum-load-2"));
    await moduleHolds(page, id, (m) => !!m.drumPads?.[2]?.sampleName);
    await page.click(test("drum-clear-1"));
    await moduleHolds(page, id, (m) => m.drumPads?.[1]?.sampleName === "");
    await page.click(test("drum-remove-0"));
    await moduleHolds(page, id, (m) => m.drumPads?.[0]?.sampleName === "" && !!m.drumPads?.[1]?.sampleName);
  });

  await step("deck: upload, add, replace, retrigger, scrub and turn a track knob", async () => {
    const id = await addModule(page, "player");
    await page.setInputFiles(test("deck-upload-file"), { name: "tour.wav", mimeType: "audio/wav", buffer: wav });
    await moduleHolds(page, id, (m) => m.tracks?.length === 1 && !!m.tracks[0].filePath);
    await page.click(test("deck-add-files"));
    await moduleHolds(page, id, (m) => m.tracks?.length === 2 && m.tracks.every((t) => t.filePath));
    const [first] = await page.evaluate((id) => window.sulvo.patch.module(id).tracks.map((t) => t.id), id);
    await page.click(test(`deck-replace-${first}`));
    await moduleHolds(page, id, (m) => m.tracks[0].name !== "tour.wav");
    await page.click(test(`deck-retrigger-${first}`));
    await page.click(test(`deck-wave-${first}`));
    await page.click(test(`deck-select-${first}`));
    await setValue(page, test("deck-knob-trkPan"), 0.75);
    await moduleHolds(page, id, (m) => m.tracks[0].pan === 0.5);
  });

  await step("sequencers and sources: steps, lanes, shapes, kicks, gates, notes and the test strum", async () => {
    const seq = await addModule(page, "stepseq");
    await page.click(test("seq-active-0"));
    await moduleHolds(page, seq, (m) => m.seqSteps?.[0]?.active === false);
    const euclid = await addModule(page, "euclid");
    await setValue(page, test("euclid-hits-0"), 7);
    await moduleHolds(page, euclid, (m) => m.euclidLanes?.[0]?.hits === 7);
    const lfo = await addModule(page, "lfo");
    await page.selectOption(test("lfo-shape"), "tri");
    await moduleHolds(page, lfo, (m) => m.lfoShape === "tri");
    const chaos = await addModule(page, "chaos");
    await page.click(test("chaos-kick"));
    await moduleHolds(page, chaos, (m) => m.chaosKick === 1);
    await addModule(page, "adsr");
    await page.click(test("adsr-open"));
    await page.click(test("adsr-release"));
    await page.click(test("adsr-fire"));
    await addModule(page, "poly");
    await page.click(test("key-0"));
    await addModule(page, "audioin");
    await page.click(test("audioin-test-guitar"));
  });

  await step("morph and MIDI: store scenes, morph between them, learn and map a controller", async () => {
    const morph = await tour.openDrawer("morph");
    await page.click(test("morph-store-A"));
    await page.click(test("morph-store-D"));
    const box = await morph.locator(test("morph-pad")).boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.8);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.3, { steps: 4 });
    await page.mouse.up();
    await tour.openDrawer("midi");
    await page.click(test("midi-learn"));
    await page.click(test("midi-learn-cancel"));
    await page.click(test("midi-add"));
    await page.waitForSelector(test("midi-mapping-0"));
  });
}
