// The page's writes for telemetry without a browser: a value that did not change touches nothing.
// Run by node's own test runner with the other page scripts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { drawWhenChanged, setStyle, setText, setValue } from "../../../ui/app/live.js";

globalThis.document = { documentElement: { className: "" } };

/** A node that counts the writes of each property; style values come back as a browser may
    store them (here: with a space added), not as they were written. */
function recordingNode() {
  const writes = [];
  let text = "", value = "";
  const styleValues = {};
  const style = new Proxy(styleValues, {
    get: (target, property) => target[property] ?? "",
    set: (target, property, v) => { writes.push(`style.${String(property)}=${v}`); target[property] = `${v} `; return true; },
  });
  return {
    writes,
    style,
    get textContent() { return text; },
    set textContent(v) { writes.push(`text=${v}`); text = String(v); },
    get value() { return value; },
    set value(v) { writes.push(`value=${v}`); value = String(v); },
  };
}

test("each writer writes the first value and then only values that differ", () => {
  const cases = [
    { name: "text", write: (n, v) => setText(n, v), values: ["0.000", "0.000", "0.250", "0.250", "0.000"], expect: ["text=0.000", "text=0.250", "text=0.000"] },
    { name: "number as text", write: (n, v) => setText(n, v), values: [120, "120", 121], expect: ["text=120", "text=121"] },
    { name: "field value", write: (n, v) => setValue(n, v), values: [120, 120, 120.5, "120.5"], expect: ["value=120", "value=120.5"] },
    { name: "style the browser rewrites", write: (n, v) => setStyle(n, "width", v), values: ["0%", "0%", "50%", "50%", "0%"],
      expect: ["style.width=0%", "style.width=50%", "style.width=0%"] },
  ];
  for (const c of cases) {
    const node = recordingNode();
    for (const v of c.values)
      c.write(node, v);
    assert.deepEqual(node.writes, c.expect, c.name);
  }
});

test("styles are remembered per node and per property", () => {
  const a = recordingNode(), b = recordingNode();
  setStyle(a, "width", "10%");
  setStyle(a, "transform", "scaleX(0.1)");
  setStyle(b, "width", "10%");
  setStyle(a, "width", "10%");
  setStyle(a, "transform", "scaleX(0.1)");
  setStyle(b, "width", "10%");
  assert.deepEqual(a.writes, ["style.width=10%", "style.transform=scaleX(0.1)"]);
  assert.deepEqual(b.writes, ["style.width=10%"]);
});

test("a canvas is drawn again only when its data or the page's theme changed", () => {
  const canvas = {}, other = {};
  const draws = [];
  const draw = (c, data) => drawWhenChanged(c, data, () => draws.push(c === canvas ? "canvas" : "other"));

  const wave = Array.from({ length: 64 }, () => 0);
  assert.equal(draw(canvas, wave), true);
  assert.equal(draw(canvas, wave.slice()), false, "an equal copy of the data");
  assert.equal(draw(other, wave), true, "another canvas keeps its own record");
  const moved = wave.slice();
  moved[63] = 0.001;
  assert.equal(draw(canvas, moved), true, "one point of 64 moved");
  assert.equal(draw(canvas, moved), false);
  assert.equal(draw(canvas, [moved, [0.5]]), true, "marks over the same bars");
  assert.equal(draw(canvas, undefined), true, "no data any more: the canvas is cleared");
  assert.equal(draw(canvas, undefined), false);
  document.documentElement.className = "theme-light";
  assert.equal(draw(canvas, undefined), true, "the colours follow the theme");
  assert.deepEqual(draws, ["canvas", "other", "canvas", "canvas", "canvas", "canvas"]);
});
