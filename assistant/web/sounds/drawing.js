/* --- Drawing --- */

function searchPlaceholder(m) {
  if (!m) return "Describe a sound or search — “dusty Rhodes chords”";
  if (m.kindraType === "voice") return `Describe a vocal for ${m.name} — “airy oohs and ad-libs”`;
  if (m.kindraType === "instrument") return `Describe a ${m.name} part — “slow phrase that rises”`;
  return `Describe a sound in the ${m.name} style`;
}

function kindraPill(m) {
  const art = m && httpsUrl(m.coverUrl) ? h("img", { class: "pill-art", src: m.coverUrl, alt: "", draggable: "false" })
    : h("span", { class: "tile tile--xs", dataset: { hue: (m && m.hue) || "violet" } }, ic((m && m.icon) || "kindra"));
  return h("button", {
    type: "button", class: ["pill", "sound-kindra", m && "is-set"], dataset: { act: "sound-kindra" }, "aria-haspopup": "menu",
    title: m ? "New sounds use this Kindra" : "Generate with a voice, instrument or artist Kindra",
  }, art, h("span", { text: m ? m.name : "Kindra" }));
}

function renderSounds() {
  const view = document.getElementById("viewSounds");
  if (!view) return;
  const model = soundModel();
  const search = h("input", { id: "soundSearch", class: "sound-input", type: "search", autocomplete: "off",
    "aria-label": "Describe or search sounds", placeholder: searchPlaceholder(model) });
  search.value = state.query;
  fill(view,
    h("div", { class: "sound-top" },
      h("div", { class: "sound-search" }, ic("search"), search, kindraPill(model), h("span", { class: "sound-hint", text: "↵ generate" })),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "soundalike" }, "aria-haspopup": "menu",
        title: "Generate sounds like a clip from your session" }, ic("audio-waveform"), h("span", { text: "Sound-alike" }))),
    h("div", { class: "sound-filters", id: "soundFilters" }),
    h("section", { class: "kit-section", "aria-label": "Built for this session" },
      h("div", { class: "kit-head" },
        h("div", { class: "kit-titles" }, h("h2", { class: "kit-title", text: "Built for this session" }),
          h("p", { class: "kit-sub", id: "kitSub" })),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "new-kit" } }, ic("sparkles"), h("span", { text: "New kit" }))),
      h("div", { class: "kit", id: "kit" })),
    h("div", { class: "sound-list-head" },
      h("h2", { class: "sound-list-title", id: "soundsTitle" }),
      h("span", { class: "sound-count", id: "soundsCount" }),
      h("span", { class: "composer-gap" }),
      h("button", { type: "button", class: "chip", id: "sortChip", dataset: { act: "sort-menu" }, "aria-haspopup": "menu" },
        ic("arrow-up-down"), h("span", { text: state.sort })),
      h("button", { type: "button", class: "chip", dataset: { act: "gen-more" } }, ic("sparkles"), h("span", { text: "Generate 4 more" }))),
    h("div", { class: "sound-list", id: "soundsList", role: "list", "aria-label": "Sounds" }));
  renderSoundFilters();
  renderKit();
  renderSoundsList();
}

function filterChip(which, label) {
  const value = state.filters[which];
  const shown = value ? (which === "inst" ? INSTR[value].label : value) : label;
  return h("button", { type: "button", class: ["chip", value && "is-on"], dataset: { act: "filter-menu", filter: which },
    "aria-haspopup": "menu" }, h("span", { text: shown }), ic("chevron-down"));
}

function renderSoundFilters() {
  const box = document.getElementById("soundFilters");
  if (!box) return;
  const key = state.key ? keyLabel(state.key) : "—";
  fill(box,
    h("div", { class: "seg", role: "radiogroup", "aria-label": "Type" }, Object.entries(TYPE_LABEL).map(([v, label]) =>
      h("button", { type: "button", class: "seg-btn", role: "radio", "aria-checked": String(state.soundsType === v),
        dataset: { act: "sound-type", v }, text: label }))),
    filterChip("inst", "Instrument"), filterChip("genre", "Genre"), filterChip("mood", "Mood"),
    h("span", { class: "composer-gap" }),
    h("button", { type: "button", class: ["chip", "link-chip", state.linkKey && "is-on"], dataset: { act: "link-key" },
      "aria-pressed": String(state.linkKey),
      title: state.linkKey ? "Sounds follow your session key. Click to use each sound’s own key." : "Click to match sounds to your session key" },
    ic(state.linkKey ? "link" : "unlink-2"), h("span", { text: key })),
    h("button", { type: "button", class: ["chip", "link-chip", state.linkTempo && "is-on"], dataset: { act: "link-tempo" },
      "aria-pressed": String(state.linkTempo),
      title: state.linkTempo ? "Sounds follow your DAW tempo. Click to use each sound’s own tempo." : "Click to match sounds to your DAW tempo" },
    ic(state.linkTempo ? "link" : "unlink-2"), h("span", { text: `${tempoKnown() ? fmtTempo(state.ctx.tempo) : "—"} BPM` })));
}

// The kit's subtitle as nodes: the key and tempo in bold when known.
function kitSub() {
  const strong = (text) => h("strong", { text });
  const parts = [];
  if (state.key) parts.push("In ", strong(keyLabel(state.key, true)));
  if (tempoKnown()) parts.push(parts.length ? " at " : "At ", strong(`${fmtTempo(state.ctx.tempo)} BPM`));
  if (!parts.length) parts.push("Fitted to your session");
  const sel = getA(state.selSession);
  if (sel) parts.push(`, matched to ${sel.name || fileName(sel)}`);
  return parts;
}

function kitCard(a) {
  if (a.skeleton) return h("div", { class: "kit-card is-skeleton", "aria-hidden": "true" }, h("span", { class: "skel skel--tile" }),
    h("span", { class: "skel" }), h("span", { class: "skel skel--short" }));
  const playing = state.playingId === a.id;
  const fam = INSTR[a.inst];
  return h("div", { class: ["kit-card", playing && "is-playing", dragPreparing([a.id]) && "is-preparing"],
    dataset: { act: "play", id: a.id, drag: "1" }, role: "button", tabindex: 0, title: "Click to preview · drag into your DAW" },
  h("span", { class: "tile kit-tile", dataset: { hue: a.hue || "graphite" } }, h("span", { class: "kit-icon" }, ic(a.icon || "audio-lines")),
    h("span", { class: "kit-play" }, ic(playing ? "pause" : "play"))),
  h("span", { class: "kit-name", text: a.name }),
  h("span", { class: "kit-meta", text: `${(fam && fam.label) || "Sound"} · ${a.bars || KIT_BARS} bars` }),
  waveHTML(a, 48));
}

function renderKit() {
  const sub = document.getElementById("kitSub");
  if (sub) fill(sub, kitSub());
  const box = document.getElementById("kit");
  if (!box) return;
  const kit = state.kit.map(getA).filter(Boolean);
  if (!kit.length) {
    const sel = getA(state.selSession);
    fill(box, h("button", { type: "button", class: "kit-empty", dataset: { act: "new-kit" } },
      h("span", { class: "tile tile--lg", dataset: { hue: "graphite" } }, ic("blocks")),
      h("span", { class: "kit-empty-title", text: "Build a kit" }),
      h("span", { class: "kit-empty-line", text: `Drums, bass, keys and texture that fit ${sel ? sel.name || fileName(sel) : "your session"}` })));
    return;
  }
  fill(box, kit.map(kitCard));
  hydrateThumbs(box);
}

function keyCell(a) {
  const k = shownKey(a);
  if (!k) return h("span", { class: "cell cell--key", text: "—" });
  return h("span", { class: ["cell", "cell--key", k.moved && "is-moved"],
    title: k.moved ? `Re-pitched from ${keyLabel(a.key)} to match your session` : null },
  h("span", { text: keyLabel(k) }), k.moved ? ic("arrow-up-down") : null);
}

function tempoCell(a) {
  const b = shownBpm(a);
  if (!b) return h("span", { class: "cell cell--tempo", text: "—" });
  return h("span", { class: ["cell", "cell--tempo", b.moved && "is-moved"],
    title: b.moved ? `Stretched from ${fmtTempo(a.bpm)} BPM to match your DAW` : null },
  h("span", { text: `${fmtTempo(b.bpm)} bpm` }), b.moved ? ic("arrow-left-right") : null);
}

function heart(a) {
  const on = state.liked.has(a.id);
  return h("button", { type: "button", class: ["icon-btn", "heart", on && "is-on"], dataset: { act: "like", id: a.id },
    "aria-pressed": String(on), "aria-label": "Save to library", title: "Save to library" }, ic("heart"));
}

function soundRow(a) {
  if (a.skeleton) {
    return h("div", { class: "sound-row is-skeleton", role: "listitem", "aria-label": "Making a sound", dataset: { id: a.id } },
      h("span", { class: "skel skel--tile" }), h("span", { class: "skel" }), h("span", { class: "skel skel--wave" }));
  }
  if (a.failed) {
    return h("div", { class: "sound-row is-failed", role: "listitem", dataset: { id: a.id } },
      h("span", { class: "tile", dataset: { hue: "crimson" } }, ic("circle-alert")),
      h("span", { class: "res-main" }, h("span", { class: "res-name", text: "Couldn’t make this one" }),
        h("span", { class: "res-meta", text: a.errorMsg || "" })),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "sound-retry", id: a.id } }, ic("refresh-cw"),
        h("span", { text: "Retry" })));
  }
  return h("div", {
    class: ["sound-row", state.sel === a.id && "is-selected", state.playingId === a.id && "is-playing",
      dragPreparing([a.id]) && "is-preparing"],
    role: "listitem", dataset: { act: "row", id: a.id, drag: "1" },
  },
  h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")),
  playButton(a),
  tileHTML(a),
  h("span", { class: "res-main" },
    h("span", { class: "res-name" }, h("span", { text: a.name || fileName(a) }), a.isNew ? h("span", { class: "badge-new", text: "NEW" }) : null),
    h("span", { class: "res-meta", text: rowTags(a) })),
  a.kind === "midi" ? rollHTML(a) : waveHTML(a, 64),
  keyCell(a), tempoCell(a),
  h("span", { class: "cell cell--len", text: lenLabel(a) }),
  heart(a),
  h("button", { type: "button", class: "icon-btn", dataset: { act: "ai-menu", id: a.id }, "aria-haspopup": "menu",
    "aria-label": `AI actions for ${a.name || fileName(a)}` }, ic("sparkles")));
}

function emptySounds() {
  const q = state.query.trim();
  const key = state.key;
  const tempo = tempoKnown() ? fmtTempo(state.ctx.tempo) : null;
  if (q) {
    return h("div", { class: "sound-empty" }, h("h3", { text: "Nothing matches yet" }),
      h("p", { text: `Press Enter to generate “${q}”${key ? ` in ${keyLabel(key)}` : ""}${tempo ? ` at ${tempo} BPM` : ""}.` }));
  }
  const audio = state.session.map(getA).find((a) => a && a.kind === "audio");
  const chips = [
    `Dusty Rhodes chords${key ? ` in ${keyLabel(key, true)}` : ""}`,
    `Half-time drums${tempo ? ` at ${tempo} BPM` : ""}`,
    audio ? `Sub bass that follows ${beforeDash(audio.name)}` : "Warm sub bass line",
  ];
  return h("div", { class: "sound-empty" }, h("h3", { text: "Describe a sound to make the first ones" }),
    h("p", { text: `Every sound is made for this session${key ? `, in ${keyLabel(key, true)}` : ""}${tempo ? ` at ${tempo} BPM` : ""}.` }),
    h("div", { class: "chips" }, chips.map((c) => h("button", { type: "button", class: "chip", dataset: { act: "sound-suggest", text: c },
      text: c }))));
}

function renderSoundsList() {
  const q = state.query.trim();
  const title = document.getElementById("soundsTitle");
  if (title) title.textContent = q ? `Results for “${q}”` : "Fresh for your session";
  const count = document.getElementById("soundsCount");
  if (count) count.textContent = `${state.sounds.filter((id) => getA(id) && !getA(id).skeleton && !getA(id).failed).length} sounds`;
  const sort = document.getElementById("sortChip");
  if (sort && sort.lastChild) sort.lastChild.textContent = state.sort;
  const box = document.getElementById("soundsList");
  if (!box) return;
  const list = sortedSounds();
  // The rows hold buttons of their own, so the list is a list of items (a
  // list box's options may not); the empty state is a plain group.
  box.setAttribute("role", list.length ? "list" : "group");
  fill(box, list.length ? list.map(soundRow) : emptySounds());
}
