/* --- Items into assets, and where drops land --- */

function guessInst(name) {
  const n = String(name || "").toLowerCase();
  if (/drum|kick|snare|hat|perc/.test(n)) return "drums";
  if (/bass/.test(n)) return "bass";
  if (/vox|vocal|voice|hum|sing/.test(n)) return "vocals";
  if (/key|piano|rhodes|chord/.test(n)) return "keys";
  return "song";
}

const positive = (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

// A local file the bridge handed over (an ImportedItem) as an asset.
function localAsset(item) {
  const it = isObj(item) ? item : {};
  const a = {
    name: String(it.name || it.fileName || "File"),
    source: typeof it.source === "string" && it.source ? it.source : "file",
  };
  if (it.id) a.id = String(it.id);
  for (const k of ["kind", "path", "fileName", "mime", "text"]) if (typeof it[k] === "string") a[k] = it[k];
  for (const [k, from] of [
    ["size", "size"],
    ["sampleRate", "sampleRate"],
    ["channels", "channels"],
    ["bpm", "tempo"],
    ["bars", "bars"],
  ]) {
    if (positive(it[from])) a[k] = it[from];
  }
  const dur = positive(it.duration) || positive(it.seconds);
  if (dur) a.dur = dur;
  if (Array.isArray(it.peaks) && it.peaks.length) a.peaks = it.peaks;
  if (Array.isArray(it.sig) && it.sig.length === 2) a.sig = it.sig;
  if (a.kind === "audio") a.inst = a.source === "capture" ? "vocals" : guessInst(a.name);
  return decorate(addAsset(a));
}

function addToSession(id) {
  const a = getA(id);
  if (!a) return;
  if (!state.session.includes(id)) state.session.unshift(id);
  a.fresh = true;
  renderSessionList();
  saveSession();
}

// Imported items as assets: refusals toasted, files the page already knows
// (a drag-out file it prepared, or the same path) as those assets, the rest
// as new session items whose upload starts.
function itemsToAssets(items) {
  const ids = [];
  const made = [];
  for (const item of items || []) {
    if (!isObj(item)) continue;
    if (item.error) {
      toast(item.name ? [{ b: String(item.name) }, ` — ${item.error}`] : String(item.error), "circle-alert");
      continue;
    }
    let a = item.existingAssetId ? getA(String(item.existingAssetId)) : null;
    if (!a && item.path) a = Array.from(ASSETS.values()).find((x) => x.path && x.path === item.path) || null;
    if (!a) {
      a = localAsset(item);
      a.fresh = true;
      made.push(a);
    }
    if (!ids.includes(a.id)) ids.push(a.id);
  }
  if (made.length) {
    const fresh = made.map((a) => a.id);
    state.session = [...fresh, ...state.session.filter((id) => !fresh.includes(id))];
    for (const a of made) uploadSessionItem(a).catch(() => {});
  }
  renderSessionList();
  if (made.length) {
    toast(`${made.length === 1 ? made[0].name : `${made.length} items`} added to this session`, "arrow-down-to-line");
    saveSession();
  }
  return ids;
}

const modWord = (m) => String((MOD[m] && MOD[m].label) || m).toLowerCase();

function toolCard(id) {
  return Object.prototype.hasOwnProperty.call(TOOL_BY_ID, id) ? TOOL_BY_ID[id] : null;
}

function applyDrop(ids, target) {
  const list = (ids || []).filter((id) => getA(id));
  if (!list.length) return;
  const where = (target && target.dataset && target.dataset.drop) || "session";
  const first = getA(list[0]);
  const d = (target && target.dataset) || {};
  switch (where) {
    case "composer":
      for (const id of list.slice().reverse()) addToSession(id);
      for (const id of list) if (!state.attachments.includes(id)) state.attachments.push(id);
      renderAttachments();
      return;
    case "tool": {
      const card = toolCard(d.tool);
      if (!card) return;
      const mods = Array.isArray(card.in) ? card.in : [];
      if (!mods.some((m) => kindMatches(first, m))) {
        toast(`${card.name} takes ${mods.map(modWord).join(" or ")}`, "circle-alert");
        return;
      }
      openTool(card.id || d.tool, first.id);
      return;
    }
    case "tool-slot": {
      const mod = d.mod || "audio";
      if (!kindMatches(first, mod)) {
        toast(`This slot takes ${modWord(mod)}`, "circle-alert");
        return;
      }
      setToolInput(d.tool, d.field || mod, first.id);
      return;
    }
    case "kindra-slot": {
      const want = KINDRA_MODE_IN[d.mode] || "audio";
      if (!kindMatches(first, want)) {
        toast(`This slot takes ${want === "midi" ? "MIDI" : "audio"}`, "circle-alert");
        return;
      }
      state.kindraInput = { ...(state.kindraInput || {}), [`${d.id}:${d.mode}`]: first.id };
      renderKindra();
      return;
    }
    case "train": {
      const audio = list.filter((id) => getA(id).kind === "audio");
      if (!audio.length) {
        toast("Kindra trains on audio recordings", "circle-alert");
        return;
      }
      for (const id of audio) if (!state.train.recs.includes(id)) state.train.recs.push(id);
      renderKindra();
      return;
    }
    default:
      // Each goes first in turn, so the drop keeps its order at the top.
      for (const id of list.slice().reverse()) addToSession(id);
      state.selSession = list[0];
      select(list[0]);
  }
}

async function pickFiles(options) {
  let items;
  try {
    items = await OQHost.files.pick({ multiple: true, ...(options || {}) });
  } catch (e) {
    toast((e && e.message) || "That didn’t work", "circle-alert");
    return [];
  }
  return itemsToAssets(Array.isArray(items) ? items : []);
}

function installPreviewListeners() {
  const r = root();
  r.addEventListener("pointerdown", onPressForDrag);
  r.addEventListener("pointermove", onMoveForDrag);
  r.addEventListener("pointerup", onReleaseForDrag);
  r.addEventListener("pointercancel", onReleaseForDrag);
  r.addEventListener("pointerover", (e) => {
    if (OQHost.platform !== "linux" || !(e.target instanceof Element)) return;
    const el = e.target.closest("[data-drag]");
    if (el && el.getAttribute("draggable") !== "true") el.setAttribute("draggable", "true");
  });
  document.addEventListener("dragstart", onDragStart);
  document.addEventListener("dragend", onDragEnd);
  document.addEventListener("dragenter", onDocDragOver);
  document.addEventListener("dragover", onDocDragOver);
  document.addEventListener("dragleave", onDocDragLeave);
  document.addEventListener("drop", onDocDrop);
  OQHost.on("preview", onPreviewEvent);
  OQHost.on("assetReady", (ev) => {
    if (isObj(ev) && ev.assetId) updateDragHandles(String(ev.assetId));
  });
  OQHost.on("dragOver", onNativeDragOver);
  OQHost.on("drop", onNativeDrop);
  OQHost.on("dragResult", onDragResult);
}

installPreviewListeners();

/* ===== End of region: Preview, drag-out preparation and drag and drop ===== */
