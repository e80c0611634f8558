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
import * as transport from "./transport.js";
import * as recording from "./recording.js";
import * as plugins from "./plugins.js";
import * as library from "./library.js";
import * as files from "./files.js";
import * as capture from "./capture.js";
import * as updates from "./updates.js";
import * as system from "./system.js";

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
  transport.register(app);
  recording.register(app);
  plugins.register(app);
  library.register(app);
  files.register(app);
  capture.register(app);
  updates.register(app);
  system.register(app);
}
