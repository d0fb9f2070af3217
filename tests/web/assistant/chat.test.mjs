// The Quillmate chat: runs with their streamed plan, steps, progress, text and
// results; what a message sends; failures and Retry; the chat history and
// reopened chats; and outside text shown as text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { CONTEXT, SIGNED_IN, startAssistantPages } from "../support/assistant_page.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";

let pages;
before(async () => { pages = await startAssistantPages(); });
after(() => pages.close());

const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
const done = (output) => ({ type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output });
const partial = (seq, value) => ({ type: "GENERATION_EVENT_TYPE_PARTIAL", seq, partialOutputJson: JSON.stringify(value) });
const delta = (seq, textDelta) => ({ type: "GENERATION_EVENT_TYPE_PARTIAL_TEXT", seq, textDelta });
const TOOLS = [
  { id: "ag-flash", operation: "agent", model: "flash", inputSchemaJson: "{}" },
  { id: "ag-standard", operation: "agent", model: "standard", inputSchemaJson: "{}" },
  { id: "ag-pro", operation: "agent", model: "pro", inputSchemaJson: "{}" },
  { id: "wf-1", operation: "workflow", model: "workflow-runner-v2", inputSchemaJson: "{}" },
  { id: "gm-v7", operation: "generate_music", model: "v7", name: "Music Maker", inputSchemaJson: "{}" },
];

// A signed-in page on the Quillmate tab with the account service routed;
// generations get "task-1", "task-2", ... and project messages "pm-1", ...
async function chatPage(t, opts = {}) {
  const p = await pages.open(t, { ...opts, natives: { auth_state: SIGNED_IN, ...(opts.natives || {}) } });
  let tasks = 0;
  let msgs = 0;
  p.route("GET /api/v2/tools", { status: 200, body: { tools: TOOLS } });
  p.route("POST /api/projects", () => ({ status: 200, body: { project: { id: "proj-1", name: "Ardour · Vox" } } }));
  p.route("POST /api/generation", () => ({ status: 200, body: { taskId: `task-${++tasks}` } }));
  p.route("POST /api/projects/proj-1/messages", () => ({ status: 200, body: { message: { id: `pm-${++msgs}` } } }));
  await p.eval(() => setTab("agent"));
  return p;
}

const generations = (p) => p.requests.filter((r) => r.method === "POST" && r.path === "/api/generation");
const payloadOf = (r) => JSON.parse(r.body.payloadJson);
const streamOf = (p, task) => p.until(() => p.streams.find((s) => s.path === `/api/generation/${task}/stream`), `${task} stream`);
const send = async (p, s, frame) => p.streamFrame(s.id, "message", JSON.stringify(frame));

// The agent message as drawn: plan, steps (status, name, line, time), the
// working row, summary, answer, block types and chips.
const drawn = (p) => p.eval(() => Array.from(document.querySelectorAll("#thread .msg--agent"), (m) => ({
  plan: Array.from(m.querySelectorAll(".plan-chip"), (c) => c.textContent),
  steps: Array.from(m.querySelectorAll(".steps .step"), (s) => [s.className.replace("step is-", ""),
    s.querySelector(".step-name").textContent, (s.querySelector(".step-sub") || {}).textContent || "",
    s.querySelector(".step-when").textContent, !!s.querySelector("canvas[data-orb]")]),
  working: (m.querySelector(":scope > .step.is-working .step-name") || {}).textContent || null,
  answer: (m.querySelector(".answer") || {}).textContent ?? null,
  final: (m.querySelector(".final-steps") || {}).textContent || null,
  cards: Array.from(m.querySelectorAll(".ans-card .res-name"), (c) => c.textContent),
  blocks: Array.from(m.querySelectorAll(".final .blk"), (b) => b.dataset.block),
  chips: Array.from(m.querySelectorAll(".final .chips .chip, .followups .chip"), (c) => c.textContent),
})));

test("a run: plan, visible steps with progress and errors, streamed text as the answer, results and follow-ups, in order", async (t) => {
  const p = await chatPage(t, { clock: true });
  await p.eval(() => {
    const a = decorate(addAsset({ id: "cap-1", name: "Vox take", kind: "audio", source: "capture", fileId: "f-cap" }));
    state.session = [a.id];
    state.key = { root: 5, mode: "min" };
    attach(a.id);
    const area = document.getElementById("prompt");
    area.value = "  Write a bassline that really locks to my vocal take please  ";
  });
  await p.eval(() => document.getElementById("sendBtn").click());
  const s = await streamOf(p, "task-1");
  assert.deepEqual(await p.eval(() => [document.getElementById("prompt").value, state.chatTitle, state.attachments,
    document.getElementById("chatTitle").textContent]),
  ["", "Write a bassline that really loc…", [], "Write a bassline that really loc…"]);
  assert.deepEqual((await drawn(p))[0].working, "Thinking…");

  await send(p, s, partial(1, { kind: "plan", steps: [{ tool: "generate_music", label: "Write the bass" },
    { tool: "v2_wait_for_task" }, { tool: "separate_stems" }, { tool: "convert", hidden: true }] }));
  await send(p, s, partial(2, { kind: "tool_call", call_id: "c1", tool: "functions.generate_music:3",
    arguments: JSON.stringify({ prompt: "deep sub <@file:f-cap:Vox take>", bpm: 124, _internal: "x", url: "https://x.example/a.wav",
      file: "0123456789abcdef0123-45", lyrics: "la ".repeat(30) }) }));
  await send(p, s, partial(3, { kind: "tool_progress", call_id: "c1", message: "Rendering", progress: 40 }));
  let m = (await drawn(p))[0];
  assert.deepEqual(m.plan, ["Write the bass", "Separate Stems"]);
  assert.deepEqual(m.steps, [["working", "Music Maker", "Prompt: deep sub Vox take · BPM: 124 · Lyrics", "Rendering · 40%", true]]);
  assert.equal(m.working, null);
  await send(p, s, partial(4, { kind: "tool_result", call_id: "c1", duration_ms: 65000, output_text: "ok" }));
  await send(p, s, partial(5, { kind: "tool_call", call_id: "c2", tool: "v7_wait_for_task", arguments: {} }));
  await send(p, s, partial(6, { kind: "tool_call", call_id: "c3", tool: "v5_separate_stems", arguments: { stems: 4 } }));
  await send(p, s, partial(7, { kind: "tool_result", call_id: "c3", duration_ms: 4000, status: "error", friendly_error: "The stems came out silent" }));
  await send(p, s, partial(8, { kind: "tool_call", call_id: "c4", tool: "tempo-key", arguments: {} }));
  await send(p, s, partial(9, { kind: "tool_result", call_id: "c4", duration_ms: 900 }));
  m = (await drawn(p))[0];
  assert.deepEqual(m.steps, [
    ["done", "Music Maker", "Prompt: deep sub Vox take · BPM: 124 · Lyrics", "1m 5s", false],
    ["error", "Separate Stems", "The stems came out silent", "4s", false],
    ["done", "Tempo Key", "", "1s", false],
  ]);
  assert.equal(m.working, "Working…");
  await send(p, s, delta(10, "Here is your bass line. "));
  await send(p, s, delta(11, "It sits under <@file:f-cap:Vox take>."));
  await send(p, s, partial(12, { kind: "suggestions", items: [{ prompt: "Add drums" }, { label: "Make it darker" }, { prompt: "A" },
    { prompt: "B" }, { prompt: "C" }] }));
  await p.tick(3000);
  await send(p, s, done({ assets: [{ fileId: "b1", mimeType: "audio/wav", metadataJson: '{"title":"Sub bass","duration_ms":16000}' },
    { fileId: "b2", mimeType: "audio/wav" }, { fileId: "i1", mimeType: "image/png" }],
  metadataJson: '{"key":"F minor"}' }));
  m = (await drawn(p))[0];
  assert.deepEqual(m, {
    plan: ["Write the bass", "Separate Stems"], steps: [
      ["done", "Music Maker", "Prompt: deep sub Vox take · BPM: 124 · Lyrics", "1m 5s", false],
      ["error", "Separate Stems", "The stems came out silent", "4s", false],
      ["done", "Tempo Key", "", "1s", false],
    ],
    working: null, answer: "Here is your bass line. It sits under Vox take.", final: "3 steps",
    cards: ["Sub bass", "Write a bassline that really locks to my"], blocks: ["report"],
    chips: ["Regenerate", "Separate stems", "Make cover art", "Extend it", "Open on the web", "Add drums", "Make it darker", "A", "B"],
  });
  const msg = await p.eval(() => {
    const a = state.thread[1];
    return { title: a.title, state: a.state, taskId: a.taskId, totalMs: a.totalMs, drag: document.querySelector(".final-head .drag-chip").textContent };
  });
  assert.deepEqual(msg, { title: "Here is your bass line.", state: "done", taskId: "task-1", totalMs: 3000, drag: "Drag all (2)" });
  assert.deepEqual(await p.eval(() => ["f-b1", "f-b2"].map((id) => !!(getA(id).prep || getA(id).prepError))), [true, true],
    "results start their preparation");

  // On the wire: the exchange recorded, then the agent run with its prompt.
  const recorded = p.requests.filter((r) => r.path === "/api/projects/proj-1/messages").map((r) => r.body);
  assert.deepEqual(recorded, [
    { role: "user", status: "completed", promptText: "Write a bassline that really locks to my vocal take please" },
    { role: "assistant", status: "pending", parentMessageId: "pm-1" },
  ]);
  const [g] = generations(p);
  const prompt = "Write a bassline that really locks to my vocal take please\n\n<@file:f-cap:Vox take>\n\n"
    + "[DAW session: Ardour, 124 BPM, F minor (detected), 4/4, 48 kHz, track “Vox”. Put the tempo and key into generation "
    + "prompts, pass the tempo to tools that take one, and cut loops to whole bars.]";
  assert.deepEqual([g.body.toolId, g.body.messageId, payloadOf(g)], ["ag-standard", "pm-2",
    { prompt, messages: [{ role: "user", content: prompt }], studio: { project_id: "proj-1", enabled: false } }]);
});

test("what a message sends: tiers, the last 16 earlier messages, Kindra lines, uploads, a workflow; questions as a list and chips", async (t) => {
  const p = await chatPage(t, { natives: {
    files_upload: () => ({ status: 200, ok: true, body: { item: { id: "up-1", blobHash: "bh" } } }),
  } });
  for (let i = 1; i <= 4; i++) p.task(`task-${i}`, [{ data: done({ text: `Answer ${i}. More.` }) }]);
  p.task("task-2", [{ data: partial(1, { kind: "questions", title: "Before I start", questions: [
    { question: "Which part?", options: ["Verse", "Chorus"] }, { question: "How long?", hint: "In bars" }] }) },
  { data: done({ text: "" }) }]);
  await p.eval(() => {
    state.thread = Array.from({ length: 17 }, (_, i) => (i % 2 === 0
      ? { id: `old-u${i}`, role: "user", text: `user ${i}`, atts: [] }
      : { id: `old-a${i}`, role: "agent", state: "done", title: `title ${i}`, answer: i === 1 ? "" : `answer ${i}`, steps: [], blocks: [] }));
    state.agentMode = "Pro";
    decorate(addAsset({ id: "k-clone", kind: "kindra", kindraType: "voice", name: "Mia", cloneId: "vc-9" }));
    decorate(addAsset({ id: "k-voice", kind: "kindra", kindraType: "voice", name: "Leo", modelName: "leo-rvc" }));
    decorate(addAsset({ id: "k-inst", kind: "kindra", kindraType: "instrument", name: "Cello", modelName: "cello-v1" }));
    decorate(addAsset({ id: "k-art", kind: "kindra", kindraType: "artist", name: "Nova", kindraId: "kin-5" }));
    decorate(addAsset({ id: "imp-1", kind: "audio", name: "Hum: take <1>", path: "/s/hum.wav", source: "file" }));
    renderAgent();
  });
  await p.eval(() => runAgent("Sing it", ["k-clone", "k-voice", "k-inst", "k-art", "imp-1"]));
  const [g1] = generations(p);
  const pay = payloadOf(g1);
  assert.equal(g1.body.toolId, "ag-pro");
  assert.deepEqual(pay.messages.length, 17);
  assert.deepEqual(pay.messages[0], { role: "assistant", content: "title 1" });
  assert.deepEqual(pay.messages[15], { role: "user", content: "user 16" });
  assert.ok(pay.prompt.startsWith("Sing it\n\n<@file:up-1:Hum  take  1 >\n\nSing with the voice “Mia” (vocal_id vc-9). "
    + "Sing with the voice “Leo” (voice model leo-rvc). Play it on the instrument “Cello” (cello-v1). "
    + "Use the artist Kindra “Nova” (kindra_id kin-5).\n\n[DAW session: Ardour, 124 BPM, 4/4"), pay.prompt);
  assert.deepEqual(p.callsOf("files_upload").length, 1, "only the session file is uploaded");
  assert.deepEqual(await p.eval(() => state.thread.at(-1).steps.map((s) => [s.name, s.sub, s.status])), [["Uploading", "1 file", "done"]]);

  // Questions become a list block and the first question's options the chips.
  await p.eval(() => runAgent("Make a song", [], {}));
  const q = await p.eval(() => {
    const m = state.thread.at(-1);
    return { title: m.title, blocks: m.blocks, followups: m.followups };
  });
  assert.deepEqual(q, { title: "Done.", followups: ["Verse", "Chorus"], blocks: [{ type: "list", label: "Before I start",
    icon: "circle-help", rows: [["Which part?", "Verse · Chorus"], ["How long?", "In bars"]] }] });

  await p.eval(() => runAgent("Run my chain", [], { workflow: { id: "wf-77", requirements: { bars: 8 }, answers: ["yes"] } }));
  const g3 = generations(p)[2];
  assert.deepEqual([g3.body.toolId, payloadOf(g3)], ["wf-1",
    { workflow_id: "wf-77", message: "Run my chain", requirements: { bars: 8 }, answers: ["yes"] }]);

  // The tier menu sets the tier and the button's label.
  await p.eval(() => document.getElementById("tierBtn").click());
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".menu-item"),
    (b) => [b.querySelector(".menu-label").textContent, b.querySelector(".menu-sub").textContent, b.getAttribute("aria-checked")])), [
    ["Lite", "Fastest, for quick ideas", "false"], ["Standard", "Balanced", "false"], ["Pro", "Deepest reasoning, best results", "true"]]);
  await p.eval(() => document.querySelector('.menu-item[data-v="Lite"]').click());
  await p.eval(() => runAgent("Quick", []));
  assert.deepEqual([await p.eval(() => document.getElementById("tierBtn").textContent), generations(p)[3].body.toolId], ["Lite", "ag-flash"]);
});

test("titles, names, summaries and the context line", async (t) => {
  const p = await chatPage(t);
  const r = await p.eval(async () => {
    await registry();
    const titles = ["x".repeat(34), "y".repeat(35), "Forty characters of a first message here"].map(chatTitleOf);
    const answers = ["Done here. Next.", "Wow!Really? yes", "e.g. this one", "a".repeat(130), "", `${"b".repeat(210)}. end`]
      .map(answerTitle);
    const names = [undefined, "functions.generate_music:12", "v7_generate_music", "v5_stem_split-pro", "gm-v7", "text_to_speech"]
      .map(toolDisplayName);
    const summaries = [
      { prompt: "warm", bpm: 90, _x: 1, ok: true, n: null, obj: { a: 1 } },
      { a: "https://x/y", b: "deadbeefdeadbeefdeadbeef", c: "<@file:f1:Kick loop>", d: "z".repeat(61) },
      Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`k${i}`, i])),
      { prompt: "p".repeat(58), text: "t".repeat(58), lyrics: "l".repeat(58) },
    ].map(inputSummary);
    const lines = [];
    lines.push(dawContextLine());
    state.keyState = "manual";
    state.key = { root: 10, mode: "maj" };
    lines.push(dawContextLine());
    Object.assign(state.ctx, { hasTempo: false, fps: 25, seconds: 75 });
    state.modeVideo = true;
    lines.push(dawContextLine());
    return { titles, answers, names, summaries, lines: lines.map((l) => l.replace(/\. Put the tempo.*$/, "")) };
  });
  assert.deepEqual(r, {
    titles: ["x".repeat(34), `${"y".repeat(32)}…`, "Forty characters of a first mess…"],
    answers: ["Done here.", "Wow!Really?", "e.g.", "a".repeat(120), "Done.", "b".repeat(120)],
    names: ["Working", "Music Maker", "Music Maker", "Stem Split Pro", "Music Maker", "Text To Speech"],
    summaries: ["Prompt: warm · BPM: 90 · Ok: true", "C: Kick loop · D",
      "K0: 0 · K1: 1 · K2: 2 · K3: 3 · K4: 4 · K5: 5 · K6: 6 · K7: 7",
      `Prompt: ${"p".repeat(58)} · Text: ${"t".repeat(58)} · Lyrics: ${"l".repeat(16)}`],
    lines: ["[DAW session: Ardour, 124 BPM, 4/4, 48 kHz, track “Vox”", "[DAW session: Ardour, 124 BPM, B♭ major (set), 4/4, 48 kHz, track “Vox”",
      "[DAW session: Ardour, video mode, 25 fps, playhead 1:15, 48 kHz, track “Vox”"],
  });
});

test("a failed run keeps its text and attachments; Retry sends them again; the agent missing fails the same way", async (t) => {
  const p = await chatPage(t);
  let fail = true;
  p.route("POST /api/generation", () => (fail ? { status: 503, body: { message: "The agent is resting" } }
    : { status: 200, body: { taskId: "task-9" } }));
  p.task("task-9", [{ data: done({ text: "Back on track." }) }]);
  await p.eval(() => {
    decorate(addAsset({ id: "lib-1", kind: "audio", name: "Drums", fileId: "f-drums", source: "library" }));
    attach("lib-1");
  });
  await p.eval(() => sendPrompt("Make it swing"));
  const failed = await p.eval(() => {
    const m = state.thread[1];
    return [m.state, m.failed, m.title, m.followups, m.retryText, m.retryAtts, document.querySelector(".msg--agent .answer").textContent];
  });
  assert.deepEqual(failed, ["done", true, "The agent is resting", ["Retry"], "Make it swing", ["lib-1"], "The agent is resting"]);
  fail = false;
  await p.eval(() => document.querySelector('.followups [data-text="Retry"]').click());
  await p.until(() => p.eval(() => state.thread.length === 4 && state.thread[3].state === "done"), "the retry");
  const retried = payloadOf(generations(p)[1]);
  assert.ok(retried.prompt.startsWith("Make it swing\n\n<@file:f-drums:Drums>\n\n[DAW session:"), retried.prompt);
  assert.deepEqual(retried.messages.map((m) => m.content.slice(0, 20)), ["Make it swing", "The agent is resting", retried.prompt.slice(0, 20)]);
  assert.deepEqual(await p.eval(() => [state.thread[2].text, state.thread[2].atts, state.thread[3].title]),
    ["Make it swing", ["lib-1"], "Back on track."]);

  p.route("GET /api/v2/tools", { status: 200, body: { tools: [] } });
  const missing = await p.eval(async () => {
    await registry(true);
    const m = await runAgent("Hello", []);
    return [m.title, m.failed];
  });
  assert.deepEqual(missing, ["Quillmate isn’t available right now", true]);
});

const chatMessages = (n, from) => Array.from({ length: n }, (_, i) => {
  const seq = from + i;
  return seq % 2 === 1 ? { role: "MESSAGE_ROLE_USER", sequenceNumber: seq, promptText: `ask ${seq} <@file:f1:Loop>` }
    : { role: "MESSAGE_ROLE_ASSISTANT", sequenceNumber: seq, outputText: `Reply ${seq}. Details.`, status: "MESSAGE_STATUS_COMPLETED" };
});

test("history: chats paged into the menu, older ones on demand; a reopened chat with its steps and results; New chat goes back", async (t) => {
  const p = await chatPage(t);
  p.expectError(/Failed to load resource/);
  p.route("GET /api/projects/recent", (req) => (req.query.cursor === "c2"
    ? { status: 200, body: { projects: [{ id: "p3", name: "Old jam", updatedAt: "2024-01-02T10:00:00Z" }, { id: "p1", title: "Dupe" }] } }
    : { status: 200, body: { items: [{ id: "p1", title: "Night drive", kind: "chat" }, { id: "p2", title: "A song", kind: "song" },
      { id: "p4" }], nextCursor: "c2" } }));
  const last = {
    role: "MESSAGE_ROLE_ASSISTANT", sequenceNumber: 102, outputText: "", status: "MESSAGE_STATUS_FAILED",
    metadataJson: JSON.stringify({
      plan: { steps: [{ tool: "generate_music", label: "Compose" }, { tool: "wait_for_task" }] },
      steps: [
        { tool: "generate_music", input_chips: ["Prompt: calm", "Bpm: 90"], duration_ms: 12000, output_text: "o".repeat(1300),
          asset_refs: [{ file_id: "r1", blob_hash: "bh1", mime: "audio/mpeg", kind: "audio", name: "Calm take", duration_ms: 30000 },
            { file_id: "r2", blob_hash: "bh2", mime: "image/png", kind: "image", name: "Art" }] },
        { tool: "v1_wait_for_task", duration_ms: 5000 },
        { tool: "separate_stems", status: "error", error: "No stems", duration_ms: 3000 },
      ],
    }),
  };
  const pages100 = [chatMessages(100, 1), [chatMessages(1, 101)[0], last]];
  p.route("GET /api/projects/p1/messages", (req) => ({ status: 200,
    body: { messages: req.query.afterSequenceNumber === "100" || req.query.afterSequenceNumber === 100 ? pages100[1] : pages100[0] } }));
  await p.eval(() => {
    state.projectId = "proj-own";
    document.getElementById("chatTitle").click();
  });
  const menu = () => p.eval(() => Array.from(document.querySelectorAll(".menu .menu-item, .menu .menu-head"),
    (b) => [b.querySelector(".menu-label") ? b.querySelector(".menu-label").textContent : b.textContent, b.dataset.v || null]));
  await p.until(async () => (await menu()).length > 0, "the history menu");
  assert.deepEqual(await menu(), [["Your chats", null], ["Night drive", "c:p1"], ["Untitled chat", "c:p4"],
    ["Show older chats", "more"], ["All chats on the web", "web"]]);
  await p.eval(() => document.querySelector('.menu-item[data-v="more"]').click());
  await p.until(async () => (await menu()).some(([l]) => l === "Old jam"), "older chats");
  assert.deepEqual((await menu()).map(([, v]) => v), [null, "c:p1", "c:p4", "c:p3", "web"]);
  assert.deepEqual(p.requests.filter((r) => r.path === "/api/projects/recent").map((r) => [r.query.limit, r.query.cursor]),
    [[30, undefined], [30, "c2"]]);

  await p.eval(() => document.querySelector('.menu-item[data-v="c:p1"]').click());
  await p.until(() => p.eval(() => state.viewingChat === "p1"), "the reopened chat");
  assert.deepEqual(p.requests.filter((r) => r.path === "/api/projects/p1/messages").map((r) => r.query.afterSequenceNumber),
    [undefined, 100]);
  const thread = await p.eval(() => ({
    n: state.thread.length, first: state.thread[0].text, second: [state.thread[1].title, state.thread[1].answer],
    title: document.getElementById("chatTitle").textContent, project: [state.projectId, state.sessionProjectId],
  }));
  assert.deepEqual(thread, { n: 102, first: "ask 1 Loop", second: ["Reply 2.", "Reply 2. Details."], title: "Night drive",
    project: ["p1", "proj-own"] });
  const lastDrawn = (await drawn(p)).at(-1);
  assert.deepEqual(lastDrawn, {
    plan: ["Compose"], steps: [["done", "Music Maker", "Prompt: calm · Bpm: 90", "12s", false], ["error", "Separate Stems", "", "3s", false]],
    working: null, answer: "That run didn’t finish.", final: "2 steps", cards: ["Calm take"], blocks: [],
    chips: ["Regenerate", "Separate stems", "Make cover art", "Extend it", "Open on the web"],
  });
  assert.deepEqual(await p.eval(() => {
    const m = state.thread.at(-1);
    return [m.totalMs, m.steps[0].out.length, m.steps[1].detail, getA(m.blocks[0].ids[0]).coverBlobHash];
  }), [15000, 1200, "No stems", "bh2"]);
  // A step's detail opens and closes.
  await p.eval(() => document.querySelector("#thread .msg--agent:last-child .step-open").click());
  assert.equal(await p.eval(() => document.querySelector("#thread .msg--agent:last-child .step-detail").textContent.length), 1200);

  await p.eval(() => document.querySelector('[data-act="new-chat"]').click());
  assert.deepEqual(await p.eval(() => [state.thread.length, state.projectId, state.viewingChat, state.chatTitle,
    !!document.querySelector(".chat-hero"), document.activeElement.id]), [0, "proj-own", null, "New chat", true, "prompt"]);

  // Failures are toasted; the thread stays.
  p.route("GET /api/projects/recent", { status: 500, body: { message: "History is down" } });
  await p.eval(() => document.getElementById("chatTitle").click());
  await p.until(() => p.eval(() => (Array.from(document.querySelectorAll(".toast"), (e) => e.textContent).filter((x) => !x.startsWith("Signed in as ")).at(-1) || "").startsWith("Couldn’t")), "the toast");
  assert.deepEqual(await p.eval(() => [Array.from(document.querySelectorAll(".toast"), (e) => e.textContent).filter((x) => !x.startsWith("Signed in as ")).at(-1), !!document.querySelector(".menu")]),
    ["Couldn’t load your chats: History is down", false]);
});

test("the composer: @ opens the attach menu, Enter sends and Shift+Enter does not, the send button and the chips", async (t) => {
  const p = await chatPage(t, { viewport: { width: 1100, height: 720 } });
  p.task("task-1", [{ data: done({ text: "Ok." }) }]);
  await p.eval(() => {
    decorate(addAsset({ id: "cap-1", name: "Vox take", kind: "audio", source: "capture", fileId: "f1" }));
    decorate(addAsset({ id: "k1", kind: "kindra", kindraType: "voice", name: "Mia", cloneId: "c" }));
    state.session = ["cap-1"];
    state.kindraMine = ["k1"];
    renderAgent();
  });
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".suggest"), (b) => [b.textContent, b.dataset.id || null])), [
    ["Write a bassline that locks to Vox take", "cap-1"], ["Turn Vox take into a full song", "cap-1"],
    ["Separate Vox take into stems", "cap-1"], ["A riser that lands on the next downbeat", null]]);
  await p.page.click("#prompt");
  await p.page.keyboard.type("hey @");
  const menu = await p.eval(() => [document.getElementById("prompt").value,
    Array.from(document.querySelectorAll(".menu .menu-label, .menu .menu-head"), (e) => e.textContent)]);
  assert.deepEqual(menu, ["hey ", ["From this session", "Vox take", "Kindra", "Mia", "Browse all Kindra…", "Upload a file…", "From your library…"]]);
  await p.eval(() => document.querySelector('.menu-item[data-v="a:k1"]').click());
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#atts .att-chip"), (c) => [c.textContent, c.title])),
    [["Mia · Kindra", "Voice Kindra"]]);
  await p.page.focus("#prompt");
  await p.page.keyboard.type("a@b");
  assert.equal(await p.eval(() => document.getElementById("prompt").value), "hey a@b", "an @ inside a word stays");
  await p.page.keyboard.press("Shift+Enter");
  for (let i = 0; i < 12; i++) await p.page.keyboard.press("Shift+Enter");
  const grown = await p.eval(() => [document.getElementById("prompt").offsetHeight, document.getElementById("sendBtn").classList.contains("is-ready"),
    state.thread.length]);
  assert.deepEqual(grown, [120, true, 0]);
  assert.equal(await p.eval(() => document.querySelector(".ctx-chip").textContent), "124 BPM · — · 4/4");
  await p.emit("context", { ...CONTEXT, tempo: 90, sig: [6, 8] });
  assert.equal(await p.eval(() => document.querySelector(".ctx-chip").textContent), "90 BPM · — · 6/8");
  await p.emit("context", { ...CONTEXT });
  await p.page.keyboard.press("Enter");
  await p.until(() => p.eval(() => state.thread.length === 2 && state.thread[1].state === "done"), "the run");
  assert.deepEqual(await p.eval(() => [document.getElementById("prompt").value, state.thread[0].atts, state.chatTitle,
    document.getElementById("sendBtn").classList.contains("is-ready")]), ["", ["k1"], "hey a@b", false]);
});

test("outside text in prompts, tool calls, step errors, answers and chat titles shows as text", async (t) => {
  const p = await chatPage(t);
  const bad = HOSTILE.join(" ");
  p.task("task-1", [
    { data: partial(1, { kind: "plan", steps: [{ tool: "x", label: HOSTILE[0] }] }) },
    { data: partial(2, { kind: "tool_call", call_id: "c1", tool: HOSTILE[2], arguments: { prompt: HOSTILE[1] } }) },
    { data: partial(3, { kind: "tool_result", call_id: "c1", error: HOSTILE[4] }) },
    { data: partial(3, { kind: "tool_call", call_id: "c2", tool: "mix", arguments: { prompt: HOSTILE[1] } }) },
    { data: partial(4, { kind: "suggestions", items: [{ prompt: HOSTILE[5] }] }) },
    { data: done({ text: `${HOSTILE[3]} ${HOSTILE[6]}` }) },
  ]);
  await p.eval((text) => sendPrompt(text), bad);
  await p.until(() => p.eval(() => state.thread[1] && state.thread[1].state === "done"), "the run");
  await p.eval(() => document.querySelector(".step-open").click());
  await checkShownAsText(p, "the run", [HOSTILE[0], `Prompt: ${HOSTILE[1]}`, HOSTILE[4], HOSTILE[5], HOSTILE[3], bad]);
  p.route("GET /api/projects/recent", { status: 200, body: { items: [{ id: "p9", title: HOSTILE[1] }] } });
  await p.eval(() => document.getElementById("chatTitle").click());
  await p.until(() => p.eval(() => document.querySelector(".menu")), "the menu");
  await checkShownAsText(p, "the history", [HOSTILE[1]]);
});

test("the mode menu, Custom, a hero suggestion and ask-agent from another tab", async (t) => {
  const p = await chatPage(t);
  for (let i = 1; i <= 2; i++) p.task(`task-${i}`, [{ data: done({ text: "Fine." }) }]);
  await p.eval(() => {
    decorate(addAsset({ id: "drums", name: "Break — capture 3", kind: "audio", source: "capture", inst: "drums", fileId: "f-d" }));
    state.session = ["drums"];
    state.toolOpen = "something";
    renderAgent();
    document.querySelector('[data-act="mode-menu"]').click();
  });
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".menu-item"),
    (e) => [e.querySelector(".menu-label").textContent, (e.querySelector(".menu-sub") || {}).textContent || "", e.getAttribute("aria-checked")])),
  [["Quillmate", "Picks and chains the tools for you", "true"], ["Pick a tool yourself…", "", "false"]]);
  await p.eval(() => document.querySelector('.menu-item[data-v="tool"]').click());
  assert.deepEqual(await p.eval(() => [state.tab, state.toolOpen]), ["tools", null]);

  await p.eval(() => {
    setTab("agent");
    document.querySelector('[data-act="custom"]').click();
  });
  await p.until(() => p.callsOf("openExternal").length === 1, "the website");
  assert.deepEqual([p.callsOf("openExternal")[0].params[0], await p.eval(() => Array.from(document.querySelectorAll(".toast"), (e) => e.textContent).filter((x) => !x.startsWith("Signed in as ")).at(-1))],
    ["https://orquilo.com/", "Custom length, structure and instruments are in the web composer"]);

  await p.eval(() => document.querySelector('.suggest[data-id="drums"]').click());
  await p.until(() => p.eval(() => state.thread[1] && state.thread[1].state === "done"), "the suggestion's run");
  assert.deepEqual(await p.eval(() => [state.thread[0].text, state.thread[0].atts, state.chatTitle]),
    ["Write a bassline that locks to Break — capture 3", ["drums"], "Write a bassline that locks to B…"]);
  assert.match(payloadOf(generations(p)[0]).prompt, /^Write a bassline that locks to Break — capture 3\n\n<@file:f-d:Break — capture 3>\n\n/);

  await p.eval(() => {
    setTab("sounds");
    document.getElementById("viewSounds").append(h("button", { type: "button", id: "ask", dataset: { act: "ask-agent", text: "Explain this" } }));
    document.getElementById("ask").click();
  });
  await p.until(() => p.eval(() => state.thread.length === 4 && state.thread[3].state === "done"), "the asked run");
  assert.deepEqual(await p.eval(() => [state.tab, state.thread[2].text]), ["agent", "Explain this"]);
});
