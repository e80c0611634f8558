// The patch canvas: the palette by class, module boxes that drag, ports, and the cables between
// them. It draws from app.patch and edits only through it, so undo sees every change.
import { el, clear, svg } from "./dom.js";
import { kindTitles } from "./catalogue.js";

const boxWidth = 188;

/** The kind of cable a port of a kind carries. */
function cableKindOfPort(kind) {
  return kind === "midi" || kind === "harmony" ? "harmony" : kind;
}

/** The cable kind a pair of ports makes, or null when they do not fit together. */
export function cableKindFor(from, to) {
  if (!from || !to || from.dir !== "out" || to.dir !== "in")
    return null;
  const kind = cableKindOfPort(from.kind);
  return kind === cableKindOfPort(to.kind) ? kind : null;
}

const portKindWords = { audio: "audio", midi: "MIDI", harmony: "harmony", mod: "modulation" };

/** Why a cable from one port to another was refused, in words: "An audio output does not fit a MIDI input". */
export function refusedCableText(from, to, sameModule = false) {
  if (sameModule && cableKindFor(from, to))
    return "A module's output cannot feed its own input";
  const words = (port) => portKindWords[port.kind] || String(port.kind);
  const article = (word) => (/^[aeiou]/i.test(word) ? "An" : "A");
  const a = words(from), b = words(to);
  return `${article(a)} ${a} ${from.dir === "in" ? "input" : "output"} does not fit ${article(b).toLowerCase()} ${b} ${to.dir === "in" ? "input" : "output"}`;
}

/** place(type): adds a module of the type where the canvas finds room (mountCanvas's addModule). */
export function mountPalette(host, app, place) {
  clear(host);
  for (const [kind, title] of kindTitles) {
    const types = app.catalogue.modules.filter((m) => m.kind === kind);
    if (types.length === 0)
      continue;
    host.appendChild(el("h3", { class: "palette-title" }, title));
    for (const info of types) {
      host.appendChild(el("button", {
        class: `palette-item kind-${kind}`, draggable: "true", "data-test": `palette-${info.type}`, title: info.type,
        onclick: () => place(info.type),
        ondragstart: (event) => event.dataTransfer.setData("application/x-sulvo-type", info.type),
      }, info.label || info.type));
    }
  }
}

/** Whether two rectangles {x, y, w, h} overlap once the first is grown by margin on every side. */
function overlaps(a, b, margin = 0) {
  return a.x - margin < b.x + b.w && b.x < a.x + a.w + margin && a.y - margin < b.y + b.h && b.y < a.y + a.h + margin;
}

/** The height a new module's box will have, from its ports: boxes are not drawn before they exist. */
function expectedBoxHeight(info) {
  const ports = (info && info.ports) || [];
  const rows = Math.max(1, ...["in", "out"].map((dir) => ports.filter((p) => p.dir === dir).length));
  return 64 + 17 * rows;
}

const textInputTypes = new Set(["", "text", "number", "search", "email", "url", "tel", "password"]);

/** A field that edits text, where Ctrl+Z belongs to the field: not a checkbox, a slider or a button. */
export function isTextField(node) {
  if (!node || node.nodeType !== 1)
    return false;
  if (node.isContentEditable || node.tagName === "TEXTAREA")
    return true;
  return node.tagName === "INPUT" && textInputTypes.has((node.getAttribute("type") || "").toLowerCase());
}

export function mountCanvas(host, app) {
  // Cables are drawn over the boxes, so none seems to end on a port it does not reach; what they
  // answer to (the wide stroke a click finds) stays under the boxes, so ports and titles stay usable.
  const cables = svg("svg", { class: "cables", width: 4000, height: 3000 });
  const lines = svg("svg", { class: "cables cables-over", width: 4000, height: 3000, "data-test": "cable-lines" });
  const plane = el("div", { class: "canvas-plane", "data-test": "canvas" });
  plane.append(cables, lines);
  host.appendChild(plane);

  const boxes = new Map();      // module id -> { box, ports: Map(portId -> element) }
  let selectedCable = null;
  let wiring = null;            // { moduleId, port, line } while a cable is being drawn

  const portInfo = (moduleId, portId) => {
    const m = app.patch.module(moduleId);
    const info = m && app.typeInfo(m.type);
    return info ? info.ports.find((p) => p.id === portId) || null : null;
  };

  const centreOf = (element) => {
    const a = element.getBoundingClientRect();
    const b = plane.getBoundingClientRect();
    return { x: a.left + a.width / 2 - b.left, y: a.top + a.height / 2 - b.top };
  };

  const pathBetween = (p, q) => {
    const bend = Math.max(40, Math.abs(q.x - p.x) / 2);
    return `M ${p.x} ${p.y} C ${p.x + bend} ${p.y}, ${q.x - bend} ${q.y}, ${q.x} ${q.y}`;
  };

  /** The dot a cable end sits on: its named port, else the first port of its kind on that side
      (records made elsewhere may name no port, or one this page does not show). */
  const portElement = (moduleId, portId, dir, cableKind) => {
    const entry = boxes.get(moduleId);
    if (!entry)
      return null;
    const named = entry.ports.get(`${dir}:${portId}`);
    if (named)
      return named;
    for (const [key, dot] of entry.ports)
      if (key.startsWith(`${dir}:`) && cableKindOfPort(dot.getAttribute("data-kind")) === cableKind)
        return dot;
    return null;
  };

  function drawCables() {
    clear(cables);
    clear(lines);
    for (const c of app.patch.cables()) {
      const a = portElement(c.fromAct, c.fromPort, "out", c.kind);
      const b = portElement(c.toAct, c.toPort, "in", c.kind);
      if (!a || !b)
        continue;
      const d = pathBetween(centreOf(a), centreOf(b));
      const hit = svg("path", { d, class: "cable-hit", "data-test": `cable-${c.id}` });
      const line = svg("path", { d, class: `cable cable-${c.kind}${c.id === selectedCable ? " selected" : ""}` });
      if (c.kind === "mod")
        line.style.strokeOpacity = String(0.35 + 0.65 * Math.min(1, Math.abs(Number(c.depth) || 0)));
      hit.addEventListener("click", (event) => {
        event.stopPropagation();
        selectedCable = c.id;
        drawCables();
      });
      hit.addEventListener("dblclick", (event) => {
        event.stopPropagation();
        app.patch.disconnect(c.id);
      });
      lines.appendChild(line);
      cables.appendChild(hit);
    }
    if (wiring)
      lines.appendChild(wiring.line);
  }

  /** A module added by a click goes to the first cell of a grid three boxes wide (which the
      smallest editor shows beside the palette and the inspector) that neither a box nor a cable
      crosses, so the new box hides nothing and no cable seems to run through it. */
  function addModule(type) {
    const taken = [...boxes.values()].map(({ box }) => ({ x: box.offsetLeft, y: box.offsetTop, w: box.offsetWidth, h: box.offsetHeight }));
    const cablePoints = [];
    for (const path of lines.querySelectorAll("path")) {
      const length = path.getTotalLength();
      for (let at = 0; at <= length; at += 6) {
        const p = path.getPointAtLength(at);
        cablePoints.push({ x: p.x, y: p.y, w: 0, h: 0 });
      }
    }
    const h = expectedBoxHeight(app.typeInfo(type));
    const cellAt = (cell) => ({ x: 40 + (cell % 3) * (boxWidth + 32), y: 40 + Math.floor(cell / 3) * 150, w: boxWidth, h });
    const free = (r) => !taken.some((b) => overlaps(r, b, 12)) && !cablePoints.some((p) => overlaps(r, p, 8));
    let cell = 0;
    while (cell < 600 && !free(cellAt(cell)))
      ++cell;
    const place = cellAt(cell);
    app.selection.set(app.patch.addModule(type, place.x, place.y));
  }

  function portDot(moduleId, port) {
    const dot = el("div", {
      class: `port port-${port.kind} port-${port.dir}`, title: `${port.id} (${port.kind})`,
      "data-test": `port-${moduleId}-${port.id}`, "data-port": port.id, "data-module": moduleId, "data-kind": port.kind,
    }, el("span", { class: "port-name" }, port.id));
    dot.addEventListener("pointerdown", (event) => startWire(event, moduleId, port, dot));
    return dot;
  }

  function startWire(event, moduleId, port, dot) {
    if (port.dir !== "out")
      return;
    event.preventDefault();
    event.stopPropagation();
    const origin = centreOf(dot);
    const line = svg("path", { class: `cable cable-${cableKindOfPort(port.kind)} drawing` });
    wiring = { moduleId, port, line };
    const follow = (e) => {
      const b = plane.getBoundingClientRect();
      line.setAttribute("d", pathBetween(origin, { x: e.clientX - b.left, y: e.clientY - b.top }));
    };
    const finish = (e) => {
      window.removeEventListener("pointermove", follow);
      window.removeEventListener("pointerup", finish);
      const target = document.elementFromPoint(e.clientX, e.clientY);
      const dotUnder = target && target.closest ? target.closest(".port") : null;
      wiring = null;
      if (dotUnder)
        connectPorts(moduleId, port, dotUnder.getAttribute("data-module"), dotUnder.getAttribute("data-port"));
      drawCables();
    };
    window.addEventListener("pointermove", follow);
    window.addEventListener("pointerup", finish);
    follow(event);
    drawCables();
  }

  function connectPorts(fromId, fromPort, toId, toPortId) {
    const toPort = portInfo(toId, toPortId);
    const kind = cableKindFor(fromPort, toPort);
    if (!kind || fromId === toId) {
      if (toPort)
        app.status(refusedCableText(fromPort, toPort, fromId === toId), "error");
      return;
    }
    const cable = { kind, fromAct: fromId, toAct: toId, fromPort: fromPort.id, toPort: toPort.id };
    if (kind === "mod") {
      // A modulation cable names a knob, not a port: the target's first until the inspector picks another.
      const knobs = app.knobsOf(app.patch.module(toId));
      cable.toParam = knobs.length > 0 ? knobs[0].key : "";
      cable.depth = 0.35;
    }
    app.patch.connect(cable);
  }

  function moduleBox(m) {
    const info = app.typeInfo(m.type);
    const ports = new Map();
    const inputs = el("div", { class: "ports ports-in" });
    const outputs = el("div", { class: "ports ports-out" });
    for (const port of (info && info.ports) || []) {
      const dot = portDot(m.id, port);
      ports.set(`${port.dir}:${port.id}`, dot);
      (port.dir === "in" ? inputs : outputs).appendChild(dot);
    }
    const toggle = (field, label, title) => el("button", {
      class: `toggle toggle-${field}${m[field] ? " on" : ""}`, title, "data-test": `${field}-${m.id}`,
      onclick: (event) => { event.stopPropagation(); app.patch.update(m.id, { [field]: !m[field] }); },
    }, label);
    const head = el("div", { class: "module-head" },
      el("span", { class: "module-title" }, (info && info.label) || m.type),
      el("span", { class: "module-tools" },
        toggle("muted", "M", "Mute"), toggle("solo", "S", "Solo"), toggle("soloRaw", "R", "Raw solo: straight to the master"),
        el("button", { class: "toggle remove", title: "Remove", "data-test": `remove-${m.id}`,
                       onclick: (event) => { event.stopPropagation(); app.patch.removeModule(m.id); } }, "×")));
    const bar = el("div", { class: "module-meter-bar" });
    const meter = el("div", { class: "module-meter" }, bar);
    const box = el("div", {
      class: `module kind-${(info && info.kind) || "unknown"}${m.id === app.selection.get() ? " selected" : ""}${m.muted ? " muted" : ""}`,
      "data-test": `module-${m.id}`, "data-module": m.id,
      style: { left: `${m.x}px`, top: `${m.y}px`, width: `${boxWidth}px` },
    }, head, el("div", { class: "module-id" }, m.id),
       // A type from elsewhere that this page does not know is kept, but says it does nothing here.
       info ? null : el("div", { class: "module-id module-unknown", title: m.type }, `Unknown type "${m.type}": no ports`),
       el("div", { class: "module-ports" }, inputs, outputs), meter);
    box.addEventListener("pointerdown", () => app.selection.set(m.id));
    head.addEventListener("pointerdown", (event) => dragBox(event, m, box));
    return { box, ports, bar, level: -1 };
  }

  function dragBox(event, m, box) {
    if (event.target.closest("button"))
      return;
    event.preventDefault();
    const start = { x: event.clientX, y: event.clientY, left: m.x, top: m.y };
    let at = { x: m.x, y: m.y };
    const move = (e) => {
      at = { x: Math.max(0, start.left + e.clientX - start.x), y: Math.max(0, start.top + e.clientY - start.y) };
      box.style.left = `${at.x}px`;
      box.style.top = `${at.y}px`;
      drawCables();
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      app.patch.moveModule(m.id, at.x, at.y);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }

  function render() {
    for (const { box } of boxes.values())
      box.remove();
    boxes.clear();
    for (const m of app.patch.modules()) {
      const entry = moduleBox(m);
      boxes.set(m.id, entry);
      plane.appendChild(entry.box);
    }
    if (selectedCable && !app.patch.cable(selectedCable))
      selectedCable = null;
    drawCables();
  }

  plane.addEventListener("pointerdown", (event) => {
    if (event.target === plane || event.target === cables) {
      app.selection.set(null);
      selectedCable = null;
      drawCables();
    }
  });
  plane.addEventListener("dragover", (event) => event.preventDefault());
  plane.addEventListener("drop", (event) => {
    const type = event.dataTransfer.getData("application/x-sulvo-type");
    if (!type)
      return;
    event.preventDefault();
    const b = plane.getBoundingClientRect();
    app.selection.set(app.patch.addModule(type, event.clientX - b.left - boxWidth / 2, event.clientY - b.top - 12));
  });

  document.addEventListener("keydown", (event) => {
    // Undo and redo work wherever the focus is, but a text field keeps them for its own text.
    const target = event.target;
    if (isTextField(target))
      return;
    const mod = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    if (mod && (key === "z" || key === "y")) {
      event.preventDefault();
      if (key === "z" && !event.shiftKey) app.patch.undo(); else app.patch.redo();
      return;
    }
    // Deleting is for the patch only: not for keys meant for the inspector's or the drawer's controls.
    const inPanel = target && target.closest && target.closest(".inspector-pane, .drawer");
    if (inPanel || (target && /^(INPUT|SELECT)$/.test(target.tagName)))
      return;
    if (event.key === "Delete" || event.key === "Backspace") {
      if (selectedCable) {
        app.patch.disconnect(selectedCable);
        selectedCable = null;
      } else if (app.selection.get()) {
        app.patch.removeModule(app.selection.get());
      }
    }
  });

  app.patch.subscribe((change) => {
    if (change.kind !== "param")
      render();
  });
  app.selection.subscribe((id) => {
    for (const [moduleId, { box }] of boxes)
      box.classList.toggle("selected", moduleId === id);
  });

  // Telemetry at 20 Hz only moves meters: a transform per module whose level moved visibly, which
  // the browser composites without a layout pass.
  app.on("telemetry", (t) => {
    const energies = (t && t.energies) || {};
    const masters = (t && t.masters) || {};
    for (const [id, entry] of boxes) {
      const m = masters[id];
      const raw = m ? Math.max(Number(m.l) || 0, Number(m.r) || 0) : Number(energies[id]) || 0;
      const level = Math.round(Math.min(1, Math.max(0, raw)) * 200) / 200;
      if (level !== entry.level) {
        entry.level = level;
        entry.bar.style.transform = `scaleX(${level})`;
      }
    }
  });

  render();
  return { render, addModule };
}
