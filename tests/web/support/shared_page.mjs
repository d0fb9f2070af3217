// The page set-up of the faceplate and keyboard tests: one browser and one
// page for the whole test file, launched before its tests and closed after
// them. The page is isolated from the network, then made ready by `prepare`
// (faceplatePage, keyboardPage); the file fails when the page reported a
// script error. `ready` receives the page, and the browser for tests that
// open pages of their own.
import { after, before, eachInTurn } from "./page_test.mjs";
import assert from "node:assert/strict";
import { launchBrowser, isolatedPage } from "./browser.mjs";

export function sharedPage(prepare, viewport, ready) {
  let browser = null;
  let page = null;
  before(async () => {
    browser = await launchBrowser();
    page = await prepare(await isolatedPage(browser, viewport));
    ready(page, browser);
  });
  after(() => eachInTurn(
    () => page && assert.deepEqual(page.errors, []),
    () => browser?.close(),
  ));
}
