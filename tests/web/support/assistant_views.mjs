// Readings of the assistant page that the tests of its views share: the
// toasts shown (the sign-in greeting left aside), the texts of the elements
// a selector finds, and the generations the page started on the fake
// account service as [tool id, payload].

export const toasts = (p) => p.eval(() => Array.from(document.querySelectorAll("#toasts .toast"), (e) => e.textContent)
  .filter((x) => !x.startsWith("Signed in as")));

export const texts = (p, sel) => p.eval((s) => Array.from(document.querySelectorAll(s), (e) => e.textContent.trim()), sel);

export const generations = (p) => p.requests.filter((r) => r.method === "POST" && r.path === "/api/generation")
  .map((r) => [r.body.toolId, JSON.parse(r.body.payloadJson)]);

export const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
