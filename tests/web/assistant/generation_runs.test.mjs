// Runs through the generation core against the fake account service:
// runOp's wire messages, progress and endings (stream and polling), the one
// session project, and uploads of local session items.
import assert from "node:assert/strict";
import { assistantPages } from "../support/assistant_page.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const W = "00000000-0000-0000-0000-000000000000";
const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
const done = (output) => ({ data: { type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output } });
const schema = (properties) => JSON.stringify({ properties });
const TOOLS = [
  { id: "gm-v5", operation: "generate_music", model: "v5", inputSchemaJson: schema({ prompt: { type: "string" } }) },
  { id: "gm-v7", operation: "generate_music", model: "v7", inputSchemaJson: schema({
    prompt: { type: "string", maxLength: 12 }, n: { type: "integer", minimum: 1, maximum: 2 }, format: { enum: ["wav", "mp3"] },
  }) },
  { id: "cv-midi", operation: "convert", model: "audio-to-midi-v1", inputSchemaJson: "{}" },
  { id: "cv-video", operation: "convert", model: "video-to-audio-v1", inputSchemaJson: "not json" },
  { name: "tempo_key", id: "tk", model: "v5", inputSchemaJson: schema({ song: { type: "string" }, audio: { type: "string" } }) },
];

// A page with the registry, project creation and generation start routed;
// each generation gets the next task id ("task-1", ...).
async function servicePage(t, opts = {}) {
  const p = await pages.open(t, opts);
  let tasks = 0;
  p.route("GET /api/v2/tools", { status: 200, body: { tools: TOOLS } });
  p.route("POST /api/projects", (req) => ({ status: 200, body: { project: { id: "proj-1", name: req.body.name } } }));
  p.route("POST /api/generation", () => ({ status: 200, body: { taskId: `task-${++tasks}` } }));
  return p;
}

const sent = (p, method, path) => p.requests.filter((r) => r.method === method && r.path === path);

test("runOp: registry, project, fitted payload and stream on the wire; progress reported; the output returned", async (t) => {
  const p = await servicePage(t);
  const output = { assets: [{ fileId: "f9", mimeType: "audio/wav" }], text: "Done" };
  p.task("task-1", [
    { data: { type: "GENERATION_EVENT_TYPE_PROGRESS", seq: 1, progressPct: 12 } },
    { event: "keepalive", data: "" },
    { data: { type: "GENERATION_EVENT_TYPE_PARTIAL", seq: 2, partialOutputJson: JSON.stringify({ kind: "tool_progress", progress: 40, message: "Writing lyrics" }) } },
    { data: { type: "GENERATION_EVENT_TYPE_PARTIAL", seq: 3, partialOutputJson: JSON.stringify({ kind: "status", progress: 70, label: "Mixing" }) } },
    { data: { type: "GENERATION_EVENT_TYPE_PARTIAL", seq: 4, partialOutputJson: JSON.stringify({ kind: "text", text: "Verse one…" }) } },
    done(output),
  ]);
  const r = await p.eval(async () => {
    const progress = [];
    const out = await runOp({ operation: "generate_music", version: "v7" },
      { "prompt|description": "Ducks é at dawn", "versions|num_versions|n": 5, format: "WAV", "style|genre": "jazz" },
      { onProgress: (pct, text) => progress.push([pct, text]) });
    return { out, progress, project: state.projectId, name: state.sessionName };
  });
  assert.deepEqual(r, {
    out: { taskId: "task-1", ...output }, progress: [[12, null], [40, "Writing lyrics"], [70, "Mixing"]],
    project: "proj-1", name: "Ardour · Vox",
  });
  assert.deepEqual(p.requests.map((q) => `${q.method} ${q.path}`), ["GET /api/v2/tools", "POST /api/projects", "POST /api/generation"]);
  assert.deepEqual(p.requests[1].body, { workspaceId: W, name: "Ardour · Vox" });
  const payloadJson = '{"prompt":"Ducks é at d","n":2,"format":"wav"}';
  assert.deepEqual(p.requests[2].body, { toolId: "gm-v7", workspaceId: W, projectId: "proj-1", payloadJson });
  // The generation's message as it travels: pure ASCII, "é" escaped.
  const message = p.messages.find((m) => m.raw.includes('"path":"/api/generation"'));
  const expected = JSON.stringify({ eventId: "__juce__invoke", payload: { name: "api_request",
    params: [{ method: "POST", path: "/api/generation", body: { toolId: "gm-v7", workspaceId: W, projectId: "proj-1", payloadJson } }],
    resultId: message.payload.resultId } }).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
  assert.equal(message.raw, expected);
  assert.deepEqual(p.streams.map((s) => [s.path, s.query, s.closed]), [["/api/generation/task-1/stream", { after: "0" }, true]]);

  // A second run reuses the project and the registry.
  p.task("task-2", [done({ text: "ok" })]);
  assert.deepEqual(await p.eval(() => runOp({ operation: "generate_music" }, { prompt: "x" })), { taskId: "task-2", text: "ok" });
  assert.deepEqual(p.requests.slice(3).map((q) => `${q.method} ${q.path}`), ["POST /api/generation"]);
});

test("runOp: which row runs, raw payloads, and the sentence when nothing fits", async (t) => {
  const p = await servicePage(t);
  for (let i = 1; i <= 6; i++) p.task(`task-${i}`, [done({ n: i })]);
  const rows = [
    ["{operation: 'generate_music'}", "{prompt: 'a'}", "{}", "gm-v7", '{"prompt":"a"}'],
    ["{operation: 'generate_music', version: 'v5'}", "{prompt: 'a'}", "{}", "gm-v5", '{"prompt":"a"}'],
    ["{operation: 'generate_music', version: 'v6'}", "{prompt: 'a'}", "{}", "gm-v7", '{"prompt":"a"}'],
    ["{operation: 'convert', model: /video/}", "{prompt: 'a'}", "{}", "cv-video", "{}"],
    ["{operation: 'convert', model: 'audio-to-midi-v1'}", "{'media_url|audio': 'x', bpm: 0}", "{raw: true}", "cv-midi", '{"media_url|audio":"x","bpm":0}'],
    ["{row: {id: 'direct', schema: {properties: {song: {type: 'string'}}}}}", "{'audio|song': '<@file:f1>'}", "{}", "direct", '{"song":"<@file:f1>"}'],
  ];
  for (const [target, args, opts, toolId, payloadJson] of rows) {
    await p.eval(`runOp(${target}, ${args}, ${opts})`);
    const body = sent(p, "POST", "/api/generation").at(-1).body;
    assert.deepEqual([body.toolId, body.payloadJson], [toolId, payloadJson], target);
  }
  const missing = await p.eval(() => Promise.all([
    runOp({ operation: "stem_split" }, {}).catch((e) => e.message),
    runOp({ operation: "stem_split" }, {}, { label: "Stem splitter" }).catch((e) => e.message),
    runOp({ operation: "convert", model: /lyrics/ }, {}).catch((e) => e.message),
    runOp({ operation: "name_song" }, {}).catch((e) => e.message),
  ]));
  assert.deepEqual(missing, ["Stem Split isn’t available right now", "Stem splitter isn’t available right now",
    "Convert isn’t available right now", "Name Song isn’t available right now"]);
  assert.equal(sent(p, "GET", "/api/v2/tools").length, 1, "the registry is kept for a minute");
});

test("runOp: a failed run rejects with the service's sentence; a run whose stream never comes is polled to its end", async (t) => {
  const p = await servicePage(t, { clock: true });
  p.task("task-1", [{ data: { type: TERMINAL, terminalStatus: "GENERATION_STATUS_FAILED",
    error: { code: "CONTENT_FILTER", message: "filter hit", friendlyMessage: "That prompt can’t be used. Try another." } } }]);
  const failed = await p.eval(() => runOp({ operation: "generate_music" }, { prompt: "x" })
    .then(() => "resolved", (e) => [e.name, e.code, reportError(e)]));
  assert.deepEqual(failed, ["GenerationError", "CONTENT_FILTER", "That prompt can’t be used. Try another."]);

  // Every stream of task-2 ends; after 12 reconnects the run is polled.
  p.task("task-2", () => []);
  let polls = 0;
  p.route("GET /api/generation/task-2", () => {
    polls += 1;
    return { status: 200, body: { generation: polls === 1 ? { status: "GENERATION_STATUS_PROCESSING", progressPct: 55 }
      : { status: "GENERATION_STATUS_COMPLETED", output: { text: "late" } } } };
  });
  await p.eval(() => {
    window.progress = [];
    window.outcome = null;
    runOp({ operation: "generate_music" }, { prompt: "y" }, { onProgress: (pct, text) => window.progress.push([pct, text]) })
      .then((o) => { window.outcome = o; });
  });
  for (let i = 0; i < 13; i++) {
    await p.until(() => p.streams.filter((s) => s.path === "/api/generation/task-2/stream").length === i + 1, `open ${i + 1}`);
    await p.settle();
    await p.streamEnd(p.streams.at(-1).id, 0, "Couldn't reach Orquilo.");
    if (i < 12) await p.tick(Math.min(5000, 500 * 2 ** i));
  }
  await p.until(() => polls === 1, "first poll");
  await p.tick(10000);
  await p.until(() => p.eval(() => window.outcome), "the polled output");
  assert.deepEqual(await p.eval(() => [window.outcome, window.progress]), [{ taskId: "task-2", text: "late" }, [[55, null]]]);
});

test("the session project: one creation for runs that start together, forgotten when it fails or the account changes", async (t) => {
  const p = await servicePage(t);
  let creations = 0;
  let fail = true;
  p.route("POST /api/projects", () => {
    creations += 1;
    return fail ? { status: 500, body: { message: "Projects are down" } } : { status: 200, body: { project: { id: `proj-${creations}`, name: "Jam" } } };
  });
  const first = await p.eval(() => Promise.all([ensureProject(), ensureProject()].map((x) => x.catch((e) => e.message))));
  assert.deepEqual([first, creations], [["Projects are down", "Projects are down"], 1]);
  fail = false;
  for (let i = 1; i <= 2; i++) p.task(`task-${i}`, [done({ i })]);
  const runs = await p.eval(() => Promise.all([runOp({ operation: "generate_music" }, {}), runOp({ operation: "generate_music" }, {})]));
  assert.deepEqual(runs.map((r) => r.i).sort(), [1, 2]);
  assert.equal(creations, 2, "one more creation for both runs");
  assert.deepEqual(sent(p, "POST", "/api/generation").map((r) => r.body.projectId), ["proj-2", "proj-2"]);
  assert.deepEqual(await p.eval(() => [state.projectId, state.sessionName]), ["proj-2", "Jam"]);
  // A creation answered after the account's caches were dropped is not kept.
  await p.eval(() => { state.projectId = null; });
  p.hold("api_request");
  await p.eval(() => { window.late = ensureProject(); });
  await p.until(() => p.held.length === 1, "the held creation");
  await p.eval(() => forgetAccountCaches());
  p.release("api_request");
  await p.answer(p.held[0], { status: 200, ok: true, body: { project: { id: "proj-old", name: "Old" } } });
  assert.deepEqual(await p.eval(async () => [await window.late, state.projectId]), ["proj-old", null]);
});

test("uploads of session items: tags and length, one upload at a time, the 95 MB limit, failures tried again, key detection", async (t) => {
  const p = await servicePage(t, { natives: {
    files_upload: (params, page) => (page.uploadAnswer ? page.uploadAnswer(params[0])
      : { status: 200, ok: true, body: { item: { id: `file-${page.callsOf("files_upload").length}`, blobHash: "bh" } } }),
  } });
  await p.eval(() => {
    window.detected = [];
    window.listed = 0;
    globalThis.detectKey = (a) => window.detected.push(a.id);
    globalThis.renderSessionList = () => { window.listed += 1; };
    window.add = (r) => decorate(addAsset(r));
  });
  const capture = { id: "cap-1", name: "Vox — capture 1", kind: "audio", path: "/s/cap.wav", source: "capture", dur: 4.2507, size: 1000 };
  const ids = await p.eval((a) => {
    const asset = add(a);
    return Promise.all([fileIdOf(asset), fileIdOf(asset), uploadSessionItem(asset)]);
  }, capture);
  assert.deepEqual(ids, ["file-1", "file-1", "file-1"]);
  assert.deepEqual(p.callsOf("files_upload").map((c) => c.params), [[{
    path: "/s/cap.wav", workspaceId: W, projectId: "proj-1", tags: ["orquilo-plugin", "recorded"], metadataJson: { duration_ms: 4251 },
  }]]);
  assert.deepEqual(await p.eval(() => {
    const a = getA("cap-1");
    return [a.fileId, a.blobHash, a.uploading, a.uploadPromise, window.detected, window.listed >= 2];
  }), ["file-1", "bh", false, null, ["cap-1"], true]);

  // Limits, refusals and what needs no upload.
  const refusals = await p.eval(() => Promise.all([
    fileIdOf(add({ id: "big", name: "Big", kind: "audio", path: "/s/big.wav", size: 99614721 })).catch((e) => e.message),
    fileIdOf(add({ id: "lib", name: "Lib", kind: "audio", fileId: "f-lib" })),
    fileIdOf(add({ id: "gen", name: "Night Drive", kind: "audio" })).catch((e) => e.message),
    fileIdOf(null).catch((e) => e.message),
  ]));
  assert.deepEqual(refusals, ["Too large to upload from the plugin (95 MB max)", "f-lib", "Night Drive isn’t in your library yet", "Nothing selected"]);
  assert.equal(await p.eval(() => getA("big").uploadError), "Too large to upload from the plugin (95 MB max)");
  assert.equal(p.callsOf("files_upload").length, 1);
  assert.equal(await p.eval(() => fileIdOf(add({ id: "edge", name: "Edge", kind: "audio", path: "/s/edge.wav", size: 99614720 }))), "file-2");

  // A refused upload is reported and the next call tries again.
  p.uploadAnswer = () => ({ error: "That file isn't available." });
  const failed = await p.eval(() => fileIdOf(add({ id: "gone", name: "Gone", kind: "midi", path: "/s/gone.mid" })).catch((e) => e.message));
  assert.equal(failed, "That file isn't available.");
  assert.deepEqual(await p.eval(() => [getA("gone").uploadError, getA("gone").uploading, getA("gone").uploadPromise]),
    ["That file isn't available.", false, null]);
  p.uploadAnswer = null;
  assert.equal(await p.eval(() => fileIdOf(getA("gone"))), "file-4");
  assert.deepEqual(p.callsOf("files_upload").at(-1).params[0].tags, ["orquilo-plugin", "upload"]);
  assert.equal(p.callsOf("files_upload").at(-1).params[0].metadataJson, undefined);

  // Which uploads go on to key detection.
  const rows = [
    [{ source: "capture" }, { key: { root: 2, mode: "min" }, keyState: "detected" }, true],
    [{ source: "daw" }, { key: null, keyState: "none" }, true],
    [{ source: "file" }, { key: null, keyState: "none" }, true],
    [{ source: "file" }, { key: { root: 2, mode: "min" }, keyState: "detected" }, false],
    [{ source: "capture" }, { key: { root: 2, mode: "min" }, keyState: "manual" }, false],
    [{ source: "capture", keyChecked: true }, { key: null, keyState: "none" }, false],
    [{ source: "capture", kind: "midi" }, { key: null, keyState: "none" }, false],
  ];
  for (const [i, [extra, session, wanted]] of rows.entries()) {
    const got = await p.eval(async ([n, x, s]) => {
      Object.assign(state, s);
      window.detected = [];
      await fileIdOf(add({ id: `k${n}`, name: "Clip", kind: "audio", path: `/s/k${n}.wav`, ...x }));
      return window.detected.length === 1;
    }, [i, extra, session]);
    assert.equal(got, wanted, JSON.stringify([extra, session]));
  }
});
