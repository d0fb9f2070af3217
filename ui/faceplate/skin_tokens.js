// The design tokens a skin may set, and the check every skin-supplied token
// value passes: a kept value can neither leave its declaration nor fetch.

const DESIGN_TOKENS = Object.freeze([
  "bg", "bg-art", "stage-ink", "stage-ink-2", "chassis-bg", "header-bg", "header-ink", "surface", "surface-solid",
  "surface-2", "screen", "screen-ink", "screen-grid", "screen-txt", "line", "line-strong", "ink", "ink-2", "ink-3",
  "accent", "accent-ink", "accent-2", "accent-surface", "cta", "cta-ink", "cta-border", "ai", "ai-ink", "mod", "ok",
  "warn", "clip", "eq-curve", "curve-fill", "spectrum", "value-active", "focus",
  "radius-chassis", "radius-panel", "radius-ctl", "border-w", "chip-radius", "radius-prompt", "round-radius",
  "switch-radius", "track-radius", "step-radius", "key-radius", "chassis-clip", "panel-clip", "ctl-clip",
  "shadow-chassis", "shadow-panel", "shadow-ctl", "blur",
  "font-display", "font-label", "font-value", "font-body", "body-size", "wordmark-size", "wordmark-weight",
  "wordmark-track", "wordmark-case", "wordmark-color", "headline-size", "headline-weight", "headline-case",
  "headline-track", "label-size", "label-weight", "label-case", "label-track", "section-size", "section-case",
  "section-track", "value-size", "value-weight", "card-title-size", "tip-size",
  "knob-body", "knob-border", "knob-radius", "knob-clip", "body-inset", "knob-shadow", "pointer-color", "pointer-w",
  "pointer-h", "pointer-top", "pointer-radius", "pointer-glow", "arc-w", "arc-track", "arc-value", "arc-cap",
  "arc-glow", "arc-seg", "arc-seg-color", "ticks-opacity", "tick-color",
  "fader-track", "fader-fill", "track-w", "cap-bg", "cap-border", "cap-radius", "cap-line", "cap-shadow",
  "meter-bg", "meter-grad", "meter-seg", "meter-seg-opacity", "meter-radius", "pk-color", "gr-color", "vu-face",
  "vu-ink", "vu-needle", "vu-red",
  "btn-bg", "btn-ink", "btn-border", "btn-on-bg", "btn-on-ink", "btn-on-border", "seg-on-bg", "seg-on-ink",
  "step-on", "led-on", "led-off", "led-glow", "pad-bg", "pad-hit", "key-white", "key-black", "key-line", "key-down",
  "tip-bg", "tip-ink",
  "ease", "dur", "icon-stroke", "icon-cap", "icon-join", "screw-display", "lightbar-display", "grid-display", "scan-display",
]);

const TOKEN_MAX = 600;
const TOKEN_CHARS = /^[A-Za-z0-9_\s"'\-#%(),.\/:+*]+$/;
const TOKEN_BANNED = /url\s*\(|expression|javascript|image-set|@|\\/i;

// The token's name without a leading "--", or null when it is not a design token.
function tokenName(name) {
  if (typeof name !== "string") return null;
  const n = name.indexOf("--") === 0 ? name.slice(2) : name;
  return DESIGN_TOKENS.indexOf(n) >= 0 ? n : null;
}

// The value as a declaration may carry it, or null when it must be dropped.
function checkToken(value) {
  let t;
  if (typeof value === "number") {
    if (!isFinite(value)) return null;
    t = String(value);
  } else if (typeof value === "string") t = value.trim();
  else return null;
  if (t.length < 1 || t.length > TOKEN_MAX) return null;
  if (!TOKEN_CHARS.test(t) || TOKEN_BANNED.test(t)) return null;
  let depth = 0;
  for (let i = 0; i < t.length; i++) {
    if (t.charAt(i) === "(") depth++;
    else if (t.charAt(i) === ")" && --depth < 0) return null;
  }
  return depth === 0 ? t : null;
}

// "--name: value !important" for every valid entry of a token object, in order.
function tokenDecls(obj) {
  const out = [];
  if (!isPlainObject(obj)) return out;
  Object.keys(obj).forEach(function (k) {
    const n = tokenName(k), v = n ? checkToken(obj[k]) : null;
    if (n && v !== null) out.push("--" + n + ": " + v + " !important");
  });
  return out;
}
