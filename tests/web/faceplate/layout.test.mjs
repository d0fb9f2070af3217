// Faceplate layout in Chromium: explicit and automatic panels, the advanced
// drawer, where displays and the meter go, and balanced rows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { faceplatePage, mount } from "../support/faceplate_page.mjs";
import { sharedPage } from "../support/shared_page.mjs";
import { fixturePlugin } from "../support/fixture_package.mjs";

let page;
sharedPage(faceplatePage, { width: 1500, height: 900 }, (p) => (page = p));

// The body's panels as {title, wide, ids, meter}, and the drawer's ids.
async function panels() {
  return page.evaluate(() => {
    const root = window.__fp.element;
    const ids = (el) => [...el.querySelectorAll("[data-param]")].map((c) => c.getAttribute("data-param"));
    return {
      panels: [...root.querySelectorAll(".oq-body > .oq-panel")].map((p) => {
        const t = p.querySelector(":scope > .oq-section");
        return { title: t ? t.textContent : null, wide: p.classList.contains("wide"), ids: ids(p), meter: !!p.querySelector(".oqfp-meter") };
      }),
      drawer: root.querySelector(".oq-drawer") ? ids(root.querySelector(".oq-drawer")) : null,
    };
  });
}

const param = (id, group, extra = {}) => Object.assign({ id, name: id.toUpperCase(), type: "float", group }, extra);

test("explicit panels: duplicates and unknown ids dropped, the rest in More, titles cut to 32", async () => {
  const long = "Ω".repeat(20) + "abcdefghijklmnopqrstuvwxyz";
  await mount(page, {
    plugin: fixturePlugin(),
    options: {
      layout: {
        panels: [
          { title: long, controls: ["cutoff", "res", "cutoff", "nope", "secret", 7] },
          "junk", null,
          { title: 5, controls: ["res", "attack"] },
          { title: "Amp", controls: ["gain", "voices"], wide: true },
          { title: "Empty", controls: "gain" },
        ],
        advanced: ["voices", "ghost", "voices"],
        displays: [{ type: "E01", bands: [{ shape: "bell", freq: "cutoff" }] }],
      },
    },
  });
  const got = await panels();
  assert.deepEqual(got.panels.map((p) => [p.title, p.wide, p.ids]), [
    [Array.from(long).slice(0, 32).join(""), false, ["cutoff", "res"]],
    [null, false, ["attack"]],
    ["Amp", true, ["gain"]],
    ["Empty", false, []],
    // Drawn as the row of switches and choices, the knob row, then the horizontal sliders.
    ["More", false, ["fmode", "glide", "wave", "drive", "decay", "sustain", "release", "mix"]],
  ]);
  assert.deepEqual(got.drawer, ["voices"]);
  // The plugin's own layout is used when the options give none; a non-object layout counts as none.
  await mount(page, { plugin: fixturePlugin({ layout: { panels: [{ title: "Only", controls: ["gain"] }] } }) });
  assert.deepEqual((await panels()).panels.map((p) => p.title), ["Only", "More"]);
  await mount(page, { plugin: fixturePlugin({ layout: { panels: [{ title: "Only", controls: ["gain"] }] } }), options: { layout: "nonsense" } });
  assert.deepEqual((await panels()).panels.map((p) => p.title), ["Filter", "Envelope", "Voice", "Output"]);
  await mount(page, { plugin: fixturePlugin({ layout: [1, 2] }), options: { layout: { panels: { title: "x" }, controls: [], advanced: "voices" } } });
  const malformed = await panels();
  assert.deepEqual(malformed.panels.map((p) => p.title), ["Filter", "Envelope", "Voice", "Output"]);
  assert.equal(malformed.drawer, null);
});

test("automatic groups: one unnamed group is Controls, among others Main", async () => {
  await mount(page, { plugin: fixturePlugin({ parameters: [param("a"), param("b"), param("c", "")] }) });
  assert.deepEqual((await panels()).panels.map((p) => [p.title, p.ids]), [["Controls", ["a", "b", "c"]]]);
  await mount(page, { plugin: fixturePlugin({ parameters: [param("a", "Osc"), param("b"), param("c", "Amp"), param("d", "Osc"), param("e", 12)] }) });
  assert.deepEqual((await panels()).panels.map((p) => [p.title, p.ids]), [["Osc", ["a", "d"]], ["Main", ["b", "e"]], ["Amp", ["c"]]]);
  // A group whose every control went to the drawer leaves no empty panel.
  await mount(page, { plugin: fixturePlugin({ parameters: [param("a", "Osc"), param("b", "Amp")], layout: { advanced: ["b"] } }) });
  const got = await panels();
  assert.deepEqual(got.panels.map((p) => p.title), ["Osc"]);
  assert.deepEqual(got.drawer, ["b"]);
});

test("the advanced drawer and meter placement", async () => {
  const plugin = fixturePlugin();
  const rows = [
    // [layout, level function given, drawer ids, title of the panel holding the meter]
    [{ advanced: ["gain", "cutoff", "nope"] }, true, ["gain", "cutoff"], "Output"],
    [{}, false, null, null],
    [{ meter: false }, true, null, null],
    [{ meter: "none" }, true, null, null],
    [{ panels: [{ title: "A", controls: ["cutoff"] }, { title: "MASTER", controls: ["gain"] }, { title: "B", controls: ["res"], meter: true }] }, true, null, "B"],
    [{ panels: [{ title: "A", controls: ["cutoff"] }, { title: " Level ", controls: ["gain"] }] }, true, null, " Level "],
    [{ panels: [{ title: "A", controls: ["cutoff"], meter: true }] }, false, null, null],
    [{ panels: [{ title: "A", controls: ["cutoff"] }] }, true, null, "Output"],
  ];
  for (const [layout, level, drawer, meterIn] of rows) {
    await mount(page, { plugin, options: { layout }, level });
    const got = await panels();
    assert.deepEqual(got.drawer, drawer, JSON.stringify(layout));
    const holders = got.panels.filter((p) => p.meter);
    assert.deepEqual(holders.map((p) => p.title), meterIn === null ? [] : [meterIn], JSON.stringify(layout));
    if (meterIn === "Output" && !layout.panels) assert.equal(got.panels.filter((p) => p.title === "Output").length, 1);
  }
  // A new meter panel goes at the end; the drawer shows "Advanced" and opens.
  await mount(page, { plugin: fixturePlugin({ parameters: [param("a", "Osc"), param("b", "Osc")] }), options: { layout: { advanced: ["b"] } }, level: true });
  assert.deepEqual((await panels()).panels.map((p) => [p.title, p.meter]), [["Osc", false], ["Output", true]]);
  const summary = page.locator(".oq-drawer-summary");
  assert.equal((await summary.textContent()).trim(), "Advanced");
  assert.equal(await page.locator(".oq-drawer [data-param=b]").isVisible(), false);
  await summary.click();
  assert.equal(await page.locator(".oq-drawer [data-param=b]").isVisible(), true);
});

test("displays: a group's own panel, else new wide panels at the front", async () => {
  const plugin = fixturePlugin();
  await mount(page, {
    plugin,
    options: {
      layout: {
        displays: [
          { type: "E01", bands: [{ shape: "bell", freq: "cutoff" }] },
          { type: "e01", filter: { freq: "cutoff" } },
          { type: "V03", attack: "attack", group: "Envelope" },
          { type: "V05", threshold: "gain", ratio: "drive", group: "Envelope" },
          { type: "V06", x: "cutoff", y: "res", group: "Nowhere" },
          "junk",
        ],
      },
    },
  });
  assert.deepEqual((await panels()).panels.map((p) => [p.title, p.wide]), [
    ["EQ", true], ["Filter", true], [null, true], [null, true], ["Filter", false], ["Envelope", false], ["Voice", false], ["Output", false],
  ]);
  await mount(page, { plugin, options: { layout: { displays: false } } });
  assert.deepEqual((await panels()).panels.map((p) => p.title), ["Filter", "Envelope", "Voice", "Output"]);
});

test("balanced rows: columns by panel count and body width, re-balanced on resize", async () => {
  const many = (n) => fixturePlugin({ parameters: Array.from({ length: n }, (_, i) => param(`p${i}`, `G${i}`)) });
  // The body is the host less the root's 14 px padding each side and the chassis border.
  const rows = [
    // [panels, host width, columns]
    [6, 1130, 3], [5, 1130, 5], [7, 1130, 4], [4, 1130, 4], [8, 1130, 4], [6, 1400, 6],
    [6, 700, 3], [4, 700, 2], [3, 700, 3], [2, 300, 1], [1, 1130, 1],
  ];
  for (const [n, width, cols] of rows) {
    await mount(page, { plugin: many(n), width });
    const got = await page.evaluate(() => {
      const body = window.__fp.element.querySelector(".oq-body");
      return { attr: body.getAttribute("data-cols"), grid: getComputedStyle(body).gridTemplateColumns.split(" ").length };
    });
    assert.deepEqual(got, { attr: String(cols), grid: cols }, `${n} panels at ${width}px`);
  }
  // A wide panel spans the row and does not count.
  await mount(page, { plugin: many(6), width: 1130, options: { layout: { displays: [{ type: "E01", bands: [] }] } } });
  assert.equal(await page.evaluate(() => window.__fp.element.querySelector(".oq-body").getAttribute("data-cols")), "3");
  // Resizing re-balances.
  await mount(page, { plugin: many(6), width: 1400 });
  for (const [width, cols] of [[1130, "3"], [700, "3"], [480, "2"], [1400, "6"]]) {
    await page.evaluate((w) => { document.getElementById("host").style.width = w + "px"; }, width);
    await page.waitForFunction((c) => window.__fp.element.querySelector(".oq-body").getAttribute("data-cols") === c, cols, { timeout: 10000 });
  }
});

test("the meter alone stands as a slim strip at the end of the rows, as tall as they are", async () => {
  const many = (n) => fixturePlugin({ parameters: Array.from({ length: n }, (_, i) => param(`p${i}`, `G${i}`)) });
  const geometry = () => page.evaluate(() => {
    const body = window.__fp.element.querySelector(".oq-body");
    const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width }; };
    const panels = [...body.querySelectorAll(":scope > .oq-panel")];
    const strip = body.querySelector(":scope > .oq-meter-only");
    return { cols: body.getAttribute("data-cols"), body: box(body), strip: strip ? box(strip) : null,
      others: panels.filter((p) => p !== strip).map((p) => Object.assign(box(p), { wide: p.classList.contains("wide") })) };
  });
  const rows = [
    // [panels, host width, wide display in front, columns, rows of ordinary panels]
    [3, 1130, false, "3", 1], [5, 700, false, "2", 3], [4, 1130, true, "4", 1], [1, 600, false, "1", 1],
  ];
  for (const [n, width, wide, cols, rowCount] of rows) {
    const layout = wide ? { displays: [{ type: "E01", bands: [] }] } : {};
    await mount(page, { plugin: many(n), width, level: true, options: { layout } });
    const g = await geometry();
    const label = `${n} panels at ${width}px${wide ? " under a wide panel" : ""}`;
    assert.ok(g.strip, label);
    assert.equal(g.cols, cols, label);
    assert.ok(g.strip.width < 100, `${label}: a strip ${g.strip.width}px wide`);
    const ordinary = g.others.filter((o) => !o.wide);
    assert.equal(new Set(ordinary.map((o) => Math.round(o.top))).size, rowCount, label);
    assert.ok(ordinary.every((o) => o.right < g.strip.left), `${label}: the strip stands right of every panel`);
    assert.ok(Math.abs(g.strip.top - Math.min(...ordinary.map((o) => o.top))) < 1, `${label}: from the first row`);
    assert.ok(Math.abs(g.strip.bottom - Math.max(...ordinary.map((o) => o.bottom))) < 1, `${label}: to the last row`);
    for (const w of g.others.filter((o) => o.wide)) assert.ok(w.bottom < g.strip.top && w.right > g.strip.left, `${label}: the wide panel spans the strip's column`);
  }
  // A meter that shares its panel with controls, or a layout with a wide
  // panel after ordinary ones, keeps ordinary panels.
  await mount(page, { plugin: fixturePlugin(), width: 1130, level: true });
  assert.equal((await geometry()).strip, null, "the meter beside Gain and Dry/Wet");
  await mount(page, { plugin: many(3), width: 1130, level: true, options: { layout: { panels: [
    { title: "A", controls: ["p0"] }, { title: "B", controls: ["p1"], wide: true }, { title: "C", controls: ["p2"] }] } } });
  const g = await geometry();
  assert.ok(g.strip && g.strip.width > 150, "a meter-only panel as wide as its column");
});
