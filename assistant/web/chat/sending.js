/* --- Sending and runs --- */

function sendPrompt(text) {
  const area = document.getElementById("prompt");
  const own = typeof text !== "string";
  const value = String(own ? (area && area.value) || "" : text).trim();
  if (!value) {
    if (area) area.focus();
    return null;
  }
  if (own && area) {
    area.value = "";
    sizePrompt(area);
  }
  if (!state.thread.length) state.chatTitle = chatTitleOf(value);
  return runAgent(value, state.attachments.slice());
}

function kindraSentence(a) {
  const name = a.name || "";
  if (a.kindraType === "voice") {
    const how = a.cloneId ? ` (vocal_id ${a.cloneId})` : a.modelName ? ` (voice model ${a.modelName})` : "";
    return `Sing with the voice “${name}”${how}.`;
  }
  if (a.kindraType === "instrument") return `Play it on the instrument “${name}” (${a.modelName || name}).`;
  return `Use the artist Kindra “${name}” (kindra_id ${a.kindraId || a.id}).`;
}

function chatHistoryFor(others) {
  const list = others
    .filter((m) => (m.role === "user" ? m.text : m.answer || m.title))
    .slice(-CHAT_HISTORY_SENT)
    .map((m) =>
      m.role === "user" ? { role: "user", content: m.text } : { role: "assistant", content: m.answer || m.title },
    );
  return list;
}

function agentRow(groups) {
  const rows = groups.get("agent") || [];
  const want = tierOf(state.agentMode).model;
  return rows.find((r) => r.model === want) || rows.find((r) => r.model === "standard") || rows[0] || null;
}

function streamStep(m, p) {
  const key = String(p.call_id || p.callId || "");
  let i = m.steps.findIndex((s) => s.callId === key);
  let args = p.arguments;
  if (typeof args === "string") {
    try {
      args = JSON.parse(args);
    } catch (e) {
      args = {};
    }
  }
  if (i < 0) {
    m.steps.push({ callId: key, name: toolDisplayName(p.tool || p.name), sub: inputSummary(args), start: Date.now() });
    i = m.steps.length - 1;
  } else {
    m.steps[i].sub = inputSummary(args);
  }
  m.active = i;
}

function stepOf(m, p) {
  const key = String(p.call_id || p.callId || "");
  return m.steps.find((s) => s.callId === key) || null;
}

function onAgentEvent(m, frame) {
  if (frame.type === "GENERATION_EVENT_TYPE_PARTIAL_TEXT" && typeof frame.textDelta === "string") {
    m.streamed += frame.textDelta;
    return;
  }
  const p = frame.partial;
  if (!isPlainObject(p)) return;
  const tool = p.tool || p.name;
  switch (p.kind) {
    case undefined:
    case null:
    case "":
      if (typeof p.text === "string") m.streamed = p.text;
      return;
    case "plan":
      if (!Array.isArray(p.steps)) return;
      m.plan = p.steps
        .filter((s) => isPlainObject(s) && !s.hidden && !hiddenTool(s.tool))
        .map((s) => String(s.label || toolDisplayName(s.tool)));
      break;
    case "tool_call":
      if (hiddenTool(tool)) return;
      streamStep(m, p);
      updateMsg(m);
      scrollThread();
      return;
    case "tool_progress": {
      const s = stepOf(m, p);
      if (!s) return;
      const pct = Number(p.progress);
      s.progress = [
        p.message ? String(p.message) : "",
        Number.isFinite(pct) && p.progress !== null && p.progress !== undefined ? `${Math.round(pct)}%` : "",
      ]
        .filter(Boolean)
        .join(" · ");
      break;
    }
    case "tool_result": {
      const s = stepOf(m, p);
      if (!s) return;
      s.ms = Number(p.duration_ms) >= 0 ? Number(p.duration_ms) : Date.now() - s.start;
      s.progress = "";
      const failed = p.status === "error" || !!p.error || !!p.friendly_error || p.ok === false;
      s.status = failed ? "error" : "done";
      if (failed) {
        s.sub = String(p.friendly_error || p.error || "failed");
        s.detail = s.sub;
      }
      const out = typeof p.output_text === "string" ? p.output_text : typeof p.output === "string" ? p.output : "";
      if (out) s.out = out.slice(0, STEP_OUT_MAX);
      break;
    }
    case "suggestions": {
      const items = Array.isArray(p.items) ? p.items : Array.isArray(p.suggestions) ? p.suggestions : [];
      m.suggestions = items
        .slice(0, 4)
        .map((s) => (isPlainObject(s) ? s.prompt || s.label : s))
        .filter(Boolean)
        .map(String);
      break;
    }
    case "questions":
      m.questions = p;
      return;
    default:
      return;
  }
  updateMsg(m);
}

function questionsBlock(q) {
  const list = Array.isArray(q && q.questions) ? q.questions.filter(isPlainObject) : [];
  if (!list.length) return null;
  return {
    type: "list",
    label: (q.title && String(q.title)) || "A few details",
    icon: "circle-help",
    rows: list.map((x) => [
      String(x.question || ""),
      Array.isArray(x.options) && x.options.length ? x.options.map(String).join(" · ") : String(x.hint || ""),
    ]),
  };
}

function firstOptions(q) {
  const first = Array.isArray(q && q.questions) ? q.questions.find(isPlainObject) : null;
  return first && Array.isArray(first.options) ? first.options.map(String) : [];
}

async function runAgent(text, atts = [], { workflow } = {}) {
  const others = state.thread.slice();
  const user = { id: newMsgId(), role: "user", atts: atts.slice(), text, time: nowTime() };
  const m = {
    id: newMsgId(),
    role: "agent",
    state: "working",
    title: "On it…",
    answer: "",
    plan: [],
    steps: [],
    active: -1,
    blocks: [],
    followups: [],
    questions: null,
    failed: false,
    retryText: text,
    retryAtts: atts.slice(),
    taskId: null,
    started: Date.now(),
    openStep: -1,
    time: "",
    streamed: "",
    suggestions: [],
  };
  const wasEmpty = !state.thread.length;
  state.thread.push(user, m);
  state.attachments = [];
  renderAtts();
  const threadEl = document.getElementById("thread");
  if (wasEmpty || !threadEl) renderThread();
  else {
    const added = [msgHTML(user), msgHTML(m)];
    threadEl.append(...added);
    for (const el of added) OQOrb.mountOrbs(el);
    scrollThread();
  }
  renderChatTitle();
  try {
    const assets = atts.map(getA).filter(Boolean);
    const files = assets.filter((a) => a.kind !== "kindra");
    const models = assets.filter((a) => a.kind === "kindra");
    const pending = files.filter((a) => !a.fileId);
    let upload = null;
    if (pending.length) {
      upload = { name: "Uploading", sub: plural(pending.length, "file", "files"), start: Date.now() };
      m.steps.push(upload);
      m.active = 0;
      updateMsg(m);
    }
    const tokens = [];
    for (const a of files) tokens.push(fileToken(a, await fileIdOf(a)));
    if (upload) {
      upload.status = "done";
      upload.ms = Date.now() - upload.start;
      updateMsg(m);
    }
    const prompt = [text, tokens.join(" "), models.map(kindraSentence).join(" "), dawContextLine()]
      .filter(Boolean)
      .join("\n\n");
    const projectId = await ensureProject();
    const groups = await registry();
    let row;
    let payload;
    if (workflow) {
      const rows = groups.get("workflow") || [];
      row = rows.find((r) => String(r.model || "").includes("runner")) || rows[0];
      if (!row) throw new Error("Workflows aren’t available right now");
      payload = {
        workflow_id: workflow.id,
        message: text,
        requirements: workflow.requirements,
        answers: workflow.answers,
      };
    } else {
      row = agentRow(groups);
      if (!row) throw new Error("Quillmate isn’t available right now");
      const messages = chatHistoryFor(others);
      messages.push({ role: "user", content: prompt });
      payload = { prompt, messages, studio: { project_id: projectId, enabled: false } };
    }
    let messageId;
    try {
      const asked = await OQ.projects.addMessage(projectId, { role: "user", status: "completed", promptText: text });
      const pendingMsg = await OQ.projects.addMessage(projectId, {
        role: "assistant",
        status: "pending",
        parentMessageId: asked && asked.id,
      });
      messageId = pendingMsg && pendingMsg.id ? pendingMsg.id : undefined;
    } catch (e) {
      // Recording the exchange is best effort; the run goes on without it.
    }
    const output = await OQ.generate({
      toolId: row.id,
      payload,
      projectId,
      messageId,
      onTask: (taskId) => {
        m.taskId = taskId;
      },
      onEvent: (frame) => onAgentEvent(m, frame),
    });
    finishRun(m, output, text);
  } catch (e) {
    Object.assign(m, {
      state: "done",
      failed: true,
      title: errorSentence(e, "Quillmate couldn’t finish this."),
      answer: "",
      blocks: [],
      followups: ["Retry"],
      time: nowTime(),
      totalMs: Date.now() - m.started,
      active: -1,
    });
    updateMsg(m);
    scrollThread();
  }
  return m;
}

function finishRun(m, output, text) {
  const out = isPlainObject(output) ? output : {};
  const { blocks, assets } = blocksFromOutput({ ...out, text: undefined }, { base: text.slice(0, 40) });
  const answer = plainMentions(typeof out.text === "string" && out.text.trim() ? out.text : m.streamed).trim();
  const q = questionsBlock(m.questions);
  if (q) blocks.push(q);
  const meta = metadataOf(out.metadataJson);
  if (Array.isArray(meta.steps) || (isPlainObject(meta.plan) && Array.isArray(meta.plan.steps))) {
    const saved = stepsFromMeta(meta);
    if (Array.isArray(meta.steps)) m.steps = saved.steps;
    if (isPlainObject(meta.plan)) m.plan = saved.plan;
  }
  for (const s of m.steps) if (!s.status) s.status = "done";
  Object.assign(m, {
    state: "done",
    answer,
    title: answerTitle(answer),
    blocks,
    active: -1,
    followups: m.suggestions.length ? m.suggestions : firstOptions(m.questions),
    time: nowTime(),
    totalMs: Date.now() - m.started,
  });
  updateMsg(m);
  scrollThread();
  for (const a of assets) ensurePrepared(a).catch(() => {});
}
