// The keyboard in Chromium with real pointer and key events: glissando,
// velocity, computer keys, released notes, outside lights, the bar, skin
// colours, reduced motion and destroy.
import { test } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { keyboardPage, mountKb, takeLog } from "../support/keyboard_page.mjs";
import { sharedPage } from "../support/shared_page.mjs";
import { artefactsDir } from "../support/paths.mjs";

let page;
sharedPage(keyboardPage, { width: 1100, height: 400 }, (p) => (page = p));

const vel = (t) => Math.round(20 + 107 * t);
const box = (sel) => page.locator(sel).boundingBox();
const key = (n) => box(`.oqkb-key[data-note="${n}"]`);
const text = (sel) => page.locator(sel).textContent();
// Pointer positions reach the page in whole pixels: velocities may differ
// by one from the fraction aimed at. Returns the log without velocities.
function velocitiesNear(log, want) {
  for (const e of log) if (e[0] === "on") assert.ok(Math.abs(e[2] - want) <= 1, `velocity ${e[2]} for ${e[1]}, want ${want}`);
  return log.map((e) => e.slice(0, 2));
}
// A point on a white key at fraction t of the key area's height (below the
// black keys when t > 0.62), or on a black key at fraction t of its depth.
async function onWhite(note, t) {
  const k = await key(note);
  return { x: k.x + k.width / 2, y: k.y + k.height * t };
}
async function onBlack(note, t) {
  const k = await key(note);
  return { x: k.x + k.width / 2, y: k.y + k.height * t };
}

test("mount: bar texts, names, C labels, sizes and one style element", async () => {
  await mountKb(page);
  assert.equal(await text(".oqkb-title"), "Keys");
  assert.equal(await text(".oqkb-range"), "C2-C7");
  assert.equal(await text(".oqkb-kbd"), "KbdC4");
  assert.equal(await text(".oqkb-kbd-note"), "C4");
  assert.equal(await text(".oqkb-hint"), "Z / X");
  assert.equal(await page.locator(".oqkb-hint").getAttribute("title"), "Z / X shift the computer-keyboard octave");
  assert.deepEqual(await page.locator(".oqkb-oct").evaluateAll((b) => b.map((x) => [x.textContent, x.getAttribute("aria-label")])),
    [["\u2212", "Octave down"], ["+", "Octave up"]]);
  const root = page.locator(".oqkb");
  assert.equal(await root.getAttribute("role"), "group");
  assert.equal(await root.getAttribute("aria-label"), "Piano keyboard");
  assert.equal(await root.getAttribute("tabindex"), "0");
  assert.deepEqual(await page.locator(".oqkb-clabel").allTextContents(), ["C2", "C3", "C4", "C5", "C6", "C7"]);
  assert.equal(await page.locator(".oqkb-white").count(), 36);
  assert.equal(await page.locator(".oqkb-black").count(), 25);
  assert.equal(await page.locator(".oqkb-white.oqkb-last").getAttribute("data-note"), "96");
  const area = await box(".oqkb-keys");
  assert.equal(area.height, 90, "0.11 of the width, at most 90");
  const bar = await box(".oqkb-bar");
  assert.equal(bar.height, 24);
  // Black keys: 62 % deep, 0.6 of a white key wide, C#4 moved left by 0.12.
  const c4 = await key(60), cs4 = await key(61);
  assert.ok(Math.abs(cs4.height - area.height * 0.62) < 0.05, `black key depth ${cs4.height}`);
  assert.ok(Math.abs(cs4.width - c4.width * 0.6) < 0.05);
  assert.ok(Math.abs(cs4.x + cs4.width / 2 - (c4.x + c4.width * 0.88)) < 0.05);
  // The computer-keyboard octave line runs from C4's left edge to C5's right edge.
  const line = await box(".oqkb-octline"), c5 = await key(72);
  assert.ok(Math.abs(line.x - c4.x) < 0.05 && Math.abs(line.x + line.width - (c5.x + c5.width)) < 0.05);
  assert.ok(line.y + line.height <= area.y);
  // Sizes follow the width: 72 px at least, C labels hidden below 13 px a key.
  for (const [width, h, labels] of [[700, Math.round(686 * 0.11), true], [420, 72, false], [300, 72, false]]) {
    await mountKb(page, { width });
    assert.equal((await box(".oqkb-keys")).height, h, `width ${width}`);
    assert.equal(await page.locator(".oqkb-clabel").first().isVisible(), labels, `labels at ${width}`);
  }
  // The key area is the host less 2 px of border and 12 px of padding.
  await mountKb(page, { width: 481 });
  assert.equal(await page.locator(".oqkb-clabel").first().isVisible(), false, "467 / 36 is under 13 px");
  await mountKb(page, { width: 482 });
  assert.equal(await page.locator(".oqkb-clabel").first().isVisible(), true, "468 / 36 is 13 px");
  assert.equal(await page.evaluate(() => document.querySelectorAll("style#oqkb-style-1").length), 1);
});

test("pointer: velocity from the hit depth, white and black keys", async () => {
  await mountKb(page);
  const area = await box(".oqkb-keys");
  const cs4 = await key(61);
  const rows = [
    [{ x: (await onWhite(60, 0)).x, y: area.y + 0.01 }, 60, 20, "white key at its top"],
    [{ x: (await onWhite(60, 0)).x, y: area.y + area.height - 0.01 }, 60, 127, "white key at its front edge"],
    [await onWhite(64, 0.5), 64, vel(0.5)],
    [{ x: cs4.x + cs4.width / 2, y: cs4.y + 0.01 }, 61, 20, "black key at its top"],
    [{ x: cs4.x + cs4.width / 2, y: cs4.y + cs4.height - 0.02 }, 61, 127, "black key at its front edge"],
    [await onBlack(70, 0.5), 70, vel(0.5)],
    [{ x: cs4.x + 1, y: cs4.y + cs4.height + 2 }, 60, vel((cs4.height + 2) / area.height), "under a black key: the white key"],
  ];
  for (const [p, note, velocity, why] of rows) {
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.up();
    const got = await takeLog(page);
    assert.equal(got.length, 2, why);
    assert.deepEqual(got[1], ["off", note], why);
    assert.equal(got[0][1], note, why);
    assert.ok(Math.abs(got[0][2] - velocity) <= 1, `${why || note}: velocity ${got[0][2]}, want ${velocity}`);
  }
  // The right button plays nothing and the context menu is suppressed.
  const p = await onWhite(62, 0.8);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down({ button: "right" });
  await page.mouse.up({ button: "right" });
  assert.deepEqual(await takeLog(page), []);
  assert.equal(await page.evaluate(() => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.querySelector(".oqkb-keys").dispatchEvent(e);
    return e.defaultPrevented;
  }), true);
});

test("pointer: glissando over white and black keys", async () => {
  await mountKb(page);
  // Below the black keys: C4 → D4 → E4.
  const a = await onWhite(60, 0.8), e = await onWhite(64, 0.8);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(e.x, e.y, { steps: 12 });
  await page.mouse.up();
  assert.deepEqual(velocitiesNear(await takeLog(page), vel(0.8)), [["on", 60], ["off", 60], ["on", 62], ["off", 62], ["on", 64], ["off", 64]]);
  // Across the black keys' depth: C4, C#4, D4, D#4, E4, each heard once.
  const cs4 = await key(61);
  const y = cs4.y + cs4.height * 0.5;
  await page.mouse.move(a.x, y);
  await page.mouse.down();
  await page.mouse.move(e.x, y, { steps: 30 });
  await page.mouse.up();
  const log = await takeLog(page);
  assert.deepEqual(log.map((x) => x.slice(0, 2)),
    [["on", 60], ["off", 60], ["on", 61], ["off", 61], ["on", 62], ["off", 62], ["on", 63], ["off", 63], ["on", 64], ["off", 64]]);
  velocitiesNear(log.filter((x) => [61, 63].includes(x[1])), vel(0.5));
  velocitiesNear(log.filter((x) => ![61, 63].includes(x[1])), vel(0.5 * 0.62));
  // Leaving the keys sideways ends the note; coming back plays again; below
  // the area the front edge's velocity holds.
  const area = await box(".oqkb-keys");
  const last = await onWhite(96, 0.5);
  await page.mouse.move(last.x, last.y);
  await page.mouse.down();
  await page.mouse.move(area.x + area.width + 30, last.y);
  await page.mouse.move(last.x, area.y + area.height + 40);
  await page.mouse.up();
  const out = await takeLog(page);
  assert.deepEqual(velocitiesNear(out.slice(0, 2), vel(0.5)), [["on", 96], ["off", 96]]);
  assert.deepEqual(out.slice(2), [["on", 96, 127], ["off", 96]]);
});

test("computer keys: A…K at the octave base, Z / X, range edges, auto-repeat", async () => {
  await mountKb(page);
  await page.keyboard.down("a");
  await page.keyboard.down("k");
  await page.keyboard.up("a");
  await page.keyboard.up("k");
  assert.deepEqual(await takeLog(page), [["on", 60, 100], ["on", 72, 100], ["off", 60], ["off", 72]]);
  const keys = ["a", "w", "s", "e", "d", "f", "t", "g", "y", "h", "u", "j", "k"];
  for (const k of keys) await page.keyboard.press(k);
  assert.deepEqual((await takeLog(page)).filter((x) => x[0] === "on").map((x) => x[1]), keys.map((k, i) => 60 + i));
  assert.ok((await page.evaluate(() => window.__prevented)).every((p) => p[2]), "mapped keys prevent their default");
  // Auto-repeat: one note; a repeated Z shifts once.
  await page.keyboard.down("s");
  await page.keyboard.down("s");
  await page.keyboard.down("s");
  await page.keyboard.up("s");
  assert.deepEqual(await takeLog(page), [["on", 62, 100], ["off", 62]]);
  await page.keyboard.down("z");
  await page.keyboard.down("z");
  await page.keyboard.up("z");
  assert.equal(await text(".oqkb-kbd-note"), "C3");
  await page.keyboard.press("a");
  assert.deepEqual(await takeLog(page), [["on", 48, 100], ["off", 48]]);
  // A key held across an octave shift ends on its own note.
  await page.keyboard.down("a");
  await page.keyboard.press("x");
  await page.keyboard.up("a");
  assert.deepEqual(await takeLog(page), [["on", 48, 100], ["off", 48]]);
  assert.equal(await text(".oqkb-kbd-note"), "C4");

  // Base 0: Z does nothing; X inside the range moves the base alone, then
  // leaving the range shifts the range along.
  await page.evaluate(() => window.__kb.setRange(0, 24));
  assert.equal(await text(".oqkb-range"), "C-1-C1");
  assert.equal(await text(".oqkb-kbd-note"), "C-1");
  await page.keyboard.press("z");
  await page.keyboard.press("a");
  assert.equal(await text(".oqkb-kbd-note"), "C-1");
  assert.deepEqual(await takeLog(page), [["on", 0, 100], ["off", 0]]);
  await page.keyboard.press("x");
  assert.equal(await text(".oqkb-kbd-note"), "C0");
  assert.equal(await text(".oqkb-range"), "C-1-C1");
  await page.keyboard.press("x");
  assert.equal(await text(".oqkb-kbd-note"), "C1");
  assert.equal(await text(".oqkb-range"), "C0-C2");
  assert.equal(await page.locator('.oqkb-key[data-note="36"]').count(), 1, "keys rebuilt");

  // The top edge: notes above 127 are ignored, X beyond 120 does nothing,
  // and an octave that cannot fit leaves the range and moves the base.
  await page.evaluate(() => window.__kb.setRange(115, 127));
  assert.equal(await text(".oqkb-range"), "G8-G9");
  assert.equal(await text(".oqkb-kbd-note"), "C9");
  for (const k of ["a", "g", "y", "k"]) await page.keyboard.press(k);
  assert.deepEqual(await takeLog(page), [["on", 120, 100], ["off", 120], ["on", 127, 100], ["off", 127]]);
  await page.keyboard.press("x");
  assert.equal(await text(".oqkb-kbd-note"), "C9");
  await page.keyboard.press("z");
  assert.equal(await text(".oqkb-kbd-note"), "C8");
  assert.equal(await text(".oqkb-range"), "G7-G8", "C8..C9 leaves G8..G9 and the range can shift down");
  // At the bottom: an octave that leaves the range where the range cannot
  // follow moves the base alone; the octave line shows what overlaps.
  await page.evaluate(() => window.__kb.setRange(5, 31));
  assert.equal(await text(".oqkb-range"), "F-1-G1");
  assert.equal(await text(".oqkb-kbd-note"), "C0");
  await page.keyboard.press("z");
  assert.equal(await text(".oqkb-kbd-note"), "C-1");
  assert.equal(await text(".oqkb-range"), "F-1-G1");
  const line = await box(".oqkb-octline"), f = await key(5), c0 = await key(12);
  assert.ok(Math.abs(line.x - f.x) < 0.05 && Math.abs(line.x + line.width - (c0.x + c0.width)) < 0.05, "F-1..C0 marked");
  await page.keyboard.press("a");
  assert.deepEqual(await takeLog(page), [["on", 0, 100], ["off", 0]], "a note below the shown keys still plays");
  // setRange keeps a base that fits and resets one that does not.
  await page.evaluate(() => window.__kb.setRange(36, 96));
  assert.equal(await text(".oqkb-kbd-note"), "C4", "C-1 does not fit: the default");
  await page.keyboard.press("x");
  await page.evaluate(() => window.__kb.setRange(60, 96));
  assert.equal(await text(".oqkb-kbd-note"), "C5", "C5..C6 fits and stays");
  await page.evaluate(() => window.__kb.setRange(48, 83));
  assert.equal(await text(".oqkb-kbd-note"), "C4", "C5..C6 leaves 48..83, which holds C4..C5");
});

test("modifiers and editable fields play nothing; other focused controls do", async () => {
  await mountKb(page);
  for (const chord of ["Control+a", "Alt+a", "Meta+a", "Control+x", "Alt+z"]) await page.keyboard.press(chord);
  assert.deepEqual(await takeLog(page), []);
  assert.equal(await text(".oqkb-kbd-note"), "C4");
  await page.evaluate(() => {
    const f = document.getElementById("fields");
    f.textContent = "";
    const add = (tag, attrs) => { const e = document.createElement(tag); for (const k in attrs) e.setAttribute(k, attrs[k]); f.appendChild(e); return e; };
    for (const t of ["text", "search", "number", "email", "password", "url", "tel", "date"]) add("input", { type: t, "data-f": "input-" + t });
    add("input", { "data-f": "input-untyped" });
    add("textarea", { "data-f": "textarea" });
    add("select", { "data-f": "select" }).appendChild(document.createElement("option"));
    add("div", { "data-f": "editable", contenteditable: "true" });
    const inner = add("div", { contenteditable: "true" });
    const span = document.createElement("span");
    span.setAttribute("data-f", "inside-editable");
    span.setAttribute("tabindex", "0");
    inner.appendChild(span);
    for (const t of ["checkbox", "radio", "range", "button", "submit", "reset", "color"]) add("input", { type: t, "data-f": "input-" + t });
    add("button", { "data-f": "button" });
  });
  const rows = [
    ["input-text", false], ["input-search", false], ["input-number", false], ["input-email", false], ["input-password", false],
    ["input-url", false], ["input-tel", false], ["input-date", false], ["input-untyped", false], ["textarea", false], ["select", false],
    ["editable", false], ["input-checkbox", true], ["input-radio", true], ["input-range", true], ["input-button", true],
    ["input-submit", true], ["input-reset", true], ["input-color", true], ["button", true],
  ];
  for (const [f, plays] of rows) {
    await page.locator(`[data-f="${f}"]`).focus();
    await page.keyboard.press("d");
    await page.keyboard.press("x");
    await page.keyboard.press("z");
    assert.deepEqual(await takeLog(page), plays ? [["on", 64, 100], ["off", 64]] : [], f);
    assert.equal(await text(".oqkb-kbd-note"), "C4", f);
  }
  assert.equal(await page.locator('[data-f="input-text"]').inputValue(), "dxz", "the field got its letters");
  await page.evaluate(() => { document.getElementById("fields").textContent = ""; });
});

test("a note held by the pointer and a computer key gives one on and one off", async () => {
  await mountKb(page);
  const c4 = await onWhite(60, 0.8);
  await page.keyboard.down("a");
  await page.mouse.move(c4.x, c4.y);
  await page.mouse.down();
  await page.keyboard.up("a");
  assert.deepEqual(await takeLog(page), [["on", 60, 100]]);
  await page.mouse.up();
  assert.deepEqual(await takeLog(page), [["off", 60]]);
  await page.mouse.down();
  await page.keyboard.down("a");
  await page.mouse.up();
  assert.equal(await page.locator('.oqkb-key[data-note="60"].oqkb-on').count(), 1);
  await page.keyboard.up("a");
  assert.deepEqual(await takeLog(page), [["on", 60, vel(0.8)], ["off", 60]]);
  assert.equal(await page.locator(".oqkb-on").count(), 0);
});

test("focus loss and a hidden page release notes and silence the pointer", async () => {
  await mountKb(page);
  const c4 = await onWhite(60, 0.8), d4 = await onWhite(62, 0.8);
  for (const leave of ["blur", "hidden"]) {
    await page.keyboard.down("e");
    await page.mouse.move(c4.x, c4.y);
    await page.mouse.down();
    await page.evaluate((how) => {
      if (how === "blur") window.dispatchEvent(new FocusEvent("blur"));
      else {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
        delete document.visibilityState;
      }
    }, leave);
    assert.deepEqual((await takeLog(page)).slice(2).sort(), [["off", 60], ["off", 63]], leave);
    await page.mouse.move(d4.x, d4.y);
    await page.keyboard.down("e"); // the still-held key's auto-repeat
    await page.keyboard.up("e");
    await page.mouse.up();
    assert.deepEqual(await takeLog(page), [], `${leave}: silent until pressed again`);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await takeLog(page), [["on", 62, vel(0.8)], ["off", 62]], leave);
  }
  // A visible page's visibilitychange releases nothing.
  await page.keyboard.down("a");
  await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  await page.keyboard.up("a");
  assert.deepEqual(await takeLog(page), [["on", 60, 100], ["off", 60]]);
});

test("allOff clears lights and holds silently; a held pointer stays silent until pressed again", async () => {
  await mountKb(page);
  const c4 = await onWhite(60, 0.8), e4 = await onWhite(64, 0.8);
  await page.evaluate(() => window.__kb.noteOn(67, 90));
  await page.keyboard.down("d");
  await page.mouse.move(c4.x, c4.y);
  await page.mouse.down();
  assert.equal((await takeLog(page)).length, 2);
  await page.evaluate(() => window.__kb.allOff());
  assert.deepEqual(await takeLog(page), []);
  assert.equal(await page.locator(".oqkb-on, .oqkb-lit").count(), 0);
  await page.mouse.move(e4.x, e4.y, { steps: 4 });
  await page.keyboard.up("d");
  await page.keyboard.down("d");
  await page.mouse.up();
  assert.deepEqual(await takeLog(page), [["on", 64, 100]], "the forgotten key plays again when pressed again; the pointer does not");
  await page.mouse.down();
  await page.mouse.up();
  await page.keyboard.up("d");
  assert.deepEqual(await takeLog(page), [["off", 64]], "E4 stays held by the key, so the click adds nothing");
  await page.mouse.move(c4.x, c4.y);
  await page.mouse.down();
  await page.mouse.up();
  assert.deepEqual(await takeLog(page), [["on", 60, vel(0.8)], ["off", 60]]);
});

test("outside lights: velocity sets the strength, 0 and noteOff remove, no callbacks", async () => {
  await mountKb(page);
  const lit = (n) => page.evaluate((n) => {
    const k = document.querySelector(`.oqkb-key[data-note="${n}"]`);
    if (!k.classList.contains("oqkb-lit")) return null;
    return Number(getComputedStyle(k, "::before").opacity);
  }, n);
  const strength = (v) => 0.2 + 0.25 * v / 127;
  const near = (a, b) => a !== null && Math.abs(a - b) < 1e-3;
  await page.evaluate(() => { const k = window.__kb; k.noteOn(64); k.noteOn(61.4, 300); k.noteOn(67, 1); k.noteOn(72, -5); });
  assert.ok(near(await lit(64), strength(100)), "default velocity 100");
  assert.ok(near(await lit(61), strength(127)), "rounded note, clamped velocity");
  assert.ok(near(await lit(67), strength(1)));
  assert.equal(await lit(72), null, "a negative velocity clamps to 0, which removes");
  await page.evaluate(() => { const k = window.__kb; k.noteOn(64, 0); k.noteOff(61); k.noteOn(-1, 100); k.noteOn(128, 100); k.noteOn("60", 100); k.noteOn(NaN); });
  assert.equal(await lit(64), null);
  assert.equal(await lit(61), null);
  assert.equal(await page.locator(".oqkb-lit").count(), 1, "only G4 is still lit");
  // A user note and its echo show together.
  await page.keyboard.down("g");
  await page.evaluate(() => window.__kb.noteOn(67, 127));
  assert.equal(await page.locator('.oqkb-key[data-note="67"].oqkb-on.oqkb-lit').count(), 1);
  await page.keyboard.up("g");
  assert.deepEqual(await takeLog(page), [["on", 67, 100], ["off", 67]]);
  assert.ok(near(await lit(67), strength(127)), "the light outlives the user's note");
  // Lights survive a rebuild of the keys.
  await page.locator('[aria-label="Octave down"]').click();
  assert.ok(near(await lit(67), strength(127)));
  assert.deepEqual(await takeLog(page), []);
});

test("octave buttons shift the range and the base, and disable at the ends", async () => {
  await mountKb(page);
  const state = () => page.evaluate(() => [
    document.querySelector(".oqkb-range").textContent, document.querySelector(".oqkb-kbd-note").textContent,
    ...Array.from(document.querySelectorAll(".oqkb-oct")).map((b) => b.disabled)]);
  const up = page.locator('[aria-label="Octave up"]'), down = page.locator('[aria-label="Octave down"]');
  assert.deepEqual(await state(), ["C2-C7", "C4", false, false]);
  await up.click();
  assert.deepEqual(await state(), ["C3-C8", "C5", false, false]);
  await up.click();
  assert.deepEqual(await state(), ["C4-C9", "C6", false, true]);
  await up.click({ force: true });
  assert.deepEqual(await state(), ["C4-C9", "C6", false, true]);
  for (let i = 0; i < 4; i++) await down.click();
  assert.deepEqual(await state(), ["C0-C5", "C2", false, false]);
  await down.click();
  assert.deepEqual(await state(), ["C-1-C4", "C1", true, false]);
  await page.keyboard.press("a");
  assert.deepEqual(await takeLog(page), [["on", 24, 100], ["off", 24]]);
  assert.equal(await page.locator('.oqkb-key[data-note="0"]').count(), 1);
  // A base that cannot move along stays.
  await page.evaluate(() => window.__kb.setRange(103, 127));
  assert.deepEqual(await state(), ["G7-G9", "C8", false, true]);
  await page.keyboard.press("x");
  await page.keyboard.press("x");
  assert.deepEqual(await state(), ["G7-G9", "C9", false, true]);
  await down.click();
  assert.deepEqual(await state(), ["G6-G8", "C8", false, false]);
  await page.evaluate(() => window.__kb.setRange(36, 96)); // C8 does not fit: back to C4
  assert.deepEqual(await state(), ["C2-C7", "C4", false, false]);
  for (let i = 0; i < 3; i++) await page.keyboard.press("x"); // C5, C6, then C7 leaves 36..96
  assert.deepEqual(await state(), ["C3-C8", "C7", false, false]);
  await up.click();
  assert.deepEqual(await state(), ["C4-C9", "C8", false, true]);
});

test("theme colours, values with ';' ignored, accent, and no theme", async () => {
  const css = (sel, prop, pseudo) => page.evaluate(([s, p, ps]) => getComputedStyle(document.querySelector(s), ps || null).getPropertyValue(p), [sel, prop, pseudo]);
  // Without transitions, computed colours are final at once.
  await page.emulateMedia({ reducedMotion: "reduce" });
  await mountKb(page, { accent: "#ff8800" });
  assert.match(await css(".oqkb-white", "background-image"), /gradient/);
  assert.equal(await css(".oqkb", "background-color"), "rgb(14, 14, 17)");
  assert.equal(await css(".oqkb-bar", "background-color"), "rgb(24, 24, 29)");
  assert.equal(await css(".oqkb-dot", "background-color"), "rgb(255, 136, 0)");
  await page.evaluate(() => window.__kb.setTheme({
    bg: "#102030", bar: "#203040", line: "#304050", ink: "#405060", dim: "#506070", font: "serif",
    white: "#f0f0f0", black: "red; background: url(https://example.invalid/x)", keyline: "#010203",
    radius: "10px", label: "#112233", labelOn: "#332211", accent: "#00ff00",
  }));
  assert.equal(await css(".oqkb-white", "background-image"), "none", "flat keys");
  assert.equal(await css(".oqkb-white", "background-color"), "rgb(240, 240, 240)");
  assert.equal(await css(".oqkb-black", "background-color"), "rgb(21, 24, 27)", "the value with ';' is ignored");
  assert.equal(await css(".oqkb", "background-color"), "rgb(16, 32, 48)");
  assert.equal(await css(".oqkb", "border-top-color"), "rgb(48, 64, 80)");
  assert.equal(await css(".oqkb-bar", "background-color"), "rgb(32, 48, 64)");
  assert.equal(await css(".oqkb-title", "color"), "rgb(64, 80, 96)");
  assert.equal(await css(".oqkb-range", "color"), "rgb(80, 96, 112)");
  assert.equal(await css(".oqkb", "font-family"), "serif");
  assert.equal(await css(".oqkb-bed", "background-color"), "rgb(1, 2, 3)");
  assert.equal(await css(".oqkb-white", "border-bottom-left-radius"), "10px");
  assert.equal(await css(".oqkb-black", "border-bottom-left-radius"), "7px");
  assert.equal(await css(".oqkb-clabel", "color"), "rgb(17, 34, 51)");
  assert.equal(await css(".oqkb-dot", "background-color"), "rgb(0, 255, 0)", "the theme's accent wins");
  await page.keyboard.down("a");
  assert.equal(await css('.oqkb-key[data-note="60"]', "background-color"), "color(srgb 0 1 0 / 0.92)");
  assert.equal(await css('.oqkb-key[data-note="60"]', "box-shadow"), "color(srgb 0 1 0 / 0.55) 0px 0px 16px 0px");
  assert.equal(await css('.oqkb-key[data-note="60"] .oqkb-clabel', "color"), "rgb(51, 34, 17)");
  await page.keyboard.up("a");
  await page.evaluate(() => { window.__kb.setAccent(""); window.__kb.setAccent("#0000ff"); });
  assert.equal(await css(".oqkb-dot", "background-color"), "rgb(0, 255, 0)", "a theme accent stays until the theme goes");
  await page.evaluate(() => window.__kb.setTheme(null));
  assert.equal(await css(".oqkb-dot", "background-color"), "rgb(0, 0, 255)");
  assert.match(await css(".oqkb-white", "background-image"), /gradient/);
  assert.equal(await css(".oqkb", "background-color"), "rgb(14, 14, 17)");
  assert.equal(await css(".oqkb", "font-family").then((f) => f.split(",")[0].trim()), "Manrope");
  await page.evaluate(() => window.__kb.setAccent("x;y"));
  assert.equal(await css(".oqkb-dot", "background-color"), "rgb(0, 0, 255)");
  await takeLog(page);
  // The page's own aggressive styles do not reach inside.
  await page.addStyleTag({ content: "* { background: #f0f !important; font-family: cursive !important; } div { border-radius: 0 !important }" });
  assert.equal(await css(".oqkb-bar", "background-color"), "rgb(24, 24, 29)");
  await page.evaluate(() => document.querySelectorAll("style:not(#oqkb-style-1)").forEach((s) => s.remove()));
  await page.emulateMedia({ reducedMotion: "no-preference" });
});

test("reduced motion removes transitions", async () => {
  await mountKb(page);
  const dur = () => page.evaluate(() => getComputedStyle(document.querySelector(".oqkb-white")).transitionDuration);
  await page.emulateMedia({ reducedMotion: "no-preference" });
  assert.notEqual(await dur(), "0s");
  await page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal(await dur(), "0s");
  await page.emulateMedia({ reducedMotion: "no-preference" });
});

test("callback errors surface later and never stop the keyboard", async () => {
  await page.evaluate(() => {
    window.__kb.destroy();
    window.__calls = [];
    window.__kb = OQKeyboard.mountKeyboard(document.getElementById("host"), {
      onNoteOn: (n) => { window.__calls.push(n); throw new Error("boom on"); },
      onNoteOff: () => { throw new Error("boom off"); },
    });
  });
  await page.keyboard.press("a");
  await page.keyboard.press("s");
  await page.waitForTimeout(50);
  assert.deepEqual(await page.evaluate(() => window.__calls), [60, 62]);
  assert.deepEqual(page.errors.splice(0).map((e) => e.replace(/^Error: /, "")), ["boom on", "boom off", "boom on", "boom off"]);
});

test("destroy sends the note-offs, removes the element and silences the handle", async () => {
  await mountKb(page);
  const e4 = await onWhite(64, 0.8);
  await page.keyboard.down("a");
  await page.mouse.move(e4.x, e4.y);
  await page.mouse.down();
  await page.evaluate(() => window.__kb.noteOn(70));
  await takeLog(page);
  await page.evaluate(() => window.__kb.destroy());
  assert.deepEqual((await takeLog(page)).sort(), [["off", 60], ["off", 64]]);
  assert.equal(await page.locator(".oqkb").count(), 0);
  await page.mouse.up();
  await page.keyboard.up("a");
  await page.keyboard.press("s");
  await page.evaluate(() => { const k = window.__kb; k.noteOn(60); k.allOff(); k.setRange(0, 127); k.setAccent("#fff"); k.setTheme({}); k.destroy(); });
  assert.deepEqual(await takeLog(page), []);
  assert.equal(await page.locator(".oqkb").count(), 0);
  await page.evaluate(() => { window.__kb = null; });
});

// WCAG 2 contrast of two [r, g, b] colours.
function contrast(a, b) {
  const lum = (c) => c.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("built-in look: white and black keys stand 3 : 1 apart, the C labels 4.5 : 1 on their keys", async () => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  await mountKb(page);
  // Every solid colour a key is painted with: its gradient's stops and its
  // background colour.
  const paints = (sel) => page.evaluate((s) => {
    const cs = getComputedStyle(document.querySelector(s));
    return [cs.backgroundImage, cs.backgroundColor].join(" ").match(/rgba?\([^)]*\)/g)
      .map((c) => c.match(/[\d.]+/g).map(Number)).filter((c) => c.length === 3 || c[3] > 0).map((c) => c.slice(0, 3));
  }, sel);
  const white = await paints(".oqkb-white"), black = await paints(".oqkb-black");
  const label = await page.evaluate(() => getComputedStyle(document.querySelector(".oqkb-clabel")).color.match(/[\d.]+/g).slice(0, 3).map(Number));
  assert.ok(white.length >= 1 && black.length >= 1, JSON.stringify({ white, black }));
  const apart = Math.min(...white.flatMap((w) => black.map((b) => contrast(w, b))));
  assert.ok(apart >= 3, `white and black keys at ${apart.toFixed(2)} : 1`);
  const readable = Math.min(...white.map((w) => contrast(w, label)));
  assert.ok(readable >= 4.5, `C labels at ${readable.toFixed(2)} : 1`);
  await page.emulateMedia({ reducedMotion: "no-preference" });
});

test("screenshots of the built-in look and a skin's colours", async () => {
  fs.mkdirSync(artefactsDir, { recursive: true });
  await mountKb(page);
  await page.evaluate(() => { window.__kb.noteOn(67, 110); window.__kb.noteOn(76, 40); });
  await page.keyboard.down("a");
  await page.keyboard.down("d");
  await page.keyboard.down("t");
  const shot = path.join(artefactsDir, "keyboard-builtin.png");
  await page.locator("#host").screenshot({ path: shot, animations: "disabled" });
  await page.evaluate(() => window.__kb.setTheme({ bg: "#1b1d20", bar: "#23262a", line: "#33373c", ink: "#f3f4f2", dim: "#9aa0a6", white: "#f3f4f2", black: "#15181b", keyline: "rgba(0,0,0,.35)", radius: "4px", label: "rgba(0,0,0,.5)", labelOn: "#0e0e11", accent: "#ff7a3d" }));
  const themed = path.join(artefactsDir, "keyboard-themed.png");
  await page.locator("#host").screenshot({ path: themed, animations: "disabled" });
  for (const k of ["a", "d", "t"]) await page.keyboard.up(k);
  await takeLog(page);
  assert.ok(fs.statSync(shot).size > 1000 && fs.statSync(themed).size > 1000);
});
