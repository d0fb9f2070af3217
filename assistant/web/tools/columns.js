/* --- The panel's input and output columns --- */

function renderToolIn(card) {
  if (!registryReady()) {
    if (toolsRegistry.error) {
      return h(
        "div",
        { class: "tp-note" },
        h("p", { class: "tp-note-title", text: "Couldn’t load tools" }),
        h("p", { text: toolsRegistry.error }),
      );
    }
    loadToolRegistry(card.id);
    return h("p", { class: "tools-loading", text: "Loading the tool…" });
  }
  const setup = toolSetup(card);
  if (!setup) {
    return h(
      "div",
      { class: "tp-note" },
      h("p", { text: "This tool has its own editor on the web. Your session items are in your library there." }),
      h("button", {
        type: "button",
        class: "btn btn--primary",
        dataset: { act: "open-web", url: toolWebUrl(card) },
        text: `Open ${card.name}`,
      }),
    );
  }
  const { binding, row, fields } = setup;
  const form = toolForm(card.id);
  fillFileFields(form, fields);
  const running = (state.toolRuns[card.id] || {}).state === "running";
  const audio = makesAudio(card);
  const parts = [];
  if (binding.rows.length > 1) {
    parts.push(
      h(
        "div",
        { class: "opt-row" },
        h("span", { class: "field-label", text: "Model" }),
        h(
          "button",
          { type: "button", class: "btn btn--small", dataset: { act: "tool-version", tool: card.id } },
          h("span", { text: row.model || row.name || "Model" }),
          ic("chevron-down"),
        ),
      ),
    );
  }
  for (const f of fields.filter((x) => x.type === "file")) {
    parts.push(
      slotEl({
        label: f.label,
        required: f.required,
        asset: getA(form.files[f.name]),
        mod: f.accept,
        act: "slot-pick",
        data: { drop: "tool-slot", tool: card.id, field: f.name },
        limits: fileLimits(f.file),
      }),
    );
  }
  for (const f of fields.filter((x) => x.type === "textarea")) {
    const note = form.ctx && audio && isPromptField(f) ? "Tempo and key included" : f.required ? null : "Optional";
    const area = h("textarea", {
      class: "input input--area",
      rows: 4,
      maxlength: f.maxLength,
      placeholder: card.placeholder || f.description || "Describe what you want…",
      dataset: { tool: card.id, toolField: f.name },
      "aria-label": f.label,
    });
    area.value = form.values[f.name] === undefined ? "" : String(form.values[f.name]);
    parts.push(h("div", { class: "field" }, fieldHead(f.label, note), area));
  }
  const rest = fields.filter((x) => x.type !== "file" && x.type !== "textarea");
  if (audio || rest.length) {
    parts.push(
      h(
        "div",
        { class: "field" },
        fieldHead("Options"),
        audio
          ? h(
              "div",
              { class: "opt-row" },
              switchEl("Match my session", form.ctx, { act: "tool-ctx", tool: card.id }),
              h("span", { class: "field-label", text: "Tempo · key" }),
              ctxReadout(form.ctx),
            )
          : null,
        rest.map((f) => optionRow(card, form, f)),
      ),
    );
  }
  const outs = card.out || [];
  const note = outs.some((m) => ["audio", "stems", "midi", "video"].includes(m))
    ? "Results land on the right. Drag them into your DAW."
    : outs.includes("model")
      ? "Training runs in the cloud. Keep working."
      : "Results show on the right.";
  parts.push(
    h(
      "div",
      { class: "tp-go" },
      h(
        "button",
        {
          type: "button",
          class: "btn btn--primary tp-run",
          disabled: running,
          dataset: { act: "tool-run", tool: card.id },
        },
        running ? [ic("loader-circle", "spin"), h("span", { text: "Working…" })] : h("span", { text: runLabel(card) }),
      ),
      h("p", { class: "field-note", text: note }),
    ),
  );
  return parts;
}

function registryReady() {
  return registryState !== null;
}

function toolWebUrl(card) {
  const u = new URL("/home", WEBSITE + "/");
  u.searchParams.set("panels", "tools");
  u.searchParams.set("tool", card.slug || card.id);
  return u.href;
}

function runLabel(card) {
  if (card.role === "stems") return "Separate stems";
  if (card.cat === "build") return String(card.role || "").startsWith("train:") ? "Start training" : "Build plugin";
  if (card.opensPage) return "Open";
  return VERB[card.cat] || "Run";
}

function renderToolOut(card) {
  const run = state.toolRuns[card.id];
  const outs = card.out || [];
  const head = h(
    "div",
    { class: "tp-out-head" },
    h("span", { class: "field-label", text: "Output" }),
    h("span", { class: "field-note", text: outs.map((m) => (MOD[m] && MOD[m].label) || m).join(" + ") }),
  );
  if (!run) {
    const media = outs.some((m) => ["audio", "stems", "midi", "video", "image"].includes(m));
    return [
      head,
      h(
        "div",
        { class: "out-empty" },
        ic((MOD[outs[0]] && MOD[outs[0]].icon) || "file"),
        h("p", { class: "out-empty-title", text: "Results land here" }),
        h("p", {
          text: media
            ? "Preview them, then drag any of them straight into your DAW."
            : "Copy them, or send them to Quillmate to keep going.",
        }),
      ),
    ];
  }
  if (run.state === "running") return [head, progressCard(run)];
  if (run.state === "error") {
    return [
      head,
      h(
        "div",
        { class: "out-error" },
        h("p", { class: "out-empty-title", text: "Couldn’t finish" }),
        h("p", { text: run.error }),
        h("button", {
          type: "button",
          class: "btn btn--small",
          dataset: { act: "tool-run", tool: card.id },
          text: "Retry",
        }),
      ),
    ];
  }
  if (run.blocks && run.blocks.length) return [head, run.blocks.map(blockHTML)];
  return [
    head,
    h(
      "div",
      { class: "out-empty" },
      h("p", { class: "out-empty-title", text: "Done" }),
      h("p", { text: "The tool finished without a file to show." }),
    ),
  ];
}

function progressCard(run) {
  const bar = h("span", { class: "prog-fill" });
  bar.style.width = `${Math.round(run.p)}%`;
  return h(
    "div",
    { class: "prog-card" },
    h(
      "div",
      { class: "prog-line" },
      h("span", { class: "prog-step", text: run.step }),
      h("span", { class: "prog-pct", text: `${Math.round(run.p)}%` }),
    ),
    h("span", { class: "prog-bar" }, bar),
  );
}

// A progress report that raises the bar (never down, at most 99) and
// replaces the step text.
function raiseProgress(run, pct, text) {
  const n = Number(pct);
  if (Number.isFinite(n)) run.p = Math.max(run.p, Math.min(99, n));
  run.step = text || "Working";
}
