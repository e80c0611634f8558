// Small builders the drawer panels share: every outside text goes in as a text node, never as markup.
import { el, clear } from "../dom.js";

export { el };

/** The drawers' stylesheet, added once by whichever drawer registers first. */
export function useDrawerStyles(app) {
  app.useStyles(new URL("./drawers.css", import.meta.url).href);
}

/** Replaces an element's children; outside texts stay texts. */
export function fill(node, ...children) {
  clear(node);
  // el() turns the children into nodes (texts as text nodes); they then move into place.
  node.append(...el("div", {}, ...children).childNodes);
  return node;
}

export function button(label, test, onClick) {
  const node = el("button", { type: "button", "data-test": test }, label);
  node.addEventListener("click", () => onClick(node));
  return node;
}

/** A labelled input; onChange gets the input's value (checked for checkboxes) on every change. */
export function input(label, test, attributes, onChange) {
  const field = el("input", { "data-test": test, ...attributes });
  if (onChange)
    field.addEventListener(attributes.type === "checkbox" ? "change" : "input",
      () => onChange(attributes.type === "checkbox" ? field.checked : field.value, field));
  return { row: el("label", { class: "drawer-field" }, label, field), field };
}

export function select(label, test, options, onChange) {
  const field = el("select", { "data-test": test },
    options.map(([value, text]) => el("option", { value }, text)));
  if (onChange)
    field.addEventListener("change", () => onChange(field.value, field));
  return { row: el("label", { class: "drawer-field" }, label, field), field };
}

export function section(title, ...children) {
  return el("section", { class: "drawer-section" }, el("h3", {}, title), ...children);
}

/** A line that shows the last answer or error of a control, as text. */
export function statusLine(test) {
  return el("output", { class: "drawer-status", "data-test": test });
}

/** Shows a line in a status line; an error is marked so it reads as one. */
export function showStatus(line, text, kind = "info") {
  fill(line, text);
  line.classList.toggle("is-error", kind === "error");
  return line;
}

/** Runs an async action and shows its failure in the app's status line instead of losing it. */
export function guarded(app, what, action) {
  return async (...args) => {
    try {
      return await action(...args);
    } catch (error) {
      app.status(`${what}: ${error && error.message ? error.message : error}`, "error");
      return undefined;
    }
  };
}

/** A virtual document of the bridge as text; empty when it is missing. */
export async function fetchDocument(path) {
  const response = await fetch(path, { cache: "no-store" });
  return response.ok ? response.text() : "";
}

/** Parses a library document, falling back when it is empty or not what the page wrote. */
export function parseOr(text, fallback) {
  if (!text)
    return fallback;
  try {
    const value = JSON.parse(text);
    return value === null || value === undefined ? fallback : value;
  } catch {
    return fallback;
  }
}
