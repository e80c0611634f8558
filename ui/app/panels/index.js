// The panels of the page. Each panel file adds one import line and one register line here.
import * as harmony from "./harmony.js";
import * as script from "./script.js";
import * as drums from "./drums.js";
import * as deck from "./deck.js";
import * as stepseq from "./stepseq.js";
import * as euclid from "./euclid.js";
import * as modulation from "./modulation.js";
import * as triggers from "./triggers.js";
import * as morph from "./morph.js";
import * as midi from "./midi.js";

export function registerPanels(app) {
  harmony.register(app);
  script.register(app);
  drums.register(app);
  deck.register(app);
  stepseq.register(app);
  euclid.register(app);
  modulation.register(app);
  triggers.register(app);
  morph.register(app);
  midi.register(app);
}
