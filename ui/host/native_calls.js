// Calls to the plug-in's natives, events both ways, over the web view's
// window.__JUCE__ object: each call carries an id and resolves when the
// plug-in's "__juce__complete" event names that id (with no value when there
// is no plug-in to ask). It stands on its own, so that the bridge's tests
// drive this very call path against the real bridge (tests/webview).
const juce = window.__JUCE__;
const backend = juce && juce.backend;
const pendingCalls = new Map();
let nextCallId = 1;

// The bridge reads the message as ASCII: everything from U+007F up goes as
// \u escapes (characters beyond U+FFFF as their two UTF-16 halves).
function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, function (c) {
    return "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0");
  });
}

function call(name) {
  const params = Array.prototype.slice.call(arguments, 1);
  return new Promise(function (resolve) {
    if (!juce || typeof juce.postMessage !== "function") {
      resolve(undefined);
      return;
    }
    const id = nextCallId++;
    pendingCalls.set(id, resolve);
    juce.postMessage(asciiJson({ eventId: "__juce__invoke", payload: { name: name, params: params, resultId: id } }));
  });
}

// An event for the plug-in, which answers nothing.
function tell(eventId, payload) {
  if (!juce || typeof juce.postMessage !== "function") return;
  juce.postMessage(asciiJson({ eventId: String(eventId), payload: payload }));
}

function on(eventId, fn) {
  if (!backend || typeof backend.addEventListener !== "function") return;
  backend.addEventListener(eventId, function (payload) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  });
}

on("__juce__complete", function (m) {
  if (m === null || typeof m !== "object" || Array.isArray(m)) return;
  const resolve = pendingCalls.get(m.promiseId);
  if (!resolve) return;
  pendingCalls.delete(m.promiseId);
  resolve(m.result);
});
