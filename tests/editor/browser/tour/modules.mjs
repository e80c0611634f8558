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

/** Adds a module from the palette, selects it, and gives its id. */
async function addModule(page, type) {
  const ids = () => page.$$eval('[data-test^="module-"][data-module]', (all) => all.map((e) => e.dataset.test));
  const before = new Set(await ids());
  await page.click(test(`palette-${type}`));
  await page.waitForFunction((known) => [...document.querySelectorAll('[data-test^="module-"][data-module]')]
    .some((e) => !known.includes(e.dataset.test)), [...before]);
  const added = (await ids()).find((id) => !before.has(id));
  await page.click(`${test(added)} .module-title`);
  return added.slice("module-".length);
}

export default async function (page, tour) {
  const step = tour?.step ?? ((name, fn) => fn());

  await step("harmony: generate a progression", async () => {
    await addModule(page, "harmony");
    await page.waitForSelector(test("harmony-slot-0"));
    await page.$eval(test("harmony-slot-0"), (slot) => slot.setAttribute("data-old", ""));
    await page.click(test("harmony-generate"));
    await page.waitForSelector(`${test("harmony-slot-0")}:not([data-old])`);
    const name = await page.textContent(test("harmony-slot-name-0"));
    if (!name)
      throw new Error("the generated progression has no chord names");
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

  await step("drums: hit a pad", async () => {
    await addModule(page, "drums");
    await page.click(test("drum-hit-0"));
  });

  await step("deck: load a file into a new track", async () => {
    await addModule(page, "player");
    await page.setInputFiles(test("deck-upload-file"), { name: "tour.wav", mimeType: "audio/wav", buffer: toneWav() });
    await page.waitForFunction(() => [...document.querySelectorAll('[data-test^="deck-name-"]')]
      .some((e) => e.textContent === "tour.wav"), null, { timeout: 30000 });
  });
}
