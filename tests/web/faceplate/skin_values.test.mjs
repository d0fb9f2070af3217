// Pure parts of skins, rules, displays and the meter, run in node's vm: the
// token check, colours and contrast, the rules' repairs, the old-format
// translation, the sheet filter's output, keyboard colours, automatic
// displays, the drawing formulas and the meter's ballistics.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { loadClassicScript, loadSources } from "../support/classic_script.mjs";
import { faceplateScript, repoRoot } from "../support/paths.mjs";

const { OQFaceplate: F } = loadClassicScript(faceplateScript);
const internal = loadSources(path.join(repoRoot, "ui/faceplate/sources.txt"));
const plain = (x) => JSON.parse(JSON.stringify(x));
const checkToken = internal("checkToken");
const tokenName = internal("tokenName");
const parseColour = internal("parseColour");
const ruleFixesFor = internal("ruleFixesFor");
const translateOldSkin = internal("translateOldSkin");
const isOldSkin = internal("isOldSkin");
const keyboardThemeFrom = internal("keyboardThemeFrom");
const SCOPE = '.oqfp[data-skin="s9"]';

test("the token check keeps only values that cannot leave their declaration or fetch", () => {
  const rows = [
    [12, "12"], [-0.5, "-0.5"], [NaN, null], [Infinity, null], [true, null], [{}, null], [null, null],
    ["  #fff  ", "#fff"], ["", null], ["   ", null],
    ["a".repeat(600), "a".repeat(600)], ["a".repeat(601), null], ["  " + "b".repeat(600) + "  ", "b".repeat(600)],
    ["rgba(0, 0, 0, .5)", "rgba(0, 0, 0, .5)"], ['"OQ Manrope", sans-serif', '"OQ Manrope", sans-serif'],
    ["calc(100% - 4px * 2)", "calc(100% - 4px * 2)"], ["linear-gradient(90deg, #000 0%, #fff 100%)", "linear-gradient(90deg, #000 0%, #fff 100%)"],
    ["url(x)", null], ["URL (x)", null], ["uRl\t(x)", null], ["url", "url"],
    ["expression(alert(1))", null], ["EXPRESSION", null], ["javascript", null], ["JavaScript:x", null],
    ["image-set(a 1x)", null], ["-webkit-image-set(a 1x)", null], ["@import", null], ["a@b", null], ["\\75 rl(x)", null],
    ["calc((1px)", null], ["calc(1px))", null], [")(", null], ["a;b", null], ["a{b", null], ["a}b", null], ["<b>", null],
    ["a!important", null], ["a[b]", null], ["a\nb", "a\nb"],
  ];
  for (const [v, want] of rows) assert.equal(checkToken(v), want, JSON.stringify(v).slice(0, 40));
  const names = [["ink", "ink"], ["--ink", "ink"], ["---ink", null], ["INK", null], ["inkk", null], ["panel-min", null],
    ["constructor", null], ["key-white", "key-white"], ["--scan-display", "scan-display"], [7, null]];
  for (const [n, want] of names) assert.equal(tokenName(n), want, String(n));
});

test("the colour parser and WCAG contrast", () => {
  const rows = [
    ["#abc", [170, 187, 204, 1]], ["#ABCD", [170, 187, 204, 221 / 255]], ["#a1b2c3", [161, 178, 195, 1]],
    ["#a1b2c380", [161, 178, 195, 128 / 255]], ["rgb(1, 2, 3)", [1, 2, 3, 1]], ["rgb(1 2 3 / 0.5)", [1, 2, 3, 0.5]],
    ["rgba(1,2,3,.25)", [1, 2, 3, 0.25]], ["  RGBA(10, 20, 30, 40%) ", [10, 20, 30, 0.4]],
    ["#abcde", null], ["#ggg", null], ["red", null], ["hsl(0, 100%, 50%)", null], ["rgb(1, 2)", null], ["rgb(a, b, c)", null],
    ["linear-gradient(#fff, #000)", null], [42, null],
  ];
  for (const [t, want] of rows) {
    const c = parseColour(t);
    assert.deepEqual(c && [c.r, c.g, c.b, c.a], want, String(t));
  }
  const hex = (h) => { const c = parseColour(h); return { r: c.r, g: c.g, b: c.b }; };
  // Reference ratios published with WCAG 2 examples.
  const pairs = [["#000000", "#ffffff", 21], ["#767676", "#ffffff", 4.54], ["#777777", "#ffffff", 4.48],
    ["#ff0000", "#ffffff", 4.0], ["#0000ff", "#ffffff", 8.59], ["#808080", "#808080", 1]];
  for (const [a, b, want] of pairs) {
    assert.equal(Math.round(F.contrast(hex(a), hex(b)) * 100) / 100, want, a + " on " + b);
    assert.equal(F.contrast(hex(a), hex(b)), F.contrast(hex(b), hex(a)));
  }
});

test("the rules repair unreadable pairs and wrong signal colours, and judge only solid colours", () => {
  const base = { ink: "#F2F5F3", "surface-solid": "#121519", "ink-2": "#9AA4A0", "screen-ink": "#cdeee0", screen: "#040506",
    "btn-on-ink": "#2BE38A", "btn-on-bg": "rgba(43,227,138,.14)", "seg-on-ink": "#03140a", "seg-on-bg": "#2BE38A",
    "tip-ink": "#121519", "tip-bg": "#F2F5F3", "accent-ink": "#03140a", accent: "#2BE38A", clip: "#FF4D4D", warn: "#FFC53D" };
  const fixes = (over) => plain(ruleFixesFor((n) => (n in over ? over[n] : base[n] || "")));
  assert.deepEqual(fixes({}), {}, "the default look needs no repair");
  const rows = [
    [{ ink: "#ffffff", "surface-solid": "#ffffff", "ink-2": "#333333" }, { ink: "#0b0b0d" }],
    [{ ink: "#111111", "surface-solid": "#000000" }, { ink: "#ffffff" }],
    [{ ink: "#777777", "surface-solid": "#ffffff", "ink-2": "#333333" }, { ink: "#0b0b0d" }], // 4.48 < 4.5
    [{ ink: "#767676", "surface-solid": "#ffffff", "ink-2": "#333333" }, {}], // 4.54
    [{ "ink-2": "#5a5a5a", "surface-solid": "#000000", ink: "#ffffff" }, {}], // 3.04 >= 3
    [{ "ink-2": "#595959", "surface-solid": "#000000", ink: "#ffffff" }, { "ink-2": "#ffffff" }], // 2.998
    [{ "screen-ink": "#040506" }, { "screen-ink": "#ffffff" }],
    [{ "seg-on-ink": "#2BE38A" }, { "seg-on-ink": "#0b0b0d" }],
    [{ "tip-ink": "#eeeeee" }, { "tip-ink": "#0b0b0d" }],
    [{ "accent-ink": "#2BE38A" }, { "accent-ink": "#0b0b0d" }],
    [{ "btn-on-ink": "#000000", "btn-on-bg": "#000000" }, { "btn-on-ink": "#ffffff" }],
    // not judged: translucent or gradient backgrounds, foregrounds that are not colours
    [{ ink: "#ffffff", "surface-solid": "rgba(255,255,255,.94)", "ink-2": "#333333" }, {}],
    [{ ink: "#ffffff", "surface-solid": "rgba(255,255,255,.95)", "ink-2": "#333333" }, { ink: "#0b0b0d" }],
    [{ ink: "#ffffff", "surface-solid": "#fffffff3", "ink-2": "#333333" }, { ink: "#0b0b0d" }], // 243/255 = .953
    [{ ink: "#ffffff", "surface-solid": "#ffffffee", "ink-2": "#333333" }, {}], // 238/255 = .933
    [{ ink: "#ffffff", "surface-solid": "linear-gradient(#fff, #fff)", "ink-2": "#333333" }, {}],
    [{ ink: "white", "surface-solid": "#ffffff", "ink-2": "#333333" }, {}],
    // signal colours: clip red (hue <= 20 or >= 335, saturation >= .45), warn amber (20..65, >= .4)
    [{ clip: "#ff5500" }, {}], [{ clip: "#ff5a00" }, { clip: "#FF4D4D" }], [{ clip: "#ff006a" }, {}], [{ clip: "#ff006b" }, { clip: "#FF4D4D" }],
    [{ clip: "#ff8c8c" }, {}], [{ clip: "#ff8d8d" }, { clip: "#FF4D4D" }], [{ clip: "#2BE38A" }, { clip: "#FF4D4D" }], [{ clip: "red" }, { clip: "#FF4D4D" }],
    [{ warn: "#ff5500" }, {}], [{ warn: "#eaff00" }, {}], [{ warn: "#e9ff00" }, { warn: "#FFC53D" }],
    [{ warn: "#ffc899" }, {}], [{ warn: "#ffc89a" }, { warn: "#FFC53D" }], [{ warn: "#ff4d4d" }, { warn: "#FFC53D" }],
  ];
  for (const [over, want] of rows) {
    assert.deepEqual(fixes(over), want, JSON.stringify(over));
  }
});

test("the old format translates colours, radii, knobs, overlays, fonts, hero and order", () => {
  const t = plain(translateOldSkin({
    name: "Retro", pixelated: true, background: { image: "assets/bg.png" }, css: "skin.css",
    palette: { bg: "#f0f0f0", panel: "#101010", text: "#222222", dim: "#555", accent: "#ff8800", on: "rgb(1,2,3)", onText: "#fff",
      onLine: "hsl(10, 50%, 50%)", popover: "transparent", focus: "#00f", line: "url(http://x)" },
    shape: { radius: 40, controlRadius: 18, corner: "chamfer" },
    knob: { track: "#111", pointer: "#eee", cap: "radial-gradient(#fff, #000)", style: "FACET" },
    overlay: "grid", title: { case: "none", glow: true },
    fonts: { display: "fonts/d.woff2", labels: false, body: "fonts/b.woff2", scale: 1.2 },
    layout: { hero: ["a", "b", 3, "c", "d", "e"], order: ["Osc", "Filter", 7] },
  }));
  assert.deepEqual(t, {
    json: {
      skin: 2, base: "orquilo", shape: "chamfer", knob: "faceted", texture: ["brackets"], glow: true,
      fonts: { families: { "oqskin-display": "fonts/d.woff2", "oqskin-body": "fonts/b.woff2" }, display: "oqskin-display",
        body: "oqskin-body", value: "oqskin-body", scale: 1.2 },
      tokens: {
        "chassis-bg": "#f0f0f0", "surface-solid": "#f0f0f0", bg: "#f0f0f0", screen: "#101010", "surface-2": "#101010",
        surface: "rgba(0,0,0,.05)", "screen-ink": "#ff8800", // text and dim are too dark on the panel; the accent is the first that reads
        ink: "#222222", "header-ink": "#222222", "ink-2": "#555", "ink-3": "#555", accent: "#ff8800",
        "btn-on-bg": "rgb(1,2,3)", "seg-on-bg": "rgb(1,2,3)", "btn-on-ink": "#fff", "seg-on-ink": "#fff", "tip-bg": "transparent", focus: "#00f",
        "btn-on-border": "1px solid hsl(10, 50%, 50%)", "radius-chassis": "32px", "radius-ctl": "18px", "radius-panel": "22px",
        "arc-track": "#111", "pointer-color": "#eee", "wordmark-case": "none",
      },
      name: "Retro", background: { image: "assets/bg.png" }, pixelated: true,
    },
    hero: ["a", "b", "c", "d"], order: ["Osc", "Filter"],
  });
  const tok = (j) => plain(translateOldSkin(j).json.tokens);
  const clamps = [
    [{ radius: -3, controlRadius: -9 }, { "radius-chassis": "0px", "radius-ctl": "0px", "radius-panel": "0px" }],
    [{ radius: 12, controlRadius: 25 }, { "radius-chassis": "12px", "radius-ctl": "20px", "radius-panel": "24px" }],
    [{ radius: "12", controlRadius: 2 }, { "radius-ctl": "2px", "radius-panel": "6px" }],
  ];
  for (const [shape, want] of clamps) assert.deepEqual(tok({ skin: 1, shape }), want, JSON.stringify(shape));
  const knobs = { ring: "disc", pixel: "pixel", Facet: "faceted", led: "led", dial: "skirted", dome: undefined };
  for (const [style, want] of Object.entries(knobs)) assert.equal(translateOldSkin({ knob: { style } }).json.knob, want, style);
  const overlays = { scanlines: ["scanlines"], grain: ["grain"], brushed: ["brushed"], GRID: ["brackets"], wood: undefined };
  for (const [overlay, want] of Object.entries(overlays)) assert.deepEqual(plain(translateOldSkin({ skin: 1, overlay }).json).texture, want, overlay);
  assert.deepEqual(plain(translateOldSkin({ skin: 1, palette: { bg: "#101010" } }).json.tokens.surface), "rgba(255,255,255,.035)");
  assert.deepEqual(plain(translateOldSkin({ skin: 1, fonts: { display: "d.ttf" } }).json.fonts),
    { families: { "oqskin-display": "d.ttf" }, display: "oqskin-display", label: "oqskin-display" });
  // the screen ink falls back to the best contrast when nothing reaches 4.5
  assert.equal(tok({ skin: 1, palette: { panel: "#808080", text: "#909090", accent: "#707070" } })["screen-ink"], "#0b0b0d");
  const old = [[{ skin: 1 }, true], [{ palette: {} }, true], [{ knob: "pixel" }, true], [{ skin: 2, knob: "pixel" }, false],
    [{ knob: undefined }, false], [{}, false], [{ skin: "1", palette: {} }, false]];
  for (const [j, want] of old) assert.equal(isOldSkin(j), want, JSON.stringify(j));
});

test("scopeSkinCss confines rules to the scope and keeps only the package's own assets", () => {
  const served = "__faceplate/0123456789abcdef0123456789abcdef";
  const assets = { "a.png": "data:image/png;base64,QUJD", "bad.png": "data:image/png,\")x", "served.png": served,
    "up.png": "__faceplate/../x", "far.png": "https://evil.example/x.png", "rooted.png": "/" + served };
  const rows = [
    ["body { color: red }", SCOPE + " { color: red !important }"],
    [":root, html > .x, .oqfp.bare .y, .oqfp-meter { a: b }", SCOPE + ", " + SCOPE + " > .x, " + SCOPE + ".bare .y, " + SCOPE + " .oqfp-meter { a: b !important }"],
    ["p { --ink: #fff; color: red !important; margin: 0 }", SCOPE + " p { --ink: #fff; color: red !important; margin: 0 !important }"],
    ["~ p, + p, .oqfp ~ p, body + div, html~p, .a ~ .b, > p { color: red }", SCOPE + " .a ~ .b, " + SCOPE + " > p { color: red !important }"],
    ['.oqfp:is(*) ~ p, body:hover + p, :root:not(.x) ~ *, .oqfp.bare[data-x~="y"]+p, .oqfp[title~="a b"] .c, .oqfp:has(~ p), p ~ q { a: b }',
      SCOPE + '[title~="a b"] .c, ' + SCOPE + ":has(~ p), " + SCOPE + " p ~ q { a: b !important }"],
    ['.a { content: "x\n } ~ p { color: red } .b { content: "y }', SCOPE + ' .a { content: "x   ~ p  color: red  .b  content: "y !important }'],
    ['.a[title="x\n}"], .b { c: d; e: "f; g: h }', SCOPE + ' .a[title="x }"], ' + SCOPE + " .b { c: d !important }"],
    [".a[title='x], .b { c: d }", ""],
    ['@media "x { .a { b: c } } .d { e: f }', ""],
    [".a { position: FIXED; top: 0 }", SCOPE + " .a { position: absolute !important; top: 0 !important }"],
    [".a { position:fixed }", SCOPE + " .a { position: absolute !important }"],
    [".a { position: var(--p) }", SCOPE + " .a { position: absolute !important }"],
    [".a { background: url(./a.png) } .b { background: url( 'a.png' ) } .c { background: url(b.png) }",
      SCOPE + ' .a { background: url("data:image/png;base64,QUJD") !important }\n' + SCOPE + ' .b { background: url("data:image/png;base64,QUJD") !important }\n' + SCOPE + " .c { background: none !important }"],
    [".a { background: url(bad.png) }", SCOPE + " .a { background: none !important }"],
    // a file the assistant's window serves from its own root; no other address
    [".a { background: url(served.png) } .b { background: url(up.png) } .c { background: url(far.png) } .d { background: url(rooted.png) }",
      SCOPE + ' .a { background: url("' + served + '") !important }\n' + SCOPE + " .b { background: none !important }\n" +
      SCOPE + " .c { background: none !important }\n" + SCOPE + " .d { background: none !important }"],
    ['@import "x.css"; @import url(x.css); @font-face { src: url(a.png) } @namespace x; @page { margin: 0 } @layer x { p { color: red } } .a { color: red }',
      SCOPE + " .a { color: red !important }"],
    ["@media (min-width: 1px) { body { color: red } @supports (x: y) { .a { b: c } } }",
      "@media (min-width: 1px) { " + SCOPE + " { color: red !important }\n@supports (x: y) { " + SCOPE + " .a { b: c !important } } }"],
    ["@keyframes spin { from { opacity: 0 } to { opacity: 1; background: \\75 rl(x) } }", "@keyframes spin--oqfpdata-skins9 { from { opacity: 0 } to { opacity: 1 } }"],
    ["@-webkit-keyframes spin {} .a { animation: spin 1s infinite, other 2s; -webkit-animation-name: spin; transition: spin 1s }",
      "@-webkit-keyframes spin--oqfpdata-skins9 {  }\n" + SCOPE + " .a { animation: spin--oqfpdata-skins9 1s infinite, other 2s !important; -webkit-animation-name: spin--oqfpdata-skins9 !important; transition: spin 1s !important }"],
    ["@keyframes a b { to { opacity: 1 } } .x { y: z }", SCOPE + " .x { y: z !important }"],
    [".a { color: red; /* } body { x */ background: blue }", SCOPE + " .a { color: red !important; background: blue !important }"],
    [".a { b: c; { d: e } }", SCOPE + " .a { b: c !important; d: e !important }"],
    [".a { x: uexpression(rl(http://h/) }", SCOPE + " .a {  }"],
    ["</style><script>alert(1)</script> .a { b: c }", SCOPE + " ><script>alert(1)</script> .a { b: c !important }"],
  ];
  for (const [css, want] of rows) assert.equal(F.scopeSkinCss(css, SCOPE, assets), want, css);
  assert.equal(F.scopeSkinCss(null, SCOPE, assets), "");
  // deep nesting neither exhausts the stack nor survives past eight levels
  const deep = "@media all { ".repeat(20000) + ".a { b: c }" + " }".repeat(20000);
  const out = F.scopeSkinCss(deep, SCOPE, assets);
  assert.equal(out.split("@media").length - 1, 8);
  assert.ok(!out.includes(".a"));
});

test("keyboard colours follow the tokens and hand over only checked values", () => {
  const theme = (tokens) => plain(keyboardThemeFrom((n) => tokens[n] || ""));
  assert.deepEqual(theme({}), { white: "#f3f4f2", bg: "#1b1d20", bar: "#18181d", line: "#262626", ink: "#fafaf9", dim: "#a1a1aa",
    black: "#15181b", keyline: "rgba(0,0,0,.35)", radius: "4px", label: "rgba(0,0,0,.5)", labelOn: "#0e0e11" });
  assert.deepEqual(theme({ "key-white": "#202020", "surface-solid": "#123456", "line-strong": "linear-gradient(#000,#fff)", line: "#333333",
    ink: "#eeeeee", "ink-2": "rgb(1,2,3)", "font-label": '"Pixel", monospace', "key-black": "#000", "key-line": "#111", "key-radius": "0",
    "accent-ink": "#010101", accent: "#ff0000", "key-down": "" }), {
    white: "#202020", bg: "#123456", bar: "#123456", line: "#333333", ink: "#eeeeee", dim: "rgb(1,2,3)", font: '"Pixel", monospace',
    black: "#000", keyline: "#111", radius: "0", label: "rgba(255,255,255,.6)", labelOn: "#010101", accent: "#ff0000" });
  assert.equal(theme({ "key-down": "#00ff00", accent: "#ff0000" }).accent, "#00ff00");
  // A sheet can set tokens as custom properties: escaped addresses and breakouts never reach the keyboard.
  const hostile = theme({ "key-white": "\\75 rl(http://127.0.0.1/k)", "key-black": "url(http://x)", "key-line": "red;background:url(x)",
    "key-radius": "image-set('x' 1x)", "font-label": "a{}", "key-down": "expression(1)", accent: "javascript:1", "accent-ink": "@x" });
  assert.deepEqual(hostile, { white: "#f3f4f2", bg: "#1b1d20", bar: "#18181d", line: "#262626", ink: "#fafaf9", dim: "#a1a1aa",
    black: "#15181b", keyline: "rgba(0,0,0,.35)", radius: "4px", label: "rgba(0,0,0,.5)", labelOn: "#0e0e11" });
});

const num = (id, extra = {}) => Object.assign({ id, type: "float", min: 0, max: 1 }, extra);

test("autoDisplays finds envelopes, transfer curves, EQ bands and filters", () => {
  const auto = (params) => plain(F.autoDisplays(params));
  const rows = [
    ["ADSR in one group", [num("attack", { group: "Env" }), num("decay", { group: "Env" }), num("sustain", { group: "Env" }), num("release", { group: "Env" })],
      [{ type: "V03", attack: "attack", release: "release", group: "Env", decay: "decay", sustain: "sustain" }]],
    ["atk and rel words, no decay or sustain", [num("amp_atk", { name: "A" }), num("x", { name: "Amp rel" })],
      [{ type: "V03", attack: "amp_atk", release: "x", group: "" }]],
    ["an attack without release", [num("attack"), num("relish")], []],
    ["release found in another group", [num("a", { name: "Attack", group: "A" }), num("r", { name: "Release", group: "B" }), num("rr", { name: "rel", group: "B" })],
      [{ type: "V03", attack: "a", release: "r", group: "A" }]],
    ["the first attack with a release", [num("atk1", { group: "G" }), num("attack2", { group: "H" }), num("rel", { group: "H" })],
      [{ type: "V03", attack: "attack2", release: "rel", group: "H" }]],
    ["enum and hidden parameters do not count", [{ id: "attack", type: "enum", options: [1] }, num("release"), num("atk", { hidden: true })], []],
    ["transfer", [num("comp_thr", { group: "Comp" }), num("ratio", { group: "X" })], [{ type: "V05", threshold: "comp_thr", ratio: "ratio", group: "Comp" }]],
    ["EQ bands with shapes from names", [
      num("low_freq", { unit: "Hz" }), num("low_gain", { unit: "dB" }), num("low_q"),
      num("midfreq", { unit: "hz" }), num("mid_g", { unit: "DB" }), num("mid-bw"),
      num("b3_hz", { unit: "Hz", name: "Air" }), num("b3db", { unit: "dB" }),
      num("hp_cutoff", { unit: "Hz" }), num("hp_level", { unit: "dB" }),
      num("b5f", { unit: "Hz", name: "Low pass" }), num("b5", { unit: "dB" }),
      num("nogain_freq", { unit: "Hz" }),
      num("b7f", { unit: "Hz", name: "High-cut" }), num("b7gain", { unit: "dB" }),
    ], [{ type: "E01", group: null, bands: [
      { shape: "lowshelf", freq: "low_freq", gain: "low_gain", q: "low_q" },
      { shape: "bell", freq: "midfreq", gain: "mid_g", q: "mid-bw" },
      { shape: "highshelf", freq: "b3_hz", gain: "b3db" },
      { shape: "lowcut", freq: "hp_cutoff", gain: "hp_level" },
      { shape: "highcut", freq: "b5f", gain: "b5" },
      { shape: "highcut", freq: "b7f", gain: "b7gain" },
    ] }]],
    ["a single band falls back to the filter", [num("low_freq", { unit: "Hz" }), num("low_gain", { unit: "dB" }), num("cut", { name: "Cutoff", unit: "Hz", group: "F" })],
      [{ type: "E01", filter: { freq: "cut" }, group: "F" }]],
    ["filter resonance and mode from its group", [
      num("res", { name: "Resonance", group: "Other" }), num("fc", { name: "Filter", unit: "Hz", group: "F" }), num("q", { group: "F" }),
      { id: "ft", name: "Type", type: "enum", options: ["LP", "HP"], group: "F" }, { id: "m2", name: "mode", type: "enum", options: [], group: "G" },
    ], [{ type: "E01", filter: { freq: "fc", res: "q", mode: "ft" }, group: "F" }]],
    ["resonance from any group when its own has none", [num("fc", { name: "cut", unit: "Hz" }), num("r", { name: "Reso", group: "Z" }), num("q", { group: "Z" })],
      [{ type: "E01", filter: { freq: "fc", res: "r" }, group: "" }]],
    ["a cut-off that is not in Hz", [num("cutoff", { unit: "%" })], []],
    ["a bare frequency id is no band", [num("cutoff", { unit: "Hz" }), num("cutof", { unit: "dB" }), num("freq", { unit: "Hz" }), num("", { unit: "dB" })],
      [{ type: "E01", filter: { freq: "cutoff" }, group: "" }]],
  ];
  for (const [name, params, want] of rows) assert.deepEqual(auto(params), want, name);
});

const bandResponse = internal("bandResponse");
const responsePoints = internal("responsePoints");
const nodePosition = internal("nodePosition");
const envelopePoints = internal("envelopePoints");
const transferCurve = internal("transferCurve");

test("the drawing formulas of the frequency graph, envelope and transfer curve", () => {
  // The formulas again, written out here.
  const ref = {
    bell: (f, f0, g, q) => { const x = Math.log(f / f0) / Math.LN2, bw = 1.1 / Math.max(0.1, q); return g * Math.exp(-(x * x) / (2 * (bw / 2) ** 2)); },
    lowshelf: (f, f0, g) => g / (1 + (f / f0) ** 2),
    highshelf: (f, f0, g) => g / (1 + (f0 / f) ** 2),
    lowcut: (f, f0) => 10 * Math.log10(1 / (1 + (f0 / f) ** 4)),
    highcut: (f, f0) => 10 * Math.log10(1 / (1 + (f / f0) ** 4)),
    notch: (f, f0, g, q) => { const x = Math.log2(f / f0), bw = 0.35 / Math.max(0.1, q); return -30 * Math.exp(-(x * x) / (2 * bw * bw)); },
    bandpass: (f, f0, g, q) => 10 * Math.log10(1 / (1 + (Math.log2(f / f0) * 1.6 * Math.max(0.3, q / 2)) ** 2 * 6)),
  };
  for (const [shape, fn] of Object.entries(ref)) {
    for (const [f, f0, g, q] of [[1000, 1000, 6, 0.7], [250, 1000, -9, 2], [4000, 1000, 12, 0.05], [30, 120, 3, 8], [15000, 8000, -4, 1]]) {
      assert.ok(Math.abs(bandResponse(shape, f, f0, g, q) - fn(f, f0, g, q)) < 1e-9, `${shape} ${f}/${f0}`);
    }
  }
  const xOf = (f) => 600 * Math.log(f / 20) / Math.log(1000);
  const yOf = (db) => 100 - db * 86 / 18;
  const pts = plain(responsePoints([{ shape: "bell", f0: 1000, g: 12, q: 1 }, { shape: "lowcut", f0: 80, g: 0, q: 0.7 }]));
  assert.equal(pts.length, 201);
  assert.deepEqual(pts[0].map((v) => +v.toFixed(6)), [0, +Math.min(198, yOf(ref.bell(20, 1000, 12, 1) + ref.lowcut(20, 80))).toFixed(6)]);
  const i = 100, f = 20 * 1000 ** (i * 3 / 600);
  assert.ok(Math.abs(pts[i][1] - yOf(ref.bell(f, 1000, 12, 1) + ref.lowcut(f, 80))) < 1e-9);
  assert.ok(Math.abs(pts[200][0] - 600) < 1e-9 && Math.abs(xOf(20000) - 600) < 1e-9);
  // clamped to 2..198
  assert.ok(plain(responsePoints([{ shape: "bell", f0: 20 * 1000 ** 0.5, g: 40, q: 1 }]))[100][1] === 2);
  assert.ok(plain(responsePoints([{ shape: "highcut", f0: 20, g: 0, q: 0.7 }]))[200][1] === 198);
  // a filter adds a resonance peak on cuts only
  const fpt = plain(responsePoints([{ shape: "highcut", f0: 1000, q: 3.5, filter: true }]));
  const at = (k) => 20 * 1000 ** (k * 3 / 600);
  const k0 = 100;
  assert.ok(Math.abs(fpt[k0][1] - yOf(ref.highcut(at(k0), 1000) + (3.5 - 0.7) * 3 * Math.exp(-((3 * Math.log2(at(k0) / 1000)) ** 2)))) < 1e-9);
  const npt = plain(responsePoints([{ shape: "notch", f0: 1000, q: 3.5, filter: true }]));
  assert.ok(Math.abs(npt[k0][1] - yOf(ref.notch(at(k0), 1000, 0, 3.5))) < 1e-9);
  // nodes: bell and shelves with a gain at their gain; filters above 0 dB by their q; clamped to 12..188
  const node = (b) => { const p = plain(nodePosition(b)); return [+p.x.toFixed(3), +p.y.toFixed(3)]; };
  assert.deepEqual(node({ shape: "bell", f0: 1000, g: 6, q: 1, hasGain: true }), [+xOf(1000).toFixed(3), +yOf(6).toFixed(3)]);
  assert.deepEqual(node({ shape: "lowcut", f0: 1000, g: 6, q: 1, hasGain: true }), [+xOf(1000).toFixed(3), 100]);
  assert.deepEqual(node({ shape: "bell", f0: 1000, g: 0, q: 1, hasGain: false }), [+xOf(1000).toFixed(3), 100]);
  assert.deepEqual(node({ shape: "highcut", f0: 1000, q: 3.5, filter: true }), [+xOf(1000).toFixed(3), 82]);
  assert.deepEqual(node({ shape: "lowshelf", f0: 10, g: 18, q: 1, hasGain: true }), [+xOf(10).toFixed(3), 14]);
  assert.deepEqual(node({ shape: "highshelf", f0: 40000, g: -30, q: 1, hasGain: true }), [+xOf(40000).toFixed(3), 188]);

  const seg = 600 / 4.2;
  const env = plain(envelopePoints({ a: 0.5, d: 0.25, s: 0.6, r: 1 }, false));
  const x1 = 8 + 10 + 0.5 * seg, x2 = x1 + 10 + 0.25 * seg, x3 = x2 + 0.9 * seg, x4 = x3 + 10 + seg, ys = 16 + 0.4 * 112;
  assert.deepEqual(env.flat().map((v) => +v.toFixed(9)), [8, 128, x1, 16, x2, ys, x3, ys, x4, 128].map((v) => +v.toFixed(9)));
  const flat = plain(envelopePoints({ a: 0.2, d: 0.3, s: 0.7, r: 0.4 }, true));
  assert.deepEqual([flat[2][1], flat[3][1]], [16, 16], "attack and release only: the sustain segment at full height");

  const unity = plain(transferCurve(-20, 1));
  assert.equal(unity.points.length, 61);
  for (const [x, y] of unity.points) assert.ok(Math.abs(x + y - 160) < 1e-9, "ratio 1 is the unity line");
  const hot = plain(transferCurve(10, 4));
  assert.equal(hot.t, 0);
  assert.ok(hot.points.every(([x, y]) => Math.abs(x + y - 160) < 1e-9), "a threshold of +10 dB is drawn at 0 dB");
  const comp = plain(transferCurve(-30, 3));
  assert.deepEqual(comp.points[50].map((v) => +v.toFixed(9)), [+((50 / 60) * 160).toFixed(9), +(160 - (-30 + (-10 + 30) / 3 + 60) / 60 * 160).toFixed(9)]);
  assert.equal(plain(transferCurve(-80, "x")).t, -60);
  assert.ok(plain(transferCurve(-20, 0.5)).points.every(([x, y]) => Math.abs(x + y - 160) < 1e-9), "ratios below 1 read as 1");
});

const meterState = internal("meterState");
const meterTick = internal("meterTick");
const readLevel = internal("readLevel");

test("meter ballistics: rise and fall, peak hold, clip LED and needle", () => {
  const m = meterState();
  const t1 = (0 + 60) / 66; // 0 dBFS
  meterTick(m, 1, 0);
  assert.ok(Math.abs(m.bars[0].level - 0.6 * t1) < 1e-12, "rises by 0.6 of the distance");
  meterTick(m, 1, 16);
  assert.ok(Math.abs(m.bars[0].level - (0.6 * t1 + (t1 - 0.6 * t1) * 0.6)) < 1e-12);
  assert.equal(m.lit, true);
  const before = m.bars[0].level, peak = m.bars[0].peak;
  meterTick(m, 0, 32);
  assert.ok(Math.abs(m.bars[0].level - before * (1 - 0.12)) < 1e-12, "falls by 0.12 of the distance");
  assert.equal(m.bars[0].peak, peak, "the peak holds");
  meterTick(m, 0, 16 + 699);
  assert.equal(m.bars[0].peak, peak, "still held before 700 ms");
  meterTick(m, 0, 16 + 700);
  assert.ok(Math.abs(m.bars[0].peak - (peak - 0.008)) < 1e-12, "then falls 0.008 per frame");
  assert.equal(m.lit, false, "the clip LED is out 600 ms after the clip");
  for (let t = 800; t < 20000; t += 16) meterTick(m, 0, t);
  assert.ok(m.bars[0].peak >= m.bars[0].level && m.bars[0].peak < 1e-6, "the peak never falls below the level");
  assert.ok(Math.abs(m.angle + 48) < 1e-6, "the needle rests at -48 degrees");
  // the clip threshold is -0.1 dB
  const c = meterState();
  meterTick(c, 10 ** (-0.1 / 20), 0);
  assert.equal(c.lit, true);
  meterTick(c, 0, 599);
  assert.equal(c.lit, true);
  meterTick(c, 0, 600);
  assert.equal(c.lit, false);
  const d = meterState();
  meterTick(d, 10 ** (-0.11 / 20), 0);
  assert.equal(d.lit, false);
  // the needle eases a tenth of the way towards -48 + 96 * clamp01((dB + 20) / 23)
  const n = meterState();
  meterTick(n, 10 ** (-8.5 / 20), 0);
  assert.ok(Math.abs(n.angle - (-48 + (-48 + 96 * 0.5 + 48) * 0.1)) < 1e-9);
  assert.equal(readLevel(() => { throw new Error("x"); }), 0);
  assert.equal(readLevel(() => "abc"), 0);
  assert.equal(readLevel(() => NaN), 0);
  assert.equal(readLevel(() => 0.25), 0.25);
});
