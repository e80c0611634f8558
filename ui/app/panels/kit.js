// Building blocks of the module panels: plain elements, labelled controls, a module's telemetry and
// file reading. Outside text only ever becomes a text node or a plain attribute, never markup.

import { el } from "../dom.js";

export { el };

export const button = (text, test, onclick, title) =>
  el("button", { type: "button", "data-test": test, onclick, title }, text);

/** A labelled range 0..1 (or min..max); onInput gets the number on every move, onDone at release. */
export function range(label, test, value, { min = 0, max = 1, step = 0.001, onInput, onDone } = {}) {
  const input = el("input", { type: "range", min, max, step, value, "data-test": test,
    oninput: () => onInput?.(Number(input.value)), onchange: () => onDone?.(Number(input.value)) });
  return el("label", { class: "panel-field" }, el("span", {}, label), input);
}

/** A labelled select of [value, text] pairs. */
export function choice(label, test, options, current, onChange) {
  const select = el("select", { "data-test": test, onchange: () => onChange(select.value) },
    options.map(([value, text]) => el("option", { value: String(value) }, text)));
  select.value = String(current);
  return el("label", { class: "panel-field" }, el("span", {}, label), select);
}

/** A labelled whole number in min..max. */
export function whole(label, test, value, min, max, onChange) {
  const input = el("input", { type: "number", min, max, step: 1, value, "data-test": test,
    onchange: () => onChange(clampInt(input.value, min, max, value)) });
  return el("label", { class: "panel-field" }, el("span", {}, label), input);
}

export function toggle(label, test, checked, onChange) {
  const input = el("input", { type: "checkbox", "data-test": test, checked: !!checked,
    onchange: () => onChange(input.checked) });
  return el("label", { class: "panel-field panel-toggle" }, input, el("span", {}, label));
}

export function clampInt(text, min, max, fallback) {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : fallback;
}

export const clamp01 = (v) => Math.min(1, Math.max(0, Number(v) || 0));

/** Calls fn with this module's entry of one telemetry collection on every telemetry event;
    returns the function that stops it. */
export function followTelemetry(app, key, moduleId, fn) {
  const token = app.on("telemetry", (t) => fn(t?.[key]?.[moduleId], t));
  return () => app.off(token);
}

/** The file's bytes as Base64, for the natives that take uploads. */
export function readFileBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** A hidden file input for audio, opened by the returned function; onFile gets the chosen file. */
export function audioFilePicker(test, onFile) {
  const input = el("input", { type: "file", accept: ".wav,.aiff,.aif,.mp3,.flac,.ogg", hidden: true, "data-test": test,
    onchange: () => { if (input.files[0]) onFile(input.files[0]); input.value = ""; } });
  return { input, open: () => input.click() };
}

/** Draws bars of 0..1 values across a canvas; marks (0..1 positions) as thin lines over them. */
export function drawBars(canvas, values, marks = [], color = "#8ab6ff", markColor = "#ffcf6b") {
  const g = canvas.getContext("2d");
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  if (values && values.length) {
    const w = width / values.length;
    g.fillStyle = color;
    values.forEach((v, i) => {
      const h = Math.max(1, clamp01(Math.abs(v)) * height);
      g.fillRect(i * w, (height - h) / 2, Math.max(1, w - 0.5), h);
    });
  }
  g.fillStyle = markColor;
  for (const m of marks)
    g.fillRect(Math.round(clamp01(m) * (width - 2)), 0, 2, height);
}

/** The panels' stylesheet, added once however many panels ask. */
export const useModuleStyles = (app) => app.useStyles?.(new URL("./modules.css", import.meta.url).href);

/** A section with a heading, for the panels' groups. */
export const section = (title, test, ...children) =>
  el("section", { class: "module-panel-section", "data-test": test }, el("h4", {}, title), ...children);
