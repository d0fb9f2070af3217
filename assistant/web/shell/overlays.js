/* ===== Overlays: menus, popovers, toasts, coach mark ===== */

let openMenuState = null; // {scrim, menu, anchor, onPick}

function layer() {
  return document.getElementById("layer");
}

// The zoom of the root: its rendered width over its layout width.
function rootScale() {
  const r = root();
  const w = r.offsetWidth;
  return w ? r.getBoundingClientRect().width / w : 1;
}

// Places `el` (inside the overlay layer) at `anchor`, in the root's own
// unzoomed pixels, flipping above when there is no room below.
function placeInRoot(el, anchor, { align = "start", side = "bottom", gap = 6 } = {}) {
  const r = root();
  const s = rootScale();
  const rr = r.getBoundingClientRect();
  const ar = anchor.getBoundingClientRect();
  const a = {
    left: (ar.left - rr.left) / s,
    right: (ar.right - rr.left) / s,
    top: (ar.top - rr.top) / s,
    bottom: (ar.bottom - rr.top) / s,
  };
  const w = el.offsetWidth;
  const hgt = el.offsetHeight;
  const rootW = r.offsetWidth;
  const rootH = r.offsetHeight;
  let x = align === "end" ? a.right - w : a.left;
  let y = side === "top" ? a.top - hgt - gap : a.bottom + gap;
  if (side !== "top" && y + hgt > rootH - 8) y = a.top - hgt - gap;
  y = Math.max(8, y);
  x = Math.max(8, Math.min(x, rootW - w - 8));
  el.style.left = `${Math.round(x)}px`;
  el.style.top = `${Math.round(y)}px`;
}

// Opens a menu box at `anchor` holding `content` (nodes). One at a time.
function openPopover(anchor, content, { cls, width, onPick, align, side } = {}) {
  closeMenu();
  const scrim = h("div", { class: "scrim", dataset: { act: "close-menu" } });
  const menu = h("div", { class: ["menu", cls], role: "menu" }, content);
  if (width) menu.style.width = `${width}px`;
  layer().append(scrim, menu);
  placeInRoot(menu, anchor, { align, side });
  openMenuState = { scrim, menu, anchor, onPick };
  const first = menu.querySelector('[aria-checked="true"]') || menu.querySelector("button");
  if (first) first.focus({ preventScroll: true });
  return menu;
}

function menuItem(item) {
  if (item === "sep") return h("div", { class: "menu-sep", role: "separator" });
  if (item && item.header !== undefined)
    return h("div", { class: "menu-head", role: "presentation", text: item.header });
  const icon = item.icon
    ? item.tile
      ? h("span", { class: "tile tile--sm", dataset: { hue: item.tile } }, ic(item.icon))
      : ic(item.icon)
    : null;
  return h(
    "button",
    {
      type: "button",
      // `wrap`: a sentence rather than a name, read whole over two lines.
      class: ["menu-item", item.danger && "is-danger", item.wrap && "is-wrapping"],
      role: "menuitemradio",
      "aria-checked": String(!!item.checked),
      dataset: { act: "menu-pick", v: String(item.v) },
    },
    icon,
    h(
      "span",
      { class: "menu-text" },
      h("span", { class: "menu-label", text: item.label }),
      item.sub ? h("span", { class: "menu-sub", text: item.sub }) : null,
    ),
    item.checked ? ic("check", "menu-check") : null,
  );
}

function openMenu(anchor, items, onPick, opts = {}) {
  return openPopover(anchor, (items || []).map(menuItem), { ...opts, onPick });
}

function closeMenu() {
  const m = openMenuState;
  if (!m) return;
  openMenuState = null;
  m.scrim.remove();
  m.menu.remove();
  if (m.anchor && m.anchor.isConnected && typeof m.anchor.focus === "function") m.anchor.focus({ preventScroll: true });
}

const TOAST_SHOW_MS = 2900;
const TOAST_FADE_MS = 260;

// A status line: `message` is a text or an array of texts and {b: text}.
function toast(message, icon = "check") {
  const box = document.getElementById("toasts");
  if (!box) return null;
  const el = h(
    "div",
    { class: ["toast", icon === "circle-alert" && "toast--alert"] },
    ic(icon),
    h("span", { class: "toast-text" }, richText(message)),
  );
  box.appendChild(el);
  setTimeout(() => {
    el.classList.add("is-leaving");
    setTimeout(() => el.remove(), TOAST_FADE_MS);
  }, TOAST_SHOW_MS);
  return el;
}

// Toasts never cover a control: while any shows, the views end above the
// stack (--toast-room, its height with its margins), so the chat's composer
// rises over it and a list is cut short rather than hidden under it. The
// observer reports after layout and before paint: no frame shows a toast
// over a view.
const toastStackSize = new ResizeObserver((entries) => {
  const box = entries.length ? entries[entries.length - 1].borderBoxSize : null;
  const height = box && box.length ? Math.ceil(box[0].blockSize) : 0;
  root().style.setProperty("--toast-room", `${height}px`);
});
toastStackSize.observe(document.getElementById("toasts"));

let coachEl = null;
const COACH_GAP_PX = 10; // between the track card and the mark's top edge

function showCoach() {
  if (state.coachSeen || coachEl) return;
  const button = $('#rail [data-act="capture"]');
  const card = $("#rail .track-card") || button;
  if (!button) return;
  coachEl = h(
    "div",
    { class: "coach", role: "dialog", "aria-label": "Tip" },
    h(
      "p",
      { class: "coach-text" },
      richText([
        "Hit ",
        { b: "Capture" },
        ", then press play in your DAW. Orquilo records this track from the next bar and reads its key — then use it in any tool, or tag it in Quillmate.",
      ]),
    ),
    h("button", { type: "button", class: "btn btn--small", dataset: { act: "coach-ok" }, text: "Got it" }),
  );
  layer().appendChild(coachEl);
  // In the rail, under the track card and as wide as it, its arrow pointing
  // up at the Capture button: it covers none of the tab's view.
  const s = rootScale();
  const rr = root().getBoundingClientRect();
  const cr = card.getBoundingClientRect();
  const br = button.getBoundingClientRect();
  const left = (cr.left - rr.left) / s;
  coachEl.style.left = `${Math.round(left)}px`;
  coachEl.style.width = `${Math.round(cr.width / s)}px`;
  coachEl.style.top = `${Math.round((cr.bottom - rr.top) / s + COACH_GAP_PX)}px`;
  coachEl.style.setProperty("--arrow-x", `${Math.round(((br.left + br.right) / 2 - rr.left) / s - left)}px`);
}

// Removes the mark without marking it seen (sign-out).
function removeCoach() {
  if (coachEl) coachEl.remove();
  coachEl = null;
}

// Any of the actions that hide the mark also keep it from ever appearing.
function hideCoach() {
  removeCoach();
  if (state.coachSeen) return;
  state.coachSeen = true;
  OQHost.settings.set({ coachSeen: true }).catch(() => {});
}

async function copyText(text) {
  const value = String(text);
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(value);
      return;
    }
  } catch (e) {
    // The clipboard interface may be missing or refuse; the copy command serves.
  }
  const area = h("textarea", { class: "copy-area", readonly: true, "aria-hidden": "true" });
  area.value = value;
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand("copy");
  } finally {
    area.remove();
  }
}

const LIB_WAIT_STEP_MS = 150;
const LIB_WAIT_MAX_MS = 15000;

// A menu of the session's and the library's assets of one modality; onPick
// gets an array of asset ids.
async function pickAsset(anchor, modality, current, onPick, { sort, limit = 7 } = {}) {
  if (state.libLoading) {
    for (let waited = 0; state.libLoading && waited < LIB_WAIT_MAX_MS; waited += LIB_WAIT_STEP_MS) {
      await wait(LIB_WAIT_STEP_MS);
    }
  } else if (state.library.length === 0 && !state.libDone) {
    try {
      await loadLibraryPage();
    } catch (e) {
      // The menu opens with what there is.
    }
  }
  const seen = new Set();
  const pick = (ids) =>
    ids.filter((id) => {
      if (seen.has(id) || !kindMatches(getA(id), modality)) return false;
      seen.add(id);
      return true;
    });
  const inSession = pick(state.session.slice());
  let inLibrary = pick(state.library.slice()).map(getA);
  if (typeof sort === "function") inLibrary.sort(sort);
  inLibrary = inLibrary.slice(0, limit);
  const items = [];
  if (inSession.length) {
    items.push({ header: "In this session" });
    for (const id of inSession) {
      const a = getA(id);
      items.push({
        v: "a:" + id,
        label: a.name || fileName(a),
        sub: sessionMeta(a),
        icon: a.source === "capture" ? "mic" : MOD[modality] ? MOD[modality].icon : "file",
        checked: id === current,
      });
    }
  }
  if (inLibrary.length) {
    items.push({ header: "Library" });
    for (const a of inLibrary) {
      items.push({
        v: "a:" + a.id,
        label: a.name || fileName(a),
        sub: [a.src, a.dur ? fmtDur(a.dur) : lenLabel(a)].filter((p) => p && p !== "—").join(" · "),
        icon: a.icon || (MOD[modality] && MOD[modality].icon),
        tile: a.hue,
        checked: a.id === current,
      });
    }
  }
  items.push("sep", { v: "file", label: "Choose a file…", icon: "upload" });
  if (!anchor.isConnected) return null;
  return openMenu(anchor, items, async (v) => {
    if (v === "file") {
      const ids = await pickFiles();
      if (ids && ids.length) onPick(ids);
    } else if (v.startsWith("a:")) {
      onPick([v.slice(2)]);
    }
  });
}
