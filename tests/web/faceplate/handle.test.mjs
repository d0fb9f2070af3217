// The faceplate's handle, presets and bypass, hostile package texts and the
// accessibility of every element code, in Chromium.
import { test } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import { faceplatePage, mount, takeLog } from "../support/faceplate_page.mjs";
import { sharedPage } from "../support/shared_page.mjs";
import { fixturePlugin } from "../support/fixture_package.mjs";

let page;
sharedPage(faceplatePage, { width: 1100, height: 900 }, (p) => (page = p));

// Records DOM changes under the faceplate root made by fn.
async function mutationsDuring(fn) {
  await page.evaluate(() => {
    window.__records = [];
    window.__mo = new MutationObserver((r) => window.__records.push(...r));
    window.__mo.observe(window.__fp.element, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.evaluate(fn);
  return page.evaluate(() => { const n = window.__records.length + window.__mo.takeRecords().length; window.__mo.disconnect(); return n; });
}

test("setValue: equal values, hidden and unknown ids change nothing; others redraw without callbacks", async () => {
  await mount(page, { plugin: fixturePlugin() });
  assert.equal(await mutationsDuring(() => { window.__fp.setValue("gain", 0); window.__fp.setValue("secret", 3); window.__fp.setValue("nope", 1); }), 0);
  assert.ok(await mutationsDuring(() => window.__fp.setValues({ gain: -6, fmode: "hp", glide: true, nope: 2 })) > 0);
  const seen = await page.evaluate(() => {
    const r = window.__fp.element;
    return {
      gain: r.querySelector("[data-param=gain] [role=slider]").getAttribute("aria-valuetext"),
      mode: r.querySelector("[data-param=fmode] [aria-checked=true]").textContent,
      glide: r.querySelector("[data-param=glide]").getAttribute("aria-pressed"),
    };
  });
  assert.deepEqual(seen, { gain: "-6.0 dB", mode: "HP", glide: "true" });
  assert.deepEqual(await takeLog(page), []);
  // A value set by the host while a preset is shown keeps the preset.
  await page.evaluate(() => { window.__fp.setPreset("warm"); window.__fp.setValue("gain", 3); });
  assert.equal(await page.locator(".oq-preset-current").textContent(), "Warm Pad");
});

test("presets: cyclic stepping from none both ways, the list, user edits show Custom", async () => {
  await mount(page, { plugin: fixturePlugin({ presets: [] }) });
  assert.equal(await page.locator(".oq-preset").count(), 0);
  const next = page.getByRole("button", { name: "Next preset" });
  const prev = page.getByRole("button", { name: "Previous preset" });
  const current = page.locator(".oq-preset-current");
  for (const [start, button, want] of [[null, "next", "init"], [null, "prev", "bright"], ["bright", "next", "init"], ["init", "prev", "bright"], ["init", "next", "warm"]]) {
    await mount(page, { plugin: fixturePlugin(), options: { preset: start } });
    await (button === "next" ? next : prev).click();
    assert.deepEqual(await takeLog(page), [["preset", want]], `${button} from ${start}`);
  }
  assert.equal(await current.textContent(), "Warm Pad");
  assert.equal(await page.locator(".oq-preset-name").getAttribute("title"), "Warm Pad");
  await page.locator(".oq-preset-name").click();
  assert.deepEqual(await page.locator(".oq-menu [role=menuitem]").allTextContents(), ["Init", "Warm Pad", "Bright Lead"]);
  assert.deepEqual(await page.locator(".oq-menu-item.current").allTextContents(), ["Warm Pad"]);
  await page.locator(".oq-menu-item", { hasText: "Bright Lead" }).click();
  assert.deepEqual(await takeLog(page), [["preset", "bright"]]);
  await page.locator("[data-param=glide]").click();
  assert.equal(await current.textContent(), "Custom");
  assert.equal(await page.locator(".oq-preset-name").getAttribute("title"), "Edited");
  await takeLog(page);
  await page.evaluate(() => { window.__fp.setPreset("init"); window.__fp.setPreset(""); window.__fp.setPreset("warm"); });
  assert.equal(await current.textContent(), "Warm Pad");
  await page.evaluate(() => window.__fp.setPreset(""));
  assert.equal(await current.textContent(), "Custom");
  assert.deepEqual(await takeLog(page), []);
});

test("bypass: the power button, setBypassed without callbacks, greying without a button", async () => {
  const greyed = () => page.evaluate(() => {
    const cs = getComputedStyle(window.__fp.element.querySelector(".oq-body"));
    return window.__fp.element.classList.contains("bypassed") && cs.filter === "grayscale(1)" && cs.opacity === "0.55";
  });
  await mount(page, { plugin: fixturePlugin() });
  const power = page.getByRole("button", { name: "Power" });
  assert.equal(await power.getAttribute("title"), "Power");
  assert.equal(await power.getAttribute("aria-pressed"), "true");
  await power.click();
  assert.deepEqual(await takeLog(page), [["bypass", true]]);
  assert.equal(await greyed(), true);
  assert.equal(await power.getAttribute("aria-pressed"), "false");
  await page.evaluate(() => window.__fp.setBypassed(false));
  assert.equal(await greyed(), false);
  await power.click();
  await power.click();
  assert.deepEqual(await takeLog(page), [["bypass", true], ["bypass", false]]);
  await page.evaluate(() => window.__fp.setBypassed(true));
  assert.deepEqual(await takeLog(page), []);
  await mount(page, { plugin: fixturePlugin(), bypass: false, options: { bypassed: true } });
  assert.equal(await page.locator(".oq-power").count(), 0);
  assert.equal(await greyed(), true);
  await page.evaluate(() => window.__fp.setBypassed(false));
  assert.equal(await greyed(), false);
});

test("destroy leaves no element, listener, observer or animation frame behind", async () => {
  await page.evaluate(() => {
    if (window.__fp) window.__fp.destroy();
    window.__fp = null;
    const live = (window.__live = { listeners: 0, observers: 0, frames: new Set() });
    const add = Document.prototype.addEventListener, remove = Document.prototype.removeEventListener;
    Document.prototype.addEventListener = function (...a) { live.listeners++; return add.apply(this, a); };
    Document.prototype.removeEventListener = function (...a) { live.listeners--; return remove.apply(this, a); };
    const RO = window.ResizeObserver;
    window.ResizeObserver = class extends RO {
      constructor(cb) { super(cb); live.observers++; }
      disconnect() { live.observers--; super.disconnect(); }
    };
    const raf = window.requestAnimationFrame.bind(window), caf = window.cancelAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => { const id = raf((t) => { live.frames.delete(id); cb(t); }); live.frames.add(id); return id; };
    window.cancelAnimationFrame = (id) => { live.frames.delete(id); caf(id); };
  });
  const styleCount = () => page.evaluate(() => document.querySelectorAll("style").length);
  await mount(page, { plugin: fixturePlugin(), level: true });
  const stylesMounted = await styleCount();
  await page.locator(".oq-preset-name").click();
  assert.equal(await page.locator(".oq-menu").count(), 1);
  const before = await page.evaluate(() => ({ listeners: window.__live.listeners, observers: window.__live.observers }));
  assert.deepEqual(before, { listeners: 1, observers: 1 }, "the test sees the faceplate's listener and observer");
  await page.evaluate(() => window.__fp.destroy());
  const left = await page.evaluate(() => ({
    host: document.getElementById("host").childElementCount,
    listeners: window.__live.listeners, observers: window.__live.observers, frames: window.__live.frames.size,
  }));
  assert.deepEqual(left, { host: 0, listeners: 0, observers: 0, frames: 0 });
  assert.equal(await styleCount(), stylesMounted, "the shared stylesheet stays");
  // A pointer down after destroy finds no menu machinery left.
  await page.mouse.click(5, 5);
  await page.evaluate(() => window.__fp.destroy());
  await page.evaluate(() => { window.__fp = null; });
});

const HOSTILE = ['<img src=x onerror="window.__hit=1">', '"><svg onload="window.__hit=2">', "</style><script>window.__hit=3</script>"];

test("hostile package texts show as written and run nothing", async () => {
  for (const bad of HOSTILE) {
    const opts = [{ value: bad, label: bad }, { value: "b", label: bad + "2" }];
    const plugin = {
      id: bad, name: bad, kind: bad, version: bad,
      parameters: [
        { id: bad, name: bad, type: "float", min: 0, max: 1, unit: bad, group: bad, description: bad },
        { id: "k2", name: bad, type: "float", min: -1, max: 1, unit: bad, group: bad },
        { id: "e1", name: bad, type: "enum", options: opts, group: bad },
        { id: "e2", name: bad, type: "enum", options: [...opts, "c", "d", "e", "f"], group: "g2" },
        { id: "b1", name: bad, type: "bool", description: bad },
        { id: "s1", name: bad, type: "float", unit: bad },
      ],
      presets: [{ id: bad, name: bad }, { id: "p2", name: bad }],
    };
    await mount(page, {
      plugin,
      options: { preset: bad, values: { [bad]: 0.25 }, accent: bad,
        layout: { controls: { s1: { element: "L05" } }, panels: [{ title: bad, controls: [bad, "k2", "e1", "e2", "b1", "s1"] }], advanced: ["s1"] } },
    });
    const menuLabels = () => page.locator(".oq-menu-label").allTextContents();
    await page.locator(".oq-preset-name").click();
    assert.deepEqual(await menuLabels(), [bad, bad]);
    await page.locator("[data-param=e2] .oq-dd").click();
    assert.deepEqual(await menuLabels(), [bad, bad + "2", "c", "d", "e", "f"]);
    await page.keyboard.press("Escape");
    await page.locator(".oq-knob").first().click({ button: "right" });
    await page.locator(".oq-knob").first().hover();
    await page.locator(".oq-knob").first().click({ modifiers: ["Control"] });
    await page.waitForTimeout(50);
    const seen = await page.evaluate((b) => {
      const root = window.__fp.element;
      const own = (el) => el.matches(".oq-mark-img") || el.closest("svg.oq-icon, svg.oq-knob-svg");
      return {
        hit: window.__hit || 0,
        foreign: [...document.body.querySelectorAll("img, svg, script, iframe, object")].filter((el) => !own(el)).map((el) => el.outerHTML.slice(0, 60)),
        handlers: [...document.querySelectorAll("*")].filter((el) => [...el.attributes].some((a) => /^on/i.test(a.name))).length,
        styles: document.querySelectorAll("style").length,
        title: root.querySelector(".oq-title").textContent,
        label: root.querySelector("[role=slider] + .oq-label, .oq-cell .oq-label").textContent,
        value: root.querySelector(".oq-cell .oq-value").textContent,
        section: root.querySelector(".oq-section").textContent,
        preset: root.querySelector(".oq-preset-current").textContent,
        status: root.querySelector(".oq-status").textContent,
        option: root.querySelector("[data-param=e1] [role=radio]").textContent,
        typeIn: root.querySelector(".oq-typein") ? root.querySelector(".oq-typein").value : null,
        rootName: root.getAttribute("aria-label"),
        accent: getComputedStyle(root).getPropertyValue("--accent").trim(),
      };
    }, bad);
    assert.equal(seen.hit, 0, bad);
    assert.deepEqual(seen.foreign, [], bad);
    assert.equal(seen.handlers, 0, bad);
    assert.equal(seen.styles, 1, bad);
    assert.equal(seen.title, bad);
    assert.equal(seen.label, bad);
    assert.equal(seen.section, Array.from(bad).slice(0, 32).join(""), "titles are cut to 32 characters");
    assert.equal(seen.preset, bad);
    assert.equal(seen.option, bad);
    assert.equal(seen.rootName, bad + " controls");
    assert.equal(seen.accent, "#2BE38A", "an accent that is not a colour is ignored");
    assert.ok(seen.value.endsWith(bad.match(/^[a-z]/i) ? " " + bad : bad), seen.value);
    assert.ok(seen.status.includes(bad), seen.status);
    assert.ok(seen.typeIn.includes(bad), seen.typeIn);
    await page.keyboard.press("Escape");
  }
});

test("accessibility roles, names and values by element code", async () => {
  const OPTS = [{ value: "a", label: "Alpha" }, { value: "b", label: "Beta" }, { value: "c", label: "Gamma" }];
  const num = { id: "x", name: "Level", type: "float", min: -10, max: 10, default: 2.5, unit: "dB" };
  const en = { id: "x", name: "Shape", type: "enum", options: OPTS, default: "b" };
  const bool = { id: "x", name: "Sync", type: "bool", default: true };
  const slider = async () => {
    const s = page.getByRole("slider", { name: "Level" });
    assert.equal(await s.count(), 1);
    return [await s.getAttribute("aria-valuenow"), await s.getAttribute("aria-valuetext"), await s.getAttribute("tabindex")];
  };
  const rows = [
    ...["K01", "K02", "K03", "K04", "K05", "K07", "L01", "L02", "L03", "L05", "L06", "N01"].map((code) => [num, code, slider, ["2.5", "+2.5 dB", "0"]]),
    [num, "S03", async () => [await page.getByRole("button", { name: "Level down" }).count(), await page.getByRole("button", { name: "Level up" }).count()], [1, 1]],
    [bool, "B02", async () => page.getByRole("button", { name: "Sync", pressed: true }).count(), 1],
    [bool, "B03", async () => page.getByRole("switch", { name: "Sync", checked: true }).count(), 1],
    [bool, "B08", async () => page.getByRole("checkbox", { name: "Sync", checked: true }).count(), 1],
    ...["B06", "B07"].map((code) => [en, code, async () => {
      const g = page.getByRole("radiogroup", { name: "Shape" });
      return [await g.count(), await g.getByRole("radio").count(), await g.getByRole("radio", { checked: true }).textContent()];
    }, [1, 3, "Beta"]]),
    [en, "S01", async () => {
      const b = page.getByRole("button", { name: "Shape" });
      const popup = await b.getAttribute("aria-haspopup");
      await b.click();
      const menu = [await page.getByRole("menu").count(), await page.getByRole("menuitem").count()];
      await page.keyboard.press("Escape");
      return [popup, ...menu, await page.getByRole("menu").count()];
    }, ["menu", 1, 3, 0]],
    [en, "S05", async () => {
      const l = page.getByRole("listbox", { name: "Shape" });
      return [await l.count(), await l.getAttribute("tabindex"), await l.getByRole("option", { selected: true }).textContent()];
    }, [1, "0", "Beta"]],
    [en, "S03", async () => page.getByRole("button", { name: "Shape up" }).count(), 1],
  ];
  for (const [p, code, probe, want] of rows) {
    await mount(page, { plugin: { id: "a", name: "Access", kind: "instrument", parameters: [p], presets: [{ id: "p", name: "P" }] },
      options: { layout: { controls: { x: { element: code } } } } });
    assert.deepEqual(await probe(), want, code);
  }
  assert.equal(await page.getByRole("group", { name: "Access controls" }).count(), 1);
  assert.equal(await page.locator(".oq-preset-name").getAttribute("aria-haspopup"), "menu");
  for (const name of ["Previous preset", "Next preset", "Power"]) assert.equal(await page.getByRole("button", { name }).count(), 1, name);
});
