// Readings of the assistant page that the tests of its views share: the
// toasts shown, the texts of the elements a selector finds, and the
// generations the page started on the fake account service as [tool id,
// payload].

// The toasts shown, as their texts, or with `detail` as [text, icon, [the
// bold parts]]; the greeting that signing in shows is left aside.
export const toasts = (p, { detail = false } = {}) => p.eval((d) => Array.from(document.querySelectorAll("#toasts .toast"),
  (e) => (d ? [e.textContent, e.querySelector("use").getAttribute("href"), Array.from(e.querySelectorAll("b"), (b) => b.textContent)]
    : e.textContent))
  .filter((x) => !(d ? x[0] : x).startsWith("Signed in as")), detail);

export const clearToasts = (p) => p.eval(() => document.querySelectorAll("#toasts .toast").forEach((e) => e.remove()));

export const texts = (p, sel) => p.eval((s) => Array.from(document.querySelectorAll(s), (e) => e.textContent.trim()), sel);

export const generations = (p) => p.requests.filter((r) => r.method === "POST" && r.path === "/api/generation")
  .map((r) => [r.body.toolId, JSON.parse(r.body.payloadJson)]);

export const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
