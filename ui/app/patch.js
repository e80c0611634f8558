// The patch as the page edits it: modules and cables in the record's own shape, undo and redo of
// every edit, and the engine kept in step ("syncGraph", "setParam") and the host state saved
// ("setHostPatchState") after each change. No DOM here, so node can test it.

const historyLimit = 200;

function copy(value) {
  return JSON.parse(JSON.stringify(value));
}

/** The next free id for a type among the ids already used: "poly-1", "poly-2", ... */
function freshId(type, used) {
  for (let n = 1; ; ++n) {
    const id = `${type}-${n}`;
    if (!used.has(id))
      return id;
  }
}

/** What a JSON value is, in a user's words. */
function kindOf(value) {
  if (value === null || value === undefined)
    return "nothing";
  if (Array.isArray(value))
    return "a list";
  return { string: "a text", number: "a number", boolean: "a yes/no value" }[typeof value] || "an object";
}
const isObject = (value) => !!value && typeof value === "object" && !Array.isArray(value);

/**
 * Judges a patch text from outside (a file, a library document): { record } when it parses to an
 * object, else { reason } in words a user can act on.
 */
export function parsePatchText(text) {
  if (typeof text !== "string" || text.trim() === "")
    return { reason: "the file is empty" };
  try {
    return { record: JSON.parse(text) };
  } catch {
    return { reason: "its text is not valid JSON (damaged or cut short)" };
  }
}

/**
 * Judges a record from outside before it may replace the patch: { reason } names the first fault
 * that would lose or garble the patch; otherwise { unknownTypes } lists the module types the
 * catalogue does not know (kept as they are, but worth a warning).
 */
export function checkRecord(record, catalogue) {
  if (!isObject(record))
    return { reason: `it holds ${kindOf(record)}, not a patch` };
  if (!("modules" in record))
    return { reason: "it has no module list" };
  if (!Array.isArray(record.modules))
    return { reason: `its "modules" is ${kindOf(record.modules)}, not a list` };
  if ("cables" in record && !Array.isArray(record.cables))
    return { reason: `its "cables" is ${kindOf(record.cables)}, not a list` };
  const ids = new Set();
  for (const [i, m] of record.modules.entries()) {
    if (!isObject(m))
      return { reason: `module ${i + 1} is ${kindOf(m)}, not a module` };
    if (typeof m.type !== "string" || m.type === "")
      return { reason: `module ${i + 1} has no type` };
    if (typeof m.id !== "string" || m.id === "")
      return { reason: `module ${i + 1} (${m.type}) has no id` };
    if (ids.has(m.id))
      return { reason: `two modules share the id "${m.id}"` };
    ids.add(m.id);
  }
  for (const [i, c] of (record.cables || []).entries())
    if (!isObject(c))
      return { reason: `cable ${i + 1} is ${kindOf(c)}, not a cable` };
  const known = new Set(((catalogue && catalogue.modules) || []).map((m) => m.type));
  return { unknownTypes: [...new Set(record.modules.map((m) => m.type).filter((t) => !known.has(t)))] };
}

export class PatchModel {
  /**
   * catalogue: the generated catalogue (knob defaults of new modules);
   * call(name, ...args): the bridge's natives; schedule(fn): when to push a batch of changes
   * (a microtask by default, so one gesture that touches many fields sends one "syncGraph").
   */
  constructor({ catalogue, call, schedule = (fn) => queueMicrotask(fn) }) {
    this.catalogue = catalogue;
    this.send = call;
    this.schedule = schedule;
    this.state = { modules: [], cables: [] };
    this.fields = {};            // the record's other top-level keys (bpm, spatial, harmonyState, seed...)
    this.past = [];
    this.future = [];
    this.gestureStart = null;    // snapshot taken when a knob drag began
    this.listeners = new Set();
    this.pending = { graph: false, record: false, save: false };
  }

  // ---- reading ----
  modules() { return this.state.modules; }
  module(id) { return this.state.modules.find((m) => m.id === id) || null; }
  cables() { return this.state.cables; }
  cable(id) { return this.state.cables.find((c) => c.id === id) || null; }

  toRecord() {
    return { ...copy(this.fields), modules: copy(this.state.modules), cables: copy(this.state.cables) };
  }

  subscribe(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // ---- editing: every edit is one undo step ----
  addModule(type, x = 40, y = 40) {
    const info = this.catalogue.modules.find((m) => m.type === type);
    const id = freshId(type, new Set(this.state.modules.map((m) => m.id)));
    const params = {};
    for (const p of (info && info.params) || [])
      params[p.key] = p.default;
    this.edit(() => this.state.modules.push({ id, type, x: Math.round(x), y: Math.round(y), params }));
    this.emit({ kind: "module", id });
    return id;
  }

  removeModule(id) {
    if (!this.module(id))
      return;
    this.edit(() => {
      this.state.modules = this.state.modules.filter((m) => m.id !== id);
      this.state.cables = this.state.cables.filter((c) => c.fromAct !== id && c.toAct !== id);
    });
    this.emit({ kind: "module", id });
  }

  /** Positions are the page's own: they reach the host state but not the engine. */
  moveModule(id, x, y) {
    const m = this.module(id);
    if (!m || (m.x === x && m.y === y))
      return;
    this.edit(() => { m.x = Math.round(x); m.y = Math.round(y); }, { graph: false });
    this.emit({ kind: "module", id });
  }

  update(id, fields) {
    const m = this.module(id);
    if (!m)
      return;
    this.edit(() => Object.assign(m, copy(fields), { id: m.id }));
    this.emit({ kind: "module", id });
  }

  /**
   * A knob move: the engine hears it at once through "setParam"; gesture "begin" ... "end" makes
   * a whole drag one undo step, and the host state is saved when the drag ends.
   */
  setParam(id, key, value, { gesture } = {}) {
    const m = this.module(id);
    if (!m || typeof value !== "number" || !Number.isFinite(value))
      return;
    if (gesture === "begin" && !this.gestureStart)
      this.gestureStart = this.snapshot();
    if (!this.gestureStart)
      this.remember(this.snapshot());
    m.params = m.params || {};
    m.params[key] = value;
    this.send("setParam", id, key, value);
    if (gesture === "end" && this.gestureStart) {
      this.remember(this.gestureStart);
      this.gestureStart = null;
    }
    if (!this.gestureStart)
      this.push({ graph: false });
    this.emit({ kind: "param", id, key });
  }

  connect(cable) {
    const id = cable.id || freshId("cable", new Set(this.state.cables.map((c) => c.id)));
    const full = { id, kind: "audio", fromAct: "", fromPort: "", fromParam: "", toAct: "", toPort: "", toParam: "", ...copy(cable) };
    full.id = id;
    if (full.kind === "mod" && full.depth === undefined)
      full.depth = 0.35;
    this.edit(() => this.state.cables.push(full));
    this.emit({ kind: "cable", id });
    return id;
  }

  disconnect(cableId) {
    if (!this.cable(cableId))
      return;
    this.edit(() => { this.state.cables = this.state.cables.filter((c) => c.id !== cableId); });
    this.emit({ kind: "cable", id: cableId });
  }

  /** Changes a cable's fields (a modulation depth, its target knob) as one undo step. */
  updateCable(cableId, fields) {
    const c = this.cable(cableId);
    if (!c)
      return;
    this.edit(() => Object.assign(c, copy(fields), { id: c.id }));
    this.emit({ kind: "cable", id: cableId });
  }

  /** A top-level key of the record beside modules and cables: saved with the host state, not undone. */
  setRecordField(key, value) {
    if (key === "modules" || key === "cables")
      return;
    if (value === undefined)
      delete this.fields[key];
    else
      this.fields[key] = copy(value);
    this.push({ graph: false });
  }

  recordField(key) { return this.fields[key]; }

  undo() { this.travel(this.past, this.future); }
  redo() { this.travel(this.future, this.past); }
  canUndo() { return this.past.length > 0; }
  canRedo() { return this.future.length > 0; }

  /**
   * Replaces the whole patch. sync false is for a record the engine already plays (the host
   * restored it); otherwise the engine gets the whole record with "syncGraph": its graph, and its
   * other top-level keys (tempo, seed, harmony, spatial) as the fourth argument, so the engine
   * reads them by the same rules as a record the host restores.
   */
  loadRecord(record, { sync = true, undoable = false } = {}) {
    const r = record && typeof record === "object" && !Array.isArray(record) ? record : {};
    if (undoable)
      this.remember(this.snapshot());
    else
      this.past = this.future = [];
    this.gestureStart = null;
    const { modules, cables, ...fields } = copy(r);
    this.state = {
      modules: Array.isArray(modules) ? modules.filter((m) => m && typeof m === "object" && !Array.isArray(m)) : [],
      cables: Array.isArray(cables) ? cables.filter((c) => c && typeof c === "object" && !Array.isArray(c)) : [],
    };
    this.placeUnplaced();
    this.fields = fields;
    if (sync)
      this.push({ graph: true, record: true });
    this.emit({ kind: "load", id: null });
  }

  /**
   * A record from outside (an import, a library entry): refused whole when checkRecord finds a
   * fault, the patch left as it was; otherwise loaded as one undo step.
   * Answers { reason } or { unknownTypes }.
   */
  importRecord(record) {
    const verdict = checkRecord(record, this.catalogue);
    if (verdict.reason === undefined)
      this.loadRecord(record, { undoable: true });
    return verdict;
  }

  // ---- internals ----
  snapshot() { return copy(this.state); }

  remember(snapshot) {
    this.past.push(snapshot);
    if (this.past.length > historyLimit)
      this.past.shift();
    this.future = [];
  }

  edit(change, { graph = true } = {}) {
    this.remember(this.snapshot());
    change();
    this.push({ graph });
  }

  travel(from, to) {
    if (from.length === 0)
      return;
    to.push(this.snapshot());
    this.state = from.pop();
    this.gestureStart = null;
    this.push({ graph: true });
    this.emit({ kind: "load", id: null });
  }

  /** Modules of records made elsewhere may lack positions: they get a grid place. */
  placeUnplaced() {
    this.state.modules.forEach((m, i) => {
      if (typeof m.x !== "number" || !Number.isFinite(m.x))
        m.x = 40 + (i % 5) * 200;
      if (typeof m.y !== "number" || !Number.isFinite(m.y))
        m.y = 40 + Math.floor(i / 5) * 160;
    });
  }

  /** Batches what one turn of edits needs: at most one "syncGraph" and one saved host state. */
  push({ graph, record = false }) {
    const wasIdle = !this.pending.graph && !this.pending.save;
    this.pending.graph = this.pending.graph || graph;
    this.pending.record = this.pending.record || record;
    this.pending.save = true;
    if (wasIdle)
      this.schedule(() => this.flush());
  }

  flush() {
    const { graph, record, save } = this.pending;
    this.pending = { graph: false, record: false, save: false };
    if (graph && record)
      this.send("syncGraph", copy(this.state.modules), copy(this.state.cables), false, copy(this.fields));
    else if (graph)
      this.send("syncGraph", copy(this.state.modules), copy(this.state.cables));
    if (save)
      this.send("setHostPatchState", JSON.stringify(this.toRecord()));
  }

  emit(change) {
    for (const fn of [...this.listeners]) {
      try {
        fn(change);
      } catch (error) {
        console.error(error);
      }
    }
  }
}
