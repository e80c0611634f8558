// The drum machine's panel: one row per pad to hit it, load, upload, clear or remove its sample, with
// the pad's meter, sample name and sample peaks from telemetry.
import { el, button, section, followTelemetry, readFileBase64, audioFilePicker, drawBars, clamp01, useModuleStyles } from "./kit.js";
import { drawWhenChanged, setStyle, setText } from "../live.js";

const kFallbackVoices = ["kick", "snare", "clap", "chat", "perc", "ohat", "rim", "tom", "shaker", "sub808"];
const kMaxPads = 10;

/** The pad list with one pad's sample name changed; pads missing up to it are filled with their voices. */
export function withSampleName(pads, pad, name) {
  const next = (Array.isArray(pads) ? pads : []).map((p) => ({ ...p }));
  while (next.length <= pad)
    next.push({ voiceType: kFallbackVoices[next.length] });
  next[pad].sampleName = name;
  return next;
}

/** The pad list after a pad's sample slot is removed: the samples of higher pads move down one place. */
export function withSlotRemoved(pads, pad) {
  const next = (Array.isArray(pads) ? pads : []).map((p) => ({ ...p }));
  for (let i = pad; i < next.length; ++i)
    next[i].sampleName = i + 1 < next.length ? next[i + 1].sampleName ?? "" : "";
  return next;
}

export function mountDrumsPanel(host, app, moduleId) {
  const module = app.patch.module(moduleId) ?? {};
  const padCount = Math.min(kMaxPads, Math.max(1, Array.isArray(module.drumPads) && module.drumPads.length ? module.drumPads.length : kMaxPads));
  const pads = () => app.patch.module(moduleId)?.drumPads;
  const setName = (pad, name) => app.patch.update(moduleId, { drumPads: withSampleName(pads(), pad, name) });
  const rows = [];

  for (let pad = 0; pad < padCount; ++pad) {
    const stored = module.drumPads?.[pad] ?? {};
    const name = el("span", { class: "drum-pad-name", "data-test": `drum-name-${pad}` },
                    String(stored.sampleName || stored.voiceType || kFallbackVoices[pad]));
    const meter = el("div", { class: "drum-pad-meter", "data-test": `drum-meter-${pad}` });
    const peaks = el("canvas", { width: 64, height: 16, class: "drum-pad-peaks", "data-test": `drum-peaks-${pad}` });
    const upload = audioFilePicker(`drum-upload-file-${pad}`, async (file) => {
      const answer = await app.call("loadDrumPadSampleBase64", moduleId, pad, file.name, await readFileBase64(file));
      if (typeof answer === "string") setName(pad, answer);
      else app.status(`The sample "${file.name}" could not be loaded`, "error");
    });
    const row = el("div", { class: "drum-pad", "data-test": `drum-pad-${pad}` },
      button(`Hit ${pad + 1}`, `drum-hit-${pad}`, () => app.call("triggerDrumPad", moduleId, pad)),
      meter, name, peaks,
      button("Load…", `drum-load-${pad}`, async () => {
        const answer = await app.call("pickDrumPadSample", moduleId, pad);
        if (typeof answer === "string") setName(pad, answer);
      }),
      button("Upload", `drum-upload-${pad}`, upload.open), upload.input,
      button("Clear", `drum-clear-${pad}`, async () => {
        await app.call("clearDrumPadSample", moduleId, pad);
        setName(pad, "");
      }),
      button("Remove", `drum-remove-${pad}`, async () => {
        await app.call("removeDrumPadSampleSlot", moduleId, pad);
        app.patch.update(moduleId, { drumPads: withSlotRemoved(pads(), pad) });
      }, "Take this sample out and move the samples of the higher pads down"));
    rows.push({ row, name, meter, peaks });
  }

  const step = el("span", { class: "drum-step", "data-test": "drum-step" });
  host.append(section("Pads", "drums-panel", el("div", { class: "panel-row" }, "Step ", step), ...rows.map((r) => r.row)));

  return followTelemetry(app, "drums", moduleId, (drums) => {
    if (!drums)
      return;
    setText(step, Number(drums.step) >= 0 ? String(Number(drums.step) + 1) : "–");
    (Array.isArray(drums.pads) ? drums.pads : []).forEach((p, i) => {
      const r = rows[i];
      if (!r)
        return;
      setStyle(r.meter, "width", `${Math.round(clamp01(p.flash) * 100)}%`);
      if (r.meter.dataset.level !== String(clamp01(p.flash)))
        r.meter.dataset.level = String(clamp01(p.flash));
      const stored = pads()?.[i] ?? {};
      setText(r.name, p.loaded && p.name ? String(p.name) : String(stored.voiceType || kFallbackVoices[i]));
      const peaks = p.loaded && Array.isArray(p.peaks) ? p.peaks : [];
      drawWhenChanged(r.peaks, peaks, () => drawBars(r.peaks, peaks));
    });
  });
}

export function register(app) {
  useModuleStyles(app);
  app.registerModulePanel("drums", mountDrumsPanel);
}
