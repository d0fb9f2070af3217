// The rules applied after every skin: legible text, signal colours that
// mean what they say, and the mark, labels and values always shown. They go
// into the "oq-rules" layer, which outranks the skin's layer for important
// declarations whatever selectors the skin's sheet uses.

const CONTRAST_PAIRS = [
  ["ink", "surface-solid", 4.5], ["ink-2", "surface-solid", 3], ["screen-ink", "screen", 4.5],
  ["btn-on-ink", "btn-on-bg", 4.5], ["seg-on-ink", "seg-on-bg", 4.5], ["tip-ink", "tip-bg", 4.5],
  ["accent-ink", "accent", 4.5],
];
const RULE_WHITE = "#ffffff";
const RULE_BLACK = "#0b0b0d";
const CLIP_FALLBACK = "#FF4D4D";
const WARN_FALLBACK = "#FFC53D";

function isClipRed(c) {
  const hs = hueSat(c);
  return (hs.h <= 20 || hs.h >= 335) && hs.s >= 0.45;
}

function isWarnAmber(c) {
  const hs = hueSat(c);
  return hs.h >= 20 && hs.h <= 65 && hs.s >= 0.4;
}

// token name -> computed value text: the fixes the rules need. Pure.
function ruleFixesFor(read) {
  const fixes = {};
  const white = parseColour(RULE_WHITE), black = parseColour(RULE_BLACK);
  CONTRAST_PAIRS.forEach(function (pair) {
    const fg = parseColour(read(pair[0])), bg = parseColour(read(pair[1]));
    if (!fg || !bg || bg.a < 0.95) return;
    if (contrast(fg, bg) >= pair[2]) return;
    fixes[pair[0]] = contrast(white, bg) >= contrast(black, bg) ? RULE_WHITE : RULE_BLACK;
  });
  const clip = parseColour(read("clip"));
  if (!clip || !isClipRed(clip)) fixes.clip = CLIP_FALLBACK;
  const warn = parseColour(read("warn"));
  if (!warn || !isWarnAmber(warn)) fixes.warn = WARN_FALLBACK;
  return fixes;
}

const SHOWN_COMMON = "visibility: visible; opacity: 1; content-visibility: visible";
const UNMOVED = "transform: none; translate: none; rotate: none; scale: none; clip-path: none; clip: auto; filter: none; " +
  "mask: none; -webkit-mask: none; margin: 0; inset: auto; text-indent: 0";

function ruleDeclarations(scope) {
  const imp = function (sel, decls) {
    return sel + " { " + decls.split("; ").map(function (d) { return d + " !important"; }).join("; ") + " }";
  };
  const still = "transform: none; translate: none; rotate: none; scale: none; margin: 0; inset: auto; " + SHOWN_COMMON + "; filter: none";
  return [
    // The mark's ancestors stay where the faceplate puts them.
    imp(scope, "display: block; position: relative; clip-path: none; mask: none; -webkit-mask: none; " + still),
    imp(scope + " .oq-chassis", "display: flex; position: relative; " + still),
    // Art and textures are backgrounds: a skin may paint and place them, never above the controls.
    imp(scope + " .oq-art, " + scope + " .oq-tex, " + scope + " .oq-screws", "z-index: 0; pointer-events: none"),
    imp(scope + " .oq-header, " + scope + " .oq-body, " + scope + " .oq-drawer", "z-index: 1"),
    imp(scope + " .oq-menu, " + scope + " .oq-typein", "z-index: 2147483647"),
    imp(scope + " .oq-footer", "position: relative; z-index: 2147483646; " + "display: flex; " + SHOWN_COMMON + "; transform: none; translate: none; rotate: none; scale: none; clip-path: none; filter: none; mask: none; -webkit-mask: none"),
    imp(scope + " .oq-mark", "display: flex; position: relative; z-index: 2147483647; font-size: 12px; " + SHOWN_COMMON + "; " + UNMOVED),
    imp(scope + " .oq-mark-img", "display: block; position: static; width: 14px; height: 14px; min-width: 14px; min-height: 14px; " +
      "max-width: none; max-height: none; object-fit: fill; object-position: 50% 50%; content: normal; " + SHOWN_COMMON + "; " + UNMOVED),
    imp(scope + " .oq-label, " + scope + " .oq-value, " + scope + " .oq-section",
      "display: block; position: relative; " + SHOWN_COMMON + "; " + UNMOVED),
    imp(scope + " .oq-knob-ptr, " + scope + " .oq-cap, " + scope + " .oq-fill", SHOWN_COMMON),
  ];
}

// A repaired token can change others that follow it through var() (the
// tooltip's background is the ink): the pairs are judged again until nothing
// changes, a few passes at most.
const RULE_PASSES = 4;

// Returns {style, fixes}.
function enforceRules(root, sid) {
  const doc = root.ownerDocument, win = doc.defaultView;
  const scope = '.oqfp[data-skin="' + sid + '"]';
  const style = doc.createElement("style");
  style.setAttribute("data-oq-rules", sid);
  (doc.head || doc.documentElement).appendChild(style);
  const fixes = {};
  const write = function () {
    const tokenFixes = Object.keys(fixes).map(function (n) { return "--" + n + ": " + fixes[n] + " !important"; });
    const rules = ruleDeclarations(scope);
    if (tokenFixes.length) rules.unshift(scope + " { " + tokenFixes.join("; ") + " }");
    style.textContent = LAYER_ORDER + "\n@layer oq-rules {\n" + rules.join("\n") + "\n}\n";
  };
  for (let pass = 0; pass < RULE_PASSES; pass++) {
    const cs = win.getComputedStyle(root);
    const more = ruleFixesFor(function (n) { return cs.getPropertyValue("--" + n).trim(); });
    const names = Object.keys(more).filter(function (n) { return fixes[n] !== more[n]; });
    names.forEach(function (n) { fixes[n] = more[n]; });
    write();
    if (!names.length) break;
  }
  return { style: style, fixes: fixes };
}
