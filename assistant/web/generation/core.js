// The page's work with the account service: the generation core, and the
// views that run it: Sounds, the assistant chat, Tools, style models
// (Kindra), the library and the plug-in packages. One region each, each in
// its own folder (README.md).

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
//                              GenerationError (show them with reportError, errorSentence
//                              or failureToast)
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

const REGISTRY_TTL_MS = 60000;
const SIGNED_URL_TTL_MS = 40 * 60000;
const UPLOAD_MAX_BYTES = 99614720; // 95 MiB: what the plug-in's upload takes
const SCHEMA_DEPTH = 8;
const TEXT_CLAMP = 600;

// Service operations that are steps of other runs, never tools of their own.
const INTERNAL_OPS = new Set([
  "name_song",
  "wait_for_task",
  "generate_album_art",
  "repeat_section_beats",
  "list_voice_models",
  "list_voice_model",
  "voice_models",
  "list_instrument_models",
]);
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
  return String(name || "")
    .toLowerCase()
    .replace(/&/g, "and")
    .split(/[^a-z0-9]+/)
    .filter((w) => w && !KEY_STOP_WORDS.has(w))
    .join("");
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
  return String(op || "")
    .split("_")
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");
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
    toolId: row.id,
    payload,
    projectId,
    onTask,
    onEvent: onProgress ? (frame) => reportProgress(frame, onProgress) : undefined,
  });
}

function reportError(error) {
  if (error && error.isAuth) return "Sign in again to keep working.";
  return (error && typeof error.message === "string" && error.message) || "That didn’t work";
}

// The service's own words when they are not a sentence for the user: a
// status ("not found"), a code ("internal_error"), an HTTP reason phrase.
const HTTP_REASONS =
  /^(not found|bad request|bad gateway|gateway time-?out|service unavailable|internal server error|unauthori[sz]ed|forbidden|conflict|too many requests|request time-?out|payload too large|unprocessable entity)$/i;

function isBareServiceText(text) {
  const t = String(text || "").trim();
  if (!t || /[.!?…]$/.test(t)) return false;
  return /^[a-z]/.test(t) || !/\s/.test(t) || HTTP_REASONS.test(t);
}

const serviceSaid = (text) => `Orquilo answered “${text.trim()}”.`;

// reportError's sentence; bare words of the service become the detail after
// `what`, the sentence saying what failed (when the view does not already).
function errorSentence(error, what = "") {
  const text = reportError(error);
  if (!isBareServiceText(text)) return text;
  return what ? `${what} ${serviceSaid(text)}` : serviceSaid(text);
}

// A toast "<lead>: <sentence>"; after bare words of the service, "<lead>."
// with those words as its detail.
function failureToast(lead, error) {
  const text = reportError(error);
  return isBareServiceText(text) ? `${lead}. ${serviceSaid(text)}` : `${lead}: ${text}`;
}

// The session's musical context for a prompt: "124 bpm, D minor".
function ctxPrompt() {
  return [tempoKnown() ? `${fmtTempo(state.ctx.tempo)} bpm` : "", state.key ? keyLabel(state.key, true) : ""]
    .filter(Boolean)
    .join(", ");
}

// A signature or tempo the host reports as 0 or less reads as 4/4 at 120.
function secondsForBars(bars) {
  const sig = Array.isArray(state.ctx.sig) ? state.ctx.sig : [];
  const num = Number(sig[0]) > 0 ? Number(sig[0]) : 4;
  const den = Number(sig[1]) > 0 ? Number(sig[1]) : 4;
  const tempo = Number(state.ctx.tempo) > 0 ? Number(state.ctx.tempo) : 120;
  return (Number(bars) * num * (4 / den) * 60) / tempo;
}
