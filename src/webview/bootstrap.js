// Page side of the native bridge, inserted first into every HTML page the
// bridge serves (with the page's nonce). It gives the page the same
// `window.__JUCE__` object on every platform:
//   postMessage(text)      sends one message to the native side
//   backend                listeners by event name: addEventListener(name, fn)
//                          (returns a token), removeEventListener(token) or
//                          removeEventListener(name, fn), emitEvent(name,
//                          payload) to the native side, emitByBackend(name,
//                          payload) to call the page's own listeners
//   initialisationData     { __juce__platform: ["linux"], name: [value]... }
// Messages go out one at a time, in order, and only once the event stream
// is open and the bridge has named this page; before that they wait here.
// The bridge fills in the three values below when it serves the page.
(() => {
  "use strict";
  const base = __OQ_BASE__;
  const initialisationData = __OQ_INIT__;
  const storedAtStart = __OQ_STORAGE__;
  const storageLimit = __OQ_STORAGE_LIMIT__;

  const listeners = new Map();
  const backend = {
    addEventListener(name, fn) {
      if (typeof fn !== "function") return null;
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(fn);
      return [key, fn];
    },
    removeEventListener(nameOrToken, maybeFn) {
      const [name, fn] = Array.isArray(nameOrToken) ? nameOrToken : [nameOrToken, maybeFn];
      const list = listeners.get(String(name));
      if (!list) return;
      const at = list.indexOf(fn);
      if (at >= 0) list.splice(at, 1);
    },
    emitEvent(name, payload) {
      post(JSON.stringify({ eventId: String(name), payload }));
    },
    emitByBackend(name, payload) {
      const list = listeners.get(String(name));
      if (!list) return;
      // A copy: a listener may remove itself or others while we call them.
      for (const fn of list.slice()) {
        try {
          fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };

  // Outgoing messages, sent strictly one after another.
  const outbox = [];
  let pageId = null;
  let sending = false;

  function pump() {
    if (sending || pageId === null || outbox.length === 0) return;
    sending = true;
    const text = outbox.shift();
    fetch(base + "message", {
      method: "POST",
      body: text,
      cache: "no-store",
      credentials: "same-origin",
      headers: { "Content-Type": "text/plain;charset=UTF-8", "X-Oq-Page": String(pageId) },
    })
      .catch(() => {})
      .finally(() => {
        sending = false;
        pump();
      });
  }

  function post(text) {
    outbox.push(String(text));
    pump();
  }

  const stream = new EventSource(base + "events");
  stream.onmessage = (e) => {
    let frame;
    try {
      frame = JSON.parse(e.data);
    } catch {
      return;
    }
    if (frame === null || typeof frame !== "object") return;
    if (frame.eventId === "__oq_page") {
      // The bridge names this page once its stream is live; a reconnected
      // stream is a new page to the bridge.
      pageId = frame.payload;
      pump();
      return;
    }
    backend.emitByBackend(frame.eventId, frame.payload);
  };

  // Page storage kept by the native side, so it outlives the port (and so
  // the origin) that this window happened to get.
  const items = new Map(Object.entries(storedAtStart || {}));
  const sizeOf = (map) => {
    let n = 0;
    for (const [k, v] of map) n += k.length + v.length;
    return n;
  };
  const storage = {
    get length() {
      return items.size;
    },
    key(i) {
      const keys = [...items.keys()];
      return i >= 0 && i < keys.length ? keys[i] : null;
    },
    getItem(key) {
      const k = String(key);
      return items.has(k) ? items.get(k) : null;
    },
    setItem(key, value) {
      const k = String(key);
      const v = String(value);
      const next = new Map(items);
      next.set(k, v);
      if (sizeOf(next) > storageLimit) throw new DOMException("page storage is full", "QuotaExceededError");
      items.set(k, v);
      post(JSON.stringify({ eventId: "__oq_storage", payload: { op: "set", key: k, value: v } }));
    },
    removeItem(key) {
      const k = String(key);
      if (!items.delete(k)) return;
      post(JSON.stringify({ eventId: "__oq_storage", payload: { op: "remove", key: k } }));
    },
    clear() {
      items.clear();
      post(JSON.stringify({ eventId: "__oq_storage", payload: { op: "clear" } }));
    },
  };
  try {
    Object.defineProperty(window, "localStorage", { value: storage, configurable: true, enumerable: true });
  } catch (e) {
    console.error(e);
  }

  window.__JUCE__ = Object.freeze({
    postMessage: post,
    backend: Object.freeze(backend),
    initialisationData: Object.freeze(initialisationData),
  });
})();
