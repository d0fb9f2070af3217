/* --- The player bar --- */

const semisText = () => (state.semis > 0 ? `+${state.semis}` : String(state.semis));
const fromDaw = (a) => a.source === "capture" || a.source === "daw";

function playerArt(a) {
  if (a.kind === "kindra") return kindraArt(a, 40);
  if (a.kind === "image" || a.kind === "video") {
    const art = h("span", {
      class: "tile player-art",
      dataset: { thumb: (a.kind === "image" ? a.blobHash : a.coverBlobHash) || null },
    });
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
    ? h(
        "div",
        {
          class: ["player-info", draggable && dragPreparing([a.id]) && "is-preparing"],
          dataset: draggable ? { drag: "1", id: a.id } : null,
        },
        playerArt(a),
        h(
          "span",
          { class: "res-main" },
          h("span", { class: "res-name", text: a.name || fileName(a) }),
          h("span", { class: "res-meta", text: playerMeta(a) }),
        ),
      )
    : h("div", { class: "player-info player-empty", text: "Pick a sound to hear it in time with your project." });
  const wave = h(
    "div",
    { class: ["player-wave", a && fromDaw(a) && "is-daw"] },
    a && (a.kind === "midi" ? rollHTML(a) : waveHTML(a, 140)),
  );
  fill(
    el,
    h(
      "button",
      {
        type: "button",
        class: "player-play",
        id: "playerPlay",
        dataset: { act: "player-play" },
        disabled: !a || !PLAYABLE.has(a.kind),
        "aria-label": playing ? "Pause" : "Play",
      },
      ic(playing ? "pause" : "play"),
    ),
    info,
    wave,
    h(
      "div",
      { class: "player-controls" },
      h(
        "button",
        {
          type: "button",
          class: "switch",
          role: "switch",
          "aria-checked": String(!!state.sync),
          dataset: { act: "sync-toggle" },
          title: "Starts on the next bar and plays at your DAW tempo",
        },
        h("span", { class: "switch-knob", "aria-hidden": "true" }),
        h("span", { text: "Sync to DAW" }),
      ),
      h("span", {
        id: "sysOut",
        class: "sys-out",
        hidden: !previewSysOut,
        text: "Previewing through your computer’s speakers",
      }),
      h(
        "div",
        { class: "stepper", role: "group", "aria-label": "Key" },
        h("span", { class: "stepper-label", text: "Key" }),
        h(
          "button",
          { type: "button", class: "icon-btn", dataset: { act: "semi", step: "-1" }, "aria-label": "Down a semitone" },
          ic("minus"),
        ),
        h("span", { class: "stepper-value", id: "semiValue", text: semisText() }),
        h(
          "button",
          { type: "button", class: "icon-btn", dataset: { act: "semi", step: "1" }, "aria-label": "Up a semitone" },
          ic("plus"),
        ),
      ),
    ),
  );
  if (keep) {
    const again = $$("[data-act]", el).find((b) => b.dataset.act === keep[0] && b.dataset.step === keep[1]);
    if (again) again.focus({ preventScroll: true });
  }
  hydrateThumbs(el);
}

// The drag-out format menu, opened from the account popover's format button.
function openFormatMenu(anchor) {
  const items = [
    { header: "Drag-out format" },
    ...FORMATS.map((f) => ({ v: f.v, label: f.v, sub: f.sub, checked: state.format === f.v })),
  ];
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
    toast(
      state.sync ? "Previews start on the next bar at your DAW tempo" : "Previews play at their own tempo",
      "link-2",
    );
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
