// Readings of the assistant page that the tests of its views share: the
// toasts shown, the texts of the elements a selector finds, the boxes of
// elements as the user sees them, and the generations the page started on
// the fake account service as [tool id, payload].

// The toasts shown, as their texts, or with `detail` as [text, icon, [the
// bold parts]]; the greeting that signing in shows is left aside.
export const toasts = (p, { detail = false } = {}) => p.eval((d) => Array.from(document.querySelectorAll("#toasts .toast"),
  (e) => (d ? [e.textContent, e.querySelector("use").getAttribute("href"), Array.from(e.querySelectorAll("b"), (b) => b.textContent)]
    : e.textContent))
  .filter((x) => !(d ? x[0] : x).startsWith("Signed in as")), detail);

export const clearToasts = (p) => p.eval(() => document.querySelectorAll("#toasts .toast").forEach((e) => e.remove()));

export const texts = (p, sel) => p.eval((s) => Array.from(document.querySelectorAll(s), (e) => e.textContent.trim()), sel);

// Every element a selector finds that is drawn, as {label, box, seen}: its
// box and the part of it the user sees, cut to every scrolling box around it
// (the views end at the header and the player), null when none is; each as
// {left, top, right, bottom}.
export const seenBoxes = (p, sel) => p.eval((s) => Array.from(document.querySelectorAll(s))
  .filter((el) => el.getClientRects().length && getComputedStyle(el).visibility !== "hidden")
  .map((el) => {
    const r = el.getBoundingClientRect();
    const box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    const seen = { ...box };
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      Object.assign(seen, { left: Math.max(seen.left, c.left), top: Math.max(seen.top, c.top), right: Math.min(seen.right, c.right),
        bottom: Math.min(seen.bottom, c.bottom) });
    }
    const shows = seen.right - seen.left > 1 && seen.bottom - seen.top > 1;
    return { label: el.getAttribute("aria-label") || el.textContent.trim() || el.id || el.className, box, seen: shows ? seen : null };
  }), sel);

export const generations = (p) => p.requests.filter((r) => r.method === "POST" && r.path === "/api/generation")
  .map((r) => [r.body.toolId, JSON.parse(r.body.payloadJson)]);

export const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
