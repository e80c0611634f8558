// Writes for what telemetry refreshes 20 times a second. Each one touches the page only when the
// value differs from what it last wrote: the same text written again still replaces the text node
// and lays its row out again, and a canvas drawn again is painted and sent to the screen again, so
// an idle editor with steady meters would keep the web engine busy for nothing.

const lastStyles = new WeakMap();
const lastDrawings = new WeakMap();

/** Sets the node's text when it differs from the text it shows. */
export function setText(node, text) {
  const value = String(text);
  if (node.textContent !== value)
    node.textContent = value;
}

/** Sets an inline style property when it differs from the value last set here. The browser
    rewrites some values as it stores them, so the comparison is with what was asked for. */
export function setStyle(node, property, value) {
  let styles = lastStyles.get(node);
  if (!styles)
    lastStyles.set(node, styles = new Map());
  if (styles.get(property) === value)
    return;
  styles.set(property, value);
  node.style[property] = value;
}

/** Sets a form field's value when it differs: a write moves the caret and repaints the field. */
export function setValue(field, value) {
  const text = String(value);
  if (field.value !== text)
    field.value = text;
}

/** Calls draw() when the data it draws from (any JSON value) or the page's theme changed since the
    canvas was last drawn here; returns whether it drew. */
export function drawWhenChanged(canvas, data, draw) {
  const key = `${document.documentElement.className}\n${JSON.stringify(data) ?? ""}`;
  if (lastDrawings.get(canvas) === key)
    return false;
  lastDrawings.set(canvas, key);
  draw();
  return true;
}
