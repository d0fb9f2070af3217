// OQ in the page: errors, the request path with its offline and sign-in
// listeners, the tool registry, the request table, and following a
// generation under the fake clock.
import assert from "node:assert/strict";
import { assistantPages } from "../support/assistant_page.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

test("ApiError takes its message, code and flags from the status and body", async (t) => {
  const p = await pages.open(t);
  const long = "y".repeat(200);
  const rows = [
    [500, "Disk full", "Disk full", ""],
    [500, long, "Something went wrong on our side. Try again.", ""],
    [500, '{"friendlyMessage":"Try a shorter prompt","code":"E1"}', "Try a shorter prompt", "E1"],
    [400, { message: "Bad field", errorCode: "E2" }, "Bad field", "E2"],
    [400, { error: "Nope", code: "E3", errorCode: "E4" }, "Nope", "E3"],
    [0, "", "You’re offline. Orquilo will reconnect when your connection is back.", ""],
    [401, {}, "Sign in to Orquilo to continue.", ""],
    [404, null, "That item is no longer available.", ""],
    [429, [1, 2], "Busy right now — try again in a few seconds.", ""],
    [418, "", "Something went wrong on our side. Try again.", ""],
  ];
  for (const [status, body, message, code] of rows) {
    const e = await p.eval(([s, b]) => {
      const x = new ApiError(s, b);
      return { message: x.message, code: x.code, status: x.status, body: x.body, isAuth: x.isAuth, isBusy: x.isBusy,
        isError: x instanceof Error };
    }, [status, body]);
    assert.equal(e.message, message, JSON.stringify(body));
    assert.equal(e.code, code);
    assert.equal(e.status, status);
    assert.equal(e.isAuth, status === 401);
    assert.equal(e.isBusy, status === 429);
    assert.ok(e.isError);
    assert.equal(typeof e.body, "object");
  }
  const g = await p.eval(() => [
    new GenerationError({ friendlyMessage: "a", message: "b", code: "X_CANCELLED" }),
    new GenerationError({ message: "b", code: 7 }),
    new GenerationError(null),
  ].map((x) => [x.message, x.code, x.isCancelled]));
  assert.deepEqual(g, [["a", "X_CANCELLED", true], ["b", "", false], ["That didn’t work. Try again.", "", false]]);
});

test("requests: offline listeners on changes only, sign-in listeners on 401, errors thrown", async (t) => {
  const p = await pages.open(t);
  let status = 200;
  p.route("GET /api/ping", () => ({ status, body: status === 200 ? { pong: true } : { message: "no" } }));
  await p.eval(() => {
    window.seen = [];
    OQ.on("offline", (v) => window.seen.push(["offline", v]));
    OQ.on("auth", () => window.seen.push(["auth"]));
    window.ping = () => OQ.get("/api/ping").then((b) => ["ok", b], (e) => ["err", e.status, e.message]);
  });
  const results = [];
  for (const s of [200, 0, 0, 401, 200]) {
    status = s;
    results.push(await p.eval(() => window.ping()));
  }
  assert.deepEqual(results, [
    ["ok", { pong: true }],
    ["err", 0, "no"],
    ["err", 0, "no"],
    ["err", 401, "no"],
    ["ok", { pong: true }],
  ]);
  assert.deepEqual(await p.eval(() => [window.seen, OQ.offline]),
    [[["offline", true], ["offline", false], ["auth"]], false]);
  await p.eval(() => OQ.request("POST", "/api/ping", { query: { a: 1 }, timeoutMs: 5 }).catch(() => {}));
  assert.deepEqual(p.requests.at(-1), { method: "POST", path: "/api/ping", query: { a: 1 }, timeoutMs: 5 });
});

test("each client call sends its request and returns its part of the answer", async (t) => {
  const p = await pages.open(t);
  const W = "00000000-0000-0000-0000-000000000000";
  const rows = [
    ["OQ.projects.create('Jam')", "POST", "/api/projects", undefined, { workspaceId: W, name: "Jam" }, "project"],
    ["OQ.projects.create()", "POST", "/api/projects", undefined, { workspaceId: W, name: "" }, "project"],
    ["OQ.projects.get('a/b c')", "GET", "/api/projects/a%2Fb%20c", undefined, undefined, "project"],
    ["OQ.projects.rename('p1', 'New')", "PATCH", "/api/projects/p1", undefined, { name: "New" }, null],
    ["OQ.projects.recent()", "GET", "/api/projects/recent", { workspaceId: W, limit: 20 }, undefined, null],
    ["OQ.projects.messages('p1', 5)", "GET", "/api/projects/p1/messages", { afterSequenceNumber: 5, pageLimit: 100 },
      undefined, null],
    ["OQ.projects.addMessage('p1', {text: 'hi'})", "POST", "/api/projects/p1/messages", undefined, { text: "hi" }, "message"],
    ["OQ.library.list({q: 'kick'})", "GET", "/api/library", { workspaceId: W, q: "kick", pageLimit: 50 }, undefined, null],
    ["OQ.library.info('f 1')", "GET", "/api/library/info/f%201", undefined, undefined, null],
    ["OQ.library.rename('f1', 'N')", "POST", "/api/library/rename", undefined, { fileId: "f1", name: "N" }, null],
    ["OQ.library.remove('f1')", "POST", "/api/library/delete", undefined, { fileId: "f1" }, null],
    ["OQ.library.streamUrl('h1')", "POST", "/api/library/stream-url/v2", undefined, { blobHash: "h1", single: true }, "url"],
    ["OQ.library.mintUrl('h1')", "POST", "/api/library/mint-url", undefined,
      { blobHash: "h1", role: "download_mp3", downloadFilename: "" }, "url"],
    ["OQ.library.mintUrl('h1', 'master', 'a.wav', 60)", "POST", "/api/library/mint-url", undefined,
      { blobHash: "h1", role: "master", downloadFilename: "a.wav", expirySeconds: 60 }, "url"],
    ["OQ.cancel('t/1')", "POST", "/api/generation/t%2F1/cancel", undefined, {}, null],
    ["OQ.catalog.voiceModels('mine', 'all')", "GET", "/api/voice-models", { source: "mine", scope: "all" }, undefined, null],
    ["OQ.catalog.kindraIdentity()", "GET", "/api/kindra/identity", undefined, undefined, null],
    ["OQ.catalog.kindraPublic()", "GET", "/api/kindra/public", { page: 1, page_size: 48 }, undefined, null],
    ["OQ.catalog.kindraByArtist('ar')", "GET", "/api/kindra/byArtist", { artist_id: "ar", page: 1, page_size: 48 },
      undefined, null],
    ["OQ.catalog.kindraSearch('q')", "GET", "/api/kindra/search", { q: "q", page: 1, page_size: 24 }, undefined, null],
    ["OQ.catalog.kindraModels('k1', 2, 5)", "GET", "/api/kindra/models", { kindra_ids: "k1", page: 2, page_size: 5 },
      undefined, null],
  ];
  for (const [expr, method, path, query, body, part] of rows) {
    const answer = { project: { id: "p" }, message: { id: "m" }, url: "https://x", other: 1 };
    p.route(`${method} ${path}`, { status: 200, body: answer });
    const got = await p.eval(expr);
    const sent = p.requests.at(-1);
    assert.equal(sent.method, method, expr);
    assert.equal(sent.path, path, expr);
    assert.deepEqual(sent.query, query, expr);
    assert.deepEqual(sent.body, body, expr);
    assert.deepEqual(got, part ? answer[part] : answer, expr);
  }
});

test("library uploads: a refusal before sending, a failed status and a success", async (t) => {
  const rows = [
    [{ ok: false, error: "That file isn't available." }, ["err", 0, "That file isn't available."]],
    [{ status: 413, ok: false, body: { message: "Too big" }, error: "" }, ["err", 413, "Too big"]],
    [{ status: 200, ok: true, body: { item: { id: "f9" } }, error: "" }, ["ok", { id: "f9" }]],
  ];
  for (const [answer, want] of rows) {
    const p = await pages.open(t, { natives: { files_upload: answer } });
    const got = await p.eval(() => OQ.library.upload("/s/a.wav", { projectId: "p1", metadataJson: { duration_ms: 5 } })
      .then((v) => ["ok", v], (e) => ["err", e.status, e.message]));
    assert.deepEqual(got, want);
    assert.deepEqual(p.callsOf("files_upload")[0].params, [{
      path: "/s/a.wav", workspaceId: "00000000-0000-0000-0000-000000000000", projectId: "p1", tags: [],
      metadataJson: { duration_ms: 5 },
    }]);
    await p.close();
  }
});

test("the tool registry: cached a minute, v2 first, fallback except on 0 and 401", async (t) => {
  const p = await pages.open(t, { clock: true });
  const rows = [{ id: "t1", operation: "gen", model: "v7", inputSchemaJson: '{"type":"object"}' },
    { id: "t2", operation: "gen", inputSchemaJson: "{bad" }];
  p.route("GET /api/v2/tools", { status: 200, body: { tools: rows } });
  const first = await p.eval(() => OQ.tools());
  assert.deepEqual(first.map((r) => [r.id, r.schema]), [["t1", { type: "object" }], ["t2", null]]);
  await p.eval(() => OQ.tools());
  await p.tick(59000);
  await p.eval(() => OQ.tools());
  assert.equal(p.requests.length, 1, "one request within a minute");
  await p.eval(() => OQ.tools(true));
  assert.equal(p.requests.length, 2, "forced");
  await p.tick(61000);
  p.route("GET /api/v2/tools", { status: 500, body: {} });
  p.route("GET /api/tools", { status: 200, body: {} });
  assert.deepEqual(await p.eval(() => OQ.tools()), []);
  assert.deepEqual(p.requests.slice(2).map((r) => r.path), ["/api/v2/tools", "/api/tools"]);
  for (const status of [401, 0]) {
    p.route("GET /api/v2/tools", { status, body: {} });
    p.requests.length = 0;
    assert.equal(await p.eval(() => OQ.tools(true).then(() => 0, (e) => e.status)), status);
    assert.deepEqual(p.requests.map((r) => r.path), ["/api/v2/tools"]);
  }
});

test("pickTool walks the versions down from the one asked for", async (t) => {
  const p = await pages.open(t);
  const rows = [
    [[["a", "x", "v8"], ["b", "x", "v6"]], "x", "v7", "b"],
    [[["a", "x", "v8"]], "x", "v7", "a"],
    [[["a", "x", "v8"], ["b", "x", "v7"]], "x", "v7", "b"],
    [[["a", "x", "v5"], ["b", "x", "v9"]], "x", "v3", "b"],
    [[["a", "x", "v5"], ["b", "x", "v6"]], "x", undefined, "a"],
    [[["a", "y", "v7"]], "x", "v7", null],
  ];
  for (const [list, op, version, want] of rows) {
    const got = await p.eval(([l, o, v]) => {
      const row = OQ.pickTool(l.map(([id, operation, model]) => ({ id, operation, model })), o, v);
      return row && row.id;
    }, [list, op, version]);
    assert.equal(got, want, JSON.stringify([list, version]));
  }
});

// follow() under the fake clock: opens, frames and ends are driven by hand.
async function startFollow(p, taskId = "t1") {
  await p.eval((id) => {
    window.events = [];
    window.outcome = null;
    OQ.follow(id, (f) => window.events.push(f)).then((v) => { window.outcome = ["ok", v]; },
      (e) => { window.outcome = ["err", e.name, e.message, e.status]; });
  }, taskId);
  await p.until(() => p.streams.length === 1, "the first stream");
}

const frame = (o) => JSON.stringify(o);

test("follow: frames with seq resume, silence reconnects, ends back off 500…5000 ms, then polling", async (t) => {
  const p = await pages.open(t, { clock: true });
  let polls = 0;
  p.route("GET /api/generation/t1", () => {
    polls += 1;
    return polls < 3
      ? { status: 200, body: { generation: { status: "GENERATION_STATUS_PROCESSING", progressPct: 10 * polls } } }
      : { status: 200, body: { generation: { status: "GENERATION_STATUS_COMPLETED", output: { assets: [1] } } } };
  });
  await startFollow(p);
  assert.equal(p.streams[0].path, "/api/generation/t1/stream");
  assert.deepEqual(p.streams[0].query, { after: "0" });
  await p.streamFrame(1, "message", frame({ type: "GENERATION_EVENT_TYPE_PROGRESS", seq: 3, partialOutputJson: '{"n":1}' }));
  await p.streamFrame(1, "message", "not json");
  await p.tick(44999);
  await p.streamFrame(1, "keepalive", "");
  await p.tick(44999);
  assert.equal(p.streams.length, 1, "keepalives hold the stream");
  await p.tick(1);
  assert.ok(p.streams[0].closed, "closed after 45 s of silence");
  // Back-off after each failure: 500, 1000, 2000, 4000, then 5000 ms.
  const delays = [500, 1000, 2000, 4000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000];
  for (const [i, d] of delays.entries()) {
    await p.tick(d - 1);
    assert.equal(p.streams.length, i + 1, `no open before ${d} ms`);
    await p.tick(1);
    assert.equal(p.streams.length, i + 2, `open after ${d} ms`);
    assert.deepEqual(p.streams.at(-1).query, { after: "3" });
    await p.streamEnd(p.streams.at(-1).id, 0, "Couldn't reach Orquilo.");
  }
  // The 13th failure in a row starts polling at once.
  await p.until(() => polls === 1, "first poll");
  await p.tick(10000);
  assert.equal(polls, 2);
  await p.tick(10000);
  await p.until(() => p.eval(() => window.outcome), "settled");
  assert.deepEqual(await p.eval(() => window.outcome), ["ok", { taskId: "t1", assets: [1] }]);
  const events = await p.eval(() => window.events);
  assert.deepEqual(events[0], { type: "GENERATION_EVENT_TYPE_PROGRESS", seq: 3, partialOutputJson: '{"n":1}', partial: { n: 1 } });
  assert.deepEqual(events.slice(1), [10, 20].map((progressPct) => ({ type: "GENERATION_EVENT_TYPE_PROGRESS", progressPct })));
  assert.equal(p.streams.length, 13);
});

test("follow: a frame with a type restores the reconnect budget", async (t) => {
  const p = await pages.open(t, { clock: true });
  await startFollow(p);
  await p.streamEnd(1, 0);
  await p.tick(500);
  await p.streamEnd(2, 0);
  await p.tick(1000);
  await p.streamFrame(3, "message", frame({ type: "GENERATION_EVENT_TYPE_PROGRESS" }));
  await p.streamEnd(3, 0);
  await p.tick(499);
  assert.equal(p.streams.length, 3);
  await p.tick(1);
  assert.equal(p.streams.length, 4, "500 ms again");
});

test("follow: how each ending settles", async (t) => {
  const terminal = (o) => ({ type: "GENERATION_EVENT_TYPE_TERMINAL", ...o });
  const rows = [
    ["completed", [["message", terminal({ terminalStatus: "GENERATION_STATUS_COMPLETED", output: { text: "hi" } })]],
      ["ok", { taskId: "t1", text: "hi" }]],
    ["completed with an error", [["message", terminal({ terminalStatus: "GENERATION_STATUS_COMPLETED",
      error: { message: "Half done", code: "PARTIAL" } })]], ["err", "GenerationError", "Half done", undefined]],
    ["failed", [["message", terminal({ terminalStatus: "GENERATION_STATUS_FAILED", errorMessage: "No GPU" })]],
      ["err", "GenerationError", "No GPU", undefined]],
    ["an error frame", [["error", { message: "Bad input" }]], ["err", "GenerationError", "Bad input", undefined]],
    ["an error without type", [["message", { error: "x", friendlyMessage: "Quota used up" }]],
      ["err", "GenerationError", "Quota used up", undefined]],
    ["a 401 end", [["end", 401]], ["err", "ApiError", "Sign in to Orquilo to continue.", 401]],
  ];
  for (const [what, frames, want] of rows) {
    const p = await pages.open(t, { clock: true });
    await startFollow(p);
    for (const [event, data] of frames) {
      if (event === "end") await p.streamEnd(1, data);
      else await p.streamFrame(1, event, frame(data));
    }
    assert.deepEqual(await p.eval(() => window.outcome), want, what);
    if (want[0] === "ok" || want[1] === "GenerationError") assert.ok(p.streams[0].closed, `${what}: stream closed`);
    await p.tick(60000);
    assert.equal(p.streams.length, 1, `${what}: nothing reopens`);
    await p.close();
  }
});

test("follow: a retryable error reconnects; a refused stream reconnects too", async (t) => {
  const p = await pages.open(t, { clock: true });
  await startFollow(p);
  await p.streamFrame(1, "error", frame({ message: "try again", retryable: true }));
  assert.ok(p.streams[0].closed);
  await p.tick(500);
  assert.equal(p.streams.length, 2);
  assert.equal(await p.eval(() => window.outcome), null);
  const refusal = { ok: false, error: "Only Orquilo API paths are allowed." };
  const refused = await pages.open(t, { clock: true, natives: { api_stream: refusal } });
  await refused.eval(() => { OQ.follow("t1").catch(() => {}); });
  await refused.settle();
  await refused.tick(500);
  await refused.tick(1000);
  assert.equal(refused.callsOf("api_stream").length, 3);
});

test("follow: polling ends in failure for failed, cancelled and finished runs, and gives up after 120 rounds", async (t) => {
  const rows = [
    [{ status: "GENERATION_STATUS_FAILED", error: { message: "Model crashed" } }, "Model crashed"],
    [{ status: "GENERATION_STATUS_CANCELLED" }, "This run was stopped."],
    [{ status: "GENERATION_STATUS_UNKNOWN", completedAt: "2025", errorMessage: "Gone" }, "Gone"],
    [{ status: "GENERATION_STATUS_PROCESSING" }, "This is taking longer than usual. It will show up in your library when it finishes."],
  ];
  for (const [generation, message] of rows) {
    const p = await pages.open(t, { clock: true });
    let polls = 0;
    p.route("GET /api/generation/t1", () => {
      polls += 1;
      return { status: 200, body: { generation } };
    });
    await p.eval(() => {
      window.outcome = null;
      OQ.follow("t1").catch((e) => { window.outcome = e.message; });
    });
    // Thirteen failed streams in a row.
    for (let i = 0; i < 13; i++) {
      await p.until(() => p.streams.length === i + 1, `open ${i + 1}`);
      await p.streamEnd(p.streams.at(-1).id, 0);
      if (i < 12) await p.tick(Math.min(5000, 500 * 2 ** i));
    }
    for (let round = 1; round <= 120 && !(await p.eval(() => window.outcome)); round++) {
      await p.until(() => polls === round, `poll ${round}`);
      await p.tick(10000);
    }
    assert.equal(await p.eval(() => window.outcome), message);
    assert.equal(polls, generation.status === "GENERATION_STATUS_PROCESSING" ? 120 : 1);
    await p.close();
  }
});

test("generate posts the run, names its task, then follows it", async (t) => {
  const p = await pages.open(t, { clock: true });
  p.route("POST /api/generation", { status: 200, body: { taskId: "t9" } });
  p.task("t9", [{ event: "message", data: { type: "GENERATION_EVENT_TYPE_TERMINAL", terminalStatus: "GENERATION_STATUS_COMPLETED", output: { n: 2 } } }]);
  const r = await p.eval(async () => {
    const tasks = [];
    const out = await OQ.generate({ toolId: "tool", payload: { prompt: "é" }, projectId: "p1", onTask: (id) => tasks.push(id) });
    return [tasks, out];
  });
  assert.deepEqual(r, [["t9"], { taskId: "t9", n: 2 }]);
  assert.deepEqual(p.requests[0].body, {
    toolId: "tool", workspaceId: "00000000-0000-0000-0000-000000000000", projectId: "p1", payloadJson: '{"prompt":"é"}',
  });
  await p.eval(() => OQ.generate({ toolId: "tool", messageId: "m1" }).catch(() => {}));
  assert.deepEqual(p.requests[1].body.messageId, "m1");
  assert.equal(p.requests[1].body.payloadJson, "{}");
});
