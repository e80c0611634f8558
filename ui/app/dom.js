// Small DOM helpers. Every text from outside goes in through textContent or a plain attribute,
// never as markup: plug-in names, script labels and file names are data.

/**
 * el("div", { class: "x", "data-test": "y", onclick: fn }, child, "text", ...): an element.
 * Attributes that start with "on" and hold a function become listeners; strings are text nodes.
 */
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === undefined || value === null || value === false)
      continue;
    if (name.startsWith("on") && typeof value === "function")
      node.addEventListener(name.slice(2), value);
    else if (name === "class")
      node.className = String(value);
    else if (name === "style" && typeof value === "object")
      Object.assign(node.style, value);
    else
      node.setAttribute(name, value === true ? "" : String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false)
      continue;
    if (Array.isArray(child))
      append(node, child);
    else if (child instanceof Node)
      node.appendChild(child);
    else
      node.appendChild(document.createTextNode(String(child)));
  }
}

export function clear(node) {
  while (node.firstChild)
    node.removeChild(node.firstChild);
  return node;
}

const svgNs = "http://www.w3.org/2000/svg";
export function svg(tag, attributes = {}) {
  const node = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attributes))
    node.setAttribute(name, String(value));
  return node;
}

/** A human label for a key the catalogue gives without one: "grainSize" -> "Grain size". */
export function labelOf(key) {
  const words = String(key).replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/[_-]+/g, " ").trim();
  return words.charAt(0).toUpperCase() + words.slice(1).toLowerCase();
}

/** Where a value lies between min and max, 0..1, through the knob's curve ("linear", "exp", "log"). */
export function toUnit(value, { min = 0, max = 1, curve = "linear" } = {}) {
  const t = max === min ? 0 : (value - min) / (max - min);
  const u = Math.min(1, Math.max(0, t));
  if (curve === "exp")
    return Math.sqrt(u);
  if (curve === "log")
    return u * u;
  return u;
}

export function fromUnit(unit, { min = 0, max = 1, curve = "linear", step } = {}) {
  let u = Math.min(1, Math.max(0, unit));
  if (curve === "exp")
    u = u * u;
  else if (curve === "log")
    u = Math.sqrt(u);
  let value = min + u * (max - min);
  if (step)
    value = min + Math.round((value - min) / step) * step;
  return Math.min(max, Math.max(min, value));
}

/**
 * A knob: drag up or down (shift for fine), the wheel, or the arrow keys; a double click returns
 * to the default. onChange(value, gesture) with gesture "begin", undefined while moving, "end".
 */
export function knob({ param, value, onChange, test }) {
  const range = { min: param.min ?? 0, max: param.max ?? 1, curve: param.curve || "linear", step: param.step };
  let current = value ?? param.default ?? 0;
  const dial = el("div", { class: "knob-dial" });
  const readout = el("div", { class: "knob-value" });
  const node = el("div", { class: "knob", tabindex: "0", role: "slider", "data-test": test || `knob-${param.key}`,
                           "aria-label": param.label || labelOf(param.key) },
                  dial, el("div", { class: "knob-label" }, param.label || labelOf(param.key)), readout);

  const show = () => {
    const unit = toUnit(current, range);
    dial.style.setProperty("--turn", String(unit));
    readout.textContent = formatValue(current, param);
    node.setAttribute("aria-valuenow", String(current));
    node.setAttribute("data-value", String(current));
  };
  const set = (next, gesture) => {
    current = fromUnit(toUnit(next, range), range);
    show();
    onChange(current, gesture);
  };
  const nudge = (deltaUnit) => set(fromUnit(toUnit(current, range) + deltaUnit, range));

  node.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    node.focus();
    node.setPointerCapture(event.pointerId);
    const startY = event.clientY;
    const startUnit = toUnit(current, range);
    onChange(current, "begin");
    const move = (e) => {
      const scale = e.shiftKey ? 1000 : 200;
      current = fromUnit(startUnit + (startY - e.clientY) / scale, range);
      show();
      onChange(current);
    };
    const up = () => {
      node.removeEventListener("pointermove", move);
      node.removeEventListener("pointerup", up);
      node.removeEventListener("pointercancel", up);
      onChange(current, "end");
    };
    node.addEventListener("pointermove", move);
    node.addEventListener("pointerup", up);
    node.addEventListener("pointercancel", up);
  });
  node.addEventListener("wheel", (event) => {
    event.preventDefault();
    nudge(event.deltaY < 0 ? 0.01 : -0.01);
  }, { passive: false });
  node.addEventListener("keydown", (event) => {
    const steps = { ArrowUp: 0.01, ArrowRight: 0.01, ArrowDown: -0.01, ArrowLeft: -0.01, PageUp: 0.1, PageDown: -0.1 };
    if (event.key in steps) {
      event.preventDefault();
      nudge(steps[event.key]);
    }
  });
  node.addEventListener("dblclick", () => set(param.default ?? range.min));
  show();
  return { node, setValue(v) { current = v; show(); } };
}

/** A horizontal slider for values such as a cable's depth; onChange(value, gesture) as the knob. */
export function slider({ min = 0, max = 1, step = 0.01, value, label, test, onChange }) {
  const input = el("input", { type: "range", min, max, step, "data-test": test, "aria-label": label });
  input.value = String(value);
  input.addEventListener("pointerdown", () => onChange(Number(input.value), "begin"));
  input.addEventListener("input", () => onChange(Number(input.value)));
  input.addEventListener("change", () => onChange(Number(input.value), "end"));
  return el("label", { class: "slider" }, el("span", {}, label), input);
}

export function formatValue(value, param = {}) {
  if (Array.isArray(param.choices) && param.choices.length > 0) {
    const i = Math.round(value);
    return param.choices[i] !== undefined ? String(param.choices[i]) : String(i);
  }
  const text = Math.abs(value) >= 100 ? value.toFixed(0) : value.toFixed(2);
  return param.unit ? `${text} ${param.unit}` : text;
}
