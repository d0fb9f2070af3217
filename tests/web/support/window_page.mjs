// A browser page standing in for a window's web view, on the address the
// window's face went to: nothing but that window's own origin is reachable,
// and the page's errors and Content-Security-Policy violations are kept for
// assertPageClean.
import assert from "node:assert/strict";
import { installFakePageObject } from "./fake_page_object.mjs";

export async function openWindowPage(browser, root, viewport) {
  const origin = new URL(root).origin;
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  await context.route("**/*", (route) => (route.request().url().startsWith(origin) ? route.continue() : route.abort()));
  context.setDefaultTimeout(15000);
  context.setDefaultNavigationTimeout(30000);
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") page.errors.push(m.text()); });
  // The bridge serves its own page object: only the violations' collector.
  await page.addInitScript(installFakePageObject, { pageObject: false });
  await page.goto(root);
  return page;
}

// No page error, console error or policy violation so far.
export async function assertPageClean(page) {
  assert.deepEqual(page.errors, [], "page errors");
  assert.deepEqual(await page.evaluate(() => window.__oqTest.violations), [], "policy violations");
}
