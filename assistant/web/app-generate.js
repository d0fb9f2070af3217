// The page's work with the account service: the generation core, and the
// views that run it: Sounds, the assistant chat, Tools, style models
// (Kindra), the library and the plug-in packages. One region each, replaced
// as a whole by its own work (README.md).

/* ===== Region: Generation core ===== */
// The one road of every run: the service's tool registry grouped by
// operation, catalogue cards bound to registry rows, payloads fitted to a
// tool's input schema, runs followed to their output, outputs turned into
// assets and result blocks, and the signed download addresses they need.
//
// What the views build on:
//   registry(force)            Map operation -> rows (highest version first), kept 60 s
//   bindCard(card)             {operation, rows} or null; a card is a catalogue record
//                              {name, aliases: [normalised keys], modelFilter: RegExp,
//                              webOnly: bool} (the catalogue's own tables, merged in)
//   rowFor(binding, version)   the row of that model, else the first
//   runOp(target, args, {onProgress(pct, text), label, raw, onTask})
//                              target {row} or {operation, model (RegExp or exact), version};
//                              args {"prompt|description": value, ...} fitted to the schema
//                              unless raw; resolves {taskId, ...output}; throws ApiError or
//                              GenerationError (show them with reportError)
//   resolveSchema, schemaFields, fitPayload, fieldLabel, reportError, ctxPrompt,
//   secondsForBars, ensureProject, fileIdOf, uploadSessionItem
//   assetFromOutput(raw, base, extra), blocksFromOutput(output, {base, label, extra})
//                              -> {blocks, assets}; parseKey(text) -> {root, mode} or null
//   mintCached(blobHash, role, filename), assetPreviewUrl(asset), imageUrl(blobHash)
//                              https addresses or "" / null; hydrateThumbs(scope)
//   fileToken(asset, fileId), plainMentions(text)
//   blockHTML(block), resRow(id), dragAll(ids, label): elements, never markup
//   forgetAccountCaches()      sign-out or another user: registry, addresses, project creation
//   forgetSignedAddresses()    the cache was cleared
// The rail region defines renderSessionList() and detectKey(asset); until it
// does, uploads simply do without them.

const REGISTRY_TTL_MS = 60000;
const SIGNED_URL_TTL_MS = 40 * 60000;
const UPLOAD_MAX_BYTES = 99614720; // 95 MiB: what the plug-in's upload takes
const SCHEMA_DEPTH = 8;
const TEXT_CLAMP = 600;

// Service operations that are steps of other runs, never tools of their own.
const INTERNAL_OPS = new Set(["name_song", "wait_for_task", "generate_album_art", "repeat_section_beats",
  "list_voice_models", "list_voice_model", "voice_models", "list_instrument_models"]);
const KEY_STOP_WORDS = new Set(["ai", "generator", "generate", "tool", "model", "agent", "studio", "the", "a", "an"]);

let registryState = null; // {groups: Map, at}
let projectCreation = null; // the one running creation of the session project
const signedUrls = new Map(); // "<blob hash>:<role>" -> {url, exp}
const minting = new Map(); // same key -> promise of a running mint
// Bumped when the account's caches are dropped, so answers to requests made
// before never fill them again.
let coreEpoch = 0;

function forgetAccountCaches() {
  coreEpoch += 1;
  registryState = null;
  projectCreation = null;
  forgetSignedAddresses();
}

function forgetSignedAddresses() {
  coreEpoch += 1;
  signedUrls.clear();
  minting.clear();
}

const own = (obj, key) => !!obj && typeof obj === "object" && Object.prototype.hasOwnProperty.call(obj, key);
const isPlainObject = (v) => !!v && typeof v === "object" && !Array.isArray(v);

/* --- Registry and binding --- */

// n for a model ending in "v<n>" at its start or after a hyphen, else 0.
function versionRank(model) {
  const m = /(?:^|-)v(\d+)$/.exec(String(model || ""));
  return m ? Number(m[1]) : 0;
}

// Highest version first; equal ranks keep their order (the sort is stable).
function byVersion(rows) {
  return rows.slice().sort((a, b) => versionRank(b.model) - versionRank(a.model));
}

function normKey(name) {
  return String(name || "").toLowerCase().replace(/&/g, "and").split(/[^a-z0-9]+/)
    .filter((w) => w && !KEY_STOP_WORDS.has(w)).join("");
}

// A RegExp is tested on the row's model; any other filter must equal it.
function modelMatches(row, filter) {
  if (filter === undefined || filter === null || filter === "") return true;
  const model = String((row && row.model) || "");
  if (filter instanceof RegExp) {
    filter.lastIndex = 0;
    return filter.test(model);
  }
  return model === String(filter);
}

async function registry(force) {
  if (!force && registryState && Date.now() - registryState.at < REGISTRY_TTL_MS) return registryState.groups;
  const epoch = coreEpoch;
  const list = await OQ.tools(force);
  const groups = new Map();
  for (const row of Array.isArray(list) ? list : []) {
    if (!isPlainObject(row)) continue;
    const op = String(row.operation || row.name || "");
    if (!op || INTERNAL_OPS.has(op)) continue;
    if (!groups.has(op)) groups.set(op, []);
    groups.get(op).push(row);
  }
  for (const [op, rows] of groups) groups.set(op, byVersion(rows));
  if (epoch === coreEpoch) registryState = { groups, at: Date.now() };
  return groups;
}

function bindCard(card) {
  if (!registryState || !card || card.webOnly) return null;
  const groups = registryState.groups;
  const keys = Array.from(groups.keys(), (op) => [op, normKey(op)]);
  const cardRows = (op) => (groups.get(op) || []).filter((r) => modelMatches(r, card.modelFilter));
  const binding = (op) => {
    const rows = cardRows(op);
    return rows.length ? { operation: op, rows } : null;
  };
  for (const alias of Array.isArray(card.aliases) ? card.aliases : []) {
    const hit = keys.find(([, k]) => k === alias) || keys.find(([op, k]) => k.includes(alias) && cardRows(op).length);
    const b = hit && binding(hit[0]);
    if (b) return b;
  }
  const name = normKey(card.name);
  const hit = keys.find(([op, k]) => k === name && cardRows(op).length);
  return hit ? binding(hit[0]) : null;
}

function rowFor(binding, version) {
  if (!binding || !Array.isArray(binding.rows)) return null;
  return (version && binding.rows.find((r) => r.model === version)) || binding.rows[0] || null;
}

/* --- Runs --- */

function opTitle(op) {
  return String(op || "").split("_").filter(Boolean).map((w) => w[0].toUpperCase() + w.slice(1)).join(" ");
}

function reportProgress(frame, onProgress) {
  if (frame.progressPct !== undefined && frame.progressPct !== null) onProgress(Number(frame.progressPct), null);
  const p = frame.partial;
  if (!isPlainObject(p)) return;
  if (p.kind === "tool_progress") onProgress(p.progress, p.message);
  else if (p.kind === "status") onProgress(p.progress, p.label);
}

async function runOp(target, args = {}, { onProgress, label, raw, onTask } = {}) {
  const groups = await registry();
  const t = target || {};
  let row = t.row || null;
  if (!row) {
    const rows = (groups.get(t.operation) || []).filter((r) => modelMatches(r, t.model));
    row = (t.version && rows.find((r) => r.model === t.version)) || rows[0] || null;
  }
  if (!row) throw new Error(`${label || opTitle(t.operation)} isn’t available right now`);
  const projectId = await ensureProject();
  const payload = raw ? args : fitPayload(row.schema, args);
  return OQ.generate({
    toolId: row.id, payload, projectId, onTask,
    onEvent: onProgress ? (frame) => reportProgress(frame, onProgress) : undefined,
  });
}

function reportError(error) {
  if (error && error.isAuth) return "Sign in again to keep working.";
  return (error && typeof error.message === "string" && error.message) || "That didn’t work";
}

// The session's musical context for a prompt: "124 bpm, D minor".
function ctxPrompt() {
  return [tempoKnown() ? `${fmtTempo(state.ctx.tempo)} bpm` : "", state.key ? keyLabel(state.key, true) : ""]
    .filter(Boolean).join(", ");
}

// A signature or tempo the host reports as 0 or less reads as 4/4 at 120.
function secondsForBars(bars) {
  const sig = Array.isArray(state.ctx.sig) ? state.ctx.sig : [];
  const num = Number(sig[0]) > 0 ? Number(sig[0]) : 4;
  const den = Number(sig[1]) > 0 ? Number(sig[1]) : 4;
  const tempo = Number(state.ctx.tempo) > 0 ? Number(state.ctx.tempo) : 120;
  return (Number(bars) * num * (4 / den) * 60) / tempo;
}

/* --- Schemas --- */

function schemaType(node) {
  const t = node && node.type;
  if (Array.isArray(t)) return String(t.find((x) => x !== "null") || "");
  return typeof t === "string" ? t : "";
}

function definition(schema, name) {
  for (const k of ["$defs", "definitions"]) if (own(schema, k) && own(schema[k], name)) return schema[k][name];
  return null;
}

// Follows $ref, a one-entry allOf and an anyOf with one non-null entry, at
// most SCHEMA_DEPTH steps (a schema that refers to itself stops there).
function resolveSchema(schema, node, depth = 0) {
  if (!isPlainObject(node) || depth >= SCHEMA_DEPTH) return node;
  if (typeof node.$ref === "string") {
    const def = definition(schema, node.$ref.split("/").pop());
    if (!isPlainObject(def)) return node;
    const { $ref, ...rest } = node;
    return resolveSchema(schema, { ...def, ...rest }, depth + 1);
  }
  if (Array.isArray(node.allOf) && node.allOf.length === 1 && isPlainObject(node.allOf[0])) {
    const { allOf, ...rest } = node;
    return resolveSchema(schema, { ...allOf[0], ...rest }, depth + 1);
  }
  if (Array.isArray(node.anyOf)) {
    const real = node.anyOf.filter((e) => !(isPlainObject(e) && e.type === "null"));
    if (real.length === 1 && isPlainObject(real[0])) {
      const kept = {};
      for (const k of ["title", "description", "default"]) if (node[k] !== undefined) kept[k] = node[k];
      return resolveSchema(schema, { ...real[0], ...kept }, depth + 1);
    }
  }
  return node;
}

// Places each wanted value under the first candidate property the schema
// has, in the form the property takes; values that cannot fit are left out.
// wanted: [[candidates, value], ...] or {"a|b": value}; candidates an array
// or names separated by "|".
function fitPayload(schema, wanted) {
  const props = isPlainObject(schema) && isPlainObject(schema.properties) ? schema.properties : {};
  const out = {};
  const pairs = Array.isArray(wanted) ? wanted : Object.entries(wanted || {});
  for (const [candidates, value] of pairs) {
    if (value === null || value === undefined || value === "") continue;
    const names = Array.isArray(candidates) ? candidates : String(candidates).split("|");
    const name = names.find((n) => own(props, n));
    if (name === undefined) continue;
    const prop = resolveSchema(schema, props[name]);
    const p = isPlainObject(prop) ? prop : {};
    let v = value;
    if (Array.isArray(p.enum)) {
      const hit = typeof v === "string"
        ? p.enum.find((e) => e !== null && String(e).toLowerCase() === v.toLowerCase())
        : p.enum.find((e) => e === v);
      if (hit === undefined) continue;
      v = hit;
    }
    const type = schemaType(p);
    if (type === "integer" || type === "number") {
      v = typeof v === "number" ? v : Number(v);
      if (!Number.isFinite(v)) continue;
      if (type === "integer") v = Math.round(v);
      if (typeof p.maximum === "number") v = Math.min(v, p.maximum);
      if (typeof p.minimum === "number") v = Math.max(v, p.minimum);
    } else if (type === "string" && typeof v === "string" && typeof p.maxLength === "number") {
      v = v.slice(0, Math.max(0, p.maxLength));
    }
    out[name] = v;
  }
  return out;
}

function fieldLabel(title, name) {
  const label = String(title || name || "");
  if (/\s/.test(label)) return label;
  return titleCase(label.replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/_/g, " ").toLowerCase());
}

// Properties the page fills itself or that are the service's plumbing.
const HIDDEN_FIELDS = new Set(["user_id", "project_id", "workspace_id", "studio", "messages", "spark_id", "callback_url"]);
const TEXTAREA_WORDS = ["prompt", "lyrics", "text", "description", "caption", "story", "negative_prompt", "message",
  "question", "brief"];
const FIELD_ORDER = { file: 0, textarea: 1, enum: 2, multi: 2 };

function hiddenField(name, prop) {
  if (HIDDEN_FIELDS.has(name) || name.startsWith("_") || name.startsWith("webhook")) return true;
  const w = prop["x-oq-widget"];
  return w === "hidden" || (isPlainObject(w) && (w.type === "hidden" || w.hidden === true));
}

// The modality a file field takes, from its file-input description.
function fileModality(file) {
  const accept = Array.isArray(file.accept) ? file.accept.join(",") : String(file.accept || "");
  if (file.kind === "image" || accept.includes("image/")) return "image";
  if (file.kind === "video") return "video";
  if (file.kind === "audio") return "audio";
  if (accept.includes("video/")) return "video";
  if (accept.includes("midi")) return "midi";
  return "audio";
}

// The file input a property describes, or one implied by an untyped
// property whose description asks for a "<@file" token.
function fileInput(schema, name, raw, prop) {
  const items = isPlainObject(prop.items) ? resolveSchema(schema, prop.items) : null;
  const desc = [prop, raw, items].map((n) => isPlainObject(n) && n["x-oq-file-input"]).find(isPlainObject);
  if (desc) return desc;
  if (!schemaType(prop) && typeof prop.description === "string" && prop.description.includes("<@file")) {
    const n = name.toLowerCase();
    return { kind: n.includes("video") ? "video" : /image|cover|art/.test(n) ? "image" : "audio" };
  }
  return null;
}

function schemaFields(schema) {
  if (!isPlainObject(schema) || !isPlainObject(schema.properties)) return [];
  const required = new Set(Array.isArray(schema.required) ? schema.required : []);
  const fields = [];
  for (const [name, raw] of Object.entries(schema.properties)) {
    const resolved = resolveSchema(schema, raw);
    const prop = isPlainObject(resolved) ? resolved : {};
    if (hiddenField(name, prop)) continue;
    const base = {
      name, label: fieldLabel(prop.title, name), description: typeof prop.description === "string" ? prop.description : "",
      required: required.has(name), default: prop.default,
    };
    const type = schemaType(prop);
    const file = fileInput(schema, name, raw, prop);
    if (file) {
      fields.push({ ...base, type: "file", file, multiple: type === "array", accept: fileModality(file) });
    } else if (Array.isArray(prop.enum)) {
      fields.push({ ...base, type: "enum", options: prop.enum.slice() });
    } else if (type === "boolean") {
      fields.push({ ...base, type: "bool" });
    } else if (type === "integer" || type === "number") {
      fields.push({ ...base, type: "number", integer: type === "integer",
        min: typeof prop.minimum === "number" ? prop.minimum : undefined,
        max: typeof prop.maximum === "number" ? prop.maximum : undefined });
    } else if (type === "array") {
      const items = resolveSchema(schema, prop.items);
      if (isPlainObject(items) && Array.isArray(items.enum)) fields.push({ ...base, type: "multi", options: items.enum.slice() });
      else if (isPlainObject(items) && schemaType(items) === "string") fields.push({ ...base, type: "list" });
    } else if (type === "string" || type === "") {
      const maxLength = typeof prop.maxLength === "number" ? prop.maxLength : undefined;
      const n = name.toLowerCase();
      const long = TEXTAREA_WORDS.some((w) => n.includes(w)) || (maxLength !== undefined && maxLength >= 200);
      fields.push({ ...base, type: long ? "textarea" : "string", maxLength });
    }
  }
  const kept = fields.some((f) => f.type === "file")
    ? fields.filter((f) => f.name !== "media_url" && f.name !== "audio_url_external") : fields;
  const rank = (f) => (f.type in FIELD_ORDER ? FIELD_ORDER[f.type] : 3);
  return kept.sort((a, b) => rank(a) - rank(b));
}

/* --- The session project and uploads --- */

// The account project of this session, created by the first run that needs
// it; callers that come while it is being created wait for that creation.
function ensureProject() {
  if (state.projectId) return Promise.resolve(state.projectId);
  if (projectCreation) return projectCreation;
  const epoch = coreEpoch;
  const host = (state.ctx.host && state.ctx.host !== "Detecting host…" && state.ctx.host) || "Plugin";
  const track = (state.ctx.track && state.ctx.track.name) || "This track";
  const creation = OQ.projects.create(`${host} · ${track}`).then((project) => {
    const id = project && project.id;
    if (!id) throw new Error("That didn’t work");
    if (epoch === coreEpoch) {
      state.projectId = String(id);
      state.sessionName = typeof project.name === "string" ? project.name : "";
      saveSession();
    }
    return String(id);
  });
  projectCreation = creation;
  const forget = () => {
    if (projectCreation === creation) projectCreation = null;
  };
  creation.then(forget, forget);
  return creation;
}

function redrawSessionList() {
  if (typeof renderSessionList === "function") renderSessionList();
}

async function fileIdOf(asset) {
  if (!asset) throw new Error("Nothing selected");
  if (asset.fileId) return asset.fileId;
  if (asset.path) return uploadSessionItem(asset);
  throw new Error(`${asset.name || "This file"} isn’t in your library yet`);
}

// Uploads a local session item once; resolves with its library file id.
function uploadSessionItem(asset) {
  const a = asset;
  if (!a) return Promise.reject(new Error("Nothing selected"));
  if (a.fileId || a.uploadPromise || !a.path) return a.uploadPromise || Promise.resolve(a.fileId);
  if (Number(a.size) > UPLOAD_MAX_BYTES) {
    a.uploadError = "Too large to upload from the plugin (95 MB max)";
    redrawSessionList();
    return Promise.reject(new Error(a.uploadError));
  }
  a.uploading = true;
  a.uploadError = null;
  redrawSessionList();
  const run = (async () => {
    const projectId = await ensureProject();
    const metadataJson = Number(a.dur) > 0 ? { duration_ms: Math.round(Number(a.dur) * 1000) } : undefined;
    const item = await OQ.library.upload(a.path, {
      projectId, tags: ["orquilo-plugin", a.source === "capture" ? "recorded" : "upload"], metadataJson,
    });
    if (!item || !item.id) throw new Error("That didn’t work");
    return item;
  })();
  a.uploadPromise = run.then((item) => {
    a.fileId = String(item.id);
    if (item.blobHash) a.blobHash = String(item.blobHash);
    a.uploading = false;
    a.uploadPromise = null;
    redrawSessionList();
    saveSession();
    const wantsKey = a.kind === "audio" && (a.source === "capture" || a.source === "daw" || !state.key);
    if (wantsKey && state.keyState !== "manual" && !a.keyChecked && typeof detectKey === "function") detectKey(a);
    return a.fileId;
  }, (e) => {
    a.uploadError = (e && e.message) || "That didn’t work";
    a.uploading = false;
    a.uploadPromise = null;
    redrawSessionList();
    throw e;
  });
  return a.uploadPromise;
}

/* --- Outputs into assets and blocks --- */

const STEM_ROLES = new Set(["vocals", "vocal", "voice", "drums", "bass", "other", "guitar", "piano", "no_vocals",
  "instrumental", "accompaniment", "keys", "strings", "wind", "flute", "fx", "synth", "keyboard", "brass_and_woodwinds"]);
const EXT_FAMILY = {
  mp3: "audio", wav: "audio", m4a: "audio", aac: "audio", flac: "audio", ogg: "audio", opus: "audio",
  mp4: "video", webm: "video", mov: "video", mkv: "video", m4v: "video",
  png: "image", jpg: "image", jpeg: "image", gif: "image", webp: "image", avif: "image", svg: "image",
};
const TEXT_EXT = {
  "text/javascript": "js", "application/javascript": "js", "application/json": "json", "text/plain": "txt",
  "text/markdown": "md", "text/csv": "csv", "application/pdf": "pdf", "text/html": "html", "application/zip": "zip",
  "audio/midi": "mid",
};

// A metadata value given as JSON text or as an object; {} otherwise.
function metadataOf(value) {
  if (isPlainObject(value)) return value;
  if (typeof value !== "string") return {};
  try {
    const v = JSON.parse(value);
    return isPlainObject(v) ? v : {};
  } catch (e) {
    return {};
  }
}

function outputFamily(mime, url) {
  const path = String(url || "").split(/[?#]/)[0].toLowerCase();
  if (mime.includes("midi") || /\.midi?$/.test(path)) return "midi";
  for (const f of ["audio", "video", "image"]) if (mime.startsWith(f + "/")) return f;
  const ext = (/\.([a-z0-9]+)$/.exec(path) || [])[1];
  return own(EXT_FAMILY, ext) ? EXT_FAMILY[ext] : "other";
}

const firstOf = (meta, keys) => keys.map((k) => meta[k]).find((v) => v !== undefined && v !== null && v !== "");

function positiveNumber(v) {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

function assetFromOutput(raw, base, extra) {
  if (!isPlainObject(raw)) return null;
  const url = typeof raw.url === "string" ? raw.url : "";
  const mime = String(raw.mimeType || raw.mime_type || "").toLowerCase();
  const role = String(raw.role || "").toLowerCase();
  const blobHash = raw.blobHash || raw.blob_hash ? String(raw.blobHash || raw.blob_hash) : "";
  const fileId = raw.fileId || raw.file_id ? String(raw.fileId || raw.file_id) : "";
  const meta = metadataOf(raw.metadataJson !== undefined ? raw.metadataJson : raw.metadata_json);
  const family = outputFamily(mime, url);
  if (family === "audio" && role === "streaming") return null;
  const isMidi = family === "midi" || role.endsWith("_midi");
  const stemRole = role.replace(/_midi$/, "");
  const isStem = !isMidi && family === "audio"
    && (role === "component" || role === "stem" || meta.stemType !== undefined || STEM_ROLES.has(stemRole));
  const kind = isMidi ? "midi" : family === "other" ? "text" : family;
  const durMs = positiveNumber(meta.duration_ms);
  const a = {
    id: fileId ? "f-" + fileId : blobHash ? "b-" + blobHash.slice(0, 24) : newId("r"),
    kind, source: "ai", role,
    name: String(firstOf(meta, ["song_name", "songName", "title", "name"]) || base || "Result"),
    type: isStem ? "stem" : isMidi ? "midi" : "song",
    inst: isStem ? stemInst(stemRole) : (extra && extra.inst) || "song",
  };
  if (blobHash) a.blobHash = blobHash;
  if (fileId) a.fileId = fileId;
  if (mime) a.mime = mime;
  // An output without a blob has only its own address to play from.
  if (!blobHash && httpsUrl(url)) a.previewUrl = httpsUrl(url);
  const bpm = positiveNumber(firstOf(meta, ["original_tempo_bpm", "tempo_bpm", "bpm", "tempo"]));
  if (bpm) a.bpm = bpm;
  const dur = durMs ? durMs / 1000 : positiveNumber(meta.duration_seconds) || positiveNumber(meta.duration);
  if (dur) a.dur = dur;
  const key = parseKey(firstOf(meta, ["musical_key", "key_signature", "key"]));
  if (key) a.key = key;
  if (meta.cover_blob_hash) a.coverBlobHash = String(meta.cover_blob_hash);
  if (raw.presentation !== undefined) a.presentation = raw.presentation;
  if (isStem) {
    a.isStem = true;
    a.stemName = titleCase(stemRole.replace(/_/g, " "));
  }
  if (kind === "text") {
    const type = mime.split(";")[0].trim();
    a.ext = own(TEXT_EXT, type) ? TEXT_EXT[type] : "txt";
    a.name = String(firstOf(meta, ["filename", "file_name"]) || a.name);
    const pkg = meta.oq_plugin;
    if (isPlainObject(pkg) && typeof pkg.name === "string" && pkg.name) {
      a.ext = "oq";
      a.name = pkg.name;
      a.oqPlugin = pkg;
    }
  }
  if (isPlainObject(extra)) Object.assign(a, extra);
  const known = getA(a.id);
  if (known) return known;
  return decorate(addAsset(a));
}

const isPackage = (a) => a.kind === "text" && a.ext === "oq" && !!a.oqPlugin;
const oneOrMany = (n, one, many) => (n === 1 ? one : many);

// Code when a line opens like code and the text has code punctuation.
function looksLikeCode(text) {
  return /^(export |import |function |const |class |<\?|#include)/m.test(text) && /[;{}]/.test(text);
}

const REPORT_ROWS = [
  ["tempo", "Tempo", (v) => (Number(v) === 0 ? "Not detected" : `${Number(v).toFixed(1)} BPM`)],
  ["key", "Key", (v) => String(v)],
  ["key_strength", "Key confidence", (v) => `${Math.round(Number(v) * 100)}%`],
  ["duration_seconds", "Duration", (v) => fmtDur(v)],
  ["sample_rate", "Sample rate", (v) => `${Number(v) / 1000} kHz`],
  ["stem_count", "Stems", (v) => String(v)],
  ["loudness_lufs", "Loudness", (v) => `${v} LUFS`],
];

function blocksFromOutput(output, { base, label, extra } = {}) {
  const out = isPlainObject(output) ? output : {};
  const assets = (Array.isArray(out.assets) ? out.assets : []).map((r) => assetFromOutput(r, base, extra)).filter(Boolean);
  const plain = assets.filter((a) => a.kind === "audio" && !a.isStem);
  const stems = assets.filter((a) => a.isStem);
  stems.forEach((a, i) => { a.color = STEM_COLORS[i % STEM_COLORS.length]; });
  const of = (kind) => assets.filter((a) => a.kind === kind);
  const packages = assets.filter(isPackage);
  const files = assets.filter((a) => a.kind === "text" && !isPackage(a));
  const images = of("image");
  const ids = (list) => list.map((a) => a.id);
  const blocks = [];
  if (plain.length) blocks.push({ type: "audio", label: label || (plain.length > 1 ? `${plain.length} takes` : "Audio"), ids: ids(plain) });
  if (stems.length) blocks.push({ type: "stems", label: `${stems.length} stems`, ids: ids(stems), view: "rows" });
  if (of("midi").length) blocks.push({ type: "midi", label: "MIDI", ids: ids(of("midi")) });
  if (images.length && !plain.length) blocks.push({ type: "image", label: oneOrMany(images.length, "Image", "Images"), ids: ids(images) });
  if (of("video").length) blocks.push({ type: "video", label: "Video", ids: ids(of("video")) });
  if (packages.length) blocks.push({ type: "oqplugin", label: oneOrMany(packages.length, "Plugin", `${packages.length} plugins`), ids: ids(packages) });
  if (files.length) blocks.push({ type: "files", label: oneOrMany(files.length, "File", `${files.length} files`), ids: ids(files) });
  const meta = metadataOf(out.metadataJson);
  const rows = REPORT_ROWS.filter(([k]) => meta[k] !== undefined && meta[k] !== null && meta[k] !== "" && typeof meta[k] !== "object")
    .map(([k, name, show]) => [name, show(meta[k])]);
  if (rows.length) blocks.push({ type: "report", label: "Result", rows, icon: "file-text" });
  const text = typeof out.text === "string" ? out.text.trim() : "";
  if (text && (!assets.length || files.length)) {
    if (looksLikeCode(text)) blocks.push({ type: "code", label: "Code", body: text });
    else blocks.push({ type: "text", label: "Result", body: text, clamp: text.length > TEXT_CLAMP });
  }
  if (images.length) {
    for (const a of plain) {
      if (a.coverBlobHash || a.coverId) continue;
      a.coverId = images[0].id;
      if (images[0].blobHash) a.coverBlobHash = images[0].blobHash;
    }
  }
  return { blocks, assets };
}

const NOTE_ROOTS = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

// "Bbm", "F# major", "E♭ minor" -> {root, mode}; null when the text does not
// start with a key.
function parseKey(text) {
  if (typeof text !== "string") return null;
  const t = text.replace(/♭/g, "b").replace(/♯/g, "#").trim();
  const m = /^([A-Ga-g])([#b]?)\s*/.exec(t);
  if (!m) return null;
  const rest = t.slice(m[0].length);
  let mode = "maj";
  const word = /^(minor|major|min|maj)(?![A-Za-z])/i.exec(rest);
  if (word) mode = word[1].toLowerCase().startsWith("min") ? "min" : "maj";
  else if (/^m(?![A-Za-z])/.test(rest)) mode = "min";
  const shift = m[2] === "#" ? 1 : m[2] === "b" ? -1 : 0;
  return { root: mod12(NOTE_ROOTS[m[1].toLowerCase()] + shift), mode };
}

/* --- Signed addresses --- */

// A download address for a blob in one role, minted once per 40 minutes;
// only https addresses are kept and handed out ("" otherwise).
function mintCached(blobHash, role = "", filename) {
  const key = `${blobHash}:${role}`;
  const hit = signedUrls.get(key);
  if (hit && hit.exp > Date.now()) return Promise.resolve(hit.url);
  if (minting.has(key)) return minting.get(key);
  const epoch = coreEpoch;
  const run = OQ.library.mintUrl(blobHash, role, filename).then((u) => {
    const url = httpsUrl(u);
    if (url && epoch === coreEpoch) signedUrls.set(key, { url, exp: Date.now() + SIGNED_URL_TTL_MS });
    return url;
  });
  minting.set(key, run);
  const done = () => {
    if (minting.get(key) === run) minting.delete(key);
  };
  run.then(done, done);
  return run;
}

async function assetPreviewUrl(asset) {
  if (!asset) return null;
  if (asset.previewUrl) return httpsUrl(asset.previewUrl) || null;
  if (!asset.blobHash) return null;
  const raw = asset.kind === "midi" || asset.kind === "image" || asset.kind === "video";
  return (await mintCached(asset.blobHash, raw ? "" : "download_mp3")) || null;
}

async function imageUrl(blobHash) {
  if (!blobHash) return null;
  for (const role of ["thumb_256", ""]) {
    try {
      const url = await mintCached(blobHash, role);
      if (url) return url;
    } catch (e) {
      // The raw file may still be there; and without either the art stays.
    }
  }
  return null;
}

// Elements with data-thumb="<blob hash>" get their image once its address
// arrives; the art drawn meanwhile stays behind it.
function hydrateThumbs(scope) {
  const at = scope || root();
  const els = Array.from(at.querySelectorAll("[data-thumb]"));
  if (at instanceof Element && at.hasAttribute("data-thumb")) els.unshift(at);
  for (const el of els) {
    const blob = el.dataset.thumb;
    el.removeAttribute("data-thumb");
    if (!blob) continue;
    imageUrl(blob).then((url) => {
      if (url) el.prepend(h("img", { class: "thumb-img", src: url, alt: "", loading: "lazy", draggable: "false" }));
    });
  }
}

/* --- File references in prompts --- */

function fileToken(asset, fileId) {
  const name = String((asset && asset.name) || "file").replace(/[<>:]/g, " ");
  return `<@file:${fileId}:${name}>`;
}

function plainMentions(text) {
  return String(text || "").replace(/<@file:[^:>]*:([^>]*)>/g, "$1").replace(/<@file:[^:>]*>/g, "file");
}

/* --- Result blocks --- */

const BLOCK_ICONS = {
  audio: "audio-lines", midi: "keyboard-music", stems: "layers", oqplugin: "sliders-vertical", files: "file",
  text: "file-text", code: "code-xml", image: "image", video: "clapperboard", report: "file-text", list: "list",
};

// A chip that drags all the ids at once.
function dragAll(ids, label) {
  const list = (ids || []).filter(Boolean);
  return h("button", {
    type: "button", class: ["drag-chip", dragPreparing(list) && "is-preparing"],
    dataset: { drag: "1", ids: list.join(",") }, title: "Drag into your DAW",
  }, ic("grip-vertical"), h("span", { text: label }));
}

// A stem is shown by its part ("Drums"); anything else by its name.
function rowName(a) {
  return (a.isStem && a.stemName) || a.name || fileName(a);
}

function playButton(a) {
  const playing = state.playingId === a.id;
  return h("button", {
    type: "button", class: "play-btn", dataset: { act: "play", id: a.id },
    "aria-label": `${playing ? "Pause" : "Play"} ${rowName(a)}`,
  }, ic(playing ? "pause" : "play"));
}

// One result row: grip, play, name and meta line, waveform (or MIDI roll).
function resRow(id) {
  const a = getA(id);
  if (!a) return null;
  return h("div", {
    class: ["res-row", state.sel === id && "is-selected", state.playingId === id && "is-playing",
      dragPreparing([id]) && "is-preparing"],
    dataset: { act: "row", id, drag: "1" },
  },
  h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")),
  playButton(a),
  h("span", { class: "res-main" },
    h("span", { class: "res-name", text: rowName(a) }),
    h("span", { class: "res-meta", text: metaLine(a) })),
  a.kind === "midi" ? rollHTML(a) : waveHTML(a, 72));
}

function thumbTile(a) {
  const video = a.kind === "video";
  const thumb = video ? a.coverBlobHash : a.blobHash;
  const art = h("span", { class: "thumb-art", dataset: { thumb: thumb || null } });
  art.style.background = artStyle(a.seed || a.id);
  const size = video ? (a.dur ? fmtDur(a.dur) : "") : a.size ? `${Math.max(1, Math.round(Number(a.size) / 1024))} KB` : "";
  return h("div", { class: ["thumb", dragPreparing([a.id]) && "is-preparing"], dataset: { drag: "1", id: a.id } },
    art,
    video ? h("button", { type: "button", class: "thumb-play", dataset: { act: "play", id: a.id },
      "aria-label": `Play ${a.name || fileName(a)}` }, ic("play")) : null,
    h("span", { class: "thumb-badge", text: video ? "MP4" : "PNG" }),
    h("span", { class: "thumb-name", text: a.name || fileName(a) }),
    size ? h("span", { class: "thumb-size", text: size }) : null);
}

function fileTile(a) {
  const ext = String(a.ext || "txt").toUpperCase();
  const code = ["js", "json", "html"].includes(String(a.ext || "").toLowerCase());
  return h("div", { class: ["file-row", dragPreparing([a.id]) && "is-preparing"], dataset: { drag: "1", id: a.id } },
    h("span", { class: "tile tile--sm", dataset: { hue: a.hue || "rose" } }, ic(code ? "code-xml" : "file-text")),
    h("span", { class: "res-main" },
      h("span", { class: "res-name", text: fileName(a) }),
      h("span", { class: "res-meta", text: `${ext} file · drag it into a folder or your DAW` })),
    h("button", { type: "button", class: "drag-chip", dataset: { drag: "1", id: a.id }, text: ext }));
}

function packageCard(a) {
  const p = a.oqPlugin || {};
  const kind = p.kind === "instrument" ? "Instrument" : "Effect";
  const summary = typeof p.description === "string" ? p.description : typeof p.summary === "string" ? p.summary : "";
  return h("div", { class: "pkg-card" },
    httpsUrl(p.thumbnail_url) ? h("img", { class: "pkg-thumb", src: p.thumbnail_url, alt: "", draggable: "false" }) : null,
    h("span", { class: "res-main" },
      h("span", { class: "res-name", text: a.name }),
      h("span", { class: "res-meta", text: `${kind} · saved to Your Plugins` }),
      summary ? h("span", { class: "pkg-desc", text: summary }) : null),
    h("button", { type: "button", class: "btn btn--small", dataset: { act: "chat-plugin-load", id: a.id }, text: "Load" }),
    h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "chat-plugin-open", id: a.id },
      text: "Open in Plugins" }));
}

function stemStrip(ids) {
  return h("div", { class: "stem-strip" }, ids.map(getA).filter(Boolean).map((a) => {
    const chip = h("button", {
      type: "button", class: ["stem-chip", "drag-chip", dragPreparing([a.id]) && "is-preparing"],
      dataset: { act: "play", id: a.id, drag: "1" }, "aria-label": `Play ${rowName(a)}`,
    }, h("span", { class: "stem-dot" }), h("span", { text: rowName(a) }));
    chip.style.setProperty("--stem", a.color || STEM_COLORS[0]);
    return chip;
  }));
}

function copyChip(body) {
  return h("button", { type: "button", class: "chip", dataset: { act: "copy-text", body } }, ic("copy"), h("span", { text: "Copy" }));
}

function labelRows(rows, boldLabel) {
  return h("dl", { class: "blk-rows" }, (rows || []).map(([k, v]) =>
    h("div", { class: "blk-kv" }, h("dt", { class: boldLabel ? "is-bold" : null, text: k }),
      h("dd", { text: v }))));
}

// One result block as an element: a head (icon, label, tail) and a body.
function blockHTML(block) {
  const b = isPlainObject(block) ? block : {};
  const ids = Array.isArray(b.ids) ? b.ids.filter((id) => getA(id)) : [];
  let icon = BLOCK_ICONS[b.type] || "file";
  let label = b.label || "";
  let tail = null;
  let body;
  switch (b.type) {
  case "audio":
  case "midi":
    if (b.type === "audio" && ids.length > 1) tail = dragAll(ids, `Drag all ${ids.length}`);
    body = ids.map(resRow);
    break;
  case "stems":
    tail = dragAll(ids, `Drag all ${ids.length}`);
    body = b.view === "rows" ? ids.map(resRow) : stemStrip(ids);
    break;
  case "oqplugin":
    body = ids.map((id) => packageCard(getA(id)));
    break;
  case "files":
    body = ids.map((id) => fileTile(getA(id)));
    break;
  case "text":
    tail = copyChip(b.body || "");
    body = h("p", { class: ["blk-text", b.clamp && "is-clamped"], dataset: { act: b.clamp ? "unclamp" : null }, text: b.body || "" });
    break;
  case "code":
    tail = copyChip(b.body || "");
    body = h("pre", { class: "blk-code" }, h("code", { text: b.body || "" }));
    break;
  case "image":
  case "video":
    body = h("div", { class: "thumbs" }, ids.map((id) => thumbTile(getA(id))));
    break;
  case "report":
  case "list":
    icon = b.icon || (b.type === "report" ? "file-text" : "list");
    if (b.type === "report") label = b.label || "Result";
    body = labelRows(b.rows, b.type === "list");
    break;
  default:
    body = null;
  }
  const el = h("section", { class: ["blk", `blk--${b.type || "other"}`], dataset: { block: b.type || "" } },
    h("div", { class: "blk-head" }, ic(icon), h("span", { class: "blk-label", text: label }), tail),
    h("div", { class: "blk-body" }, body));
  hydrateThumbs(el);
  return el;
}

/* ===== End of region: Generation core ===== */

/* ===== Region: Sounds and kit ===== */

function renderSounds() {
  fill(document.getElementById("viewSounds"),
    emptyState("audio-lines", "Sounds", "Sounds made for this session will be listed here."));
}

/* ===== End of region: Sounds ===== */

/* ===== Region: Assistant chat ===== */

function renderChat() {
  fill(document.getElementById("viewAgent"),
    emptyState("message-square-more", "Quillmate", "Your conversations with Quillmate will show here."));
}

// The chips of the files attached to the next message.
function renderAttachments() {}

/* ===== End of region: Assistant chat ===== */

/* ===== Region: Tools and workflows ===== */

function renderTools() {
  fill(document.getElementById("viewTools"),
    emptyState("wand-sparkles", "Tools", "The account’s tools will be listed here."));
}

/* ===== End of region: Tools ===== */

/* ===== Region: Style models ===== */

function renderKindra() {
  fill(document.getElementById("viewKindra"),
    emptyState("kindra", "Kindra", "Style models you make or save will show here."));
}

/* ===== End of region: Style models ===== */

/* ===== Region: Library and plug-in packages ===== */
// Two views of what lives in the account. The Library tab pages through the
// account library (search, filter chips, infinite scroll); its rows play,
// select and drag like every other row. The Plugins tab lists the plug-in
// packages built through the chat, versions merged into one card each, with
// the faceplate of the copy the instrument and effect synced to this
// computer as the thumbnail, and sends a package to an instrument or effect
// instance on a track through the slot files, watching the instances live.
//
// For the shell: renderLibrary(), loadLibraryPage(), renderPlugins(),
// refreshPluginsIfStale(). For the rest: loadLibrary(reset),
// libItemToAsset(item), whenLabel(time), loadPlugins(), openSendMenu(anchor,
// pluginId), openDialog(content, cls), forgetAccountLists() (run on its own
// when the account signs out or changes).

const LIB_PAGE = 50;
const LIB_AUTO_ROWS = 20;
const LIB_AUTO_PAGES = 20;
const LIB_SCROLL_PX = 300;
const LIB_SEARCH_MS = 300;
const LIB_FILTERS = [
  { v: "all", label: "All", icon: "library" },
  { v: "audio", label: "Audio", icon: "audio-lines" },
  { v: "stems", label: "Stems", icon: "layers" },
  { v: "midi", label: "MIDI", icon: "keyboard-music" },
  { v: "video", label: "Video", icon: "clapperboard" },
  { v: "image", label: "Images", icon: "image" },
  { v: "text", label: "Text", icon: "file-text" },
  { v: "saved", label: "Saved", icon: "heart" },
];
const LIB_KIND_WORDS = { audio: "Audio", midi: "MIDI", video: "Video", image: "Image", text: "Text" };
const HIDDEN_META = ["library_hidden", "profile_hidden", "enterprise_api"];
const STEM_OPS = ["separate_stems", "stem_generate", "stem_separation"];

const PLUGIN_TAG = "oq_plugin";
const PLUGIN_PAGE = 100;
const PLUGIN_PAGES = 5;
const PLUGINS_STALE_MS = 5000;
const LOCAL_CHECK_MS = 3000;
const LOCAL_TICK_MS = 1000;
const SLOT_POLL_MS = 700;
const SLOT_PENDING_MS = 15000;
const FACE_WIDTH = 560;
const RENAME_MAX = 60;

let libEpoch = 0; // bumped by a sign-out: answers to earlier loads are dropped
let libReloadWanted = false;
let libFailed = false; // stops automatic pages after a failed load, until the next reset or filter
let libSearchTimer = null;

const pluginsState = { items: null, loading: false, error: "", at: 0, seg: "mine", renaming: null };
let pluginsEpoch = 0;
let pluginsRun = null;
let localCheckedAt = 0;
let localTicker = null;
const slotState = { list: [], key: "", timer: null, pending: {} };
let slotPolling = null;
const faces = new Map(); // "<plugin id>@<package version>" -> element, or null when it failed
let listsUser = null;

/* --- Library --- */

function forgetAccountLists() {
  libEpoch += 1;
  pluginsEpoch += 1;
  Object.assign(state, { library: [], libCursor: null, libDone: false, libLoading: false, libAutoPages: 0 });
  libReloadWanted = false;
  libFailed = false;
  Object.assign(pluginsState, { items: null, loading: false, error: "", at: 0, renaming: null });
  pluginsRun = null;
}

const userIdOf = (user) => (user && typeof user === "object" && user.id !== undefined && user.id !== null ? String(user.id) : null);

// The lists belong to the user they were loaded for: a sign-out or another
// user's sign-in drops them.
function noteListsUser() {
  listsUser = userIdOf(state.user);
}

OQHost.on("auth", (s) => {
  if (!s || typeof s !== "object") return;
  const user = s.state === "signed-in" ? userIdOf(s.user) : null;
  if (s.state !== "signed-out" && (user === null || listsUser === null || user === listsUser)) return;
  forgetAccountLists();
  listsUser = null;
  if (state.screen === "app") {
    renderLibRows();
    if (state.tab === "plugins") renderPlugins();
  }
});

// "Today, 9:05", "Yesterday", else the short month and day; "" without a time.
function whenLabel(time) {
  if (time === undefined || time === null || time === "") return "";
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return "";
  const now = new Date();
  if (d.toDateString() === now.toDateString()) return `Today, ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (d.toDateString() === yesterday.toDateString()) return "Yesterday";
  return d.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

const textOf = (v) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const tagsOf = (item) => (Array.isArray(item.tags) ? item.tags.filter((t) => typeof t === "string") : []);

function sourceLabel(item, tags) {
  if (tags.includes("orquilo-plugin")) return "This plugin";
  if (tags.some((t) => t.includes("record"))) return "Recorded";
  if (item.taskId) {
    const op = textOf(item.operation).replace(/_/g, " ").trim();
    return op ? op.replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase()) : "Generated";
  }
  return "Uploads";
}

// A library item as an asset; null for hidden items and for packages (the
// Plugins tab shows those).
function libItemToAsset(item) {
  if (!isPlainObject(item) || item.id === undefined || item.id === null) return null;
  const meta = metadataOf(item.metadataJson);
  const tags = tagsOf(item);
  if (HIDDEN_META.some((k) => meta[k] === true || meta[k] === "true") || tags.includes("element_view")) return null;
  if (meta[PLUGIN_TAG] !== undefined || tags.includes(PLUGIN_TAG)) return null;
  const id = "f-" + String(item.id);
  const known = getA(id);
  if (known) return known;
  const mime = textOf(item.mimeType).toLowerCase();
  const file = textOf(item.originalFilename);
  let kind = outputFamily(mime, file);
  if (kind === "other") kind = /\.(txt|md|json)$/i.test(file) ? "text" : "audio";
  const bare = file.replace(/\.[^./\\]+$/, "");
  const name = [item.displayName, meta.song_name, meta.title, bare].map(textOf).find((v) => v.trim() !== "") || "Untitled";
  const op = textOf(item.operation);
  const isStem = kind === "audio"
    && (tags.includes("stem") || meta.stemType !== undefined || STEM_OPS.some((s) => op.includes(s)));
  const durMs = positiveNumber(meta.duration_ms);
  const a = {
    id, kind, name, fileId: String(item.id), source: "library", src: sourceLabel(item, tags),
    when: whenLabel(item.createdAt), createdAt: item.createdAt,
    type: kind === "midi" ? "midi" : isStem ? "stem" : "song", inst: isStem ? "drums" : "song",
  };
  if (item.blobHash) a.blobHash = String(item.blobHash);
  if (mime) a.mime = mime;
  if (file) a.fileName = file;
  if (kind === "text") a.ext = (/\.([A-Za-z0-9]{1,5})$/.exec(file) || [])[1] || "txt";
  const dur = durMs ? durMs / 1000 : positiveNumber(meta.duration_seconds) || positiveNumber(meta.duration);
  if (dur) a.dur = dur;
  const bpm = positiveNumber(firstOf(meta, ["original_tempo_bpm", "tempo_bpm", "bpm"]));
  if (bpm) a.bpm = bpm;
  const key = parseKey(firstOf(meta, ["musical_key", "key_signature", "key"]));
  if (key) a.key = key;
  const cover = item.coverBlobHash || meta.cover_blob_hash;
  if (cover) a.coverBlobHash = String(cover);
  if (isStem) a.isStem = true;
  const size = positiveNumber(item.sizeBytes);
  if (size) a.size = size;
  return decorate(addAsset(a));
}

// The shell's name for "the next page".
function loadLibraryPage() {
  return loadLibrary(false);
}

async function loadLibrary(reset) {
  if (state.libLoading) {
    if (reset) libReloadWanted = true;
    return;
  }
  if (!reset && state.libDone) return;
  if (reset) {
    Object.assign(state, { library: [], libCursor: null, libDone: false, libAutoPages: 0 });
    libFailed = false;
  }
  const epoch = libEpoch;
  noteListsUser();
  state.libLoading = true;
  renderLibRows();
  try {
    const cursor = state.libCursor;
    const body = await OQ.library.list({
      q: state.libQuery.trim() || undefined, pageLimit: LIB_PAGE,
      afterCreatedAt: cursor ? cursor.createdAt : undefined, afterId: cursor ? cursor.id : undefined,
    });
    if (epoch !== libEpoch) return;
    const items = Array.isArray(body && body.items) ? body.items.filter(isPlainObject) : [];
    for (const item of items) {
      const a = libItemToAsset(item);
      if (a && !state.library.includes(a.id)) state.library.push(a.id);
    }
    const last = items[items.length - 1];
    if (last) state.libCursor = { createdAt: last.createdAt, id: last.id };
    state.libDone = items.length < LIB_PAGE;
  } catch (e) {
    if (epoch !== libEpoch) return;
    libFailed = true;
    if (!(e && e.isAuth)) toast(`Couldn’t load your library: ${reportError(e)}`, "circle-alert");
  } finally {
    if (epoch === libEpoch) {
      state.libLoading = false;
      renderLibRows();
      if (libReloadWanted) {
        libReloadWanted = false;
        loadLibrary(true);
      }
    }
  }
}

function libPasses(a) {
  if (!a) return false;
  switch (state.libFilter) {
  case "all": return true;
  case "saved": return state.liked.has(a.id);
  case "stems": return !!a.isStem;
  default: return a.kind === state.libFilter;
  }
}

function libThumb(a) {
  const art = a.kind === "image" || a.kind === "video" || a.coverBlobHash;
  if (!art) return tileHTML(a, "lib-tile");
  const blob = a.kind === "image" ? a.blobHash : a.coverBlobHash;
  const el = h("span", { class: "lib-art", dataset: { thumb: blob || null } },
    a.kind === "video" ? h("span", { class: "lib-art-play" }, ic("play")) : null);
  el.style.background = artStyle(a.seed || a.id);
  return el;
}

function libRow(a) {
  const word = a.isStem ? "Stem" : LIB_KIND_WORDS[a.kind] || "File";
  const len = a.kind === "image" ? "" : a.dur ? fmtDur(a.dur) : a.bars ? `${a.bars} bars` : "";
  const playable = a.kind === "audio" || a.kind === "midi" || a.kind === "stems";
  return h("div", {
    class: ["lib-row", state.sel === a.id && "is-selected", state.playingId === a.id && "is-playing",
      dragPreparing([a.id]) && "is-preparing"],
    dataset: { act: "row", id: a.id, drag: "1" },
  },
  h("span", { class: "grip", title: "Drag into your DAW" }, ic("grip-vertical")),
  playable ? playButton(a) : h("span", { class: "lib-play-gap" }),
  libThumb(a),
  h("span", { class: "res-main" },
    h("span", { class: "res-name", text: a.name || fileName(a) }),
    h("span", { class: "res-meta", text: word + (a.key ? ` · ${keyLabel(a.key)}` : "") })),
  h("span", { class: "lib-src" },
    h("span", { text: a.src || "" }),
    h("span", { class: "lib-when", text: a.when || "" })),
  h("span", { class: "lib-len", text: len }),
  h("button", {
    type: "button", class: "icon-btn", dataset: { act: "open-web", url: `${WEBSITE}/library` },
    "aria-label": `Open ${a.name || "this file"} in your library on the web`, title: "Open in your library on the web",
  }, ic("external-link")));
}

function libNearEnd(box) {
  return box.clientHeight > 0 && box.scrollHeight - box.scrollTop - box.clientHeight <= LIB_SCROLL_PX;
}

function renderLibRows() {
  const box = document.getElementById("libRows");
  if (!box) return;
  const shown = state.library.map(getA).filter(libPasses);
  const top = box.scrollTop;
  let foot = null;
  if (state.libLoading) foot = h("p", { class: "lib-foot", text: "Loading…" });
  else if (!shown.length) {
    const q = state.libQuery.trim();
    foot = h("p", { class: "lib-foot", text: q ? `Nothing matches “${q}”.` : "Nothing here yet." });
  }
  fill(box, shown.map(libRow), foot);
  box.scrollTop = top;
  hydrateThumbs(box);
  if (state.libLoading || state.libDone || libFailed || state.screen !== "app" || state.tab !== "library") return;
  if (state.libFilter !== "all") {
    // A filter sees only the pages already loaded: fetch more until it
    // shows enough rows, within a limit per filter choice.
    if (shown.length < LIB_AUTO_ROWS && state.libAutoPages < LIB_AUTO_PAGES) {
      state.libAutoPages += 1;
      loadLibrary(false);
    }
  } else if (libNearEnd(box)) {
    // Pages whose items are all hidden leave nothing to scroll.
    loadLibrary(false);
  }
}

function renderLibrary() {
  const view = document.getElementById("viewLibrary");
  if (!view) return;
  const search = h("input", {
    type: "search", id: "libSearch", class: "search-field", placeholder: "Search your library",
    "aria-label": "Search your library", autocomplete: "off", spellcheck: "false",
  });
  search.value = state.libQuery;
  const rows = h("div", { id: "libRows", class: "lib-rows" });
  rows.addEventListener("scroll", () => {
    if (!state.libLoading && !state.libDone && libNearEnd(rows)) loadLibrary(false);
  }, { passive: true });
  // A library row's drag-out file is made once the row is touched (played,
  // selected or grabbed), not for every row listed.
  rows.addEventListener("pointerdown", (e) => {
    const row = e.target instanceof Element ? e.target.closest(".lib-row") : null;
    const a = row ? getA(row.dataset.id) : null;
    if (a) ensurePrepared(a).catch(() => {});
  });
  fill(view,
    h("div", { class: "view-head" },
      h("h1", { class: "view-title", text: "Your library" }),
      h("p", { class: "view-sub", text: "Everything you make on the Orquilo website, in the Orquilo apps and in this plugin." })),
    h("div", { class: "search" }, ic("search"), search),
    h("div", { class: "chips", role: "group", "aria-label": "Show" }, LIB_FILTERS.map((f) => h("button", {
      type: "button", class: "chip", "aria-pressed": String(state.libFilter === f.v), dataset: { act: "lib-filter", v: f.v },
    }, ic(f.icon), h("span", { text: f.label })))),
    rows);
  renderLibRows();
}

INPUTS.libSearch = (el) => {
  state.libQuery = el.value;
  clearTimeout(libSearchTimer);
  libSearchTimer = setTimeout(() => loadLibrary(true), LIB_SEARCH_MS);
};

/* --- Packages --- */

// The first three dotted numbers of a version; missing ones count as 0.
function versionParts(v) {
  const parts = String(v === undefined || v === null ? "" : v).split(".").slice(0, 3).map((p) => parseInt(p, 10) || 0);
  while (parts.length < 3) parts.push(0);
  return parts;
}

function compareVersions(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return 0;
}

// The name shown for a version file: its display name without the
// " v<version>" (and " (<n>)") the service or a rename appended.
function shownPluginName(displayName) {
  return textOf(displayName).replace(/\s+v\d[\w.+-]*(\s+\(\d+\))?$/, "").replace(/\s+\(\d+\)$/, "").trim();
}

function pluginRowOf(item, block) {
  const author = isPlainObject(block.author) ? textOf(block.author.name) : textOf(block.author);
  const shown = shownPluginName(item.displayName);
  const renamed = shown && shown !== textOf(block.name) ? shown : null;
  const version = textOf(block.version);
  const id = String(block.plugin_id);
  return {
    id, fileId: String(item.id), fileIds: [String(item.id)], files: [{ id: String(item.id), version }], renamed,
    name: renamed || textOf(block.name) || id, kind: block.kind === "instrument" ? "instrument" : "effect", version,
    summary: textOf(block.description) || textOf(block.summary), author, authorId: textOf(block.author_id),
    thumb: httpsUrl(block.thumbnail_url), isPrivate: block.private === true, when: item.createdAt, pkg: null,
  };
}

// One row per package id; the newest version's fields, every version's
// files, and a rename found on any version (the newest one that has one).
function mergePluginItems(items) {
  const rows = new Map();
  for (const item of items) {
    const block = metadataOf(item.metadataJson)[PLUGIN_TAG];
    if (!isPlainObject(block) || block.plugin_id === undefined || block.plugin_id === null || block.plugin_id === "") continue;
    const next = pluginRowOf(item, block);
    const row = rows.get(next.id);
    if (!row) {
      rows.set(next.id, next);
      continue;
    }
    const files = row.files.concat(next.files.filter((f) => !row.fileIds.includes(f.id)));
    if (compareVersions(next.version, row.version) > 0) {
      if (!next.renamed && row.renamed) Object.assign(next, { renamed: row.renamed, name: row.renamed });
      rows.set(next.id, next);
      Object.assign(next, { files, fileIds: files.map((f) => f.id) });
    } else {
      Object.assign(row, { files, fileIds: files.map((f) => f.id) });
      if (!row.renamed && next.renamed) Object.assign(row, { renamed: next.renamed, name: next.renamed });
    }
  }
  return Array.from(rows.values());
}

async function localPackages() {
  try {
    const list = await OQHost.plugins.local();
    return Array.isArray(list) ? list.filter(isPlainObject) : [];
  } catch (e) {
    return [];
  }
}

// Joins synced packages to rows; true when a row took a new package or version.
function joinLocal(rows, local) {
  let changed = false;
  for (const row of rows) {
    const pkg = local.find((p) => p.id !== undefined && p.id !== null && String(p.id) === row.id);
    if (!pkg || (row.pkg && row.pkg.version === pkg.version)) continue;
    row.pkg = pkg;
    if (!row.summary && typeof pkg.description === "string") row.summary = pkg.description;
    changed = true;
  }
  return changed;
}

function loadPlugins() {
  if (pluginsState.loading) return pluginsRun;
  const epoch = pluginsEpoch;
  noteListsUser();
  pluginsState.loading = true;
  if (state.tab === "plugins") drawPlugins();
  pluginsRun = (async () => {
    try {
      const items = [];
      let after = null;
      for (let page = 0; page < PLUGIN_PAGES; page++) {
        const body = await OQ.library.list({
          tag: PLUGIN_TAG, pageLimit: PLUGIN_PAGE,
          afterCreatedAt: after ? after.createdAt : undefined, afterId: after ? after.id : undefined,
        });
        const list = Array.isArray(body && body.items) ? body.items.filter(isPlainObject) : [];
        items.push(...list);
        if (list.length < PLUGIN_PAGE) break;
        const last = list[list.length - 1];
        after = { createdAt: last.createdAt, id: last.id };
      }
      const rows = mergePluginItems(items);
      const local = await localPackages();
      if (epoch !== pluginsEpoch) return;
      joinLocal(rows, local);
      localCheckedAt = Date.now();
      const time = (r) => {
        const t = new Date(r.when).getTime();
        return Number.isNaN(t) ? 0 : t;
      };
      rows.sort((a, b) => time(b) - time(a));
      Object.assign(pluginsState, { items: rows, error: "", at: Date.now() });
    } catch (e) {
      if (epoch !== pluginsEpoch) return;
      pluginsState.error = (e && e.message) || "Couldn’t load your plugins";
    } finally {
      if (epoch === pluginsEpoch) {
        pluginsState.loading = false;
        pluginsRun = null;
        if (state.tab === "plugins") drawPlugins();
      }
    }
  })();
  return pluginsRun;
}

function refreshPluginsIfStale() {
  if (pluginsState.items && !pluginsState.loading && Date.now() - pluginsState.at > PLUGINS_STALE_MS) loadPlugins();
}

async function refreshLocalPlugins() {
  localCheckedAt = Date.now();
  const local = await localPackages();
  if (!pluginsState.items) return;
  if (joinLocal(pluginsState.items, local) && state.tab === "plugins" && !pluginsState.renaming) drawPlugins();
}

function startLocalTicker() {
  if (localTicker) return;
  localTicker = setInterval(() => {
    if (state.screen !== "app" || state.tab !== "plugins" || document.visibilityState !== "visible") return;
    if (Date.now() - localCheckedAt >= LOCAL_CHECK_MS) refreshLocalPlugins();
  }, LOCAL_TICK_MS);
}

window.addEventListener("focus", () => {
  if (state.screen === "app" && state.tab === "plugins") refreshPluginsIfStale();
});

const findPlugin = (id) => (pluginsState.items || []).find((r) => r.id === id) || null;

function isMine(row) {
  const u = state.user || {};
  if (!row.author && !row.authorId) return true;
  return (row.authorId !== "" && u.id !== undefined && row.authorId === String(u.id))
    || (row.author !== "" && typeof u.name === "string" && row.author === u.name);
}

/* --- Faceplate thumbnails --- */

function drawFace(row) {
  const inner = h("div", { class: "plug-face-inner" });
  const el = h("div", { class: "plug-face", inert: true, "aria-hidden": "true" }, inner);
  const pkg = row.pkg;
  const presets = Array.isArray(pkg.presets) ? pkg.presets : [];
  try {
    OQFaceplate.mountFaceplate(inner, {
      plugin: { ...pkg, name: row.name },
      preset: presets.length && isPlainObject(presets[0]) && presets[0].id !== undefined ? presets[0].id : null,
      skin: isPlainObject(pkg.skin) ? pkg.skin : null, layout: isPlainObject(pkg.layout) ? pkg.layout : null,
      chrome: false,
    });
  } catch (e) {
    OQHost.log(`faceplate thumbnail ${row.id}: ${(e && e.message) || e}`).catch(() => {});
    return null;
  }
  return el;
}

// The faceplate of a row's synced package, drawn once per package version.
function plugFace(row) {
  if (!row.pkg) return null;
  const key = `${row.id}@${row.pkg.version}`;
  if (!faces.has(key)) faces.set(key, drawFace(row));
  return faces.get(key);
}

function placeFaces(scope, fresh) {
  for (const slot of Array.from(scope.querySelectorAll("[data-face]"))) {
    const row = findPlugin(slot.dataset.face);
    const face = row ? (fresh ? drawFace(row) : plugFace(row)) : null;
    if (!face) {
      slot.replaceWith(h("div", { class: "plug-plain", text: row ? row.name : "" }));
      continue;
    }
    slot.replaceWith(face);
    requestAnimationFrame(() => {
      if (face.clientWidth) face.style.setProperty("--fp-s", (face.clientWidth / FACE_WIDTH).toFixed(4));
    });
  }
}

function plugThumb(row) {
  if (row.thumb) return h("img", { class: "plug-img", src: row.thumb, alt: "", draggable: "false" });
  if (row.pkg && plugFace(row)) return h("div", { class: "plug-face-slot", dataset: { face: row.id } });
  return h("div", { class: "plug-plain", text: row.name });
}

/* --- Slots --- */

const slotHost = (kind) => (kind === "instrument" ? "Orquilo Instrument" : "Orquilo FX");
const slotKindOf = (row) => (row.kind === "instrument" ? "instrument" : "fx");

function slotTrack(slot) {
  const track = textOf(slot.track).trim();
  if (track) return track;
  return slot.kind === "instrument" ? "Unnamed MIDI track" : "Unnamed track";
}

// A beacon's colour reaches the page's style only as a plain hex colour.
function slotColour(slot) {
  const c = textOf(slot.colour);
  return /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : "#93d3fb";
}

const pendingFor = (pid) => Object.values(slotState.pending).some((p) => p.pid === pid);
const tracksOf = (pid) => slotState.list.filter((s) => s.pluginId === pid).map(slotTrack);

function startSlotPolling() {
  if (slotState.timer) return;
  pollSlots();
  slotState.timer = setInterval(() => {
    if (state.screen !== "app") return;
    if (state.tab === "plugins" || Object.keys(slotState.pending).length) pollSlots();
  }, SLOT_POLL_MS);
}

function pollSlots() {
  if (slotPolling) return slotPolling;
  slotPolling = (async () => {
    let list;
    try {
      list = await OQHost.slots.list();
    } catch (e) {
      return;
    } finally {
      slotPolling = null;
    }
    if (!Array.isArray(list)) return;
    list = list.filter((s) => isPlainObject(s) && typeof s.id === "string");
    const now = Date.now();
    for (const [sid, p] of Object.entries(slotState.pending)) {
      const slot = list.find((s) => s.id === sid);
      const taken = !!slot && slot.req === p.req;
      if (taken && typeof slot.result === "string" && slot.result !== "" && slot.result !== "loading") {
        delete slotState.pending[sid];
        if (slot.result === "ok") toast([{ b: p.name }, " is on ", { b: slotTrack(slot) }]);
        else toast(`Couldn’t load ${p.name} on ${slotTrack(slot)}: ${slot.result}`, "circle-alert");
      } else if (!taken && now - p.at > SLOT_PENDING_MS) {
        delete slotState.pending[sid];
        toast(`Couldn’t reach that track’s ${p.host}. Is the project still open?`, "circle-alert");
      }
    }
    // Beacons are rewritten every few hundred milliseconds; only what they
    // say, not when they said it, redraws the view.
    const key = JSON.stringify([list.map(({ seen, ...rest }) => rest), Object.keys(slotState.pending).sort()]);
    if (key === slotState.key) return;
    slotState.key = key;
    slotState.list = list;
    if (state.tab === "plugins") drawPlugins();
  })();
  return slotPolling;
}

function openSendMenu(anchor, pluginId) {
  const row = findPlugin(pluginId);
  if (!row || !anchor) return null;
  const kind = slotKindOf(row);
  const host = slotHost(kind);
  const slots = slotState.list.filter((s) => s.kind === kind);
  const icon = kind === "instrument" ? "piano" : "sliders-horizontal";
  const items = slots.length
    ? [{ header: `Load ${row.name} on…` }, ...slots.map((s) => ({
      v: "slot:" + s.id, label: slotTrack(s), icon, checked: s.pluginId === row.id,
      sub: s.pluginId === row.id ? "Already here · reload it"
        : s.pluginId ? `Replaces ${textOf(s.pluginName) || textOf(s.pluginId)}` : `Empty ${host}`,
    }))]
    : [{ header: `No ${host} on a track yet` }, {
      v: "none", label: `Add ${host} to ${kind === "instrument" ? "a MIDI track" : "an audio track"} in your DAW`,
      sub: "It appears here a second later", icon: "plus",
    }];
  return openMenu(anchor, items, (v) => {
    if (v.startsWith("slot:")) sendToSlot(row, v.slice(5));
  }, { width: 300 });
}

async function sendToSlot(row, slotId) {
  const slot = slotState.list.find((s) => s.id === slotId);
  if (!slot) return;
  let answer;
  try {
    answer = await OQHost.slots.load(slotId, { pluginId: row.id, version: row.version, name: row.name });
  } catch (e) {
    answer = null;
  }
  if (!answer || answer.ok !== true) {
    toast(`Couldn’t reach ${slotTrack(slot)}: ${(answer && textOf(answer.error)) || "it closed"}`, "circle-alert");
    return;
  }
  slotState.pending[slotId] = { req: answer.req, name: row.name, pid: row.id, host: slotHost(slot.kind), at: Date.now() };
  if (state.tab === "plugins") drawPlugins();
  pollSlots();
}

/* --- Plugins view --- */

function dawStrip() {
  const n = slotState.list.length;
  return h("section", { class: "daw-strip", "aria-label": "In your DAW" },
    h("div", { class: "daw-strip-head" },
      h("h2", { class: "daw-strip-title", text: "In your DAW" }),
      h("span", { class: "daw-strip-count", text: `${n} Orquilo ${n === 1 ? "slot" : "slots"} on your tracks` })),
    n ? h("div", { class: "daw-chips" }, slotState.list.map((s) => {
      const pending = slotState.pending[s.id];
      const dot = h("span", { class: "daw-dot" });
      dot.style.background = slotColour(s);
      let what;
      if (pending) what = h("span", { class: "daw-what", text: `Loading ${pending.name}…` });
      else if (s.pluginId) {
        what = h("span", { class: "daw-what" }, ic(s.kind === "instrument" ? "piano" : "sliders-horizontal"),
          h("span", { text: textOf(s.pluginName) || textOf(s.pluginId) }));
      } else what = h("span", { class: "daw-what is-empty", text: `${slotHost(s.kind)} · empty` });
      return h("div", { class: "daw-chip" }, dot, h("span", { class: "daw-track", text: slotTrack(s) }), what);
    }))
      : h("p", { class: "daw-hint" }, richText(["Put ", { b: "Orquilo FX" }, " on an audio track, or ", { b: "Orquilo Instrument" },
        " on a MIDI track, and it shows up here. Then load any plugin below straight onto that track."])));
}

function renameField(row, previous) {
  const input = h("input", {
    type: "text", id: "plugRename", class: "plug-rename", maxlength: RENAME_MAX, "aria-label": `New name for ${row.name}`,
    autocomplete: "off", spellcheck: "false",
  });
  input.value = previous ? previous.value : row.name;
  input.addEventListener("keydown", (e) => {
    if (e.isComposing) return;
    if (e.key === "Enter" || e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      commitPluginRename(input, e.key === "Enter");
    }
  });
  input.addEventListener("blur", () => commitPluginRename(input, true));
  return input;
}

function plugCard(row, previousField) {
  const mine = isMine(row);
  const tracks = tracksOf(row.id);
  const loading = pendingFor(row.id);
  const renaming = pluginsState.renaming === row.id;
  return h("article", { class: "plug-card", dataset: { id: row.id }, "aria-label": row.name },
    h("div", { class: "plug-thumb" }, plugThumb(row),
      h("button", {
        type: "button", class: "btn btn--small plug-load", dataset: { act: "plugin-send", id: row.id }, disabled: loading,
        text: loading ? "Loading…" : "Load",
      })),
    h("div", { class: "plug-body" },
      h("div", { class: "plug-head" },
        renaming ? renameField(row, previousField) : h("h3", { class: "plug-name", text: row.name }),
        h("button", {
          type: "button", class: "icon-btn", dataset: { act: "plugin-more", id: row.id }, "aria-haspopup": "menu",
          "aria-label": `More options for ${row.name}`,
        }, ic("ellipsis"))),
      h("p", { class: "plug-summary", text: row.summary || "No description yet." }),
      h("div", { class: "plug-foot" },
        h("span", { text: row.kind === "instrument" ? "Instrument" : "Effect" }),
        mine ? null : h("span", { text: `by ${row.author || "someone else"}` }),
        tracks.length ? h("span", { class: "plug-on", text: `On ${tracks.join(", ")}` }) : null)));
}

// The shell's entry: starts the slot polling and the synced-package checks,
// and the first load, which draws the view as it goes.
function renderPlugins() {
  startSlotPolling();
  startLocalTicker();
  if (!pluginsState.items && !pluginsState.loading && !pluginsState.error && state.screen === "app") loadPlugins();
  else drawPlugins();
}

function drawPlugins() {
  const view = document.getElementById("viewPlugins");
  if (!view) return;
  const top = view.scrollTop;
  const previousField = document.getElementById("plugRename");
  if (previousField) previousField.dataset.done = "1"; // a redraw, not an end of the rename
  const items = pluginsState.items || [];
  const seg = h("div", { class: "seg", role: "group", "aria-label": "Plugins" },
    [["mine", `Your Plugins${pluginsState.items ? ` (${items.length})` : ""}`], ["all", "All Plugins"]].map(([v, label]) =>
      h("button", { type: "button", class: "seg-btn", "aria-pressed": String(pluginsState.seg === v), dataset: { act: "plugins-seg", v }, text: label })));
  let body;
  if (pluginsState.seg === "all") {
    body = h("div", { class: "soon" },
      h("span", { class: "soon-badge", text: "Coming soon" }),
      h("h2", { class: "empty-title", text: "All Plugins" }),
      h("p", { class: "empty-line", text: "Effects and instruments made by the Orquilo community. Audition any of them on your track and load it in one click." }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "plugins-seg", v: "mine" }, text: "Back to your plugins" }));
  } else {
    const effects = items.filter((r) => r.kind !== "instrument");
    const instruments = items.filter((r) => r.kind === "instrument");
    const section = (title, list) => (list.length ? h("section", { class: "plug-section", "aria-label": title },
      h("h2", { class: "plug-section-title", text: `${title} · ${list.length}` }),
      h("div", { class: "plug-grid" }, list.map((r) => plugCard(r, pluginsState.renaming === r.id ? previousField : null)))) : null);
    let state0 = null;
    if (!pluginsState.items && pluginsState.loading) state0 = h("p", { class: "lib-foot", text: "Loading your plugins…" });
    else if (pluginsState.error) {
      state0 = h("div", { class: "plug-error", role: "alert" },
        h("p", { class: "empty-title", text: "Couldn’t load your plugins" }),
        h("p", { class: "empty-line", text: pluginsState.error }),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "plugins-reload" }, text: "Try again" }));
    } else if (pluginsState.items && !items.length) {
      state0 = h("p", { class: "empty-line plug-none",
        text: "No plugins yet. Ask Quillmate for one — “a warm tape saturation effect” or “a soft pad synth”." });
    }
    body = [
      h("div", { class: "plug-new" },
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "plugin-new", kind: "effect" } }, ic("plus"), h("span", { text: "New effect" })),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "plugin-new", kind: "instrument" } }, ic("plus"), h("span", { text: "New instrument" }))),
      dawStrip(), state0, section("Effects", effects), section("Instruments", instruments),
    ];
  }
  fill(view, h("div", { class: "view-head" }, h("h1", { class: "view-title", text: "Plugins" }), seg), body);
  placeFaces(view, false);
  view.scrollTop = top;
  // A new rename field takes the focus with its text selected; one drawn
  // again keeps the text and the caret of the one it replaces.
  const field = document.getElementById("plugRename");
  if (!field) return;
  field.focus({ preventScroll: true });
  if (previousField) field.setSelectionRange(previousField.selectionStart, previousField.selectionEnd);
  else field.select();
}

/* --- Dialogs, the More menu, rename and delete --- */

// A dialog in the overlay layer over a dimming scrim; it counts as the open
// menu, so Escape and the scrim close it.
function openDialog(content, cls) {
  const anchor = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  closeMenu();
  const scrim = h("div", { class: "scrim scrim--dim", dataset: { act: "close-menu" } });
  const box = h("div", { class: ["dialog", cls], role: "dialog", "aria-modal": "true", "aria-labelledby": "dlgTitle" }, content);
  layer().append(scrim, box);
  openMenuState = { scrim, menu: box, anchor, onPick: null };
  const first = box.querySelector("button");
  if (first) first.focus({ preventScroll: true });
  return box;
}

function dialogHead(title) {
  return h("div", { class: "dlg-head" },
    h("h2", { class: "dlg-title", id: "dlgTitle", text: title }),
    h("button", { type: "button", class: "icon-btn", dataset: { act: "close-menu" }, "aria-label": "Close" }, ic("x")));
}

function openPluginDetails(row) {
  const tracks = tracksOf(row.id);
  const created = row.when ? new Date(row.when) : null;
  const facts = [
    ["Type", row.kind === "instrument" ? "Instrument · runs in Orquilo Instrument" : "Effect · runs in Orquilo FX"],
    ["Made by", isMine(row) ? "You" : row.author],
    ["Created", created && !Number.isNaN(created.getTime())
      ? created.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" }) : ""],
    ["Visibility", row.isPrivate ? "Private · only you" : ""],
    ["On your tracks", tracks.join(", ")],
  ].filter(([, v]) => v);
  const thumb = row.thumb ? h("img", { class: "plug-img", src: row.thumb, alt: "", draggable: "false" })
    : row.pkg ? h("div", { class: "plug-face-slot", dataset: { face: row.id } }) : h("div", { class: "plug-plain", text: row.name });
  const box = openDialog([
    h("div", { class: "plug-thumb plug-thumb--big" }, thumb),
    dialogHead(row.name),
    h("p", { class: "dlg-text", text: row.summary || "No description yet." }),
    facts.length ? labelRows(facts) : null,
    h("div", { class: "dlg-actions" },
      h("button", { type: "button", class: "btn btn--primary", dataset: { act: "plugin-send", id: row.id }, text: "Load" }),
      h("button", { type: "button", class: "btn", dataset: { act: "plugin-edit", id: row.id }, text: "Change with Quillmate" })),
  ], "dialog--plugin");
  placeFaces(box, true);
}

function openDeleteDialog(row) {
  openDialog([
    dialogHead(`Delete ${row.name}?`),
    h("p", { class: "dlg-text", text: "It’s removed from your plugins on every computer you sign in on." }),
    h("p", { class: "dlg-note", text: "You can restore it from Recently deleted in your library on the Orquilo website for 30 days." }),
    h("div", { class: "dlg-actions" },
      h("button", { type: "button", class: "btn", dataset: { act: "close-menu" }, text: "Cancel" }),
      h("button", { type: "button", class: "btn btn--danger", dataset: { act: "plugin-delete", id: row.id }, text: "Delete" })),
  ], "dialog--confirm");
}

// The chat with its composer holding `text`, focused at the end.
function composeInChat(text) {
  setTab("agent");
  const area = document.getElementById("prompt");
  if (!area) return;
  area.value = text;
  area.dispatchEvent(new Event("input", { bubbles: true }));
  area.focus({ preventScroll: true });
  area.setSelectionRange(text.length, text.length);
}

function pluginAction(row, v) {
  switch (v) {
  case "details":
    openPluginDetails(row);
    break;
  case "edit":
    composeInChat(`Change my ${row.name} plugin (oq:${row.id}): `);
    break;
  case "rename":
    pluginsState.renaming = row.id;
    drawPlugins();
    break;
  case "delete":
    openDeleteDialog(row);
    break;
  default:
  }
}

function openPluginMore(anchor, id) {
  const row = findPlugin(id);
  if (!row) return;
  const items = [{ v: "details", label: "Details", icon: "info" }, { v: "edit", label: "Change with Quillmate", icon: "message-square-more" }];
  if (isMine(row)) items.push({ v: "rename", label: "Rename", icon: "square-pen" }, "sep", { v: "delete", label: "Delete", icon: "trash-2", danger: true });
  openMenu(anchor, items, (v) => {
    const now = findPlugin(id);
    if (now) pluginAction(now, v);
  }, { width: 250, align: "end" });
}

async function commitPluginRename(input, keep) {
  if (!input || input.dataset.done) return;
  input.dataset.done = "1";
  const row = findPlugin(pluginsState.renaming);
  pluginsState.renaming = null;
  const name = input.value.replace(/\s+/g, " ").trim();
  if (!row || !keep || !name || name === row.name) {
    drawPlugins();
    return;
  }
  const before = { name: row.name, renamed: row.renamed };
  Object.assign(row, { name, renamed: name });
  drawPlugins();
  try {
    for (const f of row.files) await OQ.library.rename(f.id, f.version ? `${name} v${f.version}` : name);
    toast(["Renamed to ", { b: name }]);
  } catch (e) {
    if (row.name === name) Object.assign(row, before);
    if (state.tab === "plugins") drawPlugins();
    toast(`Couldn’t rename it: ${reportError(e)}`, "circle-alert");
  }
}

// Removes every version file. A failure part-way puts back only the versions
// that are still there, then reads the list again from the service.
async function deletePlugin(row) {
  const items = pluginsState.items || [];
  const at = items.indexOf(row);
  if (at < 0) return;
  items.splice(at, 1);
  drawPlugins();
  const gone = [];
  try {
    for (const f of row.files) {
      await OQ.library.remove(f.id);
      gone.push(f.id);
    }
    toast(["Deleted ", { b: row.name }]);
  } catch (e) {
    const left = row.files.filter((f) => !gone.includes(f.id));
    if (left.length && pluginsState.items === items && !findPlugin(row.id)) {
      const newest = left.reduce((a, b) => (compareVersions(b.version, a.version) > 0 ? b : a));
      items.splice(Math.min(at, items.length), 0, {
        ...row, files: left, fileIds: left.map((f) => f.id), fileId: newest.id, version: newest.version,
      });
    }
    if (state.tab === "plugins") drawPlugins();
    toast(`Couldn’t delete ${row.name}: ${reportError(e)}`, "circle-alert");
    if (gone.length) loadPlugins();
  }
}

/* --- Packages from the chat --- */

function rowFromChatAsset(a) {
  const block = a && isPlainObject(a.oqPlugin) ? a.oqPlugin : null;
  const pid = block && (block.plugin_id || block.id);
  if (!pid) return null;
  const known = findPlugin(String(pid));
  if (known) return known;
  const row = pluginRowOf({ id: a.fileId || a.id, displayName: "", createdAt: new Date().toISOString() },
    { ...block, plugin_id: pid });
  if (!a.fileId) Object.assign(row, { fileId: "", fileIds: [], files: [] });
  if (!pluginsState.items) pluginsState.items = [];
  pluginsState.items.unshift(row);
  return row;
}

Object.assign(ACTIONS, {
  "lib-filter": (el) => {
    const v = el.dataset.v;
    if (!LIB_FILTERS.some((f) => f.v === v)) return;
    state.libFilter = v;
    state.libAutoPages = 0;
    libFailed = false;
    for (const b of $$('#viewLibrary [data-act="lib-filter"]')) b.setAttribute("aria-pressed", String(b.dataset.v === v));
    renderLibRows();
  },
  "plugins-reload": () => {
    pluginsState.error = "";
    loadPlugins();
  },
  "plugins-seg": (el) => {
    pluginsState.seg = el.dataset.v === "all" ? "all" : "mine";
    drawPlugins();
  },
  "plugin-new": (el) => composeInChat(`Build me an ${el.dataset.kind === "instrument" ? "instrument" : "effect"} plugin: `),
  "plugin-send": (el) => {
    const id = el.dataset.id;
    let anchor = el;
    if (openMenuState && openMenuState.menu.contains(el)) {
      closeMenu();
      anchor = $$('#viewPlugins [data-act="plugin-send"]').find((b) => b.dataset.id === id) || el;
    }
    openSendMenu(anchor, id);
  },
  "plugin-more": (el) => openPluginMore(el, el.dataset.id),
  "plugin-delete": (el) => {
    closeMenu();
    const row = findPlugin(el.dataset.id);
    if (row) deletePlugin(row);
  },
  "plugin-edit": (el) => {
    closeMenu();
    const row = findPlugin(el.dataset.id);
    if (row) pluginAction(row, "edit");
  },
  "chat-plugin-load": async (el) => {
    const row = rowFromChatAsset(getA(el.dataset.id));
    if (!row) {
      toast("This plugin isn’t ready to load yet", "circle-alert");
      return;
    }
    startSlotPolling();
    await pollSlots();
    if (el.isConnected) openSendMenu(el, row.id);
  },
  "chat-plugin-open": () => {
    loadPlugins();
    setTab("plugins");
  },
});

/* ===== End of region: Library and plug-in packages ===== */
