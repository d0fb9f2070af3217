// The host page in Chromium, served as the bridge serves it (every script
// element given a fresh nonce, under the window's policy with scripts
// narrowed to that nonce alone), with the fake of the web view's page object
// answering in the page (fake_page_object.mjs): every native call is
// recorded in window.__oqTest.calls as [name, ...params] (the raw messages in
// .raw) and answered from window.__oqTest.answers, as the plug-in answers.
// Policy violations land in window.__oqTest.violations.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { installFakePageObject } from "./fake_page_object.mjs";
import { step } from "./page_test.mjs";
import { webOut } from "./paths.mjs";

export const ORIGIN = "http://oq.test";

const SERVED = {
  "host.html": "text/html; charset=utf-8",
  "oq-faceplate.classic.js": "text/javascript; charset=utf-8",
  "oq-keyboard.js": "text/javascript; charset=utf-8",
};

// A context whose only reachable origin serves the built page and scripts.
export async function hostContext(browser, { viewport = { width: 1000, height: 720 }, reducedMotion = "no-preference" } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, reducedMotion });
  await context.route("**/*", (route) => route.abort());
  await context.route(`${ORIGIN}/**`, (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    if (!SERVED[name]) return route.fulfill({ status: 404, body: "" });
    const headers = { "content-type": SERVED[name] };
    let body = fs.readFileSync(path.join(webOut, name), "utf8");
    if (name === "host.html") {
      const nonce = crypto.randomBytes(16).toString("base64");
      body = body.replace(/<script(?=[\s>\/])/gi, `<script nonce="${nonce}"`);
      headers["content-security-policy"] =
        `default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'nonce-${nonce}'; frame-src 'none'; object-src 'none'; base-uri 'none'`;
    }
    return route.fulfill({ status: 200, headers, body });
  });
  context.setDefaultTimeout(15000);
  context.setDefaultNavigationTimeout(30000);
  return context;
}

// Opens the page in the context with a fresh fake bridge; answers maps a
// native's name to the value it answers (absent: no value).
export async function openHostPage(context, { platform = "linux", answers = {}, clock = false } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") page.errors.push(m.text()); });
  await page.addInitScript(installFakePageObject, { platform, answers });
  if (clock) await page.clock.install();
  await page.goto(`${ORIGIN}/host.html`);
  await settle(page);
  return page;
}

// Lets queued answers and the renders they cause run. Yields through a
// message channel, which a paused fake clock does not hold back.
export async function settle(page) {
  for (let i = 0; i < 2; i++) {
    await step("the page to settle", page.evaluate(() => new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => r();
      c.port2.postMessage(0);
    })));
  }
}

export const calls = (page) => step("the page's calls", page.evaluate(() => window.__oqTest.take()));
export const setAnswers = (page, answers) => page.evaluate((a) => Object.assign(window.__oqTest.answers, a), answers);
export async function emit(page, id, value) {
  await page.evaluate(([i, text]) => window.__oqTest.emit(i, text), [id, value === undefined ? undefined : JSON.stringify(value)]);
  await settle(page);
}
