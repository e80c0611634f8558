// The script module's panel: an editor for its script, the compile result with the failing line,
// and knobs named by the script's own labels.
import { el, button, range, section, clamp01, useModuleStyles } from "./kit.js";

/** The 1-based line of the compile error, or 0 when the result names none. */
export function errorLineOf(result) {
  const line = Math.trunc(Number(result?.errorLine));
  return Number.isFinite(line) && line > 0 ? line : 0;
}

/** Selects one line of the editor, so the user lands on the fault. */
function selectLine(editor, line) {
  const lines = editor.value.split("\n");
  if (line < 1 || line > lines.length)
    return;
  const start = lines.slice(0, line - 1).reduce((n, text) => n + text.length + 1, 0);
  editor.focus();
  editor.setSelectionRange(start, start + lines[line - 1].length);
}

function describe(result) {
  const parts = [result.name || "Script", result.subtitle, result.moduleType && `type ${result.moduleType}`,
                 `${Number(result.instructionCount) || 0} instructions`];
  return parts.filter(Boolean).join(" · ");
}

export function mountScriptPanel(host, app, moduleId) {
  const module = app.patch.module(moduleId) ?? {};
  const editor = el("textarea", { class: "script-editor", spellcheck: "false", rows: 14, "data-test": "script-code" });
  editor.value = String(module.customDspCode ?? "");
  const result = el("div", { class: "script-result", "data-test": "script-result", role: "status" });
  const errorLine = el("span", { class: "script-error-line", "data-test": "script-error-line" });
  const knobs = el("div", { class: "script-knobs", "data-test": "script-knobs" });

  const showKnobs = (params) => {
    const values = app.patch.module(moduleId)?.params ?? {};
    knobs.replaceChildren(...(Array.isArray(params) ? params : []).map((p) => {
      const id = String(p.id ?? "");
      const value = values[id] ?? clamp01(p.defaultVal);
      return range(String(p.label ?? id), `script-knob-${id}`, value, {
        onInput: (v) => app.patch.setParam(moduleId, id, v, { gesture: "begin" }),
        onDone: (v) => app.patch.setParam(moduleId, id, v, { gesture: "end" }),
      });
    }));
  };

  const showResult = (answer, { live }) => {
    if (!answer || typeof answer !== "object") {
      result.textContent = "No answer from the compiler";
      return;
    }
    result.classList.toggle("is-error", !answer.ok);
    if (!answer.ok) {
      const line = errorLineOf(answer);
      errorLine.textContent = line ? String(line) : "";
      result.textContent = line ? `Line ${line}: ${answer.error || "error"}` : (answer.error || "This module cannot run scripts");
      if (live)
        selectLine(editor, line);
      return;
    }
    errorLine.textContent = "";
    result.textContent = describe(answer) + (answer.heavyWarning ? " · heavy: fewer voices" : "");
    showKnobs(answer.params);
  };

  const compile = async () => {
    const code = editor.value;
    const answer = await app.call("compileCustomDsp", moduleId, code);
    showResult(answer, { live: true });
    // Only a script that runs is kept: the module keeps playing its previous one after a failure.
    if (answer?.ok && app.patch.module(moduleId)?.customDspCode !== code)
      app.patch.update(moduleId, { customDspCode: code });
  };

  host.append(section("Script", "script-panel",
    editor,
    el("div", { class: "panel-row" }, button("Compile", "script-compile", compile), errorLine),
    result,
    knobs));

  // An id that names no module only validates: the labels show without restarting the running program.
  if (editor.value)
    app.call("compileCustomDsp", "", editor.value).then((answer) => showResult(answer, { live: false }));
  else
    result.textContent = "Built-in script: edit or paste code, then compile";
}

export function register(app) {
  useModuleStyles(app);
  app.registerModulePanel("aiact", mountScriptPanel);
}
