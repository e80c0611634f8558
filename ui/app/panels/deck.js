// The audio deck's panel: its tracks with their audio (files, uploads), mode, loop window, retrigger
// and scrub, drawn from the deck's peaks, playheads and grains in telemetry.
import { el, button, choice, range, section, followTelemetry, readFileBase64, audioFilePicker, drawBars, useModuleStyles } from "./kit.js";

const kModes = [["loop", "Loop"], ["warp", "Warp"], ["grain", "Grain"], ["oneshot", "One-shot"]];
const roundHalfAway = (x) => Math.sign(x) * Math.round(Math.abs(x));
const same = (v) => v;
// The track knobs: knob name, label, the track field it sets, and the field's value from the knob's
// 0..1 and back (the knob's place for a stored track).
const kTrackKnobs = [
  ["grainSize", "Grain size", "grainSize", same, same],
  ["grainDensity", "Density", "grainDensity", same, same],
  ["grainSpray", "Spray", "grainSpray", same, same],
  ["grainScan", "Scan", "grainScan", same, same],
  ["trkFilter", "Filter", "filter", same, same],
  ["trkPitch", "Pitch", "pitchSt", (v) => roundHalfAway((v - 0.5) * 48), (st) => st / 48 + 0.5],
  ["trkDetune", "Detune", "detuneCents", (v) => roundHalfAway((v - 0.5) * 200), (c) => c / 200 + 0.5],
  ["trkVolume", "Volume", "volume", (v) => 1.25 * v, (x) => x / 1.25],
  ["trkPan", "Pan", "pan", (v) => 2 * v - 1, (p) => (p + 1) / 2],
  ["trkStretch", "Stretch", "stretch", (v) => (v <= 0.5 ? 0.25 + 1.5 * v : 1 + 2 * (v - 0.5)),
    (r) => (r <= 1 ? (r - 0.25) / 1.5 : 0.5 + (r - 1) / 2)],
  ["trkFade", "Fade", "fade", same, same],
];

/** The track field a track knob sets, and its value, from the knob's 0..1. */
export function trackFieldOf(knob, v) {
  const row = kTrackKnobs.find(([name]) => name === knob);
  return row ? [row[2], row[3](Math.min(1, Math.max(0, Number(v) || 0)))] : null;
}

/** Where a track knob stands for a stored track. */
export function knobPlaceOf(knob, track) {
  const row = kTrackKnobs.find(([name]) => name === knob);
  return row ? Math.min(1, Math.max(0, row[4](Number(track[row[2]]) || 0))) : 0;
}

/** A track record with every field the patch decoder reads: a missing volume would decode as silence. */
export function newTrack(id, name, filePath, mode) {
  return { id, sampleId: "custom", name, filePath, cloneFromId: "", mode: mode || "loop", warpAlgo: "complex",
           volume: 0.8, pan: 0, pitchSt: 0, detuneCents: 0, stretch: 1, startNorm: 0, endNorm: 1, fade: 0.06,
           filter: 0.5, grainSize: 0.36, grainDensity: 0.48, grainSpray: 0.18, grainScan: 0.56,
           reversed: false, muted: false, solo: false, playing: true, sx: 0, sy: 0 };
}

/** A track id not yet used in the deck. */
export function freshTrackId(tracks) {
  const taken = new Set((tracks ?? []).map((t) => String(t.id)));
  let n = taken.size + 1;
  while (taken.has(`t${n}`))
    ++n;
  return `t${n}`;
}

/** The loop window after moving one edge: the end stays at least 0.02 after the start. */
export function windowWith(track, edge, value) {
  let start = Math.min(0.95, Math.max(0, edge === "start" ? value : Number(track.startNorm) || 0));
  let end = Math.min(1, Math.max(0.05, edge === "end" ? value : Number(track.endNorm ?? 1)));
  if (end < start + 0.02) {
    if (edge === "start") end = Math.min(1, start + 0.02);
    else start = Math.max(0, end - 0.02);
  }
  return { startNorm: start, endNorm: end };
}

export function mountDeckPanel(host, app, moduleId) {
  const tracks = () => app.patch.module(moduleId)?.tracks ?? [];
  const changeTracks = (fn) => app.patch.update(moduleId, { tracks: fn(tracks().map((t) => ({ ...t }))) });
  const changeTrack = (trackId, fields) => changeTracks((all) => all.map((t) => (t.id === trackId ? { ...t, ...fields } : t)));
  const list = el("div", { class: "deck-tracks", "data-test": "deck-tracks" });
  const views = new Map();   // track id -> its waveform canvas and state line

  // The track must exist in the engine before audio can go into it: the load waits until the patch
  // that adds the track has reached the plug-in.
  const addTrackWith = async (name, load) => {
    const id = freshTrackId(tracks());
    const mode = app.patch.module(moduleId)?.deckMode;
    changeTracks((all) => [...all, newTrack(id, name, "", mode)]);
    await app.settled();
    const answer = await load(id);
    if (answer && typeof answer === "object")
      changeTrack(id, { name: String(answer.name ?? name), filePath: String(answer.path ?? "") });
    else if (typeof answer === "string")
      changeTrack(id, { name: answer });
    else {
      changeTracks((all) => all.filter((t) => t.id !== id));
      app.status(`"${name}" could not be loaded`, "error");
    }
  };

  const addFiles = async () => {
    const files = await app.call("pickMultipleAudioFilesForDeck");
    for (const file of Array.isArray(files) ? files : [])
      await addTrackWith(String(file.name ?? ""), async (id) => {
        const name = await app.call("loadAudioPathIntoDeck", moduleId, id, String(file.path ?? ""));
        return typeof name === "string" ? { name, path: file.path } : undefined;
      });
  };
  const upload = audioFilePicker("deck-upload-file", async (file) => {
    const data = await readFileBase64(file);
    await addTrackWith(file.name, (id) => app.call("loadAudioFileBase64ForDeck", moduleId, id, file.name, data));
  });

  const trackRow = (track, index) => {
    const wave = el("canvas", { width: 440, height: 48, class: "deck-wave", "data-test": `deck-wave-${track.id}`,
      title: "Click to scrub",
      onclick: (event) => {
        const box = wave.getBoundingClientRect();
        const position = Math.min(1, Math.max(0, (event.clientX - box.left) / Math.max(1, box.width)));
        app.call("scrubDeckTrack", moduleId, track.id, position);
      } });
    const state = el("span", { class: "deck-track-state", "data-test": `deck-state-${track.id}` });
    const replaceUpload = audioFilePicker(`deck-upload-file-${track.id}`, async (file) => {
      const answer = await app.call("loadAudioFileBase64ForDeck", moduleId, track.id, file.name, await readFileBase64(file));
      if (answer) changeTrack(track.id, { name: String(answer.name), filePath: String(answer.path ?? "") });
    });
    views.set(track.id, { wave, state });
    return el("div", { class: "deck-track", "data-test": `deck-track-${track.id}` },
      el("div", { class: "panel-row" },
        el("strong", { class: "deck-track-name", "data-test": `deck-name-${track.id}` }, String(track.name ?? "")),
        state,
        button("Knobs", `deck-select-${track.id}`, () => showKnobs(index)),
        button("Retrigger", `deck-retrigger-${track.id}`, () => app.call("retriggerDeckTrack", moduleId, track.id)),
        button("Replace…", `deck-replace-${track.id}`, async () => {
          const answer = await app.call("pickAudioFileForDeck", moduleId, track.id);
          if (answer) changeTrack(track.id, { name: String(answer.name), filePath: String(answer.path) });
        }),
        button("Upload", `deck-upload-${track.id}`, replaceUpload.open), replaceUpload.input,
        button("Remove", `deck-remove-${track.id}`, () => changeTracks((all) => all.filter((t) => t.id !== track.id)))),
      wave,
      el("div", { class: "panel-row" },
        choice("Mode", `deck-mode-${track.id}`, kModes, track.mode ?? "loop", (mode) => changeTrack(track.id, { mode })),
        range("Start", `deck-start-${track.id}`, track.startNorm ?? 0, {
          onDone: (v) => changeTrack(track.id, windowWith(track, "start", v)) }),
        range("End", `deck-end-${track.id}`, track.endNorm ?? 1, {
          onDone: (v) => changeTrack(track.id, windowWith(track, "end", v)) })));
  };

  // The knobs act on one track at a time: the engine moves the track chosen by "__selTrk" live,
  // and the model takes the track's new setting when a drag ends so a later sync keeps it.
  const knobs = el("div", { class: "deck-track-knobs", "data-test": "deck-track-knobs" });
  const showKnobs = (index) => {
    const track = tracks()[index];
    if (!track)
      return knobs.replaceChildren();
    app.patch.setParam(moduleId, "__selTrk", index);
    knobs.replaceChildren(el("strong", {}, String(track.name ?? "")), ...kTrackKnobs.map(([knob, label]) =>
      range(label, `deck-knob-${knob}`, knobPlaceOf(knob, track), {
        onInput: (v) => app.call("setParam", moduleId, knob, v),
        onDone: (v) => changeTrack(track.id, Object.fromEntries([trackFieldOf(knob, v)])),
      })));
  };

  const render = () => {
    views.clear();
    list.replaceChildren(...tracks().map(trackRow));
  };
  const unsubscribe = app.patch.subscribe((change) => {
    if (change.id === moduleId || change.kind === "load")
      render();
  });
  render();

  host.append(section("Tracks", "deck-panel",
    el("div", { class: "panel-row" },
      button("Add files…", "deck-add-files", addFiles),
      button("Upload file", "deck-upload", upload.open), upload.input,
      button("Retrigger all", "deck-retrigger-all", () => app.call("retriggerDeckTrack", moduleId, ""))),
    list, knobs));

  const stopTelemetry = followTelemetry(app, "decks", moduleId, (visuals) => {
    for (const [trackId, view] of views) {
      const v = visuals?.[trackId];
      if (!v)
        continue;
      const grains = Array.isArray(v.grains) ? v.grains : [];
      drawBars(view.wave, Array.isArray(v.peaks) ? v.peaks : [], [Number(v.playhead) || 0, ...grains]);
      view.state.textContent = typeof v.error === "string" ? v.error : v.missing ? "file missing" : "";
    }
  });
  return () => { unsubscribe(); stopTelemetry(); };
}

export function register(app) {
  useModuleStyles(app);
  app.registerModulePanel("player", mountDeckPanel);
}
