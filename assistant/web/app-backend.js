// The page's link to the plug-in around the views: start-up, sign-in, host
// events and the saved session; previews, drag-out preparation and drag and
// drop. Two regions, each replaced as a whole by its own work (README.md).

/* ===== Region: Start-up, sign-in, host events and saved session ===== */
// boot() is called once by main.js. Outside the plug-in the sign-in section
// shows only a card. Inside, this first form reads the build, the settings
// and the host context, then shows the app when signed in and the sign-in
// screen otherwise; the sign-in card itself, the account popover and the
// saved session are not built yet.

function renderOutsideCard() {
  fill(document.getElementById("login"),
    h("div", { class: "login-card login-card--outside" },
      h("img", { class: "login-logo", src: "logo-full.png", alt: "Orquilo", width: 320, height: 73 }),
      h("h1", { class: "login-title", text: "Open Orquilo in your DAW" }),
      h("p", { class: "login-lead", text: "This page is the Orquilo plugin’s window. Load the plugin on a track in your DAW or video editor to use it." })));
}

function renderLogin() {
  fill(document.getElementById("login"),
    h("div", { class: "login-card" },
      h("h1", { class: "login-title", text: "Sign in to Orquilo" }),
      h("p", { class: "login-lead", text: state.login.error || "Sign-in opens in your browser." })));
}

function enterApp() {
  state.screen = "app";
  renderAll();
}

function saveSession() {}

function onContext(ctx) {
  if (!ctx || typeof ctx !== "object") return;
  state.ctx = {
    ...state.ctx, ...ctx, hasTempo: typeof ctx.tempo === "number",
    tempo: typeof ctx.tempo === "number" ? ctx.tempo : state.manualTempo || state.ctx.tempo || 120,
    sig: Array.isArray(ctx.sig) && ctx.sig.length === 2 ? ctx.sig : [4, 4],
    track: ctx.track && typeof ctx.track === "object" ? ctx.track : { name: "This track", color: "#93d3fb" },
  };
  updateHeaderLive();
}

function onAuth(s) {
  if (!s || typeof s !== "object") return;
  if (s.state === "signed-in") {
    state.user = s.user || state.user;
    if (state.screen === "app") renderHeader();
    else enterApp();
  } else if (s.state === "signed-out") {
    closeMenu();
    removeCoach();
    state.user = null;
    state.screen = "login";
    state.login = { ...state.login, step: "choose", error: s.message && s.message !== "expired" ? s.message : "" };
    renderAll();
  }
}

OQHost.on("context", onContext);
OQHost.on("auth", onAuth);

async function boot() {
  if (!OQHost.native) {
    state.screen = "login";
    root().dataset.screen = "login";
    renderHeader();
    fill(document.getElementById("hdrLogin"));
    renderOutsideCard();
    return;
  }
  try {
    const info = await OQHost.info();
    if (info && typeof info === "object") {
      if (httpsUrl(info.apiBase)) WEBSITE = httpsUrl(info.apiBase).replace(/\/$/, "");
      state.version = String(info.version || "");
      state.uiVersion = String(info.uiVersion || "");
      state.dragOutFolder = String(info.dragOutFolder || "");
      if (info.sessionId) state.localSessionId = String(info.sessionId);
      const os = String(info.os || "").toLowerCase();
      state.os = os.includes("mac") ? "mac" : os.includes("win") ? "win" : "linux";
    }
  } catch (e) {
    // Every start-up step is on its own; the next one runs.
  }
  try {
    const s = await OQHost.settings.get();
    if (s && typeof s === "object") {
      applyUiScale(Number(s.uiScale) || 1);
      state.format = s.dragOutFormat || "WAV";
      state.previewOutput = s.previewOutput || "host";
      state.coachSeen = !!s.coachSeen;
    }
  } catch (e) {
    // As above.
  }
  try {
    const ctx = await OQHost.getContext();
    if (ctx) OQHost.emit("context", ctx);
  } catch (e) {
    // As above.
  }
  let auth;
  try {
    auth = await OQHost.auth.state();
  } catch (e) {
    auth = null;
  }
  if (!auth || typeof auth !== "object") auth = { state: "signed-out" };
  if (auth.configured === false) state.login.error = "This build has no Orquilo sign-in app configured.";
  if (auth.state === "signed-in") {
    state.user = auth.user || null;
    enterApp();
  } else {
    if (auth.message && auth.message !== "expired") state.login.error = auth.message;
    renderAll();
  }
}

/* ===== End of region: Start-up ===== */

/* ===== Region: Preview, drag-out preparation and drag and drop ===== */
// Selection and preview playback through the plug-in's preview engine, the
// player bar, the drag-out files each asset is prepared into (two
// preparations at a time, keyed by format, tempo factor and semitones), drags
// out of the window and files dropped into it.
//
// For the views: select(id), togglePlay(id), setPlaying(id), moveSel(dir),
// renderPlayer(); conformFor(a), prepKey(a), preparedPath(a),
// ensurePrepared(a) -> promise of the path (start it for every result that
// can be dragged), schedulePrepRefresh() (call it when the DAW's tempo
// changes), updateDragHandles(id), dragPreparing(ids); itemsToAssets(items),
// localAsset(item), addToSession(id), applyDrop(ids, target), pickFiles(opts).
// Markup contract: an element with data-drag drags the assets of data-ids
// (comma-separated) or data-id out; data-act="row" / "play" rows and buttons
// carry data-id; drop targets carry data-drop ("session", "composer", "tool"
// with data-tool, "tool-slot" with data-tool, data-mod and data-field,
// "kindra-slot" with data-id and data-mode, "train").

const PLAYABLE = new Set(["audio", "stems", "midi", "kindra"]);
const PREP_AT_ONCE = 2;
// A preparation whose answer never comes gives its place in the queue up
// after this long, so lost answers cannot stop every later drag.
const PREP_LOST_MS = 120000;
const PREP_REFRESH_MS = 300;
const DRAG_START_PX = 4;
const DRAG_TOAST_MS = 250;
const FORMATS = [
  { v: "WAV", sub: "24-bit, at your project rate" },
  { v: "AIFF", sub: "24-bit" },
  { v: "FLAC", sub: "Lossless, smaller" },
  { v: "MP3", sub: "320 kbps" },
];

let previewSysOut = false;
// Set from the moment a preview is marked playing until its preview_play is
// answered: meanwhile the engine reports "stopped" (without an id) for what
// it stopped to make room, which must not clear the preview that is about
// to start.
let previewStarting = null;
let previewTickets = 0;
const prepQueue = []; // {asset, key, resolve, reject}
let prepRunning = 0;
let prepRefreshTimer = null;
// The drag out of the window: its source element, ids, file count and name,
// whether the plug-in's drag is running (native) or the page's own (own),
// whether it landed on the window, and the "dragged into" toast waiting for
// a possible drop on the window.
const drag = { el: null, ids: [], count: 0, name: "", native: false, own: false, landed: false, pending: null };
let dragPress = null; // {ids, x, y, el, started}

const isObj = (v) => !!v && typeof v === "object" && !Array.isArray(v);

// Elements that show one asset, found by comparing ids (never by building
// a selector from an id).
function elementsOf(id, selector = "[data-id]") {
  return id ? $$(selector).filter((el) => el.dataset.id === id) : [];
}

/* --- Selection and preview --- */

function select(id) {
  state.sel = id || null;
  for (const el of $$('[data-act="row"]')) el.classList.toggle("is-selected", !!id && el.dataset.id === id);
  renderPlayer();
}

// The semitones that bring a generated sound to the session key by the
// smallest step (-5 to +6).
function matchShift(a) {
  if (!a || !state.linkKey || !state.key || !a.key || a.key.mode === "note" || a.source !== "ai") return 0;
  const d = mod12(state.key.root - a.key.root);
  return d > 6 ? d - 12 : d;
}

function setPlayed(id, pct) {
  for (const el of $$("[data-wf]")) if (el.dataset.wf === id) el.style.setProperty("--p", `${pct}%`);
}

function setSysOut(on) {
  previewSysOut = on;
  const note = document.getElementById("sysOut");
  if (note) note.hidden = !on;
}

function setPlaying(id) {
  const prev = state.playingId;
  if (prev && prev !== id) setPlayed(prev, 0);
  state.playingId = id || null;
  for (const el of $$("[data-id].is-playing")) el.classList.remove("is-playing");
  if (id) for (const el of elementsOf(id, '[data-act="row"], [data-act="kindra-open"]')) el.classList.add("is-playing");
  for (const b of $$('[data-act="play"]')) {
    const a = getA(b.dataset.id);
    const on = !!id && b.dataset.id === id;
    const use = b.querySelector("svg.ic use");
    if (use) use.setAttribute("href", on ? "#i-pause" : "#i-play");
    if (a) b.setAttribute("aria-label", `${on ? "Pause" : "Play"} ${rowName(a)}`);
  }
  if (!id) setSysOut(false);
  renderPlayer();
}

function previewShape(a) {
  if (a.type === "one-shot") return "one-shot";
  if (a.kind === "midi") return "midi";
  if ((a.type === "loop" || a.type === "stem") && a.bars) return "loop";
  return "song";
}

async function previewSource(a) {
  const shape = previewShape(a);
  const src = { kind: a.kind === "kindra" ? "audio" : a.kind, shape, bpm: Number(a.bpm) || 0,
    loop: shape === "loop" || shape === "midi" };
  if (a.path) return { ...src, path: a.path };
  const url = await assetPreviewUrl(a);
  return url ? { ...src, url } : null;
}

async function playVideo(a) {
  let url = null;
  try {
    url = await assetPreviewUrl(a);
  } catch (e) {
    url = null;
  }
  if (!url) {
    toast("This video isn’t ready yet", "circle-alert");
    return;
  }
  const anchor = elementsOf(a.id).find((el) => el.isConnected) || document.getElementById("player");
  openPopover(anchor, [
    h("video", { class: "video-pop-media", src: url, controls: true, autoplay: true, playsinline: true, width: 500 }),
    h("p", { class: "video-pop-note", text: "Playing through your computer’s speakers" }),
  ], { cls: "video-pop" });
}

function failPlay(id, message) {
  if (state.playingId === id) setPlaying(null);
  toast(message || "Couldn’t play this", "circle-alert");
}

// Stops what plays; plays `id` unless it was what played.
async function togglePlay(id) {
  const a = getA(id);
  if (!a) return;
  if (state.playingId) {
    const was = state.playingId;
    OQHost.preview.stop().catch(() => {});
    setPlaying(null);
    if (was === id) return;
  }
  if (state.sel !== id) select(id);
  if (a.kind === "video") {
    await playVideo(a);
    return;
  }
  if (!PLAYABLE.has(a.kind)) return;
  const target = a.kind === "stems" ? getA((a.stems || [])[0]) : a;
  setPlaying(id);
  const ticket = ++previewTickets;
  previewStarting = ticket;
  try {
    let source = null;
    try {
      source = target ? await previewSource(target) : null;
    } catch (e) {
      source = null;
    }
    if (!source) {
      if (state.playingId === id) setPlaying(null);
      toast(a.kind === "kindra" ? `${a.name} has no preview clip` : "This one has no audio to play yet", "circle-alert");
      return;
    }
    if (state.playingId !== id) return;
    let answer;
    try {
      answer = await OQHost.preview.play({ id: target.id, ...source }, { sync: state.sync, semitones: state.semis + matchShift(a) });
    } catch (e) {
      answer = { ok: false, error: e && e.message };
    }
    if (!answer || answer.ok !== true) failPlay(id, answer && answer.error);
  } finally {
    if (previewStarting === ticket) previewStarting = null;
  }
}

// The asset a preview id belongs to: the playing asset itself, or the
// stems asset whose stem it is. Ids are compared whole: "a1" is not "a10".
function previewOwner(id) {
  const playing = state.playingId;
  if (!playing || !id) return null;
  if (id === playing) return playing;
  const a = getA(playing);
  return a && a.kind === "stems" && Array.isArray(a.stems) && a.stems.includes(id) ? playing : null;
}

function onPreviewEvent(ev) {
  if (!isObj(ev)) return;
  const id = typeof ev.id === "string" ? ev.id : "";
  if (ev.state === "stopped") {
    if (!state.playingId || previewStarting) return;
    if (!id || previewOwner(id)) setPlaying(null);
    return;
  }
  if (!previewOwner(id)) return;
  const dur = Number(ev.dur);
  const pos = Number(ev.pos);
  const pct = dur > 0 && pos > 0 ? Math.min(100, Math.round((pos / dur) * 10000) / 100) : 0;
  setPlayed(state.playingId, pct);
  setSysOut(ev.systemOutput === true);
}

// Up and Down on the Sounds or Library tab: the next row is selected,
// focused and heard.
function selCandidates() {
  const library = state.tab === "library";
  const ids = $$(`${library ? "#viewLibrary" : "#viewSounds"} [data-act="row"]`).map((el) => el.dataset.id);
  return Array.from(new Set(ids)).filter((id) => {
    const a = getA(id);
    if (!a) return false;
    return library ? a.kind === "audio" || a.kind === "stems" || a.kind === "midi" : !a.skeleton;
  });
}

function moveSel(direction) {
  const list = selCandidates();
  if (!list.length) return;
  const at = list.indexOf(state.sel);
  const id = list[at < 0 ? 0 : Math.max(0, Math.min(list.length - 1, at + direction))];
  select(id);
  const row = elementsOf(id, `${state.tab === "library" ? "#viewLibrary" : "#viewSounds"} [data-act="row"]`)[0];
  if (row) {
    row.scrollIntoView({ block: "nearest" });
    const play = row.querySelector('[data-act="play"]');
    if (play) play.focus({ preventScroll: true });
  }
  if (state.playingId !== id) togglePlay(id);
}

/* --- The player bar --- */

const semisText = () => (state.semis > 0 ? `+${state.semis}` : String(state.semis));
const fromDaw = (a) => a.source === "capture" || a.source === "daw";

function playerArt(a) {
  if (a.kind === "kindra" && typeof kindraArt === "function") return kindraArt(a, 40);
  if (a.kind === "image" || a.kind === "video") {
    const art = h("span", { class: "tile player-art", dataset: { thumb: (a.kind === "image" ? a.blobHash : a.coverBlobHash) || null } });
    art.style.background = artStyle(a.seed || a.id);
    return art;
  }
  return tileHTML(a, "player-art");
}

function playerMeta(a) {
  if (a.kind === "kindra") {
    const type = a.kindraType ? a.kindraType[0].toUpperCase() + a.kindraType.slice(1) : "";
    return `${type} Kindra · ${a.desc || ""}`.trim();
  }
  if (fromDaw(a) || a.source === "file") return sessionMeta(a);
  return metaLine(a) || lenLabel(a);
}

function renderPlayer() {
  const el = document.getElementById("player");
  if (!el) return;
  // A control that had the focus keeps it across the redraw.
  const had = el.contains(document.activeElement) ? document.activeElement : null;
  const keep = had && had.dataset.act ? [had.dataset.act, had.dataset.step] : null;
  const a = getA(state.sel);
  const playing = !!a && state.playingId === a.id;
  const draggable = !!a && !["kindra", "image", "video", "text"].includes(a.kind);
  const info = a
    ? h("div", { class: ["player-info", draggable && dragPreparing([a.id]) && "is-preparing"],
      dataset: draggable ? { drag: "1", id: a.id } : null },
    playerArt(a),
    h("span", { class: "res-main" },
      h("span", { class: "res-name", text: a.name || fileName(a) }),
      h("span", { class: "res-meta", text: playerMeta(a) })))
    : h("div", { class: "player-info player-empty", text: "Pick a sound to hear it in time with your project." });
  const wave = h("div", { class: ["player-wave", a && fromDaw(a) && "is-daw"] },
    a && (a.kind === "midi" ? rollHTML(a) : waveHTML(a, 140)));
  fill(el,
    h("button", {
      type: "button", class: "player-play", id: "playerPlay", dataset: { act: "player-play" },
      disabled: !a || !PLAYABLE.has(a.kind), "aria-label": playing ? "Pause" : "Play",
    }, ic(playing ? "pause" : "play")),
    info,
    wave,
    h("div", { class: "player-controls" },
      h("button", {
        type: "button", class: "switch", role: "switch", "aria-checked": String(!!state.sync), dataset: { act: "sync-toggle" },
        title: "Starts on the next bar and plays at your DAW tempo",
      }, h("span", { class: "switch-knob", "aria-hidden": "true" }), h("span", { text: "Sync to DAW" })),
      h("span", { id: "sysOut", class: "sys-out", hidden: !previewSysOut, text: "Previewing through your computer’s speakers" }),
      h("div", { class: "stepper", role: "group", "aria-label": "Key" },
        h("span", { class: "stepper-label", text: "Key" }),
        h("button", { type: "button", class: "icon-btn", dataset: { act: "semi", step: "-1" }, "aria-label": "Down a semitone" }, ic("minus")),
        h("span", { class: "stepper-value", id: "semiValue", text: semisText() }),
        h("button", { type: "button", class: "icon-btn", dataset: { act: "semi", step: "1" }, "aria-label": "Up a semitone" }, ic("plus")))));
  if (keep) {
    const again = $$("[data-act]", el).find((b) => b.dataset.act === keep[0] && b.dataset.step === keep[1]);
    if (again) again.focus({ preventScroll: true });
  }
  hydrateThumbs(el);
}

// The drag-out format menu, opened from the account popover's format button.
function openFormatMenu(anchor) {
  const items = [{ header: "Drag-out format" }, ...FORMATS.map((f) => ({ v: f.v, label: f.v, sub: f.sub, checked: state.format === f.v }))];
  openMenu(anchor, items, (v) => {
    if (!FORMATS.some((f) => f.v === v)) return;
    state.format = v;
    OQHost.settings.set({ dragOutFormat: v }).catch(() => {});
    renderPlayer();
    schedulePrepRefresh();
  });
}

Object.assign(ACTIONS, {
  row: (el, e) => {
    if (e.target instanceof Element && e.target.closest(".grip")) return;
    const id = el.dataset.id;
    if (!getA(id)) return;
    if (state.sel !== id) select(id);
    togglePlay(id);
  },
  play: (el) => togglePlay(el.dataset.id),
  "player-play": () => {
    if (state.sel) togglePlay(state.sel);
  },
  "sync-toggle": () => {
    state.sync = !state.sync;
    OQHost.preview.set({ sync: state.sync }).catch(() => {});
    schedulePrepRefresh();
    saveSession();
    renderPlayer();
    toast(state.sync ? "Previews start on the next bar at your DAW tempo" : "Previews play at their own tempo", "link-2");
  },
  semi: (el) => {
    state.semis = Math.max(-12, Math.min(12, state.semis + (Number(el.dataset.step) || 0)));
    renderPlayer();
    const playing = getA(state.playingId);
    if (playing) OQHost.preview.set({ semitones: state.semis + matchShift(playing) }).catch(() => {});
    schedulePrepRefresh();
    saveSession();
  },
  "format-menu": (el) => openFormatMenu(el),
});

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
    const parts = a.kind === "stems" && Array.isArray(a.stems) && a.stems.length ? a.stems.map(getA).filter(Boolean) : [a];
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
    if (ids.includes(id) || dragAssets(ids).some((a) => a.id === id)) el.classList.toggle("is-preparing", dragPreparing(ids));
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
    prepareNow(job.asset, job.key).then((path) => {
      free();
      job.resolve(path);
    }, (e) => {
      free();
      job.reject(e);
    });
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
  const shown = a.key && typeof a.key.root === "number"
    ? (c.semitones ? { root: mod12(a.key.root + c.semitones + 120), mode: a.key.mode } : a.key) : null;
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
  request.conform = format === "MP3" ? { factor: 1, semitones: 0 }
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

/* --- Drags out of the window --- */

// "file://" address of an absolute path, each segment URI-encoded, as file
// managers and DAWs take a dragged file list.
function fileUrl(path) {
  return "file://" + String(path).split("/").map(encodeURIComponent).join("/");
}

function dragToast(count, name) {
  const host = state.ctx.host || "your DAW";
  toast(count === 1 ? [{ b: name }, ` dragged into ${host}`] : `${count} files dragged into ${host}`, "circle-check");
}

function startDrag(el, assets, how) {
  closeMenu();
  hideCoach();
  el.classList.add("is-drag-source");
  dragGuard.active = true;
  Object.assign(drag, {
    el, ids: assets.map((a) => a.id), count: assets.length, name: fileName(assets[0]), native: false, own: how === "own",
    landed: false,
  });
}

function endDrag() {
  if (drag.el) drag.el.classList.remove("is-drag-source");
  Object.assign(drag, { el: null, ids: [], native: false, own: false });
  dragGuard.active = false;
  dragGuard.endedAt = Date.now();
}

async function beginNativeDrag(press) {
  const assets = dragAssets(press.ids);
  if (!assets.length) return;
  const waiting = assets.find((a) => !preparedPath(a));
  if (waiting) {
    closeMenu();
    hideCoach();
    toast(`${waiting.name || fileName(waiting)} is still preparing — try again in a moment`, "loader-circle");
    ensurePrepared(waiting).catch(() => {});
    return;
  }
  const paths = assets.map(preparedPath);
  startDrag(press.el, assets, "native");
  const one = assets.length === 1;
  let answer;
  try {
    answer = await OQHost.drag.begin({ paths, label: one ? fileName(assets[0]) : `${assets.length} files`, meta: one ? metaLine(assets[0]) : "" });
  } catch (e) {
    answer = { ok: false, error: e && e.message };
  }
  OQHost.log(`drag.begin ${paths.length} file(s) -> ${JSON.stringify(answer)}`).catch(() => {});
  if (!answer || answer.ok !== true) {
    endDrag();
    if (answer && answer.error) toast(answer.error, "circle-alert");
    return;
  }
  drag.native = true;
}

function onDragResult() {
  if (!drag.native) return;
  const pending = { count: drag.count, name: drag.name, landed: drag.landed };
  endDrag();
  drag.pending = pending;
  // A drop on the window itself arrives after the drag's end; wait for it.
  setTimeout(() => {
    if (drag.pending === pending) drag.pending = null;
    if (!pending.landed) dragToast(pending.count, pending.name);
  }, DRAG_TOAST_MS);
}

// Elsewhere than on Linux a press and a move of 4 pixels hands the drag to
// the plug-in, which starts the system's file drag.
function onPressForDrag(e) {
  if (e.button !== 0 || OQHost.platform === "linux" || !(e.target instanceof Element)) return;
  const el = e.target.closest("[data-drag]");
  if (!el || !root().contains(el)) return;
  const control = e.target.closest("button, input, textarea, select, .icon-btn, [data-act='play']");
  if (control && !control.classList.contains("drag-chip")) return;
  dragPress = { ids: dragIdsOf(el), x: e.clientX, y: e.clientY, el, started: false };
}

function onMoveForDrag(e) {
  const p = dragPress;
  if (!p || p.started) return;
  if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_START_PX) return;
  p.started = true;
  beginNativeDrag(p);
}

function onReleaseForDrag() {
  const p = dragPress;
  dragPress = null;
  if (p && p.started && !drag.native) dragGuard.endedAt = Date.now();
}

function fillGhost(assets) {
  const ghost = document.getElementById("dragGhost");
  if (!ghost) return null;
  const one = assets.length === 1;
  fill(ghost, tileHTML(assets[0]),
    h("span", { class: "ghost-text" },
      h("span", { class: "ghost-name", text: one ? fileName(assets[0]) : `${assets.length} files` }),
      one ? h("span", { class: "ghost-meta", text: metaLine(assets[0]) }) : null));
  return ghost;
}

// On Linux the page's own drag carries the prepared files; nothing else in
// the document may be dragged.
function onDragStart(e) {
  const el = e.target instanceof Element ? e.target.closest("[data-drag]") : null;
  if (OQHost.platform !== "linux" || !el || !root().contains(el) || !e.dataTransfer) {
    e.preventDefault();
    return;
  }
  const assets = dragAssets(dragIdsOf(el));
  const waiting = assets.filter((a) => !preparedPath(a));
  if (!assets.length || waiting.length) {
    e.preventDefault();
    if (!assets.length) return;
    for (const a of waiting) ensurePrepared(a).catch(() => {});
    const who = assets.length > 1 ? "These files are" : `${assets[0].name || fileName(assets[0])} is`;
    toast(`${who} still preparing — try again in a moment`, "loader-circle");
    return;
  }
  const paths = assets.map(preparedPath);
  let uris;
  try {
    uris = paths.map(fileUrl).join("\r\n");
  } catch (err) {
    e.preventDefault(); // a path no address can carry
    return;
  }
  const dt = e.dataTransfer;
  dt.effectAllowed = "copy";
  dt.setData("text/uri-list", uris);
  dt.setData("text/plain", paths.join("\n"));
  const ghost = fillGhost(assets);
  if (ghost) dt.setDragImage(ghost, 16, 17);
  startDrag(el, assets, "own");
}

function onDragEnd(e) {
  if (!drag.own) return;
  const effect = e.dataTransfer ? e.dataTransfer.dropEffect : "none";
  const { count, name, landed } = drag;
  endDrag();
  if (effect && effect !== "none" && !landed) dragToast(count, name);
}

/* --- Drops into the window --- */

function clearDropMarks() {
  root().classList.remove("is-dragging-in");
  for (const el of $$(".is-over")) el.classList.remove("is-over");
}

function markDropTarget(target) {
  root().classList.add("is-dragging-in");
  for (const el of $$(".is-over")) if (el !== target) el.classList.remove("is-over");
  if (target) target.classList.add("is-over");
}

// The drop target under a point of the viewport: the nearest data-drop
// element, else the rail's session drop zone.
function dropTargetAtClient(cx, cy) {
  const hit = document.elementFromPoint(cx, cy);
  const t = hit && hit.closest("[data-drop]");
  if (t && root().contains(t)) return t;
  return $('#rail [data-drop="session"]') || null;
}

// The plug-in reports points in the page's own (unzoomed) pixels.
function dropTargetAt(x, y) {
  const s = rootScale();
  return dropTargetAtClient((Number(x) || 0) * s, (Number(y) || 0) * s);
}

const dragTypes = (dt) => (dt && dt.types ? Array.from(dt.types) : []);

// The local paths of a dropped "text/uri-list": "file://" addresses, with
// or without the "localhost" host, decoded.
function droppedPaths(text) {
  const out = [];
  for (const line of String(text || "").split(/\r?\n/)) {
    const l = line.trim();
    if (!/^file:\/\//i.test(l)) continue;
    let rest = l.slice(7);
    if (/^localhost\//i.test(rest)) rest = rest.slice(9);
    if (!rest.startsWith("/")) continue;
    try {
      out.push(decodeURIComponent(rest));
    } catch (e) {
      out.push(rest);
    }
  }
  return out;
}

// Every drag over the document is taken here, so a drop nobody wants never
// makes the page navigate to the dropped file.
function onDocDragOver(e) {
  e.preventDefault();
  if (OQHost.platform !== "linux") return;
  const types = dragTypes(e.dataTransfer);
  const ok = drag.own || types.includes("Files") || types.includes("text/uri-list");
  if (e.dataTransfer) e.dataTransfer.dropEffect = ok ? "copy" : "none";
  if (ok) markDropTarget(dropTargetAtClient(e.clientX, e.clientY));
  else clearDropMarks();
}

function onDocDragLeave(e) {
  if (e.relatedTarget === null) clearDropMarks();
}

async function onDocDrop(e) {
  e.preventDefault();
  const linux = OQHost.platform === "linux";
  const target = linux ? dropTargetAtClient(e.clientX, e.clientY) : null;
  clearDropMarks();
  if (!linux) return;
  if (drag.own) {
    drag.landed = true;
    applyDrop(drag.ids.slice(), target);
    return;
  }
  const types = dragTypes(e.dataTransfer);
  if (!types.includes("Files") && !types.includes("text/uri-list")) return;
  const paths = droppedPaths(e.dataTransfer.getData("text/uri-list"));
  if (!paths.length) {
    if (types.includes("Files")) toast("Drop files from your file manager or DAW onto Orquilo", "circle-alert");
    return;
  }
  let items;
  try {
    items = await OQHost.files.importPaths(paths);
  } catch (err) {
    items = [];
  }
  const ids = itemsToAssets(Array.isArray(items) ? items : []);
  if (ids.length) applyDrop(ids, target);
}

function onNativeDragOver(ev) {
  if (!isObj(ev)) return;
  if (ev.active) markDropTarget(dropTargetAt(ev.x, ev.y));
  else clearDropMarks();
}

function onNativeDrop(ev) {
  clearDropMarks();
  if (!isObj(ev)) return;
  if (drag.native) drag.landed = true;
  if (drag.pending) drag.pending.landed = true;
  const ids = itemsToAssets(Array.isArray(ev.items) ? ev.items : []);
  if (ids.length) applyDrop(ids, dropTargetAt(ev.x, ev.y));
}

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
  const a = { name: String(it.name || it.fileName || "File"), source: typeof it.source === "string" && it.source ? it.source : "file" };
  if (it.id) a.id = String(it.id);
  for (const k of ["kind", "path", "fileName", "mime", "text"]) if (typeof it[k] === "string") a[k] = it[k];
  for (const [k, from] of [["size", "size"], ["sampleRate", "sampleRate"], ["channels", "channels"], ["bpm", "tempo"], ["bars", "bars"]]) {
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
  redrawSessionList();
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
  redrawSessionList();
  if (made.length) {
    toast(`${made.length === 1 ? made[0].name : `${made.length} items`} added to this session`, "arrow-down-to-line");
    saveSession();
  }
  return ids;
}

const modWord = (m) => String((MOD[m] && MOD[m].label) || m).toLowerCase();

function toolCard(id) {
  if (typeof TOOL_BY_ID !== "object" || !TOOL_BY_ID) return null;
  if (TOOL_BY_ID instanceof Map) return TOOL_BY_ID.get(id) || null;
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
    if (typeof openTool === "function") openTool(card.id || d.tool, first.id);
    return;
  }
  case "tool-slot": {
    const mod = d.mod || "audio";
    if (!kindMatches(first, mod)) {
      toast(`This slot takes ${modWord(mod)}`, "circle-alert");
      return;
    }
    if (typeof setToolInput === "function") setToolInput(d.tool, d.field || mod, first.id);
    return;
  }
  case "kindra-slot": {
    const want = (typeof KINDRA_MODE_IN === "object" && KINDRA_MODE_IN && KINDRA_MODE_IN[d.mode]) || (d.mode === "midi" ? "midi" : "audio");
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

/* ===== End of region: Preview and drag ===== */
