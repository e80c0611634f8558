// System drawer: the host and its audio settings, the editor's size and a relaunch.
import { useDrawerStyles, button, el, fill, input, section, statusLine, guarded } from "./drawer-kit.js";

export function mountSystem(host, app) {
  const status = statusLine("system-status");
  const hostInfo = el("p", { "data-test": "system-host" });
  const hardware = el("p", { "data-test": "system-hardware" });
  const width = input("Width", "system-width", { type: "number", min: 400, max: 4000, step: 10 });
  const height = input("Height", "system-height", { type: "number", min: 300, max: 3000, step: 10 });

  const readSize = guarded(app, "Editor size", async () => {
    const size = await app.call("getEditorSize");
    if (size) {
      width.field.value = String(size.w);
      height.field.value = String(size.h);
    }
  });
  const readHardware = guarded(app, "Hardware", async () => {
    const info = await app.call("getHardwareInfo");
    if (info)
      fill(hardware, `${info.audioDevice} · ${info.sampleRate} Hz · ${info.bufferSize} frames · ${(info.midiInputs || []).length} MIDI inputs`);
  });
  const resize = button("Resize", "system-resize", guarded(app, "Resize", async () => {
    await app.call("resizeEditor", Number(width.field.value), Number(height.field.value));
    await readSize();
  }));
  const audio = button("Audio settings", "system-audio-settings", guarded(app, "Audio settings", async () => {
    await app.call("openAudioSettings");
    fill(status, "The host owns the audio settings");
  }));
  const relaunch = button("Relaunch", "system-relaunch", guarded(app, "Relaunch", () => app.call("relaunchApp")));

  guarded(app, "Host", async () => {
    const info = await app.call("getHostInfo");
    if (info)
      fill(hostInfo, `${info.isFx ? "Effect" : "Instrument"}${info.isPlugin ? " plug-in" : ""}`);
  })();
  readHardware();
  readSize();

  host.append(section("Host", hostInfo, hardware, audio, relaunch), section("Editor", width.row, height.row, resize), status);
}

export function register(app) {
  useDrawerStyles(app);
  app.registerDrawerPanel("system", "System", mountSystem);
}
