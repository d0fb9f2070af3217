/* --- Detail and try-on --- */

function kindraOpts(id) {
  if (!state.kindraOpts[id]) state.kindraOpts[id] = { ctx: true, takes: 2, pitch: 0 };
  return state.kindraOpts[id];
}

function kindraModeOf(m) {
  const modes = (KINDRA_TYPES[m.kindraType] || KINDRA_TYPES.voice).modes.map(([k]) => k);
  if (!state.kindraMode) state.kindraMode = {};
  const cur = state.kindraMode[m.id];
  return modes.includes(cur) ? cur : modes[0];
}

function firstSession(test) {
  return state.session.map(getA).find((a) => a && test(a)) || null;
}

const isVocalTake = (a) => a.kind === "audio" && (a.source === "capture" || a.inst === "vocals");

// The first time a mode is shown its input defaults to the session item
// that suits it best.
function kindraInputOf(m, mode) {
  if (!state.kindraInput) state.kindraInput = {};
  const key = `${m.id}:${mode}`;
  if (!(key in state.kindraInput)) {
    const audio = (a) => a.kind === "audio";
    let pick = null;
    if (mode === "midi") pick = firstSession((a) => a.kind === "midi");
    else if (mode === "melody")
      pick =
        firstSession((a) => audio(a) && /hum/i.test(a.name || "")) || firstSession(isVocalTake) || firstSession(audio);
    else if (mode === "swap") pick = firstSession(isVocalTake) || firstSession(audio);
    else if (mode === "restyle") pick = firstSession((a) => audio(a) && a.inst === "drums") || firstSession(audio);
    state.kindraInput[key] = pick ? pick.id : null;
  }
  return getA(state.kindraInput[key]) || null;
}

function renderKindraDetail(m) {
  const training = !!m.training;
  const saved = state.kindraSaved.has(m.id);
  const line = [m.desc, ...(m.tags || []).filter((t) => t !== "Only you" && t !== "Your team")]
    .filter(Boolean)
    .join(" · ");
  return h(
    "div",
    { class: "tp" },
    h(
      "div",
      { class: "tp-bar" },
      panelBackButton("kindra-back", "All Kindra"),
      h(
        "div",
        { class: "tp-actions" },
        m.mine
          ? null
          : h(
              "button",
              { type: "button", class: "btn btn--small", dataset: { act: "kindra-save", id: m.id } },
              ic("heart"),
              h("span", { text: saved ? "Saved to your Kindra" : "Save to your Kindra" }),
            ),
        h("button", {
          type: "button",
          class: "btn btn--small",
          disabled: training,
          dataset: { act: "kindra-sounds", id: m.id },
          text: "Make sounds with it",
        }),
        h("button", {
          type: "button",
          class: "btn btn--small",
          disabled: training,
          dataset: { act: "kindra-agent", id: m.id },
          text: "Use in Quillmate",
        }),
      ),
    ),
    h(
      "div",
      { class: "tp-head" },
      kindraArt(m, "lg"),
      h(
        "div",
        { class: "tp-title" },
        h(
          "h2",
          { class: "tp-name" },
          m.name,
          h("span", { class: "pill", text: `${kindraTypeLabel(m)} Kindra` }),
          m.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null,
        ),
        h("p", { class: "tp-desc", text: line }),
        h(
          "div",
          { class: "tp-mods" },
          kindraBadge(m),
          m.uses ? h("span", { text: `${m.uses} uses` }) : null,
          trainedLine(m) ? h("span", { text: trainedLine(m) }) : null,
        ),
        training ? null : h("div", { class: "kindra-wave" }, previewButton(m), waveHTML(m, 60)),
      ),
    ),
    h(
      "div",
      { class: "tp-cols" },
      h("div", { class: "tp-in", id: "kindraIn" }, renderKindraIn(m)),
      h("div", { class: "tp-out", id: "kindraOut" }, renderKindraOut(m)),
    ),
  );
}

const SLOT_LABELS = { midi: "MIDI", swap: "Vocal", melody: "Melody or hum", restyle: "Clip" };

function renderKindraIn(m) {
  if (m.training) {
    return h(
      "div",
      { class: "tp-note" },
      h("p", { class: "tp-note-title", text: "Still training" }),
      h("p", { text: `You can try ${m.name} as soon as it’s ready.` }),
    );
  }
  if (m.failed) {
    return h(
      "div",
      { class: "tp-note" },
      h("p", { class: "tp-note-title", text: "This Kindra didn’t train" }),
      h("p", { text: m.desc }),
      h("button", {
        type: "button",
        class: "btn btn--small",
        dataset: { act: "kindra-train", type: kindraTrainType(m) },
        text: "Train again",
      }),
    );
  }
  const mode = kindraModeOf(m);
  const want = KINDRA_MODE_IN[mode];
  const opts = kindraOpts(m.id);
  const key = `${m.id}:${mode}`;
  const running = (state.kindraRuns[m.id] || {}).state === "running";
  const parts = [
    h(
      "div",
      { class: "field" },
      fieldHead("Try it on"),
      h(
        "div",
        { class: "seg" },
        (KINDRA_TYPES[m.kindraType] || KINDRA_TYPES.voice).modes.map(([k, label]) =>
          h("button", {
            type: "button",
            class: "seg-btn",
            "aria-pressed": String(k === mode),
            dataset: { act: "kindra-mode", id: m.id, mode: k },
            text: label,
          }),
        ),
      ),
    ),
  ];
  if (want === "audio" || want === "midi") {
    parts.push(
      slotEl({
        label: `${SLOT_LABELS[mode]} in`,
        required: true,
        asset: kindraInputOf(m, mode),
        mod: want,
        act: "kindra-slot-pick",
        data: { drop: "kindra-slot", id: m.id, mode },
      }),
    );
  } else if (want === "text") {
    const area = h("textarea", {
      id: "kindraPrompt",
      class: "input input--area",
      rows: 5,
      dataset: { key },
      placeholder: mode === "sing" ? "Paste lyrics to sing" : `What should a ${m.name} song be about?`,
    });
    area.value = state.kindraPrompt[key] || "";
    parts.push(
      h(
        "div",
        { class: "field" },
        fieldHead(mode === "sing" ? "Lyrics" : "Describe the song", "Tempo and key included"),
        area,
      ),
    );
  }
  const seg = (name, values, cur) =>
    h(
      "div",
      { class: "seg seg--small" },
      values.map((v) =>
        h("button", {
          type: "button",
          class: "seg-btn",
          "aria-pressed": String(v === cur),
          dataset: { act: "kindra-opt", id: m.id, opt: name, v: String(v) },
          text: name === "pitch" && v > 0 ? `+${v}` : String(v),
        }),
      ),
    );
  const ctxRow = h(
    "div",
    { class: "opt-row" },
    switchEl("Match my session", opts.ctx, { act: "kindra-opt", id: m.id, opt: "ctx" }),
    h("span", { class: "field-label", text: "Tempo · key" }),
    ctxReadout(opts.ctx),
  );
  const takesRow = h(
    "div",
    { class: "opt-row" },
    h("span", { class: "field-label", text: "Takes" }),
    seg("takes", [1, 2, 4], opts.takes),
  );
  const options =
    mode === "swap"
      ? [
          h(
            "div",
            { class: "opt-row" },
            h("span", { class: "field-label", text: "Pitch" }),
            seg("pitch", [-12, 0, 12], opts.pitch),
          ),
          takesRow,
        ]
      : mode === "restyle"
        ? [ctxRow]
        : [ctxRow, takesRow];
  parts.push(h("div", { class: "field" }, fieldHead("Options"), options));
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
          dataset: { act: "kindra-run", id: m.id },
        },
        running
          ? [ic("loader-circle", "spin"), h("span", { text: "Working…" })]
          : h("span", { text: `Generate with ${m.name}` }),
      ),
      h("p", { class: "field-note", text: "Results land on the right. Drag them into your DAW." }),
    ),
  );
  return parts;
}

function renderKindraOut(m) {
  const run = state.kindraRuns[m.id];
  const head = h(
    "div",
    { class: "tp-out-head" },
    h("span", { class: "field-label", text: "Output" }),
    h("span", { class: "field-note", text: "Audio" }),
  );
  if (!run) {
    return [
      head,
      h(
        "div",
        { class: "out-empty" },
        ic("audio-lines"),
        h("p", { class: "out-empty-title", text: "Results land here" }),
        h("p", { text: "Preview them, then drag any of them straight into your DAW." }),
      ),
    ];
  }
  if (run.state === "running") return [head, progressCard(run)];
  return [head, (run.blocks || []).map(blockHTML)];
}

function redrawKindraRun(id) {
  if (state.tab !== "kindra" || state.kindraView !== id) return;
  const m = getA(id);
  const out = document.getElementById("kindraOut");
  const inEl = document.getElementById("kindraIn");
  if (!m || !out || !inEl) return;
  fill(out, renderKindraOut(m));
  fill(inEl, renderKindraIn(m));
}
