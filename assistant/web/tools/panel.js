/* --- Opening a tool --- */

function openTool(cardId, inputAssetId) {
  const card = toolById(cardId);
  if (!card) return;
  if (opensKindra(card)) {
    if (card.role === "kindra") {
      state.kindraView = null;
      setTab("kindra");
    } else {
      openKindraTrain(card.role.slice(6), inputAssetId);
    }
    return;
  }
  state.toolOpen = card.id;
  // A registry older than a minute is read again; the form follows it.
  if (registryReady())
    registry().then(
      () => redrawTool(card.id),
      () => {},
    );
  const form = toolForm(card.id);
  if (inputAssetId && getA(inputAssetId)) form.pendingInput = inputAssetId;
  if (state.tab === "tools") renderTools();
  else setTab("tools");
  const col = document.getElementById("tpIn");
  if (col) col.scrollTop = 0;
}

function setToolInput(cardId, field, assetId) {
  if (!toolById(cardId) || !getA(assetId)) return;
  toolForm(cardId).files[field] = assetId;
  redrawTool(cardId);
}

function redrawTool(cardId) {
  if (state.toolOpen !== cardId || state.tab !== "tools") return;
  const card = toolById(cardId);
  const tpIn = document.getElementById("tpIn");
  const tpOut = document.getElementById("tpOut");
  if (!tpIn || !tpOut) {
    renderTools();
    return;
  }
  const top = tpIn.scrollTop;
  fill(tpIn, renderToolIn(card));
  tpIn.scrollTop = top;
  fill(tpOut, renderToolOut(card));
}

/* --- The panel --- */

function modChips(mods) {
  return (mods || []).map((m) =>
    h(
      "span",
      { class: "chip chip--mod" },
      ic((MOD[m] && MOD[m].icon) || "file"),
      h("span", { text: (MOD[m] && MOD[m].label) || m }),
    ),
  );
}

function renderToolPanel(card) {
  return h(
    "div",
    { class: "tp" },
    h(
      "div",
      { class: "tp-bar" },
      panelBackButton("tool-back", "All tools"),
      h(
        "button",
        { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "tool-ask", tool: card.id } },
        ic("message-square-more"),
        h("span", { text: "Ask Quillmate instead" }),
      ),
    ),
    h(
      "div",
      { class: "tp-head" },
      h("span", { class: "tile tile--lg", dataset: { hue: card.hue } }, ic(card.icon)),
      h(
        "div",
        { class: "tp-title" },
        h("h2", { class: "tp-name" }, card.name, card.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null),
        h("p", { class: "tp-desc", text: card.desc }),
        h("div", { class: "tp-mods" }, modChips(card.in), ic("arrow-right"), modChips(card.out)),
      ),
    ),
    h(
      "div",
      { class: "tp-cols" },
      h("div", { class: "tp-in", id: "tpIn" }, renderToolIn(card)),
      h("div", { class: "tp-out", id: "tpOut" }, renderToolOut(card)),
    ),
  );
}

// The row and the fields of an open card; null without a binding.
function toolSetup(card) {
  const binding = bindCard(card);
  if (!binding) return null;
  const row = rowFor(binding, toolForm(card.id).version);
  return row ? { binding, row, fields: schemaFields(row.schema) } : null;
}

function loadToolRegistry(cardId) {
  if (toolsRegistry.loading) return;
  toolsRegistry.loading = true;
  registry()
    .then(
      () => {
        toolsRegistry.error = "";
      },
      (e) => {
        toolsRegistry.error = errorSentence(e);
      },
    )
    .then(() => {
      toolsRegistry.loading = false;
      redrawTool(cardId);
    });
}

// A file field takes the offered asset once, else keeps its asset, else the
// selected session item or the first one that fits.
function fillFileFields(form, fields) {
  for (const f of fields) {
    if (f.type !== "file") continue;
    const offered = form.pendingInput && getA(form.pendingInput);
    if (offered && kindMatches(offered, f.accept)) {
      form.files[f.name] = offered.id;
      form.pendingInput = null;
    }
    if (form.files[f.name] && getA(form.files[f.name])) continue;
    const sel = state.selSession && state.session.includes(state.selSession) ? getA(state.selSession) : null;
    const pick =
      sel && kindMatches(sel, f.accept) ? sel : state.session.map(getA).find((a) => kindMatches(a, f.accept));
    if (pick) form.files[f.name] = pick.id;
  }
}

const mib = (bytes) => Math.round(Number(bytes) / 1048576);

function fieldHead(label, note) {
  return h(
    "div",
    { class: "field-head" },
    h("span", { class: "field-label", text: label }),
    note ? h("span", { class: "field-note", text: note }) : null,
  );
}

// A file slot: a filled slot or a button to pick, both taking drops.
function slotEl({ label, required, asset, mod, act, data, limits }) {
  const drop = { ...data, mod };
  const head = fieldHead(label, asset ? (required ? null : "Optional") : "Drop or pick");
  let body;
  if (asset) {
    const meta = asset.uploadError || (asset.uploading ? "Uploading…" : sessionMeta(asset));
    body = h(
      "div",
      { class: "slot is-filled", dataset: drop },
      h(
        "span",
        { class: "tile tile--sm", dataset: { hue: asset.hue || "graphite" } },
        ic(asset.icon || (MOD[mod] && MOD[mod].icon) || "file"),
      ),
      h(
        "span",
        { class: "slot-text" },
        h("span", { class: "slot-name", text: asset.name || fileName(asset) }),
        h("span", { class: ["slot-meta", asset.uploadError && "is-error"], text: meta }),
      ),
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { ...drop, act }, text: "Change" }),
    );
  } else {
    body = h(
      "button",
      { type: "button", class: "slot", dataset: { ...drop, act } },
      h("span", { class: "slot-name", text: `Drop ${modWord(mod)} here` }),
      h("span", { class: "slot-meta", text: "or pick from your session" }),
    );
  }
  return h("div", { class: "field" }, head, limits ? h("p", { class: "field-note", text: limits }) : null, body);
}

function fileLimits(file) {
  const bytes = Number(file && file.max_bytes);
  if (!(bytes > 0)) return "";
  const secs = Number(file.max_duration_sec);
  return `Up to ${mib(bytes)} MB${secs > 0 ? `, ${fmtDur(secs)}` : ""}`;
}

function ctxReadout(on) {
  return h(
    "span",
    { class: "ctx-readout" },
    on ? ic("link-2") : null,
    h("span", { text: tempoKnown() ? `${fmtTempo(state.ctx.tempo)} BPM` : "—" }),
    h("span", { text: keyLabel(state.key) }),
  );
}

function switchEl(label, on, dataset) {
  return h(
    "button",
    { type: "button", class: "switch", role: "switch", "aria-checked": String(!!on), dataset },
    h("span", { class: "switch-knob" }),
    h("span", { text: label }),
  );
}

const optionLabel = (o) => asWritten(titleCase(String(o).replace(/_/g, " ")));

function optionRow(card, form, f) {
  const v = form.values[f.name];
  const data = { tool: card.id, field: f.name };
  let control;
  if (f.type === "bool") {
    control = switchEl("", v === undefined ? !!f.default : !!v, { ...data, act: "tool-field-bool" });
  } else if (f.type === "enum" && f.options.length <= 4) {
    const cur = v === undefined ? f.default : v;
    control = h(
      "div",
      { class: "seg seg--small" },
      f.options.map((o) =>
        h("button", {
          type: "button",
          class: "seg-btn",
          "aria-pressed": String(String(o) === String(cur)),
          dataset: { ...data, act: "tool-field-enum", v: String(o) },
          text: optionLabel(o),
        }),
      ),
    );
  } else if (f.type === "enum") {
    const cur = v === undefined ? f.default : v;
    control = h(
      "button",
      { type: "button", class: "btn btn--small", dataset: { ...data, act: "tool-field-menu" } },
      h("span", { text: cur === undefined || cur === null || cur === "" ? "Choose" : optionLabel(cur) }),
      ic("chevron-down"),
    );
  } else if (f.type === "number" && TAKES_NAMES.has(f.name)) {
    const n = Math.min(3, f.max || 3);
    const cur = v === undefined ? f.default : v;
    return h(
      "div",
      { class: "opt-row" },
      h("span", { class: "field-label", text: "Takes" }),
      h(
        "div",
        { class: "seg seg--small" },
        Array.from({ length: n }, (x, i) =>
          h("button", {
            type: "button",
            class: "seg-btn",
            "aria-pressed": String(Number(cur) === i + 1),
            dataset: { ...data, act: "tool-field-enum", v: String(i + 1) },
            text: String(i + 1),
          }),
        ),
      ),
    );
  } else if (f.type === "number") {
    control = h("input", {
      type: "number",
      class: "input input--num",
      min: f.min,
      max: f.max,
      step: f.integer ? 1 : "any",
      placeholder: f.default === undefined ? "" : String(f.default),
      value: v === undefined ? "" : String(v),
      dataset: { ...data, toolField: f.name },
      "aria-label": f.label,
    });
  } else if (f.type === "multi") {
    const list = Array.isArray(v) ? v : Array.isArray(f.default) ? f.default : [];
    control = h(
      "div",
      { class: "chips" },
      f.options.map((o) =>
        h("button", {
          type: "button",
          class: "chip",
          "aria-pressed": String(list.includes(o)),
          dataset: { ...data, act: "tool-field-multi", v: String(o) },
          text: optionLabel(o),
        }),
      ),
    );
  } else {
    control = h("input", {
      type: "text",
      class: "input",
      placeholder: f.description.slice(0, 60),
      value: Array.isArray(v) ? v.join(", ") : v === undefined ? "" : String(v),
      dataset: { ...data, toolField: f.name },
      "aria-label": f.label,
    });
  }
  return h("div", { class: "opt-row" }, h("span", { class: "field-label", text: f.label }), control);
}
