/* ===== Region: Assistant chat ===== */
// The Quillmate tab: a chat with the account service's agent, which picks
// and chains the service's tools. A message carries the text, file tokens of
// session items, a line per attached Kindra model and the DAW session; the
// run streams its plan, tool calls and progress, and ends with an answer and
// result blocks. Chats are projects with messages in the account; the
// history menu reopens them (loadChat).
//
// For the other regions: attach(id), sendPrompt(text), runAgent(text, atts,
// {workflow: {id, requirements, answers}}), renderAttachments(); the action
// "ask-agent" (data-text) sends a text from anywhere.

const TIERS = [
  { v: "Lite", sub: "Fastest, for quick ideas", model: "flash" },
  { v: "Standard", sub: "Balanced", model: "standard" },
  { v: "Pro", sub: "Deepest reasoning, best results", model: "pro" },
];
const CHAT_HISTORY_SENT = 16;
const CHAT_TITLE_MAX = 34;
const CHAT_PAGE = 100;
const CHAT_PAGES_MAX = 10;
const CHATS_PAGE = 30;
const PROMPT_MAX_PX = 120;
const THREAD_END_PX = 4; // a thread scrolled to within this of its end is read at its end
const STEP_OUT_MAX = 1200;
const SUMMARY_CHIPS_MAX = 8;
const SUMMARY_MAX = 160;
const HIDDEN_TOOL_PREFIXES = ["wait_for", "workflow_", "studio_say", "plan_tasks"];

let chatHistory = null; // {items, cursor, complete} of the open history list
let msgCounter = 0;

const newMsgId = () => `m${++msgCounter}`;
const bareTool = (tool) => String(tool || "").replace(/^v\d+_/, "");

function hiddenTool(tool) {
  const name = bareTool(tool);
  return HIDDEN_TOOL_PREFIXES.some((p) => name.startsWith(p));
}

function wordsTitle(text) {
  return asWritten(
    String(text || "")
      .replace(/[_-]+/g, " ")
      .replace(/\s+/g, " ")
      .trim()
      .toLowerCase()
      .replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase()),
  );
}

function toolDisplayName(tool) {
  if (!tool) return "Working";
  const name = String(tool)
    .replace(/^functions\./, "")
    .replace(/:\d+$/, "");
  if (registryState) {
    for (const rows of registryState.groups.values()) {
      const row = rows.find(
        (r) => `${r.model}_${r.operation || r.name}` === name || (r.operation || r.name) === name || r.id === name,
      );
      if (row && (row.displayName || row.name)) return String(row.displayName || row.name);
    }
  }
  return wordsTitle(bareTool(name));
}

function inputSummary(args) {
  const chips = [];
  for (const [k, v] of Object.entries(isPlainObject(args) ? args : {})) {
    if (k.startsWith("_") || v === null || v === undefined || typeof v === "object") continue;
    const text = String(v);
    if (/^https?:/i.test(text) || /^[0-9a-fA-F-]{20,}$/.test(text)) continue;
    const value = plainMentions(text);
    chips.push(value.length > 60 ? wordsTitle(k) : `${wordsTitle(k)}: ${value}`);
    if (chips.length === SUMMARY_CHIPS_MAX) break;
  }
  return chips.join(" · ").slice(0, SUMMARY_MAX);
}

function keyWord() {
  return state.keyState === "manual" ? "set" : "detected";
}

function playhead(seconds) {
  return Number.isFinite(Number(seconds)) && seconds !== null ? fmtDur(seconds) : "0:00";
}

function dawContextLine() {
  const ctx = state.ctx;
  const parts = [ctx.host && ctx.host !== "Detecting host…" ? ctx.host : ""];
  if (state.modeVideo && !tempoKnown()) {
    parts.push("video mode", ctx.fps ? `${ctx.fps} fps` : "", `playhead ${playhead(ctx.seconds)}`);
  } else {
    parts.push(
      tempoKnown() ? `${fmtTempo(ctx.tempo)} BPM` : "",
      state.key ? `${keyLabel(state.key, true)} (${keyWord()})` : "",
      Array.isArray(ctx.sig) ? `${ctx.sig[0]}/${ctx.sig[1]}` : "",
    );
  }
  parts.push(
    Number(ctx.sampleRate) > 0 ? `${Number(ctx.sampleRate) / 1000} kHz` : "",
    ctx.track && ctx.track.name ? `track “${ctx.track.name}”` : "",
  );
  return `[DAW session: ${parts.filter(Boolean).join(", ")}. Put the tempo and key into generation prompts, pass the tempo to tools that take one, and cut loops to whole bars.]`;
}

function stepsFromMeta(meta) {
  const m = isPlainObject(meta) ? meta : {};
  const planSteps = isPlainObject(m.plan) && Array.isArray(m.plan.steps) ? m.plan.steps : [];
  const plan = planSteps
    .filter((s) => isPlainObject(s) && !s.hidden && !hiddenTool(s.tool))
    .map((s) => String(s.label || toolDisplayName(s.tool)));
  const steps = (Array.isArray(m.steps) ? m.steps : [])
    .filter((s) => isPlainObject(s) && !hiddenTool(s.tool))
    .map((s) => ({
      name: toolDisplayName(s.tool),
      sub: Array.isArray(s.input_chips) ? s.input_chips.map(String).join(" · ") : "",
      ms: Number(s.duration_ms) >= 0 ? Number(s.duration_ms) : undefined,
      status: s.status === "error" || s.error ? "error" : "done",
      detail: s.error ? String(s.error) : "",
      out: typeof s.output_text === "string" ? s.output_text.slice(0, STEP_OUT_MAX) : "",
    }));
  return { plan, steps };
}

// The first sentence of an answer, else its start, else "Done.".
function answerTitle(answer) {
  const m = /^[\s\S]{0,199}?[.!?](?=\s|$)/.exec(answer);
  if (m) return m[0];
  return answer ? answer.slice(0, 120) : "Done.";
}

function chatTitleOf(text) {
  return text.length > CHAT_TITLE_MAX ? `${text.slice(0, 32)}…` : text;
}

function fmtMs(ms) {
  const s = Math.round(Math.max(0, Number(ms) || 0) / 1000);
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}
