// Skins in Chromium: element-family overrides, fonts, background art, base
// names, the old format, the rules and their fixes, two skinned faceplates
// on one page, keyboard colours, and screenshots of every base with a skin
// using every dimension (saved for review).
import { test } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { faceplatePage, mount } from "../support/faceplate_page.mjs";
import { sharedPage } from "../support/shared_page.mjs";
import { fixturePlugin } from "../support/fixture_package.mjs";
import { artefactsDir } from "../support/paths.mjs";

let page;
sharedPage(faceplatePage, { width: 1000, height: 800 }, (p) => (page = p));

const FONT = "data:font/ttf;base64," + fs.readFileSync("/usr/share/fonts/truetype/manrope/Manrope-Bold.ttf").toString("base64");
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
const ART = "data:image/svg+xml;base64," + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><path d="M0 64L64 0" stroke="#ffffff" stroke-opacity=".12" stroke-width="6"/></svg>').toString("base64");
const ALL_CODES = { layout: { controls: { gain: { element: "L01" }, res: { element: "L05" }, voices: { element: "S03" }, glide: { element: "B03" }, drive: { element: "L02" } } } };

const computed = (sel, prop) => page.evaluate(([s, p]) => {
  const el = s ? window.__fp.element.querySelector(s) : window.__fp.element;
  return p.startsWith("--") ? getComputedStyle(el).getPropertyValue(p).trim() : getComputedStyle(el).getPropertyValue(p);
}, [sel, prop]);

test("element-family overrides land on their family only", async () => {
  const fam = { knobs: "#100001", sliders: "#100002", buttons: "#100003", selectors: "#100004", meters: "#100005",
    displays: "#100006", panels: "#100007", header: "#100008", footer: "#100009", chassis: "#10000a" };
  const elements = {};
  // Dropdowns, steppers and the preset bar are screens too, so the displays
  // override (later in the family order) sets a token of its own here.
  for (const [f, c] of Object.entries(fam)) {
    elements[f] = f === "knobs" ? { knob: "Skirted", tokens: { accent: c, "nope": "#fff", ink: "url(x)" } } : f === "displays" ? { "accent-2": c } : { accent: c };
  }
  await mount(page, { plugin: fixturePlugin(), level: true, options: { ...ALL_CODES, preset: "init", skin: { json: { skin: 2, tokens: { accent: "#123456" }, elements } },
    layout: { ...ALL_CODES.layout, displays: [{ type: "V06", x: "res", y: "drive", group: "Filter" }, { type: "V03", attack: "attack", group: "Envelope" }] } } });
  const reps = { knobs: ".oq-knob", sliders: ".oq-fader", buttons: ".oq-seg", selectors: ".oq-preset", meters: ".oqfp-meter",
    displays: ".oq-screen.oq-display", panels: ".oq-panel", header: ".oq-header", footer: ".oq-footer", chassis: ".oq-chassis" };
  const got = {};
  for (const [f, sel] of Object.entries(reps)) got[f] = await computed(sel, f === "displays" ? "--accent-2" : "--accent");
  assert.deepEqual(got, fam);
  assert.equal(await computed(null, "--accent"), "#123456");
  assert.equal(await computed(".oq-body", "--accent"), fam.chassis, "elements of no family inherit");
  assert.equal(await computed(".oq-slider", "--accent"), fam.sliders);
  assert.equal(await computed(".oq-vbar", "--accent"), fam.sliders);
  assert.equal(await computed(".oq-flip", "--accent"), fam.buttons);
  assert.equal(await computed(".oq-stepper", "--accent"), fam.selectors);
  assert.equal(await computed(".oq-xy", "--accent-2"), fam.displays);
  assert.equal(await computed(".oq-preset", "--accent-2"), fam.displays);
  assert.equal(await computed(".oq-xy", "--accent"), fam.panels);
  assert.equal(await computed(".oq-meters", "--accent"), fam.meters);
  // the knob family of the override reaches knobs only; invalid entries are dropped
  assert.equal(await computed(".oq-knob", "--pointer-h"), "22%");
  assert.equal(await computed(null, "--pointer-h"), "30%");
  assert.equal(await computed(".oq-knob", "--ink"), await computed(null, "--ink"));
});

test("fonts: name rules, missing assets, the scale clamp and calc()", async () => {
  const fonts = { families: { "Good Font": "fonts/good.ttf", "Bad/Name": "fonts/good.ttf", Missing: "fonts/none.ttf", ["a".repeat(41)]: "fonts/good.ttf", "OQ Manrope": "fonts/good.ttf" },
    display: "Good Font", label: "Missing", value: "Bad/Name", body: "Good Font" };
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, fonts }, assets: { "fonts/good.ttf": FONT } } } });
  const sid = await page.evaluate(() => window.__fp.element.getAttribute("data-skin"));
  assert.equal(await computed(null, "--font-display"), `"Good Font-${sid}", "OQ Manrope", sans-serif`);
  assert.equal(await computed(null, "--font-body"), `"Good Font-${sid}", "OQ Manrope", sans-serif`);
  assert.equal(await computed(null, "--font-label"), '"OQ Manrope", "Inter", system-ui, sans-serif');
  assert.equal(await computed(null, "--font-value"), '"OQ Manrope", "Inter", system-ui, sans-serif');
  const faces = await page.evaluate(async (sid) => {
    await document.fonts.load(`16px "Good Font-${sid}"`);
    await document.fonts.load('16px "Good Font"');
    return [...document.fonts].filter((f) => f.status === "loaded" || f.family !== '"OQ Manrope"').map((f) => f.family.replace(/"/g, "") + ":" + f.status).sort();
  }, sid);
  assert.ok(faces.includes(`Good Font-${sid}:loaded`) && faces.includes("Good Font:loaded"), faces.join());
  assert.ok(!faces.some((f) => /Bad|Missing|aaaa/.test(f)), faces.join());
  // the page font keeps its own faces: no plain "OQ Manrope" face from a package
  const manropeFaces = await page.evaluate(() => [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "OQ Manrope").length);
  assert.equal(manropeFaces, 3);

  const sizes = async (json) => {
    await mount(page, { plugin: fixturePlugin(), options: { skin: { json } } });
    return [await computed(".oq-label", "font-size"), await computed(".oq-title", "font-size"), await computed(null, "--label-size")];
  };
  assert.deepEqual(await sizes({ skin: 2, fonts: { scale: 2 } }), ["16.1px", "28px", "calc(11.5px * 1.4)"]);
  assert.deepEqual(await sizes({ skin: 2, fonts: { scale: 0.1 } }), ["8.05px", "14px", "calc(11.5px * 0.7)"]);
  assert.deepEqual(await sizes({ skin: 2, base: "arcade", fonts: { scale: 1.25 } }), ["10px", "20px", "calc(8px * 1.25)"]);
  assert.deepEqual(await sizes({ skin: 2, base: "paper", tokens: { "label-size": "20px" }, fonts: { scale: 1.1 } }), ["15.4px", "30.8px", "calc(14px * 1.1)"]);
  assert.deepEqual(await sizes({ skin: 2, tokens: { "label-size": "20px" }, fonts: { scale: 1 } }), ["20px", "20px", "20px"]);
  assert.deepEqual(await sizes({ skin: 2, tokens: { "label-size": "20px" }, fonts: { scale: "big" } }), ["20px", "20px", "20px"]);
});

test("the scaled sizes' base defaults match each base's own token set", async () => {
  const table = await page.evaluate(() => {
    const out = {};
    for (const b of OQFaceplate.BASES) {
      const el = document.createElement("div");
      el.className = "oqfp";
      el.setAttribute("data-base", b);
      document.body.appendChild(el);
      const cs = getComputedStyle(el);
      out[b] = ["label-size", "value-size", "section-size", "wordmark-size", "body-size", "tip-size"].map((n) => cs.getPropertyValue("--" + n).trim()).join(" ");
      el.remove();
    }
    return out;
  });
  const scaled = {};
  for (const b of Object.keys(table)) {
    await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, base: b, fonts: { scale: 1.2 } } } } });
    scaled[b] = (await page.evaluate(() => ["label-size", "value-size", "section-size", "wordmark-size", "body-size", "tip-size"]
      .map((n) => getComputedStyle(window.__fp.element).getPropertyValue("--" + n).trim().replace(/^calc\((.*) \* 1\.2\)$/, "$1")).join(" ")));
  }
  assert.deepEqual(scaled, table);
});

test("background art: fit, tile and opacity clamps, position, pixelation, missing assets", async () => {
  const art = async (background, pixelated) => {
    await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, background, pixelated }, assets: { "assets/bg.png": PNG } } } });
    return page.evaluate(() => {
      const cs = getComputedStyle(window.__fp.element.querySelector(".oq-art"));
      return [cs.display, cs.backgroundSize, cs.backgroundRepeat, cs.backgroundPosition, cs.opacity, cs.imageRendering, cs.backgroundImage.slice(0, 26)];
    });
  };
  const img = 'url("data:image/png;base64';
  const rows = [
    [{ image: "assets/bg.png" }, false, ["block", "cover", "no-repeat", "50% 50%", "1", "auto", img]],
    [{ image: "./assets/bg.png", fit: "TILE", tile: 4, position: "top", opacity: 3 }, true, ["block", "8px 8px", "repeat", "50% 0%", "1", "pixelated", img]],
    [{ image: "assets/bg.png", fit: "tile", tile: 5000, position: "LEFT", opacity: -1 }, false, ["block", "1024px 1024px", "repeat", "0% 50%", "0", "auto", img]],
    [{ image: "assets/bg.png", fit: "tile", opacity: 0.25, position: "nowhere" }, false, ["block", "128px 128px", "repeat", "50% 50%", "0.25", "auto", img]],
    [{ image: "assets/bg.png", fit: "contain", position: "bottom" }, false, ["block", "contain", "no-repeat", "50% 100%", "1", "auto", img]],
    [{ image: "assets/missing.png" }, false, ["none", "auto", "repeat", "0% 0%", "1", "auto", "none"]],
    [{ image: "http://127.0.0.1:9/x.png" }, false, ["none", "auto", "repeat", "0% 0%", "1", "auto", "none"]],
  ];
  for (const [bg, pix, want] of rows) assert.deepEqual(await art(bg, pix), want, JSON.stringify(bg));
});

test("base names in any case, and old-format skins", async () => {
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, base: "ARCADE", name: "Loud" } } } });
  assert.deepEqual(await page.evaluate(() => [window.__fp.element.getAttribute("data-base"), window.__fp.skinName, window.__fp.skinned]), ["arcade", "Loud", true]);
  assert.equal(await computed(null, "--accent"), "#FFD23F");
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, base: "chrome", name: 7 } } } });
  assert.deepEqual(await page.evaluate(() => [window.__fp.element.getAttribute("data-base"), window.__fp.skinName]), ["orquilo", ""]);
  // A current-format skin that forgets "skin": 2 while naming a knob is read as the old format.
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { knob: "pixel", meter: "led", name: "Forgot", pixelated: true, tokens: { ink: "#ff0000" },
    background: { image: "bg.png" } }, assets: { "bg.png": PNG }, css: ".oq-panel { outline: 5px solid red }" } } });
  assert.deepEqual(await page.evaluate(() => { const e = window.__fp.element; return [e.getAttribute("data-knob"), e.getAttribute("data-meter"), window.__fp.skinName]; }), [null, null, "Forgot"]);
  assert.equal(await computed(null, "--ink"), "#F2F5F3");
  assert.equal(await computed(".oq-art", "image-rendering"), "pixelated");
  assert.equal(await computed(".oq-panel", "outline-style"), "none");
  // An old-format skin keeps colours, hero list and group order, and loses its sheet.
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 1, palette: { bg: "#202830", text: "#fafafa" }, knob: { style: "led" },
    layout: { hero: ["cutoff", "nope"], order: ["Output", "Voice"] } }, css: ".oq-panel { outline: 5px solid red }" } } });
  assert.equal(await computed(null, "--chassis-bg"), "#202830");
  assert.equal(await computed(null, "--ink"), "#fafafa");
  assert.equal(await page.evaluate(() => window.__fp.element.getAttribute("data-knob")), "led");
  assert.equal(await computed(".oq-panel", "outline-style"), "none");
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".oq-panel > .oq-section")].map((s) => s.textContent)), ["Output", "Voice", "Filter", "Envelope"]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".oq-cell.hero")].map((c) => c.getAttribute("data-param"))), ["cutoff"]);
  assert.equal(await computed('[data-param="cutoff"] .oq-knob', "width"), "96px");
});

test("rules repair unreadable text and signal colours after the skin and its sheet", async () => {
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, tokens: { ink: "#ffffff", "surface-solid": "#ffffff", clip: "#22cc44", warn: "#ffcc00" } },
    css: ".oqfp.oqfp.oqfp:not(#a):not(#b) { --ink: #fefefe !important; --screen-ink: #030303 !important } body { --screen: #000 !important }" } } });
  assert.deepEqual(await page.evaluate(() => window.__fp.ruleFixes), { ink: "#0b0b0d", "ink-2": "#0b0b0d", "screen-ink": "#ffffff", clip: "#FF4D4D", "tip-ink": "#ffffff" });
  // The tooltip's background follows the ink: once the ink is repaired the tooltip text is judged again.
  assert.equal(await computed(null, "--tip-bg"), "#0b0b0d");
  assert.equal(await computed(".oq-cell .oq-value", "color"), "rgb(11, 11, 13)");
  assert.equal(await computed(null, "--clip"), "#FF4D4D");
  assert.equal(await computed(null, "--warn"), "#ffcc00");
  // translucent and gradient backgrounds are not judged
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, tokens: { ink: "#ffffff", "surface-solid": "rgba(255,255,255,.5)", "ink-2": "#eeeeee", "tip-ink": "#000000",
    "seg-on-ink": "#fff", "seg-on-bg": "linear-gradient(#fff, #fff)" } } } } });
  assert.deepEqual(await page.evaluate(() => window.__fp.ruleFixes), {});
  // without a skin: no rules, no fixes, no style elements
  await mount(page, { plugin: fixturePlugin() });
  assert.deepEqual(await page.evaluate(() => [window.__fp.ruleFixes, window.__fp.skinned, window.__fp.keyboardTheme(),
    document.querySelectorAll("style[data-oq-skin], style[data-oq-rules]").length, window.__fp.accent]), [{}, false, null, 0, "#2BE38A"]);
  // the accent option replaces the skin's accent; the handle reports it
  await mount(page, { plugin: fixturePlugin(), options: { accent: "#ff00aa", skin: { json: { skin: 2, tokens: { accent: "#00ff00" } } } } });
  assert.equal(await page.evaluate(() => window.__fp.accent), "#ff00aa");
});

test("two skinned faceplates on one page keep their own ids and looks; destroy removes their styles", async () => {
  const r = await page.evaluate(() => {
    if (window.__fp) { window.__fp.destroy(); window.__fp = null; }
    const plugin = { id: "two", name: "Two", kind: "effect", parameters: [{ id: "a", name: "A", type: "float" }] };
    const hosts = [document.createElement("div"), document.createElement("div")];
    hosts.forEach((h) => document.body.appendChild(h));
    const a = OQFaceplate.mountFaceplate(hosts[0], { plugin, skin: { json: { skin: 2, base: "neon", tokens: { ink: "#fafafa" } }, css: ".oq-panel { outline: 4px solid rgb(255, 0, 0); animation: pulse 10s infinite } :root { --surface: #330000 !important } @keyframes pulse { to { color: rgb(255, 0, 0) } }" } });
    const b = OQFaceplate.mountFaceplate(hosts[1], { plugin, skin: { json: { skin: 2, base: "paper" }, css: ".oq-panel { outline: 2px dashed rgb(0, 0, 255); animation: pulse 10s infinite } @keyframes pulse { to { color: rgb(0, 0, 255) } }" } });
    const look = (fp) => { const p = fp.element.querySelector(".oq-panel"), cs = getComputedStyle(p);
      const frames = p.getAnimations().map((a) => a.effect.getKeyframes().map((k) => k.color).pop()).join();
      return [fp.element.getAttribute("data-skin"), fp.element.getAttribute("data-base"), cs.outlineStyle + " " + cs.outlineColor, getComputedStyle(fp.element).getPropertyValue("--surface").trim(), frames]; };
    const out = { a: look(a), b: look(b), styles: [...document.querySelectorAll("style[data-oq-skin], style[data-oq-rules]")].map((s) => (s.getAttribute("data-oq-skin") || "r" + s.getAttribute("data-oq-rules"))) };
    a.destroy();
    out.afterA = [...document.querySelectorAll("style[data-oq-skin], style[data-oq-rules]")].map((s) => (s.getAttribute("data-oq-skin") || "r" + s.getAttribute("data-oq-rules")));
    out.bStill = look(b);
    out.hostContain = [hosts[0].style.contain, hosts[1].style.contain];
    b.destroy();
    out.afterB = document.querySelectorAll("style[data-oq-skin], style[data-oq-rules]").length;
    out.left = document.querySelectorAll(".oqfp").length;
    hosts.forEach((h) => h.remove());
    return out;
  });
  const [ida, idb] = [r.a[0], r.b[0]];
  assert.match(ida, /^s\d+$/);
  assert.equal(Number(idb.slice(1)), Number(ida.slice(1)) + 1);
  // keyframes of the same name stay each skin's own
  assert.deepEqual(r.a.slice(1), ["neon", "solid rgb(255, 0, 0)", "#330000", "rgb(255, 0, 0)"]);
  assert.deepEqual(r.b.slice(1), ["paper", "dashed rgb(0, 0, 255)", "#fbf8f1", "rgb(0, 0, 255)"]);
  assert.deepEqual(r.styles, [ida, "r" + ida, idb, "r" + idb]);
  assert.deepEqual(r.afterA, [idb, "r" + idb]);
  assert.deepEqual(r.bStill, r.b);
  assert.deepEqual(r.hostContain, ["", "paint"]);
  assert.deepEqual([r.afterB, r.left], [0, 0]);
});

test("keyboardTheme follows the skin and hands over only checked values", async () => {
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, tokens: { "key-white": "#202020", "key-down": "#00ff00", "surface-solid": "#101820", "font-label": "Mono, monospace" } } } } });
  assert.deepEqual(await page.evaluate(() => window.__fp.keyboardTheme()), {
    white: "#202020", bg: "#101820", bar: "#101820", line: "rgba(255,255,255,.18)", ink: "#F2F5F3", dim: "#9AA4A0", font: "Mono, monospace",
    black: "#15181b", keyline: "rgba(0,0,0,.35)", radius: "4px", label: "rgba(255,255,255,.6)", labelOn: "#03140a", accent: "#00ff00" });
  // Tokens set as custom properties by a sheet the filter did not see (here the page's own) still reach no keyboard style.
  await mount(page, { plugin: fixturePlugin(), options: { skin: { json: { skin: 2, base: "paper" } } } });
  const theme = await page.evaluate(() => {
    const s = document.createElement("style");
    s.id = "evil";
    s.textContent = '.oqfp.oqfp.oqfp { --key-white: \\75 rl(http://127.0.0.1:9/k) !important; --key-black: url(http://127.0.0.1:9/b) !important; --key-line: red;background:red !important; --key-radius: image-set("x" 1x) !important; --font-label: a\\7b b !important }';
    document.head.appendChild(s);
    const t = window.__fp.keyboardTheme();
    const raw = getComputedStyle(window.__fp.element).getPropertyValue("--key-white");
    s.remove();
    return { t, raw };
  });
  assert.match(theme.raw, /url\(|\\75/i, "the token really holds an address");
  assert.deepEqual([theme.t.white, theme.t.black, theme.t.keyline, theme.t.radius, theme.t.font], ["#f3f4f2", "#15181b", "rgba(0,0,0,.35)", "4px", undefined]);
  assert.equal(await page.evaluate(() => { window.__fp.destroy(); return window.__fp.keyboardTheme(); }), null);
});

test("screenshots of each base with a skin using every dimension", async () => {
  fs.mkdirSync(artefactsDir, { recursive: true });
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.setViewportSize({ width: 1000, height: 900 });
  const dims = {
    orquilo: { knob: "dome", meter: "bar", motion: "smooth", lighting: "neon", shape: "pill", texture: ["grain", "brackets"] },
    arcade: { knob: "pixel", meter: "pixel", motion: "stepped", lighting: "crt", shape: "pixel", texture: ["scanlines", "screws"] },
    stainless: { knob: "faceted", meter: "lightbar", motion: "mechanical", lighting: "soft", shape: "chamfer", texture: ["brushed", "lightbar"] },
    analog: { knob: "skirted", meter: "needle", motion: "mechanical", lighting: "backlit", shape: "sharp", texture: ["screws", "wood"] },
    neon: { knob: "led", meter: "led", motion: "bouncy", lighting: "neon", shape: "round", texture: ["horizon"] },
    paper: { knob: "ink", meter: "hatched", motion: "instant", lighting: "none", shape: "wobble", texture: ["ruled"] },
  };
  const plugin = fixturePlugin({ parameters: [
    { id: "low_freq", name: "Low", type: "float", min: 20, max: 20000, default: 120, unit: "Hz", scale: "log", group: "EQ" },
    { id: "low_gain", name: "Low Gain", type: "float", min: -18, max: 18, default: 4, unit: "dB", group: "EQ" },
    { id: "mid_freq", name: "Mid", type: "float", min: 20, max: 20000, default: 1500, unit: "Hz", scale: "log", group: "EQ" },
    { id: "mid_gain", name: "Mid Gain", type: "float", min: -18, max: 18, default: -6, unit: "dB", group: "EQ" },
    { id: "mid_q", name: "Mid Q", type: "float", min: 0.1, max: 10, default: 1.2, group: "EQ" },
    ...fixturePlugin().parameters.filter((p) => p.group !== "Filter"),
    { id: "threshold", name: "Threshold", type: "float", min: -60, max: 0, default: -24, unit: "dB", group: "Dynamics" },
    { id: "ratio", name: "Ratio", type: "float", min: 1, max: 20, default: 4, group: "Dynamics" },
  ] });
  const written = [];
  for (const [base, d] of Object.entries(dims)) {
    await mount(page, { plugin, width: 1000, level: true, options: {
      preset: "warm", values: { sustain: 55, glide: true, mix: 40 },
      layout: { controls: { gain: { element: "L01" } } },
      skin: { json: { skin: 2, name: base + " test", base, ...d, glow: true, tokens: { "radius-ctl": "8px" }, elements: { panels: { tokens: { "shadow-panel": "0 2px 0 rgba(0,0,0,.25)" } } },
        fonts: { families: { "Skin Face": "fonts/face.ttf" }, display: "Skin Face", scale: 1.05 },
        background: { image: "assets/art.svg", fit: "tile", tile: 64, opacity: 0.8 } },
      assets: { "fonts/face.ttf": FONT, "assets/art.svg": ART }, css: ".oq-section { letter-spacing: .2em }" } } });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(60);
    const file = path.join(artefactsDir, `faceplate-skin-${base}.png`);
    await page.locator("#host").screenshot({ path: file });
    written.push(fs.statSync(file).size > 10000);
    assert.equal(await page.evaluate(() => document.querySelectorAll(".oq-display, .oq-xy").length) >= 3, true);
  }
  assert.deepEqual(written, written.map(() => true));
  await page.emulateMedia({ reducedMotion: "no-preference" });
});
