// Faceplate gestures in Chromium with real pointer, wheel and key events:
// each row is one action and the exact onChange sequence it produces.
import { test } from "node:test";
import assert from "node:assert/strict";
import { faceplatePage, mount, takeLog } from "../support/faceplate_page.mjs";
import { sharedPage } from "../support/shared_page.mjs";

let page;
sharedPage(faceplatePage, { width: 1000, height: 800 }, (p) => (page = p));

const KNOB = { id: "k", name: "Knob", type: "float", min: 0, max: 100, default: 50 };
const FADER = { id: "f", name: "Fader", type: "int", min: 0, max: 100, default: 50 };
const SLIDER = { id: "s", name: "Slider", type: "int", min: 0, max: 100, default: 50 };
const BAR = { id: "b", name: "Bar", type: "float", min: 0, max: 100, default: 50 };
const INT = { id: "i", name: "Count", type: "int", min: 0, max: 10, default: 5 };
const OPTS = [{ value: "a", label: "Alpha" }, { value: "b", label: "Beta" }, { value: "c", label: "Gamma" }];

async function mountOne(p, hint, value) {
  await mount(page, {
    plugin: { id: "g", name: "Gestures", kind: "effect", parameters: [p] },
    options: { layout: hint ? { controls: { [p.id]: hint } } : null, values: value === undefined ? {} : { [p.id]: value } },
  });
}

const center = async (sel) => {
  const b = await page.locator(sel).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2, box: b };
};
// The point at fraction t along a track (bottom to top, or left to right).
const along = async (sel, t, vertical) => {
  const b = await page.locator(sel).boundingBox();
  return vertical ? { x: b.x + b.width / 2, y: b.y + b.height * (1 - t) } : { x: b.x + b.width * t, y: b.y + b.height / 2 };
};
const round = (v) => (typeof v === "number" ? Math.round(v * 1e6) / 1e6 : v);
const phases = (log) => log.filter((e) => e[0] === "change").map((e) => [e[3], round(e[2])]);

async function press(key, sel) {
  await page.locator(sel).focus();
  await page.keyboard.press(key);
}

const rows = [
  { name: "relative drag up", p: KNOB, act: async () => {
    const c = await center(".oq-knob");
    await page.mouse.move(c.x, c.y); await page.mouse.down();
    await page.mouse.move(c.x, c.y - 15); await page.mouse.move(c.x, c.y - 30); await page.mouse.move(c.x, c.y + 300);
    await page.mouse.up();
  }, want: [["begin", 50], ["change", 60], ["change", 70], ["change", 0], ["end", 0]] },
  { name: "relative drag with Shift", p: KNOB, act: async () => {
    const c = await center(".oq-knob");
    await page.mouse.move(c.x, c.y); await page.mouse.down();
    await page.keyboard.down("Shift");
    await page.mouse.move(c.x, c.y - 30);
    await page.keyboard.up("Shift");
    await page.mouse.move(c.x, c.y - 30.5);
    await page.mouse.up();
  }, want: [["begin", 50], ["change", 53], ["change", 70.333333], ["end", 70.333333]] },
  { name: "horizontal relative drag (value bar)", p: BAR, hint: { element: "L05" }, act: async () => {
    const c = await center(".oq-vbar");
    await page.mouse.move(c.x, c.y); await page.mouse.down();
    await page.mouse.move(c.x + 20, c.y - 80); await page.mouse.move(c.x - 40, c.y);
    await page.mouse.up();
  }, want: [["begin", 50], ["change", 60], ["change", 30], ["end", 30]] },
  { name: "relative drag of a stepped float snaps", p: { id: "st", name: "Stepped", type: "float", min: 0, max: 1, step: 0.25, default: 0 }, hint: { element: "K01" }, act: async () => {
    const c = await center(".oq-knob");
    await page.mouse.move(c.x, c.y); await page.mouse.down();
    await page.mouse.move(c.x, c.y - 10); await page.mouse.move(c.x, c.y - 30); await page.mouse.move(c.x, c.y - 40);
    await page.mouse.up();
  }, want: [["begin", 0], ["change", 0.25], ["end", 0.25]] },
  { name: "absolute drag (fader)", p: FADER, hint: { element: "L01" }, act: async () => {
    const a = await along(".oq-fader .oq-track", 0.25, true);
    const b = await along(".oq-fader .oq-track", 0.75, true);
    await page.mouse.move(a.x, a.y); await page.mouse.down();
    await page.keyboard.down("Shift");
    await page.mouse.move(b.x, b.y);
    await page.keyboard.up("Shift");
    await page.mouse.move(b.x, b.y - 500);
    await page.mouse.up();
  }, want: [["begin", 50], ["change", 25], ["change", 75], ["change", 100], ["end", 100]] },
  { name: "absolute drag (horizontal slider)", p: SLIDER, hint: { element: "L02" }, act: async () => {
    const a = await along(".oq-slider .oq-track", 0.1, false);
    await page.mouse.move(a.x, a.y); await page.mouse.down();
    await page.mouse.move(a.x - 400, a.y);
    await page.mouse.up();
  }, want: [["begin", 50], ["change", 10], ["change", 0], ["end", 0]] },
  { name: "pointer cancel ends the drag", p: KNOB, act: async () => {
    const c = await center(".oq-knob");
    await page.mouse.move(c.x, c.y); await page.mouse.down();
    await page.mouse.move(c.x, c.y - 15);
    await page.locator(".oq-knob").dispatchEvent("pointercancel", { pointerId: 1, bubbles: true });
    await page.mouse.move(c.x, c.y - 45);
    await page.mouse.up();
  }, want: [["begin", 50], ["change", 60], ["end", 60]] },
  { name: "wheel notch up", p: KNOB, act: async () => {
    const c = await center(".oq-knob");
    await page.mouse.move(c.x, c.y); await page.mouse.wheel(0, -100);
  }, want: [["begin", 50], ["change", 52.5], ["end", 52.5]] },
  { name: "wheel notch down with Shift", p: KNOB, act: async () => {
    const c = await center(".oq-knob");
    await page.mouse.move(c.x, c.y);
    await page.keyboard.down("Shift"); await page.mouse.wheel(0, 100); await page.keyboard.up("Shift");
  }, want: [["begin", 50], ["change", 49.5], ["end", 49.5]] },
  ...[["ArrowUp", 51], ["ArrowRight", 51], ["ArrowDown", 49], ["ArrowLeft", 49], ["PageUp", 60], ["PageDown", 40], ["Home", 0], ["End", 100], ["Shift+ArrowUp", 50.2]]
    .map(([key, v]) => ({ name: `key ${key}`, p: KNOB, act: () => press(key, ".oq-knob"), want: [["begin", 50], ["change", v], ["end", v]] })),
  ...[["ArrowUp", 6], ["ArrowDown", 4], ["PageUp", 6], ["End", 10]]
    .map(([key, v]) => ({ name: `int key ${key}`, p: INT, hint: { element: "K01" }, act: () => press(key, ".oq-knob"), want: [["begin", 5], ["change", v], ["end", v]] })),
  { name: "key at the end of the range still sends begin and end", p: KNOB, value: 100, act: () => press("ArrowUp", ".oq-knob"), want: [["begin", 100], ["end", 100]] },
  { name: "double-click at the default", p: KNOB, act: async () => { const c = await center(".oq-knob"); await page.mouse.dblclick(c.x, c.y); },
    want: [["begin", 50], ["end", 50], ["begin", 50], ["end", 50], ["begin", 50], ["end", 50]] },
  { name: "double-click away from the default", p: KNOB, value: 80, act: async () => { const c = await center(".oq-knob"); await page.mouse.dblclick(c.x, c.y); },
    want: [["begin", 80], ["end", 80], ["begin", 80], ["end", 80], ["begin", 80], ["change", 50], ["end", 50]] },
  { name: "Ctrl-click, type and Enter", p: KNOB, act: async () => {
    await page.locator(".oq-knob").click({ modifiers: ["Control"] });
    assert.equal(await page.locator(".oq-typein").inputValue(), "50");
    await page.keyboard.type("75"); await page.keyboard.press("Enter");
  }, want: [["begin", 50], ["change", 75], ["end", 75]] },
  { name: "Enter opens the type-in; Escape cancels", p: KNOB, act: async () => {
    await press("Enter", ".oq-knob");
    await page.keyboard.type("12"); await page.keyboard.press("Escape");
  }, want: [] },
  { name: "type-in that is not a number is ignored", p: KNOB, act: async () => {
    await press("Enter", ".oq-knob");
    await page.keyboard.type("loud"); await page.keyboard.press("Enter");
  }, want: [] },
  { name: "type-in commits on leaving, clamped", p: { id: "hz", name: "Freq", type: "float", min: 20, max: 20000, default: 440, unit: "Hz" }, act: async () => {
    await press("Enter", ".oq-knob");
    await page.keyboard.type("2.4k");
    await page.mouse.click(5, 5);
    await press("Enter", ".oq-knob");
    await page.keyboard.type("\u221299 kHz"); await page.keyboard.press("Enter");
  }, want: [["begin", 440], ["change", 2400], ["end", 2400], ["begin", 2400], ["change", 20], ["end", 20]] },
  { name: "context menu: reset to default", p: KNOB, value: 80, act: async () => {
    await page.locator(".oq-knob").click({ button: "right" });
    const items = await page.locator(".oq-menu [role=menuitem]").allTextContents();
    assert.deepEqual(items, ["Reset to defaultDouble-click", "Type a value\u2026Ctrl-click", "Copy value"]);
    await page.locator(".oq-menu-item", { hasText: "Reset to default" }).click();
    assert.equal(await page.locator(".oq-menu").count(), 0);
  }, want: [["begin", 80], ["change", 50], ["end", 50]] },
  { name: "context menu: type a value, copy value, outside click closes", p: KNOB, act: async () => {
    await page.locator(".oq-knob").click({ button: "right" });
    await page.locator(".oq-menu-item", { hasText: "Type a value" }).click();
    await page.keyboard.type("25"); await page.keyboard.press("Enter");
    await page.locator(".oq-knob").click({ button: "right" });
    await page.locator(".oq-menu-item", { hasText: "Copy value" }).click();
    await page.locator(".oq-knob").click({ button: "right" });
    await page.mouse.click(5, 5);
    assert.equal(await page.locator(".oq-menu").count(), 0);
  }, want: [["begin", 50], ["change", 25], ["end", 25]] },
  { name: "stepper clamps at the top, steps down", p: { id: "n", name: "Oct", type: "int", min: 0, max: 3, default: 3 }, hint: { element: "S03" }, act: async () => {
    await page.getByRole("button", { name: "Oct up" }).click();
    await page.getByRole("button", { name: "Oct down" }).click();
  }, want: [["begin", 3], ["end", 3], ["begin", 3], ["change", 2], ["end", 2]] },
  { name: "stepper with a step at or below 0 moves by 1", p: { id: "n", name: "Amt", type: "float", min: 0, max: 2, step: -0.5, default: 0 }, hint: { element: "S03" }, act: async () => {
    await page.getByRole("button", { name: "Amt up" }).click();
    await page.getByRole("button", { name: "Amt up" }).click();
    await page.getByRole("button", { name: "Amt up" }).click();
  }, want: [["begin", 0], ["change", 1], ["end", 1], ["begin", 1], ["change", 2], ["end", 2], ["begin", 2], ["end", 2]] },
  { name: "enum stepper clamps at the first option", p: { id: "e", name: "Shape", type: "enum", options: OPTS, default: "a" }, hint: { element: "s03" }, act: async () => {
    await page.getByRole("button", { name: "Shape down" }).click();
    await page.getByRole("button", { name: "Shape up" }).click();
  }, want: [["begin", "a"], ["end", "a"], ["begin", "a"], ["change", "b"], ["end", "b"]] },
  { name: "rotary selector wraps on click, arrow keys clamp", p: { id: "e", name: "Shape", type: "enum", options: OPTS, default: "c" }, hint: { element: "S05" }, act: async () => {
    await press("ArrowRight", "[role=listbox]");
    await page.locator("[role=listbox]").click();
    await press("ArrowLeft", "[role=listbox]");
  }, want: [["begin", "c"], ["end", "c"], ["begin", "c"], ["change", "a"], ["end", "a"], ["begin", "a"], ["end", "a"]] },
  ...["B02", "B03", "B08"].map((code) => ({ name: `toggle ${code}`, p: { id: "t", name: "Sync", type: "bool", default: false }, hint: { element: code }, act: async () => {
    await page.locator("[data-code=" + code + "]").first().click();
    await page.locator("[data-code=" + code + "]").first().click();
  }, want: [["begin", false], ["change", true], ["end", true], ["begin", true], ["change", false], ["end", false]] })),
  ...["B06", "B07"].map((code) => ({ name: `choice ${code}`, p: { id: "e", name: "Shape", type: "enum", options: OPTS, default: "a" }, hint: { element: code }, act: async () => {
    await page.getByRole("radio", { name: "Gamma" }).click();
    await page.getByRole("radio", { name: "Gamma" }).click();
  }, want: [["begin", "a"], ["change", "c"], ["end", "c"], ["begin", "c"], ["end", "c"]] })),
  { name: "dropdown", p: { id: "e", name: "Shape", type: "enum", options: OPTS, default: "a" }, hint: { element: "S01" }, act: async () => {
    await page.locator(".oq-dd").click();
    assert.deepEqual(await page.locator(".oq-menu-item.current").allTextContents(), ["Alpha"]);
    await page.locator(".oq-dd").click();
    assert.equal(await page.locator(".oq-menu").count(), 0, "a second click on the dropdown closes its menu");
    await page.locator(".oq-dd").click();
    await page.locator(".oq-menu-item", { hasText: "Beta" }).click();
    assert.equal(await page.locator(".oq-dd-label").textContent(), "Beta");
  }, want: [["begin", "a"], ["change", "b"], ["end", "b"]] },
];

test("gestures give their exact onChange sequences", async () => {
  for (const row of rows) {
    await mountOne(row.p, row.hint, row.value);
    await row.act();
    assert.deepEqual(phases(await takeLog(page)), row.want, row.name);
    assert.equal(await page.locator(".oq-typein").count(), 0, `${row.name}: no type-in left open`);
  }
});

test("the status line follows hover, drags and keys", async () => {
  await mount(page, { plugin: { id: "g", name: "Gestures", kind: "effect", version: "2.0", parameters: [KNOB, { ...FADER, group: "x" }] }, options: { layout: { controls: { f: { element: "L01" } } } } });
  const status = page.locator(".oq-status");
  assert.equal(await status.textContent(), "Effect \u00b7 v2.0");
  const c = await center(".oq-knob");
  await page.mouse.move(c.x, c.y);
  assert.equal(await status.textContent(), "Knob \u00b7 50");
  await page.mouse.down(); await page.mouse.move(c.x, c.y - 15);
  assert.equal(await status.textContent(), "Knob \u00b7 60");
  await page.mouse.move(c.x + 300, c.y - 15);
  assert.equal(await status.textContent(), "Knob \u00b7 60", "a drag keeps the status while the pointer is elsewhere");
  await page.mouse.up();
  await page.mouse.move(c.x, c.y); await page.mouse.move(5, 5);
  assert.equal(await status.textContent(), "Effect \u00b7 v2.0");
  await press("End", ".oq-fader");
  assert.equal(await status.textContent(), "Fader \u00b7 100");
});

// A page may draw the faceplate scaled (the host window fits it above the
// keys): menus and the type-in field still open at their anchors.
test("menus and the type-in field open at their anchors on a scaled faceplate", async () => {
  await mount(page, { plugin: { id: "g", name: "Gestures", kind: "effect", parameters: [{ id: "e", name: "Shape", type: "enum", options: OPTS, default: "a" }, KNOB] },
    width: 1100, options: { layout: { controls: { e: { element: "S01" } } } } });
  const scale = 0.8;
  await page.evaluate((s) => { const host = document.getElementById("host"); host.style.transformOrigin = "0 0"; host.style.transform = `scale(${s})`; }, scale);
  await page.locator(".oq-dd").click();
  const dd = await page.locator(".oq-dd").boundingBox(), menu = await page.locator(".oq-menu").boundingBox();
  assert.ok(Math.abs(menu.x - dd.x) < 2, `menu at x ${menu.x}, its dropdown at ${dd.x}`);
  assert.ok(Math.abs(menu.y - (dd.y + dd.height + 4 * scale)) < 2, `menu at y ${menu.y}, under a dropdown ending at ${dd.y + dd.height}`);
  await page.keyboard.press("Escape");
  await page.locator(".oq-knob").click({ modifiers: ["Control"] });
  const knob = await page.locator(".oq-knob").boundingBox(), field = await page.locator(".oq-typein").boundingBox();
  assert.ok(Math.abs(field.x + field.width / 2 - (knob.x + knob.width / 2)) < 2, "the field centred on its knob across");
  assert.ok(Math.abs(field.y + field.height / 2 - (knob.y + knob.height / 2)) < 2, "and down");
  await page.keyboard.press("Escape");
  await page.evaluate(() => { document.getElementById("host").style.transform = ""; });
  await takeLog(page);
});
