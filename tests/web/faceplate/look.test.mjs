// The faceplate's look in Chromium: host page styles cannot reach inside,
// reduced motion, bare mode, the embedded font offline, and screenshots of
// the default look and every base token set for review.
import { test } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { faceplatePage, mount } from "../support/faceplate_page.mjs";
import { sharedPage } from "../support/shared_page.mjs";
import { fixturePlugin } from "../support/fixture_package.mjs";
import { artefactsDir } from "../support/paths.mjs";

let page;
sharedPage(faceplatePage, { width: 1000, height: 760 }, (p) => (page = p));

const PROPS = [
  "font-family", "font-size", "font-weight", "font-style", "color", "background-color", "background-image",
  "border-top-width", "border-top-style", "border-top-color", "border-top-left-radius", "margin-top", "margin-left",
  "padding-top", "padding-left", "letter-spacing", "text-transform", "line-height", "box-sizing", "text-shadow",
  "box-shadow", "opacity", "min-width", "fill", "stroke", "width", "height", "text-align",
];

const snapshot = () => page.evaluate((props) => {
  const els = [window.__fp.element, ...window.__fp.element.querySelectorAll("*")];
  return els.map((el) => { const cs = getComputedStyle(el); return props.map((p) => cs.getPropertyValue(p)).join("|"); });
}, PROPS);

const HOSTILE_PAGE_CSS = `
* { font-family: "Comic Sans MS", serif !important; font-size: 22px !important; font-style: italic !important; color: red !important;
    background: yellow !important; border: 3px dotted blue !important; margin: 7px !important; padding: 9px !important;
    letter-spacing: 3px !important; text-transform: uppercase !important; line-height: 3 !important; box-sizing: content-box !important;
    text-shadow: 1px 1px red !important; box-shadow: 0 0 5px red !important; border-radius: 0 !important; font-weight: 900 !important;
    opacity: .9 !important; text-align: right !important; }
html, body { font: italic 40px monospace !important; color: green !important; line-height: 5 !important; fill: red !important; stroke: blue !important; }
button, input { background: lime !important; color: blue !important; border: 5px solid red !important; font: italic 30px serif !important; min-width: 300px !important; }
svg, path, circle, line, span, div { fill: red !important; stroke: blue !important; }
`;

test("a host page's aggressive styles leave the faceplate's computed styles unchanged", async () => {
  await mount(page, { plugin: fixturePlugin(), level: true, options: { layout: { advanced: ["voices"], controls: { gain: { element: "L01" }, res: { element: "N01" }, glide: { element: "B03" } } } } });
  await page.locator(".oq-drawer-summary").click();
  const clean = await snapshot();
  await page.evaluate((css) => {
    const s = document.createElement("style");
    s.id = "hostile";
    s.textContent = css;
    document.head.appendChild(s);
    const b = document.createElement("button");
    b.id = "outside";
    document.body.appendChild(b);
  }, HOSTILE_PAGE_CSS);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("outside")).backgroundColor), "rgb(0, 255, 0)", "the hostile sheet is live");
  const hostile = await snapshot();
  const diffs = [];
  clean.forEach((row, i) => { if (row !== hostile[i]) diffs.push(i); });
  assert.deepEqual(diffs, []);
  await page.evaluate(() => { document.getElementById("hostile").remove(); document.getElementById("outside").remove(); });
});

test("reduced motion leaves no transitions or animations", async () => {
  const motion = () => page.evaluate(() => {
    const out = { moving: 0, animated: 0 };
    for (const el of [window.__fp.element, ...window.__fp.element.querySelectorAll("*")]) {
      for (const pseudo of [null, "::before", "::after"]) {
        const cs = getComputedStyle(el, pseudo);
        if (cs.transitionDuration.split(",").some((d) => parseFloat(d) > 0)) out.moving++;
        if (cs.animationName !== "none") out.animated++;
      }
    }
    return out;
  });
  await page.emulateMedia({ reducedMotion: "no-preference" });
  await mount(page, { plugin: fixturePlugin() });
  assert.ok((await motion()).moving > 0, "the faceplate moves when motion is welcome");
  await page.emulateMedia({ reducedMotion: "reduce" });
  for (const base of ["orquilo", "neon", "analog"]) {
    await page.evaluate((b) => window.__fp.element.setAttribute("data-base", b), base);
    assert.deepEqual(await motion(), { moving: 0, animated: 0 }, base);
  }
  await page.emulateMedia({ reducedMotion: "no-preference" });
});

test("bare mode drops the padding, background and chassis frame", async () => {
  const look = () => page.evaluate(() => {
    const r = getComputedStyle(window.__fp.element), c = getComputedStyle(window.__fp.element.querySelector(".oq-chassis"));
    return { pad: r.paddingTop + " " + r.paddingLeft, bg: r.backgroundColor, art: r.backgroundImage !== "none",
      border: c.borderTopWidth, shadow: c.boxShadow, chassis: c.backgroundImage !== "none", radius: c.borderTopLeftRadius };
  });
  await mount(page, { plugin: fixturePlugin() });
  assert.deepEqual(await look(), { pad: "14px 14px", bg: "rgb(7, 9, 11)", art: true, border: "1px", shadow: (await look()).shadow, chassis: true, radius: "20px" });
  assert.notEqual((await look()).shadow, "none");
  await mount(page, { plugin: fixturePlugin(), options: { chrome: false } });
  assert.deepEqual(await look(), { pad: "0px 0px", bg: "rgba(0, 0, 0, 0)", art: false, border: "0px", shadow: "none", chassis: false, radius: "0px" });
  assert.equal(await page.evaluate(() => window.__fp.element.classList.contains("bare")), true);
});

test("the three OQ Manrope faces load with the network off", async () => {
  await page.context().setOffline(true);
  await mount(page, { plugin: fixturePlugin() });
  const faces = await page.evaluate(async () => {
    const out = {};
    for (const w of ["500", "600", "700", "800"]) {
      const loaded = await document.fonts.load(`${w} 16px "OQ Manrope"`, "Fixture 1.2 kHz");
      out[w] = loaded.map((f) => `${f.weight}:${f.status}`);
    }
    const width = (font) => { const c = document.createElement("canvas").getContext("2d"); c.font = font; return c.measureText("Fixture Synth 1.2 kHz").width; };
    out.differsFromFallback = width('800 20px "OQ Manrope"') !== width("800 20px sans-serif");
    out.heavierIsWider = width('800 20px "OQ Manrope"') > width('500 20px "OQ Manrope"');
    out.titleFont = getComputedStyle(window.__fp.element.querySelector(".oq-title")).fontFamily;
    return out;
  });
  await page.context().setOffline(false);
  assert.deepEqual(faces, {
    500: ["500:loaded"], 600: ["600 700:loaded"], 700: ["600 700:loaded"], 800: ["800:loaded"],
    differsFromFallback: true, heavierIsWider: true, titleFont: '"OQ Manrope", Inter, system-ui, sans-serif',
  });
});

test("screenshots of the default look and each base token set", async () => {
  fs.mkdirSync(artefactsDir, { recursive: true });
  await page.emulateMedia({ reducedMotion: "reduce" }); // no transition caught half-way
  await page.setViewportSize({ width: 1000, height: 640 });
  await mount(page, {
    plugin: fixturePlugin(), width: 1000, level: true,
    options: { preset: "warm", values: { cutoff: 3400, sustain: 55, glide: true, wave: "Square", mix: 40, drive: 6 },
      layout: { advanced: ["voices"], controls: { gain: { element: "L01" }, cutoff: { size: "l" }, res: { element: "K05" } } } },
  });
  await page.evaluate(() => document.fonts.ready);
  const written = [];
  for (const base of ["default", "orquilo", "arcade", "stainless", "analog", "neon", "paper"]) {
    if (base !== "default") await page.evaluate((b) => window.__fp.element.setAttribute("data-base", b), base);
    const file = path.join(artefactsDir, `faceplate-${base}.png`);
    await page.locator("#host").screenshot({ path: file });
    written.push(fs.statSync(file).size > 10000);
  }
  assert.deepEqual(written, written.map(() => true));
  await page.emulateMedia({ reducedMotion: "no-preference" });
});
