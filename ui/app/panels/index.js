// The panels of the page. Each panel file adds one import line and one register line here.
import { register as registerTransport } from "./transport.js";
import { register as registerRecording } from "./recording.js";
import { register as registerPlugins } from "./plugins.js";
import { register as registerLibrary } from "./library.js";
import { register as registerFiles } from "./files.js";
import { register as registerCapture } from "./capture.js";
import { register as registerUpdates } from "./updates.js";
import { register as registerSystem } from "./system.js";

export function registerPanels(app) {
  registerTransport(app);
  registerRecording(app);
  registerPlugins(app);
  registerLibrary(app);
  registerFiles(app);
  registerCapture(app);
  registerUpdates(app);
  registerSystem(app);
}
