/* --- Session list --- */

const SESSION_ICONS = {
  midi: "keyboard-music",
  video: "clapperboard",
  image: "image",
  text: "file-text",
  stems: "layers",
};

function sessionIcon(a) {
  if (a.source === "capture") return "mic";
  if (a.kind === "audio") return a.source === "daw" ? "audio-lines" : "file-audio";
  return SESSION_ICONS[a.kind] || "file";
}

function sessionRow(a) {
  let meta;
  if (a.uploading) meta = h("span", { class: "sess-meta", text: "Uploading…" });
  else if (a.uploadError)
    // The reason under it, where it can be read; a tooltip alone hides it.
    meta = [
      h("span", {
        class: "sess-meta is-error",
        title: String(a.uploadError),
        text: `${sessionMeta(a)} · not uploaded`,
      }),
      h("span", { class: "sess-reason", text: String(a.uploadError) }),
    ];
  else meta = h("span", { class: "sess-meta", text: sessionMeta(a) });
  return h(
    "div",
    {
      class: [
        "sess-row",
        a.id === state.selSession && "is-selected",
        a.fresh && "is-fresh",
        (a.source === "ai" || a.source === "library") && "is-generated",
      ],
      role: "button",
      tabindex: "0",
      title: "Drag onto a tool, into Quillmate or into your DAW",
      dataset: { act: "session-select", id: a.id, drag: "1" },
    },
    h("span", { class: "sess-grip", "aria-hidden": "true" }, ic("grip-vertical")),
    h("span", { class: "sess-icon", "aria-hidden": "true" }, ic(sessionIcon(a))),
    h("span", { class: "sess-text" }, h("span", { class: "sess-name", text: a.name || fileName(a) }), meta),
  );
}

function renderSessionList() {
  const list = document.getElementById("sessionList");
  if (!list) return;
  const assets = state.session.map(getA).filter(Boolean);
  fill(
    list,
    assets.length
      ? assets.map(sessionRow)
      : h("p", { class: "session-empty", text: "Captures and files you add show up here." }),
  );
  setRailText("sessCount", String(assets.length));
  // Newly added rows are highlighted once.
  for (const a of assets) delete a.fresh;
  // A row with no file of its own (its file is gone, or it came from the
  // service) drags the file prepared from the library's copy.
  for (const a of assets) if (!a.path && (a.blobHash || a.previewUrl)) ensurePrepared(a).catch(() => {});
}

function selectSessionItem(id) {
  if (!getA(id)) return;
  state.selSession = id;
  select(id);
  for (const row of $$("#sessionList .sess-row")) row.classList.toggle("is-selected", row.dataset.id === id);
  if (state.tab === "sounds") renderSounds();
}

Object.assign(ACTIONS, {
  capture: () => {
    hideCoach();
    const s = state.capture.state;
    if (s === "idle") startCapture();
    else if (s === "armed") OQHost.capture.cancel().catch(() => {});
    else OQHost.capture.stop().catch(() => {});
  },
  "capture-len": (el) => openCaptureLength(el),
  ara: async () => {
    let r;
    try {
      r = await OQHost.ara.follow(!state.araOn);
    } catch (e) {
      r = { error: e && e.message };
    }
    if (!r || r.error || r.ok === false) {
      state.araOn = false;
      toast((r && r.error) || "Follow clip isn’t available", "link-2");
    } else {
      state.araOn = !state.araOn;
      toast(state.araOn ? "Following the clip you select in your DAW" : "Stopped following clips", "link-2");
    }
    renderRail();
  },
  "set-tempo": (el) => openTempo(el),
  "tempo-ok": () => setTempo(),
  "tempo-clear": () => {
    closeMenu();
    state.manualTempo = null;
    tempoChanged();
  },
  "key-menu": (el) => asDialog(openPopover(el, keyMenuContent(), { cls: "key-menu", width: 248 }), "Session key"),
  "key-root": (el) =>
    setSessionKey({ root: Number(el.dataset.root), mode: state.key && state.key.mode === "maj" ? "maj" : "min" }),
  "key-mode": (el) =>
    setSessionKey({ root: state.key ? state.key.root : 0, mode: el.dataset.mode === "maj" ? "maj" : "min" }),
  "key-auto": () => {
    closeMenu();
    state.keyState = state.key ? "detected" : "none";
    const target = getA(state.selSession) || firstSessionAudio();
    if (target) {
      detectKey(target, { force: true });
    } else {
      onKeyChange();
      toast("Capture or drop a clip first to detect the key", "circle-alert");
    }
  },
  "session-select": (el) => selectSessionItem(el.dataset.id),
  "pick-file": async () => {
    const ids = await pickFiles();
    if (Array.isArray(ids) && ids.length) selectSessionItem(ids[0]);
  },
});
FORMS.tempoForm = () => setTempo();
OQHost.on("meter", onMeter);
OQHost.on("capture", onCapture);

/* ===== End of region: DAW rail, capture and key detection ===== */
