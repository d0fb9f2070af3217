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
// The Sounds tab: sounds generated for this session, listed with key and
// tempo cells that follow the DAW, and "Built for this session", a kit of
// four parts fitted to the selected clip. Every run goes through runOp.
//
// For the other regions: generateSounds(n, query, opts), newKit(),
// soundAlike(asset), setSoundKindra(id), guessSoundInst(text).

const TYPE_LABEL = { all: "All", loop: "Loops", "one-shot": "One-shots", stems: "Stems", midi: "MIDI" };
const INSTR_FILTER = ["drums", "bass", "keys", "synth", "strings", "woodwind", "pad", "texture", "vocals", "fx"];
const GENRES = ["Neo-soul", "Dark pop", "R&B", "Trap", "Indian fusion", "Indian classical", "Lo-fi", "Afro house", "Cinematic",
  "EDM", "Ambient"];
const MOODS = ["Dark", "Warm", "Dreamy", "Driving", "Nostalgic"];
const KIT_PARTS = [
  { name: "Drums", family: "drums", stem: "Drums" },
  { name: "Bass", family: "bass", stem: "Bass" },
  { name: "Keys", family: "keys", stem: "Keyboard" },
  { name: "Texture", family: "texture", stem: "FX" },
];
const SORTS = ["Best fit", "Newest", "Saved first", "Tempo"];
const SOUND_TAKES_MAX = 3;
const SOUND_SECONDS_MAX = 300;
const EXTEND_SECONDS_MAX = 85;
const ONE_SHOT_SECONDS = 3;
const KIT_BARS = 8;
const STYLE_PROMPT_MAX = 200;
const SCROLL_MARGIN_PX = 60;
// A family filter also shows the families that belong to it.
const FAMILY_ALSO = { drums: ["perc", "tabla"], bass: ["bass808"], vocals: ["vchop"] };
const NOT_MELODIC = new Set(["drums", "perc", "texture", "fx"]);
// Words that name a family, the first match winning.
const FAMILY_WORDS = [
  ["tabla", ["tabla"]], ["perc", ["shaker", "perc", "conga", "bongo"]],
  ["drums", ["drum", "kick", "snare", "hat", "beat", "groove", "break"]], ["bass808", ["808"]], ["bass", ["bass", "sub"]],
  ["keys", ["rhodes", "piano", "keys", "chord", "organ"]], ["synth", ["arp", "pluck", "synth", "lead"]],
  ["pad", ["pad", "wash", "ambient", "drone"]], ["vocals", ["vocal", "vox", "chop", "choir"]],
  ["strings", ["sitar", "guitar", "string", "violin", "sarangi"]], ["woodwind", ["flute", "bansuri", "sax", "woodwind"]],
  ["fx", ["riser", "sweep", "impact", "fx", "transition"]], ["texture", ["vinyl", "texture", "noise", "room", "rain", "tape"]],
];
const GUESS_ANY = ["keys", "synth", "drums", "bass"];

const soundStyleIds = new Map(); // Kindra id -> its first style id, for the page's life

// The family a description names (the Sounds table, which differs from the
// one that names imported files).
function guessSoundInst(text) {
  const t = String(text || "").toLowerCase();
  for (const [family, words] of FAMILY_WORDS) if (words.some((w) => t.includes(w))) return family;
  return GUESS_ANY[Math.floor(Math.random() * GUESS_ANY.length)];
}

const beforeDash = (name) => String(name || "").split(" — ")[0];
const soundModel = () => (state.soundKindra ? getA(state.soundKindra) || null : null);

function setSoundKindra(id) {
  state.soundKindra = id && getA(id) ? id : null;
  renderSounds();
  const el = document.getElementById("soundSearch");
  if (el) el.focus();
}

/* --- Filtering and sorting --- */

function filteredSounds() {
  const f = state.filters;
  const q = state.query.trim().toLowerCase();
  return state.sounds.map(getA).filter((a) => {
    if (!a) return false;
    if (a.skeleton) return true;
    if (state.soundsType !== "all" && a.type !== (state.soundsType === "stems" ? "stem" : state.soundsType)) return false;
    if (f.inst && a.inst !== f.inst && !(FAMILY_ALSO[f.inst] || []).includes(a.inst)) return false;
    if (f.genre && a.genre !== f.genre) return false;
    if (f.mood && a.mood !== f.mood) return false;
    if (!q || a.forQuery) return true;
    const fam = INSTR[a.inst];
    return `${a.name || ""} ${a.genre || ""} ${(fam && fam.label) || ""} ${a.mood || ""}`.toLowerCase().includes(q);
  });
}

function fitOf(a) {
  const key = state.key && a.key && a.key.root === state.key.root ? 0 : 1;
  const tempo = Number(a.bpm) > 0 && tempoKnown() ? Math.abs(Number(a.bpm) - Number(state.ctx.tempo)) / 20 : 0.5;
  return (a.skeleton ? -1 : 0) + key + tempo;
}

function sortedSounds() {
  const list = filteredSounds();
  switch (state.sort) {
  case "Best fit": return list.map((a) => [fitOf(a), a]).sort((x, y) => x[0] - y[0]).map(([, a]) => a);
  case "Tempo": return list.slice().sort((x, y) => (Number(x.bpm) || 999) - (Number(y.bpm) || 999));
  case "Saved first": return list.slice().sort((x, y) => Number(state.liked.has(y.id)) - Number(state.liked.has(x.id)));
  default: return list;
  }
}

/* --- Drawing --- */

function searchPlaceholder(m) {
  if (!m) return "Describe a sound or search — “dusty Rhodes chords”";
  if (m.kindraType === "voice") return `Describe a vocal for ${m.name} — “airy oohs and ad-libs”`;
  if (m.kindraType === "instrument") return `Describe a ${m.name} part — “slow phrase that rises”`;
  return `Describe a sound in the ${m.name} style`;
}

function kindraPill(m) {
  const art = m && httpsUrl(m.coverUrl) ? h("img", { class: "pill-art", src: m.coverUrl, alt: "", draggable: "false" })
    : h("span", { class: "tile tile--xs", dataset: { hue: (m && m.hue) || "violet" } }, ic((m && m.icon) || "kindra"));
  return h("button", {
    type: "button", class: ["pill", "sound-kindra", m && "is-set"], dataset: { act: "sound-kindra" }, "aria-haspopup": "menu",
    title: m ? "New sounds use this Kindra" : "Generate with a voice, instrument or artist Kindra",
  }, art, h("span", { text: m ? m.name : "Kindra" }));
}

function renderSounds() {
  const view = document.getElementById("viewSounds");
  if (!view) return;
  const model = soundModel();
  const search = h("input", { id: "soundSearch", class: "sound-input", type: "search", autocomplete: "off",
    "aria-label": "Describe or search sounds", placeholder: searchPlaceholder(model) });
  search.value = state.query;
  fill(view,
    h("div", { class: "sound-top" },
      h("div", { class: "sound-search" }, ic("search"), search, kindraPill(model), h("span", { class: "sound-hint", text: "↵ generate" })),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "soundalike" }, "aria-haspopup": "menu",
        title: "Generate sounds like a clip from your session" }, ic("audio-waveform"), h("span", { text: "Sound-alike" }))),
    h("div", { class: "sound-filters", id: "soundFilters" }),
    h("section", { class: "kit-section", "aria-label": "Built for this session" },
      h("div", { class: "kit-head" },
        h("div", { class: "kit-titles" }, h("h2", { class: "kit-title", text: "Built for this session" }),
          h("p", { class: "kit-sub", id: "kitSub" })),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "new-kit" } }, ic("sparkles"), h("span", { text: "New kit" }))),
      h("div", { class: "kit", id: "kit" })),
    h("div", { class: "sound-list-head" },
      h("h2", { class: "sound-list-title", id: "soundsTitle" }),
      h("span", { class: "sound-count", id: "soundsCount" }),
      h("span", { class: "composer-gap" }),
      h("button", { type: "button", class: "chip", id: "sortChip", dataset: { act: "sort-menu" }, "aria-haspopup": "menu" },
        ic("arrow-up-down"), h("span", { text: state.sort })),
      h("button", { type: "button", class: "chip", dataset: { act: "gen-more" } }, ic("sparkles"), h("span", { text: "Generate 4 more" }))),
    h("div", { class: "sound-list", id: "soundsList", role: "list", "aria-label": "Sounds" }));
  renderSoundFilters();
  renderKit();
  renderSoundsList();
}

function filterChip(which, label) {
  const value = state.filters[which];
  const shown = value ? (which === "inst" ? INSTR[value].label : value) : label;
  return h("button", { type: "button", class: ["chip", value && "is-on"], dataset: { act: "filter-menu", filter: which },
    "aria-haspopup": "menu" }, h("span", { text: shown }), ic("chevron-down"));
}

function renderSoundFilters() {
  const box = document.getElementById("soundFilters");
  if (!box) return;
  const key = state.key ? keyLabel(state.key) : "—";
  fill(box,
    h("div", { class: "seg", role: "radiogroup", "aria-label": "Type" }, Object.entries(TYPE_LABEL).map(([v, label]) =>
      h("button", { type: "button", class: "seg-btn", role: "radio", "aria-checked": String(state.soundsType === v),
        dataset: { act: "sound-type", v }, text: label }))),
    filterChip("inst", "Instrument"), filterChip("genre", "Genre"), filterChip("mood", "Mood"),
    h("span", { class: "composer-gap" }),
    h("button", { type: "button", class: ["chip", "link-chip", state.linkKey && "is-on"], dataset: { act: "link-key" },
      "aria-pressed": String(state.linkKey),
      title: state.linkKey ? "Sounds follow your session key. Click to use each sound’s own key." : "Click to match sounds to your session key" },
    ic(state.linkKey ? "link" : "unlink-2"), h("span", { text: key })),
    h("button", { type: "button", class: ["chip", "link-chip", state.linkTempo && "is-on"], dataset: { act: "link-tempo" },
      "aria-pressed": String(state.linkTempo),
      title: state.linkTempo ? "Sounds follow your DAW tempo. Click to use each sound’s own tempo." : "Click to match sounds to your DAW tempo" },
    ic(state.linkTempo ? "link" : "unlink-2"), h("span", { text: `${tempoKnown() ? fmtTempo(state.ctx.tempo) : "—"} BPM` })));
}

// The kit's subtitle as nodes: the key and tempo in bold when known.
function kitSub() {
  const strong = (text) => h("strong", { text });
  const parts = [];
  if (state.key) parts.push("In ", strong(keyLabel(state.key, true)));
  if (tempoKnown()) parts.push(parts.length ? " at " : "At ", strong(`${fmtTempo(state.ctx.tempo)} BPM`));
  if (!parts.length) parts.push("Fitted to your session");
  const sel = getA(state.selSession);
  if (sel) parts.push(`, matched to ${sel.name || fileName(sel)}`);
  return parts;
}

function kitCard(a) {
  if (a.skeleton) return h("div", { class: "kit-card is-skeleton", "aria-hidden": "true" }, h("span", { class: "skel skel--tile" }),
    h("span", { class: "skel" }), h("span", { class: "skel skel--short" }));
  const playing = state.playingId === a.id;
  const fam = INSTR[a.inst];
  return h("div", { class: ["kit-card", playing && "is-playing", dragPreparing([a.id]) && "is-preparing"],
    dataset: { act: "play", id: a.id, drag: "1" }, role: "button", tabindex: 0, title: "Click to preview · drag into your DAW" },
  h("span", { class: "tile kit-tile", dataset: { hue: a.hue || "graphite" } }, h("span", { class: "kit-icon" }, ic(a.icon || "audio-lines")),
    h("span", { class: "kit-play" }, ic(playing ? "pause" : "play"))),
  h("span", { class: "kit-name", text: a.name }),
  h("span", { class: "kit-meta", text: `${(fam && fam.label) || "Sound"} · ${a.bars || KIT_BARS} bars` }),
  waveHTML(a, 48));
}

function renderKit() {
  const sub = document.getElementById("kitSub");
  if (sub) fill(sub, kitSub());
  const box = document.getElementById("kit");
  if (!box) return;
  const kit = state.kit.map(getA).filter(Boolean);
  if (!kit.length) {
    const sel = getA(state.selSession);
    fill(box, h("button", { type: "button", class: "kit-empty", dataset: { act: "new-kit" } },
      h("span", { class: "tile tile--lg", dataset: { hue: "graphite" } }, ic("blocks")),
      h("span", { class: "kit-empty-title", text: "Build a kit" }),
      h("span", { class: "kit-empty-line", text: `Drums, bass, keys and texture that fit ${sel ? sel.name || fileName(sel) : "your session"}` })));
    return;
  }
  fill(box, kit.map(kitCard));
  hydrateThumbs(box);
}

function keyCell(a) {
  const k = shownKey(a);
  if (!k) return h("span", { class: "cell cell--key", text: "—" });
  return h("span", { class: ["cell", "cell--key", k.moved && "is-moved"],
    title: k.moved ? `Re-pitched from ${keyLabel(a.key)} to match your session` : null },
  h("span", { text: keyLabel(k) }), k.moved ? ic("arrow-up-down") : null);
}

function tempoCell(a) {
  const b = shownBpm(a);
  if (!b) return h("span", { class: "cell cell--tempo", text: "—" });
  return h("span", { class: ["cell", "cell--tempo", b.moved && "is-moved"],
    title: b.moved ? `Stretched from ${fmtTempo(a.bpm)} BPM to match your DAW` : null },
  h("span", { text: `${fmtTempo(b.bpm)} bpm` }), b.moved ? ic("arrow-left-right") : null);
}

function heart(a) {
  const on = state.liked.has(a.id);
  return h("button", { type: "button", class: ["icon-btn", "heart", on && "is-on"], dataset: { act: "like", id: a.id },
    "aria-pressed": String(on), "aria-label": "Save to library", title: "Save to library" }, ic("heart"));
}

function soundRow(a) {
  if (a.skeleton) {
    return h("div", { class: "sound-row is-skeleton", role: "listitem", "aria-label": "Making a sound", dataset: { id: a.id } },
      h("span", { class: "skel skel--tile" }), h("span", { class: "skel" }), h("span", { class: "skel skel--wave" }));
  }
  if (a.failed) {
    return h("div", { class: "sound-row is-failed", role: "listitem", dataset: { id: a.id } },
      h("span", { class: "tile", dataset: { hue: "crimson" } }, ic("circle-alert")),
      h("span", { class: "res-main" }, h("span", { class: "res-name", text: "Couldn’t make this one" }),
        h("span", { class: "res-meta", text: a.errorMsg || "" })),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "sound-retry", id: a.id } }, ic("refresh-cw"),
        h("span", { text: "Retry" })));
  }
  return h("div", {
    class: ["sound-row", state.sel === a.id && "is-selected", state.playingId === a.id && "is-playing",
      dragPreparing([a.id]) && "is-preparing"],
    role: "listitem", dataset: { act: "row", id: a.id, drag: "1" },
  },
  h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")),
  playButton(a),
  tileHTML(a),
  h("span", { class: "res-main" },
    h("span", { class: "res-name" }, h("span", { text: a.name || fileName(a) }), a.isNew ? h("span", { class: "badge-new", text: "NEW" }) : null),
    h("span", { class: "res-meta", text: rowTags(a) })),
  a.kind === "midi" ? rollHTML(a) : waveHTML(a, 64),
  keyCell(a), tempoCell(a),
  h("span", { class: "cell cell--len", text: lenLabel(a) }),
  heart(a),
  h("button", { type: "button", class: "icon-btn", dataset: { act: "ai-menu", id: a.id }, "aria-haspopup": "menu",
    "aria-label": `AI actions for ${a.name || fileName(a)}` }, ic("sparkles")));
}

function emptySounds() {
  const q = state.query.trim();
  const key = state.key;
  const tempo = tempoKnown() ? fmtTempo(state.ctx.tempo) : null;
  if (q) {
    return h("div", { class: "sound-empty" }, h("h3", { text: "Nothing matches yet" }),
      h("p", { text: `Press Enter to generate “${q}”${key ? ` in ${keyLabel(key)}` : ""}${tempo ? ` at ${tempo} BPM` : ""}.` }));
  }
  const audio = state.session.map(getA).find((a) => a && a.kind === "audio");
  const chips = [
    `Dusty Rhodes chords${key ? ` in ${keyLabel(key, true)}` : ""}`,
    `Half-time drums${tempo ? ` at ${tempo} BPM` : ""}`,
    audio ? `Sub bass that follows ${beforeDash(audio.name)}` : "Warm sub bass line",
  ];
  return h("div", { class: "sound-empty" }, h("h3", { text: "Describe a sound to make the first ones" }),
    h("p", { text: `Every sound is made for this session${key ? `, in ${keyLabel(key, true)}` : ""}${tempo ? ` at ${tempo} BPM` : ""}.` }),
    h("div", { class: "chips" }, chips.map((c) => h("button", { type: "button", class: "chip", dataset: { act: "sound-suggest", text: c },
      text: c }))));
}

function renderSoundsList() {
  const q = state.query.trim();
  const title = document.getElementById("soundsTitle");
  if (title) title.textContent = q ? `Results for “${q}”` : "Fresh for your session";
  const count = document.getElementById("soundsCount");
  if (count) count.textContent = `${state.sounds.filter((id) => getA(id) && !getA(id).skeleton && !getA(id).failed).length} sounds`;
  const sort = document.getElementById("sortChip");
  if (sort && sort.lastChild) sort.lastChild.textContent = state.sort;
  const box = document.getElementById("soundsList");
  if (!box) return;
  const list = sortedSounds();
  // The rows hold buttons of their own, so the list is a list of items (a
  // list box's options may not); the empty state is a plain group.
  box.setAttribute("role", list.length ? "list" : "group");
  fill(box, list.length ? list.map(soundRow) : emptySounds());
}

/* --- Runs --- */

// The file ids of the audio a run produced, in order.
async function audioFileIds(assets) {
  const ids = [];
  for (const a of assets) if (a.kind === "audio" && !a.isStem) ids.push([a, await fileIdOf(a)]);
  return ids;
}

const outputAssets = (out, base, extra) => blocksFromOutput(out, { base, extra }).assets;

// Each audio file of `assets` through a follow-up run; its results replace them.
async function throughEach(assets, operation, args, base) {
  const out = [];
  for (const [, id] of await audioFileIds(assets)) out.push(...outputAssets(await runOp({ operation }, args(id)), base));
  return out;
}

// The style an artist Kindra generates from. The Style models region finds
// and remembers it (kindraCoreStyle); until that region is there, the
// Sounds tab looks it up itself.
async function kindraStyleId(m) {
  if (typeof kindraCoreStyle === "function") return kindraCoreStyle(m);
  const key = m.kindraId || m.id;
  if (soundStyleIds.has(key)) return soundStyleIds.get(key);
  const body = await OQ.catalog.kindraModels(key);
  const lists = (body && (body.playlists || (body.data && body.data.playlists))) || [];
  const first = (Array.isArray(lists) ? lists : []).find((x) => isPlainObject(x) && x.playlist_id);
  if (!first) throw new Error(`${m.name} has no styles to generate from yet. Try again once it finishes training.`);
  soundStyleIds.set(key, first.playlist_id);
  return first.playlist_id;
}

async function kindraSoundsRun(m, prompt, count, d) {
  const takes = Math.min(SOUND_TAKES_MAX, count);
  const name = m.name || "Kindra";
  if (m.kindraType === "artist") {
    const style = await kindraStyleId(m);
    const out = await runOp({ operation: "kindra_generate" }, {
      kindra_id: m.kindraId || m.id, generation_style: "instrumental", kindra_type: "core", core_style_id: style,
      style_of_music: prompt.slice(0, STYLE_PROMPT_MAX), duration: Math.round(d),
    });
    return outputAssets(out, `${name} idea`);
  }
  if (m.kindraType === "instrument") {
    const made = outputAssets(await runOp({ operation: "generate_music", version: "v7" },
      { "prompt|description": `solo ${name}, ${prompt}`, "duration_seconds|duration": d, "versions|num_versions": takes }), `${name} loop`);
    return throughEach(made, "voice_to_instrument",
      (id) => ({ "audio|song|input_audio": id, "instrument|model|instrument_name": m.modelName || name }), `${name} loop`);
  }
  const lyrics = prompt.split(",")[0].trim();
  const sung = outputAssets(await runOp({ operation: "generate_singing", version: "v7" }, {
    "lyrics|text|prompt": lyrics, "prompt|style|description": ctxPrompt(), vocal_id: m.cloneId || undefined,
  }), `${name} phrase`);
  if (m.cloneId) return sung;
  return throughEach(sung, "voice_swap", (id) => ({ "audio|song|input_audio": id, "voice|model|voice_name": m.modelName || name }),
    `${name} phrase`);
}

// One request of up to three takes; resolves the assets it made, of the
// kinds the run's type counts.
async function makeSoundsRun({ type, prompt, count, bars, model, inst, ref, extend }) {
  const takes = Math.min(SOUND_TAKES_MAX, count);
  const d = Math.min(SOUND_SECONDS_MAX, Math.round(secondsForBars(bars) + 4));
  const base = titleCase(prompt.split(",")[0]);
  const TAKES = "versions|num_versions|n|count";
  if (extend) {
    const id = await fileIdOf(extend);
    return outputAssets(await runOp({ operation: "extend_music", version: "v5" }, {
      "audio|song|source": id, "extend_seconds|seconds|duration": Math.min(EXTEND_SECONDS_MAX, Math.round(secondsForBars(bars))), side: "tail",
    }), `${extend.name} — extended`);
  }
  if (ref) {
    const id = await fileIdOf(ref);
    return outputAssets(await runOp({ operation: "similar_music", version: "v7" },
      { "reference|audio|song|music": id, "prompt|description": prompt, [TAKES]: takes }), `Like ${beforeDash(ref.name)}`);
  }
  if (model) return kindraSoundsRun(model, prompt, count, d);
  if (type === "one-shot") {
    if (!NOT_MELODIC.has(inst)) {
      return outputAssets(await runOp({ operation: "generate_music", version: "v7" },
        { "prompt|description": `${prompt}, single hit, one-shot`, "duration_seconds|duration": ONE_SHOT_SECONDS, [TAKES]: takes }), base);
    }
    return outputAssets(await runOp({ operation: "sfx_gen", version: "v5" },
      { "prompt|description|text": prompt, "duration_seconds|duration": ONE_SHOT_SECONDS, "num_outputs|versions|n": takes }), base);
  }
  const made = outputAssets(await runOp({ operation: "generate_music", version: "v7" },
    { "prompt|description": prompt, "duration_seconds|duration": d, [TAKES]: takes }), base);
  if (type === "midi") {
    const out = [];
    for (const [a, id] of await audioFileIds(made)) {
      const res = await runOp({ operation: "convert", model: /audio-to-midi/ }, {
        "media_url|audio|song": `<@file:${id}>`, bpm: tempoKnown() ? Number(state.ctx.tempo) : 120, duration_seconds: a.dur || d,
      });
      out.push(...outputAssets(res, base).filter((x) => x.kind === "midi"));
    }
    return out;
  }
  if (type === "stems") {
    const first = (await audioFileIds(made))[0];
    if (!first) return [];
    return outputAssets(await runOp({ operation: "separate_stems", version: "v5" }, { "audio|song": first[1], output_format: "wav" }), base)
      .filter((x) => x.isStem);
  }
  return made;
}

function placeholder() {
  return addAsset({ id: newId("sk"), kind: "audio", skeleton: true, name: "" });
}

function insertSounds(ids, after) {
  const at = after ? state.sounds.indexOf(after) : -1;
  if (at >= 0) state.sounds.splice(at + 1, 0, ...ids);
  else state.sounds.unshift(...ids);
}

function scrollToSounds(ids) {
  const view = document.getElementById("viewSounds");
  const el = $$("#soundsList [data-id]").find((x) => ids.includes(x.dataset.id));
  if (view && el) view.scrollTop = Math.max(0, el.offsetTop - SCROLL_MARGIN_PX);
}

function soundFields(a, { type, inst, genre, mood, query, bars, model }) {
  const oneShot = type === "one-shot";
  Object.assign(a, {
    genre: genre || (model ? `${model.name} Kindra` : a.genre), mood: mood || a.mood, isNew: true, fresh: true,
    forQuery: !!query, type: oneShot ? "one-shot" : a.kind === "midi" ? "midi" : a.isStem ? "stem" : "loop",
    genRoot: state.key ? state.key.root : undefined,
  });
  if (!a.isStem) a.inst = inst;
  if (oneShot) delete a.bars;
  else a.bars = a.bars || bars;
  if (!a.key && state.key && !oneShot) a.key = { ...state.key };
  if (!a.bpm && tempoKnown()) a.bpm = Number(state.ctx.tempo);
  decorate(a);
}

async function generateSounds(n = 4, query = "", opts = {}) {
  const o = opts || {};
  const text = String(query || "").trim();
  const type = o.type || (state.soundsType === "all" ? "loop" : state.soundsType);
  const inst = o.inst || state.filters.inst || guessSoundInst(text);
  const genre = state.filters.genre || o.genre || null;
  const mood = state.filters.mood || null;
  const fam = INSTR[inst];
  const prompt = [text || "a fresh idea", fam && fam.label, genre, mood, ctxPrompt()].filter(Boolean).join(", ");
  const bars = o.bars || 8;
  const model = o.ref || o.extend ? null : soundModel();
  const holders = Array.from({ length: Math.max(1, n) }, placeholder).map((a) => a.id);
  insertSounds(holders, o.after);
  renderSoundsList();
  scrollToSounds(holders);
  const first = n > 2 ? Math.ceil(n / 2) : n;
  const runs = n > 2 ? [holders.slice(0, first), holders.slice(first)] : [holders];
  const fields = { type, inst, genre: genre || o.genre, mood, query: text, bars, model };
  let made = 0;
  await Promise.all(runs.map(async (ids) => {
    try {
      const assets = await makeSoundsRun({ type, prompt, count: ids.length, bars, model, inst, ref: o.ref, extend: o.extend });
      const kept = assets.filter((a) => a.kind === "audio" || a.kind === "midi");
      const fresh = [];
      state.sounds = state.sounds.flatMap((id) => {
        const i = ids.indexOf(id);
        if (i < 0) return [id];
        if (i === ids.length - 1) {
          fresh.push(...kept.slice(i));
          return kept.slice(i).map((a) => a.id);
        }
        if (kept[i]) fresh.push(kept[i]);
        return kept[i] ? [kept[i].id] : [];
      });
      for (const id of ids) ASSETS.delete(id);
      for (const a of fresh) {
        soundFields(a, fields);
        ensurePrepared(a).catch(() => {});
      }
      made += fresh.length;
    } catch (e) {
      const msg = reportError(e);
      for (const id of ids) {
        const a = getA(id);
        if (a && a.skeleton) Object.assign(a, { skeleton: false, failed: true, errorMsg: msg, retry: { n: 1, query: text, opts: o } });
      }
    }
    renderSoundsList();
    saveSession();
  }));
  if (made) {
    toast([`${made} new sound${made > 1 ? "s" : ""}`, model ? ` with ${model.name}` : "", state.key ? ` in ${keyLabel(state.key)}` : "",
      tempoKnown() ? ` at ${fmtTempo(state.ctx.tempo)} BPM` : ""].join(""), "sparkles");
  }
  return made;
}

function soundAlike(asset) {
  return generateSounds(4, state.query, { ref: asset, genre: "Sound-alike" });
}

async function newKit() {
  const source = getA(state.selSession) || null;
  const holders = KIT_PARTS.map(() => placeholder().id);
  for (const id of state.kit) if (getA(id) && getA(id).skeleton) ASSETS.delete(id);
  state.kit = holders.slice();
  renderKit();
  let sourceId = null;
  if (source && source.kind === "audio") {
    try {
      sourceId = await fileIdOf(source);
    } catch (e) {
      sourceId = null;
    }
  }
  const ctx = ctxPrompt();
  let failure = null;
  const results = await Promise.all(KIT_PARTS.map(async (part, i) => {
    let made = null;
    try {
      const out = sourceId
        ? await runOp({ operation: "stem_generate", version: "v7" },
          { "source|audio|song|reference": sourceId, "stem_type|stem|instrument": part.stem, "prompt|description": ctx })
        : await runOp({ operation: "generate_music", version: "v7" }, {
          "prompt|description": [`${part.name.toLowerCase()} part`, ctx].filter(Boolean).join(", "),
          "duration_seconds|duration": Math.round(secondsForBars(KIT_BARS) + 4), "versions|num_versions": 1,
        });
      const name = part.name + (sourceId ? ` for ${beforeDash(source.name)}` : "");
      made = outputAssets(out, name).find((a) => a.kind === "audio") || null;
      if (made) {
        Object.assign(made, { name, inst: part.family, type: "loop", bars: KIT_BARS, isNew: true,
          key: state.key ? { ...state.key } : made.key, genRoot: state.key ? state.key.root : undefined });
        if (tempoKnown()) made.bpm = Number(state.ctx.tempo);
        decorate(made);
        ensurePrepared(made).catch(() => {});
      }
    } catch (e) {
      if (!failure) {
        failure = e;
        toast(reportError(e), "circle-alert");
      }
    }
    if (state.kit.includes(holders[i])) {
      state.kit = state.kit.flatMap((id) => (id === holders[i] ? (made ? [made.id] : []) : [id]));
      renderKit();
    }
    ASSETS.delete(holders[i]);
    return made;
  }));
  const kit = results.filter(Boolean).map((a) => a.id);
  if (state.kit.every((id) => kit.includes(id) || !getA(id))) state.kit = kit;
  renderKit();
  saveSession();
  return kit;
}

/* --- Menus and actions --- */

function kindraModels(type) {
  const ids = [...state.kindraMine, ...Array.from(state.kindraSaved), ...state.kindraLib];
  return ids.map(getA).filter((a, i, all) => a && a.kind === "kindra" && a.kindraType === type && !a.training && all.indexOf(a) === i);
}

function openSoundKindraMenu(anchor) {
  const items = [{ v: "none", label: "No Kindra", sub: "Orquilo picks the sound", icon: "sparkles", checked: !state.soundKindra }];
  for (const [type, title] of [["voice", "Voice"], ["instrument", "Instrument"], ["artist", "Artist"]]) {
    const list = kindraModels(type);
    if (!list.length) continue;
    items.push({ header: title });
    for (const m of list) {
      items.push({ v: "k:" + m.id, label: m.name, sub: m.mine ? "Your Kindra" : m.desc || "", icon: m.icon || "kindra",
        tile: m.hue, checked: state.soundKindra === m.id });
    }
  }
  items.push("sep", { v: "browse", label: "Browse and train Kindra…", icon: "kindra" });
  openMenu(anchor, items, (v) => {
    if (v === "browse") setTab("kindra");
    else setSoundKindra(v.startsWith("k:") ? v.slice(2) : null);
  });
}

function openFilterMenu(anchor, which) {
  const word = { inst: "instrument", genre: "genre", mood: "mood" }[which];
  const options = which === "inst" ? INSTR_FILTER.map((f) => ({ v: f, label: INSTR[f].label, icon: INSTR[f].icon }))
    : (which === "genre" ? GENRES : MOODS).map((g) => ({ v: g, label: g }));
  const current = state.filters[which];
  openMenu(anchor, [{ v: "", label: `Any ${word}`, checked: !current }, "sep",
    ...options.map((o) => ({ ...o, v: "f:" + o.v, checked: current === o.v }))], (v) => {
    state.filters[which] = v.startsWith("f:") ? v.slice(2) : null;
    renderSoundFilters();
    renderSoundsList();
  });
}

function openSoundAlikeMenu(anchor) {
  const items = [{ header: "Make sounds like…" }];
  for (const a of state.session.map(getA).filter((x) => x && x.kind === "audio")) {
    items.push({ v: "a:" + a.id, label: a.name || fileName(a), sub: sessionMeta(a), icon: a.source === "capture" ? "mic" : "audio-lines" });
  }
  items.push("sep", { v: "file", label: "Choose a file…", icon: "upload" });
  openMenu(anchor, items, async (v) => {
    let id = v.startsWith("a:") ? v.slice(2) : null;
    if (v === "file") id = ((await pickFiles()) || [])[0] || null;
    if (id && getA(id)) soundAlike(getA(id));
  });
}

// The catalogue card of Tools whose name matches, opened with the asset.
function openToolFor(pattern, id) {
  if (typeof openTool !== "function" || typeof TOOL_BY_ID !== "object" || !TOOL_BY_ID) return;
  const cards = TOOL_BY_ID instanceof Map ? Array.from(TOOL_BY_ID.values()) : Object.values(TOOL_BY_ID);
  const card = cards.find((c) => c && pattern.test(String(c.name || "")));
  if (card) {
    setTab("tools");
    openTool(card.id, id);
  }
}

function openAiMenu(anchor, a) {
  openMenu(anchor, [
    { v: "variations", label: "Make 4 variations", icon: "shuffle" },
    { v: "similar", label: "Find similar", icon: "scan-search" },
    { v: "extend", label: "Extend", icon: "arrow-right-from-line" },
    "sep",
    { v: "stems", label: "Separate stems", icon: "layers" },
    { v: "keytempo", label: "Change key or tempo", icon: "gauge" },
    { v: "reimagine", label: "Reimagine a section", icon: "wand-sparkles" },
    { v: "midi", label: "Turn into MIDI", icon: "keyboard-music" },
    "sep",
    { v: "chat", label: "Use in Quillmate", icon: "sparkles" },
  ], (v) => {
    if (v === "variations" || v === "similar") generateSounds(4, "", { after: a.id, ref: a, inst: a.inst, genre: a.genre });
    else if (v === "extend") generateSounds(1, "", { after: a.id, extend: a, bars: a.bars ? a.bars * 2 : 4, inst: a.inst, genre: a.genre });
    else if (v === "stems") openToolFor(/stem/i, a.id);
    else if (v === "keytempo") openToolFor(/key|tempo/i, a.id);
    else if (v === "reimagine") openToolFor(/reimagin|section/i, a.id);
    else if (v === "midi") openToolFor(/midi/i, a.id);
    else if (v === "chat") {
      attach(a.id);
      setTab("agent");
      focusPrompt();
    }
  });
}

function toggleLike(a) {
  const on = !state.liked.has(a.id);
  if (on) state.liked.add(a.id);
  else state.liked.delete(a.id);
  for (const el of $$('[data-act="like"]').filter((x) => x.dataset.id === a.id)) {
    el.classList.toggle("is-on", on);
    el.setAttribute("aria-pressed", String(on));
  }
  if (a.fileId) OQ.post("/api/social", { fileId: a.fileId, kind: "save", on }).catch(() => {});
  toast(on ? "Saved to your library" : "Removed from Saved", "heart");
  saveSession();
}

Object.assign(ACTIONS, {
  like: (el) => {
    const a = getA(el.dataset.id);
    if (a) toggleLike(a);
  },
  "sound-type": (el) => {
    state.soundsType = el.dataset.v in TYPE_LABEL ? el.dataset.v : "all";
    renderSoundFilters();
    renderSoundsList();
  },
  "link-key": () => {
    state.linkKey = !state.linkKey;
    renderSoundFilters();
    renderSoundsList();
  },
  "link-tempo": () => {
    state.linkTempo = !state.linkTempo;
    renderSoundFilters();
    renderSoundsList();
  },
  "filter-menu": (el) => openFilterMenu(el, el.dataset.filter),
  "sort-menu": (el) => openMenu(el, SORTS.map((s) => ({ v: s, label: s, checked: state.sort === s })), (v) => {
    state.sort = SORTS.includes(v) ? v : "Best fit";
    renderSoundsList();
  }),
  "gen-more": () => generateSounds(4, state.query),
  "sound-suggest": (el) => {
    state.query = el.dataset.text || "";
    const input = document.getElementById("soundSearch");
    if (input) input.value = state.query;
    generateSounds(4, state.query);
  },
  "sound-retry": (el) => {
    const a = getA(el.dataset.id);
    if (!a || !a.retry) return;
    state.sounds = state.sounds.filter((id) => id !== a.id);
    ASSETS.delete(a.id);
    const { n, query, opts } = a.retry;
    generateSounds(n, query, opts);
  },
  "new-kit": () => newKit(),
  soundalike: (el) => openSoundAlikeMenu(el),
  "ai-menu": (el) => {
    const a = getA(el.dataset.id);
    if (a) openAiMenu(el, a);
  },
  "sound-kindra": (el) => openSoundKindraMenu(el),
});

// The cells, the filter row's chips and the kit's subtitle follow the DAW's
// tempo and meter; the position moves too often to redraw for it.
let soundsTempoSeen = "";
OQHost.on("context", () => {
  const seen = `${tempoKnown()}|${state.ctx.tempo}|${state.ctx.sig}`;
  if (seen === soundsTempoSeen || state.screen !== "app") return;
  soundsTempoSeen = seen;
  renderSoundFilters();
  renderSoundsList();
  renderKit();
});

INPUTS.soundSearch = (el) => {
  state.query = el.value;
  renderSoundsList();
};
ENTER_KEYS.soundSearch = () => generateSounds(4, state.query);

/* ===== End of region: Sounds ===== */

/* ===== Region: Assistant chat ===== */
// The Quillmate tab: a chat with the account service's agent, which picks
// and chains the service's tools. A message carries the text, file tokens of
// session items, a line per attached Kindra model and the DAW session; the
// run streams its plan, tool calls and progress, and ends with an answer and
// result blocks. Chats are projects with messages in the account; the
// history menu reopens them (loadChat).
//
// For the other regions: attach(id), sendPrompt(text), runAgent(text, atts,
// {workflow: {id, requirements, answers}}), renderAttachments(); the action
// "ask-agent" (data-text) sends a text from anywhere.

const TIERS = [
  { v: "Lite", sub: "Fastest, for quick ideas", model: "flash" },
  { v: "Standard", sub: "Balanced", model: "standard" },
  { v: "Pro", sub: "Deepest reasoning, best results", model: "pro" },
];
const CHAT_HISTORY_SENT = 16;
const CHAT_TITLE_MAX = 34;
const CHAT_PAGE = 100;
const CHAT_PAGES_MAX = 10;
const CHATS_PAGE = 30;
const PROMPT_MAX_PX = 120;
const STEP_OUT_MAX = 1200;
const SUMMARY_CHIPS_MAX = 8;
const SUMMARY_MAX = 160;
const HIDDEN_TOOL_PREFIXES = ["wait_for", "workflow_", "studio_say", "plan_tasks"];

let chatHistory = null; // {items, cursor, complete} of the open history list
let msgCounter = 0;

const newMsgId = () => `m${++msgCounter}`;
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const bareTool = (tool) => String(tool || "").replace(/^v\d+_/, "");

function hiddenTool(tool) {
  const name = bareTool(tool);
  return HIDDEN_TOOL_PREFIXES.some((p) => name.startsWith(p));
}

function wordsTitle(text) {
  return String(text || "").replace(/[_-]+/g, " ").replace(/\s+/g, " ").trim().toLowerCase()
    .replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase());
}

function toolDisplayName(tool) {
  if (!tool) return "Working";
  const name = String(tool).replace(/^functions\./, "").replace(/:\d+$/, "");
  if (registryState) {
    for (const rows of registryState.groups.values()) {
      const row = rows.find((r) => `${r.model}_${r.operation || r.name}` === name || (r.operation || r.name) === name || r.id === name);
      if (row && (row.displayName || row.name)) return String(row.displayName || row.name);
    }
  }
  return wordsTitle(bareTool(name));
}

function inputSummary(args) {
  const chips = [];
  for (const [k, v] of Object.entries(isPlainObject(args) ? args : {})) {
    if (k.startsWith("_") || v === null || v === undefined || typeof v === "object") continue;
    const text = String(v);
    if (/^https?:/i.test(text) || /^[0-9a-fA-F-]{20,}$/.test(text)) continue;
    const value = plainMentions(text);
    chips.push(value.length > 60 ? wordsTitle(k) : `${wordsTitle(k)}: ${value}`);
    if (chips.length === SUMMARY_CHIPS_MAX) break;
  }
  return chips.join(" · ").slice(0, SUMMARY_MAX);
}

function keyWord() {
  return state.keyState === "manual" ? "set" : "detected";
}

function playhead(seconds) {
  return Number.isFinite(Number(seconds)) && seconds !== null ? fmtDur(seconds) : "0:00";
}

function dawContextLine() {
  const ctx = state.ctx;
  const parts = [ctx.host && ctx.host !== "Detecting host…" ? ctx.host : ""];
  if (state.modeVideo && !tempoKnown()) {
    parts.push("video mode", ctx.fps ? `${ctx.fps} fps` : "", `playhead ${playhead(ctx.seconds)}`);
  } else {
    parts.push(tempoKnown() ? `${fmtTempo(ctx.tempo)} BPM` : "",
      state.key ? `${keyLabel(state.key, true)} (${keyWord()})` : "",
      Array.isArray(ctx.sig) ? `${ctx.sig[0]}/${ctx.sig[1]}` : "");
  }
  parts.push(Number(ctx.sampleRate) > 0 ? `${Number(ctx.sampleRate) / 1000} kHz` : "",
    ctx.track && ctx.track.name ? `track “${ctx.track.name}”` : "");
  return `[DAW session: ${parts.filter(Boolean).join(", ")}. Put the tempo and key into generation prompts, pass the tempo to tools that take one, and cut loops to whole bars.]`;
}

function stepsFromMeta(meta) {
  const m = isPlainObject(meta) ? meta : {};
  const planSteps = isPlainObject(m.plan) && Array.isArray(m.plan.steps) ? m.plan.steps : [];
  const plan = planSteps.filter((s) => isPlainObject(s) && !s.hidden && !hiddenTool(s.tool))
    .map((s) => String(s.label || toolDisplayName(s.tool)));
  const steps = (Array.isArray(m.steps) ? m.steps : []).filter((s) => isPlainObject(s) && !hiddenTool(s.tool)).map((s) => ({
    name: toolDisplayName(s.tool),
    sub: Array.isArray(s.input_chips) ? s.input_chips.map(String).join(" · ") : "",
    ms: Number(s.duration_ms) >= 0 ? Number(s.duration_ms) : undefined,
    status: s.status === "error" || s.error ? "error" : "done",
    detail: s.error ? String(s.error) : "",
    out: typeof s.output_text === "string" ? s.output_text.slice(0, STEP_OUT_MAX) : "",
  }));
  return { plan, steps };
}

// The first sentence of an answer, else its start, else "Done.".
function answerTitle(answer) {
  const m = /^[\s\S]{0,199}?[.!?](?=\s|$)/.exec(answer);
  if (m) return m[0];
  return answer ? answer.slice(0, 120) : "Done.";
}

function chatTitleOf(text) {
  return text.length > CHAT_TITLE_MAX ? `${text.slice(0, 32)}…` : text;
}

function fmtMs(ms) {
  const s = Math.round(Math.max(0, Number(ms) || 0) / 1000);
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}

/* --- Drawing --- */

function renderChat() {
  renderAgent();
}

function renderAttachments() {
  renderAtts();
}

function tierOf(name) {
  return TIERS.find((t) => t.v === name) || TIERS[1];
}

function renderAgent() {
  const view = document.getElementById("viewAgent");
  if (!view) return;
  const old = document.getElementById("prompt");
  const draft = old ? old.value : "";
  const prompt = h("textarea", {
    id: "prompt", class: "composer-text", rows: 1, "aria-label": "Message Quillmate",
    placeholder: "Describe the music you want to create… (type @ to reference)",
  });
  prompt.value = draft;
  fill(view,
    h("div", { class: "chat-bar" },
      h("button", { type: "button", class: "chat-title", id: "chatTitle", dataset: { act: "chat-history" }, "aria-haspopup": "menu" },
        h("span", { text: state.thread.length ? state.chatTitle : "New chat" }), ic("chevron-down")),
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "new-chat" } }, ic("square-pen"),
        h("span", { text: "New chat" }))),
    h("div", { class: "thread", id: "thread", role: "log", "aria-live": "polite" }),
    h("div", { class: "composer", dataset: { drop: "composer" } },
      h("div", { class: "composer-atts", id: "atts" }),
      prompt,
      h("div", { class: "composer-bar" },
        h("button", { type: "button", class: "icon-btn", id: "composerPlus", dataset: { act: "composer-plus" },
          "aria-label": "Add from the session or upload", "aria-haspopup": "menu" }, ic("plus")),
        h("button", { type: "button", class: "pill", dataset: { act: "mode-menu" }, "aria-haspopup": "menu" },
          h("span", { class: "tile tile--xs tile--qm" }, ic("sparkles")), h("span", { text: "Quillmate" }), ic("chevron-down")),
        h("button", { type: "button", class: "pill pill--ghost", dataset: { act: "custom" }, text: "Custom" }),
        h("span", { class: "composer-gap" }),
        h("button", { type: "button", class: "pill pill--ghost", id: "tierBtn", dataset: { act: "tier-menu" }, "aria-haspopup": "menu" },
          h("span", { text: tierOf(state.agentMode).v }), ic("chevron-down")),
        h("button", { type: "button", class: "send-btn", id: "sendBtn", dataset: { act: "send" }, "aria-label": "Send" },
          ic("arrow-up")))));
  renderAtts();
  renderThread();
  sizePrompt(prompt);
}

function sizePrompt(el) {
  if (!el) return;
  el.style.height = "auto";
  el.style.height = `${Math.min(PROMPT_MAX_PX, el.scrollHeight)}px`;
  const send = document.getElementById("sendBtn");
  if (send) send.classList.toggle("is-ready", el.value.trim() !== "");
}

function renderChatTitle() {
  const el = document.getElementById("chatTitle");
  if (el && el.firstChild) el.firstChild.textContent = state.thread.length ? state.chatTitle : "New chat";
}

function attIcon(a) {
  if (a.kind === "kindra") return a.icon || "kindra";
  if (a.kind === "midi") return "keyboard-music";
  if (a.kind === "video") return "clapperboard";
  if (a.kind === "image") return "image";
  if (a.source === "capture") return "mic";
  return "audio-lines";
}

function attChip(a, removable) {
  const kindra = a.kind === "kindra";
  const name = kindra ? `${a.name} · Kindra` : a.name || fileName(a);
  const daw = ["capture", "daw", "file"].includes(a.source);
  return h("span", {
    class: ["att-chip", daw ? "is-daw" : "is-out"],
    title: kindra ? `${wordsTitle(a.kindraType || "")} Kindra` : null,
  }, ic(attIcon(a)), h("span", { class: "att-name", text: name }),
  removable ? h("button", { type: "button", class: "att-x", dataset: { act: "att-remove", id: a.id }, "aria-label": `Remove ${name}` },
    ic("x")) : null);
}

function contextChipText() {
  const ctx = state.ctx;
  if (state.modeVideo && !tempoKnown()) return playhead(ctx.seconds) + (ctx.fps ? ` · ${ctx.fps} fps` : "");
  return `${tempoKnown() ? `${fmtTempo(ctx.tempo)} BPM` : "— BPM"} · ${keyLabel(state.key)} · ${ctx.sig[0]}/${ctx.sig[1]}`;
}

function renderAtts() {
  const box = document.getElementById("atts");
  if (!box) return;
  state.attachments = state.attachments.filter((id) => getA(id));
  fill(box, state.attachments.map((id) => attChip(getA(id), true)),
    h("span", { class: "ctx-chip", title: "Quillmate always knows your session’s tempo, key and meter" }, ic("activity"),
      h("span", { text: contextChipText() })));
}

function attach(id) {
  if (!getA(id)) return;
  if (!state.attachments.includes(id)) state.attachments.push(id);
  renderAtts();
}

// The hero's four suggestions: [shown text, sent text, asset id].
function heroSuggestions() {
  const items = state.session.map(getA).filter(Boolean);
  const first = items[0];
  const drums = items.find((a) => a.inst === "drums") || items.find((a) => a.source === "daw") || first;
  const hum = items.find((a) => /hum/i.test(a.name || "")) || first;
  const clip = getA(state.selSession) || first;
  const name = (a, fallback) => (a ? a.name || fileName(a) : fallback);
  return [
    [`Write a bassline that locks to ${name(drums, "my drums")}`, null, drums],
    [`Turn ${name(hum, "my hum")} into a full song`, null, hum],
    [`Separate ${name(clip, "this clip")} into stems`, null, clip],
    ["A riser that lands on the next downbeat", "Make a 4-bar riser that lands on the downbeat", null],
  ].map(([shown, text, a]) => ({ shown, text: text || shown, id: a ? a.id : null }));
}

function heroHTML() {
  return h("div", { class: "chat-hero" },
    h("span", { class: "tile tile--lg tile--qm" }, ic("sparkles")),
    h("h2", { class: "chat-hero-title", text: "Quillmate" }),
    h("p", { class: "chat-hero-serif", text: "One agent. Every tool. Just describe the song you’re after." }),
    h("p", { class: "chat-hero-line", text: "Intelligent music creation with multi-step reasoning. Quillmate picks the right tools, chains them together, and gets you there in one go — every individual tool below is also available if you want hands-on control." }),
    h("span", { class: "chat-hero-label", text: "Start from your session" }),
    h("div", { class: "chat-suggest" }, heroSuggestions().map((s) =>
      h("button", { type: "button", class: "suggest", dataset: { act: "suggest", text: s.text, id: s.id } },
        ic(s.id ? attIcon(getA(s.id)) : "sparkles"), h("span", { text: s.shown })))));
}

function renderThread(scroll) {
  const el = document.getElementById("thread");
  if (!el) return;
  if (!state.thread.length) fill(el, heroHTML());
  else fill(el, state.thread.map(msgHTML));
  hydrateThumbs(el);
  OQOrb.mountOrbs(el);
  renderChatTitle();
  el.scrollTop = scroll === "top" ? 0 : el.scrollHeight;
}

function scrollThread() {
  const el = document.getElementById("thread");
  if (el) el.scrollTop = el.scrollHeight;
}

function msgElement(m) {
  return $$("[data-msg]").find((el) => el.dataset.msg === m.id) || null;
}

function updateMsg(m) {
  const el = msgElement(m);
  if (!el) return;
  const next = msgHTML(m);
  el.replaceWith(next);
  hydrateThumbs(next);
  OQOrb.mountOrbs(next);
}

function orbCanvas() {
  return h("canvas", { class: "orb", dataset: { orb: "loading", px: 18 }, "aria-hidden": "true" });
}

function stepHTML(m, s, i) {
  const live = m.state === "working" && m.active === i && s.status !== "done" && s.status !== "error";
  const status = s.status === "error" ? "error" : live ? "working" : "done";
  const open = m.openStep === i;
  const when = live ? s.progress || "" : s.ms !== undefined ? fmtMs(s.ms) : "";
  return h("div", { class: ["step", `is-${status}`] },
    h("div", { class: "step-head" },
      h("span", { class: "step-dot" }),
      h("span", { class: "step-name", text: s.name }),
      live ? orbCanvas() : null,
      h("span", { class: "step-when", text: when }),
      s.out || s.detail ? h("button", { type: "button", class: "step-open", dataset: { act: "step-open", msg: m.id, i },
        "aria-expanded": String(open), "aria-label": `Details of ${s.name}` }, ic(open ? "chevron-up" : "chevron-down")) : null),
    s.sub ? h("div", { class: "step-sub", text: s.sub }) : null,
    open ? h("pre", { class: "step-detail", text: [s.detail, s.out].filter(Boolean).join("\n\n") }) : null);
}

function audioCard(m, a) {
  const cover = a.coverId ? getA(a.coverId) : null;
  const art = h("span", { class: "ans-art", dataset: { thumb: (cover && cover.blobHash) || a.coverBlobHash || null } });
  art.style.background = artStyle(a.seed || a.id);
  return h("div", { class: ["ans-card", state.playingId === a.id && "is-playing", dragPreparing([a.id]) && "is-preparing"],
    dataset: { act: "row", id: a.id, drag: "1" } },
  art,
  playButton(a),
  h("span", { class: "res-main" },
    h("span", { class: "res-name", text: rowName(a) }),
    h("span", { class: "res-meta", text: a.dur ? fmtDur(a.dur) : metaLine(a) })),
  waveHTML(a, 120),
  h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")));
}

function finalOutput(m) {
  const blocks = Array.isArray(m.blocks) ? m.blocks : [];
  if (!blocks.length) return null;
  const audio = [];
  for (const b of blocks) if (b.type === "audio") audio.push(...(b.ids || []).filter((id) => getA(id)));
  const steps = (m.steps || []).length;
  const chips = ["Regenerate", ...(audio.length ? ["Separate stems", "Make cover art", "Extend it"] : [])];
  const web = `${WEBSITE}/agent/${encodeURIComponent(state.projectId || "")}?aitool=quillmate`;
  return h("div", { class: "final" },
    h("div", { class: "final-head" }, ic("circle-check"), h("span", { text: "Final output" }),
      h("span", { class: "final-steps", text: plural(steps, "step", "steps") }),
      audio.length > 1 ? dragAll(audio, `Drag all (${audio.length})`) : null),
    audio.map((id) => audioCard(m, getA(id))),
    blocks.filter((b) => b.type !== "audio").map(blockHTML),
    h("div", { class: "chips" },
      chips.map((c) => h("button", { type: "button", class: "chip", dataset: { act: "followup", msg: m.id, text: c }, text: c })),
      h("button", { type: "button", class: "chip", dataset: { act: "open-web", url: web } }, ic("external-link"),
        h("span", { text: "Open on the web" }))));
}

function msgHTML(m) {
  if (m.role === "user") {
    return h("div", { class: "msg msg--user", dataset: { msg: m.id } },
      (m.atts || []).length ? h("div", { class: "msg-atts" }, m.atts.map(getA).filter(Boolean).map((a) => attChip(a, false))) : null,
      h("div", { class: "bubble" }, h("p", { class: "bubble-text", text: m.text }), h("span", { class: "msg-time", text: m.time || "" })));
  }
  const working = m.state === "working";
  const steps = m.steps || [];
  const finished = steps.length && steps.every((s) => s.status === "done" || s.status === "error");
  const answer = m.failed ? m.title : m.answer || m.title;
  return h("div", { class: ["msg", "msg--agent", m.failed && "is-failed"], dataset: { msg: m.id } },
    (m.plan || []).length ? h("div", { class: "plan" }, h("span", { class: "plan-label", text: "Plan" }),
      m.plan.map((p, i) => [i ? h("span", { class: "plan-sep", text: "›" }) : null, h("span", { class: "plan-chip", text: p })])) : null,
    steps.length ? h("div", { class: "steps" }, steps.map((s, i) => stepHTML(m, s, i))) : null,
    working && (!steps.length || finished) ? h("div", { class: "step is-working" },
      h("div", { class: "step-head" }, h("span", { class: "step-dot" }),
        h("span", { class: "step-name", text: steps.length ? "Working…" : "Thinking…" }), orbCanvas())) : null,
    !working ? h("div", { class: "summary" },
      h("div", { class: "summary-head" }, h("span", { text: "Summary" }),
        m.totalMs !== undefined ? h("span", { class: "summary-time", text: fmtMs(m.totalMs) }) : null,
        answer ? h("button", { type: "button", class: "chip", dataset: { act: "copy-text", body: answer } }, ic("copy"),
          h("span", { text: "Copy" })) : null),
      h("p", { class: "answer", text: answer || "" })) : null,
    !working ? finalOutput(m) : null,
    (m.followups || []).length ? h("div", { class: "chips followups" }, m.followups.map((f) =>
      h("button", { type: "button", class: "chip", dataset: { act: "followup", msg: m.id, text: f } },
        f === "Retry" ? ic("refresh-cw") : null, h("span", { text: f })))) : null,
    m.time ? h("span", { class: "msg-time", text: m.time }) : null);
}

/* --- Sending and runs --- */

function sendPrompt(text) {
  const area = document.getElementById("prompt");
  const own = typeof text !== "string";
  const value = String(own ? (area && area.value) || "" : text).trim();
  if (!value) {
    if (area) area.focus();
    return null;
  }
  if (own && area) {
    area.value = "";
    sizePrompt(area);
  }
  if (!state.thread.length) state.chatTitle = chatTitleOf(value);
  return runAgent(value, state.attachments.slice());
}

function kindraSentence(a) {
  const name = a.name || "";
  if (a.kindraType === "voice") {
    const how = a.cloneId ? ` (vocal_id ${a.cloneId})` : a.modelName ? ` (voice model ${a.modelName})` : "";
    return `Sing with the voice “${name}”${how}.`;
  }
  if (a.kindraType === "instrument") return `Play it on the instrument “${name}” (${a.modelName || name}).`;
  return `Use the artist Kindra “${name}” (kindra_id ${a.kindraId || a.id}).`;
}

function chatHistoryFor(others) {
  const list = others.filter((m) => m.role === "user" ? m.text : m.answer || m.title).slice(-CHAT_HISTORY_SENT)
    .map((m) => (m.role === "user" ? { role: "user", content: m.text } : { role: "assistant", content: m.answer || m.title }));
  return list;
}

function agentRow(groups) {
  const rows = groups.get("agent") || [];
  const want = tierOf(state.agentMode).model;
  return rows.find((r) => r.model === want) || rows.find((r) => r.model === "standard") || rows[0] || null;
}

function streamStep(m, p) {
  const key = String(p.call_id || p.callId || "");
  let i = m.steps.findIndex((s) => s.callId === key);
  let args = p.arguments;
  if (typeof args === "string") {
    try {
      args = JSON.parse(args);
    } catch (e) {
      args = {};
    }
  }
  if (i < 0) {
    m.steps.push({ callId: key, name: toolDisplayName(p.tool || p.name), sub: inputSummary(args), start: Date.now() });
    i = m.steps.length - 1;
  } else {
    m.steps[i].sub = inputSummary(args);
  }
  m.active = i;
}

function stepOf(m, p) {
  const key = String(p.call_id || p.callId || "");
  return m.steps.find((s) => s.callId === key) || null;
}

function onAgentEvent(m, frame) {
  if (frame.type === "GENERATION_EVENT_TYPE_PARTIAL_TEXT" && typeof frame.textDelta === "string") {
    m.streamed += frame.textDelta;
    return;
  }
  const p = frame.partial;
  if (!isPlainObject(p)) return;
  const tool = p.tool || p.name;
  switch (p.kind) {
  case undefined:
  case null:
  case "":
    if (typeof p.text === "string") m.streamed = p.text;
    return;
  case "plan":
    if (!Array.isArray(p.steps)) return;
    m.plan = p.steps.filter((s) => isPlainObject(s) && !s.hidden && !hiddenTool(s.tool))
      .map((s) => String(s.label || toolDisplayName(s.tool)));
    break;
  case "tool_call":
    if (hiddenTool(tool)) return;
    streamStep(m, p);
    updateMsg(m);
    scrollThread();
    return;
  case "tool_progress": {
    const s = stepOf(m, p);
    if (!s) return;
    const pct = Number(p.progress);
    s.progress = [p.message ? String(p.message) : "", Number.isFinite(pct) && p.progress !== null && p.progress !== undefined
      ? `${Math.round(pct)}%` : ""].filter(Boolean).join(" · ");
    break;
  }
  case "tool_result": {
    const s = stepOf(m, p);
    if (!s) return;
    s.ms = Number(p.duration_ms) >= 0 ? Number(p.duration_ms) : Date.now() - s.start;
    s.progress = "";
    const failed = p.status === "error" || !!p.error || !!p.friendly_error || p.ok === false;
    s.status = failed ? "error" : "done";
    if (failed) {
      s.sub = String(p.friendly_error || p.error || "failed");
      s.detail = s.sub;
    }
    const out = typeof p.output_text === "string" ? p.output_text : typeof p.output === "string" ? p.output : "";
    if (out) s.out = out.slice(0, STEP_OUT_MAX);
    break;
  }
  case "suggestions": {
    const items = Array.isArray(p.items) ? p.items : Array.isArray(p.suggestions) ? p.suggestions : [];
    m.suggestions = items.slice(0, 4).map((s) => (isPlainObject(s) ? s.prompt || s.label : s)).filter(Boolean).map(String);
    break;
  }
  case "questions":
    m.questions = p;
    return;
  default:
    return;
  }
  updateMsg(m);
}

function questionsBlock(q) {
  const list = Array.isArray(q && q.questions) ? q.questions.filter(isPlainObject) : [];
  if (!list.length) return null;
  return {
    type: "list", label: (q.title && String(q.title)) || "A few details", icon: "circle-help",
    rows: list.map((x) => [String(x.question || ""), Array.isArray(x.options) && x.options.length
      ? x.options.map(String).join(" · ") : String(x.hint || "")]),
  };
}

function firstOptions(q) {
  const first = Array.isArray(q && q.questions) ? q.questions.find(isPlainObject) : null;
  return first && Array.isArray(first.options) ? first.options.map(String) : [];
}

async function runAgent(text, atts = [], { workflow } = {}) {
  const others = state.thread.slice();
  const user = { id: newMsgId(), role: "user", atts: atts.slice(), text, time: nowTime() };
  const m = {
    id: newMsgId(), role: "agent", state: "working", title: "On it…", answer: "", plan: [], steps: [], active: -1,
    blocks: [], followups: [], questions: null, failed: false, retryText: text, retryAtts: atts.slice(), taskId: null,
    started: Date.now(), openStep: -1, time: "", streamed: "", suggestions: [],
  };
  const wasEmpty = !state.thread.length;
  state.thread.push(user, m);
  state.attachments = [];
  renderAtts();
  const threadEl = document.getElementById("thread");
  if (wasEmpty || !threadEl) renderThread();
  else {
    const added = [msgHTML(user), msgHTML(m)];
    threadEl.append(...added);
    for (const el of added) OQOrb.mountOrbs(el);
    scrollThread();
  }
  renderChatTitle();
  try {
    const assets = atts.map(getA).filter(Boolean);
    const files = assets.filter((a) => a.kind !== "kindra");
    const models = assets.filter((a) => a.kind === "kindra");
    const pending = files.filter((a) => !a.fileId);
    let upload = null;
    if (pending.length) {
      upload = { name: "Uploading", sub: plural(pending.length, "file", "files"), start: Date.now() };
      m.steps.push(upload);
      m.active = 0;
      updateMsg(m);
    }
    const tokens = [];
    for (const a of files) tokens.push(fileToken(a, await fileIdOf(a)));
    if (upload) {
      upload.status = "done";
      upload.ms = Date.now() - upload.start;
      updateMsg(m);
    }
    const prompt = [text, tokens.join(" "), models.map(kindraSentence).join(" "), dawContextLine()]
      .filter(Boolean).join("\n\n");
    const projectId = await ensureProject();
    const groups = await registry();
    let row;
    let payload;
    if (workflow) {
      const rows = groups.get("workflow") || [];
      row = rows.find((r) => String(r.model || "").includes("runner")) || rows[0];
      if (!row) throw new Error("Workflows aren’t available right now");
      payload = { workflow_id: workflow.id, message: text, requirements: workflow.requirements, answers: workflow.answers };
    } else {
      row = agentRow(groups);
      if (!row) throw new Error("Quillmate isn’t available right now");
      const messages = chatHistoryFor(others);
      messages.push({ role: "user", content: prompt });
      payload = { prompt, messages, studio: { project_id: projectId, enabled: false } };
    }
    let messageId;
    try {
      const asked = await OQ.projects.addMessage(projectId, { role: "user", status: "completed", promptText: text });
      const pendingMsg = await OQ.projects.addMessage(projectId, { role: "assistant", status: "pending", parentMessageId: asked && asked.id });
      messageId = pendingMsg && pendingMsg.id ? pendingMsg.id : undefined;
    } catch (e) {
      // Recording the exchange is best effort; the run goes on without it.
    }
    const output = await OQ.generate({
      toolId: row.id, payload, projectId, messageId,
      onTask: (taskId) => { m.taskId = taskId; },
      onEvent: (frame) => onAgentEvent(m, frame),
    });
    finishRun(m, output, text);
  } catch (e) {
    Object.assign(m, {
      state: "done", failed: true, title: reportError(e), answer: "", blocks: [], followups: ["Retry"], time: nowTime(),
      totalMs: Date.now() - m.started, active: -1,
    });
    updateMsg(m);
    scrollThread();
  }
  return m;
}

function finishRun(m, output, text) {
  const out = isPlainObject(output) ? output : {};
  const { blocks, assets } = blocksFromOutput({ ...out, text: undefined }, { base: text.slice(0, 40) });
  const answer = plainMentions(typeof out.text === "string" && out.text.trim() ? out.text : m.streamed).trim();
  const q = questionsBlock(m.questions);
  if (q) blocks.push(q);
  const meta = metadataOf(out.metadataJson);
  if (Array.isArray(meta.steps) || (isPlainObject(meta.plan) && Array.isArray(meta.plan.steps))) {
    const saved = stepsFromMeta(meta);
    if (Array.isArray(meta.steps)) m.steps = saved.steps;
    if (isPlainObject(meta.plan)) m.plan = saved.plan;
  }
  for (const s of m.steps) if (!s.status) s.status = "done";
  Object.assign(m, {
    state: "done", answer, title: answerTitle(answer), blocks, active: -1,
    followups: m.suggestions.length ? m.suggestions : firstOptions(m.questions), time: nowTime(),
    totalMs: Date.now() - m.started,
  });
  updateMsg(m);
  scrollThread();
  for (const a of assets) ensurePrepared(a).catch(() => {});
}

/* --- History and reopened chats --- */

function chatWhen(item) {
  const t = item.lastActivityAt || item.updatedAt || item.createdAt;
  if (!t) return "";
  if (typeof whenLabel === "function") return whenLabel(t);
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

async function openChatHistory(anchor, more) {
  if (!more || !chatHistory) chatHistory = { items: [], cursor: undefined, complete: false };
  const list = chatHistory;
  const hadItems = list.items.length > 0;
  try {
    const page = await OQ.projects.recent(CHATS_PAGE, list.cursor);
    const items = (page && (page.items || page.projects)) || [];
    for (const it of Array.isArray(items) ? items : []) {
      if (!isPlainObject(it) || !it.id || (it.kind && it.kind !== "chat")) continue;
      if (!list.items.some((x) => x.id === it.id)) list.items.push(it);
    }
    list.cursor = page && page.nextCursor ? page.nextCursor : undefined;
    list.complete = !list.cursor;
  } catch (e) {
    toast(`Couldn’t load your chats: ${reportError(e)}`, "circle-alert");
    if (!hadItems) return;
  }
  if (list !== chatHistory || !anchor || !anchor.isConnected) return;
  const items = [{ header: "Your chats" }];
  if (!list.items.length) items.push({ v: "none", label: "No chats yet" });
  for (const it of list.items) {
    items.push({
      v: "c:" + it.id, label: String(it.title || it.name || "Untitled chat"), sub: chatWhen(it), icon: "message-square-more",
      checked: String(it.id) === String(state.projectId) && state.thread.length > 0,
    });
  }
  if (!list.complete) items.push({ v: "more", label: "Show older chats", icon: "chevron-down" });
  items.push("sep", { v: "web", label: "All chats on the web", icon: "external-link" });
  const menu = openMenu(anchor, items, (v) => {
    if (v === "more") openChatHistory(anchor, true);
    else if (v === "web") OQHost.openExternal(`${WEBSITE}/agent`).catch(() => {});
    else if (v.startsWith("c:")) {
      const it = list.items.find((x) => `c:${x.id}` === v);
      const title = String((it && (it.title || it.name)) || "");
      const threadEl = document.getElementById("thread");
      if (threadEl) fill(threadEl, h("p", { class: "thread-note", text: `Opening “${title || "Untitled chat"}”…` }));
      loadChat(it.id, title).catch((e) => {
        toast(`Couldn’t open that chat: ${reportError(e)}`, "circle-alert");
        renderThread();
      });
    }
  }, { cls: "menu--chats" });
  if (more && menu) menu.scrollTop = menu.scrollHeight;
}

function refAsset(ref, packages) {
  if (!isPlainObject(ref)) return null;
  const mime = String(ref.mime || "");
  const pkgName = packages.get(String(ref.file_id || ""));
  const meta = { name: ref.name, duration_ms: ref.duration_ms };
  if (pkgName || /zip/.test(mime)) meta.oq_plugin = pkgName ? { name: pkgName } : undefined;
  return { fileId: ref.file_id, blobHash: ref.blob_hash, mimeType: mime || (ref.kind === "audio" ? "audio/mpeg" : ""), metadataJson: meta };
}

function metaOfMessage(msg) {
  return metadataOf(msg.metadataJson !== undefined ? msg.metadataJson : msg.metadata);
}

async function loadChat(projectId, title) {
  try {
    await registry();
  } catch (e) {
    // Tool names fall back to their own words.
  }
  const messages = [];
  let after;
  for (let page = 0; page < CHAT_PAGES_MAX; page++) {
    const body = await OQ.projects.messages(projectId, after);
    const list = Array.isArray(body) ? body : (body && (body.messages || body.items)) || [];
    messages.push(...list.filter(isPlainObject));
    if (list.length < CHAT_PAGE) break;
    after = list[list.length - 1].sequenceNumber;
  }
  const packages = new Map();
  if (messages.some((msg) => /zip/.test(JSON.stringify(metaOfMessage(msg))))) {
    try {
      const body = await OQ.library.list({ tag: "oq_plugin", pageLimit: 100 });
      for (const it of (body && body.items) || []) if (isPlainObject(it) && it.id) packages.set(String(it.id), String(it.name || ""));
    } catch (e) {
      // Packages keep the names their references carry.
    }
  }
  const thread = [];
  const made = [];
  for (const msg of messages) {
    const time = msg.createdAt ? chatWhen({ createdAt: msg.createdAt }) : "";
    if (msg.role === "MESSAGE_ROLE_USER") {
      thread.push({ id: newMsgId(), role: "user", atts: [], text: plainMentions(msg.promptText || ""), time });
    } else if (msg.role === "MESSAGE_ROLE_ASSISTANT") {
      const meta = metaOfMessage(msg);
      const { plan, steps } = stepsFromMeta(meta);
      const refs = [];
      for (const s of Array.isArray(meta.steps) ? meta.steps : []) {
        if (isPlainObject(s) && Array.isArray(s.asset_refs)) refs.push(...s.asset_refs);
      }
      const { blocks, assets } = blocksFromOutput({ assets: refs.map((r) => refAsset(r, packages)).filter(Boolean) });
      made.push(...assets);
      const answer = plainMentions(msg.outputText || "").trim();
      const failed = msg.status === "MESSAGE_STATUS_FAILED";
      thread.push({
        id: newMsgId(), role: "agent", state: "done", title: answer ? answerTitle(answer) : failed ? "That run didn’t finish." : "Done.",
        answer, plan, steps, active: -1, blocks, followups: [], questions: null, failed: false, openStep: -1, time,
        totalMs: steps.reduce((sum, s) => sum + (Number(s.ms) || 0), 0), started: 0, streamed: "", suggestions: [],
      });
    }
  }
  if (!state.viewingChat) state.sessionProjectId = state.projectId;
  state.viewingChat = String(projectId);
  state.projectId = String(projectId);
  state.thread = thread;
  state.chatTitle = title || "Chat";
  renderThread();
  for (const a of made) ensurePrepared(a).catch(() => {});
}

/* --- Menus --- */

function openAttachMenu(anchor) {
  const items = [];
  const session = state.session.map(getA).filter(Boolean);
  if (session.length) {
    items.push({ header: "From this session" });
    for (const a of session) {
      items.push({ v: "a:" + a.id, label: a.name || fileName(a), sub: sessionMeta(a), icon: attIcon(a),
        checked: state.attachments.includes(a.id) });
    }
  }
  const kindra = [...state.kindraMine, ...Array.from(state.kindraSaved), ...state.kindraLib.slice(0, 2)]
    .map(getA).filter((a, i, all) => a && !a.training && all.indexOf(a) === i);
  items.push({ header: "Kindra" });
  for (const a of kindra) items.push({ v: "a:" + a.id, label: a.name, sub: a.desc || "", icon: a.icon || "kindra", checked: state.attachments.includes(a.id) });
  items.push({ v: "kindra", label: "Browse all Kindra…", icon: "kindra" }, "sep",
    { v: "upload", label: "Upload a file…", icon: "upload" }, { v: "library", label: "From your library…", icon: "library" });
  openMenu(anchor, items, async (v) => {
    if (v.startsWith("a:")) {
      attach(v.slice(2));
      focusPrompt();
    } else if (v === "upload") {
      const ids = await pickFiles();
      for (const id of ids || []) attach(id);
      focusPrompt();
    } else if (v === "library") setTab("library");
    else if (v === "kindra") {
      state.kindraView = null;
      setTab("kindra");
    }
  }, { side: "top" });
}

function focusPrompt() {
  const el = document.getElementById("prompt");
  if (el) el.focus();
}

Object.assign(ACTIONS, {
  send: () => sendPrompt(),
  suggest: (el) => {
    if (el.dataset.id) attach(el.dataset.id);
    sendPrompt(el.dataset.text || "");
  },
  followup: (el) => {
    const m = state.thread.find((x) => x.id === el.dataset.msg);
    if (el.dataset.text === "Retry" && m && m.failed) runAgent(m.retryText, (m.retryAtts || []).filter((id) => getA(id)));
    else sendPrompt(el.dataset.text || "");
  },
  "step-open": (el) => {
    const m = state.thread.find((x) => x.id === el.dataset.msg);
    if (!m) return;
    const i = Number(el.dataset.i);
    m.openStep = m.openStep === i ? -1 : i;
    updateMsg(m);
  },
  "new-chat": () => {
    if (state.viewingChat) {
      state.projectId = state.sessionProjectId;
      state.viewingChat = null;
      state.sessionProjectId = null;
    }
    state.thread = [];
    state.chatTitle = "New chat";
    renderThread("top");
    focusPrompt();
  },
  "att-remove": (el) => {
    state.attachments = state.attachments.filter((id) => id !== el.dataset.id);
    renderAtts();
  },
  "mode-menu": (el) => openMenu(el, [
    { v: "qm", label: "Quillmate", sub: "Picks and chains the tools for you", icon: "sparkles", checked: true },
    { v: "tool", label: "Pick a tool yourself…", icon: "wand-sparkles" },
  ], (v) => {
    if (v !== "tool") return;
    state.toolOpen = null;
    setTab("tools");
  }, { side: "top" }),
  "tier-menu": (el) => openMenu(el, TIERS.map((t) => ({ v: t.v, label: t.v, sub: t.sub, checked: state.agentMode === t.v })),
    (v) => {
      state.agentMode = tierOf(v).v;
      const btn = document.getElementById("tierBtn");
      if (btn && btn.firstChild) btn.firstChild.textContent = state.agentMode;
    }, { side: "top", align: "end" }),
  custom: () => {
    OQHost.openExternal(`${WEBSITE}/`).catch(() => {});
    toast("Custom length, structure and instruments are in the web composer", "external-link");
  },
  "ask-agent": (el) => {
    setTab("agent");
    sendPrompt(el.dataset.text || "");
  },
  "chat-history": (el) => openChatHistory(el, false),
  "composer-plus": (el) => openAttachMenu(el),
});

INPUTS.prompt = (el) => {
  const at = el.selectionStart;
  if (at > 0 && el.value[at - 1] === "@" && (at === 1 || /\s/.test(el.value[at - 2]))) {
    el.value = el.value.slice(0, at - 1) + el.value.slice(at);
    el.setSelectionRange(at - 1, at - 1);
    const plus = document.getElementById("composerPlus");
    if (plus) openAttachMenu(plus);
  }
  sizePrompt(el);
};
ENTER_KEYS.prompt = () => sendPrompt();

// The context chip follows the DAW.
OQHost.on("context", () => {
  const chip = document.querySelector("#atts .ctx-chip span");
  if (chip && chip.textContent !== contextChipText()) chip.textContent = contextChipText();
});

/* ===== End of region: Assistant chat ===== */

/* ===== Region: Tools and workflows ===== */
// The Tools tab: the catalogue of the service's tools as cards by category,
// the panel of one tool (a form built from the tool's live input schema and
// an output column), and the service's workflows, which run in the chat.
//
// For the other regions: TOOLS, TOOL_BY_ID (id -> card {id, name, in,
// out, ...}), TOOL_ROLE (role -> card id: "stems", "key", "tempo",
// "reimagine", "midi", "kindra", "train:<type>", "build:effect",
// "build:instrument"), openTool(cardId, inputAssetId),
// setToolInput(cardId, field, assetId), runTool(card), applyDetectedKey(output),
// forgetWorkflows() (sign-out: the loaded workflows are the account's).

// tools.json, put in place by the page's build.
const TOOL_CATALOGUE = /* oq-tool-catalogue */ [];

const CATEGORIES = [
  { id: "create", label: "Create" }, { id: "edit", label: "Edit" }, { id: "own", label: "Own" },
  { id: "promote", label: "Promote" }, { id: "act", label: "Act" }, { id: "distribute", label: "Distribute" },
  { id: "earn", label: "Earn" }, { id: "analyze", label: "Analyze" }, { id: "build", label: "Build & Train" },
  { id: "assist", label: "Assist & Learn" },
];
const VERB = {
  create: "Generate", edit: "Apply", own: "Check", promote: "Create", act: "Start", distribute: "Prepare", earn: "Open",
  analyze: "Analyze", build: "Build", assist: "Ask",
};

const TOOLS = TOOL_CATALOGUE.map((c) => ({ ...c, modelFilter: c.modelFilter ? new RegExp(c.modelFilter, "i") : undefined }));
const TOOL_BY_ID = Object.assign(Object.create(null), Object.fromEntries(TOOLS.map((c) => [c.id, c])));
const TOOL_ROLE = Object.fromEntries(TOOLS.filter((c) => c.role).map((c) => [c.role, c.id]));

const PROMPT_WORDS = ["prompt", "description", "style"];
const TAKES_NAMES = new Set(["versions", "num_versions", "takes", "n"]);
const TEMPO_PROPS = ["bpm", "tempo", "tempo_bpm"];
const CAPTURE_SUFFIX = / — capture \d+$/;

let WORKFLOWS = [];
const workflowsLoad = { running: false, loaded: false, error: "" };
const toolsRegistry = { loading: false, error: "" };

const toolById = (id) => (own(TOOL_BY_ID, id) ? TOOL_BY_ID[id] : null);
// Who the page works for now: answers that come after the account changed
// are dropped.
const accountKey = () => String((state.user && (state.user.id || state.user.email)) || "");
const opensKindra = (card) => !!card && (card.role === "kindra" || String(card.role || "").startsWith("train:"));
const makesAudio = (card) => !!card && (card.out || []).some((m) => m === "audio" || m === "stems");
const isPromptField = (f) => PROMPT_WORDS.some((w) => f.name.toLowerCase().includes(w));

function toolForm(id) {
  if (!state.toolForm[id]) state.toolForm[id] = { values: {}, files: {}, ctx: true };
  return state.toolForm[id];
}

function toolMatches(card, query) {
  return !query || `${card.name} ${card.desc}`.toLowerCase().includes(query);
}

// The name of a file without its extension and a capture's number.
function baseNameOf(a) {
  return String((a && a.name) || "").replace(/\.[A-Za-z0-9]{2,4}$/, "").replace(CAPTURE_SUFFIX, "");
}

/* --- Grid --- */

function renderTools() {
  const view = document.getElementById("viewTools");
  if (!view) return;
  const card = state.toolOpen ? toolById(state.toolOpen) : null;
  if (card) {
    fill(view, renderToolPanel(card));
    return;
  }
  const seg = (key, label) => h("button", {
    type: "button", class: "seg-btn", role: "tab", "aria-selected": String(state.toolsSeg === key),
    dataset: { act: "tools-seg", seg: key }, text: label,
  });
  const head = h("div", { class: "tools-head" },
    h("div", { class: "seg", role: "tablist", "aria-label": "Tools or workflows" },
      seg("tools", "Tools"), seg("workflows", `Workflows${workflowsLoad.loaded ? ` (${WORKFLOWS.length})` : ""}`)),
    state.toolsSeg === "tools" ? [
      h("label", { class: "search" }, ic("search"),
        h("input", { id: "toolSearch", type: "search", placeholder: "Search AI tools…", value: state.toolsQuery,
          autocomplete: "off", "aria-label": "Search AI tools" })),
      h("p", { class: "tools-hint", text: "Drag a clip from your session onto a tool to start with it" }),
      h("div", { class: "cat-chips" }, CATEGORIES.map((c) => h("button", {
        type: "button", class: "chip", dataset: { act: "cat-jump", cat: c.id }, text: c.label,
      }))),
    ] : null);
  const body = h("div", { class: "tools-body", id: "toolsBody" }, renderToolsBody());
  fill(view, h("div", { class: "tools" }, head, body));
}

function toolCardEl(card) {
  return h("button", {
    type: "button", class: "tool-card", title: card.desc,
    dataset: { act: "tool-open", tool: card.id, drop: "tool" },
  },
  h("span", { class: "tile", dataset: { hue: card.hue } }, ic(card.icon)),
  h("span", { class: "tool-text" },
    h("span", { class: "tool-name" }, card.name, card.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null),
    h("span", { class: "tool-desc", text: card.desc })));
}

function renderToolsBody() {
  if (state.toolsSeg === "workflows") return renderWorkflows();
  const query = state.toolsQuery.trim().toLowerCase();
  const out = [];
  if (!query) {
    out.push(h("div", { class: "tools-hero" },
      h("span", { class: "tile tile--lg", dataset: { hue: "magenta" } }, ic("sparkles")),
      h("div", { class: "tools-hero-text" },
        h("h2", { text: "Quillmate" }),
        h("p", { class: "tools-hero-line", text: "One agent. Every tool. Just describe the song you’re after." }),
        h("p", { text: "Intelligent music creation with multi-step reasoning. Quillmate picks the right tools, chains them together, and gets you there in one go — every individual tool below is also available if you want hands-on control." })),
      h("button", { type: "button", class: "btn btn--primary", dataset: { act: "tab", tab: "agent" }, text: "Open Quillmate" })));
  }
  for (const cat of CATEGORIES) {
    const cards = TOOLS.filter((c) => c.cat === cat.id && toolMatches(c, query));
    if (!cards.length) continue;
    out.push(h("section", { class: "tool-cat", dataset: { cat: cat.id } },
      h("h3", { class: "tool-cat-title", text: cat.label }),
      h("div", { class: "tool-grid" }, cards.map(toolCardEl))));
  }
  if (query && out.length === 0) {
    out.push(h("div", { class: "tools-none" },
      h("p", { text: `No tool matches “${state.toolsQuery.trim()}”.` }),
      h("button", { type: "button", class: "link", dataset: { act: "tools-ask" }, text: "Ask Quillmate instead" })));
  }
  return out;
}

function redrawToolsBody() {
  const body = document.getElementById("toolsBody");
  if (body) fill(body, renderToolsBody());
  else if (state.tab === "tools") renderTools();
}

/* --- Workflows --- */

function renderWorkflows() {
  if (workflowsLoad.error) {
    return h("div", { class: "tools-none" }, h("p", { text: workflowsLoad.error }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "wf-reload" }, text: "Try again" }));
  }
  if (!workflowsLoad.loaded) return h("p", { class: "tools-loading", text: "Loading workflows…" });
  const groups = new Map();
  WORKFLOWS.forEach((w, i) => {
    const head = w.heading || "Workflows";
    if (!groups.has(head)) groups.set(head, []);
    groups.get(head).push([w, i]);
  });
  return Array.from(groups, ([head, list]) => h("section", { class: "wf-group" },
    h("h3", { class: "tool-cat-title", text: head }),
    h("p", { class: "wf-sub", text: "Quillmate runs every step for you" }),
    h("div", { class: "tool-grid" }, list.map(([w, i]) => h("div", { class: "wf-card" },
      h("span", { class: "tool-name", text: w.name }),
      h("span", { class: "tool-desc", text: w.desc }),
      h("span", { class: "wf-foot" }, h("span", { class: "wf-steps", text: `${w.steps} steps` }),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "wf-run", i }, text: "Run" })))))));
}

function workflowList(out) {
  const meta = metadataOf(out && out.metadataJson);
  if (Array.isArray(meta.workflows)) return meta.workflows;
  try {
    const v = JSON.parse(String((out && out.text) || ""));
    if (Array.isArray(v)) return v;
    if (isPlainObject(v) && Array.isArray(v.workflows)) return v.workflows;
  } catch (e) {
    // Not JSON: no workflows.
  }
  return [];
}

async function loadWorkflows() {
  if (workflowsLoad.running || workflowsLoad.loaded) return;
  workflowsLoad.running = true;
  workflowsLoad.error = "";
  const who = accountKey();
  try {
    const out = await runOp({ operation: "workflow_list" }, {}, { raw: true });
    if (who !== accountKey()) return;
    WORKFLOWS = workflowList(out).filter(isPlainObject).map((w) => ({
      id: w.id, name: String(w.name || ""), desc: String(w.description || ""), steps: Number(w.step_count) || 0,
      heading: String(w.heading || ""), requirements: Array.isArray(w.requirements) ? w.requirements : [],
    }));
    workflowsLoad.loaded = true;
    if (!WORKFLOWS.length) workflowsLoad.error = "No workflows are available right now.";
  } catch (e) {
    if (who !== accountKey()) return;
    WORKFLOWS = [];
    workflowsLoad.loaded = false;
    workflowsLoad.error = reportError(e);
  } finally {
    workflowsLoad.running = false;
  }
  if (state.tab === "tools" && state.toolsSeg === "workflows" && !state.toolOpen) renderTools();
}

function forgetWorkflows() {
  WORKFLOWS = [];
  Object.assign(workflowsLoad, { running: false, loaded: false, error: "" });
}

async function runWorkflow(w) {
  const sel = state.selSession && state.session.includes(state.selSession) ? getA(state.selSession) : null;
  const subject = sel || state.session.map(getA).find((a) => a && a.kind === "audio") || null;
  const requirements = {};
  if (subject) {
    try {
      const fileId = await fileIdOf(subject);
      for (const r of w.requirements) if (isPlainObject(r) && r.type === "upload" && r.id) requirements[r.id] = { file_id: fileId };
    } catch (e) {
      // The workflow asks for what it misses itself.
    }
  }
  setTab("agent");
  if (typeof runAgent === "function") {
    runAgent(`Run “${w.name}”${subject ? ` on ${subject.name}` : ""}`, [], { workflow: { id: w.id, requirements } });
  }
}

/* --- Opening a tool --- */

function openTool(cardId, inputAssetId) {
  const card = toolById(cardId);
  if (!card) return;
  if (opensKindra(card)) {
    if (card.role === "kindra") {
      state.kindraView = null;
      setTab("kindra");
    } else {
      openKindraTrain(card.role.slice(6), inputAssetId);
    }
    return;
  }
  state.toolOpen = card.id;
  // A registry older than a minute is read again; the form follows it.
  if (registryReady()) registry().then(() => redrawTool(card.id), () => {});
  const form = toolForm(card.id);
  if (inputAssetId && getA(inputAssetId)) form.pendingInput = inputAssetId;
  if (state.tab === "tools") renderTools();
  else setTab("tools");
  const col = document.getElementById("tpIn");
  if (col) col.scrollTop = 0;
}

function setToolInput(cardId, field, assetId) {
  if (!toolById(cardId) || !getA(assetId)) return;
  toolForm(cardId).files[field] = assetId;
  redrawTool(cardId);
}

function redrawTool(cardId) {
  if (state.toolOpen !== cardId || state.tab !== "tools") return;
  const card = toolById(cardId);
  const tpIn = document.getElementById("tpIn");
  const tpOut = document.getElementById("tpOut");
  if (!tpIn || !tpOut) {
    renderTools();
    return;
  }
  const top = tpIn.scrollTop;
  fill(tpIn, renderToolIn(card));
  tpIn.scrollTop = top;
  fill(tpOut, renderToolOut(card));
}

/* --- The panel --- */

function modChips(mods) {
  return (mods || []).map((m) => h("span", { class: "chip chip--mod" }, ic((MOD[m] && MOD[m].icon) || "file"),
    h("span", { text: (MOD[m] && MOD[m].label) || m })));
}

function renderToolPanel(card) {
  return h("div", { class: "tp" },
    h("div", { class: "tp-bar" },
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "tool-back" } }, ic("chevron-left"),
        h("span", { text: "All tools" })),
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "tool-ask", tool: card.id } },
        ic("message-square-more"), h("span", { text: "Ask Quillmate instead" }))),
    h("div", { class: "tp-head" },
      h("span", { class: "tile tile--lg", dataset: { hue: card.hue } }, ic(card.icon)),
      h("div", { class: "tp-title" },
        h("h2", { class: "tp-name" }, card.name, card.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null),
        h("p", { class: "tp-desc", text: card.desc }),
        h("div", { class: "tp-mods" }, modChips(card.in), ic("arrow-right"), modChips(card.out)))),
    h("div", { class: "tp-cols" },
      h("div", { class: "tp-in", id: "tpIn" }, renderToolIn(card)),
      h("div", { class: "tp-out", id: "tpOut" }, renderToolOut(card))));
}

// The row and the fields of an open card; null without a binding.
function toolSetup(card) {
  const binding = bindCard(card);
  if (!binding) return null;
  const row = rowFor(binding, toolForm(card.id).version);
  return row ? { binding, row, fields: schemaFields(row.schema) } : null;
}

function loadToolRegistry(cardId) {
  if (toolsRegistry.loading) return;
  toolsRegistry.loading = true;
  registry().then(() => {
    toolsRegistry.error = "";
  }, (e) => {
    toolsRegistry.error = reportError(e);
  }).then(() => {
    toolsRegistry.loading = false;
    redrawTool(cardId);
  });
}

// A file field takes the offered asset once, else keeps its asset, else the
// selected session item or the first one that fits.
function fillFileFields(form, fields) {
  for (const f of fields) {
    if (f.type !== "file") continue;
    const offered = form.pendingInput && getA(form.pendingInput);
    if (offered && kindMatches(offered, f.accept)) {
      form.files[f.name] = offered.id;
      form.pendingInput = null;
    }
    if (form.files[f.name] && getA(form.files[f.name])) continue;
    const sel = state.selSession && state.session.includes(state.selSession) ? getA(state.selSession) : null;
    const pick = sel && kindMatches(sel, f.accept) ? sel : state.session.map(getA).find((a) => kindMatches(a, f.accept));
    if (pick) form.files[f.name] = pick.id;
  }
}

const mib = (bytes) => Math.round(Number(bytes) / 1048576);

function fieldHead(label, note) {
  return h("div", { class: "field-head" }, h("span", { class: "field-label", text: label }),
    note ? h("span", { class: "field-note", text: note }) : null);
}

// A file slot: a filled slot or a button to pick, both taking drops.
function slotEl({ label, required, asset, mod, act, data, limits }) {
  const drop = { ...data, mod };
  const head = fieldHead(label, asset ? (required ? null : "Optional") : "Drop or pick");
  let body;
  if (asset) {
    const meta = asset.uploadError || (asset.uploading ? "Uploading…" : sessionMeta(asset));
    body = h("div", { class: "slot is-filled", dataset: drop },
      h("span", { class: "tile tile--sm", dataset: { hue: asset.hue || "graphite" } }, ic(asset.icon || (MOD[mod] && MOD[mod].icon) || "file")),
      h("span", { class: "slot-text" }, h("span", { class: "slot-name", text: asset.name || fileName(asset) }),
        h("span", { class: ["slot-meta", asset.uploadError && "is-error"], text: meta })),
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { ...drop, act }, text: "Change" }));
  } else {
    body = h("button", { type: "button", class: "slot", dataset: { ...drop, act } },
      h("span", { class: "slot-name", text: `Drop ${modWord(mod)} here` }),
      h("span", { class: "slot-meta", text: "or pick from your session" }));
  }
  return h("div", { class: "field" }, head, limits ? h("p", { class: "field-note", text: limits }) : null, body);
}

function fileLimits(file) {
  const bytes = Number(file && file.max_bytes);
  if (!(bytes > 0)) return "";
  const secs = Number(file.max_duration_sec);
  return `Up to ${mib(bytes)} MB${secs > 0 ? `, ${fmtDur(secs)}` : ""}`;
}

function ctxReadout(on) {
  return h("span", { class: "ctx-readout" }, on ? ic("link-2") : null,
    h("span", { text: tempoKnown() ? `${fmtTempo(state.ctx.tempo)} BPM` : "—" }),
    h("span", { text: keyLabel(state.key) }));
}

function switchEl(label, on, dataset) {
  return h("button", { type: "button", class: "switch", role: "switch", "aria-checked": String(!!on), dataset },
    h("span", { class: "switch-knob" }), h("span", { text: label }));
}

const optionLabel = (o) => titleCase(String(o).replace(/_/g, " "));

function optionRow(card, form, f) {
  const v = form.values[f.name];
  const data = { tool: card.id, field: f.name };
  let control;
  if (f.type === "bool") {
    control = switchEl("", v === undefined ? !!f.default : !!v, { ...data, act: "tool-field-bool" });
  } else if (f.type === "enum" && f.options.length <= 4) {
    const cur = v === undefined ? f.default : v;
    control = h("div", { class: "seg seg--small" }, f.options.map((o) => h("button", {
      type: "button", class: "seg-btn", "aria-pressed": String(String(o) === String(cur)),
      dataset: { ...data, act: "tool-field-enum", v: String(o) }, text: optionLabel(o),
    })));
  } else if (f.type === "enum") {
    const cur = v === undefined ? f.default : v;
    control = h("button", { type: "button", class: "btn btn--small", dataset: { ...data, act: "tool-field-menu" } },
      h("span", { text: cur === undefined || cur === null || cur === "" ? "Choose" : optionLabel(cur) }), ic("chevron-down"));
  } else if (f.type === "number" && TAKES_NAMES.has(f.name)) {
    const n = Math.min(3, f.max || 3);
    const cur = v === undefined ? f.default : v;
    return h("div", { class: "opt-row" }, h("span", { class: "field-label", text: "Takes" }),
      h("div", { class: "seg seg--small" }, Array.from({ length: n }, (x, i) => h("button", {
        type: "button", class: "seg-btn", "aria-pressed": String(Number(cur) === i + 1),
        dataset: { ...data, act: "tool-field-enum", v: String(i + 1) }, text: String(i + 1),
      }))));
  } else if (f.type === "number") {
    control = h("input", { type: "number", class: "input input--num", min: f.min, max: f.max, step: f.integer ? 1 : "any",
      placeholder: f.default === undefined ? "" : String(f.default), value: v === undefined ? "" : String(v),
      dataset: { ...data, toolField: f.name }, "aria-label": f.label });
  } else if (f.type === "multi") {
    const list = Array.isArray(v) ? v : Array.isArray(f.default) ? f.default : [];
    control = h("div", { class: "chips" }, f.options.map((o) => h("button", {
      type: "button", class: "chip", "aria-pressed": String(list.includes(o)),
      dataset: { ...data, act: "tool-field-multi", v: String(o) }, text: optionLabel(o),
    })));
  } else {
    control = h("input", { type: "text", class: "input", placeholder: f.description.slice(0, 60),
      value: Array.isArray(v) ? v.join(", ") : v === undefined ? "" : String(v), dataset: { ...data, toolField: f.name },
      "aria-label": f.label });
  }
  return h("div", { class: "opt-row" }, h("span", { class: "field-label", text: f.label }), control);
}

function renderToolIn(card) {
  if (!registryReady()) {
    if (toolsRegistry.error) {
      return h("div", { class: "tp-note" }, h("p", { class: "tp-note-title", text: "Couldn’t load tools" }),
        h("p", { text: toolsRegistry.error }));
    }
    loadToolRegistry(card.id);
    return h("p", { class: "tools-loading", text: "Loading the tool…" });
  }
  const setup = toolSetup(card);
  if (!setup) {
    return h("div", { class: "tp-note" },
      h("p", { text: "This tool has its own editor on the web. Your session items are in your library there." }),
      h("button", { type: "button", class: "btn btn--primary", dataset: { act: "open-web", url: toolWebUrl(card) },
        text: `Open ${card.name}` }));
  }
  const { binding, row, fields } = setup;
  const form = toolForm(card.id);
  fillFileFields(form, fields);
  const running = (state.toolRuns[card.id] || {}).state === "running";
  const audio = makesAudio(card);
  const parts = [];
  if (binding.rows.length > 1) {
    parts.push(h("div", { class: "opt-row" }, h("span", { class: "field-label", text: "Model" }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "tool-version", tool: card.id } },
        h("span", { text: row.model || row.name || "Model" }), ic("chevron-down"))));
  }
  for (const f of fields.filter((x) => x.type === "file")) {
    parts.push(slotEl({
      label: f.label, required: f.required, asset: getA(form.files[f.name]), mod: f.accept, act: "slot-pick",
      data: { drop: "tool-slot", tool: card.id, field: f.name }, limits: fileLimits(f.file),
    }));
  }
  for (const f of fields.filter((x) => x.type === "textarea")) {
    const note = form.ctx && audio && isPromptField(f) ? "Tempo and key included" : f.required ? null : "Optional";
    const area = h("textarea", { class: "input input--area", rows: 4, maxlength: f.maxLength,
      placeholder: card.placeholder || f.description || "Describe what you want…", dataset: { tool: card.id, toolField: f.name },
      "aria-label": f.label });
    area.value = form.values[f.name] === undefined ? "" : String(form.values[f.name]);
    parts.push(h("div", { class: "field" }, fieldHead(f.label, note), area));
  }
  const rest = fields.filter((x) => x.type !== "file" && x.type !== "textarea");
  if (audio || rest.length) {
    parts.push(h("div", { class: "field" }, fieldHead("Options"),
      audio ? h("div", { class: "opt-row" }, switchEl("Match my session", form.ctx, { act: "tool-ctx", tool: card.id }),
        h("span", { class: "field-label", text: "Tempo · key" }), ctxReadout(form.ctx)) : null,
      rest.map((f) => optionRow(card, form, f))));
  }
  const outs = card.out || [];
  const note = outs.some((m) => ["audio", "stems", "midi", "video"].includes(m))
    ? "Results land on the right. Drag them into your DAW."
    : outs.includes("model") ? "Training runs in the cloud. Keep working." : "Results show on the right.";
  parts.push(h("div", { class: "tp-go" },
    h("button", { type: "button", class: "btn btn--primary tp-run", disabled: running, dataset: { act: "tool-run", tool: card.id } },
      running ? [ic("loader-circle", "spin"), h("span", { text: "Working…" })] : h("span", { text: runLabel(card) })),
    h("p", { class: "field-note", text: note })));
  return parts;
}

function registryReady() {
  return typeof registryState === "object" && registryState !== null;
}

function toolWebUrl(card) {
  const u = new URL("/home", WEBSITE + "/");
  u.searchParams.set("panels", "tools");
  u.searchParams.set("tool", card.slug || card.id);
  return u.href;
}

function runLabel(card) {
  if (card.role === "stems") return "Separate stems";
  if (card.cat === "build") return String(card.role || "").startsWith("train:") ? "Start training" : "Build plugin";
  if (card.opensPage) return "Open";
  return VERB[card.cat] || "Run";
}

function renderToolOut(card) {
  const run = state.toolRuns[card.id];
  const outs = card.out || [];
  const head = h("div", { class: "tp-out-head" }, h("span", { class: "field-label", text: "Output" }),
    h("span", { class: "field-note", text: outs.map((m) => (MOD[m] && MOD[m].label) || m).join(" + ") }));
  if (!run) {
    const media = outs.some((m) => ["audio", "stems", "midi", "video", "image"].includes(m));
    return [head, h("div", { class: "out-empty" }, ic((MOD[outs[0]] && MOD[outs[0]].icon) || "file"),
      h("p", { class: "out-empty-title", text: "Results land here" }),
      h("p", { text: media ? "Preview them, then drag any of them straight into your DAW." : "Copy them, or send them to Quillmate to keep going." }))];
  }
  if (run.state === "running") return [head, progressCard(run)];
  if (run.state === "error") {
    return [head, h("div", { class: "out-error" }, h("p", { class: "out-empty-title", text: "Couldn’t finish" }),
      h("p", { text: run.error }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "tool-run", tool: card.id }, text: "Retry" }))];
  }
  if (run.blocks && run.blocks.length) return [head, run.blocks.map(blockHTML)];
  return [head, h("div", { class: "out-empty" }, h("p", { class: "out-empty-title", text: "Done" }),
    h("p", { text: "The tool finished without a file to show." }))];
}

function progressCard(run) {
  const bar = h("span", { class: "prog-fill" });
  bar.style.width = `${Math.round(run.p)}%`;
  return h("div", { class: "prog-card" },
    h("div", { class: "prog-line" }, h("span", { class: "prog-step", text: run.step }),
      h("span", { class: "prog-pct", text: `${Math.round(run.p)}%` })),
    h("span", { class: "prog-bar" }, bar));
}

// A progress report that raises the bar (never down, at most 99) and
// replaces the step text.
function raiseProgress(run, pct, text) {
  const n = Number(pct);
  if (Number.isFinite(n)) run.p = Math.max(run.p, Math.min(99, n));
  run.step = text || "Working";
}

/* --- Running a tool --- */

async function runTool(card) {
  if (!card) return;
  if (opensKindra(card)) {
    openTool(card.id);
    return;
  }
  const setup = toolSetup(card);
  if (!setup || (state.toolRuns[card.id] || {}).state === "running") return;
  const { row, fields } = setup;
  const form = toolForm(card.id);
  fillFileFields(form, fields);
  const audio = makesAudio(card);
  const payload = {};
  const files = [];
  const stop = (text) => {
    toast(text, "circle-alert");
    return null;
  };
  for (const f of fields) {
    if (f.type === "file") {
      const a = getA(form.files[f.name]);
      if (!a) {
        if (f.required) return stop(`Add ${f.label.toLowerCase()} first — drop it on the slot`);
        continue;
      }
      const maxBytes = Number(f.file.max_bytes);
      const maxSecs = Number(f.file.max_duration_sec);
      if (maxBytes > 0 && Number(a.size) > maxBytes) return stop(`${a.name} is larger than ${mib(maxBytes)} MB`);
      if (maxSecs > 0 && Number(a.dur) > maxSecs) return stop(`${a.name} is longer than ${fmtDur(maxSecs)}`);
      files.push([f, a]);
      continue;
    }
    let v = form.values[f.name];
    if (f.type === "list" && typeof v === "string") v = v.split(",").map((s) => s.trim()).filter(Boolean);
    if (v === undefined || v === null || (typeof v === "string" && v.trim() === "") || (Array.isArray(v) && !v.length)) {
      if (f.default === undefined && f.required) return stop(`Fill in ${f.label.toLowerCase()}`);
      continue;
    }
    if (f.type === "number") {
      v = Number(v);
      if (!Number.isFinite(v)) continue;
    }
    if (f.type === "textarea" && isPromptField(f) && form.ctx && audio && ctxPrompt()) v = `${v}, ${ctxPrompt()}`;
    payload[f.name] = v;
  }
  const props = isPlainObject(row.schema) && isPlainObject(row.schema.properties) ? row.schema.properties : {};
  if (form.ctx && audio && tempoKnown()) {
    for (const p of TEMPO_PROPS) if (own(props, p) && payload[p] === undefined) payload[p] = Math.round(state.ctx.tempo);
  }
  const run = { state: "running", p: 2, step: "Uploading input" };
  state.toolRuns[card.id] = run;
  redrawTool(card.id);
  try {
    for (const [f, a] of files) {
      const id = await fileIdOf(a);
      payload[f.name] = f.multiple ? [id] : id;
    }
    raiseProgress(run, NaN, "Starting");
    redrawTool(card.id);
    const out = await runOp({ row }, payload, {
      raw: true, label: card.name,
      onProgress: (pct, text) => {
        raiseProgress(run, pct, text);
        redrawTool(card.id);
      },
    });
    const first = files.length ? baseNameOf(files[0][1]) : "";
    const { blocks, assets } = blocksFromOutput(out, { base: first || card.name, label: card.name });
    if (!blocks.length && typeof out.text === "string" && out.text.trim()) {
      blocks.push({ type: "text", label: "Result", body: out.text.trim() });
    }
    for (const a of assets) ensurePrepared(a).catch(() => {});
    if (card.role === "key" || card.role === "tempo") applyDetectedKey(out);
    state.toolRuns[card.id] = { state: "done", blocks };
    toast(`${card.name} finished`, "circle-check");
  } catch (e) {
    state.toolRuns[card.id] = { state: "error", error: reportError(e) };
  }
  redrawTool(card.id);
  return state.toolRuns[card.id];
}

function applyDetectedKey(output) {
  const out = isPlainObject(output) ? output : {};
  let key = parseKey(metadataOf(out.metadataJson).key);
  if (!key && typeof out.text === "string") {
    const m = /key\s+([^]*)$/i.exec(out.text.slice(out.text.toLowerCase().lastIndexOf("key")));
    key = m ? parseKey(m[1]) : null;
  }
  if (!key || state.keyState === "manual") return;
  state.key = key;
  state.keyState = "detected";
  updateHeaderLive();
  if (typeof onKeyChange === "function") onKeyChange();
  toast(`Session key set to ${keyLabel(key, true)}`, "key-round");
}

/* --- Actions --- */

function toolOf(el) {
  return toolById(el.dataset.tool) || null;
}

function fieldOf(card, name) {
  const setup = card && toolSetup(card);
  return setup ? setup.fields.find((f) => f.name === name) || null : null;
}

const numberOrText = (v) => (v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : v);

Object.assign(ACTIONS, {
  "tools-seg": (el) => {
    state.toolsSeg = el.dataset.seg === "workflows" ? "workflows" : "tools";
    renderTools();
    if (state.toolsSeg === "workflows") loadWorkflows();
  },
  "cat-jump": (el) => {
    const sec = $$(".tool-cat").find((s) => s.dataset.cat === el.dataset.cat);
    if (sec) sec.scrollIntoView({ behavior: "smooth", block: "start" });
  },
  "tool-open": (el) => openTool(el.dataset.tool),
  "tool-back": () => {
    state.toolOpen = null;
    renderTools();
  },
  "tools-ask": () => {
    const text = state.toolsQuery.trim();
    setTab("agent");
    if (text && typeof runAgent === "function") runAgent(text, [], {});
  },
  "tool-ask": (el) => {
    const card = toolOf(el);
    if (!card) return;
    const setup = toolSetup(card);
    const form = toolForm(card.id);
    const f = setup && setup.fields.find((x) => x.type === "file" && getA(form.files[x.name]));
    const a = f ? getA(form.files[f.name]) : null;
    if (a && !state.attachments.includes(a.id)) state.attachments.push(a.id);
    setTab("agent");
    const prompt = document.getElementById("prompt");
    if (prompt) {
      prompt.value = `Use ${card.name} on ${a ? a.name : "this"} — `;
      prompt.focus();
    }
  },
  "tool-run": (el) => runTool(toolOf(el)),
  "tool-ctx": (el) => {
    const form = toolForm(el.dataset.tool);
    form.ctx = !form.ctx;
    redrawTool(el.dataset.tool);
  },
  "tool-version": (el) => {
    const card = toolOf(el);
    const binding = card && bindCard(card);
    if (!binding) return;
    const form = toolForm(card.id);
    const cur = rowFor(binding, form.version);
    openMenu(el, binding.rows.map((r) => ({ v: r.model, label: r.model || r.name || "Model", checked: r === cur })), (v) => {
      form.version = v;
      redrawTool(card.id);
    });
  },
  "tool-field-bool": (el) => {
    const card = toolOf(el);
    const f = fieldOf(card, el.dataset.field);
    if (!f) return;
    const form = toolForm(card.id);
    const cur = form.values[f.name] === undefined ? !!f.default : !!form.values[f.name];
    form.values[f.name] = !cur;
    redrawTool(card.id);
  },
  "tool-field-enum": (el) => {
    const card = toolOf(el);
    if (!card) return;
    toolForm(card.id).values[el.dataset.field] = numberOrText(String(el.dataset.v));
    redrawTool(card.id);
  },
  "tool-field-multi": (el) => {
    const card = toolOf(el);
    const f = fieldOf(card, el.dataset.field);
    if (!f) return;
    const form = toolForm(card.id);
    const v = f.options.find((o) => String(o) === el.dataset.v);
    const list = Array.isArray(form.values[f.name]) ? form.values[f.name].slice() : [];
    form.values[f.name] = list.includes(v) ? list.filter((x) => x !== v) : [...list, v];
    redrawTool(card.id);
  },
  "tool-field-menu": (el) => {
    const card = toolOf(el);
    const f = fieldOf(card, el.dataset.field);
    if (!f) return;
    const form = toolForm(card.id);
    const cur = form.values[f.name] === undefined ? f.default : form.values[f.name];
    openMenu(el, f.options.map((o) => ({ v: String(o), label: optionLabel(o), checked: String(o) === String(cur) })), (v) => {
      form.values[f.name] = numberOrText(v);
      redrawTool(card.id);
    });
  },
  "slot-pick": (el) => {
    const card = toolOf(el);
    if (!card) return;
    const field = el.dataset.field;
    pickAsset(el, el.dataset.mod || "audio", toolForm(card.id).files[field], (ids) => setToolInput(card.id, field, ids[0]));
  },
  "wf-reload": () => {
    workflowsLoad.error = "";
    workflowsLoad.loaded = false;
    renderTools();
    loadWorkflows();
  },
  "wf-run": (el) => {
    const w = WORKFLOWS[Number(el.dataset.i)];
    if (w) runWorkflow(w);
  },
});

INPUTS.toolSearch = (el) => {
  state.toolsQuery = el.value;
  redrawToolsBody();
};

INPUTS.toolField = (el) => {
  const card = toolById(el.dataset.tool);
  if (card) toolForm(card.id).values[el.dataset.toolField] = el.value;
};

/* ===== End of region: Tools ===== */

/* ===== Region: Style models ===== */
// The Kindra tab: the service's style models (trained voices, instant voice
// clones, instruments and artist styles) loaded from seven catalogue
// requests, the grids of the user's own and the explorable models, a model's
// detail where it is tried on the session, and the training view that trains
// new ones from recordings, captures or library files.
//
// For the other regions: KINDRA_TYPES, KINDRA_MODE_IN, TRAIN_TYPES,
// loadKindra(), renderKindra(), openKindraTrain(type, inputId),
// watchTraining(name), kindraArt(model, size), forgetKindraWatches() (sign-out:
// the trainings watched are the account's). Catalogue answers that arrive
// after the account changed are dropped.

const KINDRA_TYPES = {
  voice: { label: "Voice", icon: "mic-vocal", modes: [["swap", "Swap a vocal"], ["sing", "Sing lyrics"]] },
  instrument: { label: "Instrument", icon: "guitar", modes: [["melody", "Play a melody"], ["midi", "Play MIDI"], ["loops", "Make loops"]] },
  artist: { label: "Artist", icon: "kindra", modes: [["write", "Write a song"], ["restyle", "Restyle a clip"]] },
};
const KINDRA_MODE_IN = { swap: "audio", melody: "audio", restyle: "audio", midi: "midi", sing: "text", write: "text", loops: null };

const TRAIN_TYPES = {
  voice: { label: "Voice", need: "10+ min of dry vocals", icon: "mic-vocal", hue: "blue", model: "voice", family: "vocals",
    min: 600, minutes: 25, name: "My voice 2",
    tips: ["Dry vocals: no reverb, doubling or tuning", "One singer per recording", "Your full range, low to high",
      "Same mic and room if you can"] },
  clone: { label: "Instant voice clone", need: "15–30 s, one take", icon: "zap", hue: "magenta", model: "voice", family: "vocals",
    min: 15, max: 30, minutes: 1, name: "Quick clone",
    tips: ["One clean take, 15–30 seconds", "Sing or speak naturally", "A quiet room, close to the mic"] },
  instrument: { label: "Instrument", need: "10+ min of solo playing", icon: "guitar", hue: "copper", model: "instrument",
    family: "strings", min: 600, minutes: 30, name: "My instrument",
    tips: ["Solo instrument, no backing track", "Play across the whole range", "Soft and loud passages",
      "Clean recordings, light effects"] },
  artist: { label: "Artist style", need: "3+ finished songs", icon: "kindra", hue: "rose", model: "artist", family: "song",
    min: 3, minutes: 40, name: "My sound 2",
    tips: ["Finished, mixed songs in your style", "Variety helps: tempos, moods, sections", "Only songs you own the rights to"] },
};
const KINDRA_USES = ["Sounds: four sounds at a time in your session", "Quillmate: tag it in any message", "Voice Swap",
  "Voice to Instrument", "Sing Lyrics", "Remix"];
// A voice or instrument dataset is one zip of 48 kHz mono 16-bit WAV files
// that the plug-in's upload must take whole (100 MiB); 17 minutes keeps it
// below that with room for the archive's own headers.
const TRAIN_MAX_SECONDS = 17 * 60;
const KINDRA_WATCH_MS = 6 * 3600000;
const KINDRA_STALE_MS = 2 * 86400000;
const KINDRA_RELOAD_MS = 60000;
const KINDRA_AFTER_TRAINING_MS = 15000;
const VOICE_HUES = ["rose", "amber", "violet", "slate"];
const INSTRUMENT_HUES = ["copper", "green", "amber", "violet", "teal", "indigo"];
const DROPPED_VOICE = /^(failed|error|cancell?ed|uploaded)$/i;

const kindraWatched = new Map(); // name -> start time (ms)
const kindraStyles = new Map(); // model id -> core style id
let kindraLoading = null;
let kindraReloadTimer = null;

function kindraTimeLabel(t) {
  if (!t) return "";
  if (typeof whenLabel === "function") return whenLabel(t);
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

// The list in a catalogue answer: the body itself or its first list.
function catalogueList(body) {
  if (Array.isArray(body)) return body;
  if (!isPlainObject(body)) return [];
  for (const k of ["items", "models", "results", "data", "kindras", "voiceModels", "instruments"]) {
    if (Array.isArray(body[k])) return body[k];
    if (isPlainObject(body[k])) {
      const inner = catalogueList(body[k]);
      if (inner.length) return inner;
    }
  }
  return [];
}

function kindraModel(fields) {
  const a = { kind: "kindra", source: "kindra", tags: [], ...fields };
  const existing = getA(a.id);
  if (existing && existing.kind === "kindra") {
    Object.assign(existing, a);
    return decorate(existing);
  }
  return decorate(addAsset(a));
}

function voiceRow(r, mine) {
  if (!isPlainObject(r) || DROPPED_VOICE.test(String(r.status || "").trim())) return null;
  const created = r.created_at || r.createdAt;
  if (r.oq_voice_id) {
    return {
      id: `kindra-clone-${r.oq_voice_id}`, kindraType: "voice", name: String(r.name || "Voice clone"),
      desc: "Instant voice clone", cloneId: String(r.oq_voice_id), mine: true, hue: "magenta", icon: "zap",
      inst: "vocals", tags: ["Only you"], trainedOn: kindraTimeLabel(created),
    };
  }
  const key = r.rvcModelId || r.modelName;
  if (!key) return null;
  const status = String(r.status || "");
  const failed = mine && /fail|error/i.test(status);
  const instrument = r.kind === "instrument";
  const m = {
    id: `kindra-v-${r.rvcModelId || r.modelName}`, kindraType: "voice", name: String(r.modelName || "Voice"),
    modelName: String(r.modelName || ""), desc: instrument ? "Instrument" : "Voice model", previewUrl: httpsUrl(r.previewDemoUrl),
    coverUrl: httpsUrl(r.modelCoverart), mine, hue: mine ? "magenta" : VOICE_HUES[hash(String(key)) % 4],
    icon: instrument ? "guitar" : "mic-vocal", inst: instrument ? "strings" : "vocals", tags: mine ? ["Only you"] : [],
    trainedOn: kindraTimeLabel(created), failed, training: null,
  };
  if (mine && status && status.toLowerCase() !== "completed" && !failed) {
    const cur = Number(r.currentEpoch) || 0;
    const total = Number(r.epoch) || 0;
    const at = Date.parse(created);
    m.training = { p: total ? cur / total : 0, cur, total, status, started: kindraTimeLabel(created),
      stale: !cur && Number.isFinite(at) && Date.now() - at > KINDRA_STALE_MS };
  }
  return m;
}

function instrumentRow(r, mine) {
  if (!isPlainObject(r) || r.id === undefined || r.id === null) return null;
  return {
    id: `kindra-i-${r.id}`, kindraType: "instrument", name: String(r.name || "Instrument"), modelName: String(r.name || ""),
    desc: "Instrument", previewUrl: httpsUrl(r.previewUrl), inst: "strings", icon: "guitar",
    hue: INSTRUMENT_HUES[hash(String(r.id)) % 6], mine, tags: [mine ? "Only you" : "Studio-recorded"],
    trainedOn: kindraTimeLabel(r.created_at || r.createdAt),
  };
}

function artistRow(r, mine) {
  if (!isPlainObject(r) || !r.kindra_id) return null;
  const training = mine && String(r.kindra_status || "") === "Training";
  return {
    id: `kindra-a-${r.kindra_id}`, kindraType: "artist", name: String(r.kindra_name || r.artist_name || "Artist style"),
    kindraId: String(r.kindra_id), desc: String(r.description || r.category || "Artist style"),
    tags: Array.isArray(r.tags) ? r.tags.map(String) : [], uses: r.generationcount === undefined ? "" : String(r.generationcount),
    coverUrl: httpsUrl(r.kindra_coverart), inst: "song", icon: "kindra", hue: "crimson", mine,
    training: training ? { p: 0, cur: 0, total: 0, status: "Training", started: "", stale: false } : null,
    trainedOn: kindraTimeLabel(r.created_at || r.createdAt),
  };
}

async function artistIdentity() {
  const id = await OQ.catalog.kindraIdentity();
  const artistId = isPlainObject(id) ? id.artistId || id.artist_id || (isPlainObject(id.identity) && id.identity.artistId) : null;
  return artistId ? OQ.catalog.kindraByArtist(artistId) : [];
}

function loadKindra() {
  if (kindraLoading) return kindraLoading;
  const c = OQ.catalog;
  const requests = [
    [() => c.voiceModels("voice", "community"), voiceRow, false],
    [() => c.voiceModels("voice", "public"), voiceRow, false],
    [() => c.voiceModels("voice", "private"), voiceRow, true],
    [() => c.voiceModels("instrument", "community"), instrumentRow, false],
    [() => c.voiceModels("instrument", "private"), instrumentRow, true],
    [() => c.kindraPublic(1, 48), artistRow, false],
    [artistIdentity, artistRow, true],
  ];
  const who = accountKey();
  const run = Promise.allSettled(requests.map(([ask]) => Promise.resolve().then(ask))).then((answers) => {
    if (who !== accountKey()) return;
    const mine = [];
    const lib = [];
    const seen = new Set();
    // Own models first, so a model in both lists is shown as the user's.
    const order = requests.map((r, i) => i).sort((x, y) => Number(requests[y][2]) - Number(requests[x][2]));
    for (const i of order) {
      if (answers[i].status !== "fulfilled") continue;
      const [, map, own] = requests[i];
      for (const row of catalogueList(answers[i].value)) {
        const fields = map(row, own);
        if (!fields || seen.has(fields.id)) continue;
        seen.add(fields.id);
        (own ? mine : lib).push(kindraModel(fields).id);
      }
    }
    // Models trained here that the catalogues do not list yet stay first.
    const listed = new Set(mine.map((id) => getA(id).name));
    const local = state.kindraMine.filter((id) => !seen.has(id) && getA(id) && getA(id).localTraining && !listed.has(getA(id).name));
    state.kindraMine = [...local, ...mine];
    state.kindraLib = lib;
    state.kindraLoaded = true;
    state.kindraFailed = answers.every((a) => a.status === "rejected");
    checkWatched();
    if (state.tab === "kindra") renderKindra();
  });
  kindraLoading = run;
  const done = () => {
    if (kindraLoading === run) kindraLoading = null;
  };
  run.then(done, done);
  return run;
}

function reloadKindraIn(ms) {
  clearTimeout(kindraReloadTimer);
  kindraReloadTimer = setTimeout(() => {
    kindraReloadTimer = null;
    loadKindra();
  }, ms);
}

function forgetKindraWatches() {
  kindraWatched.clear();
  clearTimeout(kindraReloadTimer);
  kindraReloadTimer = null;
}

function watchTraining(name) {
  if (name) kindraWatched.set(name, Date.now());
  reloadKindraIn(KINDRA_RELOAD_MS);
}

function readyLine(name, type) {
  const what = type === "voice" ? "a vocal" : type === "instrument" ? "a melody" : "a song idea";
  return `“${name}” is ready. Try it on ${what}.`;
}

function checkWatched() {
  for (const [name, at] of Array.from(kindraWatched)) {
    const m = state.kindraMine.map(getA).find((a) => a && a.name === name && !a.localTraining);
    if (!m) {
      if (Date.now() - at > KINDRA_WATCH_MS) kindraWatched.delete(name);
      continue;
    }
    if (m.training) continue;
    kindraWatched.delete(name);
    if (m.failed) toast(`“${name}” didn’t finish training`, "circle-alert");
    else toast(readyLine(name, m.desc === "Instrument" ? "instrument" : m.kindraType), "kindra");
  }
  if (kindraWatched.size) reloadKindraIn(KINDRA_RELOAD_MS);
}

/* --- Grids and cards --- */

// The training type a model shows as: clones and instrument voices apart.
function kindraTrainType(m) {
  if (m.cloneId) return "clone";
  if (m.kindraType === "voice" && m.desc === "Instrument") return "instrument";
  return TRAIN_TYPES[m.kindraType] ? m.kindraType : "voice";
}

function kindraTypeLabel(m) {
  return (KINDRA_TYPES[m.kindraType] || KINDRA_TYPES.voice).label;
}

function kindraArt(m, size) {
  const tt = TRAIN_TYPES[kindraTrainType(m)];
  const art = h("span", { class: ["kindra-art", size === "lg" && "kindra-art--lg"], dataset: { hue: tt.hue } }, ic(tt.icon));
  const cover = httpsUrl(m.coverUrl);
  if (cover) {
    const img = h("img", { class: "kindra-cover", src: cover, alt: "", loading: "lazy", draggable: "false" });
    img.addEventListener("error", () => img.remove());
    art.appendChild(img);
  }
  return art;
}

function kindraMatches(m) {
  if (!m) return false;
  if (state.kindraFilter !== "all" && m.kindraType !== state.kindraFilter) return false;
  const q = state.kindraQuery.trim().toLowerCase();
  return !q || `${m.name} ${m.desc} ${(m.tags || []).join(" ")} ${kindraTypeLabel(m)}`.toLowerCase().includes(q);
}

function trainingLine(t) {
  const p = Math.round((Number(t.p) || 0) * 100);
  if (t.total && t.cur) return `Epoch ${t.cur} of ${t.total} · ${p}%`;
  if (p > 0) return `Training · ${p}%`;
  if (t.stale) return `Stalled · started ${t.started} · never got going`;
  if (/queue|pending/i.test(t.status || "")) return `Queued · started ${t.started || "just now"}`;
  return `Preparing · started ${t.started || "just now"}`;
}

function progressBar(p) {
  const fillEl = h("span", { class: "prog-fill" });
  fillEl.style.width = `${Math.round(Math.max(0, Math.min(1, Number(p) || 0)) * 100)}%`;
  return h("span", { class: "prog-bar" }, fillEl);
}

function kindraBadge(m) {
  if (m.mine) return h("span", { class: "kindra-badge" }, ic("lock"), h("span", { text: m.share === "team" || (m.tags || []).includes("Your team") ? "Your team" : "Only you" }));
  if (m.kindraType === "instrument") return h("span", { class: "kindra-badge", text: "Studio-recorded" });
  return null;
}

function previewButton(m) {
  const playing = state.playingId === m.id;
  return h("button", { type: "button", class: "play-btn", dataset: { act: "play", id: m.id },
    "aria-label": `${playing ? "Pause" : "Preview"} ${m.name}` }, ic(playing ? "pause" : "play"));
}

function kindraCard(m) {
  const tags = (m.tags || []).filter((t) => t !== "Only you" && t !== "Your team");
  const saved = state.kindraSaved.has(m.id);
  return h("div", { class: "kindra-card", role: "button", tabindex: "0", dataset: { act: "kindra-open", id: m.id } },
    kindraArt(m),
    h("div", { class: "kindra-main" },
      h("span", { class: "kindra-name" }, m.name, m.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null),
      h("span", { class: "kindra-line" }, ic(KINDRA_TYPES[m.kindraType] ? KINDRA_TYPES[m.kindraType].icon : "kindra"),
        h("span", { text: `${kindraTypeLabel(m)} · ${m.desc}` })),
      m.training ? h("div", { class: "kindra-train" }, progressBar(m.training.p),
        h("span", { class: "kindra-train-line", text: trainingLine(m.training) }))
        : h("div", { class: "kindra-wave" }, previewButton(m), waveHTML(m, 56)),
      h("span", { class: "kindra-tags", text: tags.length ? tags.join(" · ") : m.trainedOn ? `Trained ${m.trainedOn}` : "" }),
      h("span", { class: "kindra-foot" }, kindraBadge(m),
        m.mine ? null : h("button", { type: "button", class: ["icon-btn", saved && "is-on"], dataset: { act: "kindra-save", id: m.id },
          "aria-label": saved ? "Remove from your Kindra" : "Save to your Kindra" }, ic("heart")))));
}

function renderKindra() {
  const view = document.getElementById("viewKindra");
  if (!view) return;
  if (state.screen === "app" && !state.kindraLoaded && !state.kindraFailed && !kindraLoading) loadKindra();
  if (state.kindraView === "train") {
    fill(view, renderTrainView());
    return;
  }
  const m = state.kindraView ? getA(state.kindraView) : null;
  if (m && m.kind === "kindra") {
    fill(view, renderKindraDetail(m));
    return;
  }
  state.kindraView = null;
  const f = (key, label) => h("button", { type: "button", class: "seg-btn", "aria-pressed": String(state.kindraFilter === key),
    dataset: { act: "kindra-filter", f: key }, text: label });
  fill(view, h("div", { class: "kindra" },
    h("div", { class: "kindra-head" },
      h("div", { class: "seg" }, f("all", "All"), f("voice", "Voice"), f("instrument", "Instrument"), f("artist", "Artist")),
      h("label", { class: "search" }, ic("search"), h("input", { id: "kindraSearch", type: "search", value: state.kindraQuery,
        placeholder: "Search voices, instruments and styles", autocomplete: "off", "aria-label": "Search voices, instruments and styles" })),
      h("button", { type: "button", class: "btn btn--primary", dataset: { act: "kindra-train" } }, ic("plus"),
        h("span", { text: "Train your own Kindra" }))),
    h("div", { id: "kindraGrids" }, renderKindraGrids())));
}

function renderKindraGrids() {
  const own = [...state.kindraMine, ...state.kindraLib.filter((id) => state.kindraSaved.has(id))].map(getA).filter(kindraMatches);
  const lib = state.kindraLib.map(getA).filter(kindraMatches);
  const q = state.kindraQuery.trim();
  let explore;
  if (lib.length) explore = h("div", { class: "kindra-grid" }, lib.map(kindraCard));
  else if (q && state.kindraLib.length) {
    explore = h("div", { class: "tools-none" }, h("p", { text: `No Kindra matches “${q}”.` }),
      h("button", { type: "button", class: "link", dataset: { act: "kindra-train" }, text: "Train your own" }));
  } else if (state.kindraFailed) {
    explore = h("div", { class: "tools-none" }, h("p", { text: "Couldn’t load Kindra." }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "kindra-reload" }, text: "Try again" }));
  } else {
    explore = h("p", { class: "tools-loading", text: state.kindraLoaded ? "No Kindra to explore yet." : "Loading Kindra…" });
  }
  return [
    h("section", { class: "kindra-sec" },
      h("h3", { class: "tool-cat-title", text: "Your Kindra" }),
      h("p", { class: "wf-sub", text: "Trained by you or saved from Explore. Use them anywhere in Orquilo." }),
      h("div", { class: "kindra-grid" },
        h("button", { type: "button", class: "kindra-card kindra-new", dataset: { act: "kindra-train" } },
          h("span", { class: "kindra-art", dataset: { hue: "graphite" } }, ic("plus")),
          h("span", { class: "kindra-main" }, h("span", { class: "kindra-name", text: "Train your own" }),
            h("span", { class: "kindra-line", text: "Voice, instrument or artist style" }))),
        own.map(kindraCard))),
    h("section", { class: "kindra-sec" },
      h("div", { class: "kindra-sec-head" }, h("h3", { class: "tool-cat-title", text: "Explore Kindra" }),
        h("span", { class: "wf-sub", text: `${lib.length} models` })),
      h("p", { class: "wf-sub", text: "Voices, studio-recorded instruments and artist styles" }),
      explore),
  ];
}

/* --- Detail and try-on --- */

function kindraOpts(id) {
  if (!state.kindraOpts[id]) state.kindraOpts[id] = { ctx: true, takes: 2, pitch: 0 };
  return state.kindraOpts[id];
}

function kindraModeOf(m) {
  const modes = (KINDRA_TYPES[m.kindraType] || KINDRA_TYPES.voice).modes.map(([k]) => k);
  if (!state.kindraMode) state.kindraMode = {};
  const cur = state.kindraMode[m.id];
  return modes.includes(cur) ? cur : modes[0];
}

function firstSession(test) {
  return state.session.map(getA).find((a) => a && test(a)) || null;
}

const isVocalTake = (a) => a.kind === "audio" && (a.source === "capture" || a.inst === "vocals");

// The first time a mode is shown its input defaults to the session item
// that suits it best.
function kindraInputOf(m, mode) {
  if (!state.kindraInput) state.kindraInput = {};
  const key = `${m.id}:${mode}`;
  if (!(key in state.kindraInput)) {
    const audio = (a) => a.kind === "audio";
    let pick = null;
    if (mode === "midi") pick = firstSession((a) => a.kind === "midi");
    else if (mode === "melody") pick = firstSession((a) => audio(a) && /hum/i.test(a.name || "")) || firstSession(isVocalTake) || firstSession(audio);
    else if (mode === "swap") pick = firstSession(isVocalTake) || firstSession(audio);
    else if (mode === "restyle") pick = firstSession((a) => audio(a) && a.inst === "drums") || firstSession(audio);
    state.kindraInput[key] = pick ? pick.id : null;
  }
  return getA(state.kindraInput[key]) || null;
}

function renderKindraDetail(m) {
  const training = !!m.training;
  const saved = state.kindraSaved.has(m.id);
  const line = [m.desc, ...(m.tags || []).filter((t) => t !== "Only you" && t !== "Your team")].filter(Boolean).join(" · ");
  return h("div", { class: "tp" },
    h("div", { class: "tp-bar" },
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "kindra-back" } }, ic("chevron-left"),
        h("span", { text: "All Kindra" })),
      h("div", { class: "tp-actions" },
        m.mine ? null : h("button", { type: "button", class: "btn btn--small", dataset: { act: "kindra-save", id: m.id } }, ic("heart"),
          h("span", { text: saved ? "Saved to your Kindra" : "Save to your Kindra" })),
        h("button", { type: "button", class: "btn btn--small", disabled: training, dataset: { act: "kindra-sounds", id: m.id },
          text: "Make sounds with it" }),
        h("button", { type: "button", class: "btn btn--small", disabled: training, dataset: { act: "kindra-agent", id: m.id },
          text: "Use in Quillmate" }))),
    h("div", { class: "tp-head" }, kindraArt(m, "lg"),
      h("div", { class: "tp-title" },
        h("h2", { class: "tp-name" }, m.name, h("span", { class: "pill", text: `${kindraTypeLabel(m)} Kindra` }),
          m.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null),
        h("p", { class: "tp-desc", text: line }),
        h("div", { class: "tp-mods" }, kindraBadge(m), m.uses ? h("span", { text: `${m.uses} uses` }) : null,
          m.trainedOn ? h("span", { text: `Trained ${m.trainedOn}` }) : null),
        training ? null : h("div", { class: "kindra-wave" }, previewButton(m), waveHTML(m, 60)))),
    h("div", { class: "tp-cols" },
      h("div", { class: "tp-in", id: "kindraIn" }, renderKindraIn(m)),
      h("div", { class: "tp-out", id: "kindraOut" }, renderKindraOut(m))));
}

const SLOT_LABELS = { midi: "MIDI", swap: "Vocal", melody: "Melody or hum", restyle: "Clip" };

function renderKindraIn(m) {
  if (m.training) {
    return h("div", { class: "tp-note" }, h("p", { class: "tp-note-title", text: "Still training" }),
      h("p", { text: `You can try ${m.name} as soon as it’s ready.` }));
  }
  if (m.failed) {
    return h("div", { class: "tp-note" }, h("p", { class: "tp-note-title", text: "This Kindra didn’t train" }),
      h("p", { text: m.desc }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "kindra-train", type: kindraTrainType(m) }, text: "Train again" }));
  }
  const mode = kindraModeOf(m);
  const want = KINDRA_MODE_IN[mode];
  const opts = kindraOpts(m.id);
  const key = `${m.id}:${mode}`;
  const running = (state.kindraRuns[m.id] || {}).state === "running";
  const parts = [h("div", { class: "field" }, fieldHead("Try it on"),
    h("div", { class: "seg" }, (KINDRA_TYPES[m.kindraType] || KINDRA_TYPES.voice).modes.map(([k, label]) => h("button", {
      type: "button", class: "seg-btn", "aria-pressed": String(k === mode), dataset: { act: "kindra-mode", id: m.id, mode: k }, text: label,
    }))))];
  if (want === "audio" || want === "midi") {
    parts.push(slotEl({ label: `${SLOT_LABELS[mode]} in`, required: true, asset: kindraInputOf(m, mode), mod: want,
      act: "kindra-slot-pick", data: { drop: "kindra-slot", id: m.id, mode } }));
  } else if (want === "text") {
    const area = h("textarea", { id: "kindraPrompt", class: "input input--area", rows: 5, dataset: { key },
      placeholder: mode === "sing" ? "Paste lyrics to sing" : `What should a ${m.name} song be about?` });
    area.value = state.kindraPrompt[key] || "";
    parts.push(h("div", { class: "field" }, fieldHead(mode === "sing" ? "Lyrics" : "Describe the song", "Tempo and key included"), area));
  }
  const seg = (name, values, cur) => h("div", { class: "seg seg--small" }, values.map((v) => h("button", {
    type: "button", class: "seg-btn", "aria-pressed": String(v === cur), dataset: { act: "kindra-opt", id: m.id, opt: name, v: String(v) },
    text: name === "pitch" && v > 0 ? `+${v}` : String(v),
  })));
  const ctxRow = h("div", { class: "opt-row" }, switchEl("Match my session", opts.ctx, { act: "kindra-opt", id: m.id, opt: "ctx" }),
    h("span", { class: "field-label", text: "Tempo · key" }), ctxReadout(opts.ctx));
  const takesRow = h("div", { class: "opt-row" }, h("span", { class: "field-label", text: "Takes" }), seg("takes", [1, 2, 4], opts.takes));
  const options = mode === "swap"
    ? [h("div", { class: "opt-row" }, h("span", { class: "field-label", text: "Pitch" }), seg("pitch", [-12, 0, 12], opts.pitch)), takesRow]
    : mode === "restyle" ? [ctxRow] : [ctxRow, takesRow];
  parts.push(h("div", { class: "field" }, fieldHead("Options"), options));
  parts.push(h("div", { class: "tp-go" },
    h("button", { type: "button", class: "btn btn--primary tp-run", disabled: running, dataset: { act: "kindra-run", id: m.id } },
      running ? [ic("loader-circle", "spin"), h("span", { text: "Working…" })] : h("span", { text: `Generate with ${m.name}` })),
    h("p", { class: "field-note", text: "Results land on the right. Drag them into your DAW." })));
  return parts;
}

function renderKindraOut(m) {
  const run = state.kindraRuns[m.id];
  const head = h("div", { class: "tp-out-head" }, h("span", { class: "field-label", text: "Output" }),
    h("span", { class: "field-note", text: "Audio" }));
  if (!run) {
    return [head, h("div", { class: "out-empty" }, ic("audio-lines"), h("p", { class: "out-empty-title", text: "Results land here" }),
      h("p", { text: "Preview them, then drag any of them straight into your DAW." }))];
  }
  if (run.state === "running") return [head, progressCard(run)];
  return [head, (run.blocks || []).map(blockHTML)];
}

function redrawKindraRun(id) {
  if (state.tab !== "kindra" || state.kindraView !== id) return;
  const m = getA(id);
  const out = document.getElementById("kindraOut");
  const inEl = document.getElementById("kindraIn");
  if (!m || !out || !inEl) return;
  fill(out, renderKindraOut(m));
  fill(inEl, renderKindraIn(m));
}

// The core style an artist style generates from, found once per model.
async function kindraCoreStyle(m) {
  if (kindraStyles.has(m.id)) return kindraStyles.get(m.id);
  const body = await OQ.catalog.kindraModels(m.kindraId);
  const lists = isPlainObject(body) ? body.playlists || (isPlainObject(body.data) && body.data.playlists) : null;
  const first = Array.isArray(lists) ? lists.find((p) => isPlainObject(p) && p.playlist_id) : null;
  if (!first) throw new Error(`${m.name} has no styles to generate from yet. Try again once it finishes training.`);
  kindraStyles.set(m.id, first.playlist_id);
  return first.playlist_id;
}

// The audio of a MIDI file played as a plain tone, as a local asset.
async function renderedMidi(input) {
  const path = input.path || (await ensurePrepared(input).catch(() => null));
  if (!path) throw new Error("Couldn’t download this MIDI file");
  const answer = await OQHost.files.renderMidiTone({ path, bpm: tempoKnown() ? state.ctx.tempo : 120 });
  if (!answer || !answer.item) throw new Error((answer && answer.error) || "Couldn’t render this MIDI file");
  return localAsset({ ...answer.item, source: "file" });
}

async function runKindra(m) {
  if (!m || m.training || (state.kindraRuns[m.id] || {}).state === "running") return;
  const mode = kindraModeOf(m);
  const want = KINDRA_MODE_IN[mode];
  const opts = kindraOpts(m.id);
  const key = `${m.id}:${mode}`;
  const takes = Math.max(1, Math.min(3, Number(opts.takes) || 1));
  const context = opts.ctx ? ctxPrompt() : "";
  const input = want === "audio" || want === "midi" ? kindraInputOf(m, mode) : null;
  const text = String(state.kindraPrompt[key] || "").trim();
  if ((want === "audio" || want === "midi") && !input) {
    toast(`Add ${want === "midi" ? "MIDI" : "audio"} first — drop it on the slot`, "circle-alert");
    return;
  }
  if (want === "text" && !text) {
    toast(mode === "sing" ? "Add the lyrics to sing" : "Describe the song first", "circle-alert");
    return;
  }
  if (mode === "swap" && m.cloneId) {
    toast("Instant clones can sing lyrics, but can’t swap a vocal", "circle-alert");
    return;
  }
  const run = { state: "running", p: 2, step: "Sending input" };
  state.kindraRuns[m.id] = run;
  redrawKindraRun(m.id);
  const onProgress = (pct, step) => {
    raiseProgress(run, pct, step);
    redrawKindraRun(m.id);
  };
  const base = baseNameOf(input) || m.name;
  const outputs = [];
  const times = async (n, fn) => {
    for (let i = 0; i < n; i++) outputs.push(await fn());
  };
  let label = `With ${m.name}`;
  let name = base;
  try {
    if (mode === "swap") {
      const id = await fileIdOf(input);
      name = `${base} — as ${m.name}`;
      label = `As ${m.name}`;
      await times(takes, () => runOp({ operation: "voice_swap" }, { "audio|song|input_audio": id, "voice|model|voice_name": m.modelName,
        "pitch|pitch_shift|transpose": Number(opts.pitch) || 0, output_format: "wav" }, { onProgress, label: m.name }));
    } else if (mode === "sing") {
      name = `${m.name} — sung`;
      const args = { "lyrics|text": text, "prompt|style|description": context, "versions|num_versions": takes };
      if (m.cloneId) args.vocal_id = m.cloneId;
      const sung = await runOp({ operation: "generate_singing", version: "v7" }, args, { onProgress, label: m.name });
      if (m.cloneId) outputs.push(sung);
      else await swapEach(sung, m, outputs, onProgress);
    } else if (mode === "melody" || mode === "midi") {
      let source = input;
      if (mode === "midi") {
        onProgress(NaN, "Rendering MIDI");
        source = await renderedMidi(input);
      }
      const id = await fileIdOf(source);
      name = `${base} — on ${m.name}`;
      label = `On ${m.name}`;
      await times(takes, () => runOp({ operation: "voice_to_instrument" }, { "audio|song|input_audio": id,
        "instrument|model|instrument_name": m.modelName }, { onProgress, label: m.name }));
    } else if (mode === "loops") {
      name = `${m.name} loop`;
      const d = Math.min(300, Math.round(secondsForBars(4) + 4));
      const made = await runOp({ operation: "generate_music", version: "v7" }, { "prompt|description": `solo ${m.name}, ${m.name} loop`,
        "duration_seconds|duration": d, "versions|num_versions": takes }, { onProgress, label: m.name });
      await playEach(made, m, outputs, onProgress);
    } else if (mode === "write") {
      name = `${m.name} style idea`;
      const style = await kindraCoreStyle(m);
      outputs.push(await runOp({ operation: "kindra_generate" }, {
        kindra_id: m.kindraId, generation_style: "song", kindra_type: "core", core_style_id: style,
        prompt: [text, context].filter(Boolean).join(", ").slice(0, 500), duration: 180,
      }, { onProgress, label: m.name }));
    } else if (mode === "restyle") {
      const dur = Number(input.dur);
      if (dur > 0 && (dur < 10 || dur > 350)) throw new Error("Restyle takes a clip between 10 seconds and 5:50");
      const id = await fileIdOf(input);
      name = `${base} — ${m.name} style`;
      await times(1, () => runOp({ operation: "remix_song", version: "v7" }, { "song|audio|reference": id,
        "prompt|description|style": [m.desc, (m.tags || []).join(", "), context].filter(Boolean).join(", ") }, { onProgress, label: m.name }));
    }
    const made = outputs.map((o) => blocksFromOutput(o, { base: name, label }));
    const audio = made.flatMap((r) => r.assets.filter((a) => a.kind === "audio"));
    for (const a of audio) ensurePrepared(a).catch(() => {});
    const blocks = audio.length ? [{ type: "audio", label, ids: audio.map((a) => a.id) }] : made.flatMap((r) => r.blocks);
    state.kindraRuns[m.id] = { state: "done", blocks };
    toast(`${m.name} finished`, "circle-check");
  } catch (e) {
    state.kindraRuns[m.id] = { state: "done", blocks: [{ type: "text", label: "Couldn’t finish", body: reportError(e) }] };
  }
  redrawKindraRun(m.id);
}

// Every audio file of a run sung again by a trained voice.
async function swapEach(out, m, outputs, onProgress) {
  for (const a of blocksFromOutput(out, { base: m.name }).assets.filter((x) => x.kind === "audio")) {
    const id = await fileIdOf(a);
    outputs.push(await runOp({ operation: "voice_swap" }, { "audio|song|input_audio": id, "voice|model|voice_name": m.modelName },
      { onProgress, label: m.name }));
  }
}

// Every audio file of a run played again by an instrument model.
async function playEach(out, m, outputs, onProgress) {
  for (const a of blocksFromOutput(out, { base: m.name }).assets.filter((x) => x.kind === "audio")) {
    const id = await fileIdOf(a);
    outputs.push(await runOp({ operation: "voice_to_instrument" }, { "audio|song|input_audio": id,
      "instrument|model|instrument_name": m.modelName }, { onProgress, label: m.name }));
  }
}

/* --- Training --- */

function trainDefaultName(name) {
  const n = String(name || "").trim();
  return !n || Object.values(TRAIN_TYPES).some((t) => t.name === n);
}

function openKindraTrain(type, inputId) {
  const tr = state.train;
  if (type && TRAIN_TYPES[type]) tr.type = type;
  if (trainDefaultName(tr.name)) tr.name = TRAIN_TYPES[tr.type].name;
  const input = getA(inputId);
  if (input && input.kind === "audio" && !tr.recs.includes(input.id)) tr.recs.push(input.id);
  if (!tr.recs.length && (tr.type === "voice" || tr.type === "clone")) {
    const take = firstSession(isVocalTake);
    if (take) tr.recs.push(take.id);
  }
  state.kindraView = "train";
  if (state.tab === "kindra") renderKindra();
  else setTab("kindra");
}

// The length of one recording in seconds.
function recSeconds(a) {
  if (!a) return 0;
  if (Number(a.dur) > 0) return Number(a.dur);
  const sig = Array.isArray(a.sig) ? a.sig : state.ctx.sig;
  if (Number(a.bars) > 0 && Number(a.bpm) > 0) return (Number(a.bars) * (Number(sig[0]) || 4) * 60) / Number(a.bpm);
  const stem = Array.isArray(a.stems) ? getA(a.stems[0]) : null;
  return stem && Number(stem.dur) > 0 ? Number(stem.dur) : 0;
}

function trainStatus() {
  const tr = state.train;
  const t = TRAIN_TYPES[tr.type];
  const recs = tr.recs.map(getA).filter(Boolean);
  if (tr.type === "artist") {
    const n = recs.length;
    const more = t.min - n;
    return { met: n >= t.min, bar: Math.min(1, n / t.min), label: `${n} of ${t.min} songs`,
      hint: n >= t.min ? "Enough to train" : `Add ${more} more song${more > 1 ? "s" : ""}` };
  }
  const secs = recs.reduce((sum, a) => sum + recSeconds(a), 0);
  if (tr.type === "clone") {
    let hint = "Enough to train";
    if (secs < t.min) hint = `Add ${Math.ceil(t.min - secs)} s more`;
    else if (secs > t.max) hint = "We’ll use the best 30 seconds";
    return { met: secs >= t.min, bar: Math.min(1, secs / t.max), label: `${fmtDur(secs)} recorded · needs 0:15–0:30`, hint };
  }
  const label = `${fmtDur(secs)} of ${fmtDur(t.min)} · at most ${fmtDur(TRAIN_MAX_SECONDS)}`;
  if (secs > TRAIN_MAX_SECONDS) {
    return { met: false, bar: 1, label, over: true,
      hint: `Remove ${fmtDur(Math.ceil(secs - TRAIN_MAX_SECONDS))}: a training upload holds ${fmtDur(TRAIN_MAX_SECONDS)} at most` };
  }
  return { met: secs >= t.min, bar: Math.min(1, secs / t.min), label,
    hint: secs >= t.min ? "Enough to train" : `Add ${fmtDur(Math.ceil(t.min - secs))} more` };
}

function trainReady() {
  const tr = state.train;
  return trainStatus().met && tr.consent && (tr.type === "artist" || !!tr.name.trim());
}

function renderTrainView() {
  return h("div", { class: "tp" },
    h("div", { class: "tp-bar" },
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "kindra-back" } }, ic("chevron-left"),
        h("span", { text: "All Kindra" }))),
    h("div", { class: "tp-title" },
      h("h2", { class: "tp-name", text: "Train your own Kindra" }),
      h("p", { class: "tp-desc", text: "Use recordings you made, or capture them straight from your DAW. Your Kindra stays private unless you share it." })),
    h("div", { class: "tp-cols" },
      h("div", { class: "tp-in", id: "trainIn" }, renderTrainIn(), h("div", { id: "trainGo" }, renderTrainGo())),
      h("div", { class: "tp-out", id: "trainTips" }, renderTrainTips())));
}

function renderTrainIn() {
  const tr = state.train;
  const artist = tr.type === "artist";
  const st = trainStatus();
  const capturing = tr.captureInto && state.capture.state !== "idle";
  const track = (state.ctx.track && state.ctx.track.name) || "this track";
  const recs = tr.recs.map(getA).filter(Boolean);
  return [
    h("div", { class: "field" }, fieldHead("1. What are you training?"),
      h("div", { class: "train-types", role: "radiogroup" }, Object.entries(TRAIN_TYPES).map(([k, t]) => h("button", {
        type: "button", class: "train-type", role: "radio", "aria-checked": String(tr.type === k), dataset: { act: "train-type", type: k },
      }, h("span", { class: "tile tile--sm", dataset: { hue: t.hue } }, ic(t.icon)),
      h("span", { class: "slot-text" }, h("span", { class: "slot-name", text: t.label }), h("span", { class: "slot-meta", text: t.need })))))),
    h("div", { class: "field" }, fieldHead(artist ? "2. Add songs" : "2. Add recordings"),
      h("div", { class: "train-drop", dataset: { drop: "train" } }, recs.length ? recs.map((a) => h("div", { class: "train-rec" },
        h("span", { class: "tile tile--sm", dataset: { hue: a.hue || "graphite" } }, ic(a.icon || "audio-lines")),
        h("span", { class: "slot-text" }, h("span", { class: "slot-name", text: a.name || fileName(a) }),
          h("span", { class: "slot-meta", text: a.source === "library" ? [a.src, a.when].filter(Boolean).join(" · ") : sessionMeta(a) })),
        h("span", { class: "slot-meta", text: fmtDur(recSeconds(a)) }),
        h("button", { type: "button", class: "icon-btn", dataset: { act: "train-remove", id: a.id }, "aria-label": `Remove ${a.name || "recording"}` },
          ic("x")))) : [
        h("span", { class: "slot-name", text: artist ? "Drop finished songs here" : "Drop recordings here" }),
        h("span", { class: "slot-meta", text: "From your session, your DAW, your library or your computer" })]),
      h("div", { class: ["train-req", st.met && "is-met", st.over && "is-over-cap"] }, progressBar(st.bar),
        h("span", { class: "train-req-line" }, h("span", { class: "field-label", text: st.label }), h("span", { class: "field-note", text: st.hint }))),
      h("div", { class: "opt-row" },
        artist ? null : h("button", { type: "button", class: "btn btn--small", disabled: capturing, dataset: { act: "train-capture" } }, ic("mic"),
          h("span", { text: capturing ? "Capturing from your DAW…" : `Capture from ${track}` })),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "train-add" } }, ic("library"),
          h("span", { text: "From library or files" })))),
    h("div", { class: "field" }, fieldHead(artist ? "3. Consent" : "3. Name and consent"),
      artist ? h("p", { class: "field-note", text: "These songs are added to your Artist Kindra, the one artist style each account trains. More songs make it better." })
        : h("input", { id: "trainName", class: "input", type: "text", maxlength: 40, placeholder: "Name your Kindra", value: tr.name,
          "aria-label": "Name your Kindra" }),
      h("label", { class: "train-consent" }, trainCheck(tr.consent),
        h("span", { text: "These are my recordings, or I have permission from the person on them to train this Kindra." })),
      artist ? null : h("div", { class: "opt-row" }, h("span", { class: "field-label", text: "Who can use it" }),
        h("div", { class: "seg seg--small" }, [["me", "Only me"], ["team", "My team"]].map(([v, label]) => h("button", {
          type: "button", class: "seg-btn", "aria-pressed": String(tr.share === v), dataset: { act: "train-share", v }, text: label,
        }))))),
  ];
}

function trainCheck(on) {
  const box = h("input", { type: "checkbox", id: "trainConsent", dataset: { act: "train-consent" } });
  box.checked = !!on;
  return box;
}

function renderTrainGo() {
  const tr = state.train;
  const st = trainStatus();
  const t = TRAIN_TYPES[tr.type];
  let note;
  if (!st.met) note = st.hint;
  else if (tr.type !== "artist" && !tr.name.trim()) note = "Give your Kindra a name";
  else if (!tr.consent) note = "Confirm you have consent to train on these recordings";
  else note = t.minutes > 1 ? `Takes about ${t.minutes} min in the cloud. Keep working; we’ll let you know.` : "Ready in about a minute.";
  return h("div", { class: "tp-go" },
    h("button", { type: "button", class: "btn btn--primary tp-run", disabled: !trainReady(), dataset: { act: "train-start" }, text: "Start training" }),
    h("p", { class: "field-note", id: "trainNote", text: note }));
}

function renderTrainTips() {
  const t = TRAIN_TYPES[state.train.type];
  const time = t.minutes > 1 ? ` and takes about ${t.minutes} minutes` : " and is ready in about a minute";
  const list = (items) => h("ul", { class: "train-tips" }, items.map((x) => h("li", { text: x })));
  return [
    h("h3", { class: "tool-cat-title", text: `What makes a good ${t.label.toLowerCase()} Kindra` }), list(t.tips),
    h("h3", { class: "tool-cat-title", text: "Where you can use it" }), list(KINDRA_USES),
    h("h3", { class: "tool-cat-title", text: "What happens next" }),
    h("p", { class: "field-note", text: `Training runs in the cloud${time}. It appears in Your Kindra here, on the web and in the apps as soon as it’s done.` }),
  ];
}

function redrawTrain(all) {
  if (state.tab !== "kindra" || state.kindraView !== "train") return;
  const go = document.getElementById("trainGo");
  if (!all && go) {
    fill(go, renderTrainGo());
    return;
  }
  renderKindra();
}

async function trainCapture() {
  hideCoach();
  if (state.capture.state !== "idle") {
    toast("Capture is already running", "circle-alert");
    return;
  }
  const want = state.train.type === "clone" ? 20 : 30;
  const sig = Array.isArray(state.ctx.sig) ? state.ctx.sig : [4, 4];
  const bar = ((Number(sig[0]) || 4) * (4 / (Number(sig[1]) || 4)) * 60) / (Number(state.ctx.tempo) || 120);
  const bySeconds = state.capture.mode === "seconds" || !tempoKnown();
  const bars = Math.max(1, Math.min(16, Math.ceil(want / bar)));
  const track = (state.ctx.track && state.ctx.track.name) || "This track";
  let r;
  try {
    r = await OQHost.capture.start({ ...(bySeconds ? { seconds: want } : { bars }), name: `${track} — training take` });
  } catch (e) {
    r = { ok: false, error: reportError(e) };
  }
  if (!r || r.ok === false) {
    toast((r && r.error) || "That didn’t work", "circle-alert");
    return;
  }
  state.train.captureInto = true;
  toast(["Capture armed for ", bySeconds ? `${want} s` : `${bars} bars`, ". Press play in your DAW and perform."], "mic");
  redrawTrain(true);
}

// A local file for each recording: its own path, or a library file
// downloaded as it is (never conformed to the session).
async function trainPaths(recs) {
  const paths = [];
  for (const a of recs) {
    if (a.path) {
      paths.push(a.path);
      continue;
    }
    const url = a.blobHash ? await mintCached(a.blobHash, "master").catch(() => "") : "";
    const r = url ? await OQHost.assets.prepare({
      assetId: `${a.id}-train`, url, name: String(a.name || "").replace(/\.[A-Za-z0-9]{2,4}$/, ""), kind: "audio", format: "WAV",
      sourceExt: a.ext || String(a.mime || "").split(";")[0].split("/")[1] || "", sessionName: state.sessionName || "Orquilo",
      conform: { factor: 1, semitones: 0 },
    }).catch(() => null) : null;
    if (!r || !r.path) throw new Error("Couldn’t download these recordings. Try again, or add files from your computer.");
    paths.push(String(r.path));
  }
  return paths;
}

const outputMeta = (out) => metadataOf(out && out.metadataJson);

async function startTraining() {
  if (!trainReady()) return;
  const tr = state.train;
  const t = TRAIN_TYPES[tr.type];
  const type = tr.type;
  const recs = tr.recs.map(getA).filter(Boolean);
  const name = type === "artist" ? "Your Artist Kindra" : tr.name.trim();
  const m = kindraModel({
    id: newId("kindra"), kindraType: t.model, name, desc: "Training…", hue: t.hue, inst: t.family, icon: t.icon, mine: true,
    share: type === "artist" ? "me" : tr.share, tags: [tr.share === "team" && type !== "artist" ? "Your team" : "Only you"],
    localTraining: true, training: { p: 0, cur: 0, total: 0, status: "", started: nowTime(), stale: false },
  });
  state.kindraMine = [m.id, ...state.kindraMine.filter((id) => id !== m.id)];
  state.train = { type, recs: [], name: "", consent: false, share: "me", captureInto: false };
  state.kindraView = null;
  if (state.tab === "kindra") renderKindra();
  toast(`Training “${name}”. Keep working; we’ll let you know.`, "kindra");
  try {
    if (type === "clone") {
      const id = await fileIdOf(recs[0]);
      const out = await runOp({ operation: "vocal_clone", version: "v7" }, {
        "audio|sample|reference": id, "name|voice_name": name, description: "Made in the Orquilo plugin", rights_confirmed: true,
        "consent|consent_confirmed": true,
      });
      const meta = outputMeta(out);
      Object.assign(m, { cloneId: String(meta.oq_voice_id || meta.vocal_id || meta.voice_id || ""), desc: "Instant voice clone",
        training: null, localTraining: false, icon: "zap" });
      toast(readyLine(name, "voice"), "kindra");
    } else if (type === "artist") {
      const ids = [];
      for (const a of recs) ids.push(await fileIdOf(a));
      const out = await runOp({ operation: "train_artist_kindra" }, { "file_ids|songs|audio_files|tracks": ids, rights_confirmed: true,
        sensitivity: 5 });
      const kid = outputMeta(out).kindra_id || out.kindra_id;
      const known = kid ? getA(`kindra-a-${kid}`) : null;
      if (known && known.mine && state.kindraMine.includes(known.id)) {
        ASSETS.delete(m.id);
        state.kindraMine = [known.id, ...state.kindraMine.filter((id) => id !== m.id && id !== known.id)];
        known.training = { p: 0, cur: 0, total: 0, status: "updating", started: nowTime(), stale: false };
        known.desc = "Artist style · updating";
        toast(`Added ${ids.length} song${ids.length > 1 ? "s" : ""} to your Artist Kindra “${known.name}”. Keep working; we’ll let you know.`, "kindra");
        watchTraining(known.name);
        reloadKindraIn(KINDRA_AFTER_TRAINING_MS);
        if (state.tab === "kindra") renderKindra();
        return;
      }
      if (kid) m.kindraId = String(kid);
      m.desc = "Artist style · training";
    } else {
      const paths = await trainPaths(recs);
      const built = await OQHost.files.buildDataset({ paths, modelName: name });
      if (!built || !built.path) throw new Error((built && built.error) || "Couldn’t build the training dataset from these recordings");
      const projectId = await ensureProject();
      const item = await OQ.library.upload(String(built.path), { projectId, tags: ["orquilo-plugin", "training-dataset"],
        metadataJson: { library_hidden: true, training_dataset: true, model_name: name } });
      if (!item || !item.blobHash) throw new Error("That didn’t work");
      const url = httpsUrl(await OQ.library.mintUrl(item.blobHash, "", "", 86400));
      if (!url) throw new Error("That didn’t work");
      await runOp({ operation: "train_voice" }, { dataset_url: url, "model_name|name": name, rights_confirmed: true, visibility: "private",
        kind: type === "instrument" ? "instrument" : "voice" });
      m.modelName = name;
      m.desc = `${type === "instrument" ? "Instrument" : "Voice"} model · training`;
    }
    if (m.training) watchTraining(name);
    reloadKindraIn(KINDRA_AFTER_TRAINING_MS);
  } catch (e) {
    const sentence = reportError(e);
    Object.assign(m, { training: null, failed: true, localTraining: false, desc: `Training failed: ${sentence}` });
    toast(`Training failed: ${sentence}`, "circle-alert");
  }
  if (state.tab === "kindra") renderKindra();
}

/* --- Actions --- */

const kindraOf = (el) => {
  const a = getA(el.dataset.id);
  return a && a.kind === "kindra" ? a : null;
};

function redrawKindraGrids() {
  const grids = document.getElementById("kindraGrids");
  if (grids) fill(grids, renderKindraGrids());
}

Object.assign(ACTIONS, {
  "kindra-open": (el, e) => {
    if (e && e.target instanceof Element && e.target.closest("button") && e.target.closest("button") !== el) return;
    const m = kindraOf(el);
    if (!m) return;
    state.kindraView = m.id;
    renderKindra();
  },
  "kindra-back": () => {
    state.kindraView = null;
    renderKindra();
  },
  "kindra-reload": () => {
    state.kindraLoaded = false;
    state.kindraFailed = false;
    renderKindra();
  },
  "kindra-filter": (el) => {
    state.kindraFilter = ["voice", "instrument", "artist"].includes(el.dataset.f) ? el.dataset.f : "all";
    renderKindra();
  },
  "kindra-save": (el, e) => {
    if (e) e.stopPropagation();
    const m = kindraOf(el);
    if (!m || m.mine) return;
    const saved = !state.kindraSaved.has(m.id);
    if (saved) state.kindraSaved.add(m.id);
    else state.kindraSaved.delete(m.id);
    toast(saved ? `${m.name} saved to your Kindra` : `${m.name} removed from your Kindra`, "heart");
    saveSession();
    renderKindra();
  },
  "kindra-train": (el) => openKindraTrain(el.dataset.type || null),
  "kindra-mode": (el) => {
    const m = kindraOf(el);
    if (!m) return;
    if (!state.kindraMode) state.kindraMode = {};
    state.kindraMode[m.id] = el.dataset.mode;
    redrawKindraRun(m.id);
  },
  "kindra-opt": (el) => {
    const m = kindraOf(el);
    if (!m) return;
    const opts = kindraOpts(m.id);
    const name = el.dataset.opt;
    if (name === "ctx") opts.ctx = !opts.ctx;
    else if (name === "takes" || name === "pitch") opts[name] = numberOrText(String(el.dataset.v));
    redrawKindraRun(m.id);
  },
  "kindra-slot-pick": (el) => {
    const m = kindraOf(el);
    if (!m) return;
    const key = `${m.id}:${el.dataset.mode}`;
    pickAsset(el, el.dataset.mod || "audio", (state.kindraInput || {})[key], (ids) => {
      state.kindraInput = { ...(state.kindraInput || {}), [key]: ids[0] };
      redrawKindraRun(m.id);
    });
  },
  "kindra-run": (el) => runKindra(kindraOf(el)),
  "kindra-sounds": (el) => {
    const m = kindraOf(el);
    if (!m || m.training) return;
    state.soundKindra = m.id;
    setTab("sounds");
  },
  "kindra-agent": (el) => {
    const m = kindraOf(el);
    if (!m || m.training) return;
    if (!state.attachments.includes(m.id)) state.attachments.push(m.id);
    setTab("agent");
    const prompt = document.getElementById("prompt");
    if (prompt) prompt.focus();
    toast(`${m.name} is tagged. Describe what to make.`, "kindra");
  },
  "train-type": (el) => {
    if (!TRAIN_TYPES[el.dataset.type]) return;
    const keepName = !trainDefaultName(state.train.name);
    state.train.type = el.dataset.type;
    if (!keepName) state.train.name = TRAIN_TYPES[state.train.type].name;
    redrawTrain(true);
  },
  "train-add": (el) => {
    const family = TRAIN_TYPES[state.train.type].family;
    pickAsset(el, "audio", null, (ids) => {
      for (const id of ids) if (getA(id) && !state.train.recs.includes(id)) state.train.recs.push(id);
      redrawTrain(true);
    }, { limit: 30, sort: (a, b) => Number(b.inst === family) - Number(a.inst === family) });
  },
  "train-remove": (el) => {
    state.train.recs = state.train.recs.filter((id) => id !== el.dataset.id);
    redrawTrain(true);
  },
  "train-consent": (el) => {
    state.train.consent = !!el.checked;
    redrawTrain(false);
  },
  "train-share": (el) => {
    state.train.share = el.dataset.v === "team" ? "team" : "me";
    redrawTrain(true);
  },
  "train-capture": () => trainCapture(),
  "train-start": () => startTraining(),
});

INPUTS.kindraSearch = (el) => {
  state.kindraQuery = el.value;
  redrawKindraGrids();
};
INPUTS.kindraPrompt = (el) => {
  state.kindraPrompt[el.dataset.key] = el.value;
};
INPUTS.trainName = (el) => {
  state.train.name = el.value.slice(0, 40);
  redrawTrain(false);
};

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
