// Skin colours for the keyboard, and which key targets belong to text entry.

// Theme member → the style variable the stylesheet reads.
const THEME_VARS = Object.freeze({
  bg: "--oqkb-bg", bar: "--oqkb-bar", line: "--oqkb-line", ink: "--oqkb-ink", dim: "--oqkb-dim",
  font: "--oqkb-font", white: "--oqkb-white", black: "--oqkb-black", keyline: "--oqkb-keyline",
  radius: "--oqkb-radius", label: "--oqkb-label", labelOn: "--oqkb-label-on",
});

// A value that could close the declaration or the rule is never applied.
function themeValue(v) {
  if (typeof v === "number" && isFinite(v)) v = String(v);
  if (typeof v !== "string") return null;
  const s = v.trim();
  if (!s || /[;{}]/.test(s)) return null;
  return s;
}

// { vars: {name: value}, accent: value or null }, from a theme or null.
function themeVars(theme) {
  const vars = {};
  let accent = null;
  if (!theme || typeof theme !== "object") return { vars: vars, accent: accent };
  for (const k in THEME_VARS) {
    if (!Object.prototype.hasOwnProperty.call(theme, k)) continue;
    const v = themeValue(theme[k]);
    if (v !== null) vars[THEME_VARS[k]] = v;
  }
  if (Object.prototype.hasOwnProperty.call(theme, "accent")) accent = themeValue(theme.accent);
  return { vars: vars, accent: accent };
}

const NON_TEXT_INPUTS = ["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"];

// Keys typed into a text field, a select or editable content never play.
function isEditableTarget(t) {
  if (!t || typeof t !== "object") return false;
  if (t.isContentEditable) return true;
  const tag = String(t.tagName || "").toUpperCase();
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") {
    const type = String(t.type || (t.getAttribute && t.getAttribute("type")) || "text").toLowerCase();
    return NON_TEXT_INPUTS.indexOf(type) < 0;
  }
  return false;
}
