/* ===== Helpers ===== */

const $ = (sel, scope = root()) => scope.querySelector(sel);
const $$ = (sel, scope = root()) => Array.from(scope.querySelectorAll(sel));

function root() {
  return document.getElementById("oq-plugin");
}

function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c],
  );
}

// An address from outside, as it may go into src or href: https only.
function httpsUrl(url) {
  if (typeof url !== "string" || url === "") return "";
  try {
    const u = new URL(url);
    return u.protocol === "https:" ? u.href : "";
  } catch (e) {
    return "";
  }
}

// An address for src or href: https, or one of the page's own files by its
// bare name ("logo-mark.png").
function pageUrl(url) {
  if (typeof url === "string" && /^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(url)) return url;
  return httpsUrl(url);
}

const SVG_NS = "http://www.w3.org/2000/svg";
const URL_ATTRIBUTES = new Set(["src", "href", "srcset", "poster", "action", "formaction", "xlink:href"]);

// Builds one element. props: class, text, style (object), dataset (object),
// and attributes; children: text, nodes, arrays, and null/false (skipped).
// Text is always text. Handlers are never attributes, and addresses must
// pass pageUrl() (others are left out).
function h(tag, props, ...children) {
  const el = document.createElement(tag);
  applyProps(el, props);
  append(el, children);
  return el;
}

function applyProps(el, props) {
  if (!props) return el;
  for (const [k, v] of Object.entries(props)) {
    if (v === null || v === undefined || v === false) continue;
    if (k === "class") el.setAttribute("class", Array.isArray(v) ? v.filter(Boolean).join(" ") : v);
    else if (k === "text") el.textContent = String(v);
    else if (k === "style") Object.assign(el.style, v);
    else if (k === "dataset")
      for (const [dk, dv] of Object.entries(v)) {
        if (dv !== null && dv !== undefined) el.dataset[dk] = String(dv);
      }
    else if (/^on/i.test(k)) throw new Error(`no handler attributes: ${k}`);
    else if (URL_ATTRIBUTES.has(k.toLowerCase())) {
      const url = pageUrl(v);
      if (url) el.setAttribute(k, url);
    } else el.setAttribute(k, v === true ? "" : String(v));
  }
  return el;
}

function append(el, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else if (c instanceof Node) el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  }
  return el;
}

// Text with bold parts: a text, or an array of texts and {b: text}.
function richText(parts) {
  const list = Array.isArray(parts) ? parts : [parts];
  return list.map((p) => (p && typeof p === "object" && !(p instanceof Node) ? h("b", { text: p.b }) : p));
}

// Replaces everything in `el` with `children`.
function fill(el, ...children) {
  if (!el) return el;
  el.replaceChildren();
  return append(el, children);
}

function svg(tag, attrs, ...children) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) if (v !== null && v !== undefined) el.setAttribute(k, String(v));
  for (const c of children) if (c) el.appendChild(c);
  return el;
}

// One icon of the page's sprite.
function ic(name, cls) {
  const use = svg("use", { href: "#i-" + name });
  return svg("svg", { class: cls ? "ic " + cls : "ic", "aria-hidden": "true", focusable: "false" }, use);
}

// The "back to the list" button at the start of a detail panel's bar.
function panelBackButton(act, label) {
  return h(
    "button",
    { type: "button", class: "btn btn--small btn--ghost", dataset: { act } },
    ic("chevron-left"),
    h("span", { text: label }),
  );
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// 32-bit FNV-1a over UTF-16 code units.
function hash(text) {
  const s = String(text);
  let hv = 2166136261;
  for (let i = 0; i < s.length; i++) {
    hv ^= s.charCodeAt(i);
    hv = Math.imul(hv, 16777619);
  }
  return hv >>> 0;
}

// mulberry32, seeded with hash(seed).
function rng(seed) {
  let a = hash(String(seed));
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const mod12 = (n) => ((Math.round(n) % 12) + 12) % 12;

function keyLabel(key, long) {
  if (!key || typeof key.root !== "number") return "—";
  const name = NOTE[mod12(key.root)];
  if (key.mode === "note") return name;
  if (key.mode === "maj") return `${name} ${long ? "major" : "maj"}`;
  return `${name} ${long ? "minor" : "min"}`;
}

function fmtTempo(t) {
  return String(Math.round(Number(t) * 100) / 100);
}

function fmtDur(s) {
  const r = Math.max(0, Math.round(Number(s) || 0));
  return `${Math.floor(r / 60)}:${String(r % 60).padStart(2, "0")}`;
}

function nowTime() {
  const d = new Date();
  return `${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function titleCase(text) {
  return String(text || "")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase())
    .slice(0, 28);
}

// Words a label made from a machine name ("tempo_bpm", "Duration Seconds")
// writes as people do: acronyms in capitals, a trailing unit as "(s)".
const WORDS_AS_WRITTEN = {
  bpm: "BPM",
  midi: "MIDI",
  id: "ID",
  ids: "IDs",
  url: "URL",
  fx: "FX",
  sfx: "SFX",
  ai: "AI",
  eq: "EQ",
  lfo: "LFO",
  lufs: "LUFS",
  mp3: "MP3",
  mp4: "MP4",
  wav: "WAV",
  aiff: "AIFF",
  flac: "FLAC",
  json: "JSON",
  db: "dB",
  hz: "Hz",
  khz: "kHz",
};
const UNIT_WORDS = {
  seconds: "s",
  second: "s",
  secs: "s",
  sec: "s",
  ms: "ms",
  pct: "%",
  percent: "%",
  db: "dB",
  hz: "Hz",
  bpm: "BPM",
};

function asWritten(label) {
  const words = String(label || "").split(" ");
  // Only a machine-made label (every word capitalised): "Length in seconds" is prose.
  if (!words.every((w) => /^[A-Z0-9]/.test(w))) return label;
  const last = words[words.length - 1].toLowerCase();
  const unit = words.length > 1 && UNIT_WORDS[last];
  const out = (unit ? words.slice(0, -1) : words).map((w) => WORDS_AS_WRITTEN[w.toLowerCase()] || w);
  return unit ? `${out.join(" ")} (${unit})` : out.join(" ");
}

function tempoKnown() {
  return !!state.ctx.hasTempo || state.manualTempo !== null;
}

function fileName(a) {
  const name = (a && a.name) || "Orquilo";
  if (/\.[A-Za-z0-9]{2,4}$/.test(name)) return name;
  let ext;
  switch (a && a.kind) {
    case "midi":
      ext = "mid";
      break;
    case "video":
      ext = "mp4";
      break;
    case "image":
      ext = "png";
      break;
    case "text":
      ext = a.ext || "txt";
      break;
    default:
      ext = String(state.format || "WAV").toLowerCase();
  }
  return `${name}.${ext}`;
}

// The key a sound is shown in: a generated sound follows the session key.
function shownKey(a) {
  if (!a || !a.key || typeof a.key.root !== "number") return null;
  if (a.key.mode !== "note" && state.linkKey && state.key && a.source === "ai" && typeof a.genRoot === "number") {
    const diff = mod12(state.key.root - a.genRoot);
    return { root: mod12(a.key.root + diff), mode: a.key.mode, moved: diff !== 0 };
  }
  return { root: a.key.root, mode: a.key.mode, moved: false };
}

function shownBpm(a) {
  if (!a || !a.bpm) return null;
  if (state.linkTempo && a.type !== "one-shot") {
    const bpm = state.ctx.tempo;
    return { bpm, moved: Math.abs(bpm - a.bpm) > 0.01 };
  }
  return { bpm: a.bpm, moved: false };
}

// A count and its noun: "1 bar", "4 bars".
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const barsLabel = (n) => plural(n, "bar", "bars");

function lenLabel(a) {
  if (!a) return "—";
  if (a.type === "one-shot") return "One-shot";
  if (a.bars) return barsLabel(a.bars);
  if (a.dur) return fmtDur(a.dur);
  if (a.kind === "stems" && Array.isArray(a.stems)) return `${a.stems.length} files`;
  return "—";
}

function metaLine(a) {
  if (!a) return "";
  const k = shownKey(a);
  const b = shownBpm(a);
  return [
    k ? keyLabel(k) : "",
    b ? `${fmtTempo(b.bpm)} BPM` : "",
    a.kind === "stems" && Array.isArray(a.stems) ? `${a.stems.length} stems` : "",
    lenLabel(a),
  ]
    .filter((p) => p && p !== "—")
    .join(" · ");
}

const SOURCE_WORDS = { capture: "Captured", daw: "From DAW", ai: "Orquilo", library: "Library" };
const KIND_WORDS = { audio: "File", video: "Video", midi: "MIDI", image: "Image", text: "Text" };

function sessionMeta(s) {
  if (!s) return "";
  const word = SOURCE_WORDS[s.source] || KIND_WORDS[s.kind] || "File";
  const len = s.bars ? barsLabel(s.bars) : s.dur ? fmtDur(s.dur) : "";
  const key = s.kind !== "video" && s.key ? keyLabel(s.key) : "";
  return [word, len, key].filter(Boolean).join(" · ");
}

function rowTags(a) {
  if (!a) return "";
  const fam = INSTR[a.inst];
  if (a.kind === "stems") return `Stems · ${(a.stems || []).length} files · ${a.genre || ""}`.replace(/ · $/, "");
  if (a.kind === "midi") return `MIDI · ${a.genre || (fam && fam.label) || ""}`.replace(/ · $/, "");
  return [fam && fam.label, a.genre].filter(Boolean).join(" · ");
}

function kindMatches(a, m) {
  return !!a && (a.kind === m || (m === "audio" && a.kind === "stems"));
}
