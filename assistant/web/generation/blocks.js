/* --- Result blocks --- */

const BLOCK_ICONS = {
  audio: "audio-lines",
  midi: "keyboard-music",
  stems: "layers",
  oqplugin: "sliders-vertical",
  files: "file",
  text: "file-text",
  code: "code-xml",
  image: "image",
  video: "clapperboard",
  report: "file-text",
  list: "list",
};

// A chip that drags all the ids at once.
function dragAll(ids, label) {
  const list = (ids || []).filter(Boolean);
  return h(
    "button",
    {
      type: "button",
      class: ["drag-chip", dragPreparing(list) && "is-preparing"],
      dataset: { drag: "1", ids: list.join(",") },
      title: "Drag into your DAW",
    },
    ic("grip-vertical"),
    h("span", { text: label }),
  );
}

// A stem is shown by its part ("Drums"); anything else by its name.
function rowName(a) {
  return (a.isStem && a.stemName) || a.name || fileName(a);
}

function playButton(a) {
  const playing = state.playingId === a.id;
  return h(
    "button",
    {
      type: "button",
      class: "play-btn",
      dataset: { act: "play", id: a.id },
      "aria-label": `${playing ? "Pause" : "Play"} ${rowName(a)}`,
    },
    ic(playing ? "pause" : "play"),
  );
}

// One result row: grip, play, name and meta line, waveform (or MIDI roll).
function resRow(id) {
  const a = getA(id);
  if (!a) return null;
  return h(
    "div",
    {
      class: [
        "res-row",
        state.sel === id && "is-selected",
        state.playingId === id && "is-playing",
        dragPreparing([id]) && "is-preparing",
      ],
      dataset: { act: "row", id, drag: "1" },
    },
    h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")),
    playButton(a),
    h(
      "span",
      { class: "res-main" },
      h("span", { class: "res-name", text: rowName(a) }),
      h("span", { class: "res-meta", text: metaLine(a) }),
    ),
    a.kind === "midi" ? rollHTML(a) : waveHTML(a, 72),
  );
}

function thumbTile(a) {
  const video = a.kind === "video";
  const thumb = video ? a.coverBlobHash : a.blobHash;
  const art = h("span", { class: "thumb-art", dataset: { thumb: thumb || null } });
  art.style.background = artStyle(a.seed || a.id);
  const size = video
    ? a.dur
      ? fmtDur(a.dur)
      : ""
    : a.size
      ? `${Math.max(1, Math.round(Number(a.size) / 1024))} KB`
      : "";
  return h(
    "div",
    { class: ["thumb", dragPreparing([a.id]) && "is-preparing"], dataset: { drag: "1", id: a.id } },
    art,
    video
      ? h(
          "button",
          {
            type: "button",
            class: "thumb-play",
            dataset: { act: "play", id: a.id },
            "aria-label": `Play ${a.name || fileName(a)}`,
          },
          ic("play"),
        )
      : null,
    h("span", { class: "thumb-badge", text: video ? "MP4" : "PNG" }),
    h("span", { class: "thumb-name", text: a.name || fileName(a) }),
    size ? h("span", { class: "thumb-size", text: size }) : null,
  );
}

function fileTile(a) {
  const ext = String(a.ext || "txt").toUpperCase();
  const code = ["js", "json", "html"].includes(String(a.ext || "").toLowerCase());
  return h(
    "div",
    { class: ["file-row", dragPreparing([a.id]) && "is-preparing"], dataset: { drag: "1", id: a.id } },
    h("span", { class: "tile tile--sm", dataset: { hue: a.hue || "rose" } }, ic(code ? "code-xml" : "file-text")),
    h(
      "span",
      { class: "res-main" },
      h("span", { class: "res-name", text: fileName(a) }),
      h("span", { class: "res-meta", text: `${ext} file · drag it into a folder or your DAW` }),
    ),
    h("button", { type: "button", class: "drag-chip", dataset: { drag: "1", id: a.id }, text: ext }),
  );
}

function packageCard(a) {
  const p = a.oqPlugin || {};
  const kind = p.kind === "instrument" ? "Instrument" : "Effect";
  const summary = typeof p.description === "string" ? p.description : typeof p.summary === "string" ? p.summary : "";
  return h(
    "div",
    { class: "pkg-card" },
    httpsUrl(p.thumbnail_url)
      ? h("img", { class: "pkg-thumb", src: p.thumbnail_url, alt: "", draggable: "false" })
      : null,
    h(
      "span",
      { class: "res-main" },
      h("span", { class: "res-name", text: a.name }),
      h("span", { class: "res-meta", text: `${kind} · saved to Your Plugins` }),
      summary ? h("span", { class: "pkg-desc", text: summary }) : null,
    ),
    h("button", {
      type: "button",
      class: "btn btn--small",
      dataset: { act: "chat-plugin-load", id: a.id },
      text: "Load",
    }),
    h("button", {
      type: "button",
      class: "btn btn--small btn--ghost",
      dataset: { act: "chat-plugin-open", id: a.id },
      text: "Open in Plugins",
    }),
  );
}

function stemStrip(ids) {
  return h(
    "div",
    { class: "stem-strip" },
    ids
      .map(getA)
      .filter(Boolean)
      .map((a) => {
        const chip = h(
          "button",
          {
            type: "button",
            class: ["stem-chip", "drag-chip", dragPreparing([a.id]) && "is-preparing"],
            dataset: { act: "play", id: a.id, drag: "1" },
            "aria-label": `Play ${rowName(a)}`,
          },
          h("span", { class: "stem-dot" }),
          h("span", { text: rowName(a) }),
        );
        chip.style.setProperty("--stem", a.color || STEM_COLORS[0]);
        return chip;
      }),
  );
}

function copyChip(body) {
  return h(
    "button",
    { type: "button", class: "chip", dataset: { act: "copy-text", body } },
    ic("copy"),
    h("span", { text: "Copy" }),
  );
}

function labelRows(rows, boldLabel) {
  return h(
    "dl",
    { class: "blk-rows" },
    (rows || []).map(([k, v]) =>
      h("div", { class: "blk-kv" }, h("dt", { class: boldLabel ? "is-bold" : null, text: k }), h("dd", { text: v })),
    ),
  );
}

// One result block as an element: a head (icon, label, tail) and a body.
function blockHTML(block) {
  const b = isPlainObject(block) ? block : {};
  const ids = Array.isArray(b.ids) ? b.ids.filter((id) => getA(id)) : [];
  let icon = BLOCK_ICONS[b.type] || "file";
  let label = b.label || "";
  let tail = null;
  let body;
  switch (b.type) {
    case "audio":
    case "midi":
      if (b.type === "audio" && ids.length > 1) tail = dragAll(ids, `Drag all ${ids.length}`);
      body = ids.map(resRow);
      break;
    case "stems":
      tail = dragAll(ids, `Drag all ${ids.length}`);
      body = b.view === "rows" ? ids.map(resRow) : stemStrip(ids);
      break;
    case "oqplugin":
      body = ids.map((id) => packageCard(getA(id)));
      break;
    case "files":
      body = ids.map((id) => fileTile(getA(id)));
      break;
    case "text":
      tail = copyChip(b.body || "");
      body = h("p", {
        class: ["blk-text", b.clamp && "is-clamped"],
        dataset: { act: b.clamp ? "unclamp" : null },
        text: b.body || "",
      });
      break;
    case "code":
      tail = copyChip(b.body || "");
      body = h("pre", { class: "blk-code" }, h("code", { text: b.body || "" }));
      break;
    case "image":
    case "video":
      body = h(
        "div",
        { class: "thumbs" },
        ids.map((id) => thumbTile(getA(id))),
      );
      break;
    case "report":
    case "list":
      icon = b.icon || (b.type === "report" ? "file-text" : "list");
      if (b.type === "report") label = b.label || "Result";
      body = labelRows(b.rows, b.type === "list");
      break;
    default:
      body = null;
  }
  const el = h(
    "section",
    { class: ["blk", `blk--${b.type || "other"}`], dataset: { block: b.type || "" } },
    h("div", { class: "blk-head" }, ic(icon), h("span", { class: "blk-label", text: label }), tail),
    h("div", { class: "blk-body" }, body),
  );
  hydrateThumbs(el);
  return el;
}

/* ===== End of region: Generation core ===== */
