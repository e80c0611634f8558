// Recording drawer: the master-output take (start, stop, save), the rescue buffer of the last
// thirty seconds, and a take sent to a deck track.
import { useDrawerStyles, button, el, fill, input, section, select, statusLine, guarded } from "./drawer-kit.js";
import { setText } from "../live.js";

/** Every deck track of the patch as [value, label] options; the value is "moduleId\ntrackId". */
function deckTrackOptions(app) {
  const options = [];
  for (const m of app.patch.modules()) {
    if (m.type !== "player")
      continue;
    (Array.isArray(m.tracks) ? m.tracks : []).forEach((t, i) => {
      const trackId = t && t.id !== undefined ? String(t.id) : String(i);
      options.push([`${m.id}\n${trackId}`, `${m.id} · ${t && t.name ? t.name : `track ${i + 1}`}`]);
    });
  }
  return options;
}

export function mountRecording(host, app) {
  const status = statusLine("recording-status");
  const elapsed = el("span", { "data-test": "recording-elapsed" }, "");
  const show = (text) => fill(status, text);

  const start = button("Record", "recording-start", guarded(app, "Record", async () => {
    await app.call("startRecording");
    show("Recording…");
  }));
  const stop = button("Stop", "recording-stop", guarded(app, "Stop recording", async () => {
    const seconds = await app.call("stopRecording");
    show(seconds > 0 ? `Take: ${seconds.toFixed(2)} s` : "Take too short: the previous one is kept");
  }));
  const save = button("Save take…", "recording-save", guarded(app, "Save take", async () => {
    const name = await app.call("saveRecordingWav", "sulvo-recording.wav");
    show(name ? `Saved ${name}` : "Not saved");
  }));
  const rescue = button("Save last 30 s…", "recording-rescue", guarded(app, "Save rescue", async () => {
    const name = await app.call("saveRescueWav", "sulvo-rescue-30s.wav");
    show(name ? `Saved ${name}` : "Not saved");
  }));

  const target = select("Deck track", "recording-deck-track", []);
  const refreshTargets = () => {
    const chosen = target.field.value;
    fill(target.field, deckTrackOptions(app).map(([value, text]) => el("option", { value }, text)));
    if (chosen)
      target.field.value = chosen;
  };
  const takeName = input("Name", "recording-take-name", { type: "text", value: "sulvo-rec.wav" });
  const send = button("Send to deck", "recording-send", guarded(app, "Send to deck", async () => {
    const [moduleId, trackId] = target.field.value.split("\n");
    if (!moduleId) {
      show("No deck track in the patch");
      return;
    }
    const sent = await app.call("sendRecordingToDeck", moduleId, trackId, takeName.field.value);
    show(sent && sent.ok ? `Sent ${sent.name} to ${moduleId}` : "Nothing to send");
  }));

  const unsubscribe = app.patch.subscribe(refreshTargets);
  refreshTargets();
  const token = app.on("telemetry", (t) => {
    setText(elapsed, t && t.isRecording && Number.isFinite(t.recElapsed) ? `${t.recElapsed.toFixed(1)} s` : "");
  });

  host.append(
    section("Take", start, stop, elapsed, save),
    section("Rescue", rescue),
    section("To a deck", target.row, takeName.row, send),
    status);
  return () => {
    unsubscribe();
    app.off(token);
  };
}

export function register(app) {
  useDrawerStyles(app);
  app.registerDrawerPanel("recording", "Recording", mountRecording);
}
