// Displays and the meter in Chromium: what the drawings hold, drags with
// real pointer events and their exact onChange sequences, the wheel on q,
// and the meter's ballistics with Playwright's clock driving the frames.
import { test } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import { faceplatePage, mount, takeLog } from "../support/faceplate_page.mjs";
import { sharedPage } from "../support/shared_page.mjs";

let browser, page;
sharedPage(faceplatePage, { width: 1000, height: 900 }, (p, b) => {
  page = p;
  browser = b;
});

const P = (id, extra) => Object.assign({ id, name: id, type: "float", min: 0, max: 1, default: 0.5 }, extra);
const EQ_PARAMS = [
  P("f1", { min: 20, max: 20000, default: 200, unit: "Hz", scale: "log" }), P("g1", { min: -18, max: 18, default: 6, unit: "dB" }),
  P("q1", { min: 0.1, max: 10, default: 1 }),
  P("f2", { min: 20, max: 20000, default: 5000, unit: "Hz", type: "int" }), P("q2", { min: 0.1, max: 10, default: 2 }),
];
const EQ = { type: "e01", bands: [{ shape: "bell", freq: "f1", gain: "g1", q: "q1" }, { shape: "NOTCH", freq: "f2", q: "q2" }, { shape: "bell", freq: "missing" }] };
const round = (v) => (typeof v === "number" ? Math.round(v * 1e4) / 1e4 : v);
const changes = (log) => log.filter((e) => e[0] === "change").map((e) => [e[1], e[3], round(e[2])]);
const xOf = (f) => 600 * Math.log(f / 20) / Math.log(1000);
const yOf = (db) => 100 - db * 86 / 18;
const pathPoints = (d) => [...d.matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [+m[1], +m[2]]);

async function mountDisplays(params, displays, extra = {}) {
  await mount(page, { plugin: { id: "d", name: "Displays", kind: "effect", parameters: params, presets: [{ id: "x", name: "Factory" }] }, width: 900,
    options: Object.assign({ layout: { displays } }, extra) });
}

const box = (sel) => page.locator(sel).first().boundingBox();

test("the EQ display draws the summed response, its grid and one node per known band", async () => {
  await mountDisplays(EQ_PARAMS, [EQ]);
  const d = await page.evaluate(() => {
    const e = document.querySelector(".oq-display[data-code=E01]");
    const nodes = [...e.querySelectorAll(".oq-node")].map((n) => [n.textContent, n.style.left, n.style.top]);
    return { corner: e.querySelector(".oq-display-corner").textContent, path: e.querySelector(".oq-curve").getAttribute("d"),
      fill: e.querySelector(".oq-curve-fill").getAttribute("d"), nodes, vlines: e.querySelectorAll(".oq-grid line").length,
      labels: [...e.querySelectorAll(".oq-graph-label")].map((l) => l.textContent), panel: e.closest(".oq-panel").classList.contains("wide"),
      title: e.closest(".oq-panel").querySelector(".oq-section").textContent };
  });
  assert.deepEqual([d.corner, d.title, d.panel, d.vlines, d.labels], ["EQ", "EQ", true, 8 + 5, ["100", "1k", "10k", "+12", "\u221212"]]);
  const pts = pathPoints(d.path);
  assert.equal(pts.length, 201);
  const bell = (f) => { const x = Math.log2(f / 200), bw = 1.1 / 1; return 6 * Math.exp(-x * x / (2 * (bw / 2) ** 2)); };
  const notch = (f) => { const x = Math.log2(f / 5000), bw = 0.35 / 2; return -30 * Math.exp(-x * x / (2 * bw * bw)); };
  for (const i of [0, 37, 60, 100, 153, 160, 200]) {
    const f = 20 * 1000 ** (i / 200);
    const want = Math.min(198, Math.max(2, yOf(bell(f) + notch(f))));
    assert.ok(Math.abs(pts[i][1] - want) < 0.0006, `point ${i}: ${pts[i][1]} vs ${want}`);
    assert.ok(Math.abs(pts[i][0] - 3 * i) < 0.0006);
  }
  assert.ok(d.fill.startsWith(d.path) && d.fill.endsWith("L600 100 L0 100 Z"));
  const pct = (v, of) => (Math.round(v / of * 100 * 1000) / 1000) + "%";
  assert.deepEqual(d.nodes, [["1", pct(xOf(200), 600), pct(yOf(6), 200)], ["2", pct(xOf(5000), 600), "50%"]]);
  // the display follows host changes
  await page.evaluate(() => window.__fp.setValues({ g1: 30, f1: 1000 }));
  const after = await page.evaluate(() => [...document.querySelectorAll(".oq-node")].map((n) => n.style.top));
  assert.deepEqual(after, ["6%", "50%"], "a node's height is clamped to 12");
});

test("filter displays: shape from the mode text, resonance peak and node height; unknown types build nothing", async () => {
  const params = [P("cut", { min: 20, max: 20000, default: 1000, unit: "Hz", scale: "log", group: "F" }), P("res", { default: 0.5, group: "F" }),
    { id: "mode", name: "Mode", type: "enum", options: [{ value: "lp", label: "LP" }, { value: "HighPass", label: "HP" }, { value: "bp", label: "BP" }, { value: "Notch", label: "N" }], default: "lp", group: "F" }];
  await mountDisplays(params, [{ type: "E01", filter: { freq: "cut", res: "res", mode: "mode" }, group: "F" }, { type: "V04", group: "F" }]);
  const read = () => page.evaluate(() => {
    const e = document.querySelector(".oq-display[data-code=E01]");
    return { corner: e.querySelector(".oq-display-corner").textContent, path: e.querySelector(".oq-curve").getAttribute("d"),
      node: e.querySelector(".oq-node").style.top, h: e.querySelectorAll(".oq-grid line").length, panels: document.querySelectorAll(".oq-panel").length };
  });
  const q = 0.5 + 6 * 0.5;
  const peak = (f) => Math.max(0, q - 0.7) * 3 * Math.exp(-((3 * Math.log2(f / 1000)) ** 2));
  const shapes = {
    lp: (f) => 10 * Math.log10(1 / (1 + (f / 1000) ** 4)) + peak(f),
    HighPass: (f) => 10 * Math.log10(1 / (1 + (1000 / f) ** 4)) + peak(f),
    bp: (f) => 10 * Math.log10(1 / (1 + (Math.log2(f / 1000) * 1.6 * Math.max(0.3, q / 2)) ** 2 * 6)),
    Notch: (f) => { const x = Math.log2(f / 1000), bw = 0.35 / q; return -30 * Math.exp(-x * x / (2 * bw * bw)); },
  };
  for (const [mode, fn] of Object.entries(shapes)) {
    await page.evaluate((m) => window.__fp.setValue("mode", m), mode);
    const d = await read();
    assert.deepEqual([d.corner, d.h, d.panels, d.node], ["Filter", 8, 1, (Math.round((yOf(0) - 6 * (q - 0.5)) / 2 * 1000) / 1000) + "%"]);
    const pts = pathPoints(d.path);
    for (const i of [50, 99, 100, 130]) {
      const f = 20 * 1000 ** (i / 200);
      assert.ok(Math.abs(pts[i][1] - Math.min(198, Math.max(2, yOf(fn(f))))) < 0.0006, `${mode} ${i}`);
    }
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll(".oq-panel [data-param]").length), 3, "the panel keeps its controls");
});

test("envelope and transfer drawings", async () => {
  const params = [P("attack", { max: 100, default: 50 }), P("decay", { max: 100, default: 25 }), P("sustain", { default: 0.6 }), P("release", { max: 100, default: 100 }),
    P("thr", { min: -60, max: 20, default: 10 }), P("ratio", { min: 0.5, max: 20, default: 1 })];
  await mountDisplays(params, [{ type: "V03", attack: "attack", decay: "decay", sustain: "sustain", release: "release" }, { type: "v05", threshold: "thr", ratio: "ratio" }]);
  const seg = 600 / 4.2;
  const x1 = 18 + 0.5 * seg, x2 = x1 + 10 + 0.25 * seg, x3 = x2 + 0.9 * seg, x4 = x3 + 10 + seg, ys = 16 + 0.4 * 112;
  const f = (v) => String(Math.round(v * 1000) / 1000);
  const want = `M8 128 Q${f((8 + x1) / 2)} 22 ${f(x1)} 16 Q${f(x1 + 4)} ${f(ys)} ${f(x2)} ${f(ys)} L${f(x3)} ${f(ys)} Q${f(x3 + 6)} 128 ${f(x4)} 128`;
  const env = await page.evaluate(() => { const e = document.querySelector("[data-code=V03]"); return {
    d: e.querySelector(".oq-curve").getAttribute("d"), corner: e.querySelector(".oq-display-corner").textContent,
    handles: [...e.querySelectorAll(".oq-handle")].map((h) => [h.getAttribute("data-param"), h.style.left, h.style.top]) }; });
  assert.equal(env.d, want);
  assert.equal(env.corner, "Envelope");
  const pc = (v, of) => f(v / of * 100) + "%";
  assert.deepEqual(env.handles, [["attack", pc(x1, 600), pc(16, 140)], ["decay", pc(x2, 600), pc(ys, 140)], ["sustain", pc(x3, 600), pc(ys, 140)], ["release", pc(x4, 600), pc(128, 140)]]);
  const tr = () => page.evaluate(() => { const e = document.querySelector("[data-code=V05]"); return {
    pts: e.querySelector(".oq-curve").getAttribute("d"), thr: e.querySelector(".oq-threshold").getAttribute("x1"), corner: e.querySelector(".oq-display-corner").textContent }; });
  let t = await tr();
  assert.deepEqual([t.thr, t.corner], ["160", "Transfer"], "a threshold of +10 dB is drawn at 0 dB");
  assert.ok(pathPoints(t.pts).every(([x, y]) => Math.abs(x + y - 160) < 0.002), "ratio 1 is the unity line");
  await page.evaluate(() => window.__fp.setValues({ thr: -30, ratio: 4 }));
  t = await tr();
  assert.equal(t.thr, "80");
  const pts = pathPoints(t.pts);
  assert.ok(Math.abs(pts[60][1] - (160 - (-30 + 30 / 4 + 60) / 60 * 160)) < 0.002);
  // attack and release only: the sustain segment sits at the top
  await mountDisplays([P("atk"), P("rel")], [{ type: "V03", attack: "atk", release: "rel" }]);
  const flat = pathPoints((await page.evaluate(() => document.querySelector("[data-code=V03] .oq-curve").getAttribute("d"))).replace(/Q[-\d.]+ [-\d.]+ /g, "L"));
  assert.deepEqual([flat[2][1], flat[3][1]], [16, 16]);
  assert.equal(await page.evaluate(() => document.querySelectorAll("[data-code=V03] .oq-handle").length), 2);
});

test("dragging an EQ node moves frequency and gain; without gain, q; the wheel moves q", async () => {
  await mountDisplays(EQ_PARAMS, [EQ], { preset: "x" });
  const g = await box(".oq-graph");
  const at = (x, y) => ({ x: g.x + x / 600 * g.width, y: g.y + y / 200 * g.height });
  const n1 = await box('.oq-node[data-band="1"]');
  assert.equal(await page.locator(".oq-preset-current").textContent(), "Factory");
  await takeLog(page);
  await page.mouse.move(n1.x + n1.width / 2, n1.y + n1.height / 2);
  await page.mouse.down();
  const p1 = at(300, 60), p2 = at(600, 230);
  await page.mouse.move(p1.x, p1.y);
  await page.mouse.move(p2.x, p2.y);
  await page.mouse.up();
  const fx = (p) => 20 * 1000 ** (((p.x - g.x) / g.width * 600) / 600);
  const gy = (p) => Math.max(-18, Math.min(18, (100 - (p.y - g.y) / g.height * 200) * 18 / 86));
  assert.deepEqual(changes(await takeLog(page)), [
    ["f1", "begin", 200], ["g1", "begin", 6],
    ["f1", "change", round(fx(p1))], ["g1", "change", round(gy(p1))],
    ["f1", "change", 20000], ["g1", "change", -18],
    ["f1", "end", 20000], ["g1", "end", -18],
  ]);
  // the band without gain: its q follows the height; int frequencies are rounded
  const n2 = await box('.oq-node[data-band="2"]');
  await page.mouse.move(n2.x + n2.width / 2, n2.y + n2.height / 2);
  await page.mouse.down();
  const p3 = at(450, 40);
  await page.mouse.move(p3.x, p3.y);
  await page.mouse.up();
  const qn = Math.min(1, (100 - (p3.y - g.y) / g.height * 200) / 86 + 0.2);
  assert.deepEqual(changes(await takeLog(page)), [
    ["f2", "begin", 5000], ["q2", "begin", 2],
    ["f2", "change", Math.round(fx(p3))], ["q2", "change", round(0.1 + 9.9 * qn)],
    ["f2", "end", Math.round(fx(p3))], ["q2", "end", round(0.1 + 9.9 * qn)],
  ]);
  assert.equal(await page.locator(".oq-preset-current").textContent(), "Custom", "a drag leaves the preset");
  // wheel up over a node raises q by 0.03 of its range; a node without q ignores the wheel
  await page.evaluate(() => window.__fp.setValues({ q1: 1, f1: 1000, g1: 0 }));
  const n1b = await box('.oq-node[data-band="1"]');
  await page.mouse.move(n1b.x + n1b.width / 2, n1b.y + n1b.height / 2);
  await page.mouse.wheel(0, -100);
  await page.mouse.wheel(0, 100);
  assert.deepEqual(changes(await takeLog(page)), [
    ["q1", "begin", 1], ["q1", "change", round(1 + 0.03 * 9.9)], ["q1", "end", round(1 + 0.03 * 9.9)],
    ["q1", "begin", round(1 + 0.03 * 9.9)], ["q1", "change", 1], ["q1", "end", 1],
  ]);
});

test("dragging envelope handles and the XY pad", async () => {
  const params = [P("a", { max: 100, default: 20 }), P("s", { max: 100, default: 50 }), P("r", { max: 100, default: 40 }), P("x"), P("y", { min: -1, max: 1, default: 0 })];
  await mountDisplays(params, [{ type: "V03", attack: "a", sustain: "s", release: "r" }, { type: "V06", x: "x", y: "y" }]);
  const g = await box("[data-code=V03] .oq-graph");
  const drag = async (sel, dx, dy) => {
    const b = await box(sel);
    const c = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x + dx / 2, c.y + dy / 2);
    await page.mouse.move(c.x + dx, c.y + dy);
    await page.mouse.up();
  };
  await takeLog(page);
  await drag('.oq-handle[data-param="a"]', 40, 30);
  const ah = (dx) => round(100 * Math.min(1, Math.max(0, 0.2 + dx / g.width * 4.2)));
  assert.deepEqual(changes(await takeLog(page)), [["a", "begin", 20], ["a", "change", ah(20)], ["a", "change", ah(40)], ["a", "end", ah(40)]]);
  await drag('.oq-handle[data-param="s"]', 25, -20);
  const sh = (dy) => round(100 * Math.min(1, Math.max(0, 0.5 - dy / g.height * (140 / 112))));
  assert.deepEqual(changes(await takeLog(page)), [["s", "begin", 50], ["s", "change", sh(-10)], ["s", "change", sh(-20)], ["s", "end", sh(-20)]]);
  // XY: the press sets both, moves set both, release ends both
  const pad = await box(".oq-xy");
  await page.mouse.move(pad.x + pad.width * 0.25, pad.y + pad.height * 0.25);
  await page.mouse.down();
  await page.mouse.move(pad.x + pad.width * 0.75, pad.y + pad.height);
  await page.mouse.move(pad.x + pad.width * 2, pad.y - 50);
  await page.mouse.up();
  assert.deepEqual(changes(await takeLog(page)), [
    ["x", "begin", 0.5], ["y", "begin", 0], ["x", "change", 0.25], ["y", "change", 0.5],
    ["x", "change", 0.75], ["y", "change", -1], ["x", "change", 1], ["y", "change", 1], ["x", "end", 1], ["y", "end", 1],
  ]);
  const dot = await page.evaluate(() => { const d = document.querySelector(".oq-xy-dot"); return [d.style.left, d.style.top]; });
  assert.deepEqual(dot, ["100%", "0%"]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".oq-xy-name")].map((n) => n.textContent)), ["x", "y"]);
});

test("a display's corner: hidden where it repeats its panel's title, clear of the drawing's handles", async () => {
  const params = [P("attack", { group: "Envelope", default: 0 }), P("release", { group: "Envelope" }),
    P("atk", { group: "Amp", default: 0 }), P("rel", { group: "Amp" }),
    P("cutoff", { name: "Cutoff", unit: "Hz", min: 20, max: 20000, group: "Filter" })];
  await mount(page, { plugin: { id: "c", name: "Corners", kind: "instrument", parameters: params }, width: 900,
    options: { layout: { displays: [{ type: "V03", attack: "attack", release: "release", group: "Envelope" },
      { type: "V03", attack: "atk", release: "rel", group: "Amp" }, { type: "E01", filter: { freq: "cutoff" }, group: "Filter" }] } } });
  const corners = await page.evaluate(() => [...document.querySelectorAll(".oq-display")].map((d) => {
    const c = d.querySelector(".oq-display-corner");
    return [d.closest(".oq-panel").querySelector(".oq-section").textContent, c.textContent, c.getBoundingClientRect().width > 0];
  }));
  assert.deepEqual(corners, [["Envelope", "Envelope", false], ["Amp", "Envelope", true], ["Filter", "Filter", false]]);
  // The attack handle at its lowest value sits at the drawing's top left;
  // the corner shown over the same drawing stays clear of it.
  const amp = page.locator(".oq-panel", { hasText: "Amp" });
  const corner = await amp.locator(".oq-display-corner").boundingBox();
  const handle = await amp.locator(".oq-handle[data-param=atk]").boundingBox();
  const apart = corner.x > handle.x + handle.width || corner.x + corner.width < handle.x ||
    corner.y > handle.y + handle.height || corner.y + corner.height < handle.y;
  assert.ok(apart, `corner ${JSON.stringify(corner)} over handle ${JSON.stringify(handle)}`);
});

// Every point a display draws (its curve, and the transfer's unity line) in
// page coordinates, and every text on it (axis labels, the corner shown).
function drawnAndLabels() {
  return page.evaluate(() => [...document.querySelectorAll(".oq-display[data-code=E01], .oq-display[data-code=V05]")].map((d) => {
    const svg = d.querySelector("svg"), m = svg.getScreenCTM();
    const at = (x, y) => { const p = new DOMPoint(x, y).matrixTransform(m); return [p.x, p.y]; };
    const points = [...d.querySelector(".oq-curve").getAttribute("d").matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((p) => at(+p[1], +p[2]));
    for (let t = 0; d.querySelector(".oq-unity") && t <= 1; t += 0.01) points.push(at(160 * t, 160 - 160 * t));
    const labels = [...d.querySelectorAll(".oq-graph-label, .oq-display-corner")].map((l) => [l.textContent, l.getBoundingClientRect()])
      .filter(([, r]) => r.width > 0).map(([text, r]) => ({ text, left: r.left, right: r.right, top: r.top, bottom: r.bottom }));
    return { code: d.getAttribute("data-code"), points, labels };
  }));
}

test("labels stay clear of what a display draws and of each other, in every base", async () => {
  // A low-pass curve lying along the floor to 20 kHz, an EQ boosted 12 dB
  // at the top, and a transfer curve whose unity line runs into the top
  // right corner, in panels narrow enough for the drawing to fill them.
  const params = [P("cut", { min: 20, max: 20000, default: 700, unit: "Hz", scale: "log", group: "Filter" }),
    P("hf", { min: 20, max: 20000, default: 8000, unit: "Hz", scale: "log", group: "Tone" }), P("hg", { min: -18, max: 18, default: 12, unit: "dB", group: "Tone" }),
    P("thr", { min: -60, max: 0, default: -24, group: "Dynamics" }), P("ratio", { min: 1, max: 20, default: 4, group: "Dynamics" })];
  await mount(page, { plugin: { id: "l", name: "Labels", kind: "effect", parameters: params }, width: 760,
    options: { layout: { displays: [{ type: "E01", filter: { freq: "cut" }, group: "Filter" },
      { type: "E01", bands: [{ shape: "highshelf", freq: "hf", gain: "hg" }], group: "Tone" }, { type: "V05", threshold: "thr", ratio: "ratio", group: "Dynamics" }] } } });
  for (const base of ["orquilo", "arcade", "stainless", "analog", "neon", "paper"]) {
    await page.evaluate((b) => window.__fp.element.setAttribute("data-base", b), base);
    await page.evaluate(() => document.fonts.ready);
    const displays = await drawnAndLabels();
    assert.deepEqual(displays.map((d) => d.code), ["E01", "E01", "V05"], base);
    for (const d of displays) {
      assert.ok(d.labels.length > 0, `${base} ${d.code}: labels`);
      // Half the curve's width and a pixel of glow around each label.
      const under = d.labels.filter((l) => d.points.some(([x, y]) => x > l.left - 2 && x < l.right + 2 && y > l.top - 2 && y < l.bottom + 2));
      assert.deepEqual(under.map((l) => l.text), [], `${base} ${d.code}: labels under the drawing`);
      const meeting = d.labels.flatMap((a, i) => d.labels.slice(i + 1).filter((b) =>
        a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom).map((b) => a.text + "/" + b.text));
      assert.deepEqual(meeting, [], `${base} ${d.code}: labels over each other`);
    }
  }
});

test("a dot-ring encoder shows its whole ring in every base", async () => {
  await mount(page, { plugin: { id: "k", name: "Ring", kind: "effect", parameters: [P("res", { default: 0.3 })] }, width: 400,
    options: { layout: { controls: { res: { element: "K05" } } } } });
  for (const base of ["orquilo", "arcade", "stainless", "analog", "neon", "paper"]) {
    await page.evaluate((b) => window.__fp.element.setAttribute("data-base", b), base);
    // An unlit dot is painted when its fill or its outline shows.
    const unlit = await page.evaluate(() => [...document.querySelectorAll(".oq-dot:not(.on)")].map((dot) => {
      const cs = getComputedStyle(dot);
      const shows = (c) => c !== "none" && !/^rgba\(.*,\s*0\)$/.test(c) && c !== "transparent";
      return shows(cs.fill) || (shows(cs.stroke) && parseFloat(cs.strokeWidth) > 0);
    }));
    assert.equal(unlit.length, 23, base);
    assert.deepEqual([...new Set(unlit)], [true], `${base}: unlit dots painted`);
  }
});

test("automatic displays reach the layout: a single EQ band gives the filter display", async () => {
  await mount(page, { plugin: { id: "a", name: "Auto", kind: "effect", parameters: [
    P("low_freq", { unit: "Hz", min: 20, max: 20000, group: "Tone" }), P("low_gain", { unit: "dB", min: -12, max: 12, group: "Tone" }),
    P("cutoff", { name: "Cutoff", unit: "Hz", min: 20, max: 20000, group: "Tone" })] } });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".oq-display")].map((d) => d.querySelector(".oq-display-corner").textContent + ":" + d.closest(".oq-panel").querySelector(".oq-section").textContent)),
    ["Filter:Tone"]);
});

test("the meter with Playwright's clock: ballistics, peak hold, clip LED, needle and its end", async () => {
  const ctx = await browser.newContext({ viewport: { width: 900, height: 700 } });
  await ctx.route("**/*", (r) => r.abort());
  const p = await ctx.newPage();
  const errors = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  await p.clock.install({ time: 0 });
  await p.clock.pauseAt(1000); // no natural flow: only runFor moves time
  await faceplatePage(p);
  await p.evaluate(() => {
    window.__level = 1;
    window.__calls = 0;
    const host = document.getElementById("host");
    host.style.width = "700px";
    window.__fp = OQFaceplate.mountFaceplate(host, { plugin: { id: "m", name: "Meter", kind: "effect", parameters: [{ id: "g", name: "Gain", type: "float" }] },
      level: () => { window.__calls++; if (window.__level === "throw") throw new Error("no level"); return window.__level; } });
  });
  const read = () => p.evaluate(() => {
    const bars = [...document.querySelectorAll(".oq-meter-bar")];
    return { lv: bars.map((b) => b.style.getPropertyValue("--lv")), pk: bars[0].style.getPropertyValue("--pk"),
      led: bars.map((b) => b.querySelector(".oq-clip-led").classList.contains("on")), needle: document.querySelector(".oq-vu-needle").style.getPropertyValue("--needle") };
  });
  const f3 = (v) => String(Math.round(v * 1000) / 1000);
  const first = await read();
  assert.deepEqual(first, { lv: ["0", "0"], pk: "0", led: [false, false], needle: "-48deg" });
  await p.clock.runFor(16);
  const t = 60 / 66;
  let s = await read();
  assert.deepEqual(s.lv, [f3(0.6 * t), f3(0.6 * t)]);
  assert.deepEqual(s.led, [true, true]);
  assert.equal(s.needle, f3(-48 + 96 * (20 / 23) * 0.1) + "deg");
  for (let i = 0; i < 30; i++) await p.clock.runFor(16);
  s = await read();
  const top = Number(s.pk);
  assert.ok(Math.abs(top - t) < 0.002, "the peak reaches the level");
  // silence: the level falls by 0.12 of the distance per frame, the peak holds 700 ms, the LED goes out after 600 ms
  await p.evaluate(() => { window.__level = 0; });
  const before = Number((await read()).lv[0]);
  await p.clock.runFor(16);
  s = await read();
  assert.ok(Math.abs(Number(s.lv[0]) - before * 0.88) < 0.002);
  assert.equal(Number(s.pk), top);
  await p.clock.runFor(600);
  s = await read();
  assert.equal(Number(s.pk), top, "the peak still holds");
  assert.deepEqual(s.led, [false, false], "the clip LED is out 600 ms after the last clip");
  await p.clock.runFor(200);
  s = await read();
  assert.ok(Number(s.pk) < top && Number(s.pk) > top - 0.008 * 20, "then the peak falls 0.008 per frame");
  // a throwing level function reads as silence; the needle comes to rest at -48 degrees
  await p.evaluate(() => { window.__level = "throw"; });
  await p.clock.runFor(8000);
  s = await read();
  assert.deepEqual(s, { lv: ["0", "0"], pk: "0", led: [false, false], needle: "-48deg" });
  assert.deepEqual(errors, []);
  // destroy stops the frames
  const calls = await p.evaluate(() => { window.__fp.destroy(); return window.__calls; });
  await p.clock.runFor(500);
  assert.equal(await p.evaluate(() => window.__calls), calls);
  await ctx.close();
});

test("the needle style shows the VU meter instead of the bars; every other style the bars", async () => {
  const shown = async (meter, base) => {
    await mount(page, { plugin: { id: "m", name: "Meter", kind: "effect", parameters: [P("g")] }, level: true,
      options: { skin: { json: { skin: 2, meter, base } } } });
    return page.evaluate(() => [getComputedStyle(document.querySelector(".oq-meters")).display, getComputedStyle(document.querySelector(".oq-vu")).display,
      document.querySelector(".oq-vu-label").textContent, [...document.querySelectorAll(".oq-meter-name")].map((n) => n.textContent).join("")]);
  };
  assert.deepEqual(await shown("needle"), ["none", "block", "VU", "LR"]);
  assert.deepEqual(await shown(undefined, "analog"), ["none", "block", "VU", "LR"]);
  for (const m of ["bar", "led", "pixel", "lightbar", "hatched"]) assert.deepEqual(await shown(m, "analog"), ["flex", "none", "VU", "LR"], m);
});
