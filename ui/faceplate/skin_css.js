// Making a package's style sheet safe: it may restyle its own faceplate and
// nothing else. Every rule is confined to the skin's scope, nothing can be
// fetched except the package's own assets (as data addresses, or as the
// addresses under which the assistant's window serves them), and nothing
// can escape the style element or run code.

const SAFE_DATA_URL = /^data:[a-z0-9.+\/-]+(;[a-z0-9.+=-]+)*,[a-z0-9+\/=%._~-]*$/i;
// A package file the assistant's window serves from its own root, so that
// large pictures never ride in its messages.
const SERVED_ASSET = /^__faceplate\/[0-9a-f]{32}$/;

// The address of an asset path, or null.
function assetUrl(assets, path) {
  if (!isPlainObject(assets) || typeof path !== "string") return null;
  const key = path.indexOf("./") === 0 ? path.slice(2) : path;
  if (!Object.prototype.hasOwnProperty.call(assets, key)) return null;
  const v = assets[key];
  return typeof v === "string" && (SAFE_DATA_URL.test(v) || SERVED_ASSET.test(v)) ? v : null;
}

// Whether every string opened in a piece of CSS is closed in it. A piece
// with a string left open would read differently here and in the browser,
// which could then close a block early.
function quotesClosed(text) {
  let quote = null;
  for (let i = 0; i < text.length; i++) {
    const c = text.charAt(i);
    if (quote) { if (c === quote) quote = null; }
    else if (c === '"' || c === "'") quote = c;
  }
  return quote === null;
}

function stripAll(text, re) {
  let prev;
  do { prev = text; text = text.replace(re, ""); } while (text !== prev);
  return text;
}

// Splits at a separator character found outside quotes, parentheses and brackets.
function splitOutside(text, sep) {
  const parts = [];
  let depth = 0, quote = null, cur = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charAt(i);
    if (quote) { if (c === quote) quote = null; }
    else if (c === '"' || c === "'") quote = c;
    else if (c === "(" || c === "[") depth++;
    else if ((c === ")" || c === "]") && depth > 0) depth--;
    else if (c === sep && depth === 0) { parts.push(cur); cur = ""; continue; }
    cur += c;
  }
  parts.push(cur);
  return parts;
}

// Top-level blocks: [{prelude, body}] (body null for a statement ending in ";").
function readBlocks(text) {
  const out = [];
  let i = 0;
  const n = text.length;
  while (i < n) {
    let quote = null, depth = 0, j = i;
    for (; j < n; j++) {
      const c = text.charAt(j);
      if (quote) { if (c === quote) quote = null; continue; }
      if (c === '"' || c === "'") quote = c;
      else if (c === "(") depth++;
      else if (c === ")" && depth > 0) depth--;
      else if (depth === 0 && (c === "{" || c === ";" || c === "}")) break;
    }
    const prelude = text.slice(i, j).trim();
    if (j >= n) break;
    if (text.charAt(j) !== "{") {
      if (prelude) out.push({ prelude: prelude, body: null });
      i = j + 1;
      continue;
    }
    let k = j + 1, level = 1;
    quote = null;
    for (; k < n && level > 0; k++) {
      const c = text.charAt(k);
      if (quote) { if (c === quote) quote = null; continue; }
      if (c === '"' || c === "'") quote = c;
      else if (c === "{") level++;
      else if (c === "}") level--;
    }
    out.push({ prelude: prelude, body: text.slice(j + 1, level === 0 ? k - 1 : k) });
    i = k;
  }
  return out;
}

const ALLOWED_POSITIONS = ["static", "relative", "absolute", "sticky"];

// The declarations of a block, safe; important unless custom or keyframe.
// frames: {names: keyframes the sheet defines, suffix}. Keyframes names are
// global to the page, so a sheet's own are renamed with the scope's suffix
// and its animations refer to them by those names.
function renameAnimation(prop, value, frames) {
  if (!frames || !/^(-webkit-)?animation(-name)?$/.test(prop)) return value;
  return value.replace(/[-\w]+/g, function (w) { return frames.names.indexOf(w) >= 0 ? w + "--" + frames.suffix : w; });
}

function safeDeclarations(body, important, frames) {
  const out = [];
  splitOutside(body.replace(/[{}]/g, ""), ";").forEach(function (raw) {
    let d = raw.trim();
    const colon = d.indexOf(":");
    if (colon <= 0 || !quotesClosed(d)) return;
    // Escapes spell any word a filter looks for; image-set fetches bare strings.
    if (/\\|image-set/i.test(d)) return;
    // Only the rewritten asset addresses may fetch (a removal above can join "u" and "rl(").
    if (/url\s*\((?!"data:|"__faceplate\/[0-9a-f]{32}")/i.test(d)) return;
    const prop = d.slice(0, colon).trim().toLowerCase();
    if (prop === "position") {
      const v = d.slice(colon + 1).replace(/!\s*important\s*$/i, "").trim().toLowerCase();
      if (ALLOWED_POSITIONS.indexOf(v) < 0) d = "position: absolute";
    }
    if (frames && /^(-webkit-)?animation(-name)?$/.test(prop)) d = d.slice(0, colon + 1) + renameAnimation(prop, d.slice(colon + 1), frames);
    if (important && prop.indexOf("--") !== 0 && !/!\s*important\s*$/i.test(d)) d += " !important";
    out.push(d);
  });
  return out.join("; ");
}

// Whether a selector's first compound (the scope and whatever follows it
// without a combinator) is followed by a sibling combinator.
function siblingAfterFirstCompound(rest) {
  let depth = 0, quote = null, i = 0;
  for (; i < rest.length; i++) {
    const c = rest.charAt(i);
    if (quote) { if (c === quote) quote = null; continue; }
    if (c === '"' || c === "'") quote = c;
    else if (c === "(" || c === "[") depth++;
    else if ((c === ")" || c === "]") && depth > 0) depth--;
    else if (depth === 0 && /[\s>~+]/.test(c)) break;
  }
  return /^\s*[~+]/.test(rest.slice(i));
}

// The scoped form of one selector, or null when it would reach outside.
function scopeSelector(sel, scope) {
  const s = sel.trim();
  if (!s || !quotesClosed(s)) return null;
  let scoped;
  const root = /^(:root|html|body)(?![-\w])/i.exec(s);
  if (root) scoped = scope + s.slice(root[0].length);
  else if (/^\.oqfp(?![-\w])/.test(s)) scoped = scope + s.slice(5);
  else scoped = scope + " " + s;
  // A sibling combinator after the scope styles the page beside the faceplate.
  if (siblingAfterFirstCompound(scoped.slice(scope.length))) return null;
  return scoped;
}

// Conditional rules nest at most this deep; deeper ones are dropped rather
// than followed (a hostile sheet must not exhaust the stack and fail a mount).
const MAX_NESTING = 8;

function scopeBlocks(text, scope, frames, depth) {
  const level = depth || 0;
  const out = [];
  readBlocks(text).forEach(function (b) {
    if (b.body === null) return;
    const pre = b.prelude;
    if (pre.charAt(0) === "@") {
      if (!quotesClosed(pre)) return;
      const name = (/^@([-\w]+)/.exec(pre) || ["", ""])[1].toLowerCase();
      if (name === "keyframes" || name === "-webkit-keyframes") {
        if (!/^@(-webkit-)?keyframes\s+[-\w]+$/i.test(pre)) return;
        const steps = readBlocks(b.body).filter(function (k) { return k.body !== null && quotesClosed(k.prelude); }).map(function (k) {
          return k.prelude + " { " + safeDeclarations(k.body, false) + " }";
        });
        out.push(pre.replace(/[-\w]+$/, function (n) { return n + "--" + frames.suffix; }) + " { " + steps.join(" ") + " }");
      } else if ((name === "media" || name === "supports" || name === "container") && level < MAX_NESTING) {
        out.push(pre + " { " + scopeBlocks(b.body, scope, frames, level + 1) + " }");
      }
      return;
    }
    const sels = splitOutside(pre, ",").map(function (s) { return scopeSelector(s, scope); })
      .filter(function (s) { return s !== null; });
    if (sels.length) out.push(sels.join(", ") + " { " + safeDeclarations(b.body, true, frames) + " }");
  });
  return out.join("\n");
}

function scopeSkinCss(css, scope, assets) {
  if (typeof css !== "string" || typeof scope !== "string") return "";
  // A CSS string cannot hold a raw line break: the browser ends it there.
  let t = css.replace(/[\r\n\f]/g, " ").replace(/\/\*[\s\S]*?(\*\/|$)/g, "");
  t = stripAll(t, /<\/?style/gi);
  t = t.replace(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/gi, function (m, dq, sq, bare) {
    const ref = (dq !== undefined ? dq : sq !== undefined ? sq : bare || "").trim();
    const data = assetUrl(assets, ref);
    return data ? 'url("' + data + '")' : "none";
  });
  t = stripAll(t, /expression\(|javascript:|behavior:|-moz-binding/gi);
  t = t.replace(/position\s*:\s*fixed/gi, "position: absolute");
  const frames = { names: [], suffix: scope.replace(/[^-\w]/g, "") || "skin" };
  t.replace(/@(?:-webkit-)?keyframes\s+([-\w]+)/gi, function (m, n) { frames.names.push(n); return m; });
  return scopeBlocks(t, scope, frames);
}
