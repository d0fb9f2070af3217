// Colours as the skin rules judge them: hex (3, 4, 6 or 8 digits) and
// rgb()/rgba() parse; anything else (names, gradients, var() left over) does
// not, and is not judged.

function parseColour(text) {
  if (typeof text !== "string") return null;
  const t = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(t);
  if (m) {
    let hex = m[1];
    if (hex.length <= 4) hex = hex.split("").map(function (c) { return c + c; }).join("");
    return {
      r: parseInt(hex.slice(0, 2), 16), g: parseInt(hex.slice(2, 4), 16), b: parseInt(hex.slice(4, 6), 16),
      a: hex.length === 8 ? parseInt(hex.slice(6, 8), 16) / 255 : 1,
    };
  }
  m = /^rgba?\(([^()]*)\)$/.exec(t);
  if (!m) return null;
  const parts = m[1].split(/[\s,\/]+/).filter(function (s) { return s !== ""; });
  if (parts.length !== 3 && parts.length !== 4) return null;
  const nums = [];
  for (let i = 0; i < parts.length; i++) {
    const pm = /^(-?(?:\d+\.?\d*|\.\d+))(%?)$/.exec(parts[i]);
    if (!pm) return null;
    let n = parseFloat(pm[1]);
    if (pm[2]) n = i < 3 ? n * 2.55 : n / 100;
    nums.push(n);
  }
  const ch = function (n) { return Math.max(0, Math.min(255, n)); };
  return { r: ch(nums[0]), g: ch(nums[1]), b: ch(nums[2]), a: nums.length === 4 ? Math.max(0, Math.min(1, nums[3])) : 1 };
}

function linearChannel(c) {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
}

function relativeLuminance(c) {
  return 0.2126 * linearChannel(c.r) + 0.7152 * linearChannel(c.g) + 0.0722 * linearChannel(c.b);
}

// WCAG 2 contrast ratio of two colours {r, g, b} (0..255), 1..21.
function contrast(a, b) {
  const la = relativeLuminance(a), lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// Hue in degrees (0..360) and HSV saturation (0..1).
function hueSat(c) {
  const r = c.r / 255, g = c.g / 255, b = c.b / 255;
  const max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min;
  let hue = 0;
  if (d > 0) {
    if (max === r) hue = 60 * (((g - b) / d) % 6);
    else if (max === g) hue = 60 * ((b - r) / d + 2);
    else hue = 60 * ((r - g) / d + 4);
  }
  if (hue < 0) hue += 360;
  return { h: hue, s: max > 0 ? d / max : 0 };
}
