// The assistant page's shell: the page state, the asset table and its
// decoration, the display helpers every view uses, the header and tabs,
// drawing and tab switching, menus, toasts, the coach mark, the asset picker,
// and the one click, input and key listeners; then the DAW rail.
//
// The page is eight classic scripts sharing one global scope (see
// README.md for which file holds which part):
//   app.js           shell, overlays, dispatch; region "DAW rail"
//   app-backend.js   regions "Start-up and sign-in", "Preview and drag"
//   app-generate.js  regions "Generation", "Sounds", "Chat", "Tools",
//                    "Style models", "Library and packages"
// Each region registers its own actions (ACTIONS), typing routes (INPUTS),
// Enter routes (ENTER_KEYS) and form handlers (FORMS), and defines the
// functions the shell calls by name (renderRail, renderSounds, ...).
//
// Outside text never becomes markup: views build elements with h() and put
// text in as text; addresses go through httpsUrl().

/* ===== Constants ===== */

// Instrument families: label, icon, tile hue, waveform shape.
const INSTR = {
  drums: { label: "Drums", icon: "drum", hue: "amber", shape: "drums" },
  perc: { label: "Percussion", icon: "drum", hue: "copper", shape: "perc" },
  tabla: { label: "Percussion", icon: "drum", hue: "amber", shape: "perc" },
  bass: { label: "Bass", icon: "audio-waveform", hue: "indigo", shape: "bass" },
  bass808: { label: "Bass", icon: "audio-waveform", hue: "indigo", shape: "oneshot" },
  keys: { label: "Keys", icon: "piano", hue: "violet", shape: "keys" },
  synth: { label: "Synth", icon: "audio-lines", hue: "magenta", shape: "arp" },
  strings: { label: "Strings", icon: "guitar", hue: "copper", shape: "lead" },
  woodwind: { label: "Woodwind", icon: "wind", hue: "green", shape: "lead" },
  pad: { label: "Pad", icon: "cloud", hue: "slate", shape: "pad" },
  texture: { label: "Texture", icon: "waves", hue: "teal", shape: "texture" },
  vocals: { label: "Vocals", icon: "mic-vocal", hue: "blue", shape: "vocal" },
  vchop: { label: "Vocals", icon: "mic-vocal", hue: "blue", shape: "oneshot" },
  fx: { label: "FX", icon: "sparkles", hue: "crimson", shape: "riser" },
  song: { label: "Song", icon: "music", hue: "magenta", shape: "song" },
};

// Modalities a tool or slot takes or gives.
const MOD = {
  audio: { label: "Audio", icon: "audio-lines" },
  midi: { label: "MIDI", icon: "keyboard-music" },
  video: { label: "Video", icon: "clapperboard" },
  image: { label: "Image", icon: "image" },
  text: { label: "Text", icon: "type" },
  stems: { label: "Stems", icon: "layers" },
  report: { label: "Report", icon: "file-text" },
  model: { label: "Model", icon: "brain" },
  plugin: { label: "Plugin", icon: "sliders-vertical" },
};

const STEM_COLORS = ["#93d3fb", "#f5b994", "#a79bf8", "#5ed29b", "#f1a2c2", "#ef7a6a"];
const NOTE = ["C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B"];
const TABS = [
  { key: "agent", label: "Quillmate" },
  { key: "library", label: "Library" },
  { key: "tools", label: "Tools" },
  { key: "kindra", label: "Kindra" },
  { key: "sounds", label: "Sounds" },
  { key: "plugins", label: "Plugins" },
];
const VIEW_IDS = {
  agent: "viewAgent", sounds: "viewSounds", kindra: "viewKindra", tools: "viewTools", library: "viewLibrary",
  plugins: "viewPlugins",
};
// The website of the account service; start-up replaces it with the
// plug-in's configured address.
let WEBSITE = "https://orquilo.com";

/* ===== Page state ===== */

const state = {
  // Screen and sign-in
  screen: "login",
  login: { step: "choose", error: "", code: "", email: "", url: "", provider: null },
  user: null,
  lastUserId: null,
  // Host context
  ctx: {
    host: "Detecting host…", format: "", sampleRate: 48000, channels: "Stereo", tempo: 120, hasTempo: false,
    sig: [4, 4], playing: false, pos: "1.1.1", loop: null, track: { name: "This track", color: "#93d3fb" },
    araSupported: false, videoHost: false,
  },
  manualTempo: null,
  modeVideo: false,
  modeChosen: false,
  // Key
  key: null,
  keyState: "none",
  // Capture
  capture: { state: "idle", bars: 4, seconds: 10, done: 0 },
  araOn: false,
  // Session
  session: [],
  selSession: null,
  // Sounds
  sounds: [],
  kit: [],
  soundsType: "all",
  query: "",
  linkKey: true,
  linkTempo: true,
  filters: { inst: null, genre: null, mood: null },
  sort: "Best fit",
  soundKindra: null,
  // Selection and preview
  sel: null,
  playingId: null,
  sync: true,
  semis: 0,
  format: "WAV",
  previewOutput: "host",
  // Saved marks
  liked: new Set(),
  // Chat
  thread: [],
  attachments: [],
  agentMode: "Standard",
  model: "v7",
  chatTitle: "New chat",
  viewingChat: null,
  sessionProjectId: null,
  // Tools
  toolsSeg: "tools",
  toolsQuery: "",
  toolOpen: null,
  toolRuns: {},
  toolForm: {},
  // Library
  libFilter: "all",
  library: [],
  libCursor: null,
  libDone: false,
  libLoading: false,
  libQuery: "",
  libAutoPages: 0,
  // Style models
  kindraFilter: "all",
  kindraQuery: "",
  kindraView: null,
  kindraMine: [],
  kindraLib: [],
  kindraSaved: new Set(),
  kindraLoaded: false,
  kindraFailed: false,
  kindraMode: null,
  kindraInput: null,
  kindraPrompt: {},
  kindraOpts: {},
  kindraRuns: {},
  train: { type: "voice", recs: [], name: "", consent: false, share: "me", captureInto: false },
  // Settings and build
  uiScale: 1,
  coachSeen: false,
  version: "",
  uiVersion: "",
  dragOutFolder: "",
  os: "mac",
  // Account link
  offline: false,
  projectId: null,
  localSessionId: null,
  sessionName: "",
  // Page view
  tab: "sounds",
};

/* ===== Assets ===== */

const ASSETS = new Map();
let assetCounter = 0;

function newId(prefix = "a") {
  assetCounter += 1;
  return prefix + assetCounter.toString(36);
}

function getA(id) {
  return ASSETS.get(id);
}

function addAsset(record) {
  const a = record;
  if (!a.id) a.id = newId();
  if (!a.seed) a.seed = a.id + (a.name || "");
  ASSETS.set(a.id, a);
  return a;
}

// The family of a stem from its name.
function stemInst(name) {
  const n = String(name || "").toLowerCase();
  if (/vocal|vox/.test(n)) return "vocals";
  if (/kick|snare|hat|perc/.test(n)) return "perc";
  if (/drum/.test(n)) return "drums";
  if (/bass/.test(n)) return "bass";
  if (/key|piano|chord/.test(n)) return "keys";
  if (/pad/.test(n)) return "pad";
  if (/fx/.test(n)) return "fx";
  return "synth";
}

// Presentation of an asset: icon, tile hue and waveform shape.
function decorate(a) {
  if (!a) return a;
  const fam = INSTR[a.inst];
  switch (a.kind) {
  case "midi":
    Object.assign(a, { icon: "keyboard-music", hue: "green", shape: "keys" });
    break;
  case "video":
    Object.assign(a, { icon: "clapperboard", hue: "crimson" });
    break;
  case "image":
    Object.assign(a, { icon: "image", hue: "copper" });
    break;
  case "text":
    Object.assign(a, { icon: "file-text", hue: "rose" });
    break;
  case "stems":
    Object.assign(a, { icon: "layers", hue: "slate", shape: (fam && fam.shape) || "song" });
    break;
  case "kindra":
    a.icon = a.icon || "kindra";
    a.hue = a.hue || (fam && fam.hue) || "violet";
    a.shape = a.kindraType === "voice" ? "vocal" : (fam && fam.shape) || "song";
    break;
  default:
    a.icon = (fam && fam.icon) || "audio-lines";
    a.hue = (fam && fam.hue) || "indigo";
    a.shape = a.shape || (fam && fam.shape) || "song";
  }
  return a;
}

/* ===== Helpers ===== */

const $ = (sel, scope = root()) => scope.querySelector(sel);
const $$ = (sel, scope = root()) => Array.from(scope.querySelectorAll(sel));

function root() {
  return document.getElementById("oq-plugin");
}

function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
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
    else if (k === "dataset") for (const [dk, dv] of Object.entries(v)) {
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
  return String(text || "").replace(/\s+/g, " ").trim()
    .replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase()).slice(0, 28);
}

function tempoKnown() {
  return !!state.ctx.hasTempo || state.manualTempo !== null;
}

function fileName(a) {
  const name = (a && a.name) || "Orquilo";
  if (/\.[A-Za-z0-9]{2,4}$/.test(name)) return name;
  let ext;
  switch (a && a.kind) {
  case "midi": ext = "mid"; break;
  case "video": ext = "mp4"; break;
  case "image": ext = "png"; break;
  case "text": ext = a.ext || "txt"; break;
  default: ext = String(state.format || "WAV").toLowerCase();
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

function lenLabel(a) {
  if (!a) return "—";
  if (a.type === "one-shot") return "One-shot";
  if (a.bars) return `${a.bars} bars`;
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
  ].filter((p) => p && p !== "—").join(" · ");
}

const SOURCE_WORDS = { capture: "Captured", daw: "From DAW", ai: "Orquilo", library: "Library" };
const KIND_WORDS = { audio: "File", video: "Video", midi: "MIDI", image: "Image", text: "Text" };

function sessionMeta(s) {
  if (!s) return "";
  const word = SOURCE_WORDS[s.source] || KIND_WORDS[s.kind] || "File";
  const len = s.bars ? `${s.bars} bars` : s.dur ? fmtDur(s.dur) : "";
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

/* ===== Waveforms, rolls and art ===== */

const SONG_SECTIONS = [[0.1, 0.35], [0.32, 0.55], [0.5, 0.88], [0.62, 0.5], [0.86, 0.92], [Infinity, 0.4]];

// n bar heights in 0.04..1, from real peaks or from the asset's seed and shape.
function waveValues(a, n) {
  const peaks = Array.isArray(a.peaks) ? a.peaks : null;
  if (peaks && peaks.length) {
    const len = peaks.length;
    const out = [];
    for (let i = 0; i < n; i++) {
      const from = Math.floor((i * len) / n);
      const to = Math.max(from + 1, Math.floor(((i + 1) * len) / n));
      let m = 0;
      for (let j = from; j < to && j < len; j++) m = Math.max(m, Number(peaks[j]) || 0);
      out.push(Math.max(0.04, m));
    }
    return out;
  }
  const r = rng(a.seed || a.id);
  const out = [];
  const clamp = (v) => Math.min(1, Math.max(0.05, v));
  const PI = Math.PI;
  for (let i = 0; i < n; i++) {
    const t = i / n;
    let v;
    switch (a.shape) {
    case "drums": v = i % 8 === 0 ? 0.9 + 0.1 * r() : i % 8 === 4 ? 0.68 + 0.16 * r() : 0.16 + 0.22 * r(); break;
    case "perc": v = i % 4 === 0 ? 0.55 + 0.25 * r() : 0.2 + 0.24 * r(); break;
    case "bass": v = 0.4 + 0.4 * Math.abs(Math.sin(8 * PI * t + 0.4)) + 0.08 * r(); break;
    case "keys": v = 0.22 + 0.58 * Math.exp(-3 * ((4 * t) % 1)) + 0.07 * r(); break;
    case "arp": v = (0.3 + 0.5 * Math.abs(Math.sin(32 * PI * t))) * (0.72 + 0.28 * r()); break;
    case "lead": v = Math.sin(3 * PI * t) > -0.3 ? 0.3 + 0.55 * r() * Math.abs(Math.sin(9 * PI * t)) + 0.12 : 0.05 + 0.05 * r(); break;
    case "pad": v = 0.3 + 0.22 * Math.sin(2 * PI * t + 1) + 0.05 * r(); break;
    case "texture": v = 0.1 + 0.18 * r(); if (r() > 0.93) v += 0.3; break;
    case "vocal": {
      const ph = Math.sin(6 * PI * t);
      v = ph > -0.15 ? 0.22 + 0.62 * r() * (0.6 + 0.4 * ph) : 0.04 + 0.05 * r();
      break;
    }
    case "riser": v = 0.06 + 0.9 * t * t + 0.04 * r(); break;
    case "oneshot": v = Math.exp(-5.5 * t) * (0.85 + 0.15 * r()) + 0.02; break;
    case "song": v = SONG_SECTIONS.find(([end]) => t < end)[1] * (0.62 + 0.38 * r()); break;
    default: v = 0.2 + 0.6 * r();
    }
    out.push(clamp(v));
  }
  return out;
}

const waveCache = new Map();

// The path of the bars in a 100 × 100 box, cached per asset, count and peaks.
function wavePath(a, n) {
  const key = `${a.id}|${n}|${Array.isArray(a.peaks) ? a.peaks.length : 0}`;
  let d = waveCache.get(key);
  if (d === undefined) {
    const w = 100 / n;
    d = waveValues(a, n).map((v, i) => {
      const x = i * w + 0.2 * w;
      const hgt = 92 * v;
      return `M${x.toFixed(3)} ${(50 - hgt / 2).toFixed(3)}h${(0.6 * w).toFixed(3)}v${hgt.toFixed(3)}h${(-0.6 * w).toFixed(3)}Z`;
    }).join("");
    waveCache.set(key, d);
  }
  return d;
}

// The waveform, drawn twice: the second copy shows what has played (--p).
function waveHTML(a, n = 64) {
  const d = wavePath(a, n);
  const draw = (cls) => svg("svg", { class: cls, viewBox: "0 0 100 100", preserveAspectRatio: "none", "aria-hidden": "true" },
    svg("path", { d }));
  const el = h("div", { class: "wf", dataset: { wf: a.id } }, draw("wf-all"), draw("wf-played"));
  el.style.setProperty("--p", "0%");
  return el;
}

function rollHTML(a) {
  const r = rng((a.seed || a.id) + "roll");
  const notes = [];
  for (let i = 0; i < 32;) {
    if (r() < 0.36) {
      i += 1;
      continue;
    }
    const pitch = Math.floor(10 * r());
    const len = 1 + Math.floor(3 * r());
    notes.push(svg("rect", {
      x: ((i / 32) * 100).toFixed(3), y: pitch * 10, width: ((Math.min(len, 32 - i) / 32) * 100).toFixed(3), height: 9,
      rx: 1, fill: "#5ed29b", "fill-opacity": 0.85,
    }));
    i += len;
  }
  return h("div", { class: "roll" },
    svg("svg", { viewBox: "0 0 100 100", preserveAspectRatio: "none", "aria-hidden": "true" }, ...notes));
}

const ART_PALETTES = [
  ["#ff7a59", "#c83a5a", "#2a1030"], ["#f5b994", "#eb5d84", "#1d0e2a"],
  ["#93d3fb", "#5b4fd6", "#0c1030"], ["#5ed29b", "#2a6f6b", "#081816"],
];

// A CSS background for image and video assets.
function artStyle(seed) {
  const r = rng(seed);
  const [c0, c1, c2] = ART_PALETTES[Math.floor(r() * 4)];
  const p = () => Math.round(r() * 100);
  return `radial-gradient(circle at ${p()}% ${p()}%, ${c0} 0%, transparent 58%), `
    + `radial-gradient(circle at ${p()}% ${p()}%, ${c1} 0%, transparent 52%), linear-gradient(135deg, ${c2}, #050507)`;
}

// A square icon badge in the asset's hue.
function tileHTML(a, cls) {
  return h("span", { class: ["tile", cls], dataset: { hue: a.hue || "graphite" } }, ic(a.icon || "audio-lines"));
}

// An honest empty state for a view with nothing to show.
function emptyState(icon, title, line) {
  return h("div", { class: "empty" },
    h("span", { class: "tile tile--lg", dataset: { hue: "graphite" } }, ic(icon)),
    h("h2", { class: "empty-title", text: title }),
    h("p", { class: "empty-line", text: line }));
}

/* ===== Header, drawing and tabs ===== */

function userInitial(user) {
  const u = user || {};
  const from = [u.initial, u.name, u.email].find((v) => typeof v === "string" && v.trim() !== "");
  return from ? from.trim()[0].toUpperCase() : "O";
}

function renderHeader() {
  fill(document.getElementById("tabs"), TABS.map((t) => h("button", {
    type: "button", class: "tab", role: "tab", id: "tab-" + t.key, "aria-selected": String(state.tab === t.key),
    "aria-controls": VIEW_IDS[t.key], tabindex: state.tab === t.key ? "0" : "-1", dataset: { act: "tab", tab: t.key },
    text: t.label,
  })));
  const ctx = state.ctx;
  fill(document.getElementById("hdrRight"),
    h("div", { class: "live", id: "hdrLive", title: ctx.host || "" },
      h("span", { class: "live-dot", id: "hdrDot" }),
      h("span", { class: "live-tempo", id: "hdrTempo" }),
      h("span", { class: "live-key", id: "hdrKey", text: keyLabel(state.key) }),
      h("span", { class: "live-sig", id: "hdrSig", text: `${ctx.sig[0]}/${ctx.sig[1]}` })),
    h("button", {
      type: "button", class: "avatar", id: "hdrAccount", dataset: { act: "account" },
      "aria-label": "Account", "aria-haspopup": "dialog", text: userInitial(state.user),
    }));
  updateHeaderLive();
}

function updateHeaderLive() {
  const ctx = state.ctx;
  const dot = document.getElementById("hdrDot");
  if (dot) {
    dot.classList.toggle("is-playing", !!ctx.playing);
    dot.style.setProperty("--beat", `${60 / (Number(ctx.tempo) || 120)}s`);
  }
  const tempo = document.getElementById("hdrTempo");
  if (tempo) {
    let text;
    if (state.modeVideo && !tempoKnown()) text = ctx.fps ? `${ctx.fps} fps` : "Video";
    else text = tempoKnown() ? `${fmtTempo(ctx.tempo)} BPM` : "— BPM";
    if (tempo.textContent !== text) tempo.textContent = text;
  }
  const live = document.getElementById("hdrLive");
  if (live) live.title = ctx.host || "";
  const sig = document.getElementById("hdrSig");
  if (sig) sig.textContent = `${ctx.sig[0]}/${ctx.sig[1]}`;
  const key = document.getElementById("hdrKey");
  if (key) key.textContent = keyLabel(state.key);
  const login = document.getElementById("hdrLogin");
  if (login) {
    const parts = [ctx.host, ctx.format && ctx.format !== ctx.host ? ctx.format : ""].filter(Boolean).join(" · ");
    fill(login, h("span", { class: "live-dot is-on" }), h("span", { class: "hdr-login-host", text: parts }));
  }
}

function renderAll() {
  root().dataset.screen = state.screen;
  renderHeader();
  if (state.screen === "login") {
    renderLogin();
    return;
  }
  renderRail();
  renderSounds();
  renderChat();
  renderKindra();
  renderTools();
  renderLibrary();
  renderPlayer();
  setTab(state.tab, true);
}

function setTab(tab, force) {
  if (!TABS.some((t) => t.key === tab)) return;
  if (tab === state.tab && !force) return;
  state.tab = tab;
  for (const v of $$("section.view")) v.classList.toggle("is-active", v.dataset.view === tab);
  for (const b of $$("#tabs [data-tab]")) {
    const on = b.dataset.tab === tab;
    b.setAttribute("aria-selected", String(on));
    b.tabIndex = on ? 0 : -1;
  }
  if (tab === "tools") renderTools();
  if (tab === "kindra") renderKindra();
  if (tab === "plugins") {
    refreshPluginsIfStale();
    renderPlugins();
  }
  if (state.screen === "app") {
    if (tab === "library" && state.library.length === 0 && !state.libLoading) loadLibraryPage();
    saveSession();
  }
  if (tab === "agent") renderAttachments();
}

// The window's scale: the whole document is zoomed by --ui-scale.
function applyUiScale(scale) {
  const s = Number(scale) || 1;
  state.uiScale = s;
  document.documentElement.style.setProperty("--ui-scale", String(s));
}

/* ===== Overlays: menus, popovers, toasts, coach mark ===== */

let openMenuState = null; // {scrim, menu, anchor, onPick}

function layer() {
  return document.getElementById("layer");
}

// The zoom of the root: its rendered width over its layout width.
function rootScale() {
  const r = root();
  const w = r.offsetWidth;
  return w ? r.getBoundingClientRect().width / w : 1;
}

// Places `el` (inside the overlay layer) at `anchor`, in the root's own
// unzoomed pixels, flipping above when there is no room below.
function placeInRoot(el, anchor, { align = "start", side = "bottom", gap = 6 } = {}) {
  const r = root();
  const s = rootScale();
  const rr = r.getBoundingClientRect();
  const ar = anchor.getBoundingClientRect();
  const a = {
    left: (ar.left - rr.left) / s, right: (ar.right - rr.left) / s,
    top: (ar.top - rr.top) / s, bottom: (ar.bottom - rr.top) / s,
  };
  const w = el.offsetWidth;
  const hgt = el.offsetHeight;
  const rootW = r.offsetWidth;
  const rootH = r.offsetHeight;
  let x = align === "end" ? a.right - w : a.left;
  let y = side === "top" ? a.top - hgt - gap : a.bottom + gap;
  if (side !== "top" && y + hgt > rootH - 8) y = a.top - hgt - gap;
  y = Math.max(8, y);
  x = Math.max(8, Math.min(x, rootW - w - 8));
  el.style.left = `${Math.round(x)}px`;
  el.style.top = `${Math.round(y)}px`;
}

// Opens a menu box at `anchor` holding `content` (nodes). One at a time.
function openPopover(anchor, content, { cls, width, onPick, align, side } = {}) {
  closeMenu();
  const scrim = h("div", { class: "scrim", dataset: { act: "close-menu" } });
  const menu = h("div", { class: ["menu", cls], role: "menu" }, content);
  if (width) menu.style.width = `${width}px`;
  layer().append(scrim, menu);
  placeInRoot(menu, anchor, { align, side });
  openMenuState = { scrim, menu, anchor, onPick };
  const first = menu.querySelector('[aria-checked="true"]') || menu.querySelector("button");
  if (first) first.focus({ preventScroll: true });
  return menu;
}

function menuItem(item) {
  if (item === "sep") return h("div", { class: "menu-sep", role: "separator" });
  if (item && item.header !== undefined) return h("div", { class: "menu-head", role: "presentation", text: item.header });
  const icon = item.icon
    ? (item.tile ? h("span", { class: "tile tile--sm", dataset: { hue: item.tile } }, ic(item.icon)) : ic(item.icon))
    : null;
  return h("button", {
    type: "button", class: ["menu-item", item.danger && "is-danger"], role: "menuitemradio",
    "aria-checked": String(!!item.checked), dataset: { act: "menu-pick", v: String(item.v) },
  },
  icon,
  h("span", { class: "menu-text" },
    h("span", { class: "menu-label", text: item.label }),
    item.sub ? h("span", { class: "menu-sub", text: item.sub }) : null),
  item.checked ? ic("check", "menu-check") : null);
}

function openMenu(anchor, items, onPick, opts = {}) {
  return openPopover(anchor, (items || []).map(menuItem), { ...opts, onPick });
}

function closeMenu() {
  const m = openMenuState;
  if (!m) return;
  openMenuState = null;
  m.scrim.remove();
  m.menu.remove();
  if (m.anchor && m.anchor.isConnected && typeof m.anchor.focus === "function") m.anchor.focus({ preventScroll: true });
}

const TOAST_SHOW_MS = 2900;
const TOAST_FADE_MS = 260;

// A status line: `message` is a text or an array of texts and {b: text}.
function toast(message, icon = "check") {
  const box = document.getElementById("toasts");
  if (!box) return null;
  const el = h("div", { class: "toast" }, ic(icon), h("span", { class: "toast-text" }, richText(message)));
  box.appendChild(el);
  setTimeout(() => {
    el.classList.add("is-leaving");
    setTimeout(() => el.remove(), TOAST_FADE_MS);
  }, TOAST_SHOW_MS);
  return el;
}

let coachEl = null;

function showCoach() {
  if (state.coachSeen || coachEl) return;
  const button = $('#rail [data-act="capture"]');
  const card = $("#rail .track-card") || button;
  if (!button) return;
  coachEl = h("div", { class: "coach", role: "dialog", "aria-label": "Tip" },
    h("p", { class: "coach-text" },
      richText(["Hit ", { b: "Capture" }, ", then press play in your DAW. Orquilo records this track from the next bar and reads its key — then use it in any tool, or tag it in Quillmate."])),
    h("button", { type: "button", class: "btn btn--small", dataset: { act: "coach-ok" }, text: "Got it" }));
  layer().appendChild(coachEl);
  const s = rootScale();
  const rr = root().getBoundingClientRect();
  const cr = card.getBoundingClientRect();
  const br = button.getBoundingClientRect();
  coachEl.style.left = `${Math.round((cr.right - rr.left) / s + 14)}px`;
  coachEl.style.top = `${Math.round(((br.top + br.bottom) / 2 - rr.top) / s - 27)}px`;
}

// Removes the mark without marking it seen (sign-out).
function removeCoach() {
  if (coachEl) coachEl.remove();
  coachEl = null;
}

// Any of the actions that hide the mark also keep it from ever appearing.
function hideCoach() {
  removeCoach();
  if (state.coachSeen) return;
  state.coachSeen = true;
  OQHost.settings.set({ coachSeen: true }).catch(() => {});
}

async function copyText(text) {
  const value = String(text);
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(value);
      return;
    }
  } catch (e) {
    // The clipboard interface may be missing or refuse; the copy command serves.
  }
  const area = h("textarea", { class: "copy-area", readonly: true, "aria-hidden": "true" });
  area.value = value;
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand("copy");
  } finally {
    area.remove();
  }
}

const LIB_WAIT_STEP_MS = 150;
const LIB_WAIT_MAX_MS = 15000;

// A menu of the session's and the library's assets of one modality; onPick
// gets an array of asset ids.
async function pickAsset(anchor, modality, current, onPick, { sort, limit = 7 } = {}) {
  if (state.libLoading) {
    for (let waited = 0; state.libLoading && waited < LIB_WAIT_MAX_MS; waited += LIB_WAIT_STEP_MS) {
      await wait(LIB_WAIT_STEP_MS);
    }
  } else if (state.library.length === 0 && !state.libDone) {
    try {
      await loadLibraryPage();
    } catch (e) {
      // The menu opens with what there is.
    }
  }
  const seen = new Set();
  const pick = (ids) => ids.filter((id) => {
    if (seen.has(id) || !kindMatches(getA(id), modality)) return false;
    seen.add(id);
    return true;
  });
  const inSession = pick(state.session.slice());
  let inLibrary = pick(state.library.slice()).map(getA);
  if (typeof sort === "function") inLibrary.sort(sort);
  inLibrary = inLibrary.slice(0, limit);
  const items = [];
  if (inSession.length) {
    items.push({ header: "In this session" });
    for (const id of inSession) {
      const a = getA(id);
      items.push({
        v: "a:" + id, label: a.name || fileName(a), sub: sessionMeta(a),
        icon: a.source === "capture" ? "mic" : MOD[modality] ? MOD[modality].icon : "file", checked: id === current,
      });
    }
  }
  if (inLibrary.length) {
    items.push({ header: "Library" });
    for (const a of inLibrary) {
      items.push({
        v: "a:" + a.id, label: a.name || fileName(a),
        sub: [a.src, a.dur ? fmtDur(a.dur) : lenLabel(a)].filter((p) => p && p !== "—").join(" · "),
        icon: a.icon || (MOD[modality] && MOD[modality].icon), tile: a.hue, checked: a.id === current,
      });
    }
  }
  items.push("sep", { v: "file", label: "Choose a file…", icon: "upload" });
  if (!anchor.isConnected) return null;
  return openMenu(anchor, items, async (v) => {
    if (v === "file") {
      const ids = await pickFiles();
      if (ids && ids.length) onPick(ids);
    } else if (v.startsWith("a:")) {
      onPick([v.slice(2)]);
    }
  });
}

/* ===== Clicks, typing and keys ===== */

// Actions by data-act; each region adds its own.
const ACTIONS = Object.create(null);
// Typing routes by element id; "toolField" for elements with data-tool-field.
const INPUTS = Object.create(null);
// Enter (without Shift) by element id.
const ENTER_KEYS = Object.create(null);
// Form submissions by form id.
const FORMS = Object.create(null);

// Clicks are swallowed while a drag into the DAW runs and just after it
// ends, so the mouse release of a drag is never a click.
const dragGuard = { active: false, endedAt: -Infinity };
const DRAG_CLICK_MS = 400;

function clickSwallowed() {
  return dragGuard.active || Date.now() - dragGuard.endedAt < DRAG_CLICK_MS;
}

Object.assign(ACTIONS, {
  "close-menu": () => closeMenu(),
  "menu-pick": (el) => {
    const handler = openMenuState && openMenuState.onPick;
    closeMenu();
    if (handler) handler(String(el.dataset.v));
  },
  "coach-ok": () => hideCoach(),
  "copy-text": (el) => {
    copyText(el.dataset.body || "").then(() => toast("Copied", "copy"), () => {});
  },
  unclamp: (el) => {
    el.classList.remove("is-clamped");
    el.removeAttribute("data-act");
  },
  "open-web": (el) => {
    closeMenu();
    const url = httpsUrl(el.dataset.url);
    if (!url) return;
    OQHost.openExternal(url).catch(() => {});
    toast("Opened in your browser", "external-link");
  },
  tab: (el) => setTab(el.dataset.tab),
});

function onClick(e) {
  if (clickSwallowed()) {
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  const r = root();
  const el = e.target instanceof Element ? e.target.closest("[data-act]") : null;
  if (!el || !r.contains(el)) return;
  const action = ACTIONS[el.dataset.act];
  if (action) action(el, e);
}

function onInput(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  const route = (t.id && INPUTS[t.id]) || (t.hasAttribute("data-tool-field") ? INPUTS.toolField : null);
  if (route) route(t, e);
}

function onSubmit(e) {
  e.preventDefault();
  const handler = e.target && FORMS[e.target.id];
  if (handler) handler(e.target, e);
}

const isField = (el) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT"
  || el.isContentEditable);
const isButtonLike = (el) => !!el && (el.tagName === "BUTTON" || el.getAttribute("role") === "button");

// The tab list is one Tab stop (the open tab): the arrows, Home and End move
// the focus along it, round the ends, and Enter or Space opens the tab
// focused, so that passing a tab does not load its view.
const TAB_LIST_KEYS = ["ArrowLeft", "ArrowRight", "Home", "End"];

function focusTabFrom(tab, key) {
  const tabs = $$("#tabs [role=tab]");
  const at = tabs.indexOf(tab);
  const n = tabs.length;
  const next = key === "Home" ? 0 : key === "End" ? n - 1 : (at + (key === "ArrowRight" ? 1 : -1) + n) % n;
  tabs[next].focus();
}

function onKeyDown(e) {
  if (state.screen !== "app") return;
  const t = document.activeElement;
  if (e.key === "Escape") {
    if (openMenuState) {
      e.preventDefault();
      closeMenu();
    }
    hideCoach();
    return;
  }
  if ((e.key === "Enter" || e.key === " ") && e.target instanceof Element && e.target.getAttribute("role") === "button"
      && e.target.dataset.act && e.target.tagName !== "BUTTON") {
    e.preventDefault();
    e.target.click();
    return;
  }
  if (e.isComposing || e.keyCode === 229) return;
  if (t && t.getAttribute("role") === "tab" && TAB_LIST_KEYS.includes(e.key) && !e.altKey && !e.ctrlKey && !e.metaKey) {
    e.preventDefault();
    focusTabFrom(t, e.key);
    return;
  }
  if (e.key === "Enter" && t && t.id && ENTER_KEYS[t.id] && !(t.id === "prompt" && e.shiftKey)) {
    e.preventDefault();
    ENTER_KEYS[t.id](t, e);
    return;
  }
  if (isField(t) || openMenuState) return;
  if ((state.tab === "sounds" || state.tab === "library") && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
    e.preventDefault();
    moveSel(e.key === "ArrowDown" ? 1 : -1);
    return;
  }
  if (e.key === " " && state.sel && !isButtonLike(t)) {
    e.preventDefault();
    togglePlay(state.sel);
  }
}

// A page hidden for a while may have missed events (they are not queued):
// read the sign-in state and the host context again when it shows.
function resyncOnShow() {
  if (document.visibilityState !== "visible" || !OQHost.native) return;
  OQHost.auth.state().then((s) => {
    if (s && typeof s === "object") OQHost.emit("auth", s);
  }, () => {});
  OQHost.getContext().then((c) => {
    if (c && typeof c === "object") OQHost.emit("context", c);
  }, () => {});
}

function installListeners() {
  const r = root();
  r.addEventListener("click", onClick, true);
  r.addEventListener("input", onInput);
  r.addEventListener("submit", onSubmit);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("visibilitychange", resyncOnShow);
}

installListeners();

/* ===== Region: DAW rail, capture and key detection ===== */
// The left rail, "From your DAW": the host and the track, the live input
// meter, the readouts, the Capture control, the drop zone and the session's
// inputs; the capture flow on the page, the manual tempo and the session
// key. The rail is redrawn whole on structural context changes and refreshed
// in place otherwise (the start-up region decides which).

const CAPTURE_BARS = [1, 2, 4, 8, 16];
const CAPTURE_SECONDS = [5, 10, 15, 30, 60];
const MANUAL_TEMPO_MIN = 40;
const MANUAL_TEMPO_MAX = 300;
const KEY_STRENGTH_MIN = 0.6;
const METER_SIZE = 200;
const METER_FLOOR = 0.015;
const METER_COLORS = { rec: "rgba(255, 120, 112, 0.92)", live: "rgba(147, 211, 251, 0.72)", centre: "rgba(147, 211, 251, 0.16)" };

// The last 200 input peaks (as √peak, 0..1) and whether each was recorded.
const meterRing = { values: new Float32Array(METER_SIZE), rec: new Uint8Array(METER_SIZE), head: 0, dirty: true };
let meterDrawn = { w: 0, h: 0, dpr: 0 };
let meterFrame = 0;
// A canvas that changes size is drawn again at its new size.
const meterResize = new ResizeObserver(() => requestMeterFrame());

const barsLabel = (n) => `${n} bar${n === 1 ? "" : "s"}`;

function captureSeconds() {
  return state.modeVideo && !tempoKnown();
}

function trackName() {
  return (state.ctx.track && state.ctx.track.name) || "This track";
}

function keyReadout() {
  if (state.keyState === "detecting") return "Detecting…";
  if (!state.key) return "Capture to detect";
  return keyLabel(state.key, true);
}

function tempoText() {
  return tempoKnown() ? Number(state.ctx.tempo).toFixed(2) : "—";
}

function sigText() {
  return `${state.ctx.sig[0]} / ${state.ctx.sig[1]}`;
}

function positionParts() {
  const ctx = state.ctx;
  return [
    String(ctx.pos || ""),
    ctx.loop && typeof ctx.loop === "object" ? `Loop ${ctx.loop.from}–${ctx.loop.to}` : "",
    state.modeVideo && ctx.fps ? `${ctx.fps} fps` : "",
  ];
}

// The line under the meter and whether it is in the recording style.
function meterNote() {
  const c = state.capture;
  if (c.state === "armed") return [state.ctx.playing ? "Starts on the next bar" : "Press play in your DAW to start", true];
  if (c.state === "recording") {
    const done = (Number(c.done) || 0).toFixed(1);
    return [captureSeconds() ? `REC  ${done} / ${c.seconds} s` : `REC  ${done} / ${c.bars} bars`, true];
  }
  if (state.araOn) return ["Following the selected clip", false];
  return [state.ctx.playing ? `Listening to ${state.ctx.track.name || "this track"}` : "Play your DAW to see this track", false];
}

function captureInner() {
  const c = state.capture;
  if (c.state === "armed") {
    return [
      h("button", { type: "button", class: "btn capture-btn is-armed", dataset: { act: "capture" } },
        h("span", { class: "rec-dot", "aria-hidden": "true" }), "Armed — press play"),
      h("button", { type: "button", class: "btn capture-side", dataset: { act: "capture" } },
        ic("x"), "Cancel"),
    ];
  }
  if (c.state === "recording") {
    const text = captureSeconds() ? `Capturing ${Math.floor(Number(c.done) || 0)} of ${c.seconds} s`
      : `Capturing ${Math.min(Math.floor(Number(c.done) || 0) + 1, c.bars)} of ${c.bars} bars`;
    return [
      h("button", { type: "button", class: "btn capture-btn is-recording", dataset: { act: "capture" } },
        h("span", { class: "rec-dot", "aria-hidden": "true" }), text),
      h("button", { type: "button", class: "btn capture-side", dataset: { act: "capture" } },
        ic("square"), "Stop"),
    ];
  }
  const length = captureSeconds() ? `${c.seconds} s` : barsLabel(c.bars);
  return [
    h("button", { type: "button", class: "btn capture-btn", dataset: { act: "capture" } },
      h("span", { class: "rec-dot", "aria-hidden": "true" }), "Capture"),
    h("button", {
      type: "button", class: "btn capture-side", dataset: { act: "capture-len" }, "aria-haspopup": "menu",
      "aria-label": `Capture length: ${length}`,
    }, length, ic("chevron-down")),
  ];
}

function renderCaptureControl() {
  fill(document.getElementById("captureCtl"), captureInner());
}

function readout(label, id, value, ...extra) {
  return h("div", { class: "readout" },
    h("span", { class: "readout-label", text: label }),
    h("div", { class: "readout-value" }, h("span", { id, class: "readout-text", text: value }), extra));
}

// "Detected" names where a key came from; without one there is only
// setting it.
function keyButtonText() {
  return state.key && state.keyState !== "manual" ? "Detected" : "Set";
}

function keyButton() {
  return h("button", {
    type: "button", class: "readout-btn", id: "keyBtn", dataset: { act: "key-menu" }, "aria-haspopup": "menu",
    text: keyButtonText(),
  });
}

// The track card, tinted with the track's colour: name, format line, the
// follow-clip switch, meter and the Capture control.
function trackCard(ctx, ara) {
  const card = h("div", { class: "track-card" },
    h("div", { class: "track-head" },
      h("span", { class: "track-swatch", "aria-hidden": "true" }),
      h("div", { class: "track-text" },
        h("div", { class: "track-name", text: ctx.track.name }),
        h("div", { class: "track-line", text: `This track · ${ctx.channels} · ${Number(ctx.sampleRate) / 1000} kHz` })),
      h("button", {
        type: "button", class: "icon-btn follow-btn", dataset: { act: "ara" }, disabled: !ara, "aria-pressed": String(state.araOn),
        "aria-label": "Follow clip",
        title: ara ? "Follow the selected clip (ARA 2): reads it directly, no recording needed"
          : `Follow clip needs ARA 2, which ${ctx.host} doesn’t support. Use Capture instead.`,
      }, ic("link-2"))),
    h("canvas", { class: "meter", id: "meter", "aria-hidden": "true" }),
    h("p", { class: "meter-note", id: "meterNote" }),
    h("div", { class: "capture-ctl", id: "captureCtl" }, captureInner()));
  card.style.setProperty("--track", ctx.track.color);
  return card;
}

function renderRail() {
  const ctx = state.ctx;
  const rail = document.getElementById("rail");
  if (!rail) return;
  const ara = !!ctx.araSupported;
  const [pos, loop, fps] = positionParts();
  fill(rail,
    h("div", { class: "rail-head" },
      h("span", { class: "rail-label", text: "From your DAW" }),
      h("span", { class: "host-chip", title: `Plugin format ${ctx.format || ""}` },
        h("span", { class: "host-dot", id: "hostDot" }), h("span", { class: "host-name", text: ctx.host }))),
    trackCard(ctx, ara),
    h("div", { class: "readouts" },
      readout("Tempo", "roTempo", tempoText(), h("span", { class: "readout-unit", text: "BPM" }),
        ctx.hasTempo ? null : h("button", {
          type: "button", class: "readout-btn", dataset: { act: "set-tempo" }, "aria-haspopup": "dialog", text: "Set",
        })),
      readout("Key", "roKey", keyReadout(), keyButton()),
      readout("Time signature", "roSig", sigText()),
      readout("Position", "roPos", pos, h("span", { class: "readout-sub", id: "roLoop", text: loop }),
        h("span", { class: "readout-sub", id: "roFps", text: fps }))),
    h("div", {
      class: "drop-zone", role: "button", tabindex: "0", dataset: { drop: "session", act: "pick-file" },
    },
    ic("upload"),
    h("span", { class: "drop-title", text: "Drop clips or files" }),
    h("span", { class: "drop-line", text: "Audio, MIDI, video, images or text" })),
    h("div", { class: "session-head" },
      h("span", { class: "rail-label", text: "In this session" }), h("span", { class: "session-count", id: "sessCount" })),
    h("div", { class: "session-list", id: "sessionList" }));
  updateRailLive();
  updateKeyReadout();
  renderSessionList();
  meterRing.dirty = true;
  meterResize.disconnect();
  meterResize.observe(document.getElementById("meter"));
  requestMeterFrame();
}

// Changes only texts that differ, so a playing DAW's 15 updates a second
// touch little.
function setRailText(id, text) {
  const el = document.getElementById(id);
  if (el && el.textContent !== text) el.textContent = text;
}

function updateRailLive() {
  if (!document.getElementById("captureCtl")) return;
  const ctx = state.ctx;
  const [pos, loop, fps] = positionParts();
  setRailText("roTempo", tempoText());
  setRailText("roSig", sigText());
  setRailText("roPos", pos);
  setRailText("roLoop", loop);
  setRailText("roFps", fps);
  const dot = document.getElementById("hostDot");
  if (dot) {
    dot.classList.toggle("is-playing", !!ctx.playing);
    dot.style.setProperty("--beat", `${60 / (Number(ctx.tempo) || 120)}s`);
  }
  const [note, rec] = meterNote();
  setRailText("meterNote", note);
  const noteEl = document.getElementById("meterNote");
  if (noteEl) noteEl.classList.toggle("is-rec", rec);
}

function updateKeyReadout() {
  const value = document.getElementById("roKey");
  if (!value) return;
  setRailText("roKey", keyReadout());
  value.classList.toggle("is-pending", state.keyState === "detecting" || !state.key);
  const btn = document.getElementById("keyBtn");
  if (btn) btn.textContent = keyButtonText();
}

/* --- Meter --- */

function onMeter(ev) {
  if (!ev || typeof ev !== "object") return;
  const peak = Number(ev.peak);
  meterRing.values[meterRing.head] = Math.min(1, Math.sqrt(peak > 0 ? peak : 0));
  meterRing.rec[meterRing.head] = ev.rec ? 1 : 0;
  meterRing.head = (meterRing.head + 1) % METER_SIZE;
  meterRing.dirty = true;
  requestMeterFrame();
}

// The newest min(200, width / 3) values, oldest on the left: bars 2 px
// wide every 3 px ending at the right edge, centred on a faint line.
function drawMeter(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const hgt = canvas.clientHeight;
  if (!w || !hgt) return;
  const resized = w !== meterDrawn.w || hgt !== meterDrawn.h || dpr !== meterDrawn.dpr;
  if (!resized && !meterRing.dirty) return;
  if (resized) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(hgt * dpr);
    meterDrawn = { w, h: hgt, dpr };
  }
  meterRing.dirty = false;
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, hgt);
  const mid = (hgt - 14) / 2 + 2;
  g.fillStyle = METER_COLORS.centre;
  g.fillRect(0, mid - 0.5, w, 1);
  const n = Math.min(METER_SIZE, Math.floor(w / 3));
  for (let k = 0; k < n; k++) {
    // k = 0 is the newest value, drawn at the right edge.
    const at = (meterRing.head - 1 - k + METER_SIZE) % METER_SIZE;
    const v = meterRing.values[at];
    if (v < METER_FLOOR) continue;
    const barH = Math.max(1, v * (hgt - 18));
    g.fillStyle = meterRing.rec[at] ? METER_COLORS.rec : METER_COLORS.live;
    g.fillRect(w - 2 - 3 * k, mid - barH / 2, 2, barH);
  }
}

// The meter is drawn on the next animation frame after a value arrives or
// the canvas changes size, and only on the app screen; frames with nothing
// new cost nothing.
function requestMeterFrame() {
  if (!meterFrame) {
    meterFrame = requestAnimationFrame(() => {
      meterFrame = 0;
      drawLive();
    });
  }
}

function drawLive() {
  if (state.screen !== "app") return;
  const canvas = document.getElementById("meter");
  if (canvas) drawMeter(canvas);
}

/* --- Capture --- */

// A training capture whose clock has ended and whose file has not arrived.
const trainingTake = { awaiting: false };

function onCapture(ev) {
  if (!ev || typeof ev !== "object") return;
  if (ev.discarded) {
    toast("Capture stopped before a whole bar — nothing was kept", "circle-alert");
    trainingTake.awaiting = false;
  }
  const prev = state.capture.state;
  const next = ev.state === "armed" || ev.state === "recording" ? ev.state : "idle";
  state.capture.state = next;
  state.capture.done = Number(ev.done) || 0;
  if (next !== prev || next === "recording") renderCaptureControl();
  updateRailLive();
  if (ev.state === "done" && ev.item && typeof ev.item === "object" && !ev.item.error) addCapture(ev.item);
  const train = state.train;
  if (next === "idle" && prev !== "idle" && train.captureInto) {
    // The training take ends with the clock; its file arrives afterwards as
    // the "done" item and still belongs to the training recordings.
    train.captureInto = false;
    trainingTake.awaiting = !ev.discarded && ev.state !== "done";
  }
  if (next !== prev && state.kindraView && state.kindraView.kind === "train") renderKindra();
}

function addCapture(item) {
  const a = localAsset({ ...item, source: "capture" });
  a.fresh = true;
  if (Number(item.bars) > 0) a.bars = Number(item.bars);
  else delete a.bars;
  a.sig = normSig(item.sig);
  state.session = [a.id, ...state.session.filter((id) => id !== a.id)];
  state.selSession = a.id;
  select(a.id);
  renderSessionList();
  const bars = Number(item.bars) || 0;
  const length = bars > 0 ? barsLabel(bars) : `${Math.round(Number(item.seconds) || Number(item.duration) || 0)} s`;
  toast(`Captured ${length} from ${trackName()}`, "mic");
  if (item.overflowed) toast("Some audio was dropped while capturing. Try a larger buffer size.", "circle-alert");
  uploadSessionItem(a).catch(() => {});
  if (state.train.captureInto || trainingTake.awaiting) {
    if (!state.train.recs.includes(a.id)) state.train.recs.push(a.id);
    trainingTake.awaiting = false;
  }
  saveSession();
}

async function startCapture() {
  const captures = state.session.filter((id) => getA(id) && getA(id).source === "capture").length;
  const name = `${trackName()} — capture ${captures + 1}`;
  const c = state.capture;
  const length = captureSeconds() ? { seconds: c.seconds } : { bars: c.bars };
  let r;
  try {
    r = await OQHost.capture.start({ ...length, name });
  } catch (e) {
    r = { error: e && e.message };
  }
  // The control follows the "capture" events, not this answer.
  if (r && typeof r.error === "string" && r.error) toast(r.error, "circle-alert");
}

function openCaptureLength(anchor) {
  const seconds = captureSeconds();
  const items = seconds
    ? CAPTURE_SECONDS.map((n) => ({ v: `s${n}`, label: `${n} seconds`, checked: n === state.capture.seconds }))
    : CAPTURE_BARS.map((n) => ({ v: `b${n}`, label: barsLabel(n), checked: n === state.capture.bars }));
  openMenu(anchor, [{ header: "Capture length" }, ...items], (v) => {
    const n = Number(v.slice(1));
    if (v[0] === "s" && CAPTURE_SECONDS.includes(n)) {
      state.capture.seconds = n;
    } else if (v[0] === "b" && CAPTURE_BARS.includes(n)) {
      state.capture.bars = n;
      saveSession();
    }
    renderCaptureControl();
  });
}

/* --- Manual tempo --- */

// A popover of settings rather than a menu of choices: a dialog to
// assistive technology.
function asDialog(menu, label) {
  menu.setAttribute("role", "dialog");
  menu.setAttribute("aria-label", label);
  return menu;
}

function openTempo(anchor) {
  const content = h("form", { id: "tempoForm", class: "pop-form" },
    h("label", { class: "pop-title", for: "tempoInput", text: "Tempo" }),
    h("input", {
      id: "tempoInput", class: "text-field", type: "number", min: MANUAL_TEMPO_MIN, max: MANUAL_TEMPO_MAX, step: "0.01",
      placeholder: "120",
      value: state.manualTempo === null ? "" : String(state.manualTempo),
    }),
    h("div", { class: "pop-actions" },
      h("button", { type: "button", class: "btn btn--small btn--primary", dataset: { act: "tempo-ok" }, text: "Set" }),
      state.manualTempo === null ? null
        : h("button", { type: "button", class: "btn btn--small", dataset: { act: "tempo-clear" }, text: "Clear" })));
  asDialog(openPopover(anchor, content, { cls: "pop", width: 220 }), "Tempo");
  setTimeout(() => {
    const field = document.getElementById("tempoInput");
    if (field) field.focus({ preventScroll: true });
  }, 30);
}

function tempoChanged() {
  renderRail();
  renderHeader();
  renderAttachments();
  // Drag-out files are stretched to the tempo in force.
  schedulePrepRefresh();
  saveSession();
}

function setTempo() {
  const field = document.getElementById("tempoInput");
  const raw = field ? field.value.trim() : "";
  const value = Number(raw);
  closeMenu();
  if (raw === "" || !(value >= MANUAL_TEMPO_MIN && value <= MANUAL_TEMPO_MAX)) return;
  state.manualTempo = value;
  if (!state.ctx.hasTempo) state.ctx.tempo = value;
  tempoChanged();
}

/* --- Session key --- */

function keyMenuContent() {
  const key = state.key;
  const mode = key && key.mode === "maj" ? "maj" : "min";
  return [
    h("div", { class: "menu-head", text: "Session key" }),
    h("div", { class: "key-grid", role: "radiogroup", "aria-label": "Root" }, NOTE.map((name, root) => h("button", {
      type: "button", class: "key-root", role: "radio", "aria-checked": String(!!key && key.root === root),
      dataset: { act: "key-root", root: String(root) }, text: name,
    }))),
    h("div", { class: "seg key-mode", role: "radiogroup", "aria-label": "Mode" }, [["Minor", "min"], ["Major", "maj"]].map(([label, m]) =>
      h("button", {
        type: "button", class: "seg-btn", role: "radio", "aria-checked": String(m === mode),
        dataset: { act: "key-mode", mode: m }, text: label,
      }))),
    h("button", { type: "button", class: "menu-item", dataset: { act: "key-auto" } }, ic("scan-search"),
      h("span", { class: "menu-label", text: "Detect again" })),
  ];
}

function setSessionKey(key) {
  state.key = key;
  state.keyState = "manual";
  onKeyChange();
  saveSession();
  // The open menu shows the key in force, keeping the focus where it is.
  for (const b of $$("#layer .key-root")) b.setAttribute("aria-checked", String(Number(b.dataset.root) === key.root));
  for (const b of $$('#layer [data-act="key-mode"]')) b.setAttribute("aria-checked", String(b.dataset.mode === key.mode));
}

function onKeyChange() {
  updateHeaderLive();
  updateKeyReadout();
  if (document.getElementById("viewSounds").childElementCount) renderSounds();
  renderAttachments();
  renderPlayer();
}

function firstSessionAudio() {
  return state.session.map(getA).find((a) => a && a.kind === "audio") || null;
}

function keyFromText(text) {
  const m = /\bkey\b[\s:]*([A-G][#b♯♭]?\s*(?:minor|major|min|maj))/i.exec(text);
  return m ? parseKey(m[1]) : null;
}

function outputMetadata(out) {
  const raw = out.metadataJson !== undefined ? out.metadataJson : out.metadata_json !== undefined ? out.metadata_json : out.metadata;
  if (raw && typeof raw === "object" && !Array.isArray(raw)) return raw;
  if (typeof raw === "string") {
    try {
      const parsed = JSON.parse(raw);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed;
    } catch (e) {
      // No metadata: the text may still say it.
    }
  }
  return {};
}

// Reads a clip's key (and tempo) through the service. The session takes the
// key only when the service is sure enough and nobody set one by hand
// meanwhile.
async function detectKey(asset, { force = false } = {}) {
  const a = asset || getA(state.selSession) || firstSessionAudio();
  if (!a) {
    toast("Capture or drop a clip first to detect the key", "circle-alert");
    return;
  }
  if (state.keyState === "manual" && !force) return;
  const settle = () => {
    if (state.keyState === "detecting") state.keyState = state.key ? "detected" : "none";
  };
  a.keyChecked = true;
  state.keyState = "detecting";
  onKeyChange();
  try {
    const id = await fileIdOf(a);
    const out = (await runOp({ operation: "tempo_key", version: "v5" }, { song: `<@file:${id}>`, audio: id })) || {};
    const meta = outputMetadata(out);
    const text = typeof out.text === "string" ? out.text : "";
    const key = parseKey(meta.key) || keyFromText(text);
    const strength = typeof meta.key_strength === "number" ? meta.key_strength : 1;
    const bpmInText = /(\d+(?:\.\d+)?)\s*BPM/i.exec(text);
    const tempo = Number(meta.tempo) > 0 ? Number(meta.tempo) : bpmInText ? Number(bpmInText[1]) : 0;
    if (tempo > 0 && !a.bpm) a.bpm = tempo;
    if (key) a.key = key;
    if (key && strength >= KEY_STRENGTH_MIN && state.keyState !== "manual") {
      state.key = { root: key.root, mode: key.mode };
      state.keyState = "detected";
    } else {
      settle();
    }
    renderSessionList();
    saveSession();
  } catch (e) {
    settle();
    toast(`Couldn’t detect the key: ${(e && e.message) || "That didn’t work"}`, "circle-alert");
  }
  onKeyChange();
}

/* --- Session list --- */

const SESSION_ICONS = { midi: "keyboard-music", video: "clapperboard", image: "image", text: "file-text", stems: "layers" };

function sessionIcon(a) {
  if (a.source === "capture") return "mic";
  if (a.kind === "audio") return a.source === "daw" ? "audio-lines" : "file-audio";
  return SESSION_ICONS[a.kind] || "file";
}

function sessionRow(a) {
  let meta;
  if (a.uploading) meta = h("span", { class: "sess-meta", text: "Uploading…" });
  else if (a.uploadError) meta = h("span", { class: "sess-meta is-error", title: String(a.uploadError), text: `${sessionMeta(a)} · not uploaded` });
  else meta = h("span", { class: "sess-meta", text: sessionMeta(a) });
  return h("div", {
    class: ["sess-row", a.id === state.selSession && "is-selected", a.fresh && "is-fresh",
      (a.source === "ai" || a.source === "library") && "is-generated"],
    role: "button", tabindex: "0", title: "Drag onto a tool, into Quillmate or into your DAW",
    dataset: { act: "session-select", id: a.id, drag: "1" },
  },
  h("span", { class: "sess-grip", "aria-hidden": "true" }, ic("grip-vertical")),
  h("span", { class: "sess-icon", "aria-hidden": "true" }, ic(sessionIcon(a))),
  h("span", { class: "sess-text" }, h("span", { class: "sess-name", text: a.name || fileName(a) }), meta));
}

function renderSessionList() {
  const list = document.getElementById("sessionList");
  if (!list) return;
  const assets = state.session.map(getA).filter(Boolean);
  fill(list, assets.length ? assets.map(sessionRow)
    : h("p", { class: "session-empty", text: "Captures and files you add show up here." }));
  setRailText("sessCount", String(assets.length));
  // Newly added rows are highlighted once.
  for (const a of assets) delete a.fresh;
  // A row with no file of its own (its file is gone, or it came from the
  // service) drags the file prepared from the library's copy.
  for (const a of assets) if (!a.path && (a.blobHash || a.previewUrl)) ensurePrepared(a).catch(() => {});
}

function selectSessionItem(id) {
  if (!getA(id)) return;
  state.selSession = id;
  select(id);
  for (const row of $$("#sessionList .sess-row")) row.classList.toggle("is-selected", row.dataset.id === id);
  if (state.tab === "sounds") renderSounds();
}

Object.assign(ACTIONS, {
  capture: () => {
    hideCoach();
    const s = state.capture.state;
    if (s === "idle") startCapture();
    else if (s === "armed") OQHost.capture.cancel().catch(() => {});
    else OQHost.capture.stop().catch(() => {});
  },
  "capture-len": (el) => openCaptureLength(el),
  ara: async () => {
    let r;
    try {
      r = await OQHost.ara.follow(!state.araOn);
    } catch (e) {
      r = { error: e && e.message };
    }
    if (!r || r.error || r.ok === false) {
      state.araOn = false;
      toast((r && r.error) || "Follow clip isn’t available", "link-2");
    } else {
      state.araOn = !state.araOn;
      toast(state.araOn ? "Following the clip you select in your DAW" : "Stopped following clips", "link-2");
    }
    renderRail();
  },
  "set-tempo": (el) => openTempo(el),
  "tempo-ok": () => setTempo(),
  "tempo-clear": () => {
    closeMenu();
    state.manualTempo = null;
    tempoChanged();
  },
  "key-menu": (el) => asDialog(openPopover(el, keyMenuContent(), { cls: "key-menu", width: 248 }), "Session key"),
  "key-root": (el) => setSessionKey({ root: Number(el.dataset.root), mode: state.key && state.key.mode === "maj" ? "maj" : "min" }),
  "key-mode": (el) => setSessionKey({ root: state.key ? state.key.root : 0, mode: el.dataset.mode === "maj" ? "maj" : "min" }),
  "key-auto": () => {
    closeMenu();
    state.keyState = state.key ? "detected" : "none";
    const target = getA(state.selSession) || firstSessionAudio();
    if (target) {
      detectKey(target, { force: true });
    } else {
      onKeyChange();
      toast("Capture or drop a clip first to detect the key", "circle-alert");
    }
  },
  "session-select": (el) => selectSessionItem(el.dataset.id),
  "pick-file": async () => {
    const ids = await pickFiles();
    if (Array.isArray(ids) && ids.length) selectSessionItem(ids[0]);
  },
});
FORMS.tempoForm = () => setTempo();
OQHost.on("meter", onMeter);
OQHost.on("capture", onCapture);

/* ===== End of region: DAW rail ===== */
