/* --- Drawing --- */

function searchPlaceholder(m) {
  if (!m) return "Describe a sound or search — “dusty Rhodes chords”";
  if (m.kindraType === "voice") return `Describe a vocal for ${m.name} — “airy oohs and ad-libs”`;
  if (m.kindraType === "instrument") return `Describe a ${m.name} part — “slow phrase that rises”`;
  return `Describe a sound in the ${m.name} style`;
}

function kindraPill(m) {
  const art =
    m && httpsUrl(m.coverUrl)
      ? h("img", { class: "pill-art", src: m.coverUrl, alt: "", draggable: "false" })
      : h(
          "span",
          { class: "tile tile--xs", dataset: { hue: (m && m.hue) || "violet" } },
          ic((m && m.icon) || "kindra"),
        );
  return h(
    "button",
    {
      type: "button",
      class: ["pill", "sound-kindra", m && "is-set"],
      dataset: { act: "sound-kindra" },
      "aria-haspopup": "menu",
      title: m ? "New sounds use this Kindra" : "Generate with a voice, instrument or artist Kindra",
    },
    art,
    h("span", { text: m ? m.name : "Kindra" }),
  );
}

function renderSounds() {
  const view = document.getElementById("viewSounds");
  if (!view) return;
  const model = soundModel();
  const search = h("input", {
    id: "soundSearch",
    class: "sound-input",
    type: "search",
    autocomplete: "off",
    "aria-label": "Describe or search sounds",
    placeholder: searchPlaceholder(model),
  });
  search.value = state.query;
  fill(
    view,
    h(
      "div",
      { class: "sound-top" },
      h(
        "div",
        { class: "sound-search" },
        ic("search"),
        search,
        kindraPill(model),
        h("span", { class: "sound-hint", text: "↵ generate" }),
      ),
      h(
        "button",
        {
          type: "button",
          class: "btn btn--small",
          dataset: { act: "soundalike" },
          "aria-haspopup": "menu",
          title: "Generate sounds like a clip from your session",
        },
        ic("audio-waveform"),
        h("span", { text: "Sound-alike" }),
      ),
    ),
    h("div", { class: "sound-filters", id: "soundFilters" }),
    h(
      "section",
      { class: "kit-section", "aria-label": "Built for this session" },
      h(
        "div",
        { class: "kit-head" },
        h(
          "div",
          { class: "kit-titles" },
          h("h2", { class: "kit-title", text: "Built for this session" }),
          h("p", { class: "kit-sub", id: "kitSub" }),
        ),
        h(
          "button",
          { type: "button", class: "btn btn--small", dataset: { act: "new-kit" } },
          ic("sparkles"),
          h("span", { text: "New kit" }),
        ),
      ),
      h("div", { class: "kit", id: "kit" }),
    ),
    h(
      "div",
      { class: "sound-list-head" },
      h("h2", { class: "sound-list-title", id: "soundsTitle" }),
      h("span", { class: "sound-count", id: "soundsCount" }),
      h("span", { class: "composer-gap" }),
      h(
        "button",
        { type: "button", class: "chip", id: "sortChip", dataset: { act: "sort-menu" }, "aria-haspopup": "menu" },
        ic("arrow-up-down"),
        h("span", { text: state.sort }),
      ),
      h(
        "button",
        { type: "button", class: "chip", id: "genMore", dataset: { act: "gen-more" } },
        ic("sparkles"),
        h("span", { text: "Generate 4 more" }),
      ),
    ),
    h("div", { class: "sound-list", id: "soundsList", role: "list", "aria-label": "Sounds" }),
  );
  renderSoundFilters();
  renderKit();
  renderSoundsList();
}

function filterChip(which, label) {
  const value = state.filters[which];
  const shown = value ? (which === "inst" ? INSTR[value].label : value) : label;
  return h(
    "button",
    {
      type: "button",
      class: ["chip", value && "is-on"],
      dataset: { act: "filter-menu", filter: which },
      "aria-haspopup": "menu",
    },
    h("span", { text: shown }),
    ic("chevron-down"),
  );
}

function renderSoundFilters() {
  const box = document.getElementById("soundFilters");
  if (!box) return;
  const key = state.key ? keyLabel(state.key) : "—";
  fill(
    box,
    h(
      "div",
      { class: "seg", role: "radiogroup", "aria-label": "Type" },
      Object.entries(TYPE_LABEL).map(([v, label]) =>
        h("button", {
          type: "button",
          class: "seg-btn",
          role: "radio",
          "aria-checked": String(state.soundsType === v),
          dataset: { act: "sound-type", v },
          text: label,
        }),
      ),
    ),
    filterChip("inst", "Instrument"),
    filterChip("genre", "Genre"),
    filterChip("mood", "Mood"),
    h("span", { class: "composer-gap" }),
    h(
      "button",
      {
        type: "button",
        class: ["chip", "link-chip", state.linkKey && "is-on"],
        dataset: { act: "link-key" },
        "aria-pressed": String(state.linkKey),
        title: state.linkKey
          ? "Sounds follow your session key. Click to use each sound’s own key."
          : "Click to match sounds to your session key",
      },
      ic(state.linkKey ? "link" : "unlink-2"),
      h("span", { text: key }),
    ),
    h(
      "button",
      {
        type: "button",
        class: ["chip", "link-chip", state.linkTempo && "is-on"],
        dataset: { act: "link-tempo" },
        "aria-pressed": String(state.linkTempo),
        title: state.linkTempo
          ? "Sounds follow your DAW tempo. Click to use each sound’s own tempo."
          : "Click to match sounds to your DAW tempo",
      },
      ic(state.linkTempo ? "link" : "unlink-2"),
      h("span", { text: `${tempoKnown() ? fmtTempo(state.ctx.tempo) : "—"} BPM` }),
    ),
  );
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
  if (a.skeleton)
    return h(
      "div",
      { class: "kit-card is-skeleton", "aria-hidden": "true" },
      h("span", { class: "skel skel--tile" }),
      h("span", { class: "skel" }),
      h("span", { class: "skel skel--short" }),
    );
  const playing = state.playingId === a.id;
  const fam = INSTR[a.inst];
  return h(
    "div",
    {
      class: ["kit-card", playing && "is-playing", dragPreparing([a.id]) && "is-preparing"],
      dataset: { act: "play", id: a.id, drag: "1" },
      role: "button",
      tabindex: 0,
      title: "Click to preview · drag into your DAW",
    },
    h(
      "span",
      { class: "tile kit-tile", dataset: { hue: a.hue || "graphite" } },
      h("span", { class: "kit-icon" }, ic(a.icon || "audio-lines")),
      h("span", { class: "kit-play" }, ic(playing ? "pause" : "play")),
    ),
    h("span", { class: "kit-name", text: a.name }),
    h("span", { class: "kit-meta", text: `${(fam && fam.label) || "Sound"} · ${barsLabel(a.bars || KIT_BARS)}` }),
    waveHTML(a, 48),
  );
}

function renderKit() {
  const sub = document.getElementById("kitSub");
  if (sub) fill(sub, kitSub());
  const box = document.getElementById("kit");
  if (!box) return;
  const kit = state.kit.map(getA).filter(Boolean);
  if (!kit.length) {
    const sel = getA(state.selSession);
    fill(
      box,
      h(
        "button",
        { type: "button", class: "kit-empty", dataset: { act: "new-kit" } },
        h("span", { class: "tile tile--lg", dataset: { hue: "graphite" } }, ic("blocks")),
        h("span", { class: "kit-empty-title", text: "Build a kit" }),
        h("span", {
          class: "kit-empty-line",
          text: `Drums, bass, keys and texture that fit ${sel ? sel.name || fileName(sel) : "your session"}`,
        }),
      ),
    );
    return;
  }
  fill(box, kit.map(kitCard));
  hydrateThumbs(box);
}
