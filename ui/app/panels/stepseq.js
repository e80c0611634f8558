// The step sequencer's panel: its sixteen steps (on, offset, velocity, gate, chance, ratchet, slide),
// length, direction, quantisation and octave range, with the playing step from telemetry.
import { el, choice, whole, toggle, section, followTelemetry, clampInt, useModuleStyles } from "./kit.js";

const kMaxSteps = 16;
const kDirections = [["fwd", "Forward"], ["rev", "Reverse"], ["ping", "Ping-pong"], ["rnd", "Random"], ["drunk", "Drunk"]];
const kQuantModes = [["chord", "Chord"], ["scale", "Scale"], ["chrom", "Chromatic"]];
const kStepDefaults = { active: true, offset: 0, velocity: 0.82, gate: 0.72, prob: 1, ratchet: 1, slide: false };
// Per-step fields as number inputs: key, label, min, max, step.
const kStepNumbers = [
  ["offset", "Offset", -12, 12, 1], ["velocity", "Vel", 0.1, 1, 0.01], ["gate", "Gate", 0.12, 1, 0.01],
  ["prob", "Chance", 0.05, 1, 0.01], ["ratchet", "Ratchet", 1, 4, 1],
];

/** All sixteen steps, the stored ones first and defaults after them. */
export function fullSteps(stored) {
  return Array.from({ length: kMaxSteps }, (_, i) => ({ ...kStepDefaults, ...(Array.isArray(stored) ? stored[i] : undefined) }));
}

export function mountStepSeqPanel(host, app, moduleId) {
  const module = () => app.patch.module(moduleId) ?? {};
  const set = (fields) => app.patch.update(moduleId, fields);
  const setStep = (i, fields) => {
    const steps = fullSteps(module().seqSteps);
    steps[i] = { ...steps[i], ...fields };
    set({ seqSteps: steps });
  };

  const cells = fullSteps(module().seqSteps).map((step, i) => {
    const numbers = kStepNumbers.map(([key, label, min, max, stepSize]) => {
      const input = el("input", { type: "number", min, max, step: stepSize, value: step[key], "data-test": `seq-${key}-${i}`,
        title: label,
        onchange: () => {
          const v = Number(input.value);
          if (Number.isFinite(v))
            setStep(i, { [key]: stepSize === 1 ? clampInt(v, min, max, step[key]) : Math.min(max, Math.max(min, v)) });
        } });
      return input;
    });
    return el("div", { class: "seq-step", "data-test": `seq-step-${i}` },
      el("span", { class: "seq-step-number" }, String(i + 1)),
      el("input", { type: "checkbox", checked: step.active, "data-test": `seq-active-${i}`, title: "On",
                    onchange: (e) => setStep(i, { active: e.target.checked }) }),
      ...numbers,
      el("input", { type: "checkbox", checked: step.slide, "data-test": `seq-slide-${i}`, title: "Slide",
                    onchange: (e) => setStep(i, { slide: e.target.checked }) }));
  });

  const m = module();
  host.append(section("Steps", "stepseq-panel",
    el("div", { class: "panel-row" },
      whole("Length", "seq-length", m.seqLength ?? 16, 1, 16, (v) => set({ seqLength: v })),
      choice("Direction", "seq-dir", kDirections, m.seqDir ?? "fwd", (v) => set({ seqDir: v })),
      choice("Notes", "seq-quant", kQuantModes, m.seqQuantMode ?? "chord", (v) => set({ seqQuantMode: v })),
      toggle("Follow harmony", "seq-harmony-lock", m.harmonyLock ?? true, (v) => set({ harmonyLock: v })),
      whole("Lowest octave", "seq-min-oct", m.seqMinOct ?? 2, 1, 6, (v) => set({ seqMinOct: v, seqMaxOct: Math.max(v, module().seqMaxOct ?? 4) })),
      whole("Highest octave", "seq-max-oct", m.seqMaxOct ?? 4, 1, 7, (v) => set({ seqMaxOct: Math.max(v, module().seqMinOct ?? 2) }))),
    el("div", { class: "seq-steps" }, cells)));

  return followTelemetry(app, "seqs", moduleId, (seq) => {
    const playing = Number.isInteger(seq?.step) ? seq.step : -1;
    cells.forEach((cell, i) => cell.classList.toggle("is-playing", i === playing));
  });
}

export function register(app) {
  useModuleStyles(app);
  app.registerModulePanel("stepseq", mountStepSeqPanel);
}
