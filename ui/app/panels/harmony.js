// The harmony engine's panel: the progression's slots (generate, mutate, reroll, lock, delete, edit,
// audition, use as the active chord), its configuration, and the state the patch keeps.
import { el, button, choice, toggle, section, useModuleStyles } from "./kit.js";
import { setStyle } from "../live.js";

const kNoteNames = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"];
// Chord qualities by index, with the semitones of each above the root (the harmony library's table).
export const kQualities = [
  ["Major", [0, 4, 7]], ["Minor (m)", [0, 3, 7]], ["Diminished (dim)", [0, 3, 6]], ["Augmented (aug)", [0, 4, 8]],
  ["Suspended 2nd (sus2)", [0, 2, 7]], ["Suspended 4th (sus4)", [0, 5, 7]], ["Open 5th (5)", [0, 7, 12]],
  ["Major 7th (maj7)", [0, 4, 7, 11]], ["Minor 7th (m7)", [0, 3, 7, 10]], ["Dominant 7th (7)", [0, 4, 7, 10]],
  ["Half-Diminished (m7b5)", [0, 3, 6, 10]], ["Diminished 7th (dim7)", [0, 3, 6, 9]], ["Major add9", [0, 4, 7, 14]],
  ["Minor add9", [0, 3, 7, 14]], ["Major 9th (maj9)", [0, 4, 7, 11, 14]], ["Minor 9th (m9)", [0, 3, 7, 10, 14]],
  ["Dominant 9th (9)", [0, 4, 7, 10, 14]], ["Minor 11th (m11)", [0, 3, 7, 10, 14, 17]], ["Dominant 7sus4", [0, 5, 7, 10]],
  ["Lydian maj7#11", [0, 4, 7, 11, 18]],
];
const named = (names) => names.map((text, value) => [value, text]);
// Settings sent with "harmonyUpdateConfig": key in the state document, label, choices.
const kConfig = [
  ["keyPc", "Key", named(kNoteNames)],
  ["scaleIdx", "Scale", named(["Auto (mood)", "Major", "Natural minor", "Dorian", "Phrygian", "Lydian"])],
  ["moodIdx", "Mood", named(["Nostalgic / Lo-Fi", "Dark / Cinematic", "Uplifting / Indie", "Neo-Soul / Lush",
    "Dreamy / Synthwave", "Melancholic / Ambient", "Jazz / Late-Night Lounge", "Deep House / Club",
    "Gospel / Soulful R&B", "Epic / Orchestral Trailer", "Tense / Cyberpunk", "Bossa / Warm Acoustic"])],
  ["phrasingIdx", "Phrasing", named(["Every bar", "Pushed", "Long slots", "Syncopated"])],
  ["lengthBars", "Bars", Array.from({ length: 16 }, (_, i) => [i + 1, String(i + 1)])],
  ["playStyleIdx", "Play style", named(["Sustained", "Broken roll", "Guitar strum", "Rhythmic stabs", "Morphing arp", "Breathing"])],
  ["arpPatternIdx", "Arp pattern", named(["Auto evolve", "Inside out", "Top pivot", "Dyad roll", "Cascade", "Poly 3:4", "Organic drift"])],
  ["bassStyleIdx", "Bass", named(["Anchor", "Pedal point", "Walking", "Pulse"])],
  ["toplineIdx", "Top line", named(["Off", "Sparse", "Melodic", "Spark"])],
  ["energyArcIdx", "Energy arc", named(["Flat", "Swell", "Crescendo", "Breathing", "Pulse"])],
  ["stemIdx", "Stems", named(["All", "Chords", "Bass", "Top line"])],
  ["octaveShift", "Octave", [-2, -1, 0, 1, 2].map((v) => [v, String(v)])],
];

/** The chord object "setChord" takes for one slot of the state document. */
export function chordForSlot(chord) {
  const rootPc = ((Number(chord.rootPc) % 12) + 12) % 12;
  const quality = kQualities[Math.min(19, Math.max(0, Math.trunc(Number(chord.qualityIdx) || 0)))];
  return { rootPc, root: rootPc + 48, quality: quality[0], name: String(chord.name ?? ""), intervals: quality[1] };
}

export function mountHarmonyPanel(host, app, moduleId) {
  let previous;    // the state before the last generate or mutate, for "Restore previous"
  const slots = el("div", { class: "harmony-slots", "data-test": "harmony-slots" });
  const configBox = el("div", { class: "harmony-config" });
  const keepLocked = toggle("Keep locked slots", "harmony-keep-locked", true, () => {});
  const regenerate = toggle("Regenerate on change", "harmony-regenerate", true, () => {});
  const playhead = el("div", { class: "harmony-playhead", "data-test": "harmony-playhead" });

  const show = (state) => {
    if (!state || typeof state !== "object") {
      app.status("The harmony engine is not available", "error");
      return;
    }
    // The patch keeps the progression, so a saved or reloaded patch plays the same chords.
    app.patch.setRecordField("harmonyState", state);
    renderSlots(state);
    renderConfig(state);
  };
  const run = (name, ...args) => app.call(name, ...args).then(show);
  const runKeepingPrevious = (name, ...args) => {
    previous = app.patch.recordField("harmonyState");
    return run(name, ...args);
  };

  const renderSlots = (state) => {
    const chords = Array.isArray(state.chords) ? state.chords : [];
    slots.replaceChildren(...chords.map((chord, i) => slotBox(chord, i, state.activeSlot === i)));
  };

  const slotBox = (chord, i, active) => {
    const root = choice("Root", `harmony-edit-root-${i}`, named(kNoteNames), chord.rootPc ?? 0, () => {});
    const quality = choice("Quality", `harmony-edit-quality-${i}`, kQualities.map(([text], v) => [v, text]), chord.qualityIdx ?? 0, () => {});
    const bass = choice("Bass", `harmony-edit-bass-${i}`, [[-1, "Root"], ...named(kNoteNames)],
                        chord.bassPc === chord.rootPc ? -1 : chord.bassPc ?? -1, () => {});
    const valueOf = (label) => Number(label.querySelector("select").value);
    return el("div", { class: `harmony-slot${active ? " is-active" : ""}${chord.locked ? " is-locked" : ""}`,
                       "data-test": `harmony-slot-${i}` },
      el("div", { class: "harmony-slot-name", "data-test": `harmony-slot-name-${i}` }, String(chord.name ?? "")),
      el("div", { class: "harmony-slot-actions" },
        button(chord.locked ? "Unlock" : "Lock", `harmony-lock-${i}`, () => run("harmonyToggleLock", i)),
        button("Reroll", `harmony-reroll-${i}`, () => run("harmonyRerollSlot", i)),
        button("Play", `harmony-audition-${i}`, () => run("harmonyAuditionSlot", i)),
        button("Use chord", `harmony-use-${i}`, () => app.call("setChord", chordForSlot(chord))),
        button("Delete", `harmony-delete-${i}`, () => run("harmonyDeleteSlot", i))),
      el("div", { class: "harmony-slot-edit" }, root, quality, bass,
        button("Apply", `harmony-edit-${i}`, () => run("harmonyEditSlot", i, valueOf(root), valueOf(quality), valueOf(bass)))));
  };

  const renderConfig = (state) => {
    const update = (key, value) => run("harmonyUpdateConfig", { [key]: value }, regenerateChecked());
    configBox.replaceChildren(
      ...kConfig.map(([key, label, options]) =>
        choice(label, `harmony-config-${key}`, options, state[key] ?? options[0][0], (v) => update(key, Number(v)))),
      toggle("Auto cycle", "harmony-config-autoCycle", state.autoCycle, (v) => update("autoCycle", v)),
      toggle("Mute progression", "harmony-config-muted", state.muted, (v) => update("muted", v)));
  };
  const regenerateChecked = () => regenerate.querySelector("input").checked;

  host.append(
    section("Progression", "harmony-progression",
      el("div", { class: "panel-row" },
        button("Generate", "harmony-generate", () => runKeepingPrevious("harmonyGenerate", keepLocked.querySelector("input").checked)),
        button("Mutate", "harmony-mutate", () => runKeepingPrevious("harmonyMutate")),
        button("Restore previous", "harmony-restore", () => previous && run("harmonyRestoreState", previous)),
        keepLocked),
      playhead, slots),
    section("Configuration", "harmony-configuration", regenerate, configBox));

  // The harmony node's live state sits at the top of the telemetry, not under a module id.
  const telemetryToken = app.on("telemetry", (t) => {
    const live = t?.harmony;
    if (!live)
      return;
    setStyle(playhead, "width", `${Math.round(Math.min(1, Math.max(0, Number(live.playhead) || 0)) * 100)}%`);
    slots.querySelectorAll(".harmony-slot").forEach((box, i) => box.classList.toggle("is-playing", i === live.activeSlot));
  });
  // A loaded patch has restored its own progression in the engine (the model sends it).
  const unsubscribe = app.patch.subscribe((change) => { if (change.kind === "load") app.call("harmonyGetState").then(show); });
  app.call("harmonyGetState").then(show);
  return () => { app.off(telemetryToken); unsubscribe(); };
}

export function register(app) {
  useModuleStyles(app);
  app.registerModulePanel("harmony", mountHarmonyPanel);
}
