// Translating an old-format ("skin": 1, or "palette"/"knob" without "skin")
// skin into the current format, plus its hero list and group order.

const OLD_COLOUR = /^(#[0-9a-f]{3,4}|#[0-9a-f]{6}|#[0-9a-f]{8}|(rgba?|hsla?)\([0-9.,%\s\/a-z+-]*\)|transparent)$/i;

function oldColour(v) {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return OLD_COLOUR.test(t) && checkToken(t) !== null ? t : null;
}

function isOldSkin(j) {
  return j.skin === 1 || (j.skin === undefined && (j.palette !== undefined || j.knob !== undefined));
}

function clampPx(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v)) + "px";
}

const OLD_KNOB_STYLES = { ring: "disc", pixel: "pixel", facet: "faceted", led: "led", dial: "skirted" };
const OLD_OVERLAYS = { scanlines: "scanlines", grain: "grain", brushed: "brushed", grid: "brackets" };

function translateOldSkin(j) {
  const out = { skin: 2, base: "orquilo" }, tokens = {};
  const pal = isPlainObject(j.palette) ? j.palette : {};
  const set = function (names, v) { if (v !== null) names.forEach(function (n) { tokens[n] = v; }); };
  const bg = oldColour(pal.bg), panel = oldColour(pal.panel);
  set(["chassis-bg", "surface-solid", "bg"], bg);
  set(["screen", "surface-2"], panel);
  if (bg !== null) {
    const c = parseColour(bg);
    tokens.surface = c && relativeLuminance(c) > 0.35 ? "rgba(0,0,0,.05)" : "rgba(255,255,255,.035)";
  }
  const panelC = panel !== null ? parseColour(panel) : null;
  if (panelC) {
    let best = null, bestRatio = -1, first = null;
    [oldColour(pal.text), oldColour(pal.dim), oldColour(pal.accent), "#ffffff", "#0b0b0d"].forEach(function (cand) {
      const c = cand !== null ? parseColour(cand) : null;
      if (!c) return;
      const r = contrast(c, panelC);
      if (first === null && r >= 4.5) first = cand;
      if (r > bestRatio) { bestRatio = r; best = cand; }
    });
    tokens["screen-ink"] = first !== null ? first : best;
  }
  set(["line", "line-strong"], oldColour(pal.line));
  set(["ink", "header-ink"], oldColour(pal.text));
  set(["ink-2", "ink-3"], oldColour(pal.dim));
  set(["accent"], oldColour(pal.accent));
  set(["btn-on-bg", "seg-on-bg"], oldColour(pal.on));
  set(["btn-on-ink", "seg-on-ink"], oldColour(pal.onText));
  set(["tip-bg"], oldColour(pal.popover));
  set(["focus"], oldColour(pal.focus));
  const onLine = oldColour(pal.onLine);
  if (onLine !== null) tokens["btn-on-border"] = "1px solid " + onLine;

  const shape = isPlainObject(j.shape) ? j.shape : {};
  if (typeof shape.radius === "number" && isFinite(shape.radius)) tokens["radius-chassis"] = clampPx(shape.radius, 0, 32);
  if (typeof shape.controlRadius === "number" && isFinite(shape.controlRadius)) {
    tokens["radius-ctl"] = clampPx(shape.controlRadius, 0, 20);
    tokens["radius-panel"] = clampPx(shape.controlRadius + 4, 0, 24);
  }
  const corner = typeof shape.corner === "string" ? shape.corner.toLowerCase() : "";
  if (corner === "chamfer") out.shape = "chamfer";
  else if (corner === "square") out.shape = "sharp";

  const knob = isPlainObject(j.knob) ? j.knob : {};
  set(["arc-track"], oldColour(knob.track));
  set(["pointer-color"], oldColour(knob.pointer));
  set(["knob-body"], oldColour(knob.cap));
  const ks = typeof knob.style === "string" ? OLD_KNOB_STYLES[knob.style.toLowerCase()] : undefined;
  if (typeof ks === "string") out.knob = ks;

  const ov = typeof j.overlay === "string" ? OLD_OVERLAYS[j.overlay.toLowerCase()] : undefined;
  if (typeof ov === "string") out.texture = [ov];
  const title = isPlainObject(j.title) ? j.title : {};
  if (typeof title.case === "string" && title.case.toLowerCase() === "none") tokens["wordmark-case"] = "none";
  if (title.glow === true) out.glow = true;

  const f = isPlainObject(j.fonts) ? j.fonts : {};
  const fonts = { families: {} };
  if (typeof f.display === "string") {
    fonts.families["oqskin-display"] = f.display;
    fonts.display = "oqskin-display";
    if (f.labels !== false) fonts.label = "oqskin-display";
  }
  if (typeof f.body === "string") {
    fonts.families["oqskin-body"] = f.body;
    fonts.body = "oqskin-body";
    fonts.value = "oqskin-body";
  }
  if (f.scale !== undefined) fonts.scale = f.scale;
  out.fonts = fonts;
  out.tokens = tokens;
  ["name", "background", "pixelated"].forEach(function (k) { if (j[k] !== undefined) out[k] = j[k]; });

  const layout = isPlainObject(j.layout) ? j.layout : {};
  const hero = Array.isArray(layout.hero) ? layout.hero.filter(function (x) { return typeof x === "string"; }).slice(0, 4) : [];
  const order = Array.isArray(layout.order) ? layout.order.filter(function (x) { return typeof x === "string"; }) : null;
  return { json: out, hero: hero, order: order };
}
