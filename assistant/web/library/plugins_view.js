/* --- Plugins view --- */

function dawStrip() {
  const n = slotState.list.length;
  return h(
    "section",
    { class: "daw-strip", "aria-label": "In your DAW" },
    h(
      "div",
      { class: "daw-strip-head" },
      h("h2", { class: "daw-strip-title", text: "In your DAW" }),
      h("span", { class: "daw-strip-count", text: `${n} Orquilo ${n === 1 ? "slot" : "slots"} on your tracks` }),
    ),
    n
      ? h(
          "div",
          { class: "daw-chips" },
          slotState.list.map((s) => {
            const pending = slotState.pending[s.id];
            const dot = h("span", { class: "daw-dot" });
            dot.style.background = slotColour(s);
            let what;
            if (pending) what = h("span", { class: "daw-what", text: `Loading ${pending.name}…` });
            else if (s.pluginId) {
              what = h(
                "span",
                { class: "daw-what" },
                ic(s.kind === "instrument" ? "piano" : "sliders-horizontal"),
                h("span", { text: textOf(s.pluginName) || textOf(s.pluginId) }),
              );
            } else what = h("span", { class: "daw-what is-empty", text: `${slotHost(s.kind)} · empty` });
            return h("div", { class: "daw-chip" }, dot, h("span", { class: "daw-track", text: slotTrack(s) }), what);
          }),
        )
      : h(
          "p",
          { class: "daw-hint" },
          richText([
            "Put ",
            { b: "Orquilo FX" },
            " on an audio track, or ",
            { b: "Orquilo Instrument" },
            " on a MIDI track, and it shows up here. Then load any plugin below straight onto that track.",
          ]),
        ),
  );
}

function renameField(row, previous) {
  const input = h("input", {
    type: "text",
    id: "plugRename",
    class: "plug-rename",
    maxlength: RENAME_MAX,
    "aria-label": `New name for ${row.name}`,
    autocomplete: "off",
    spellcheck: "false",
  });
  input.value = previous ? previous.value : row.name;
  input.addEventListener("keydown", (e) => {
    if (e.isComposing) return;
    if (e.key === "Enter" || e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      commitPluginRename(input, e.key === "Enter");
    }
  });
  input.addEventListener("blur", () => commitPluginRename(input, true));
  return input;
}

function plugCard(row, previousField) {
  const mine = isMine(row);
  const tracks = tracksOf(row.id);
  const loading = pendingFor(row.id);
  const renaming = pluginsState.renaming === row.id;
  return h(
    "article",
    { class: "plug-card", dataset: { id: row.id }, "aria-label": row.name },
    h(
      "div",
      { class: "plug-thumb" },
      plugThumb(row),
      h("button", {
        type: "button",
        class: "btn btn--small plug-load",
        dataset: { act: "plugin-send", id: row.id },
        disabled: loading,
        text: loading ? "Loading…" : "Load",
      }),
    ),
    h(
      "div",
      { class: "plug-body" },
      h(
        "div",
        { class: "plug-head" },
        renaming ? renameField(row, previousField) : h("h3", { class: "plug-name", text: row.name }),
        h(
          "button",
          {
            type: "button",
            class: "icon-btn",
            dataset: { act: "plugin-more", id: row.id },
            "aria-haspopup": "menu",
            "aria-label": `More options for ${row.name}`,
          },
          ic("ellipsis"),
        ),
      ),
      h("p", { class: "plug-summary", text: row.summary || "No description yet." }),
      h(
        "div",
        { class: "plug-foot" },
        h("span", { text: row.kind === "instrument" ? "Instrument" : "Effect" }),
        mine ? null : h("span", { text: `by ${row.author || "someone else"}` }),
        tracks.length ? h("span", { class: "plug-on", text: `On ${tracks.join(", ")}` }) : null,
      ),
    ),
  );
}

// The shell's entry: starts the slot polling and the synced-package checks,
// and the first load, which draws the view as it goes.
function renderPlugins() {
  startSlotPolling();
  startLocalTicker();
  if (!pluginsState.items && !pluginsState.loading && !pluginsState.error && state.screen === "app") loadPlugins();
  else drawPlugins();
}

function drawPlugins() {
  const view = document.getElementById("viewPlugins");
  if (!view) return;
  const top = view.scrollTop;
  const previousField = document.getElementById("plugRename");
  if (previousField) previousField.dataset.done = "1"; // a redraw, not an end of the rename
  const items = pluginsState.items || [];
  const seg = h(
    "div",
    { class: "seg", role: "group", "aria-label": "Plugins" },
    [
      ["mine", `Your Plugins${pluginsState.items ? ` (${items.length})` : ""}`],
      ["all", "All Plugins"],
    ].map(([v, label]) =>
      h("button", {
        type: "button",
        class: "seg-btn",
        "aria-pressed": String(pluginsState.seg === v),
        dataset: { act: "plugins-seg", v },
        text: label,
      }),
    ),
  );
  let body;
  if (pluginsState.seg === "all") {
    body = h(
      "div",
      { class: "soon" },
      h("span", { class: "soon-badge", text: "Coming soon" }),
      h("h2", { class: "empty-title", text: "All Plugins" }),
      h("p", {
        class: "empty-line",
        text: "Effects and instruments made by the Orquilo community. Audition any of them on your track and load it in one click.",
      }),
      h("button", {
        type: "button",
        class: "btn btn--small",
        dataset: { act: "plugins-seg", v: "mine" },
        text: "Back to your plugins",
      }),
    );
  } else {
    const effects = items.filter((r) => r.kind !== "instrument");
    const instruments = items.filter((r) => r.kind === "instrument");
    const section = (title, list) =>
      list.length
        ? h(
            "section",
            { class: "plug-section", "aria-label": title },
            h("h2", { class: "plug-section-title", text: `${title} · ${list.length}` }),
            h(
              "div",
              { class: "plug-grid" },
              list.map((r) => plugCard(r, pluginsState.renaming === r.id ? previousField : null)),
            ),
          )
        : null;
    let state0 = null;
    if (!pluginsState.items && pluginsState.loading)
      state0 = h("p", { class: "lib-foot", text: "Loading your plugins…" });
    else if (pluginsState.error) {
      state0 = h(
        "div",
        { class: "plug-error", role: "alert" },
        h("p", { class: "empty-title", text: "Couldn’t load your plugins" }),
        h("p", { class: "empty-line", text: pluginsState.error }),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "plugins-reload" }, text: "Try again" }),
      );
    } else if (pluginsState.items && !items.length) {
      state0 = h("p", {
        class: "empty-line plug-none",
        text: "No plugins yet. Ask Quillmate for one — “a warm tape saturation effect” or “a soft pad synth”.",
      });
    }
    body = [
      h(
        "div",
        { class: "plug-new" },
        h(
          "button",
          { type: "button", class: "btn btn--small", dataset: { act: "plugin-new", kind: "effect" } },
          ic("plus"),
          h("span", { text: "New effect" }),
        ),
        h(
          "button",
          { type: "button", class: "btn btn--small", dataset: { act: "plugin-new", kind: "instrument" } },
          ic("plus"),
          h("span", { text: "New instrument" }),
        ),
      ),
      dawStrip(),
      state0,
      section("Effects", effects),
      section("Instruments", instruments),
    ];
  }
  fill(view, h("div", { class: "view-head" }, h("h1", { class: "view-title", text: "Plugins" }), seg), body);
  placeFaces(view, false);
  view.scrollTop = top;
  // A new rename field takes the focus with its text selected; one drawn
  // again keeps the text and the caret of the one it replaces.
  const field = document.getElementById("plugRename");
  if (!field) return;
  field.focus({ preventScroll: true });
  if (previousField) field.setSelectionRange(previousField.selectionStart, previousField.selectionEnd);
  else field.select();
}
