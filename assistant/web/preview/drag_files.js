/* --- Drag-out files --- */

// How an asset's drag-out file follows the session: its shape, the tempo
// factor (songs only within 25 % of the DAW tempo) and the semitones.
function conformFor(a) {
  const shape = a.type === "one-shot" ? "one-shot" : a.type === "loop" || a.type === "stem" ? "loop" : "song";
  let factor = 1;
  if (state.sync && state.linkTempo && Number(a.bpm) > 0 && tempoKnown() && shape !== "one-shot") {
    const f = Number(state.ctx.tempo) / Number(a.bpm);
    if (shape === "loop" || Math.abs(f - 1) <= 0.25) factor = f;
  }
  return { shape, factor, semitones: state.semis + matchShift(a) };
}

const isAudioLike = (a) => a.kind === "audio" || a.kind === "stems";
const prepFormat = (a) => (isAudioLike(a) ? state.format : a.kind);

function prepKey(a) {
  if (a.path) return "local";
  const c = conformFor(a);
  return `${prepFormat(a)}|${c.factor.toFixed(4)}|${c.semitones}`;
}

function preparedPath(a) {
  if (!a) return null;
  if (a.path) return a.path;
  if (a.kind === "stems") return null;
  return a.prep && a.prep.path && a.prep.key === prepKey(a) ? a.prep.path : null;
}

// The assets a drag of these ids carries: a stems asset carries its stems.
function dragAssets(ids) {
  const out = [];
  for (const id of ids || []) {
    const a = getA(id);
    if (!a) continue;
    const parts =
      a.kind === "stems" && Array.isArray(a.stems) && a.stems.length ? a.stems.map(getA).filter(Boolean) : [a];
    for (const p of parts) if (!out.includes(p)) out.push(p);
  }
  return out;
}

function dragPreparing(ids) {
  const assets = dragAssets(ids);
  return !assets.length || assets.some((a) => !preparedPath(a));
}

function dragIdsOf(el) {
  if (el.dataset.ids) return el.dataset.ids.split(",").filter(Boolean);
  return el.dataset.id ? [el.dataset.id] : [];
}

function updateDragHandles(id) {
  for (const el of $$("[data-drag]")) {
    const ids = dragIdsOf(el);
    if (ids.includes(id) || dragAssets(ids).some((a) => a.id === id))
      el.classList.toggle("is-preparing", dragPreparing(ids));
  }
}

function ensurePrepared(a) {
  if (!a || a.path || a.kind === "kindra" || a.kind === "stems" || (a.kind === "text" && !a.blobHash)) {
    return Promise.resolve(preparedPath(a));
  }
  const key = prepKey(a);
  if (a.prep && a.prep.key === key) return a.prep.path ? Promise.resolve(a.prep.path) : a.prep.promise;
  const promise = new Promise((resolve, reject) => prepQueue.push({ asset: a, key, resolve, reject }));
  a.prep = { key, promise };
  promise.catch((e) => {
    if (a.prep && a.prep.key === key && !a.prep.path) {
      a.prep = null;
      a.prepError = (e && e.message) || "Couldn’t prepare this file";
      updateDragHandles(a.id);
    }
  });
  updateDragHandles(a.id);
  runPrepQueue();
  return promise;
}

function runPrepQueue() {
  while (prepRunning < PREP_AT_ONCE && prepQueue.length) {
    const job = prepQueue.shift();
    if (prepKey(job.asset) !== job.key) {
      // Overtaken while waiting: no work, and no promise left to wait on.
      if (job.asset.prep && job.asset.prep.key === job.key && !job.asset.prep.path) job.asset.prep = null;
      job.resolve(null);
      continue;
    }
    prepRunning += 1;
    let freed = false;
    const free = () => {
      if (freed) return;
      freed = true;
      clearTimeout(lost);
      prepRunning -= 1;
      runPrepQueue();
    };
    const lost = setTimeout(() => {
      free();
      job.reject(new Error("Couldn’t prepare this file"));
    }, PREP_LOST_MS);
    prepareNow(job.asset, job.key).then(
      (path) => {
        free();
        job.resolve(path);
      },
      (e) => {
        free();
        job.reject(e);
      },
    );
  }
}

const stemTitle = (name) => String(name || "").replace(/\s*\([^()]*\)\s*$/, "");

async function prepareNow(a, key) {
  const format = prepFormat(a);
  const role = !isAudioLike(a) ? "" : format === "MP3" ? "download_mp3" : "master";
  const url = a.blobHash ? await mintCached(a.blobHash, role) : httpsUrl(a.previewUrl);
  if (!url) throw new Error("Couldn’t prepare this file");
  // An MP3 is handed over as the service made it, so its name and tags
  // carry the asset's own tempo and key.
  const c = format === "MP3" ? { ...conformFor(a), factor: 1, semitones: 0 } : conformFor(a);
  const bpm = Number(a.bpm) > 0 ? Math.round(Number(a.bpm) * c.factor * 100) / 100 : 0;
  const shown =
    a.key && typeof a.key.root === "number"
      ? c.semitones
        ? { root: mod12(a.key.root + c.semitones + 120), mode: a.key.mode }
        : a.key
      : null;
  const sig = Array.isArray(a.sig) && Number(a.sig[0]) > 0 ? a.sig : state.ctx.sig;
  const num = Array.isArray(sig) && Number(sig[0]) > 0 ? Number(sig[0]) : 4;
  const bars = Number(a.bars) > 0 ? Number(a.bars) : 0;
  const mime = String(a.mime || "").split(";")[0];
  const request = {
    assetId: a.id,
    url,
    name: (a.isStem ? stemTitle(a.name) : String(a.name || "")).replace(/\.[A-Za-z0-9]{2,4}$/, ""),
    kind: a.kind === "stems" ? "audio" : a.kind,
    format,
    sourceExt: a.ext || (mime.includes("/") ? mime.split("/")[1] : ""),
    bpm,
    key: shown ? keyLabel(shown) : "",
  };
  if (shown) request.rootNote = 60 + shown.root;
  request.oneShot = a.type === "one-shot";
  request.stem = a.isStem ? String(a.stemName || "") : "";
  if (bars) request.beats = bars * num;
  request.sessionName = state.sessionName || "Orquilo";
  // A generated loop is cut to its bars at its own tempo before it is
  // stretched; anything else keeps its length.
  const loop = a.source === "ai" && a.kind === "audio" && c.shape === "loop" && bars && Number(a.bpm) > 0;
  request.conform =
    format === "MP3"
      ? { factor: 1, semitones: 0 }
      : { factor: c.factor, semitones: c.semitones, lengthSeconds: loop ? (bars * num * 60) / Number(a.bpm) : 0 };
  const r = await OQHost.assets.prepare(request);
  if (!r || r.ok !== true || !r.path) throw new Error((r && r.error) || "Couldn’t prepare this file");
  if (prepKey(a) === key) {
    a.prep = { key, path: String(r.path) };
    a.prepError = null;
  }
  updateDragHandles(a.id);
  return String(r.path);
}

// 300 ms after the last change of tempo, sync, semitones or format, the
// assets on show whose files were made for other values are made again.
function schedulePrepRefresh() {
  clearTimeout(prepRefreshTimer);
  prepRefreshTimer = setTimeout(() => {
    prepRefreshTimer = null;
    for (const id of new Set([state.sel, ...state.sounds.slice(0, 8), ...state.kit])) {
      const a = getA(id);
      if (a && a.prep && a.prep.key !== prepKey(a)) ensurePrepared(a).catch(() => {});
    }
  }, PREP_REFRESH_MS);
}
