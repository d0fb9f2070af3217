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
  const src = {
    kind: a.kind === "kindra" ? "audio" : a.kind,
    shape,
    bpm: Number(a.bpm) || 0,
    loop: shape === "loop" || shape === "midi",
  };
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
  openPopover(
    anchor,
    [
      h("video", { class: "video-pop-media", src: url, controls: true, autoplay: true, playsinline: true, width: 500 }),
      h("p", { class: "video-pop-note", text: "Playing through your computer’s speakers" }),
    ],
    { cls: "video-pop" },
  );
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
      toast(
        a.kind === "kindra" ? `${a.name} has no preview clip` : "This one has no audio to play yet",
        "circle-alert",
      );
      return;
    }
    if (state.playingId !== id) return;
    let answer;
    try {
      answer = await OQHost.preview.play(
        { id: target.id, ...source },
        { sync: state.sync, semitones: state.semis + matchShift(a) },
      );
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
