// OQHost: the page's only way to the plug-in. Native calls go out as
// "__juce__invoke" messages over the web view's page object and come back as
// "__juce__complete" events; the plug-in's events are fanned out to page
// listeners; event streams are routed to their handlers by stream id.
//
// Inside the plug-in a call never rejects and has no time-out: failures come
// back as results ({ok: false, error} or {error}), which each caller tests.
// Outside it (a plain browser) every call rejects with one sentence.
//
// Every native the page calls has its one wrapper below, made by nativeCall,
// so OQHost.natives is the page's whole list of names. The plug-in starts
// the page with the names it answers ("oqNatives"); a call of any other name
// is logged, since the plug-in answers it with no value.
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
  const answered =
    Array.isArray(init.oqNatives) && Array.isArray(init.oqNatives[0]) ? new Set(init.oqNatives[0].map(String)) : null;
  const natives = [];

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
    if (answered && !answered.has(name)) console.warn(`OQHost: the plug-in has no native "${name}"`);
    return new Promise((resolve) => {
      const resultId = nextId++;
      pending.set(resultId, resolve);
      juce.postMessage(asciiJson({ eventId: "__juce__invoke", payload: { name, params, resultId } }));
    });
  }

  // The wrapper of one native: `params` turns its arguments into the call's
  // parameters (none by default).
  function nativeCall(name, params = () => []) {
    natives.push(name);
    return (...args) => call(name, ...params(...args));
  }
  const one = (value) => [value];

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
  const openStream = nativeCall("api_stream", (req) => [{ path: req && req.path, query: req && req.query }]);
  const closeStream = nativeCall("api_streamClose", one);
  const apiRequest = nativeCall("api_request", one);

  async function stream(req, handlers) {
    const onEvent = (handlers && handlers.onEvent) || noop;
    const onEnd = (handlers && handlers.onEnd) || noop;
    const r = await openStream(req);
    if (!r || r.error || r.id === undefined || r.id === null) {
      onEnd(0, (r && r.error) || "stream failed");
      return null;
    }
    const id = r.id;
    streams.set(id, { onEvent, onEnd });
    return {
      close() {
        streams.delete(id);
        closeStream(id);
      },
    };
  }

  // A large answer is parked by the plug-in and fetched once from the page's
  // own origin; a failed fetch reads as an empty body.
  async function request(req) {
    const r = await apiRequest(req);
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

  const host = {
    native,
    platform,
    on,
    emit,
    getContext: nativeCall("host_getContext"),
    info: nativeCall("app_info"),
    capture: Object.freeze({
      start: nativeCall("capture_start", ({ bars, seconds, name } = {}) => [
        { bars: Number(bars) || 0, seconds: Number(seconds) || 0, name: name || "capture" },
      ]),
      stop: nativeCall("capture_stop"),
      cancel: nativeCall("capture_cancel"),
    }),
    ara: Object.freeze({ follow: nativeCall("ara_follow", (on) => [!!on]) }),
    files: Object.freeze({
      pick: nativeCall("files_pick", (opts = {}) => [opts]),
      importPaths: nativeCall("files_import", one),
      upload: nativeCall("files_upload", one),
      reveal: nativeCall("files_reveal", one),
      chooseDragOut: nativeCall("files_chooseDragOut"),
      renderMidiTone: nativeCall("files_renderMidiTone", one),
      buildDataset: nativeCall("files_buildDataset", one),
    }),
    assets: Object.freeze({ prepare: nativeCall("assets_prepare", one) }),
    drag: Object.freeze({
      begin: nativeCall("drag_begin", ({ paths, label, meta } = {}) => [{ paths, label, meta }]),
    }),
    preview: Object.freeze({
      play: nativeCall("preview_play", (asset, opts) => [asset, opts]),
      stop: nativeCall("preview_stop"),
      set: nativeCall("preview_set", one),
    }),
    auth: Object.freeze({
      state: nativeCall("auth_state"),
      startBrowserSignIn: nativeCall("auth_signInBrowser", (opts = {}) => [opts]),
      cancel: nativeCall("auth_cancel"),
      signOut: nativeCall("auth_signOut"),
    }),
    api: Object.freeze({ request, stream }),
    state: Object.freeze({
      save: nativeCall("state_save", one),
      load: nativeCall("state_load"),
    }),
    settings: Object.freeze({
      get: nativeCall("settings_get"),
      set: nativeCall("settings_set", one),
    }),
    cache: Object.freeze({
      clear: nativeCall("cache_clear"),
      size: nativeCall("cache_size"),
    }),
    slots: Object.freeze({
      list: nativeCall("slots_list"),
      load: nativeCall("slots_load", (id, plugin) => [id, plugin]),
    }),
    plugins: Object.freeze({ local: nativeCall("plugins_local") }),
    openExternal: nativeCall("openExternal", one),
    setUiScale: nativeCall("ui_setScale", one),
    log: nativeCall("log", (msg) => [cutForLog(msg)]),
  };
  host.natives = Object.freeze(natives.slice());
  return Object.freeze(host);
})();
