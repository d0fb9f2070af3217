/* --- Menus and actions --- */

function kindraModels(type) {
  const ids = [...state.kindraMine, ...Array.from(state.kindraSaved), ...state.kindraLib];
  return ids
    .map(getA)
    .filter((a, i, all) => a && a.kind === "kindra" && a.kindraType === type && !a.training && all.indexOf(a) === i);
}

function openSoundKindraMenu(anchor) {
  const items = [
    { v: "none", label: "No Kindra", sub: "Orquilo picks the sound", icon: "sparkles", checked: !state.soundKindra },
  ];
  for (const [type, title] of [
    ["voice", "Voice"],
    ["instrument", "Instrument"],
    ["artist", "Artist"],
  ]) {
    const list = kindraModels(type);
    if (!list.length) continue;
    items.push({ header: title });
    for (const m of list) {
      items.push({
        v: "k:" + m.id,
        label: m.name,
        sub: m.mine ? "Your Kindra" : m.desc || "",
        icon: m.icon || "kindra",
        tile: m.hue,
        checked: state.soundKindra === m.id,
      });
    }
  }
  items.push("sep", { v: "browse", label: "Browse and train Kindra…", icon: "kindra" });
  openMenu(anchor, items, (v) => {
    if (v === "browse") setTab("kindra");
    else setSoundKindra(v.startsWith("k:") ? v.slice(2) : null);
  });
}

function openFilterMenu(anchor, which) {
  const word = { inst: "instrument", genre: "genre", mood: "mood" }[which];
  const options =
    which === "inst"
      ? INSTR_FILTER.map((f) => ({ v: f, label: INSTR[f].label, icon: INSTR[f].icon }))
      : (which === "genre" ? GENRES : MOODS).map((g) => ({ v: g, label: g }));
  const current = state.filters[which];
  openMenu(
    anchor,
    [
      { v: "", label: `Any ${word}`, checked: !current },
      "sep",
      ...options.map((o) => ({ ...o, v: "f:" + o.v, checked: current === o.v })),
    ],
    (v) => {
      state.filters[which] = v.startsWith("f:") ? v.slice(2) : null;
      renderSoundFilters();
      renderSoundsList();
    },
  );
}

function openSoundAlikeMenu(anchor) {
  const items = [{ header: "Make sounds like…" }];
  for (const a of state.session.map(getA).filter((x) => x && x.kind === "audio")) {
    items.push({
      v: "a:" + a.id,
      label: a.name || fileName(a),
      sub: sessionMeta(a),
      icon: a.source === "capture" ? "mic" : "audio-lines",
    });
  }
  items.push("sep", { v: "file", label: "Choose a file…", icon: "upload" });
  openMenu(anchor, items, async (v) => {
    let id = v.startsWith("a:") ? v.slice(2) : null;
    if (v === "file") id = ((await pickFiles()) || [])[0] || null;
    if (id && getA(id)) soundAlike(getA(id));
  });
}

// The catalogue card of Tools whose name matches, opened with the asset.
function openToolFor(pattern, id) {
  const card = Object.values(TOOL_BY_ID).find((c) => c && pattern.test(String(c.name || "")));
  if (card) {
    setTab("tools");
    openTool(card.id, id);
  }
}

function openAiMenu(anchor, a) {
  openMenu(
    anchor,
    [
      { v: "variations", label: "Make 4 variations", icon: "shuffle" },
      { v: "similar", label: "Find similar", icon: "scan-search" },
      { v: "extend", label: "Extend", icon: "arrow-right-from-line" },
      "sep",
      { v: "stems", label: "Separate stems", icon: "layers" },
      { v: "keytempo", label: "Change key or tempo", icon: "gauge" },
      { v: "reimagine", label: "Reimagine a section", icon: "wand-sparkles" },
      { v: "midi", label: "Turn into MIDI", icon: "keyboard-music" },
      "sep",
      { v: "chat", label: "Use in Quillmate", icon: "sparkles" },
    ],
    (v) => {
      if (v === "variations" || v === "similar")
        generateSounds(4, "", { after: a.id, ref: a, inst: a.inst, genre: a.genre });
      else if (v === "extend")
        generateSounds(1, "", { after: a.id, extend: a, bars: a.bars ? a.bars * 2 : 4, inst: a.inst, genre: a.genre });
      else if (v === "stems") openToolFor(/stem/i, a.id);
      else if (v === "keytempo") openToolFor(/key|tempo/i, a.id);
      else if (v === "reimagine") openToolFor(/reimagin|section/i, a.id);
      else if (v === "midi") openToolFor(/midi/i, a.id);
      else if (v === "chat") {
        attach(a.id);
        setTab("agent");
        focusPrompt();
      }
    },
  );
}

function toggleLike(a) {
  const on = !state.liked.has(a.id);
  if (on) state.liked.add(a.id);
  else state.liked.delete(a.id);
  for (const el of $$('[data-act="like"]').filter((x) => x.dataset.id === a.id)) {
    el.classList.toggle("is-on", on);
    el.setAttribute("aria-pressed", String(on));
  }
  if (a.fileId) OQ.post("/api/social", { fileId: a.fileId, kind: "save", on }).catch(() => {});
  toast(on ? "Saved to your library" : "Removed from Saved", "heart");
  saveSession();
}

Object.assign(ACTIONS, {
  like: (el) => {
    const a = getA(el.dataset.id);
    if (a) toggleLike(a);
  },
  "sound-type": (el) => {
    state.soundsType = el.dataset.v in TYPE_LABEL ? el.dataset.v : "all";
    renderSoundFilters();
    renderSoundsList();
  },
  "link-key": () => {
    state.linkKey = !state.linkKey;
    renderSoundFilters();
    renderSoundsList();
  },
  "link-tempo": () => {
    state.linkTempo = !state.linkTempo;
    renderSoundFilters();
    renderSoundsList();
  },
  "filter-menu": (el) => openFilterMenu(el, el.dataset.filter),
  "sort-menu": (el) =>
    openMenu(
      el,
      SORTS.map((s) => ({ v: s, label: s, checked: state.sort === s })),
      (v) => {
        state.sort = SORTS.includes(v) ? v : "Best fit";
        renderSoundsList();
      },
    ),
  "gen-more": () => generateSounds(4, state.query),
  "sound-suggest": (el) => {
    state.query = el.dataset.text || "";
    const input = document.getElementById("soundSearch");
    if (input) input.value = state.query;
    generateSounds(4, state.query);
  },
  "sound-retry": (el) => {
    const a = getA(el.dataset.id);
    if (!a || !a.retry) return;
    state.sounds = state.sounds.filter((id) => id !== a.id);
    ASSETS.delete(a.id);
    const { n, query, opts } = a.retry;
    generateSounds(n, query, opts);
  },
  "new-kit": () => newKit(),
  soundalike: (el) => openSoundAlikeMenu(el),
  "ai-menu": (el) => {
    const a = getA(el.dataset.id);
    if (a) openAiMenu(el, a);
  },
  "sound-kindra": (el) => openSoundKindraMenu(el),
});

// The cells, the filter row's chips and the kit's subtitle follow the DAW's
// tempo and meter; the position moves too often to redraw for it.
let soundsTempoSeen = "";
OQHost.on("context", () => {
  const seen = `${tempoKnown()}|${state.ctx.tempo}|${state.ctx.sig}`;
  if (seen === soundsTempoSeen || state.screen !== "app") return;
  soundsTempoSeen = seen;
  renderSoundFilters();
  renderSoundsList();
  renderKit();
});

INPUTS.soundSearch = (el) => {
  state.query = el.value;
  renderSoundsList();
};
ENTER_KEYS.soundSearch = () => generateSounds(4, state.query);

/* ===== End of region: Sounds and kit ===== */
