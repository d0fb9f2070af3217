// OQHost: the page's only way to the plug-in. Native calls go out as
// "__juce__invoke" messages over the web view's page object and come back as
// "__juce__complete" events; the plug-in's events are fanned out to page
// listeners; event streams are routed to their handlers by stream id.
//
// Inside the plug-in a call never rejects and has no time-out: failures come
// back as results ({ok: false, error} or {error}), which each caller tests.
// Outside it (a plain browser) every call rejects with one sentence.
const OQHost = (() => {
  const OUTSIDE = "Open Orquilo inside your DAW to use this.";
  const EVENTS = [
    "context",
    "meter",
    "capture",
    "preview",
    "dragOver",
    "drop",
    "dragResult",
    "assetReady",
    "auth",
    "stream",
    "retry",
  ];
  const LOG_LIMIT = 500;

  const juce = window.__JUCE__;
  const native = !!(juce && juce.backend && typeof juce.postMessage === "function");
  const init = (juce && juce.initialisationData) || {};
  const platform =
    Array.isArray(init.__juce__platform) && init.__juce__platform.length ? String(init.__juce__platform[0]) : "";

  const pending = new Map(); // promise id -> resolve
  const listeners = new Map(); // event name -> [fn]
  const streams = new Map(); // stream id -> {onEvent, onEnd}
  let nextId = 1;

  // The bridge reads escapes back; the message itself must be pure ASCII.
  // Characters outside the basic plane are two code units already and so
  // become two escapes.
  function asciiJson(value) {
    return JSON.stringify(value).replace(
      /[\u007f-\uffff]/g,
      (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"),
    );
  }

  function call(name, ...params) {
    if (!native) return Promise.reject(new Error(OUTSIDE));
    return new Promise((resolve) => {
      const resultId = nextId++;
      pending.set(resultId, resolve);
      juce.postMessage(asciiJson({ eventId: "__juce__invoke", payload: { name, params, resultId } }));
    });
  }

  function on(event, fn) {
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(fn);
    return () => {
      const list = listeners.get(event) || [];
      const at = list.indexOf(fn);
      if (at >= 0) list.splice(at, 1);
    };
  }

  // A copy of the list: a listener may remove itself or others meanwhile.
  function emit(event, data) {
    for (const fn of (listeners.get(event) || []).slice()) {
      try {
        fn(data);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function routeStream(frame) {
    if (!frame || typeof frame !== "object") return;
    const handlers = streams.get(frame.id);
    if (!handlers) return;
    if (frame.event === "end") {
      streams.delete(frame.id);
      handlers.onEnd(frame.status, frame.error);
    } else {
      handlers.onEvent(frame.event, frame.data);
    }
  }

  if (native) {
    juce.backend.addEventListener("__juce__complete", (reply) => {
      const id = reply && reply.promiseId;
      const resolve = pending.get(id);
      if (!resolve) return; // an answer for an earlier page, or a repeat
      pending.delete(id);
      resolve(reply.result);
    });
    for (const name of EVENTS) {
      juce.backend.addEventListener(name, (data) => {
        if (name === "stream") routeStream(data);
        emit(name, data);
      });
    }
  }

  const noop = () => {};

  async function stream(req, handlers) {
    const onEvent = (handlers && handlers.onEvent) || noop;
    const onEnd = (handlers && handlers.onEnd) || noop;
    const r = await call("api_stream", { path: req && req.path, query: req && req.query });
    if (!r || r.error || r.id === undefined || r.id === null) {
      onEnd(0, (r && r.error) || "stream failed");
      return null;
    }
    const id = r.id;
    streams.set(id, { onEvent, onEnd });
    return {
      close() {
        streams.delete(id);
        call("api_streamClose", id);
      },
    };
  }

  // A large answer is parked by the plug-in and fetched once from the page's
  // own origin; a failed fetch reads as an empty body.
  async function request(req) {
    const r = await call("api_request", req);
    if (!r || typeof r !== "object" || r.bodyRef === undefined || r.bodyRef === null) return r;
    let text = "";
    try {
      const response = await fetch("./__body/" + encodeURIComponent(String(r.bodyRef)), { cache: "no-store" });
      if (response.ok) text = await response.text();
    } catch (e) {
      text = "";
    }
    let body = text;
    try {
      body = JSON.parse(text);
    } catch (e) {
      body = text;
    }
    return { ...r, body };
  }

  // At most LOG_LIMIT code units, never ending on half a surrogate pair.
  function cutForLog(msg) {
    const text = String(msg);
    if (text.length <= LOG_LIMIT) return text;
    const last = text.charCodeAt(LOG_LIMIT - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? LOG_LIMIT - 1 : LOG_LIMIT);
  }

  return Object.freeze({
    native,
    platform,
    on,
    emit,
    getContext: () => call("host_getContext"),
    info: () => call("app_info"),
    capture: Object.freeze({
      start: ({ bars, seconds, name } = {}) =>
        call("capture_start", { bars: Number(bars) || 0, seconds: Number(seconds) || 0, name: name || "capture" }),
      stop: () => call("capture_stop"),
      cancel: () => call("capture_cancel"),
    }),
    ara: Object.freeze({ follow: (on) => call("ara_follow", !!on) }),
    files: Object.freeze({
      pick: (opts = {}) => call("files_pick", opts),
      importPaths: (paths) => call("files_import", paths),
      upload: (opts) => call("files_upload", opts),
      reveal: (what) => call("files_reveal", what),
      chooseDragOut: () => call("files_chooseDragOut"),
      renderMidiTone: (opts) => call("files_renderMidiTone", opts),
      buildDataset: (opts) => call("files_buildDataset", opts),
    }),
    assets: Object.freeze({ prepare: (a) => call("assets_prepare", a) }),
    drag: Object.freeze({ begin: ({ paths, label, meta } = {}) => call("drag_begin", { paths, label, meta }) }),
    preview: Object.freeze({
      play: (asset, opts) => call("preview_play", asset, opts),
      stop: () => call("preview_stop"),
      set: (opts) => call("preview_set", opts),
    }),
    auth: Object.freeze({
      state: () => call("auth_state"),
      startBrowserSignIn: (opts = {}) => call("auth_signInBrowser", opts),
      cancel: () => call("auth_cancel"),
      signOut: () => call("auth_signOut"),
    }),
    api: Object.freeze({ request, stream }),
    state: Object.freeze({
      save: (json) => call("state_save", json),
      load: () => call("state_load"),
    }),
    settings: Object.freeze({
      get: () => call("settings_get"),
      set: (obj) => call("settings_set", obj),
    }),
    cache: Object.freeze({
      clear: () => call("cache_clear"),
      size: () => call("cache_size"),
    }),
    slots: Object.freeze({
      list: () => call("slots_list"),
      load: (id, plugin) => call("slots_load", id, plugin),
    }),
    plugins: Object.freeze({ local: () => call("plugins_local") }),
    openExternal: (url) => call("openExternal", url),
    setUiScale: (scale) => call("ui_setScale", scale),
    log: (msg) => call("log", cutForLog(msg)),
  });
})();
