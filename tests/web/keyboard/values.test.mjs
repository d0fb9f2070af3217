// The keyboard's pure parts in node's vm: the shown range, the default
// computer-keyboard octave, key geometry and the hit test's velocity.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadClassicScript, loadSources } from "../support/classic_script.mjs";
import { keyboardScript, keyboardSources } from "../support/paths.mjs";

const get = loadSources(keyboardSources);
const normaliseRange = get("normaliseRange");
const defaultBase = get("defaultBase");
const keyLayout = get("keyLayout");
const hitTest = get("hitTest");
const noteName = get("noteName");
const themeVars = get("themeVars");
const isEditableTarget = get("isEditableTarget");
const keyCodeOf = get("keyCodeOf");
const plain = (v) => JSON.parse(JSON.stringify(v));

test("the built script defines OQKeyboard without a document", () => {
  const ctx = loadClassicScript(keyboardScript);
  assert.deepEqual(Object.keys(ctx.OQKeyboard), ["mountKeyboard"]);
  for (const host of [undefined, null, {}, "div", { nodeType: 3 }]) {
    assert.throws(() => ctx.OQKeyboard.mountKeyboard(host, {}), { message: "OQKeyboard.mountKeyboard: host element required" });
  }
});

test("note names", () => {
  for (const [n, name] of [[60, "C4"], [36, "C2"], [0, "C-1"], [61, "C#4"], [127, "G9"], [95, "B6"], [94, "A#6"]]) {
    assert.equal(noteName(n), name, String(n));
  }
});

test("range normalisation", () => {
  const rows = [
    [[36, 96], [36, 96]],
    [[37, 96], [36, 96], "a black low moves down"],
    [[36, 95], [36, 95], "B6 is white and stays"],
    [[36, 94], [36, 95], "a black high moves up"],
    [[60, 65], [60, 72], "a span under an octave widens upwards"],
    [[120, 125], [115, 127], "widening stops at 127, then reaches down"],
    [[96, 36], [36, 96], "swapped bounds"],
    [[65, 60], [60, 72], "swapped and narrow"],
    [[-20, 300], [0, 127], "out of range"],
    [[-5, 3], [0, 12]],
    [[200, 200], [115, 127]],
    [["60", null], [36, 96], "non-numbers take the defaults"],
    [[NaN, undefined], [36, 96]],
    [[undefined, 50], [36, 50], "one default"],
    [[47.6, 83.4], [48, 83], "rounded first"],
    [[61.4, 62], [60, 74], "61 widened to 61..73, then both black ends move out"],
  ];
  for (const [[lo, hi], want, why] of rows) {
    assert.deepEqual(plain(normaliseRange(lo, hi)), { low: want[0], high: want[1] }, `${lo}..${hi} ${why || ""}`);
  }
});

test("default computer-keyboard octave", () => {
  for (const [lo, hi, want] of [[36, 96, 60], [60, 72, 60], [48, 71, 48], [61, 84, 72], [0, 12, 0], [115, 127, 120], [73, 127, 84]]) {
    assert.equal(defaultBase(lo, hi), want, `${lo}..${hi}`);
  }
});

test("key geometry: white keys by index, black keys 0.6 wide with offsets by pitch class", () => {
  const l = keyLayout(60, 72); // C4..C5: 8 white keys
  assert.equal(l.count, 8);
  assert.deepEqual(plain(l.whites.map((w) => w.note)), [60, 62, 64, 65, 67, 69, 71, 72]);
  l.whites.forEach((w, i) => { assert.equal(w.left, i / 8); assert.equal(w.width, 1 / 8); });
  const centres = Object.fromEntries(l.blacks.map((b) => [b.note, (b.left + b.width / 2) * 8]));
  const want = { 61: 1 - 0.12, 63: 2 + 0.12, 66: 4 - 0.15, 68: 5, 70: 6 + 0.15 };
  assert.deepEqual(Object.keys(centres).map(Number), [61, 63, 66, 68, 70]);
  for (const n in want) assert.ok(Math.abs(centres[n] - want[n]) < 1e-9, `centre of ${n}`);
  for (const b of l.blacks) assert.ok(Math.abs(b.width - 0.6 / 8) < 1e-12);
  assert.equal(keyLayout(36, 96).count, 36);
});

test("hit test: black keys in the top 62 %, velocity 20 at the top to 127 at the front edge", () => {
  const l = keyLayout(60, 72);
  const W = 800, H = 100; // white keys 100 px, black keys 60 px wide and 62 px deep
  const rows = [
    // x, y → note, velocity
    [50, 0, 60, 20, "white key at its top"],
    [50, 100, 60, 127, "white key at its front edge"],
    [50, 50, 60, Math.round(20 + 107 * 0.5)],
    [50, 500, 60, 127, "below the area clamps to the front edge"],
    [50, -40, 60, 20, "above the area clamps to the top"],
    [88, 0, 61, 20, "C#4 at its top"],
    [88, 61.999, 61, 127, "C#4 at its front edge"],
    [88, 31, 61, Math.round(20 + 107 * 0.5)],
    [88, 62, 60, Math.round(20 + 107 * 0.62), "below the black key: the white key under x"],
    [108, 62, 62, Math.round(20 + 107 * 0.62), "below the black key, right of the boundary"],
    [100 - 0.12 * 100 - 29.9, 10, 61, Math.round(20 + 107 * 10 / 62), "left edge of C#4 (moved left by 0.12)"],
    [100 - 0.12 * 100 - 30.1, 10, 60, Math.round(20 + 107 * 0.1), "just left of it"],
    [100 - 0.12 * 100 + 30.1, 10, 62, Math.round(20 + 107 * 0.1), "just right of it"],
    [500, 20, 68, Math.round(20 + 107 * 20 / 62), "G#4 centred on its boundary"],
    [799.9, 99.9, 72, Math.round(20 + 107 * 0.999), "last white key"],
  ];
  for (const [x, y, note, velocity, why] of rows) {
    assert.deepEqual(plain(hitTest(l, x, y, W, H)), { note, velocity }, `${x},${y} ${why || ""}`);
  }
  for (const x of [-0.5, 800, 900]) assert.equal(hitTest(l, x, 50, W, H), null, `outside at ${x}`);
});

test("theme values that could close a declaration are ignored", () => {
  const t = themeVars({ white: "#fff", black: "red;background:url(x)", bar: "a{b", line: "}", radius: 5, accent: "#f00", font: "\"Foo\", serif", ink: {} });
  assert.deepEqual(plain(t), { vars: { "--oqkb-white": "#fff", "--oqkb-radius": "5", "--oqkb-font": "\"Foo\", serif" }, accent: "#f00" });
  assert.deepEqual(plain(themeVars({ accent: "x;y" })), { vars: {}, accent: null });
  assert.deepEqual(plain(themeVars(null)), { vars: {}, accent: null });
});

test("editable targets and key codes", () => {
  const input = (type) => ({ tagName: "INPUT", type });
  const rows = [
    [input("text"), true], [input("search"), true], [input("number"), true], [input("password"), true], [input(""), true],
    [input("button"), false], [input("checkbox"), false], [input("radio"), false], [input("range"), false],
    [input("submit"), false], [input("reset"), false], [input("color"), false], [input("file"), false], [input("image"), false],
    [{ tagName: "TEXTAREA" }, true], [{ tagName: "SELECT" }, true], [{ tagName: "DIV", isContentEditable: true }, true],
    [{ tagName: "DIV" }, false], [{ tagName: "BUTTON" }, false], [null, false],
  ];
  for (const [t, want] of rows) assert.equal(isEditableTarget(t), want, JSON.stringify(t));
  assert.equal(keyCodeOf({ code: "KeyA", key: "q" }), "KeyA");
  assert.equal(keyCodeOf({ code: "", key: "a" }), "KeyA");
  assert.equal(keyCodeOf({ key: "z" }), "KeyZ");
});
