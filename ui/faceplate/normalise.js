// Normalised positions 0..1 of numeric values, and the key step in them.

function clamp01(n) {
  return n > 1 ? 1 : n > 0 ? n : 0; // NaN reads as 0
}

function toNorm(p, v) {
  const lo = lowOf(p), hi = highOf(p);
  if (lo === hi) return 0;
  const x = Number(v);
  if (isLogScale(p)) return clamp01(Math.log(x / lo) / Math.log(hi / lo));
  return clamp01((x - lo) / (hi - lo));
}

function fromNorm(p, n) {
  const lo = lowOf(p), hi = highOf(p);
  const t = clamp01(n);
  let x = isLogScale(p) ? lo * Math.pow(hi / lo, t) : lo + (hi - lo) * t;
  const step = stepOf(p);
  if (step > 0) {
    x = lo + Math.round((x - lo) / step) * step;
    x = Number(x.toPrecision(12)); // 0.1 steps land on 0.3, not 0.30000000000000004
  }
  if (p.type === "int") x = Math.round(x);
  return Math.min(Math.max(lo, hi), Math.max(Math.min(lo, hi), x));
}

// The normalised distance one arrow key moves a control.
function unitStep(p, shift) {
  const step = stepOf(p);
  if (p.type === "int" || step > 0) {
    const s = step > 0 ? step : 1;
    return Math.max(0.001, 1 / Math.max(1, Math.abs(highOf(p) - lowOf(p)) / s));
  }
  return shift ? 0.002 : 0.01;
}
