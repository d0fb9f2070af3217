/* --- Workflows --- */

function renderWorkflows() {
  if (workflowsLoad.error) {
    return h(
      "div",
      { class: "tools-none" },
      h("p", { text: workflowsLoad.error }),
      h("button", { type: "button", class: "btn btn--small", dataset: { act: "wf-reload" }, text: "Try again" }),
    );
  }
  if (!workflowsLoad.loaded) return h("p", { class: "tools-loading", text: "Loading workflows…" });
  const groups = new Map();
  WORKFLOWS.forEach((w, i) => {
    const head = w.heading || "Workflows";
    if (!groups.has(head)) groups.set(head, []);
    groups.get(head).push([w, i]);
  });
  return Array.from(groups, ([head, list]) =>
    h(
      "section",
      { class: "wf-group" },
      h("h3", { class: "tool-cat-title", text: head }),
      h("p", { class: "wf-sub", text: "Quillmate runs every step for you" }),
      h(
        "div",
        { class: "tool-grid" },
        list.map(([w, i]) =>
          h(
            "div",
            { class: "wf-card" },
            h("span", { class: "tool-name", text: w.name }),
            h("span", { class: "tool-desc", text: w.desc }),
            h(
              "span",
              { class: "wf-foot" },
              h("span", { class: "wf-steps", text: `${w.steps} steps` }),
              h("button", { type: "button", class: "btn btn--small", dataset: { act: "wf-run", i }, text: "Run" }),
            ),
          ),
        ),
      ),
    ),
  );
}

function workflowList(out) {
  const meta = metadataOf(out && out.metadataJson);
  if (Array.isArray(meta.workflows)) return meta.workflows;
  try {
    const v = JSON.parse(String((out && out.text) || ""));
    if (Array.isArray(v)) return v;
    if (isPlainObject(v) && Array.isArray(v.workflows)) return v.workflows;
  } catch (e) {
    // Not JSON: no workflows.
  }
  return [];
}

async function loadWorkflows() {
  if (workflowsLoad.running || workflowsLoad.loaded) return;
  workflowsLoad.running = true;
  workflowsLoad.error = "";
  const who = accountKey();
  try {
    const out = await runOp({ operation: "workflow_list" }, {}, { raw: true });
    if (who !== accountKey()) return;
    WORKFLOWS = workflowList(out)
      .filter(isPlainObject)
      .map((w) => ({
        id: w.id,
        name: String(w.name || ""),
        desc: String(w.description || ""),
        steps: Number(w.step_count) || 0,
        heading: String(w.heading || ""),
        requirements: Array.isArray(w.requirements) ? w.requirements : [],
      }));
    workflowsLoad.loaded = true;
    if (!WORKFLOWS.length) workflowsLoad.error = "No workflows are available right now.";
  } catch (e) {
    if (who !== accountKey()) return;
    WORKFLOWS = [];
    workflowsLoad.loaded = false;
    workflowsLoad.error = errorSentence(e, "Couldn’t load workflows.");
  } finally {
    workflowsLoad.running = false;
  }
  if (state.tab === "tools" && state.toolsSeg === "workflows" && !state.toolOpen) renderTools();
}

function forgetWorkflows() {
  WORKFLOWS = [];
  Object.assign(workflowsLoad, { running: false, loaded: false, error: "" });
}

async function runWorkflow(w) {
  const sel = state.selSession && state.session.includes(state.selSession) ? getA(state.selSession) : null;
  const subject = sel || state.session.map(getA).find((a) => a && a.kind === "audio") || null;
  const requirements = {};
  if (subject) {
    try {
      const fileId = await fileIdOf(subject);
      for (const r of w.requirements)
        if (isPlainObject(r) && r.type === "upload" && r.id) requirements[r.id] = { file_id: fileId };
    } catch (e) {
      // The workflow asks for what it misses itself.
    }
  }
  setTab("agent");
  runAgent(`Run “${w.name}”${subject ? ` on ${subject.name}` : ""}`, [], { workflow: { id: w.id, requirements } });
}
