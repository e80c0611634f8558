// MIDI controller mappings: the list of controller -> knob mappings the engine follows, and learn
// (arm a knob, wait for a controller). The patch keeps its list (it names the patch's modules); the
// library drawer can save and load a list as the global mappings through currentMappings / useMappings.
import { el, button, choice, whole, section, useModuleStyles } from "./kit.js";

let mappings = [];        // [{ cc, channel, actId, paramId }], in the order the engine gets them
const listeners = new Set();

/** The mappings as the engine has them. */
export function currentMappings() {
  return mappings.map((m) => ({ ...m }));
}

/** Keeps only mappings the engine would keep: a controller of 0 or more, a module and a knob. */
export function validMappings(list) {
  return (Array.isArray(list) ? list : [])
    .filter((m) => m && typeof m === "object")
    .map((m) => ({ cc: Math.trunc(Number(m.cc)), channel: Math.trunc(Number(m.channel)) || 0,
                   actId: String(m.actId ?? ""), paramId: String(m.paramId ?? "") }))
    .filter((m) => Number.isFinite(m.cc) && m.cc >= 0 && m.actId && m.paramId);
}

/** Replaces the mappings, keeps them in the patch and sends them to the engine. */
export function useMappings(app, list) {
  adopt(app, list);
  app.patch.setRecordField("midiMappings", currentMappings());
}

function adopt(app, list) {
  mappings = validMappings(list);
  for (const fn of listeners)
    fn();
  return app.call("setMidiCcMappings", currentMappings());
}

const knobsOf = (app, moduleId) => {
  const type = app.patch.module(moduleId)?.type;
  const entry = (app.catalogue?.modules ?? []).find((m) => m.type === type);
  return (entry?.params ?? []).map((p) => [p.key, p.label ?? p.key]);
};

export function mountMidiDrawer(host, app) {
  const rows = el("div", { class: "midi-mappings", "data-test": "midi-mappings" });
  const learnState = el("span", { class: "midi-learn-state", "data-test": "midi-learn-state" });
  let learnModule = "";
  let learnKnob = "";
  let reasonShown = false;

  const moduleChoices = () => app.patch.modules().map((m) => [m.id, `${m.type} ${m.id}`]);
  const change = (i, fields) => useMappings(app, currentMappings().map((m, j) => (j === i ? { ...m, ...fields } : m)));

  const render = () => {
    rows.replaceChildren(...mappings.map((m, i) => el("div", { class: "panel-row midi-mapping", "data-test": `midi-mapping-${i}` },
      whole("CC", `midi-cc-${i}`, m.cc, 0, 127, (cc) => change(i, { cc })),
      whole("Channel", `midi-channel-${i}`, m.channel, 0, 16, (channel) => change(i, { channel })),
      choice("Module", `midi-module-${i}`, moduleChoices(), m.actId, (actId) => change(i, { actId })),
      choice("Knob", `midi-knob-${i}`, knobsOf(app, m.actId), m.paramId, (paramId) => change(i, { paramId })),
      button("Remove", `midi-remove-${i}`, () => useMappings(app, currentMappings().filter((_, j) => j !== i))))));
  };

  const target = el("div", { class: "panel-row" });
  /** Why nothing can be learned or mapped yet, or "" when a module and a knob are chosen. */
  const missingTarget = () => {
    if (learnKnob)
      return "";
    if (!learnModule)
      return "Add a module with knobs to map a controller to";
    return app.patch.modules().some((m) => knobsOf(app, m.id).length > 0)
      ? `${learnModule} has no knobs to map: choose another module`
      : "None of the modules has knobs to map: add one that has";
  };
  /** chosen: the user picked the module; otherwise the patch changed, and a module with knobs is
      offered in place of one without, since a mapping needs a knob. */
  const renderTarget = (chosen = false) => {
    const modules = moduleChoices();
    if (!modules.some(([id]) => id === learnModule) || (!chosen && knobsOf(app, learnModule).length === 0))
      learnModule = (modules.find(([id]) => knobsOf(app, id).length > 0) ?? modules[0])?.[0] ?? "";
    const knobs = knobsOf(app, learnModule);
    if (!knobs.some(([key]) => key === learnKnob))
      learnKnob = knobs[0]?.[0] ?? "";
    // The reason shows while it holds; a learn in progress keeps its own line.
    const reason = missingTarget();
    if (reason || reasonShown)
      learnState.textContent = reason;
    reasonShown = reason !== "";
    const learn = button("Learn", "midi-learn", async () => {
      await app.call("armMidiCcLearn", learnModule, learnKnob);
      learnState.textContent = "Move a controller…";
    });
    const add = button("Add mapping", "midi-add", () =>
      useMappings(app, [...currentMappings(), { cc: 1, channel: 0, actId: learnModule, paramId: learnKnob }]));
    learn.disabled = add.disabled = reasonShown;
    target.replaceChildren(
      choice("Module", "midi-learn-module", modules, learnModule, (v) => { learnModule = v; renderTarget(true); }),
      choice("Knob", "midi-learn-knob", knobs, learnKnob, (v) => { learnKnob = v; }),
      learn,
      button("Cancel", "midi-learn-cancel", async () => {
        await app.call("cancelMidiCcLearn");
        learnState.textContent = "";
      }),
      add,
      learnState);
  };

  listeners.add(render);
  const unsubscribe = app.patch.subscribe((c) => { if (c.kind === "module" || c.kind === "load") { renderTarget(); render(); } });
  renderTarget();
  render();
  host.append(section("Controller learn", "midi-learn-section", target), section("Mappings", "midi-mappings-section", rows));
  return () => { listeners.delete(render); unsubscribe(); };
}

export function register(app) {
  useModuleStyles(app);
  app.registerDrawerPanel("midi", "MIDI", mountMidiDrawer);
  // The engine does not keep mappings with the host's state: a loaded or restored patch that has
  // its own list brings it back; one without leaves the mappings in use (the global ones) alone.
  app.patch.subscribe((change) => {
    const list = change.kind === "load" ? app.patch.recordField("midiMappings") : undefined;
    if (Array.isArray(list))
      adopt(app, list);
  });
}
