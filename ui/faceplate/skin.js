// Applying a package's skin on top of the built-in tokens: base and
// dimensions as data attributes on the root, then one style element with the
// skin's fonts, tokens, element-family overrides, background art and its
// scoped style sheet. The skin's rules live in the cascade layer "oq-skin";
// the rules applied after it live in "oq-rules", declared first, so that
// whatever specificity a skin sheet uses, the rules' important declarations
// win over the skin's.

const LAYER_ORDER = "@layer oq-rules, oq-skin;";

const DIMENSIONS = {
  knob: ["disc", "skirted", "faceted", "pixel", "led", "ink", "dome"],
  meter: ["bar", "led", "needle", "pixel", "lightbar", "hatched"],
  motion: ["smooth", "stepped", "mechanical", "bouncy", "instant"],
  lighting: ["none", "soft", "neon", "backlit", "crt"],
  shape: ["round", "pill", "sharp", "chamfer", "pixel", "wobble"],
};
const TEXTURES = ["grain", "brushed", "scanlines", "ruled", "wood", "screws", "lightbar", "brackets", "horizon"];

const BASE_FAMILIES = {
  orquilo: { knob: "disc", meter: "bar", motion: "smooth", lighting: "soft", shape: "round", texture: [] },
  arcade: { knob: "pixel", meter: "pixel", motion: "stepped", lighting: "none", shape: "pixel", texture: ["scanlines"] },
  stainless: { knob: "faceted", meter: "lightbar", motion: "smooth", lighting: "soft", shape: "chamfer", texture: ["brushed", "lightbar"] },
  analog: { knob: "skirted", meter: "needle", motion: "mechanical", lighting: "backlit", shape: "sharp", texture: ["screws", "wood"] },
  neon: { knob: "dome", meter: "led", motion: "bouncy", lighting: "neon", shape: "round", texture: ["horizon"] },
  paper: { knob: "ink", meter: "hatched", motion: "bouncy", lighting: "none", shape: "wobble", texture: ["ruled"] },
};

// The six sizes a font scale multiplies, per base (the default set first).
const SCALED_SIZES = ["label-size", "value-size", "section-size", "wordmark-size", "body-size", "tip-size"];
const BASE_SIZES = {
  orquilo: { "label-size": "11.5px", "value-size": "12px", "section-size": "10.5px", "wordmark-size": "20px", "body-size": "14px", "tip-size": "12px" },
  arcade: { "label-size": "8px", "value-size": "19px", "section-size": "9px", "wordmark-size": "16px", "body-size": "12px" },
  stainless: { "label-size": "11px", "value-size": "14px", "wordmark-size": "17px" },
  analog: { "label-size": "10.5px", "value-size": "11.5px", "wordmark-size": "22px" },
  neon: { "label-size": "8.5px", "value-size": "11px", "wordmark-size": "22px" },
  paper: { "label-size": "14px", "value-size": "15px", "wordmark-size": "28px" },
};

const ELEMENT_FAMILIES = [
  ["knobs", [".oq-knob"]], ["sliders", [".oq-fader", ".oq-slider", ".oq-vbar"]], ["buttons", [".oq-btn", ".oq-seg", ".oq-flip"]],
  ["selectors", [".oq-dd", ".oq-preset", ".oq-stepper"]], ["meters", [".oq-meters", ".oq-vu", ".oqfp-meter"]],
  ["displays", [".oq-screen", ".oq-xy"]], ["panels", [".oq-panel"]], ["header", [".oq-header"]], ["footer", [".oq-footer"]],
  ["chassis", [".oq-chassis"]],
];

const FONT_FAMILY_NAME = /^[A-Za-z0-9_ .-]{1,40}$/;
const FONT_ROLES = ["display", "label", "value", "body"];
const PAGE_FONT = "OQ Manrope";

let skinCounter = 0;

function pickOption(v, list) {
  if (typeof v !== "string") return null;
  const t = v.trim().toLowerCase();
  return list.indexOf(t) >= 0 ? t : null;
}

function fontScale(v) {
  return typeof v === "number" && isFinite(v) ? Math.min(1.4, Math.max(0.7, v)) : 1;
}

function fontRules(fonts, sid, assets) {
  const faces = [], tokens = [], valid = {};
  const families = isPlainObject(fonts.families) ? fonts.families : {};
  Object.keys(families).forEach(function (name) {
    const url = assetUrl(assets, families[name]);
    if (!url || !FONT_FAMILY_NAME.test(name)) return;
    valid[name] = true;
    faces.push('@font-face { font-family: "' + name + "-" + sid + '"; src: url("' + url + '"); font-display: block; }');
    // The plain name lets a base's own font stack find the face; the page
    // font keeps its own faces whatever a package names.
    if (name.trim().toLowerCase() !== PAGE_FONT.toLowerCase()) {
      faces.push('@font-face { font-family: "' + name + '"; src: url("' + url + '"); font-display: block; }');
    }
  });
  FONT_ROLES.forEach(function (role) {
    const fam = fonts[role];
    if (typeof fam === "string" && valid[fam]) {
      tokens.push("--font-" + role + ': "' + fam + "-" + sid + '", "' + PAGE_FONT + '", sans-serif !important');
    }
  });
  return { faces: faces, tokens: tokens };
}

function backgroundRule(bg, pixelated, scope, assets) {
  const url = assetUrl(assets, bg.image);
  if (!url) return null;
  const fit = typeof bg.fit === "string" ? bg.fit.toLowerCase() : "";
  const tile = typeof bg.tile === "number" && isFinite(bg.tile) ? Math.min(1024, Math.max(8, bg.tile)) : 128;
  const position = pickOption(bg.position, ["top", "bottom", "left", "right", "center"]) || "center";
  const opacity = typeof bg.opacity === "number" && isFinite(bg.opacity) ? Math.min(1, Math.max(0, bg.opacity)) : 1;
  const decls = [
    "display: block", 'background-image: url("' + url + '")', "background-position: " + position,
    "background-size: " + (fit === "tile" ? tile + "px " + tile + "px" : fit === "contain" ? "contain" : "cover"),
    "background-repeat: " + (fit === "tile" ? "repeat" : "no-repeat"), "opacity: " + opacity,
  ];
  if (pixelated) decls.push("image-rendering: pixelated");
  return scope + " .oq-art { " + decls.map(function (d) { return d + " !important"; }).join("; ") + " }";
}

// Returns {id, styles, name, hero, order}; hero and order only for an old-format skin.
function applySkin(root, skin) {
  const s = isPlainObject(skin) ? skin : {};
  let j = isPlainObject(s.json) ? s.json : {};
  let hero = null, order = null;
  const old = isOldSkin(j);
  if (old) {
    const t = translateOldSkin(j);
    j = t.json;
    hero = t.hero;
    order = t.order;
  }
  const assets = isPlainObject(s.assets) ? s.assets : {};
  const sid = "s" + (++skinCounter);
  const base = pickOption(j.base, BASES) || "orquilo";
  root.setAttribute("data-skin", sid);
  root.setAttribute("data-base", base);

  const fam = BASE_FAMILIES[base];
  const dims = {};
  Object.keys(DIMENSIONS).forEach(function (d) {
    const v = pickOption(j[d], DIMENSIONS[d]);
    dims[d] = v || fam[d];
    if (v) root.setAttribute("data-" + d, v);
  });
  if (!root.hasAttribute("data-meter") && dims.meter === "needle") root.setAttribute("data-meter", "needle");
  const tex = Array.isArray(j.texture) ? j.texture.map(function (t) { return pickOption(t, TEXTURES); })
    .filter(function (t, i, a) { return t !== null && a.indexOf(t) === i; }) : fam.texture;
  root.setAttribute("data-tex", tex.join(" "));
  if (j.glow === true) root.classList.add("oq-title-glow");

  const scope = '.oqfp[data-skin="' + sid + '"]';
  const rules = [];
  const fonts = fontRules(isPlainObject(j.fonts) ? j.fonts : {}, sid, assets);
  const rootDecls = tokenDecls(j.tokens).concat(fonts.tokens);
  const scale = fontScale(isPlainObject(j.fonts) ? j.fonts.scale : undefined);
  if (scale !== 1) {
    SCALED_SIZES.forEach(function (n) {
      const d = BASE_SIZES[base][n] || BASE_SIZES.orquilo[n] || "12px";
      rootDecls.push("--" + n + ": calc(" + d + " * " + scale + ") !important");
    });
  }
  if (rootDecls.length) rules.push(scope + " { " + rootDecls.join("; ") + " }");
  const elements = isPlainObject(j.elements) ? j.elements : {};
  ELEMENT_FAMILIES.forEach(function (f) {
    const o = elements[f[0]];
    if (!isPlainObject(o)) return;
    const decls = tokenDecls(isPlainObject(o.tokens) ? o.tokens : o);
    if (decls.length) rules.push(f[1].map(function (c) { return scope + " " + c; }).join(", ") + " { " + decls.join("; ") + " }");
    if (f[0] === "knobs") {
      const k = pickOption(o.knob, DIMENSIONS.knob);
      if (k) root.setAttribute("data-knobs", k);
    }
  });
  if (isPlainObject(j.background)) {
    const art = backgroundRule(j.background, j.pixelated === true, scope, assets);
    if (art) rules.push(art);
  }
  if (!old && typeof s.css === "string") {
    const sheet = scopeSkinCss(s.css, scope, assets);
    if (sheet) rules.push(sheet);
  }

  const styles = [];
  if (fonts.faces.length || rules.length) {
    const doc = root.ownerDocument;
    const style = doc.createElement("style");
    style.setAttribute("data-oq-skin", sid);
    // Font faces cannot live in a layer that a later page sheet could reorder; they are global anyway.
    style.textContent = LAYER_ORDER + "\n" + fonts.faces.join("\n") + "\n@layer oq-skin {\n" + rules.join("\n") + "\n}\n";
    (doc.head || doc.documentElement).appendChild(style);
    styles.push(style);
  }
  return { id: sid, styles: styles, name: typeof j.name === "string" ? j.name : "", hero: hero, order: order };
}
