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

function renderLibrary() {
  fill(document.getElementById("viewLibrary"),
    emptyState("library", "Library", "Files in your Orquilo library will be listed here."));
}

// Loads the next page of the library list (the first when it is empty).
async function loadLibraryPage() {}

function renderPlugins() {
  fill(document.getElementById("viewPlugins"),
    emptyState("sliders-vertical", "Plugins", "Plug-in packages in your library will be listed here."));
}

// Reloads a package list older than a few seconds in the background.
function refreshPluginsIfStale() {}

/* ===== End of region: Library and plug-in packages ===== */
