/* --- Actions --- */

function toolOf(el) {
  return toolById(el.dataset.tool) || null;
}

function fieldOf(card, name) {
  const setup = card && toolSetup(card);
  return setup ? setup.fields.find((f) => f.name === name) || null : null;
}

const numberOrText = (v) => (v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : v);

Object.assign(ACTIONS, {
  "tools-seg": (el) => {
    state.toolsSeg = el.dataset.seg === "workflows" ? "workflows" : "tools";
    renderTools();
    if (state.toolsSeg === "workflows") loadWorkflows();
  },
  "cat-jump": (el) => {
    const sec = $$(".tool-cat").find((s) => s.dataset.cat === el.dataset.cat);
    if (sec) sec.scrollIntoView({ behavior: "smooth", block: "start" });
  },
  "tool-open": (el) => openTool(el.dataset.tool),
  "tool-back": () => {
    state.toolOpen = null;
    renderTools();
  },
  "tools-ask": () => {
    const text = state.toolsQuery.trim();
    setTab("agent");
    if (text) runAgent(text, [], {});
  },
  "tool-ask": (el) => {
    const card = toolOf(el);
    if (!card) return;
    const setup = toolSetup(card);
    const form = toolForm(card.id);
    const f = setup && setup.fields.find((x) => x.type === "file" && getA(form.files[x.name]));
    const a = f ? getA(form.files[f.name]) : null;
    if (a && !state.attachments.includes(a.id)) state.attachments.push(a.id);
    setTab("agent");
    const prompt = document.getElementById("prompt");
    if (prompt) {
      prompt.value = `Use ${card.name} on ${a ? a.name : "this"} — `;
      prompt.focus();
    }
  },
  "tool-run": (el) => runTool(toolOf(el)),
  "tool-ctx": (el) => {
    const form = toolForm(el.dataset.tool);
    form.ctx = !form.ctx;
    redrawTool(el.dataset.tool);
  },
  "tool-version": (el) => {
    const card = toolOf(el);
    const binding = card && bindCard(card);
    if (!binding) return;
    const form = toolForm(card.id);
    const cur = rowFor(binding, form.version);
    openMenu(
      el,
      binding.rows.map((r) => ({ v: r.model, label: r.model || r.name || "Model", checked: r === cur })),
      (v) => {
        form.version = v;
        redrawTool(card.id);
      },
    );
  },
  "tool-field-bool": (el) => {
    const card = toolOf(el);
    const f = fieldOf(card, el.dataset.field);
    if (!f) return;
    const form = toolForm(card.id);
    const cur = form.values[f.name] === undefined ? !!f.default : !!form.values[f.name];
    form.values[f.name] = !cur;
    redrawTool(card.id);
  },
  "tool-field-enum": (el) => {
    const card = toolOf(el);
    if (!card) return;
    toolForm(card.id).values[el.dataset.field] = numberOrText(String(el.dataset.v));
    redrawTool(card.id);
  },
  "tool-field-multi": (el) => {
    const card = toolOf(el);
    const f = fieldOf(card, el.dataset.field);
    if (!f) return;
    const form = toolForm(card.id);
    const v = f.options.find((o) => String(o) === el.dataset.v);
    const list = Array.isArray(form.values[f.name]) ? form.values[f.name].slice() : [];
    form.values[f.name] = list.includes(v) ? list.filter((x) => x !== v) : [...list, v];
    redrawTool(card.id);
  },
  "tool-field-menu": (el) => {
    const card = toolOf(el);
    const f = fieldOf(card, el.dataset.field);
    if (!f) return;
    const form = toolForm(card.id);
    const cur = form.values[f.name] === undefined ? f.default : form.values[f.name];
    openMenu(
      el,
      f.options.map((o) => ({ v: String(o), label: optionLabel(o), checked: String(o) === String(cur) })),
      (v) => {
        form.values[f.name] = numberOrText(v);
        redrawTool(card.id);
      },
    );
  },
  "slot-pick": (el) => {
    const card = toolOf(el);
    if (!card) return;
    const field = el.dataset.field;
    pickAsset(el, el.dataset.mod || "audio", toolForm(card.id).files[field], (ids) =>
      setToolInput(card.id, field, ids[0]),
    );
  },
  "wf-reload": () => {
    workflowsLoad.error = "";
    workflowsLoad.loaded = false;
    renderTools();
    loadWorkflows();
  },
  "wf-run": (el) => {
    const w = WORKFLOWS[Number(el.dataset.i)];
    if (w) runWorkflow(w);
  },
});

INPUTS.toolSearch = (el) => {
  state.toolsQuery = el.value;
  redrawToolsBody();
};

INPUTS.toolField = (el) => {
  const card = toolById(el.dataset.tool);
  if (card) toolForm(card.id).values[el.dataset.toolField] = el.value;
};

/* ===== End of region: Tools and workflows ===== */
