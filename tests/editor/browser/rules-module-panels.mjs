// Prints what the module panels' rules give for fixed inputs, for ModulePanelRulesBrowser to check
// against the engine's own tables and hand-worked results: node rules-module-panels.mjs. One line each.
import { kQualities, chordForSlot } from "../../../ui/app/panels/harmony.js";
import { euclidPattern } from "../../../ui/app/panels/euclid.js";
import { morphBatch } from "../../../ui/app/panels/morph.js";
import { windowWith, freshTrackId, trackFieldOf, knobPlaceOf } from "../../../ui/app/panels/deck.js";
import { validMappings } from "../../../ui/app/panels/midi.js";
import { withSlotRemoved, withSampleName } from "../../../ui/app/panels/drums.js";

const say = (name, value) => process.stdout.write(`${name} ${JSON.stringify(value)}\n`);

say("QUALITIES", kQualities);
say("CHORD", chordForSlot({ rootPc: 14, qualityIdx: 8, name: "Dm7" }));

const lanes = [];
for (let steps = 2; steps <= 16; ++steps)
  for (let hits = 0; hits <= steps; ++hits)
    for (const rot of [0, 1, 5, 15])
      lanes.push({ steps, hits, rot, pattern: euclidPattern(steps, hits, rot).map((hit) => (hit ? "x" : ".")).join("") });
say("EUCLID", lanes);

const scene = (cutoff, sx) => ({ p: { params: { cutoff, __selTrk: 3 }, sx, sy: 0 } });
say("MORPH", [
  morphBatch({ A: scene(0, -1), B: scene(1, 1) }, 0.25, 0),
  morphBatch({ A: scene(0, 0), B: scene(1, 0), C: scene(0.5, 0), D: scene(0.5, 0) }, 0.5, 0.5),
  morphBatch({ A: { p: { params: { cutoff: 0.2, only: 0.9 }, sx: 0, sy: 0 } }, D: scene(0.6, 0) }, 1, 1),
  morphBatch({}, 0.5, 0.5),
]);

say("WINDOW", [
  windowWith({ startNorm: 0, endNorm: 1 }, "start", 0.5),
  windowWith({ startNorm: 0.2, endNorm: 0.5 }, "start", 0.9),
  windowWith({ startNorm: 0.5, endNorm: 1 }, "end", 0.4),
  windowWith({ startNorm: 0, endNorm: 1 }, "end", 0),
]);
const knobNames = ["grainSize", "grainDensity", "grainSpray", "grainScan", "trkFilter", "trkPitch", "trkDetune",
                   "trkVolume", "trkPan", "trkStretch", "trkFade"];
say("TRACK-KNOBS", knobNames.flatMap((knob) => [0, 0.25, 0.5, 0.501, 0.7, 1].map((v) => {
  const [field, value] = trackFieldOf(knob, v);
  return { knob, v, field, value, back: knobPlaceOf(knob, { [field]: value }) };
})));
say("TRACK-ID", [freshTrackId([]), freshTrackId([{ id: "t1" }, { id: "t3" }]), freshTrackId([{ id: "t2" }])]);

say("MAPPINGS", validMappings([
  { cc: 7, channel: 2, actId: "a", paramId: "cutoff" }, { cc: -1, actId: "a", paramId: "x" }, { cc: 3, actId: "", paramId: "x" },
  { cc: 3, actId: "a", paramId: "" }, { cc: 200, channel: 99, actId: "b", paramId: "y" }, 5, null,
]));

const pads = ["a", "b", "c", "d"].map((sampleName) => ({ voiceType: "kick", sampleName }));
say("REMOVE-SLOT", withSlotRemoved(pads, 1).map((p) => p.sampleName));
say("SAMPLE-NAME", withSampleName([], 2, "snap").map((p) => [p.voiceType, p.sampleName ?? ""]));
