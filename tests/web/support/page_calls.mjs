// The page's side of the bridge's call protocol, installed into a window's
// page as the web app's bridge client has it: `window.call(name, ...params)`
// posts one invoke and resolves with its answer (matched by result id), and
// `window.heard` collects the named bridge events in order, as [name, payload].
export function installPageCalls(page, events = []) {
  return page.evaluate((events) => {
    const juce = window.__JUCE__;
    const pending = new Map();
    let next = 1_000_000;
    juce.backend.addEventListener("__juce__complete", (a) => {
      const resolve = pending.get(a && a.promiseId);
      if (resolve) {
        pending.delete(a.promiseId);
        resolve(a.result);
      }
    });
    window.call = (name, ...params) => new Promise((resolve) => {
      const resultId = ++next;
      pending.set(resultId, resolve);
      juce.postMessage(JSON.stringify({ eventId: "__juce__invoke", payload: { name, params, resultId } }));
    });
    window.heard = [];
    for (const name of events) juce.backend.addEventListener(name, (p) => window.heard.push([name, p]));
  }, events);
}
