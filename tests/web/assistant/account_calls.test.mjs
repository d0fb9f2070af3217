// The page's account calls in Chromium through the real bridge and natives,
// against the harness's own loopback account service: an answer too large
// for the bridge fetched once through the parked-body relay, a refusal, the
// "retry" event, and an event stream's frames in order with its end.
import assert from "node:assert/strict";
import { launchBrowser } from "../support/browser.mjs";
import { startAssistantHarness } from "../support/assistant_harness.mjs";
import { installPageCalls } from "../support/page_calls.mjs";
import { assertPageClean, openWindowPage } from "../support/window_page.mjs";
import { after, before, eachInTurn, test } from "../support/page_test.mjs";

let browser, harness, page;

before(async () => {
  browser = await launchBrowser();
  harness = await startAssistantHarness({ OQ_HARNESS_ACCOUNT: "fake" });
  page = await openWindowPage(browser, await harness.open(), { width: 1000, height: 700 });
  await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);
  await installPageCalls(page, ["stream", "retry"]);
});
after(() => eachInTurn(
  () => page && assertPageClean(page),
  () => browser?.close(),
  () => harness?.stop(),
));

test("a 60 KB answer comes through the relay once and parses", async () => {
  const got = await page.evaluate(async () => {
    const result = await window.call("api_request", { method: "get", path: "/api/bytes/61440" });
    const first = await fetch(`./__body/${result.bodyRef}`);
    const text = await first.text();
    const again = await fetch(`./__body/${result.bodyRef}`);
    return { keys: Object.keys(result), result, status: first.status, type: first.headers.get("content-type"),
      bytes: new TextEncoder().encode(text).length, pad: JSON.parse(text).pad.length, again: again.status };
  });
  assert.deepEqual(got.keys, ["status", "ok", "bodyRef", "error"]);
  assert.equal(got.result.status, 200);
  assert.equal(got.result.ok, true);
  assert.match(got.result.bodyRef, /^[0-9a-f]{32}$/);
  assert.equal(got.status, 200);
  assert.equal(got.type, "application/json; charset=utf-8");
  assert.equal(got.bytes, 61440);
  assert.equal(got.pad, 61430);
  assert.equal(got.again, 404, "a parked body is served once");
  // The browser reports that 404 on the console; it is the only error.
  assert.equal(page.errors.length, 1);
  assert.match(page.errors[0], /404/);
  page.errors.length = 0;

  const sent = (await harness.send("fakeRequests", { path: "/api/bytes/61440" })).requests;
  assert.equal(sent.length, 1);
  assert.equal(sent[0].method, "GET");
  assert.match(sent[0].headers.Authorization, /^Bearer \S+$/);
});

test("a path outside the API is refused in the page's own answer", async () => {
  const answers = await page.evaluate(() => Promise.all([
    window.call("api_request", { path: "/status/refused" }),
    window.call("api_request", { path: "/api/../status/refused" }),
    window.call("api_request", { method: "TRACE", path: "/api/bytes/1" }),
  ]));
  assert.deepEqual(answers, [
    { ok: false, error: "Only Orquilo API paths are allowed." },
    { ok: false, error: "That address isn't allowed." },
    { ok: false, error: "Unsupported request." },
  ]);
  assert.deepEqual((await harness.send("fakeRequests", { path: "/status/refused" })).requests, []);
});

test("a wait before a retry is announced, then the answer comes", async () => {
  await harness.send("fakeScript", { path: "/api/busy", replies: [
    { status: 429, body: "busy", headers: { "Retry-After": "1" } },
    { status: 200, body: "{\"done\":true}" },
  ] });
  const result = await page.evaluate(() => {
    window.heard.length = 0;
    return window.call("api_request", { path: "/api/busy", requestId: "busy-1" });
  });
  assert.deepEqual(result, { status: 200, ok: true, body: { done: true }, error: "" });
  assert.deepEqual(await page.evaluate(() => window.heard), [
    ["retry", { requestId: "busy-1", seconds: 1, status: 429 }],
  ]);
});

test("a stream delivers its frames in order, then its end", async () => {
  const steps = [];
  for (let i = 1; i <= 6; ++i) steps.push({ delayMs: i % 2 ? 0 : 30, text: `event: progress\ndata: {"n":${i}}\n\n` });
  steps.push({ delayMs: 0, text: ": keepalive\n" });
  steps.push({ delayMs: 0, text: "data: {\"type\":\"done\"}\n\n" });
  await harness.send("fakeEvents", { name: "job-1", steps, holdOpen: false });

  const frames = await page.evaluate(async () => {
    window.heard.length = 0;
    const { id } = await window.call("api_stream", { path: "/api/events/job-1", query: { after: "0" } });
    const mine = () => window.heard.filter(([name, f]) => name === "stream" && f.id === id).map(([, f]) => f);
    while (!mine().some((f) => f.event === "end")) await new Promise((r) => setTimeout(r, 20));
    return mine();
  });
  const id = frames[0].id;
  assert.ok(Number.isInteger(id) && id >= 1);
  assert.deepEqual(frames, [
    ...[1, 2, 3, 4, 5, 6].map((n) => ({ id, event: "progress", data: `{"n":${n}}` })),
    { id, event: "keepalive", data: "" },
    { id, event: "message", data: "{\"type\":\"done\"}" },
    { id, event: "end", status: 200, error: "" },
  ]);
  const sent = (await harness.send("fakeRequests", { path: "/api/events/job-1" })).requests;
  assert.equal(sent.length, 1);
  assert.equal(sent[0].query, "after=0");
  assert.equal(sent[0].headers["X-Orquilo-Client"], "plugin");
});
