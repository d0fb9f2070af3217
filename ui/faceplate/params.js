// Reading a parameter definition from a package manifest. Every key is
// optional outside input; these helpers give each its default once.

function paramKind(p) {
  return p.type === "enum" ? "enum" : p.type === "bool" ? "bool" : "number";
}

function numOr(x, d) {
  return typeof x === "number" && isFinite(x) ? x : d;
}

function lowOf(p) { return numOr(p.min, 0); }
function highOf(p) { return numOr(p.max, 1); }

// A step only exists above 0: the engine ignores a step of 0 or below, and
// dividing by it would turn every value into NaN.
function stepOf(p) {
  const s = numOr(p.step, 0);
  return s > 0 ? s : 0;
}

function isLogScale(p) {
  return (p.scale === "log" || p.scale === "exp") && lowOf(p) > 0 && highOf(p) > 0;
}

function optionsOf(p) {
  const list = Array.isArray(p.options) ? p.options : Array.isArray(p.values) ? p.values : [];
  return list.map(function (o) {
    if (o !== null && typeof o === "object") {
      const label = o.label !== undefined && o.label !== null ? o.label : o.value;
      return { value: o.value, label: String(label) };
    }
    return { value: o, label: String(o) };
  });
}

function paramName(p) {
  return typeof p.name === "string" && p.name !== "" ? p.name : String(p.id);
}

function clampToRange(p, v) {
  const lo = lowOf(p), hi = highOf(p);
  return Math.min(Math.max(lo, hi), Math.max(Math.min(lo, hi), v));
}

// The value "Reset to default" goes to, and the start value of a parameter
// the host gives none for.
function defaultOf(p) {
  if (p.default !== undefined && p.default !== null) return p.default;
  const kind = paramKind(p);
  if (kind === "bool") return false;
  if (kind === "enum") {
    const opts = optionsOf(p);
    return opts.length ? opts[0].value : "";
  }
  return clampToRange(p, 0);
}
