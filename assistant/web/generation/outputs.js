/* --- Outputs into assets and blocks --- */

const STEM_ROLES = new Set([
  "vocals",
  "vocal",
  "voice",
  "drums",
  "bass",
  "other",
  "guitar",
  "piano",
  "no_vocals",
  "instrumental",
  "accompaniment",
  "keys",
  "strings",
  "wind",
  "flute",
  "fx",
  "synth",
  "keyboard",
  "brass_and_woodwinds",
]);
const EXT_FAMILY = {
  mp3: "audio",
  wav: "audio",
  m4a: "audio",
  aac: "audio",
  flac: "audio",
  ogg: "audio",
  opus: "audio",
  mp4: "video",
  webm: "video",
  mov: "video",
  mkv: "video",
  m4v: "video",
  png: "image",
  jpg: "image",
  jpeg: "image",
  gif: "image",
  webp: "image",
  avif: "image",
  svg: "image",
};
const TEXT_EXT = {
  "text/javascript": "js",
  "application/javascript": "js",
  "application/json": "json",
  "text/plain": "txt",
  "text/markdown": "md",
  "text/csv": "csv",
  "application/pdf": "pdf",
  "text/html": "html",
  "application/zip": "zip",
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
  const path = String(url || "")
    .split(/[?#]/)[0]
    .toLowerCase();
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
  const isStem =
    !isMidi &&
    family === "audio" &&
    (role === "component" || role === "stem" || meta.stemType !== undefined || STEM_ROLES.has(stemRole));
  const kind = isMidi ? "midi" : family === "other" ? "text" : family;
  const durMs = positiveNumber(meta.duration_ms);
  const a = {
    id: fileId ? "f-" + fileId : blobHash ? "b-" + blobHash.slice(0, 24) : newId("r"),
    kind,
    source: "ai",
    role,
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
  const assets = (Array.isArray(out.assets) ? out.assets : [])
    .map((r) => assetFromOutput(r, base, extra))
    .filter(Boolean);
  const plain = assets.filter((a) => a.kind === "audio" && !a.isStem);
  const stems = assets.filter((a) => a.isStem);
  stems.forEach((a, i) => {
    a.color = STEM_COLORS[i % STEM_COLORS.length];
  });
  const of = (kind) => assets.filter((a) => a.kind === kind);
  const packages = assets.filter(isPackage);
  const files = assets.filter((a) => a.kind === "text" && !isPackage(a));
  const images = of("image");
  const ids = (list) => list.map((a) => a.id);
  const blocks = [];
  if (plain.length)
    blocks.push({
      type: "audio",
      label: label || (plain.length > 1 ? `${plain.length} takes` : "Audio"),
      ids: ids(plain),
    });
  if (stems.length) blocks.push({ type: "stems", label: `${stems.length} stems`, ids: ids(stems), view: "rows" });
  if (of("midi").length) blocks.push({ type: "midi", label: "MIDI", ids: ids(of("midi")) });
  if (images.length && !plain.length)
    blocks.push({ type: "image", label: oneOrMany(images.length, "Image", "Images"), ids: ids(images) });
  if (of("video").length) blocks.push({ type: "video", label: "Video", ids: ids(of("video")) });
  if (packages.length)
    blocks.push({
      type: "oqplugin",
      label: oneOrMany(packages.length, "Plugin", `${packages.length} plugins`),
      ids: ids(packages),
    });
  if (files.length)
    blocks.push({ type: "files", label: oneOrMany(files.length, "File", `${files.length} files`), ids: ids(files) });
  const meta = metadataOf(out.metadataJson);
  const rows = REPORT_ROWS.filter(
    ([k]) => meta[k] !== undefined && meta[k] !== null && meta[k] !== "" && typeof meta[k] !== "object",
  ).map(([k, name, show]) => [name, show(meta[k])]);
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
  return String(text || "")
    .replace(/<@file:[^:>]*:([^>]*)>/g, "$1")
    .replace(/<@file:[^:>]*>/g, "file");
}
