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
const DETAIL_FACE_MIN_PX = 160; // the details dialog's faceplate, however small the window
const DIALOG_MARGIN_PX = 16; // between a dialog and the window's edges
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
const faceHandles = new WeakMap(); // a faceplate's element -> the handle mountFaceplate gave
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

const userIdOf = (user) =>
  user && typeof user === "object" && user.id !== undefined && user.id !== null ? String(user.id) : null;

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

// "Today, 9:05", "Yesterday", else the short month and day; "" without a
// time (0 and "" included).
function whenLabel(time) {
  if (!time) return "";
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return "";
  const now = new Date();
  if (d.toDateString() === now.toDateString())
    return `Today, ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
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
  const name =
    [item.displayName, meta.song_name, meta.title, bare].map(textOf).find((v) => v.trim() !== "") || "Untitled";
  const op = textOf(item.operation);
  const isStem =
    kind === "audio" && (tags.includes("stem") || meta.stemType !== undefined || STEM_OPS.some((s) => op.includes(s)));
  const durMs = positiveNumber(meta.duration_ms);
  const a = {
    id,
    kind,
    name,
    fileId: String(item.id),
    source: "library",
    src: sourceLabel(item, tags),
    when: whenLabel(item.createdAt),
    createdAt: item.createdAt,
    type: kind === "midi" ? "midi" : isStem ? "stem" : "song",
    inst: isStem ? "drums" : "song",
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
      q: state.libQuery.trim() || undefined,
      pageLimit: LIB_PAGE,
      afterCreatedAt: cursor ? cursor.createdAt : undefined,
      afterId: cursor ? cursor.id : undefined,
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
    if (!(e && e.isAuth)) toast(failureToast("Couldn’t load your library", e), "circle-alert");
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
    case "all":
      return true;
    case "saved":
      return state.liked.has(a.id);
    case "stems":
      return !!a.isStem;
    default:
      return a.kind === state.libFilter;
  }
}

function libThumb(a) {
  const art = a.kind === "image" || a.kind === "video" || a.coverBlobHash;
  if (!art) return tileHTML(a, "lib-tile");
  const blob = a.kind === "image" ? a.blobHash : a.coverBlobHash;
  const el = h(
    "span",
    { class: "lib-art", dataset: { thumb: blob || null } },
    a.kind === "video" ? h("span", { class: "lib-art-play" }, ic("play")) : null,
  );
  el.style.background = artStyle(a.seed || a.id);
  return el;
}

function libRow(a) {
  const word = a.isStem ? "Stem" : LIB_KIND_WORDS[a.kind] || "File";
  const len = a.kind === "image" ? "" : a.dur ? fmtDur(a.dur) : a.bars ? barsLabel(a.bars) : "";
  const playable = a.kind === "audio" || a.kind === "midi" || a.kind === "stems";
  return h(
    "div",
    {
      class: [
        "lib-row",
        state.sel === a.id && "is-selected",
        state.playingId === a.id && "is-playing",
        dragPreparing([a.id]) && "is-preparing",
      ],
      dataset: { act: "row", id: a.id, drag: "1" },
    },
    h("span", { class: "grip", title: "Drag into your DAW" }, ic("grip-vertical")),
    playable ? playButton(a) : h("span", { class: "lib-play-gap" }),
    libThumb(a),
    h(
      "span",
      { class: "res-main" },
      h("span", { class: "res-name", text: a.name || fileName(a) }),
      h("span", { class: "res-meta", text: word + (a.key ? ` · ${keyLabel(a.key)}` : "") }),
    ),
    h(
      "span",
      { class: "lib-src" },
      h("span", { text: a.src || "" }),
      h("span", { class: "lib-when", text: a.when || "" }),
    ),
    h("span", { class: "lib-len", text: len }),
    h(
      "button",
      {
        type: "button",
        class: "icon-btn",
        dataset: { act: "open-web", url: `${WEBSITE}/library` },
        "aria-label": `Open ${a.name || "this file"} in your library on the web`,
        title: "Open in your library on the web",
      },
      ic("external-link"),
    ),
  );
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
    type: "search",
    id: "libSearch",
    class: "search-field",
    placeholder: "Search your library",
    "aria-label": "Search your library",
    autocomplete: "off",
    spellcheck: "false",
  });
  search.value = state.libQuery;
  const rows = h("div", { id: "libRows", class: "lib-rows" });
  rows.addEventListener(
    "scroll",
    () => {
      if (!state.libLoading && !state.libDone && libNearEnd(rows)) loadLibrary(false);
    },
    { passive: true },
  );
  // A library row's drag-out file is made once the row is touched (played,
  // selected or grabbed), not for every row listed.
  rows.addEventListener("pointerdown", (e) => {
    const row = e.target instanceof Element ? e.target.closest(".lib-row") : null;
    const a = row ? getA(row.dataset.id) : null;
    if (a) ensurePrepared(a).catch(() => {});
  });
  fill(
    view,
    h(
      "div",
      { class: "view-head" },
      h("h1", { class: "view-title", text: "Your library" }),
      h("p", {
        class: "view-sub",
        text: "Everything you make on the Orquilo website, in the Orquilo apps and in this plugin.",
      }),
    ),
    h("div", { class: "search" }, ic("search"), search),
    h(
      "div",
      { class: "chips", role: "group", "aria-label": "Show" },
      LIB_FILTERS.map((f) =>
        h(
          "button",
          {
            type: "button",
            class: "chip",
            "aria-pressed": String(state.libFilter === f.v),
            dataset: { act: "lib-filter", v: f.v },
          },
          ic(f.icon),
          h("span", { text: f.label }),
        ),
      ),
    ),
    rows,
  );
  renderLibRows();
}

INPUTS.libSearch = (el) => {
  state.libQuery = el.value;
  clearTimeout(libSearchTimer);
  libSearchTimer = setTimeout(() => loadLibrary(true), LIB_SEARCH_MS);
};
