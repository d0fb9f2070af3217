// A test page holding the keyboard script and helpers that mount a keyboard
// with both callbacks logged in window.__log, and record whether the
// keyboard prevented each key's default action in window.__prevented.
import fs from "node:fs";
import { step } from "./page_test.mjs";
import { keyboardScript } from "./paths.mjs";

const HELPERS = `
window.__log = [];
window.__prevented = [];
window.__kb = null;
function recordPrevented(e) { window.__prevented.push([e.type, e.code, e.defaultPrevented]); }
window.mountKb = function (opts) {
  if (window.__kb) window.__kb.destroy();
  window.__log = [];
  window.__prevented = [];
  const host = document.getElementById("host");
  host.style.width = ((opts && opts.width) || 1000) + "px";
  const o = Object.assign({}, opts || {});
  o.onNoteOn = function (n, v) { window.__log.push(["on", n, v]); };
  o.onNoteOff = function (n) { window.__log.push(["off", n]); };
  window.__kb = OQKeyboard.mountKeyboard(host, o);
  // After the keyboard's own listener, so it sees the keyboard's decision.
  window.removeEventListener("keydown", recordPrevented);
  window.addEventListener("keydown", recordPrevented);
  return true;
};
`;

export async function keyboardPage(page) {
  await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;padding:20px;background:#000"><div id="host"></div><div id="fields"></div></body></html>');
  await page.addScriptTag({ content: fs.readFileSync(keyboardScript, "utf8") });
  await page.addScriptTag({ content: HELPERS });
  return page;
}

export async function mountKb(page, opts = {}) {
  await step("the keyboard to mount", page.evaluate((o) => window.mountKb(o), opts));
  await step("two frames", page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
}

export async function takeLog(page) {
  return step("the page's log", page.evaluate(() => { const l = window.__log; window.__log = []; return l; }));
}
