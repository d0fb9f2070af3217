// A test page holding the faceplate script and helpers that mount fixture
// packages with every callback logged in window.__log.
import fs from "node:fs";
import { step } from "./page_test.mjs";
import { faceplateScript } from "./paths.mjs";

const HELPERS = `
window.__log = [];
window.__fp = null;
window.mountTest = function (opts) {
  if (window.__fp) window.__fp.destroy();
  window.__log = [];
  const host = document.getElementById("host");
  host.style.width = (opts.width || 900) + "px";
  const o = Object.assign({}, opts.options || {});
  o.plugin = opts.plugin;
  o.onChange = function (id, v, phase) { window.__log.push(["change", id, v, phase]); };
  o.onPreset = function (id) { window.__log.push(["preset", id]); };
  if (opts.bypass !== false) o.onBypass = function (b) { window.__log.push(["bypass", b]); };
  if (opts.level) o.level = function () { return 0.5; };
  window.__fp = OQFaceplate.mountFaceplate(host, o);
  return true;
};
`;

export async function faceplatePage(page, { script = true } = {}) {
  await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0"><div id="host"></div></body></html>');
  if (script) {
    await page.addScriptTag({ content: fs.readFileSync(faceplateScript, "utf8") });
    await page.addScriptTag({ content: HELPERS });
  }
  return page;
}

export async function mount(page, opts) {
  await step("the faceplate to mount", page.evaluate((o) => window.mountTest(o), opts));
  // Let the resize observer balance the body once.
  await step("two frames", page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
}

export async function takeLog(page) {
  return step("the page's log", page.evaluate(() => { const l = window.__log; window.__log = []; return l; }));
}
