/* --- Actions --- */

const kindraOf = (el) => {
  const a = getA(el.dataset.id);
  return a && a.kind === "kindra" ? a : null;
};

function redrawKindraGrids() {
  const grids = document.getElementById("kindraGrids");
  if (grids) fill(grids, renderKindraGrids());
}

Object.assign(ACTIONS, {
  "kindra-open": (el, e) => {
    if (e && e.target instanceof Element && e.target.closest("button") && e.target.closest("button") !== el) return;
    const m = kindraOf(el);
    if (!m) return;
    state.kindraView = m.id;
    renderKindra();
  },
  "kindra-back": () => {
    state.kindraView = null;
    renderKindra();
  },
  "kindra-reload": () => {
    state.kindraLoaded = false;
    state.kindraFailed = false;
    renderKindra();
  },
  "kindra-filter": (el) => {
    state.kindraFilter = ["voice", "instrument", "artist"].includes(el.dataset.f) ? el.dataset.f : "all";
    renderKindra();
  },
  "kindra-save": (el, e) => {
    if (e) e.stopPropagation();
    const m = kindraOf(el);
    if (!m || m.mine) return;
    const saved = !state.kindraSaved.has(m.id);
    if (saved) state.kindraSaved.add(m.id);
    else state.kindraSaved.delete(m.id);
    toast(saved ? `${m.name} saved to your Kindra` : `${m.name} removed from your Kindra`, "heart");
    saveSession();
    renderKindra();
  },
  "kindra-train": (el) => openKindraTrain(el.dataset.type || null),
  "kindra-mode": (el) => {
    const m = kindraOf(el);
    if (!m) return;
    if (!state.kindraMode) state.kindraMode = {};
    state.kindraMode[m.id] = el.dataset.mode;
    redrawKindraRun(m.id);
  },
  "kindra-opt": (el) => {
    const m = kindraOf(el);
    if (!m) return;
    const opts = kindraOpts(m.id);
    const name = el.dataset.opt;
    if (name === "ctx") opts.ctx = !opts.ctx;
    else if (name === "takes" || name === "pitch") opts[name] = numberOrText(String(el.dataset.v));
    redrawKindraRun(m.id);
  },
  "kindra-slot-pick": (el) => {
    const m = kindraOf(el);
    if (!m) return;
    const key = `${m.id}:${el.dataset.mode}`;
    pickAsset(el, el.dataset.mod || "audio", (state.kindraInput || {})[key], (ids) => {
      state.kindraInput = { ...(state.kindraInput || {}), [key]: ids[0] };
      redrawKindraRun(m.id);
    });
  },
  "kindra-run": (el) => runKindra(kindraOf(el)),
  "kindra-sounds": (el) => {
    const m = kindraOf(el);
    if (!m || m.training) return;
    state.soundKindra = m.id;
    setTab("sounds");
  },
  "kindra-agent": (el) => {
    const m = kindraOf(el);
    if (!m || m.training) return;
    if (!state.attachments.includes(m.id)) state.attachments.push(m.id);
    setTab("agent");
    const prompt = document.getElementById("prompt");
    if (prompt) prompt.focus();
    toast(`${m.name} is tagged. Describe what to make.`, "kindra");
  },
  "train-type": (el) => {
    if (!TRAIN_TYPES[el.dataset.type]) return;
    const keepName = !trainDefaultName(state.train.name);
    state.train.type = el.dataset.type;
    if (!keepName) state.train.name = TRAIN_TYPES[state.train.type].name;
    redrawTrain(true);
  },
  "train-add": (el) => {
    const family = TRAIN_TYPES[state.train.type].family;
    pickAsset(
      el,
      "audio",
      null,
      (ids) => {
        for (const id of ids) if (getA(id) && !state.train.recs.includes(id)) state.train.recs.push(id);
        redrawTrain(true);
      },
      { limit: 30, sort: (a, b) => Number(b.inst === family) - Number(a.inst === family) },
    );
  },
  "train-remove": (el) => {
    state.train.recs = state.train.recs.filter((id) => id !== el.dataset.id);
    redrawTrain(true);
  },
  "train-consent": (el) => {
    state.train.consent = !!el.checked;
    redrawTrain(false);
  },
  "train-share": (el) => {
    state.train.share = el.dataset.v === "team" ? "team" : "me";
    redrawTrain(true);
  },
  "train-capture": () => trainCapture(),
  "train-start": () => startTraining(),
});

INPUTS.kindraSearch = (el) => {
  state.kindraQuery = el.value;
  redrawKindraGrids();
};
INPUTS.kindraPrompt = (el) => {
  state.kindraPrompt[el.dataset.key] = el.value;
};
INPUTS.trainName = (el) => {
  state.train.name = el.value.slice(0, 40);
  redrawTrain(false);
};

/* ===== End of region: Style models ===== */
