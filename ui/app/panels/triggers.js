// Play buttons for modules that take notes from the page: a one-octave keyboard on instruments
// ("triggerMidiNote") and the test strum of the audio input ("triggerTestGuitar").
import { el, button, whole, section, useModuleStyles } from "./kit.js";

const kKeys = [["C", 0], ["C#", 1], ["D", 2], ["D#", 3], ["E", 4], ["F", 5], ["F#", 6], ["G", 7], ["G#", 8], ["A", 9], ["A#", 10], ["B", 11]];
const kVelocity = 0.8;
// Types with panels of their own (a hosted plug-in's is the plug-ins drawer's), and the instruments
// to fall back on without a catalogue.
const kOwnPanels = new Set(["drums", "player", "aiact", "audioin", "stepseq", "euclid", "arp", "plugin"]);
const kInstruments = ["poly", "fmsynth", "pluck"];

export function mountKeyboardPanel(host, app, moduleId) {
  let octave = 4;
  const held = new Map();   // pointer id -> { note, key }, so every note that starts also ends
  const press = (key, down) => {
    key.classList.toggle("is-down", down);
    key.setAttribute("aria-pressed", String(down));
  };
  const start = (event, offset) => {
    const key = event.currentTarget;
    key.setPointerCapture?.(event.pointerId);
    const note = 12 * (octave + 1) + offset;
    held.set(event.pointerId, { note, key });
    press(key, true);
    app.call("triggerMidiNote", moduleId, note, kVelocity, true);
  };
  const end = (event) => {
    const entry = held.get(event.pointerId);
    if (!entry)
      return;
    held.delete(event.pointerId);
    if (![...held.values()].some((other) => other.key === entry.key))
      press(entry.key, false);
    app.call("triggerMidiNote", moduleId, entry.note, 0, false);
  };
  // A piano octave that fills the inspector's width whatever its size: seven white keys share it,
  // each black key sits over the line between two of them.
  let whites = 0;
  const keys = kKeys.map(([name, offset]) => {
    const black = name.includes("#");
    const key = el("button", {
      type: "button", class: black ? "key is-black" : "key", "data-test": `key-${offset}`, "aria-pressed": "false", title: name,
      onpointerdown: (e) => start(e, offset), onpointerup: end, onpointercancel: end, onlostpointercapture: end,
    }, name);
    if (black)
      key.style.left = `${(whites / 7 - 0.3 / 7) * 100}%`;
    else
      ++whites;
    return key;
  });
  host.append(section("Play", "keyboard-panel",
    whole("Octave", "key-octave", octave, 0, 8, (v) => { octave = v; }),
    el("div", { class: "keyboard" }, keys)));
  return () => { for (const id of [...held.keys()]) end({ pointerId: id }); };
}

export function mountAudioInPanel(host, app, moduleId) {
  host.append(section("Test", "audioin-panel",
    button("Test strum", "audioin-test-guitar", () => app.call("triggerTestGuitar", moduleId))));
}

/** Instrument types by the catalogue: sources that take MIDI in. */
export function keyboardTypes(catalogue) {
  const modules = Array.isArray(catalogue?.modules) ? catalogue.modules : [];
  const types = modules.filter((m) => m.kind === "source" && !kOwnPanels.has(m.type) &&
                                      (m.ports ?? []).some((p) => p.kind === "midi" && p.dir === "in"))
                       .map((m) => m.type);
  return types.length ? types : kInstruments;
}

export function register(app) {
  useModuleStyles(app);
  for (const type of keyboardTypes(app.catalogue))
    app.registerModulePanel(type, mountKeyboardPanel);
  app.registerModulePanel("audioin", mountAudioInPanel);
}
