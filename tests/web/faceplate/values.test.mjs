// The faceplate's pure functions, run in node's vm: value text, typed
// values, normalised positions, card tints, element choice and the layout
// arithmetic.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { loadClassicScript, loadSources } from "../support/classic_script.mjs";
import { faceplateScript, repoRoot } from "../support/paths.mjs";

const { OQFaceplate: F } = loadClassicScript(faceplateScript);
const internal = loadSources(path.join(repoRoot, "ui/faceplate/sources.txt"));
const toNorm = internal("toNorm");
const fromNorm = internal("fromNorm");
const unitStep = internal("unitStep");

test("the script defines exactly its public members and touches no document", () => {
  assert.deepEqual(Object.keys(F).sort(), ["BASES", "accentFor", "autoDisplays", "contrast", "elementFor", "formatValue", "injectStyles", "mountFaceplate", "parseValue", "scopeSkinCss"]);
  assert.deepEqual([...F.BASES], ["orquilo", "arcade", "stainless", "analog", "neon", "paper"]);
});

// The page's column of the value-text table the host's tests run too (the
// DAW's text of the same values follows the engine's own rule).
test("formatValue against the shared value-text table", () => {
  const table = JSON.parse(fs.readFileSync(path.join(repoRoot, "tests/data/value_texts.json"), "utf8"));
  assert.ok(table.cases.length > 0);
  for (const c of table.cases) {
    assert.equal(F.formatValue(Object.assign({ id: "x" }, c.param), c.value), c.page, JSON.stringify(c));
  }
});

test("formatValue", () => {
  const f = (type, unit, extra = {}) => Object.assign({ id: "x", type, unit }, extra);
  const rows = [
    [f("float", "Hz", { max: 20000 }), 4200, "4.2 kHz"],
    [f("float", "hz", { max: 20000 }), 12000, "12 kHz"],
    [f("float", "hz", { max: 20000 }), 10050, "10.1 kHz"],
    [f("float", " Hz ", { max: 20000 }), 99.94, "99.9 Hz"],
    [f("float", "hz", { max: 20000 }), 440, "440 Hz"],
    [f("float", "hz", { min: -20000, max: 20000 }), -4200, "-4.2 kHz"],
    [f("float", "ms", { max: 5000 }), 350, "350 ms"],
    [f("float", "ms", { max: 5000 }), 1600, "1.6 s"],
    [f("float", "ms", { max: 5000 }), 2.5, "2.5 ms"],
    [f("float", "s", { max: 30 }), 1.256, "1.26 s"],
    [f("float", "s", { max: 30 }), 12.34, "12.3 s"],
    [f("float", "dB", { min: -60, max: 12 }), -6, "-6.0 dB"],
    [f("float", "db", { min: -60, max: 12 }), 12, "+12 dB"],
    [f("float", "db", { min: -60, max: 12 }), 0, "0.0 dB"],
    [f("float", "db", { min: -60, max: 12 }), -0.01, "0.0 dB"],
    [f("float", "db", { min: -60, max: 12 }), -24, "-24 dB"],
    [f("float", "%", { max: 100 }), 37.6, "38%"],
    [f("float", "ct", { min: -100, max: 100 }), 12.4, "+12 ct"],
    [f("float", "cents", { min: -100, max: 100 }), -7.6, "-8 ct"],
    [f("float", "st", { min: -24, max: 24 }), 7, "+7 st"],
    [f("float", "semitones", { min: -24, max: 24 }), -2.25, "-2.3 st"],
    [f("float", "x"), 0.5, "0.5 x"],
    [f("float", "°", { max: 360 }), 90, "90°"],
    [f("float", "none", { max: 1 }), 0.125, "0.13"],
    [f("float", "linear", { max: 50 }), 12.34, "12.3"],
    [f("float", undefined, { max: 1000 }), 12.6, "13"],
    [f("float", undefined, { min: -1, max: 1 }), -0.5, "-0.5"],
    [f("int", undefined, { max: 100 }), 12.6, "13"],
    [f("int", "voices", { max: 16 }), 4, "4 voices"],
    [{ id: "root_note", type: "int", min: 0, max: 127 }, 60, "C4"],
    [{ id: "n", name: "Base Note", type: "int", min: 0, max: 127 }, 61, "C#4"],
    [{ id: "NOTE", type: "int" }, 0, "C-1"],
    [{ id: "note", type: "int", min: 0, max: 127 }, 127, "G9"],
    [{ id: "note", type: "int", min: -12, max: 12 }, 3, "3"],
    [{ id: "note", type: "float", min: 0, max: 127 }, 60, "60"],
    [{ id: "b", type: "bool" }, true, "On"],
    [{ id: "b", type: "bool" }, 0, "Off"],
    [{ id: "e", type: "enum", options: [{ value: "saw", label: "Saw" }, { value: "sq" }] }, "saw", "Saw"],
    [{ id: "e", type: "enum", options: [{ value: "saw", label: "Saw" }, { value: "sq" }] }, "sq", "sq"],
    [{ id: "e", type: "enum", values: ["a", "b"] }, "b", "b"],
    [{ id: "e", type: "enum", options: ["a"] }, "zz", "zz"],
    // A mix kept as a fraction reads as a percentage; other fractions and
    // mixes with a unit or another range keep their numbers.
    [{ id: "mix", name: "Mix", type: "float", min: 0, max: 1 }, 1, "100%"],
    [{ id: "wet", type: "float", min: 0, max: 1, unit: "none" }, 0.375, "38%"],
    [{ id: "blend", semantics: ["mix"], min: 0, max: 1 }, 0.5, "50%"],
    [{ id: "mix", type: "float", min: 0, max: 1, unit: "x" }, 0.5, "0.5 x"],
    [{ id: "mix", type: "float", min: 0, max: 2 }, 1, "1"],
    [{ id: "mix", type: "int", min: 0, max: 1 }, 1, "1"],
    [{ id: "level", type: "float", min: 0, max: 1 }, 1, "1"],
  ];
  for (const [p, v, want] of rows) assert.equal(F.formatValue(p, v), want, `${JSON.stringify(p)} at ${v}`);
});

test("parseValue", () => {
  const hz = { id: "f", type: "float", unit: "Hz", min: 20, max: 20000 };
  const ms = { id: "t", type: "float", unit: "ms", min: 0, max: 5000 };
  const s = { id: "t", type: "float", unit: "s", min: 0, max: 10 };
  const pct = { id: "m", type: "float", unit: "%", min: 0, max: 100 };
  const db = { id: "g", type: "float", unit: "dB", min: -60, max: 12 };
  const int = { id: "v", type: "int", min: 1, max: 16 };
  const mix = { id: "mix", name: "Mix", type: "float", min: 0, max: 1 };
  const rows = [
    [hz, "2.4k", 2400], [hz, "2.4 kHz", 2400], [hz, "2,4K", 2400], [hz, "440hz", 440], [hz, "  880  ", 880],
    [hz, "50000", 20000], [hz, "1", 20],
    [ms, "1.2 s", 1200], [ms, "1.2S", 1200], [ms, "350ms", 350], [ms, "12k", 12], [s, "250 ms", 0.25], [s, "2", 2],
    [pct, "40%", 40], [pct, "40", 40], [pct, "140", 100],
    [db, "\u22126", -6], [db, "-6 dB", -6], [db, "+3db", 3], [db, "\u22126,5", -6.5], [db, "-99", -60], [db, "3 st", 3], [db, "3ct", 3],
    [int, "3.6", 4], [int, "99", 16], [int, ".5", 1], [int, "7.", 7],
    [mix, "40%", 0.4], [mix, "75", 0.75], [mix, "100%", 1], [mix, "250", 1],
  ];
  for (const [p, text, want] of rows) assert.equal(F.parseValue(p, text), want, `${text} on ${p.unit}`);
  for (const bad of ["abc", "", "1.2.3", "--1", "12 volts", "k", "1e3", "1 2", "0x10", "\u2212\u22121"]) {
    assert.ok(Number.isNaN(F.parseValue(hz, bad)), bad);
  }
});

test("toNorm and fromNorm", () => {
  const lin = { id: "a", type: "float", min: -12, max: 12 };
  const log = { id: "f", type: "float", min: 20, max: 20000, scale: "log" };
  const logFromZero = { id: "f", type: "float", min: 0, max: 100, scale: "log" };
  const stepped = { id: "s", type: "float", min: 0, max: 1, step: 0.1 };
  const zeroStep = { id: "s", type: "float", min: 0, max: 10, step: 0 };
  const negStep = { id: "s", type: "float", min: 0, max: 10, step: -1 };
  const int = { id: "i", type: "int", min: 0, max: 7 };
  const flat = { id: "q", type: "float", min: 5, max: 5 };
  const reversed = { id: "r", type: "float", min: 10, max: 0 };
  const bare = { id: "b", type: "float" };
  const toRows = [
    [lin, 0, 0.5], [lin, -24, 0], [lin, 99, 1], [log, 20, 0], [log, 20000, 1], [log, 632.455532, 0.5],
    [logFromZero, 25, 0.25], [flat, 5, 0], [flat, 9, 0], [reversed, 2.5, 0.75], [bare, 0.3, 0.3], [lin, NaN, 0],
    [zeroStep, 2.5, 0.25],
  ];
  for (const [p, v, want] of toRows) assert.ok(Math.abs(toNorm(p, v) - want) < 1e-6, `toNorm ${JSON.stringify(p)} ${v}`);
  const fromRows = [
    [lin, 0.5, 0], [lin, -1, -12], [lin, 2, 12], [log, 0.5, 632.455532], [logFromZero, 0.25, 25],
    [stepped, 0.34, 0.3], [stepped, 0.96, 1], [zeroStep, 0.123, 1.23], [negStep, 0.123, 1.23],
    [int, 0.5, 4], [int, 0.44, 3], [flat, 0.7, 5], [reversed, 0.25, 7.5],
  ];
  for (const [p, n, want] of fromRows) {
    const got = fromNorm(p, n);
    assert.ok(Number.isFinite(got) && Math.abs(got - want) < 1e-6, `fromNorm ${JSON.stringify(p)} ${n} gave ${got}`);
  }
  for (const p of [log, logFromZero, lin, int]) {
    for (const n of [0, 0.2, 0.5, 0.9, 1]) assert.ok(Math.abs(toNorm(p, fromNorm(p, n)) - n) < (p === int ? 0.08 : 1e-9));
  }
});

test("the key step: a step at or below 0 is no step", () => {
  const rows = [
    [{ type: "float", min: 0, max: 1 }, false, 0.01],
    [{ type: "float", min: 0, max: 1 }, true, 0.002],
    [{ type: "int", min: 0, max: 10 }, false, 0.1],
    [{ type: "int", min: 0, max: 10, step: 2 }, false, 0.2],
    [{ type: "int", min: 0, max: 100000 }, false, 0.001],
    [{ type: "float", min: 0, max: 10, step: 0.5 }, true, 0.05],
    [{ type: "float", min: 0, max: 10, step: 0 }, false, 0.01],
    [{ type: "float", min: 0, max: 10, step: -1 }, false, 0.01],
    [{ type: "int", min: 0, max: 10, step: -1 }, false, 0.1],
    [{ type: "int", min: 3, max: 3 }, false, 1],
  ];
  for (const [p, shift, want] of rows) assert.ok(Math.abs(unitStep(p, shift) - want) < 1e-12, JSON.stringify(p));
});

test("accentFor", () => {
  const tints = ["#ffb066", "#ffd166", "#4ad1e0", "#ff5d8f", "#9dff3c", "#7cd2ff", "#bdb0ff"];
  const reference = (id) => {
    let h = 0n;
    for (const ch of id) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 4294967296n;
    return tints[Number(h % 7n)];
  };
  assert.equal(F.accentFor(""), "#ffb066");
  assert.equal(F.accentFor("a"), tints[97 % 7]);
  for (const id of ["com.example.pad", "init-saw", "x".repeat(300), "ünïcode-id", "0"]) assert.equal(F.accentFor(id), reference(id), id);
});

test("elementFor", () => {
  const opts = (n) => Array.from({ length: n }, (_, i) => ({ value: i, label: `o${i}` }));
  const rows = [
    [{ id: "b", type: "bool" }, undefined, "B02"],
    [{ id: "b", type: "bool" }, { element: "b03" }, "B03"],
    [{ id: "b", type: "bool" }, { element: "K01" }, "B02"],
    [{ id: "e", type: "enum", options: opts(5) }, undefined, "B06"],
    [{ id: "e", type: "enum", options: opts(6) }, undefined, "S01"],
    [{ id: "e", type: "enum", values: [1, 2, 3, 4, 5, 6] }, undefined, "S01"],
    [{ id: "e", type: "enum", options: opts(6) }, { element: "s05" }, "S05"],
    [{ id: "e", type: "enum", options: opts(3) }, { element: "S03" }, "S03"],
    [{ id: "e", type: "enum", options: opts(3) }, { element: "K01" }, "B06"],
    [{ id: "i", type: "int", min: 0, max: 12 }, undefined, "K03"],
    [{ id: "i", type: "int", min: 0, max: 13 }, undefined, "K01"],
    [{ id: "i", type: "int", min: 0, max: 0 }, undefined, "K01"],
    [{ id: "i", type: "int", max: 4 }, undefined, "K03"],
    [{ id: "f", type: "float", min: 0, max: 1, step: 0.25 }, undefined, "K03"],
    [{ id: "f", type: "float", min: 0, max: 1, step: 0 }, undefined, "K01"],
    [{ id: "f", type: "float", min: -1, max: 1, step: -0.5 }, undefined, "K02"],
    [{ id: "mix", name: "Dry/Wet", type: "float" }, undefined, "L06"],
    [{ id: "a", name: "Dry/Wet", type: "float" }, undefined, "L06"],
    [{ id: "dry_wet", name: "Blend", type: "float" }, undefined, "L06"],
    [{ id: "drywet", name: "Blend", type: "float" }, undefined, "L06"],
    [{ id: "a", name: "Dry Wet", type: "float" }, undefined, "L06"],
    [{ id: "a", name: "dry-wet", type: "float" }, undefined, "L06"],
    [{ id: "a", name: "Wet level", type: "float" }, undefined, "L06"],
    [{ id: "remix", name: "Remix", type: "float" }, undefined, "K01"],
    [{ id: "mixer", name: "Mixer drive", type: "float" }, undefined, "K01"],
    [{ id: "blend", name: "Blend", type: "float", semantics: ["mix"] }, undefined, "L06"],
    [{ id: "g", type: "float", min: -24, max: 24, unit: "dB" }, undefined, "K02"],
    [{ id: "g", type: "float", min: -24, max: 0 }, undefined, "K01"],
    [{ id: "g", type: "float", min: 0, max: 24 }, undefined, "K01"],
    [{ id: "g", type: "int", min: -3, max: 3 }, undefined, "K03"],
    [{ id: "g", type: "int", min: -30, max: 30 }, undefined, "K02"],
    [{ id: "c", type: "float" }, { element: "b06" }, "K01"],
    [{ id: "c", type: "float" }, { element: "l01" }, "L01"],
    [{ id: "c", type: "float" }, { element: "n01" }, "N01"],
    [{ id: "c", type: "float" }, { element: "Q99" }, "K01"],
    [{ id: "c", type: "float" }, { element: 5 }, "K01"],
    [{ id: "c", type: "float" }, "K04", "K01"],
    [{ id: "c", type: "float" }, { element: "k04", size: "l" }, "K04"],
  ];
  for (const [p, hint, want] of rows) assert.equal(F.elementFor(p, hint), want, `${JSON.stringify(p)} ${JSON.stringify(hint)}`);
});

test("balanced columns and cyclic preset steps", () => {
  const cols = internal("balancedColumns");
  // n panels, body width, padding, minimum, gap -> columns
  const rows = [
    [6, 1150, 36, 200, 14, 3], [5, 1150, 36, 200, 14, 5], [4, 1150, 36, 200, 14, 4], [7, 1150, 36, 200, 14, 4],
    [6, 700, 36, 200, 14, 3], [4, 700, 36, 200, 14, 2], [1, 1150, 36, 200, 14, 1], [3, 100, 36, 200, 14, 1],
    [0, 900, 36, 200, 14, 1], [8, 1150, 36, 200, 14, 4], [9, 1150, 36, 200, 14, 5],
  ];
  for (const [n, w, pad, min, gap, want] of rows) assert.equal(cols(n, w, pad, min, gap), want, `${n} panels in ${w}px`);
  const step = internal("presetStep");
  assert.deepEqual([step(4, -1, 1), step(4, -1, -1), step(4, 3, 1), step(4, 0, -1), step(1, -1, -1), step(0, -1, 1)], [0, 3, 0, 3, 0, -1]);
});
