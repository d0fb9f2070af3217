// The host page in Chromium against a fake of the plug-in's page object:
// start-up order, both views, the look preference, events into the mounted
// faceplate and keyboard, search, lists, the account line, toasts, the \u
// escapes of native calls and hostile texts. Screenshots of the plug-in view
// (instrument, effect, empty) and the library view go to the artefacts.
import { test, before, after } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser } from "../support/browser.mjs";
import { hostContext, openHostPage, calls, setAnswers, emit, settle } from "../support/host_page.mjs";
import { account, skinnedPlugin, effectPlugin, initState, libraryRows, audioRows } from "../support/host_fixtures.mjs";
import { fixturePlugin } from "../support/fixture_package.mjs";
import { artefactsDir, repoRoot, websiteUrl } from "../support/paths.mjs";

let browser, context;
before(async () => {
  browser = await launchBrowser();
  context = await hostContext(browser);
});
after(() => browser.close());

const open = (opts = {}) => openHostPage(context, opts);
// Every page ends without script errors and without anything the served
// policy had to block.
async function done(page) {
  assert.deepEqual(page.errors, [], "page errors");
  assert.deepEqual(await page.evaluate(() => window.__oqTest.violations), [], "policy violations");
  await page.close();
}

const text = (page, sel) => page.locator(sel).textContent();

// The example package as the host hands it to the page.
function examplePlugin(name) {
  const dir = path.join(repoRoot, "examples", name);
  const read = (file) => JSON.parse(fs.readFileSync(path.join(dir, file), "utf8"));
  const manifest = read("manifest.json");
  const presets = manifest.presets.map((id) => ({ id, name: read(`presets/${id}.json`).name }));
  return { ...manifest, presets };
}

// How the faceplate sits in the window: whether its area scrolls, the scale
// it is drawn at, the controls not wholly in sight above the keys, and
// whether the area ends where the keys begin.
function placement(page) {
  return page.evaluate(() => {
    const area = document.getElementById("fpArea"), root = document.querySelector("#fpArea .oqfp");
    const keys = document.getElementById("kbArea");
    const a = area.getBoundingClientRect();
    const floor = keys.hidden ? innerHeight : keys.getBoundingClientRect().top;
    const cut = [...root.querySelectorAll("[data-param]")].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.top < a.top || r.bottom > Math.min(a.bottom, floor) || r.left < 0 || r.right > innerWidth;
    }).map((c) => c.getAttribute("data-param"));
    return {
      scrolls: area.scrollHeight > area.clientHeight, scale: root.getBoundingClientRect().width / root.offsetWidth,
      cut, areaEndsAtKeys: a.bottom <= floor + 0.5, fades: [...area.classList].filter((c) => c.startsWith("more-")).sort(),
    };
  });
}
const visible = (page, sel) => page.locator(sel).isVisible();
async function shot(page, name) {
  fs.mkdirSync(artefactsDir, { recursive: true });
  await page.evaluate(() => document.fonts.ready.then(() => true));
  await page.screenshot({ path: path.join(artefactsDir, `host-page-${name}.png`) });
}

test("start: the first four calls in order, then the empty state of each kind", async () => {
  for (const instrument of [true, false]) {
    const page = await open({ answers: { oqInit: initState({ instrument }), oqLibrary: [] } });
    assert.deepEqual((await calls(page)).slice(0, 4), [["oqAudioStop"], ["oqLibrary"], ["oqView", "plugin"], ["oqInit"]]);
    assert.equal(await page.title(), "Orquilo");
    assert.equal(await text(page, "#product"), instrument ? "Orquilo Instrument" : "Orquilo FX");
    assert.equal(await text(page, "#emptySub"), instrument
      ? "Pick an instrument from your Library, or drop a .oq instrument here."
      : "Pick an effect from your Library, or drop a .oq effect here.");
    assert.equal(await visible(page, "#emptyCard"), true);
    for (const hidden of ["#fpArea", "#kbArea", "#lookBtn", "#libraryView"]) assert.equal(await visible(page, hidden), false, hidden);
    assert.equal(await text(page, "#loaded"), "");
    assert.equal(await page.locator("#tabPlugin").getAttribute("aria-selected"), "true");
    if (instrument) await shot(page, "empty");
    await done(page);
  }
});

test("an empty or late start-up answer leaves the page as it was; the newest answer wins", async () => {
  const page = await open({ answers: {} });
  assert.equal(await text(page, "#product"), "Orquilo");
  assert.equal(await text(page, "#emptySub"), "Pick an instrument from your Library, or drop a .oq instrument here.");
  // Two start-ups in flight: the first answer arrives last and is dropped.
  await page.evaluate(() => { window.__oqTest.hold.push("oqInit"); window.__oqTest.held.length = 0; });
  await emit(page, "oqPlugin");
  await emit(page, "oqPlugin");
  await page.evaluate((states) => {
    const [a, b] = window.__oqTest.held;
    window.__oqTest.answer(b[1], states[1]);
    window.__oqTest.answer(a[1], states[0]);
  }, [initState({ plugin: fixturePlugin() }), initState({ plugin: effectPlugin(), instrument: false })]);
  await settle(page);
  assert.equal(await text(page, "#loaded"), "Fixture Delay  v0.9.1");
  assert.equal(await page.locator(".oqkb").count(), 0);
  await done(page);
});

test("plug-in view: the instrument's faceplate and keys reach their natives, events reach them", async () => {
  const page = await open({ answers: { oqInit: initState({ plugin: fixturePlugin(), values: { gain: -3 }, preset: "warm" }) } });
  assert.equal(await text(page, "#loaded"), "Fixture Synth  v1.2.0");
  assert.equal(await visible(page, "#emptyCard"), false);
  assert.equal(await page.locator("#fpArea .oqfp").count(), 1);
  assert.equal(await page.locator("#kbArea .oqkb").count(), 1);
  assert.equal(await visible(page, "#kbArea"), true);
  assert.equal(await text(page, ".oq-preset-current"), "Warm Pad");
  const gain = page.locator("[data-param=gain] [role=slider]");
  assert.equal(await gain.getAttribute("aria-valuetext"), "-3.0 dB");
  // The page's accent follows the faceplate's.
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim().toLowerCase()), "#2be38a");
  await shot(page, "instrument");
  const fit = await placement(page);
  assert.deepEqual([fit.scrolls, fit.cut, fit.areaEndsAtKeys], [false, [], true], "every control in sight above the keys");
  await calls(page);

  await page.locator('.oqkb-key[data-note="60"]').click();
  await page.getByRole("button", { name: "Next preset" }).click();
  await gain.focus();
  await page.keyboard.press("ArrowUp");
  await page.getByRole("button", { name: "Power" }).click();
  await settle(page);
  const seen = await calls(page);
  assert.deepEqual(seen.map((c) => c[0]), ["oqNoteOn", "oqNoteOff", "oqPreset", "oqSet", "oqSet", "oqSet", "oqBypass"]);
  assert.equal(seen[0][1], 60);
  assert.ok(seen[0][2] >= 1 && seen[0][2] <= 127);
  assert.deepEqual(seen[1], ["oqNoteOff", 60]);
  assert.deepEqual(seen[2], ["oqPreset", "bright"]);
  assert.deepEqual(seen.slice(3, 6).map((c) => [c[1], c[3]]), [["gain", "begin"], ["gain", "change"], ["gain", "end"]]);
  assert.ok(seen[5][2] > -3);
  assert.deepEqual(seen[6], ["oqBypass", true]);

  await emit(page, "oqValues", { gain: -6 });
  await emit(page, "oqPreset", "init");
  await emit(page, "oqBypass", false);
  assert.equal(await gain.getAttribute("aria-valuetext"), "-6.0 dB");
  assert.equal(await text(page, ".oq-preset-current"), "Init");
  assert.equal(await page.getByRole("button", { name: "Power" }).getAttribute("aria-pressed"), "true");

  // The meter follows the last level received; anything but a number is 0.
  const meter = () => page.evaluate(() => Math.max(...Array.from(document.querySelectorAll(".oqfp-meter [style*='--lv']"),
    (e) => Number(e.style.getPropertyValue("--lv")))));
  await emit(page, "oqLevel", 1);
  await page.waitForTimeout(300);
  const loud = await meter();
  assert.ok(loud > 0.5, `meter at ${loud} after level 1`);
  await emit(page, "oqLevel", "loud");
  await page.waitForTimeout(300);
  assert.ok(await meter() < loud, "a level that is no number reads as 0");

  // Keys: offs are applied before ons, so a key released and struck again
  // within one report stays lit.
  const lit = () => page.locator(".oqkb-key.oqkb-lit").evaluateAll((k) => k.map((x) => Number(x.dataset.note)));
  await emit(page, "oqKeys", { on: [[62, 90], [64, 90]], off: [] });
  assert.deepEqual(await lit(), [62, 64]);
  await emit(page, "oqKeys", { on: [[62, 100]], off: [62, 64] });
  assert.deepEqual(await lit(), [62]);
  await emit(page, "oqKeys", { on: "nonsense" });
  assert.deepEqual(await lit(), [62]);
  assert.deepEqual(await calls(page), [], "events call no native");
  await done(page);
});

test("plug-in view at the window's size: the example package fits above the keys; smaller windows scroll above them", async () => {
  const page = await open({ answers: { oqInit: initState({ plugin: examplePlugin("init-saw"), preset: "init" }) } });
  await page.setViewportSize({ width: 760, height: 640 });
  await page.waitForFunction(() => document.getElementById("fpFit").getBoundingClientRect().width <= 740);
  const fits = await placement(page);
  assert.deepEqual([fits.scrolls, fits.cut, fits.areaEndsAtKeys, fits.fades], [false, [], true, []]);
  assert.ok(fits.scale >= 0.8 && fits.scale <= 1, `drawn at ${fits.scale}`);
  assert.deepEqual(await page.locator("#fpArea [data-param]").evaluateAll((c) => c.map((e) => e.getAttribute("data-param"))), ["cutoff", "release", "wave"]);
  await shot(page, "instrument-760x640");
  // The smallest window: the faceplate scrolls in its own area above the
  // keys, fading where more of it lies, and no smaller than it can be read.
  await page.setViewportSize({ width: 600, height: 420 });
  await page.waitForFunction(() => document.getElementById("fpArea").classList.contains("more-below"));
  const tight = await placement(page);
  assert.equal(tight.scrolls, true);
  assert.equal(tight.areaEndsAtKeys, true);
  assert.deepEqual(tight.fades, ["more-below"]);
  assert.ok(Math.abs(tight.scale - 0.8) < 0.01, `drawn at ${tight.scale}`);
  await page.locator("#fpArea").evaluate((a) => { a.scrollTop = a.scrollHeight; });
  await page.waitForFunction(() => document.getElementById("fpArea").classList.contains("more-above"));
  assert.deepEqual((await placement(page)).fades, ["more-above"]);
  // Back to a roomy window: full size again.
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.waitForFunction(() => !document.querySelector("#fpHost").style.transform);
  assert.equal((await placement(page)).scale, 1);
  await done(page);
});

// Where the page stands in the first frame a package is painted in: the
// measure is taken by a resize observer that starts in that frame, so it
// runs after the page's own observers and before the paint. `whole`: the
// faceplate's drawn box lies within its area's, footer included.
function firstFrame(page) {
  return page.evaluate(() => new Promise((resolve) => {
    window.__oqTest.emit("oqPlugin");
    requestAnimationFrame(() => new ResizeObserver((_, ro) => {
      ro.disconnect();
      const area = document.getElementById("fpArea").getBoundingClientRect();
      const keys = document.getElementById("kbArea").getBoundingClientRect();
      const root = document.querySelector("#fpArea .oqfp").getBoundingClientRect();
      const cut = [...document.querySelectorAll("#fpArea [data-param]")].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.top < area.top || r.bottom > Math.min(area.bottom, keys.top);
      }).map((c) => c.getAttribute("data-param"));
      resolve({
        keysHigh: document.querySelector(".oqkb-keys").offsetHeight, cut,
        whole: root.top >= area.top - 0.5 && root.bottom <= Math.min(area.bottom, keys.top) + 0.5,
      });
    }).observe(document.body));
  }));
}

// The faceplate is fitted to the room the keys leave: at a height where the
// faceplate at full size would fit a window without keys but not the room
// above them, the first frame a package is painted in is already fitted.
test("plug-in view: the first frame of a package already fits above the keys", async () => {
  const plugin = examplePlugin("init-saw");
  const page = await open({ answers: { oqInit: initState({ plugin, preset: "init" }) } });
  await page.setViewportSize({ width: 760, height: 1000 });
  await page.waitForFunction(() => document.documentElement.getAttribute("data-layout") === "settled");
  const full = await page.evaluate(() => ({
    height: document.querySelector("#fpArea .oqfp").offsetHeight, scaled: !!document.getElementById("fpHost").style.transform,
    keys: document.getElementById("kbArea").offsetHeight, keysHigh: document.querySelector(".oqkb-keys").offsetHeight,
  }));
  assert.equal(full.scaled, false);
  // Empty, then the package again, in a window 30 px short of the room the
  // faceplate needs at full size above the keys.
  await setAnswers(page, { oqInit: initState() });
  await emit(page, "oqPlugin");
  await page.setViewportSize({ width: 760, height: 46 + 20 + full.keys + full.height - 30 });
  await setAnswers(page, { oqInit: initState({ plugin, preset: "init" }) });
  const first = await firstFrame(page);
  assert.equal(first.keysHigh, full.keysHigh);
  assert.deepEqual([first.cut, first.whole], [[], true], "controls not wholly in sight, and the whole faceplate in sight");
  await done(page);
});

// The layout reports the page sends the plug-in (the event oqLayout).
const layoutReports = (page) => page.evaluate(() => window.__oqTest.raw.map((t) => JSON.parse(t))
  .filter((m) => m.eventId === "oqLayout").map((m) => m.payload));
const settled = (page) => page.waitForFunction(() => document.documentElement.getAttribute("data-layout") === "settled");

test("layout: the page says when it settled and where the controls stand, once for each new layout", async () => {
  const page = await open({ answers: { oqInit: initState({ plugin: examplePlugin("init-saw"), preset: "init" }) } });
  await page.setViewportSize({ width: 760, height: 640 });
  await settled(page);
  const roomy = (await layoutReports(page)).at(-1);
  assert.deepEqual({ ...roomy, scale: undefined }, { view: "plugin", width: 760, height: 640, scale: undefined,
    scrolls: false, controls: 7, outOfSight: [], underKeys: [] });
  assert.ok(roomy.scale >= 0.8 && roomy.scale <= 1, `drawn at ${roomy.scale}`);

  // Too small a window: the faceplate scrolls in its own area, so what is
  // not in sight is above the keys, never under them.
  await page.setViewportSize({ width: 600, height: 420 });
  await page.waitForFunction(() => document.getElementById("fpArea").classList.contains("more-below"));
  await settled(page);
  const tight = (await layoutReports(page)).at(-1);
  assert.deepEqual([tight.width, tight.height, tight.scrolls, tight.underKeys], [600, 420, true, []]);
  assert.ok(tight.outOfSight.length > 0, "some controls are scrolled out of sight");
  const told = (await layoutReports(page)).length;

  // Nothing changed: nothing more is told. The library view is told too.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal((await layoutReports(page)).length, told);
  await page.locator("#tabLibrary").click();
  await page.waitForFunction((n) => window.__oqTest.raw.filter((t) => JSON.parse(t).eventId === "oqLayout").length > n, told);
  await settled(page);
  assert.deepEqual((await layoutReports(page)).at(-1), { view: "library", width: 600, height: 420 });
  await done(page);
});

test("plug-in view: an effect gets no keyboard; a package change remounts", async () => {
  const page = await open({ answers: { oqInit: initState({ plugin: effectPlugin(), instrument: false }) } });
  assert.equal(await page.locator(".oqfp").count(), 1);
  assert.equal(await page.locator(".oqkb").count(), 0);
  assert.equal(await visible(page, "#kbArea"), false);
  // A faceplate smaller than the window sits in the middle of it.
  const area = await page.locator("#fpArea").boundingBox(), plate = await page.locator("#fpArea .oqfp").boundingBox();
  assert.ok(plate.height < area.height - 100, "the fixture leaves room around the faceplate");
  assert.ok(Math.abs((plate.y - area.y) - (area.y + area.height - plate.y - plate.height)) <= 1, "centred vertically");
  assert.ok(Math.abs((plate.x - area.x) - (area.x + area.width - plate.x - plate.width)) <= 1, "centred horizontally");
  // The faceplate stands on the page's own background: no backdrop box
  // behind the chassis, and the chassis shadow ends inside the faceplate's
  // margin (the faceplate paints inside its host, so it would end in an edge).
  const look = await page.evaluate(() => {
    const root = document.querySelector("#fpArea .oqfp"), cs = getComputedStyle(root);
    const shadow = getComputedStyle(root.querySelector(".oq-chassis")).boxShadow;
    const reach = shadow.split(/,(?![^(]*\))/).filter((s) => !s.includes("inset")).map((s) => {
      const [x, y, blur, spread] = (s.match(/-?[\d.]+px/g) || []).map(parseFloat);
      return Math.max(Math.abs(x), Math.abs(y)) + (blur || 0) + (spread || 0);
    });
    return { colour: cs.backgroundColor, image: cs.backgroundImage, padding: parseFloat(cs.paddingBottom), reach };
  });
  assert.deepEqual([look.colour, look.image], ["rgba(0, 0, 0, 0)", "none"]);
  assert.ok(look.reach.length > 0 && look.reach.every((r) => r <= look.padding + 0.01), JSON.stringify(look));
  await shot(page, "effect");
  // Back to nothing loaded: both areas empty, the empty state back.
  await setAnswers(page, { oqInit: initState({ instrument: false }) });
  await emit(page, "oqPlugin");
  assert.equal(await page.locator(".oqfp").count(), 0);
  assert.equal(await visible(page, "#emptyCard"), true);
  assert.equal(await visible(page, "#fpArea"), false);
  assert.equal(await text(page, "#loaded"), "");
  // Events for a missing faceplate or keyboard are ignored.
  await emit(page, "oqValues", { time: 10 });
  await emit(page, "oqKeys", { on: [[60, 100]], off: [] });
  await done(page);
});

test("plug-in view: an effect whose only control is a mix kept as a fraction", async () => {
  const plugin = fixturePlugin({ id: "com.example.echo", name: "Tape Echo", kind: "effect", version: "1.0.0",
    parameters: [{ id: "mix", name: "Mix", type: "float", min: 0, max: 1, default: 1 }], presets: [{ id: "init", name: "Init" }] });
  const page = await open({ answers: { oqInit: initState({ plugin, instrument: false, values: { mix: 0.25 }, preset: "init" }) } });
  const slider = page.locator("[data-param=mix] [role=slider]");
  assert.equal(await slider.getAttribute("aria-valuetext"), "25%");
  assert.equal(await page.locator("[data-param=mix]").evaluate((c) => c.textContent.includes("25%")), true);
  await emit(page, "oqValues", { mix: 1 });
  assert.equal(await slider.getAttribute("aria-valuetext"), "100%");
  // The output meter alone is a slim strip beside the controls' panel.
  const [controls, output] = await page.locator(".oq-body > .oq-panel").evaluateAll((ps) => ps.map((p) => {
    const r = p.getBoundingClientRect();
    return { title: p.querySelector(".oq-section").textContent, width: r.width, top: r.top, bottom: r.bottom };
  }));
  assert.deepEqual([controls.title, output.title], ["Controls", "Output"]);
  assert.ok(output.width < controls.width / 4, `Output ${output.width}px beside Controls ${controls.width}px`);
  assert.deepEqual([output.top, output.bottom], [controls.top, controls.bottom]);
  await shot(page, "effect-mix");
  await done(page);
});

test("look: the button, its per-package preference, a remount without the skin, kept after reopening", async () => {
  const other = fixturePlugin({ id: "com.example.other", skin: { json: { skin: 2, name: "Paper Cut", base: "paper" } } });
  const page = await open({ answers: { oqInit: initState({ plugin: skinnedPlugin() }) } });
  const look = page.locator("#lookBtn");
  const skinned = () => page.evaluate(() => document.querySelector(".oqfp").hasAttribute("data-skin"));
  assert.equal(await look.textContent(), "Look: Neon Night");
  assert.equal(await look.getAttribute("title"), "Switch between this plugin's own look and the classic Orquilo faceplate");
  assert.equal(await skinned(), true);
  await calls(page);
  await look.click();
  await settle(page);
  assert.deepEqual(await calls(page), [["oqInit"]]);
  assert.equal(await look.textContent(), "Look: Orquilo");
  assert.equal(await skinned(), false);
  assert.equal(await page.locator(".oqfp").count(), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem("oq.look.com.example.skinned")), "classic");
  // Another package keeps its own skin.
  await setAnswers(page, { oqInit: initState({ plugin: other }) });
  await emit(page, "oqPlugin");
  assert.equal(await look.textContent(), "Look: Paper Cut");
  assert.equal(await skinned(), true);
  await done(page);

  // A reopened window keeps the choice; flipping it back restores the skin.
  const again = await open({ answers: { oqInit: initState({ plugin: skinnedPlugin() }) } });
  assert.equal(await again.locator("#lookBtn").textContent(), "Look: Orquilo");
  assert.equal(await again.evaluate(() => document.querySelector(".oqfp").hasAttribute("data-skin")), false);
  await again.locator("#lookBtn").click();
  await settle(again);
  assert.equal(await again.locator("#lookBtn").textContent(), "Look: Neon Night");
  assert.equal(await again.evaluate(() => localStorage.getItem("oq.look.com.example.skinned")), "");

  // A skin without a name: no button, always its skin, whatever is stored.
  await again.evaluate(() => localStorage.setItem("oq.look.com.example.noname", "classic"));
  await setAnswers(again, { oqInit: initState({ plugin: fixturePlugin({ id: "com.example.noname", skin: { json: { skin: 2, base: "paper" } } }) }) });
  await emit(again, "oqPlugin");
  assert.equal(await again.locator("#lookBtn").isVisible(), false);
  assert.equal(await again.evaluate(() => document.querySelector(".oqfp").hasAttribute("data-skin")), true);
  await done(again);
});

test("buttons and views call their natives", async () => {
  const page = await open({ answers: { oqInit: initState(), oqLibrary: libraryRows, oqAudioSearch: audioRows } });
  await calls(page);
  const rows = [
    ["#tabLibrary", [["oqView", "library"], ["oqLibrary"]]],
    ["#modeAudio", [["oqAudioStop"], ["oqAudioSearch", ""]]],
    ["#modePlugins", [["oqAudioStop"], ["oqLibrary"]]],
    ["#accountBtn", [["oqAccountAction"]]],
    ["#openFolder", [["oqOpenFolder"]]],
    ["#loadBtn", [["oqPickFile"]]],
    ["#tabPlugin", [["oqView", "plugin"]]],
    ["#loadFileBtn", [["oqPickFile"]]],
    ["#openLibrary", [["oqView", "library"], ["oqLibrary"]]],
  ];
  for (const [sel, want] of rows) {
    await page.locator(sel).click();
    await settle(page);
    assert.deepEqual(await calls(page), want, sel);
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), "search");
  assert.equal(await page.locator("#search").getAttribute("placeholder"), "Search your plugins");
  await page.locator("#modeAudio").click();
  assert.equal(await page.locator("#search").getAttribute("placeholder"), "Search your audio: title, prompt, tag");
  assert.equal(await page.locator("#modeAudio").getAttribute("aria-selected"), "true");
  // The library follows library changes only while it is shown.
  await settle(page);
  await calls(page);
  await emit(page, "oqLibraryChanged");
  assert.deepEqual(await calls(page), [["oqAudioSearch", ""]]);
  await page.locator("#tabPlugin").click();
  await calls(page);
  await emit(page, "oqLibraryChanged");
  assert.deepEqual(await calls(page), []);
  await done(page);
});

test("plugin search: a substring of name, category and description; one request 120 ms after the last key", async () => {
  const page = await open({ answers: { oqInit: initState(), oqLibrary: libraryRows, oqAudioSearch: [] }, clock: true });
  await page.locator("#tabLibrary").click();
  await settle(page);
  const names = () => page.locator("#list .name").allTextContents();
  const typeQuery = async (q) => {
    await page.locator("#search").fill("");
    await page.locator("#search").pressSequentially(q);
    await page.clock.runFor(120);
    await settle(page);
  };
  for (const [q, want] of [
    ["", ["Fixture Synth", "Glass Keys", "Tape Echo"]],
    ["synth synth", ["Fixture Synth"]],   // the end of the name and the start of the category
    ["  ANALOGUE ", ["Fixture Synth"]],
    ["keys", ["Glass Keys"]],
    ["wobbly", ["Tape Echo"]],
    ["e", ["Fixture Synth", "Glass Keys", "Tape Echo"]],
  ]) {
    await typeQuery(q);
    assert.deepEqual(await names(), want, JSON.stringify(q));
  }
  await page.clock.pauseAt(Date.now() + 60_000);
  await calls(page);
  await page.locator("#search").fill("");
  await page.locator("#search").pressSequentially("glass");
  await page.clock.runFor(119);
  assert.deepEqual(await calls(page), []);
  await page.clock.runFor(1);
  await settle(page);
  assert.deepEqual(await calls(page), [["oqLibrary"]]);
  // Audio mode asks the native side with the trimmed query.
  await page.locator("#modeAudio").click();
  await calls(page);
  await page.locator("#search").fill(" glass 909 ");
  await page.clock.runFor(120);
  await settle(page);
  assert.deepEqual(await calls(page), [["oqAudioSearch", "glass 909"]]);
  await done(page);
});

test("empty-list texts", async () => {
  const page = await open({ answers: { oqInit: initState() } });
  await page.locator("#tabLibrary").click();
  const rows = [
    { mode: "plugins", list: libraryRows, query: "zzz", acct: account.signedOut, want: "Nothing in your Library matches that." },
    { mode: "plugins", list: [], query: "", acct: account.signedIn, want: `No plugins yet. Build one in chat on ${websiteUrl}, then press Sync.` },
    { mode: "plugins", list: [], query: "", acct: account.pending, want: "Your Library is empty. Sign in to get the plugins you build on Orquilo, or drop a .oq here." },
    { mode: "plugins", list: null, query: "", acct: account.signedOut, want: "Your Library is empty. Sign in to get the plugins you build on Orquilo, or drop a .oq here." },
    { mode: "audio", list: [], query: "rain", acct: account.signedIn, want: "No audio matches that." },
    { mode: "audio", list: [], query: "", acct: account.signedIn, want: "No audio yet. Songs, stems and sounds you make on Orquilo show up here." },
    { mode: "audio", list: null, query: "  ", acct: account.signedOut, want: "Sign in to see the audio you have made on Orquilo." },
  ];
  for (const r of rows) {
    await setAnswers(page, { oqLibrary: r.list, oqAudioSearch: r.list });
    await emit(page, "oqAccount", r.acct);
    await page.locator("#search").fill(r.query);
    await page.locator(r.mode === "audio" ? "#modeAudio" : "#modePlugins").click();
    await settle(page);
    assert.deepEqual(await page.locator("#list > *").allTextContents(), [r.want], JSON.stringify(r));
  }
  await done(page);
});

test("plugin rows: icon, name, meta and version; click and Enter load, errors are toasted", async () => {
  const list = [...libraryRows, { file: "/lib/x.oq", name: "", version: "1", category: "Odd", description: "" }];
  const page = await open({ answers: { oqInit: initState({ acct: account.signedIn }), oqLibrary: list } });
  await page.locator("#tabLibrary").click();
  await settle(page);
  const shown = await page.locator("#list .row").evaluateAll((rs) => rs.map((r) =>
    [".icon", ".name", ".meta", ".pill"].map((s) => r.querySelector(s).textContent)));
  assert.deepEqual(shown, [
    ["F", "Fixture Synth", "A warm analogue-style pad", "v1.2.0"],
    ["G", "Glass Keys", "Keys", "v2.0.0"],
    ["T", "Tape Echo", "Wobbly repeats", "v0.3.1"],
    ["?", "", "Odd", "v1"],
  ]);
  await shot(page, "library");
  await calls(page);
  await setAnswers(page, { oqLoadFile: "This file is not an Orquilo plugin." });
  await page.locator("#list .row").nth(1).click();
  await settle(page);
  assert.deepEqual(await calls(page), [["oqLoadFile", "/lib/Plugins/glass-keys.oq"]]);
  assert.equal(await text(page, "#toast"), "This file is not an Orquilo plugin.");
  assert.deepEqual(await page.locator("#toast").evaluate((t) => [...t.classList].sort()), ["error", "show"]);
  assert.equal(await visible(page, "#libraryView"), true);
  await setAnswers(page, { oqLoadFile: "" });
  await page.locator("#list .row").nth(2).focus();
  await page.keyboard.press("Enter");
  await settle(page);
  assert.deepEqual(await calls(page), [["oqLoadFile", "/lib/Plugins/tape-echo.oq"], ["oqView", "plugin"]]);
  assert.equal(await visible(page, "#pluginView"), true);
  await done(page);
});

test("audio rows: pills, tint, tooltips and grips; drag or click at 6 px; online rows never drag", async () => {
  const page = await open({ answers: { oqInit: initState({ acct: account.signedIn }), oqAudioSearch: audioRows } });
  await page.locator("#tabLibrary").click();
  await page.locator("#modeAudio").click();
  await settle(page);
  const shown = await page.locator("#list .row").evaluateAll((rs) => rs.map((r) => ({
    icon: r.querySelector(".icon").textContent, title: r.querySelector(".name").textContent, meta: r.querySelector(".meta").textContent,
    pill: r.querySelector(".pill").textContent, accent: r.querySelector(".pill").classList.contains("saved"),
    grip: !!r.querySelector(".grip"), playing: r.classList.contains("playing"), tip: r.getAttribute("title"),
  })));
  const SAVED_TIP = "Click to audition. Drag into your DAW.", ONLINE_TIP = "Click to download and audition.";
  assert.deepEqual(shown, [
    { icon: "\u25a0", title: "Night Drive", meta: "Song · 2:31   synthwave with gated drums", pill: "Playing", accent: false, grip: true, playing: true, tip: SAVED_TIP },
    { icon: "\u25b6", title: "Kick 909", meta: "Sound · 0:01", pill: "Saved", accent: true, grip: true, playing: false, tip: SAVED_TIP },
    { icon: "\u25b6", title: "Rain Stem", meta: "Stem · 1:04   soft rain", pill: "Downloading", accent: false, grip: false, playing: false, tip: ONLINE_TIP },
    { icon: "\u25b6", title: "Lo-fi Loop", meta: "dusty keys", pill: "Online", accent: false, grip: false, playing: false, tip: ONLINE_TIP },
  ]);
  assert.notEqual(await page.locator("#list .row.playing").evaluate((r) => getComputedStyle(r).backgroundColor),
    await page.locator("#list .row").nth(1).evaluate((r) => getComputedStyle(r).backgroundColor));
  await shot(page, "library-audio");
  await calls(page);

  // A press moved by dx, dy and released: what reaches the native side.
  const gesture = async (index, dx, dy) => {
    const b = await page.locator("#list .row").nth(index).locator(".name").boundingBox();
    const x = b.x + 5, y = b.y + b.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy);
    await page.mouse.up();
    await settle(page);
    return calls(page);
  };
  // Row 0 is saved without a DAW file (its drag is the native side's
  // everywhere); row 3 is online.
  for (const [index, dx, dy, want] of [
    [0, 4, 3, [["oqAudioDrag", "a1"]]],
    [0, 3, 3, [["oqAudioClick", "a1"]]],
    [0, -7, 0, [["oqAudioDrag", "a1"]]],
    [3, 40, 5, [["oqAudioClick", "a4"]]],
    [3, 0, 0, [["oqAudioClick", "a4"]]],
  ]) assert.deepEqual(await gesture(index, dx, dy), want, `row ${index} moved ${dx},${dy}`);
  await page.locator("#list .row").nth(3).focus();
  await page.keyboard.press("Enter");
  await settle(page);
  assert.deepEqual(await calls(page), [["oqAudioClick", "a4"]]);
  await done(page);
});

test("account line and button for each state and both modes", async () => {
  const page = await open({ answers: { oqInit: initState(), oqLibrary: [], oqAudioSearch: [] } });
  await page.locator("#tabLibrary").click();
  const read = () => page.evaluate(() => {
    const b = document.getElementById("accountBtn"), l = document.getElementById("accountLine");
    return { button: b.textContent, disabled: b.disabled, primary: b.classList.contains("primary"),
      line: l.textContent, parts: Array.from(l.children).map((c) => [c.tagName.toLowerCase() + (c.className ? "." + c.className : ""), c.textContent]) };
  });
  const signedIn = account.signedIn;
  const rows = [
    [account.signedOut, "plugins", { button: "Sign in", disabled: false, primary: true, line: "Sign in to get the plugins you build on Orquilo, and your audio.", parts: [] }],
    [account.pending, "plugins", { button: "Cancel", disabled: false, primary: false, line: "Finish signing in in your browser. Code WXYZ-1234", parts: [["span.code", "WXYZ-1234"]] }],
    [{ ...account.pending, code: "" }, "audio", { button: "Cancel", disabled: false, primary: false, line: "Finish signing in in your browser...", parts: [] }],
    [signedIn, "plugins", { button: "Sync", disabled: false, primary: false, line: "Signed in as ana@example.com. My plugins: 1 new.", parts: [["b", "ana@example.com"], ["span", "My plugins: 1 new."]] }],
    [signedIn, "audio", { button: "Sync", disabled: false, primary: false, line: `Signed in as ana@example.com. ${signedIn.audioLine}`, parts: [["b", "ana@example.com"], ["span", signedIn.audioLine]] }],
    [{ ...signedIn, running: true }, "audio", { button: "Syncing...", disabled: true, primary: false, line: "Signed in as ana@example.com. Syncing...", parts: [["b", "ana@example.com"]] }],
    [{ ...signedIn, who: "", error: true, line: "Sync failed: offline." }, "plugins", { button: "Sync", disabled: false, primary: false, line: "Sync failed: offline.", parts: [["span.err", "Sync failed: offline."]] }],
  ];
  for (const [acct, mode, want] of rows) {
    await page.locator(mode === "audio" ? "#modeAudio" : "#modePlugins").click();
    await emit(page, "oqAccount", acct);
    assert.deepEqual(await read(), want, `${acct.state} ${mode}`);
  }
  // Switching the mode re-renders the last account; an empty object is ignored.
  await page.locator("#modePlugins").click();
  await emit(page, "oqAccount", {});
  await emit(page, "oqAccount", null);
  assert.equal((await read()).line, "Sync failed: offline.");
  assert.equal(await page.locator("#accountLine .err").evaluate((e) => getComputedStyle(e).color), "rgb(248, 113, 113)");
  await done(page);
});

test("toasts: messages and errors, hidden 3200 ms after the last, no fade with reduced motion", async () => {
  const page = await open({ answers: { oqInit: initState() }, clock: true });
  const toast = page.locator("#toast");
  const classes = () => toast.evaluate((t) => [...t.classList].sort().join(" "));
  await page.clock.pauseAt(Date.now() + 60_000);
  await emit(page, "oqMessage", { text: "Saved to Audio/Kick.wav", error: false });
  assert.equal(await toast.textContent(), "Saved to Audio/Kick.wav");
  assert.equal(await classes(), "show");
  await page.clock.runFor(3000);
  await emit(page, "oqMessage", { text: "Couldn't play Kick.wav", error: true });
  assert.equal(await classes(), "error show");
  await page.clock.runFor(3199);
  assert.equal(await classes(), "error show", "the second toast restarts the timer");
  await page.clock.runFor(1);
  assert.equal(await classes(), "error");
  // Empty payloads and empty texts show nothing.
  for (const m of [null, {}, { text: "", error: true }]) await emit(page, "oqMessage", m);
  assert.equal(await classes(), "error");
  assert.equal(await toast.evaluate((t) => getComputedStyle(t).transitionDuration), "0.18s, 0.18s");
  await page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal(await toast.evaluate((t) => getComputedStyle(t).transitionDuration), "0s");
  await done(page);
});

test("native calls are pure ASCII: \\u escapes from U+007F up, two for characters beyond U+FFFF", async () => {
  const file = "/lib/Plugins/Caf\u00e9 \u00a0\u007f\u{1d11e} \u20ac\u{1f3b9}.oq";
  const page = await open({ answers: { oqInit: initState(), oqLibrary: [{ file, name: "\u00c9clair", version: "1" }] } });
  await page.locator("#tabLibrary").click();
  await settle(page);
  assert.equal(await text(page, "#list .icon"), "\u00c9");
  await page.evaluate(() => { window.__oqTest.raw.length = 0; });
  await page.locator("#list .row").click();
  await settle(page);
  const raw = await page.evaluate(() => window.__oqTest.raw[0]);
  assert.match(raw, /^[\x00-\x7e]*$/);
  for (const esc of ["\\u00e9", "\\u00a0", "\\u007f", "\\ud834\\udd1e", "\\u20ac", "\\ud83c\\udfb9"]) assert.ok(raw.includes(esc), esc);
  assert.ok(!/\\u[0-9a-f]*[A-F]/.test(raw), "lower-case hexadecimal digits");
  assert.deepEqual(JSON.parse(raw).payload, { name: "oqLoadFile", params: [file], resultId: JSON.parse(raw).payload.resultId });
  await done(page);
});

test("hostile text in every field creates no element and runs nothing", async () => {
  const evil = (k) => `<img src=x onerror="window.__pwned='${k}'"><script>window.__pwned='${k}'</script>&amp;"${k}`;
  const plugin = fixturePlugin({ name: evil("name"), version: evil("version"), skin: { json: { skin: 2, name: evil("skin") } } });
  const acct = { ...account.signedIn, who: evil("who"), line: evil("line"), audioLine: evil("audio") };
  const lib = [{ file: "/x.oq", name: evil("lname"), version: evil("lver"), category: evil("cat"), description: evil("desc") }];
  const aud = [{ id: evil("id"), title: evil("title"), detail: evil("detail"), prompt: evil("prompt"), local: true, dawFile: evil("daw") }];
  const page = await open({ answers: { oqInit: { ...initState({ plugin, acct }), product: evil("product") }, oqLibrary: lib, oqAudioSearch: aud, oqLoadFile: evil("error") } });
  const count = () => page.evaluate(() => document.querySelectorAll("img, script, iframe, object").length);
  const scripts = await count();
  assert.equal(await text(page, "#product"), evil("product"));
  assert.equal(await text(page, "#loaded"), `${evil("name")}  v${evil("version")}`);
  assert.equal(await text(page, "#lookBtn"), `Look: ${evil("skin")}`);
  await page.locator("#tabLibrary").click();
  await settle(page);
  assert.deepEqual(await page.locator("#list .row").evaluate((r) => [r.querySelector(".name").textContent, r.querySelector(".meta").textContent]),
    [evil("lname"), evil("desc")]);
  assert.equal(await text(page, "#accountLine b"), evil("who"));
  await page.locator("#list .row").click();
  await settle(page);
  assert.equal(await text(page, "#toast"), evil("error"));
  await emit(page, "oqMessage", { text: evil("message"), error: true });
  assert.equal(await text(page, "#toast"), evil("message"));
  await page.locator("#modeAudio").click();
  await settle(page);
  assert.equal(await text(page, "#list .name"), evil("title"));
  assert.equal(await text(page, "#list .meta"), `${evil("detail")}   ${evil("prompt")}`);
  assert.equal(await text(page, "#accountLine span"), evil("audio"));
  await calls(page);
  await page.locator("#list .row").focus();
  await page.keyboard.press("Enter");
  await settle(page);
  assert.deepEqual(await calls(page), [["oqAudioClick", evil("id")]]);
  await page.waitForTimeout(50);
  assert.equal(await count(), scripts);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await done(page);
});
