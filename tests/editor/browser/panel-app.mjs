// A small stand-in for the page's app object, enough to mount module panels on the real bridge
// without the rest of the page: a patch model that sends "syncGraph" and "setParam", panel
// registries, and a log of every native the panels called (window.panelCalls).
export async function installPanelApp(page, modules, cables = []) {
  await page.evaluate(async ([modules, cables]) => {
    const bridge = await import("./sulvo-bridge.js");
    const { registerPanels } = await import("./app/panels/index.js");
    const natives = new Map();
    window.panelCalls = [];
    const call = (name, ...args) => {
      if (!natives.has(name))
        natives.set(name, bridge.getNativeFunction(name));
      const entry = { name, args, done: false };
      window.panelCalls.push(entry);
      return natives.get(name)(...args).then((answer) => Object.assign(entry, { answer, done: true }).answer);
    };
    const model = new Map(modules.map((m) => [m.id, structuredClone(m)]));
    let cableList = structuredClone(cables);
    const subscribers = new Set();
    const notify = (change) => subscribers.forEach((fn) => fn(change));
    const sync = () => call("syncGraph", [...model.values()], cableList);
    const patch = {
      modules: () => [...model.values()],
      module: (id) => model.get(id),
      cables: () => cableList,
      update(id, fields) {
        model.set(id, { ...model.get(id), ...fields });
        notify({ kind: "module", id });
        return sync();
      },
      setParam(id, key, value) {
        const m = model.get(id);
        m.params = { ...m.params, [key]: value };
        notify({ kind: "param", id });
        return call("setParam", id, key, value);
      },
      connect(cable) { cableList = [...cableList, cable]; notify({ kind: "cable", id: cable.id }); return sync(); },
      disconnect(id) { cableList = cableList.filter((c) => c.id !== id); notify({ kind: "cable", id }); return sync(); },
      subscribe(fn) { subscribers.add(fn); return () => subscribers.delete(fn); },
      toRecord: () => ({ modules: [...model.values()], cables: cableList }),
    };
    const modulePanels = new Map();
    const drawerPanels = new Map();
    const status = document.createElement("p");
    status.dataset.test = "status";
    document.body.append(status);
    const app = {
      call, patch,
      on: bridge.addEventListener,
      off: bridge.removeEventListener,
      catalogue: { modules: [] },
      registerModulePanel: (type, mount) => modulePanels.set(type, mount),
      registerDrawerPanel: (id, title, mount) => drawerPanels.set(id, mount),
      status: (text) => { status.textContent = text; },
      useStyles: () => {},
    };
    registerPanels(app);
    await sync();
    for (const m of model.values()) {
      const mount = modulePanels.get(m.type);
      if (!mount)
        continue;
      const host = document.createElement("div");
      host.dataset.test = `panel-${m.id}`;
      document.body.append(host);
      mount(host, app, m.id);
    }
    window.panelApp = app;
  }, [modules, cables]);
}

/** Waits until the panels' last call of the native has been answered, and gives the answer. */
export async function answerOf(page, name) {
  const handle = await page.waitForFunction((name) => {
    const calls = window.panelCalls.filter((c) => c.name === name);
    return calls.length && calls[calls.length - 1].done ? { answer: calls[calls.length - 1].answer } : null;
  }, name, { timeout: 30000 });
  return (await handle.jsonValue()).answer;
}
