/* --- Grids and cards --- */

// The training type a model shows as: clones and instrument voices apart.
function kindraTrainType(m) {
  if (m.cloneId) return "clone";
  if (m.kindraType === "voice" && m.desc === "Instrument") return "instrument";
  return TRAIN_TYPES[m.kindraType] ? m.kindraType : "voice";
}

function kindraTypeLabel(m) {
  return (KINDRA_TYPES[m.kindraType] || KINDRA_TYPES.voice).label;
}

function kindraArt(m, size) {
  const tt = TRAIN_TYPES[kindraTrainType(m)];
  const art = h(
    "span",
    { class: ["kindra-art", size === "lg" && "kindra-art--lg"], dataset: { hue: tt.hue } },
    ic(tt.icon),
  );
  const cover = httpsUrl(m.coverUrl);
  if (cover) {
    const img = h("img", { class: "kindra-cover", src: cover, alt: "", loading: "lazy", draggable: "false" });
    img.addEventListener("error", () => img.remove());
    art.appendChild(img);
  }
  return art;
}

function kindraMatches(m) {
  if (!m) return false;
  if (state.kindraFilter !== "all" && m.kindraType !== state.kindraFilter) return false;
  const q = state.kindraQuery.trim().toLowerCase();
  return !q || `${m.name} ${m.desc} ${(m.tags || []).join(" ")} ${kindraTypeLabel(m)}`.toLowerCase().includes(q);
}

function trainingLine(t) {
  const p = Math.round((Number(t.p) || 0) * 100);
  if (t.total && t.cur) return `Epoch ${t.cur} of ${t.total} · ${p}%`;
  if (p > 0) return `Training · ${p}%`;
  if (t.stale) return `Stalled · started ${t.started} · never got going`;
  if (/queue|pending/i.test(t.status || "")) return `Queued · started ${t.started || "just now"}`;
  return `Preparing · started ${t.started || "just now"}`;
}

// When a model was trained, said only once it has been: a model still
// training, stalled, queued or failed carries its start time, not that.
function trainedLine(m) {
  return m.trainedOn && !m.training && !m.failed ? `Trained ${m.trainedOn}` : "";
}

function progressBar(p) {
  const fillEl = h("span", { class: "prog-fill" });
  fillEl.style.width = `${Math.round(Math.max(0, Math.min(1, Number(p) || 0)) * 100)}%`;
  return h("span", { class: "prog-bar" }, fillEl);
}

function kindraBadge(m) {
  if (m.mine)
    return h(
      "span",
      { class: "kindra-badge" },
      ic("lock"),
      h("span", { text: m.share === "team" || (m.tags || []).includes("Your team") ? "Your team" : "Only you" }),
    );
  if (m.kindraType === "instrument") return h("span", { class: "kindra-badge", text: "Studio-recorded" });
  return null;
}

function previewButton(m) {
  const playing = state.playingId === m.id;
  return h(
    "button",
    {
      type: "button",
      class: "play-btn",
      dataset: { act: "play", id: m.id },
      "aria-label": `${playing ? "Pause" : "Preview"} ${m.name}`,
    },
    ic(playing ? "pause" : "play"),
  );
}

function kindraCard(m) {
  const tags = (m.tags || []).filter((t) => t !== "Only you" && t !== "Your team");
  const tagLine = tags.length ? tags.join(" · ") : trainedLine(m);
  const saved = state.kindraSaved.has(m.id);
  return h(
    "div",
    { class: "kindra-card", role: "button", tabindex: "0", dataset: { act: "kindra-open", id: m.id } },
    kindraArt(m),
    h(
      "div",
      { class: "kindra-main" },
      h("span", { class: "kindra-name" }, m.name, m.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null),
      h(
        "span",
        { class: "kindra-line" },
        ic(KINDRA_TYPES[m.kindraType] ? KINDRA_TYPES[m.kindraType].icon : "kindra"),
        h("span", { text: `${kindraTypeLabel(m)} · ${m.desc}` }),
      ),
      m.training
        ? h(
            "div",
            { class: "kindra-train" },
            progressBar(m.training.p),
            h("span", { class: "kindra-train-line", text: trainingLine(m.training) }),
          )
        : h("div", { class: "kindra-wave" }, previewButton(m), waveHTML(m, 56)),
      tagLine ? h("span", { class: "kindra-tags", text: tagLine }) : null,
      h(
        "span",
        { class: "kindra-foot" },
        kindraBadge(m),
        m.mine
          ? null
          : h(
              "button",
              {
                type: "button",
                class: ["icon-btn", saved && "is-on"],
                dataset: { act: "kindra-save", id: m.id },
                "aria-label": saved ? "Remove from your Kindra" : "Save to your Kindra",
              },
              ic("heart"),
            ),
      ),
    ),
  );
}

function renderKindra() {
  const view = document.getElementById("viewKindra");
  if (!view) return;
  if (state.screen === "app" && !state.kindraLoaded && !state.kindraFailed && !kindraLoading) loadKindra();
  if (state.kindraView === "train") {
    fill(view, renderTrainView());
    return;
  }
  const m = state.kindraView ? getA(state.kindraView) : null;
  if (m && m.kind === "kindra") {
    fill(view, renderKindraDetail(m));
    return;
  }
  state.kindraView = null;
  const f = (key, label) =>
    h("button", {
      type: "button",
      class: "seg-btn",
      "aria-pressed": String(state.kindraFilter === key),
      dataset: { act: "kindra-filter", f: key },
      text: label,
    });
  fill(
    view,
    h(
      "div",
      { class: "kindra" },
      h(
        "div",
        { class: "kindra-head" },
        h(
          "div",
          { class: "seg" },
          f("all", "All"),
          f("voice", "Voice"),
          f("instrument", "Instrument"),
          f("artist", "Artist"),
        ),
        h(
          "label",
          { class: "search" },
          ic("search"),
          h("input", {
            id: "kindraSearch",
            type: "search",
            value: state.kindraQuery,
            placeholder: "Search voices, instruments and styles",
            autocomplete: "off",
            "aria-label": "Search voices, instruments and styles",
          }),
        ),
        h(
          "button",
          { type: "button", class: "btn btn--primary", dataset: { act: "kindra-train" } },
          ic("plus"),
          h("span", { text: "Train your own Kindra" }),
        ),
      ),
      h("div", { id: "kindraGrids" }, renderKindraGrids()),
    ),
  );
}

function renderKindraGrids() {
  const own = [...state.kindraMine, ...state.kindraLib.filter((id) => state.kindraSaved.has(id))]
    .map(getA)
    .filter(kindraMatches);
  const lib = state.kindraLib.map(getA).filter(kindraMatches);
  const q = state.kindraQuery.trim();
  let explore;
  if (lib.length) explore = h("div", { class: "kindra-grid" }, lib.map(kindraCard));
  else if (q && state.kindraLib.length) {
    explore = h(
      "div",
      { class: "tools-none" },
      h("p", { text: `No Kindra matches “${q}”.` }),
      h("button", { type: "button", class: "link", dataset: { act: "kindra-train" }, text: "Train your own" }),
    );
  } else if (state.kindraFailed) {
    explore = h(
      "div",
      { class: "tools-none" },
      h("p", { text: "Couldn’t load Kindra." }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "kindra-reload" }, text: "Try again" }),
    );
  } else {
    explore = h("p", {
      class: "tools-loading",
      text: state.kindraLoaded ? "No Kindra to explore yet." : "Loading Kindra…",
    });
  }
  return [
    h(
      "section",
      { class: "kindra-sec" },
      h("h3", { class: "tool-cat-title", text: "Your Kindra" }),
      h("p", { class: "wf-sub", text: "Trained by you or saved from Explore. Use them anywhere in Orquilo." }),
      h(
        "div",
        { class: "kindra-grid" },
        h(
          "button",
          { type: "button", class: "kindra-card kindra-new", dataset: { act: "kindra-train" } },
          h("span", { class: "kindra-art", dataset: { hue: "graphite" } }, ic("plus")),
          h(
            "span",
            { class: "kindra-main" },
            h("span", { class: "kindra-name", text: "Train your own" }),
            h("span", { class: "kindra-line", text: "Voice, instrument or artist style" }),
          ),
        ),
        own.map(kindraCard),
      ),
    ),
    h(
      "section",
      { class: "kindra-sec" },
      h(
        "div",
        { class: "kindra-sec-head" },
        h("h3", { class: "tool-cat-title", text: "Explore Kindra" }),
        // A count only of what loaded; beside "Couldn't load" or "Loading" it would read 0.
        lib.length ? h("span", { class: "wf-sub", text: plural(lib.length, "model", "models") }) : null,
      ),
      h("p", { class: "wf-sub", text: "Voices, studio-recorded instruments and artist styles" }),
      explore,
    ),
  ];
}
