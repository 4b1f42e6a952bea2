// A double of the shell's page API (window.__CORVANE_INTERNALS__ and
// window.__CORVANE__) for the page tests. It is injected before the page's own
// scripts, records every call in window.__double.calls, answers as scripted and
// can emit native events to the page's listeners.
// eslint-disable-next-line no-unused-vars
function installShellDouble(config) {
  const calls = [];
  const answers = Object.assign({}, config.answers || {});
  const reachable = new Set(config.reachablePorts || []);
  // Ports another program holds: they accept connections but answer no Bridge's health reply.
  const foreign = new Set(config.foreignPorts || []);
  const callbacks = new Map();
  const listeners = new Map(); // event id -> { event, handler }
  let nextCallback = 1;
  let nextEvent = 1;

  const internals = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      if (cmd === "plugin:event|listen") {
        const id = nextEvent++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete(args.eventId);
        return Promise.resolve(null);
      }
      const answer = answers[cmd];
      if (answer && "error" in answer) return Promise.reject(answer.error);
      if (answer && "value" in answer) return Promise.resolve(answer.value);
      if (cmd === "corvane_health_probe") {
        const listener = reachable.has(args.port) ? "bridge" : foreign.has(args.port) ? "other" : "none";
        return Promise.resolve({ reachable: listener !== "none", latencyMs: 1, listener });
      }
      return Promise.resolve(null);
    },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        fn(data);
      });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, data) {
      const cb = callbacks.get(id);
      if (cb) cb(data);
    },
    metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main", windowLabel: "main" } },
    plugins: { os: { platform: "linux", arch: "x86_64", family: "unix", osType: "linux", version: "6.1.0", exeExtension: "", eol: "\n", locale: "en-US" } },
  };

  const win = (command) => () => internals.invoke(`plugin:window|${command}`, { label: "main" });
  const listen = async (event, handler) => {
    const eventId = await internals.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: internals.transformCallback(handler) });
    return async () => {
      await internals.invoke("plugin:event|unlisten", { event, eventId });
    };
  };

  Object.defineProperty(window, "__CORVANE_INTERNALS__", { value: internals, configurable: true });
  if (config.globalApi !== false) {
    window.__CORVANE__ = {
      invoke: internals.invoke,
      listen,
      event: { listen },
      window: {
        minimize: win("minimize"),
        toggleMaximize: win("toggle_maximize"),
        close: win("close"),
        startDragging: win("start_dragging"),
        isMaximized: win("is_maximized"),
        setFocus: win("set_focus"),
      },
      app: {
        getName: () => internals.invoke("plugin:app|name"),
        getVersion: () => internals.invoke("plugin:app|version"),
        getIdentifier: () => internals.invoke("plugin:app|identifier"),
      },
    };
  }

  window.__double = {
    calls,
    answer(cmd, answer) {
      answers[cmd] = answer;
    },
    setReachable(ports) {
      reachable.clear();
      for (const p of ports) reachable.add(p);
    },
    setForeign(ports) {
      foreign.clear();
      for (const p of ports) foreign.add(p);
    },
    emit(event, payload) {
      let delivered = 0;
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        internals.runCallback(l.handler, { event, id, payload });
        delivered += 1;
      }
      return delivered;
    },
  };
}
