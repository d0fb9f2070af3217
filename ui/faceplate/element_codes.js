// Which element a parameter gets: a layout hint when it is allowed for the
// parameter's kind, otherwise a choice made from the parameter itself.

const CODES_BY_KIND = {
  number: ["K01", "K02", "K03", "K04", "K05", "K07", "L01", "L02", "L03", "L05", "L06", "N01", "S03"],
  enum: ["B06", "S01", "S03", "S05", "B07"],
  bool: ["B02", "B03", "B08"],
};

const KNOB_SIZES = ["xs", "s", "m", "l", "xl", "hero"];
const HORIZONTAL_CODES = ["L02", "L03", "L05", "L06"];

// "mix", "wet" or "dry wet" standing alone between start/end, spaces and underscores.
const MIX_WORD = /(^|[ _])(mix|wet|dry[ _/-]?wet)(?=$|[ _])/;

function isMixParam(p) {
  if (Array.isArray(p.semantics) && p.semantics.indexOf("mix") >= 0) return true;
  return MIX_WORD.test((String(p.id) + " " + (p.name || "")).toLowerCase());
}

// Positions a stepped control has between its ends (99: not stepped).
function stepCount(p) {
  if (p.type === "int") return Math.round(numOr(p.max, 0) - numOr(p.min, 0));
  const step = stepOf(p);
  if (step > 0) return Math.round((highOf(p) - lowOf(p)) / step);
  return 99;
}

function isBipolar(p) {
  return paramKind(p) === "number" && numOr(p.min, 0) < 0 && numOr(p.max, 0) > 0;
}

function elementFor(p, hint) {
  const kind = paramKind(p);
  if (hint && typeof hint === "object" && typeof hint.element === "string") {
    const code = hint.element.toUpperCase();
    if (CODES_BY_KIND[kind].indexOf(code) >= 0) return code;
  }
  if (kind === "bool") return "B02";
  if (kind === "enum") return optionsOf(p).length <= 5 ? "B06" : "S01";
  if (isMixParam(p)) return "L06";
  const steps = stepCount(p);
  if (steps >= 1 && steps <= 12) return "K03";
  if (isBipolar(p)) return "K02";
  return "K01";
}

function hintSize(hint) {
  if (!hint || typeof hint !== "object" || typeof hint.size !== "string") return "";
  const s = hint.size.toLowerCase();
  return KNOB_SIZES.indexOf(s) >= 0 ? s : "";
}
