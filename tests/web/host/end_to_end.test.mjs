// The host page in Chromium against the real host window: a harness process
// runs the processor, host, editor natives, timer and bridge with fixture
// packages in a scratch library, and plays the DAW (automation, MIDI, loads,
// audition) while the test drives the page and reads the host's state.
// Screenshots of both windows (loaded and empty) and the library go to the
// artefacts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser } from "../support/browser.mjs";
import { startHarness, until } from "../support/host_harness.mjs";
import { after, before, eachInTurn, test } from "../support/page_test.mjs";
import { artefactsDir } from "../support/paths.mjs";
import { assertPageClean, openWindowPage } from "../support/window_page.mjs";

let browser, harness;
const pages = [];

before(async () => {
  browser = await launchBrowser();
  harness = await startHarness("instrument");
});
// The browser and the harness end whatever the pages show.
after(() => eachInTurn(
  async () => {
    for (const page of pages) if (!page.isClosed()) await assertPageClean(page);
  },
  () => browser?.close(),
  () => harness?.stop(),
));

// A window opened by the host, and a browser page on the address its face
// went to. Nothing but that window's own origin is reachable.
async function openWindow(h = harness) {
  const root = await h.open();
  const page = await openWindowPage(browser, root, { width: 1000, height: 720 });
  pages.push(page);
  return { page, root };
}

// Ends the window: first the page's checks, then the host's editor.
async function closeWindow(page, h = harness) {
  await assertPageClean(page);
  await page.context().close();
  await h.send("close");
}

const loadedText = (page) => page.locator("#loaded").textContent();
const waitLoaded = (page, name) =>
  page.waitForFunction((n) => document.getElementById("loaded").textContent.startsWith(n + "  v"), name);
const knob = (page, id) => page.locator(`[data-param="${id}"] [role=slider]`).first();
const lit = (page) => page.locator("#kbArea .oqkb-key.oqkb-lit").evaluateAll((k) => k.map((x) => Number(x.dataset.note)));

async function load(name, h = harness) {
  const answer = await h.send("load", { path: h.packages[name] });
  assert.equal(answer.error, "", `loading ${name}`);
}

async function shot(page, name) {
  fs.mkdirSync(artefactsDir, { recursive: true });
  await page.evaluate(() => document.fonts.ready.then(() => true));
  await page.screenshot({ path: path.join(artefactsDir, `host-e2e-${name}.png`) });
}

// The cutoff is log 20..20000 Hz on slot 1.
const cutoffOf = (normalised) => 20 * Math.pow(1000, normalised);
const near = (a, b, tolerance = 0.01) => Math.abs(a - b) <= tolerance * Math.max(1, Math.abs(b));

test("the loaded instrument's faceplate appears, and DAW automation moves its knob", async () => {
  await load("synth");
  const { page } = await openWindow();
  await waitLoaded(page, "Harness Synth");
  assert.equal(await page.locator("#fpArea .oqfp").count(), 1);
  assert.equal(await page.locator("#kbArea .oqkb").count(), 1);
  assert.equal(await page.locator("#emptyCard").isVisible(), false);
  assert.equal(await page.locator("#product").textContent(), "Orquilo Instrument");
  await shot(page, "instrument");

  for (const normalised of [0.5, 0.2]) {
    await harness.send("automate", { slot: 1, value: normalised });
    await until(() => knob(page, "cutoff").getAttribute("aria-valuenow").then(Number),
      (v) => near(v, cutoffOf(normalised)), `cutoff knob after automation to ${normalised}`);
  }
  await closeWindow(page);
});

test("a knob drag reaches the slot parameter as one gesture", async () => {
  await load("synth");
  await harness.send("automate", { slot: 1, value: 0.3 });
  const { page } = await openWindow();
  await waitLoaded(page, "Harness Synth");
  const k = knob(page, "cutoff");
  await until(() => k.getAttribute("aria-valuenow").then(Number), (v) => near(v, cutoffOf(0.3)), "cutoff before the drag");
  await harness.send("clearGestures");

  const box = await k.boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (const dy of [10, 20, 30, 40]) await page.mouse.move(x, y - dy);
  await page.mouse.up();

  const state = await until(harness.state, (s) => s.gestures.some((g) => g.param === "s01" && g.kind === "end"),
    "a gesture's end on s01");
  const onSlot = state.gestures.filter((g) => g.param === "s01");
  const kinds = onSlot.map((g) => g.kind);
  assert.equal(kinds[0], "begin", JSON.stringify(kinds));
  assert.equal(kinds.at(-1), "end", JSON.stringify(kinds));
  assert.equal(kinds.filter((k) => k === "begin").length, 1, JSON.stringify(kinds));
  assert.equal(kinds.filter((k) => k === "end").length, 1, JSON.stringify(kinds));
  assert.ok(kinds.includes("value"), "values between begin and end");
  // Dragged up: the slot rose, and the host's value is the knob's.
  assert.ok(state.slots.s01 > 0.3, `slot at ${state.slots.s01}`);
  assert.ok(near(state.values.cutoff, cutoffOf(state.slots.s01)), JSON.stringify(state.values));
  // The knob shows the host's value once the window's next sync has run.
  await until(() => k.getAttribute("aria-valuenow").then(Number), (v) => near(v, state.values.cutoff),
    "the knob at the host's cutoff");
  await closeWindow(page);
});

test("presets and bypass go both ways between the page and the host", async () => {
  await load("synth");
  const { page } = await openWindow();
  await waitLoaded(page, "Harness Synth");
  const current = page.locator(".oq-preset-current");
  const power = page.getByRole("button", { name: "Power" });

  // From the host: the preset "bright" (cutoff 8000) shows with its values.
  await harness.send("preset", { index: 1 });
  await until(() => current.textContent(), (t) => t === "Bright", "preset shown after the host chose it");
  await until(() => knob(page, "cutoff").getAttribute("aria-valuenow").then(Number), (v) => near(v, 8000), "bright's cutoff");
  // From the page: back to "init" (cutoff 2000) in the host.
  await page.getByRole("button", { name: "Previous preset" }).click();
  const init = await until(harness.state, (s) => s.preset === "init", "host preset after the page chose one");
  await until(harness.state, (s) => near(s.values.cutoff, 2000), "init's cutoff in the host");
  assert.equal(init.preset, "init");
  assert.equal(await current.textContent(), "Init");

  // Bypass from the page, then back from the DAW.
  assert.equal(await power.getAttribute("aria-pressed"), "true");
  await power.click();
  await until(harness.state, (s) => s.bypassed === true, "bypass from the page");
  await until(() => power.getAttribute("aria-pressed"), (v) => v === "false", "power off after the page's bypass");
  await harness.send("bypass", { on: false });
  await until(() => power.getAttribute("aria-pressed"), (v) => v === "true", "power on after the DAW's bypass");
  assert.equal((await harness.state()).bypassed, false);
  await closeWindow(page);
});

test("a clicked key reaches the keyboard state and lights up; the DAW's notes light keys too", async () => {
  await load("synth");
  const { page } = await openWindow();
  await waitLoaded(page, "Harness Synth");
  const key = page.locator('#kbArea .oqkb-key[data-note="60"]');
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 8);
  await page.mouse.down();
  await until(harness.state, (s) => s.keys.includes(60), "key 60 held in the keyboard state");
  await until(() => lit(page), (l) => l.includes(60), "key 60 lit");
  await page.mouse.up();
  await until(harness.state, (s) => s.keys.length === 0, "keys released");
  await until(() => lit(page), (l) => l.length === 0, "no key lit after release");

  await harness.send("midi", { note: 64, velocity: 100 });
  await until(() => lit(page), (l) => l.length === 1 && l[0] === 64, "the DAW's note 64 lit");
  await harness.send("midi", { note: 64, velocity: 0 });
  await until(() => lit(page), (l) => l.length === 0, "the DAW's note 64 released");
  await closeWindow(page);
});

test("the library lists the window's kind of fixture packages and loads one", async () => {
  await load("synth");
  const { page } = await openWindow();
  await waitLoaded(page, "Harness Synth");
  await page.locator("#tabLibrary").click();
  const names = () => page.locator("#list .row .name").allTextContents();
  const listed = await until(names, (n) => n.length >= 3, "library rows");
  // The effect in the same folder belongs to the other window.
  assert.deepEqual([...listed].sort(), ["Glass Keys", "Harness Synth", harness.hostileName].sort());
  await shot(page, "library");
  await page.locator("#list .row", { hasText: "Glass Keys" }).click();
  await until(harness.state, (s) => s.loaded === "oqp_harnesskeys", "loaded from the library");
  await waitLoaded(page, "Glass Keys");
  assert.equal(await page.locator("#pluginView").isVisible(), true);
  await closeWindow(page);
});

test("a package with hostile names renders them as text", async () => {
  await load("synth");
  const { page } = await openWindow();
  await waitLoaded(page, "Harness Synth");
  await page.locator("#tabLibrary").click();
  const row = page.locator("#list .row", { hasText: "Evil" });
  await until(() => row.count(), (n) => n === 1, "the hostile row");
  assert.equal(await row.locator(".name").textContent(), harness.hostileName);
  assert.equal(await row.locator(".meta").textContent(), harness.hostileText);
  await row.click();
  await until(harness.state, (s) => s.loaded === "oqp_harnesshostile", "hostile package loaded");
  await waitLoaded(page, harness.hostileName);
  const { body, ...seen } = await page.evaluate(() => ({
    pwned: typeof window.__pwned,
    handlers: document.querySelectorAll("[onerror], [onload]").length,
    images: document.querySelectorAll("img[src='x'], img[src='y']").length,
    body: document.body.textContent,
  }));
  assert.deepEqual(seen, { pwned: "undefined", handlers: 0, images: 0 });
  // The parameter's and the preset's names show as the characters they are.
  assert.ok(body.includes('<img src=y onerror="window.__pwned=3">Cut'), "parameter name as text");
  assert.equal(await page.locator(".oq-preset-current").textContent(), '<svg onload="window.__pwned=4">Init');
  await closeWindow(page);
});

test("a dropped file:// package loads", async () => {
  await load("synth");
  const { page } = await openWindow();
  await waitLoaded(page, "Harness Synth");
  const address = "file://" + harness.packages.dropped.split("/").map(encodeURIComponent).join("/");
  assert.ok(address.includes("drop%20zone"), address);
  await page.evaluate((uri) => {
    const data = new DataTransfer();
    data.setData("text/uri-list", "# dragged from a file manager\r\n" + uri + "\r\n");
    for (const type of ["dragenter", "dragover", "drop"])
      document.getElementById("fpArea").dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
  }, address);
  await until(harness.state, (s) => s.loaded === "oqp_harnessdropped", "the dropped package loaded");
  await waitLoaded(page, "Dropped Synth");
  await closeWindow(page);
});

test("the look preference survives a reopened window on a new port", async () => {
  await load("synth");
  const first = await openWindow();
  await waitLoaded(first.page, "Harness Synth");
  const look = first.page.locator("#lookBtn");
  assert.equal(await look.textContent(), "Look: Neon Night");
  await look.click();
  await until(() => look.textContent(), (t) => t === "Look: Orquilo", "look switched");
  await closeWindow(first.page);

  const second = await openWindow();
  assert.notEqual(new URL(second.root).port, new URL(first.root).port);
  await waitLoaded(second.page, "Harness Synth");
  assert.equal(await second.page.locator("#lookBtn").textContent(), "Look: Orquilo");
  // And back, so the choice is the page's, not a default.
  await second.page.locator("#lookBtn").click();
  await until(() => second.page.locator("#lookBtn").textContent(), (t) => t === "Look: Neon Night", "look switched back");
  await closeWindow(second.page);
  const third = await openWindow();
  await waitLoaded(third.page, "Harness Synth");
  assert.equal(await third.page.locator("#lookBtn").textContent(), "Look: Neon Night");
  await closeWindow(third.page);
});

test("opening the window stops an audition that was playing", async () => {
  const played = await harness.send("audition", { path: harness.audio });
  assert.equal(played.ok, true);
  await new Promise((r) => setTimeout(r, 300));
  // Still playing with no window: the file is far longer than the test.
  assert.equal((await harness.state()).audition, harness.audio);
  const { page } = await openWindow();
  await until(harness.state, (s) => s.audition === "", "audition after the window opened");
  await closeWindow(page);
});

test("an effect window lists and loads effects, and shows no keyboard", async () => {
  const fx = await startHarness("effect");
  try {
    const { page } = await openWindow(fx);
    await until(() => page.locator("#product").textContent(), (t) => t === "Orquilo FX", "the effect's product name");
    assert.equal(await page.locator("#emptyCard").isVisible(), true);
    await shot(page, "empty");
    await page.locator("#openLibrary").click();
    const names = await until(() => page.locator("#list .row .name").allTextContents(), (n) => n.length > 0, "effect rows");
    assert.deepEqual(names, ["Tape Echo"]);
    await page.locator("#list .row", { hasText: "Tape Echo" }).click();
    await until(fx.state, (s) => s.loaded === "oqp_harnessecho", "the effect loaded");
    await waitLoaded(page, "Tape Echo");
    assert.equal(await page.locator("#fpArea .oqfp").count(), 1);
    assert.equal(await page.locator(".oqkb").count(), 0);
    assert.equal(await page.locator("#kbArea").isVisible(), false);
    assert.deepEqual((await fx.state()).keys, []);
    await shot(page, "effect");
    await closeWindow(page, fx);
  } finally {
    await fx.stop();
  }
});
