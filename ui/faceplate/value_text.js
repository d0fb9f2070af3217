// Value text: how a real value reads on the faceplate, and how typed text
// turns back into a real value.
//
// The faceplate's text is deliberately not the DAW's (the engine's
// oq_param_format, "2.50 kHz" for the same 2500 Hz): the page trims for a
// small label and changes units (ms to s, signed dB), while the DAW keeps
// fixed decimals and the manifest's unit for its lists and typed values. One
// table of cases (tests/data/value_texts.json) holds both texts and runs
// against both.

const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

// x with d decimals, trailing zeros removed.
function trimNum(x, d) {
  let t = Number(x).toFixed(d);
  if (t.indexOf(".") >= 0) t = t.replace(/0+$/, "").replace(/\.$/, "");
  return t === "-0" ? "0" : t;
}

function isNoteParam(p) {
  const words = (String(p.id) + " " + (p.name || "")).toLowerCase();
  return p.type === "int" && words.indexOf("note") >= 0 && numOr(p.min, 0) >= 0 && numOr(p.max, 127) <= 127;
}

function unitOf(p) { return typeof p.unit === "string" ? p.unit.trim().toLowerCase() : ""; }

// A dry/wet mix kept as a fraction (0 to 1, no unit) reads and is typed as
// a percentage, like every other mix: "Mix 1" says nothing a musician uses.
function isFractionMix(p) {
  const unit = unitOf(p);
  return paramKind(p) === "number" && p.type !== "int" && (unit === "" || unit === "none" || unit === "linear") &&
    lowOf(p) === 0 && highOf(p) === 1 && isMixParam(p);
}

function formatValue(p, v) {
  if (p.type === "bool") return v ? "On" : "Off";
  if (p.type === "enum") {
    const opts = optionsOf(p);
    for (let i = 0; i < opts.length; i++) if (opts[i].value === v) return opts[i].label;
    return String(v);
  }
  const x = Number(v);
  if (isNoteParam(p)) {
    const n = Math.round(x);
    return NOTE_NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }
  if (isFractionMix(p)) return Math.round(x * 100) + "%";
  const unitText = typeof p.unit === "string" ? p.unit.trim() : "";
  const unit = unitText.toLowerCase();
  const plus = x > 0 ? "+" : "";
  switch (unit) {
    case "hz":
      return Math.abs(x) >= 1000 ? trimNum(x / 1000, x >= 10000 ? 1 : 2) + " kHz" : trimNum(x, x < 100 ? 1 : 0) + " Hz";
    case "ms":
      return Math.abs(x) >= 1000 ? trimNum(x / 1000, 2) + " s" : trimNum(x, x < 10 ? 1 : 0) + " ms";
    case "s":
      return trimNum(x, x < 10 ? 2 : 1) + " s";
    case "db": {
      const t = x.toFixed(Math.abs(x) < 10 ? 1 : 0);
      return plus + (/^-0(\.0)?$/.test(t) ? t.slice(1) : t) + " dB";
    }
    case "%":
      return Math.round(x) + "%";
    case "ct": case "cents":
      return plus + Math.round(x) + " ct";
    case "st": case "semitones":
      return plus + trimNum(x, 1) + " st";
  }
  let num;
  if (p.type === "int") num = String(Math.round(x) || 0);
  else {
    const range = Math.abs(highOf(p) - lowOf(p));
    num = trimNum(x, range <= 2 ? 2 : range <= 60 ? 1 : 0);
  }
  if (unit === "" || unit === "none" || unit === "linear") return num;
  return /^[a-z]/i.test(unitText) ? num + " " + unitText : num + unitText;
}

const TYPED_VALUE = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*(khz|hz|ms|db|st|ct|k|s|%)?$/i;

function parseValue(p, text) {
  const t = String(text).trim().replace(",", ".").replace("\u2212", "-");
  const m = TYPED_VALUE.exec(t);
  if (!m) return NaN;
  let v = parseFloat(m[1]);
  const suffix = (m[2] || "").toLowerCase();
  const unit = unitOf(p);
  if (isFractionMix(p)) v /= 100;
  else if ((suffix === "k" || suffix === "khz") && unit === "hz") v *= 1000;
  else if (suffix === "s" && unit === "ms") v *= 1000;
  else if (suffix === "ms" && unit === "s") v /= 1000;
  v = clampToRange(p, v);
  return p.type === "int" ? Math.round(v) : v;
}
