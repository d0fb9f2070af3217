// Outside text that would run or make elements if it ever became markup, and
// the check that a page shows it as text only.
import assert from "node:assert/strict";

export const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '"><script>window.__pwned=2</script>',
  "<svg onload=window.__pwned=3><b>bold</b>",
  "&lt;b&gt;entity&amp;",
  "</textarea><iframe srcdoc='x'></iframe>",
  "javascript:window.__pwned=4",
  "\u202eevil\u202c — é 😀",
];

// Elements that only injected markup would create.
const INJECTED = 'img[src="x"], script:not([src]), iframe, [onerror], [onload], b:not(.toast-text b):not(.coach-text b)';

// Fails unless nothing ran, nothing was injected and every expected text is
// on the page (as text or in a tooltip).
export async function checkShownAsText(p, where, expected) {
  const r = await p.eval(([sel, texts]) => ({
    pwned: window.__pwned,
    injected: Array.from(document.querySelectorAll(sel)).map((e) => e.outerHTML.slice(0, 80)),
    missing: texts.filter((s) => !document.body.textContent.includes(s)
      && !Array.from(document.querySelectorAll("[title]")).some((e) => e.title.includes(s))),
  }), [INJECTED, expected]);
  assert.deepEqual(r, { pwned: undefined, injected: [], missing: [] }, where);
}
