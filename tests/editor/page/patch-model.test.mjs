// The page's patch model without a browser: what it sends the engine, and undo and redo.
// Run by node's own test runner (CTest: PageScripts.PatchModel).
import { test } from "node:test";
import assert from "node:assert/strict";
import { PatchModel, parsePatchText } from "../../../ui/app/patch.js";

const catalogue = {
  modules: [
    { type: "poly", params: [{ key: "cutoff", default: 0.58 }, { key: "reso", default: 0.36 }] },
    { type: "master", params: [{ key: "volume", default: 0.8 }] },
    { type: "lfo", params: [{ key: "rate", default: 0.52 }] },
  ],
};

/** A model whose natives are recorded and whose batches run when the test says. */
function rig() {
  const sent = [];
  const turns = [];
  const patch = new PatchModel({ catalogue, call: (name, ...args) => sent.push({ name, args }), schedule: (fn) => turns.push(fn) });
  const settle = () => { for (const fn of turns.splice(0)) fn(); };
  const names = () => sent.map((s) => s.name);
  return { patch, sent, settle, names, clear: () => sent.splice(0) };
}

test("a new module carries its knob defaults and a fresh id, and one turn sends one graph", () => {
  const { patch, sent, settle, names } = rig();
  const a = patch.addModule("poly", 10, 20);
  const b = patch.addModule("poly", 30, 40);
  const m = patch.addModule("master");
  patch.connect({ kind: "audio", fromAct: a, toAct: m, fromPort: "out", toPort: "in" });
  settle();
  assert.deepEqual([a, b, m], ["poly-1", "poly-2", "master-1"]);
  assert.deepEqual(patch.module(a).params, { cutoff: 0.58, reso: 0.36 });
  assert.deepEqual(names(), ["syncGraph", "setHostPatchState"]);
  const [modules, cables] = sent[0].args;
  assert.equal(modules.length, 3);
  assert.deepEqual(cables.map((c) => [c.kind, c.fromAct, c.toAct]), [["audio", "poly-1", "master-1"]]);
  assert.deepEqual(JSON.parse(sent[1].args[0]).modules.map((x) => x.id), ["poly-1", "poly-2", "master-1"]);
});

test("undo and redo walk back and forth through edits and send the graph they restore", () => {
  const { patch, sent, settle, clear } = rig();
  const a = patch.addModule("poly");
  const m = patch.addModule("master");
  const c = patch.connect({ kind: "audio", fromAct: a, toAct: m });
  patch.removeModule(a);
  settle();
  assert.equal(patch.cables().length, 0, "removing a module takes its cables with it");

  const steps = [
    ["undo", 2, 1], ["undo", 2, 0], ["undo", 1, 0], ["redo", 2, 0], ["redo", 2, 1], ["redo", 1, 0], ["redo", 1, 0],
  ];
  for (const [move, modules, cables] of steps) {
    clear();
    patch[move]();
    settle();
    assert.equal(patch.modules().length, modules, `${move} modules`);
    assert.equal(patch.cables().length, cables, `${move} cables`);
    const graph = sent.find((s) => s.name === "syncGraph");
    if (graph)
      assert.equal(graph.args[0].length, modules);
  }
  patch.undo();
  assert.equal(patch.cable(c).fromAct, a);
});

test("a knob drag sends every move but is one undo step and one saved state", () => {
  const { patch, sent, settle, clear } = rig();
  const a = patch.addModule("poly");
  settle();
  clear();
  patch.setParam(a, "cutoff", 0.58, { gesture: "begin" });
  patch.setParam(a, "cutoff", 0.7);
  patch.setParam(a, "cutoff", 0.9, { gesture: "end" });
  settle();
  assert.deepEqual(sent.filter((s) => s.name === "setParam").map((s) => s.args), [[a, "cutoff", 0.58], [a, "cutoff", 0.7], [a, "cutoff", 0.9]]);
  assert.equal(sent.filter((s) => s.name === "setHostPatchState").length, 1);
  assert.equal(sent.filter((s) => s.name === "syncGraph").length, 0, "a knob needs no new graph");
  patch.undo();
  assert.equal(patch.module(a).params.cutoff, 0.58);
  patch.redo();
  assert.equal(patch.module(a).params.cutoff, 0.9);
});

test("a knob move that is not a number changes nothing", () => {
  const { patch, sent, settle, clear } = rig();
  const a = patch.addModule("poly");
  settle();
  clear();
  for (const bad of [NaN, Infinity, "0.5", undefined])
    patch.setParam(a, "cutoff", bad);
  settle();
  assert.deepEqual(sent, []);
  assert.equal(patch.module(a).params.cutoff, 0.58);
});

test("loading a record replaces the patch; the host's own record is not sent back", () => {
  const { patch, sent, settle, names, clear } = rig();
  const record = { bpm: 97, seed: 5, modules: [{ id: "p", type: "poly", params: { cutoff: 0.2 } }, 7, null], cables: [{ id: "c", kind: "audio", fromAct: "p", toAct: "x" }, "bad"] };
  patch.loadRecord(record, { sync: false });
  settle();
  assert.deepEqual(sent, []);
  assert.equal(patch.modules().length, 1);
  assert.equal(patch.cables().length, 1);
  assert.equal(typeof patch.module("p").x, "number", "a module without a place gets one");
  assert.equal(patch.canUndo(), false);
  assert.deepEqual(patch.toRecord().seed, 5);

  clear();
  patch.loadRecord(record);
  settle();
  assert.deepEqual(names(), ["syncGraph", "setHostPatchState"], "the whole record goes in one call");
  const [modules, cables, restart, fields] = sent[0].args;
  assert.deepEqual([modules.map((m) => m.id), cables.map((c) => c.id), restart], [["p"], ["c"], false]);
  assert.deepEqual(fields, { bpm: 97, seed: 5 }, "the record's other keys, the seed among them");

  clear();
  patch.addModule("poly");
  settle();
  assert.equal(sent[0].name, "syncGraph");
  assert.equal(sent[0].args.length, 2, "an edit after the load sends the graph alone");

  for (const malformed of [null, [], "text", 3, { modules: "no", cables: {} }]) {
    patch.loadRecord(malformed, { sync: false });
    assert.equal(patch.modules().length, 0);
    assert.equal(patch.cables().length, 0);
  }
});

test("the saved state loads back into the same patch", () => {
  const { patch, sent, settle } = rig();
  const a = patch.addModule("poly", 100, 50);
  const l = patch.addModule("lfo");
  patch.connect({ kind: "mod", fromAct: l, toAct: a, toParam: "cutoff" });
  patch.setRecordField("bpm", 120);
  settle();
  const saved = sent.filter((s) => s.name === "setHostPatchState").at(-1).args[0];
  const other = rig();
  other.patch.loadRecord(JSON.parse(saved), { sync: false });
  assert.deepEqual(other.patch.toRecord(), patch.toRecord());
  assert.equal(other.patch.cables()[0].depth, 0.35, "a modulation cable starts at the decoder's default depth");
  assert.equal(other.patch.recordField("bpm"), 120);
});

test("a record from outside that is not a patch is refused with its reason and changes nothing", () => {
  const { patch, sent, settle, clear } = rig();
  const a = patch.addModule("poly");
  const m = patch.addModule("master");
  patch.connect({ kind: "audio", fromAct: a, toAct: m });
  settle();
  clear();
  const before = JSON.stringify(patch.toRecord());
  const undoable = patch.canUndo();
  const cases = [
    [{ modules: "nope", cables: 7 }, /"modules" is a text, not a list/],
    [{ modules: [], cables: 7 }, /"cables" is a number, not a list/],
    [[1, 2, 3], /holds a list, not a patch/],
    [null, /holds nothing, not a patch/],
    ["text", /holds a text, not a patch/],
    [{ cables: [] }, /no module list/],
    [{ modules: [{ id: "p", type: "poly" }, 7] }, /module 2 is a number, not a module/],
    [{ modules: [{ id: "p" }] }, /module 1 has no type/],
    [{ modules: [{ type: "poly", id: "" }] }, /module 1 \(poly\) has no id/],
    [{ modules: [{ id: "p", type: "poly" }, { id: "p", type: "lfo" }] }, /share the id "p"/],
    [{ modules: [{ id: "p", type: "poly" }], cables: [null] }, /cable 1 is nothing, not a cable/],
  ];
  for (const [record, reason] of cases) {
    const verdict = patch.importRecord(record);
    assert.match(verdict.reason ?? "", reason, JSON.stringify(record));
    settle();
    assert.equal(JSON.stringify(patch.toRecord()), before, `${JSON.stringify(record)} changed the patch`);
    assert.equal(patch.canUndo(), undoable, "a refused load leaves the history as it was");
  }
  assert.deepEqual(sent, [], "a refused load tells the engine nothing");
});

test("patch text that does not parse is named for what it is", () => {
  const whole = JSON.stringify({ modules: [{ id: "p", type: "poly" }], cables: [] });
  const cases = [
    ["", /empty/],
    ["   \n", /empty/],
    ["\u0000\u0001junk", /not valid JSON/],
    [whole.slice(0, whole.length - 5), /not valid JSON/],
  ];
  for (const [text, reason] of cases)
    assert.match(parsePatchText(text).reason ?? "", reason, JSON.stringify(text));
  assert.deepEqual(parsePatchText(whole), { record: JSON.parse(whole) });
  assert.deepEqual(parsePatchText("[1,2,3]"), { record: [1, 2, 3] }, "a list parses; checkRecord refuses it");
});

test("a loaded record is one undo step that brings back the patch before it, and redo loads it again", () => {
  const { patch, sent, settle, clear } = rig();
  const a = patch.addModule("poly", 10, 10);
  patch.setParam(a, "cutoff", 0.2);
  settle();
  const before = patch.toRecord();
  const pastLength = patch.past.length;
  clear();
  const verdict = patch.importRecord({ bpm: 90, modules: [{ id: "x1", type: "lfo" }, { id: "w1", type: "warpdrive" }, { id: "w2", type: "warpdrive" }], cables: [] });
  settle();
  assert.deepEqual(verdict, { unknownTypes: ["warpdrive"] }, "an unknown type is named once and kept");
  assert.deepEqual(patch.modules().map((m) => m.id), ["x1", "w1", "w2"]);
  assert.deepEqual(sent.find((s) => s.name === "syncGraph").args[0].map((m) => m.id), ["x1", "w1", "w2"]);
  assert.equal(patch.past.length, pastLength + 1, "the load is one step, the edits before it stay");

  clear();
  patch.undo();
  settle();
  assert.deepEqual(patch.modules(), before.modules);
  assert.deepEqual(sent.find((s) => s.name === "syncGraph").args[0].map((m) => m.id), [a]);
  patch.undo();
  assert.equal(patch.module(a).params.cutoff, 0.58, "the knob move before the load is still undoable");
  patch.redo();
  patch.redo();
  assert.deepEqual(patch.modules().map((m) => m.id), ["x1", "w1", "w2"]);
});
