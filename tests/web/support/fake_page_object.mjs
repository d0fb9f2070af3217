// The fake of the web view's page object (window.__JUCE__) that the page
// tests install before a page's own scripts run, with the collector of the
// page's policy violations. installFakePageObject is handed to
// page.addInitScript, which runs it in the page: it uses nothing from
// outside itself.
//
// It keeps its state in window.__oqTest:
//   violations   every Content-Security-Policy violation, as text
//   emit(id, text)         an event from the plug-in, its payload as JSON text
//   answer(resultId, result)  a native call's answer
// and the page object posts each message one of two ways (`answers`):
//   an object    answered in the page, from window.__oqTest.answers by the
//                native's name (a name listed in .hold is kept unanswered in
//                .held as [name, resultId]); every call is recorded in .calls
//                as [name, ...params] (.take() empties it), every message in
//                .raw;
//   null         handed to window.__oqPost, a function the test exposes, which
//                resolves with the answer to emit ("__juce__complete"), if any.
// With `pageObject` false there is no window.__JUCE__ at all (a page opened
// outside the plug-in, or a page the real bridge serves), only the
// collector.
export function installFakePageObject({ platform = "linux", pageObject = true, answers = null }) {
  const b = (window.__oqTest = { violations: [], calls: [], raw: [], answers, hold: [], held: [] });
  document.addEventListener("securitypolicyviolation", (e) =>
    b.violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile || ""}:${e.lineNumber || 0}`));
  if (!pageObject) return;

  // As the web view's own: listeners by event name, called with the payload
  // as the plug-in sent it; one that throws is logged and the rest still run.
  const listeners = new Map();
  const backend = {
    addEventListener(id, fn) {
      if (!listeners.has(id)) listeners.set(id, []);
      listeners.get(id).push(fn);
      return [id, fn];
    },
    removeEventListener(idOrToken, maybeFn) {
      const [id, fn] = Array.isArray(idOrToken) ? idOrToken : [idOrToken, maybeFn];
      const l = listeners.get(id) || [];
      if (l.includes(fn)) l.splice(l.indexOf(fn), 1);
    },
    emitEvent(id, payload) {
      window.__JUCE__.postMessage(JSON.stringify({ eventId: id, payload }));
    },
    emitByBackend(id, payload) {
      for (const fn of (listeners.get(id) || []).slice()) {
        try {
          fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  b.emit = (id, text) => backend.emitByBackend(id, text === undefined ? undefined : JSON.parse(text));
  b.answer = (resultId, result) => b.emit("__juce__complete", JSON.stringify({ promiseId: resultId, result }));
  b.take = () => b.calls.splice(0);

  const answerInPage = (text) => {
    b.raw.push(text);
    const { eventId, payload } = JSON.parse(text);
    if (eventId !== "__juce__invoke") return;
    b.calls.push([payload.name, ...payload.params]);
    if (b.hold.includes(payload.name)) {
      b.held.push([payload.name, payload.resultId]);
      return;
    }
    const result = b.answers[payload.name];
    queueMicrotask(() => b.answer(payload.resultId, result));
  };
  const relay = (text) => {
    window.__oqPost(text).then((reply) => {
      if (reply) backend.emitByBackend("__juce__complete", reply);
    });
  };
  window.__JUCE__ = {
    initialisationData: { __juce__platform: [platform] },
    backend,
    postMessage(text) {
      (answers ? answerInPage : relay)(String(text));
    },
  };
}
