// OQHost in the page: the call envelope, the ASCII escape, reply matching,
// events, streams, the parked-body relay, every wrapper, and the page
// outside the plug-in.
import assert from "node:assert/strict";
import { NATIVE_NAMES, assistantPages } from "../support/assistant_page.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

test("every call is one __juce__invoke message with ids counting up from 1", async (t) => {
  const p = await pages.open(t);
  await p.eval(() => Promise.all([OQHost.getContext(), OQHost.info(), OQHost.cache.size()]));
  const invokes = p.messages.filter((m) => m.eventId === "__juce__invoke");
  assert.deepEqual(invokes.map((m) => m.payload.resultId), invokes.map((m, i) => i + 1));
  assert.deepEqual(Object.keys(invokes[0]), ["eventId", "payload", "raw"]);
  assert.deepEqual(Object.keys(invokes[0].payload), ["name", "params", "resultId"]);
  assert.deepEqual(invokes.slice(-3).map((m) => m.payload.name), ["host_getContext", "app_info", "cache_size"]);
});

test("each wrapper calls its native with the arguments the bridge expects", async (t) => {
  const p = await pages.open(t);
  const rows = [
    ["OQHost.getContext()", "host_getContext", []],
    ["OQHost.info()", "app_info", []],
    ["OQHost.capture.start({bars: 4, name: 'Vox'})", "capture_start", [{ bars: 4, seconds: 0, name: "Vox" }]],
    ["OQHost.capture.start({seconds: 0})", "capture_start", [{ bars: 0, seconds: 0, name: "capture" }]],
    ["OQHost.capture.start()", "capture_start", [{ bars: 0, seconds: 0, name: "capture" }]],
    ["OQHost.capture.stop()", "capture_stop", []],
    ["OQHost.capture.cancel()", "capture_cancel", []],
    ["OQHost.ara.follow(1)", "ara_follow", [true]],
    ["OQHost.ara.follow()", "ara_follow", [false]],
    ["OQHost.files.pick()", "files_pick", [{}]],
    ["OQHost.files.pick({multiple: false})", "files_pick", [{ multiple: false }]],
    ["OQHost.files.importPaths(['/a.wav', '/b.mid'])", "files_import", [["/a.wav", "/b.mid"]]],
    ["OQHost.files.upload({path: '/a.wav'})", "files_upload", [{ path: "/a.wav" }]],
    ["OQHost.files.reveal('dragOut')", "files_reveal", ["dragOut"]],
    ["OQHost.files.chooseDragOut()", "files_chooseDragOut", []],
    ["OQHost.files.renderMidiTone({path: '/a.mid', bpm: 90})", "files_renderMidiTone", [{ path: "/a.mid", bpm: 90 }]],
    ["OQHost.files.buildDataset({paths: []})", "files_buildDataset", [{ paths: [] }]],
    ["OQHost.assets.prepare({assetId: 'a1'})", "assets_prepare", [{ assetId: "a1" }]],
    ["OQHost.drag.begin({paths: ['/x.wav'], label: 'x.wav', meta: ''})", "drag_begin",
      [{ paths: ["/x.wav"], label: "x.wav", meta: "" }]],
    ["OQHost.preview.play({id: 'a1'}, {sync: true})", "preview_play", [{ id: "a1" }, { sync: true }]],
    ["OQHost.preview.stop()", "preview_stop", []],
    ["OQHost.preview.set({semitones: 2})", "preview_set", [{ semitones: 2 }]],
    ["OQHost.auth.state()", "auth_state", []],
    ["OQHost.auth.startBrowserSignIn()", "auth_signInBrowser", [{}]],
    ["OQHost.auth.cancel()", "auth_cancel", []],
    ["OQHost.auth.signOut()", "auth_signOut", []],
    ["OQHost.api.request({method: 'GET', path: '/api/x'})", "api_request", [{ method: "GET", path: "/api/x" }]],
    ["OQHost.api.stream({path: '/api/s', query: {a: 1}})", "api_stream", [{ path: "/api/s", query: { a: 1 } }]],
    ["OQHost.state.save({schema: 1})", "state_save", [{ schema: 1 }]],
    ["OQHost.state.load()", "state_load", []],
    ["OQHost.settings.get()", "settings_get", []],
    ["OQHost.settings.set({coachSeen: true})", "settings_set", [{ coachSeen: true }]],
    ["OQHost.cache.clear()", "cache_clear", []],
    ["OQHost.cache.size()", "cache_size", []],
    ["OQHost.slots.list()", "slots_list", []],
    ["OQHost.slots.load('s1', {pluginId: 'p', version: 2, name: 'P'})", "slots_load",
      ["s1", { pluginId: "p", version: 2, name: "P" }]],
    ["OQHost.plugins.local()", "plugins_local", []],
    ["OQHost.openExternal('https://orquilo.com/help')", "openExternal", ["https://orquilo.com/help"]],
    ["OQHost.setUiScale(1.25)", "ui_setScale", [1.25]],
    ["OQHost.log('hello')", "log", ["hello"]],
  ];
  p.takeCalls();
  for (const [expr, name, params] of rows) {
    await p.eval(expr);
    const calls = p.takeCalls();
    assert.deepEqual(calls.map((c) => [c.name, c.params]), [[name, params]], expr);
  }
  // The stream's close handle reaches the 37th native.
  await p.eval(async () => (await OQHost.api.stream({ path: "/api/s" }, {})).close());
  assert.deepEqual(p.takeCalls().map((c) => c.name), ["api_stream", "api_streamClose"]);
  const covered = new Set([...rows.map((r) => r[1]), "api_streamClose"]);
  assert.deepEqual(NATIVE_NAMES.filter((n) => !covered.has(n)), []);
});

test("messages are pure ASCII and the native receives the characters the page sent", async (t) => {
  const p = await pages.open(t);
  const rows = [
    ["~", "~"],
    ["\u007f", "\\u007f"],
    ["é", "\\u00e9"],
    ["—", "\\u2014"],
    ["\uffff", "\\uffff"],
    ["😀", "\\ud83d\\ude00"],
  ];
  for (const [text, escaped] of rows) {
    p.takeCalls();
    await p.eval((s) => OQHost.log("x" + s + "y"), text);
    const m = p.messages.at(-1);
    assert.ok(m.raw.includes(`"x${escaped}y"`), `${JSON.stringify(text)} travels as ${escaped}: ${m.raw}`);
    assert.match(m.raw, /^[\x00-\x7f]*$/);
    assert.deepEqual(p.takeCalls()[0].params, ["x" + text + "y"]);
  }
});

test("log sends at most 500 characters and never half a surrogate pair", async (t) => {
  const p = await pages.open(t);
  const rows = [
    ["a".repeat(700), 500],
    ["a".repeat(500), 500],
    ["a".repeat(499) + "😀", 499],
    ["a".repeat(498) + "😀", 500],
  ];
  for (const [msg, length] of rows) {
    p.takeCalls();
    await p.eval((m) => OQHost.log(m), msg);
    const sent = p.takeCalls()[0].params[0];
    assert.equal(sent.length, length);
    assert.equal(sent, msg.slice(0, length));
  }
});

test("replies are matched by id; unknown and repeated ids change nothing", async (t) => {
  const p = await pages.open(t);
  p.hold("cache_size");
  await p.eval(() => {
    window.got = [];
    OQHost.cache.size().then((r) => window.got.push(["first", r]));
    OQHost.cache.size().then((r) => window.got.push(["second", r]));
  });
  await p.until(() => p.held.length === 2, "both calls held");
  const [first, second] = p.held.slice();
  await p.emit("__juce__complete", { promiseId: 9999, result: { bytes: 1 } });
  await p.answer(second, { bytes: 2 });
  await p.emit("__juce__complete", { promiseId: second.resultId, result: { bytes: 3 } });
  await p.answer(first, { bytes: 4 });
  assert.deepEqual(await p.eval(() => window.got), [["second", { bytes: 2 }], ["first", { bytes: 4 }]]);
});

test("events reach listeners in order; a throwing listener does not stop the next; removal holds", async (t) => {
  const p = await pages.open(t);
  p.expectError(/listener broke/);
  await p.eval(() => {
    window.seen = [];
    OQHost.on("meter", () => { throw new Error("listener broke"); });
    window.offA = OQHost.on("meter", (d) => window.seen.push(["a", d.peak]));
    OQHost.on("meter", (d) => window.seen.push(["b", d.peak]));
  });
  await p.emit("meter", { peak: 0.5, rec: false });
  await p.eval(() => window.offA());
  await p.emit("meter", { peak: 0.25, rec: false });
  assert.deepEqual(await p.eval(() => window.seen), [["a", 0.5], ["b", 0.5], ["b", 0.25]]);
  const names = ["context", "meter", "capture", "preview", "dragOver", "drop", "dragResult", "assetReady", "auth",
    "stream", "retry"];
  await p.eval((list) => {
    window.hits = [];
    for (const n of list) OQHost.on(n, () => window.hits.push(n));
  }, names);
  for (const n of names) await p.emit(n, { id: 0 });
  assert.deepEqual(await p.eval(() => window.hits), names);
});

test("streams: refusal, frames, end, close and strangers", async (t) => {
  const p = await pages.open(t);
  await p.eval(() => {
    window.log = [];
    window.handlers = (tag) => ({
      onEvent: (e, d) => window.log.push([tag, "event", e, d]),
      onEnd: (s, err) => window.log.push([tag, "end", s, err]),
    });
  });
  // A refused path and a missing answer end at once with status 0.
  assert.equal(await p.eval(() => OQHost.api.stream({ path: "/x" }, window.handlers("refused"))), null);
  const missing = await pages.open(t, { natives: { api_stream: null } });
  await missing.eval(() => {
    window.ends = [];
    return OQHost.api.stream({ path: "/api/s" }, { onEnd: (s, e) => window.ends.push([s, e]) });
  });
  assert.deepEqual(await missing.eval(() => window.ends), [[0, "stream failed"]]);

  await p.eval(async () => { window.h1 = await OQHost.api.stream({ path: "/api/a" }, window.handlers("one")); });
  await p.eval(async () => { window.h2 = await OQHost.api.stream({ path: "/api/b" }, window.handlers("two")); });
  const [s1, s2] = p.streams;
  await p.streamFrame(s1.id, "message", '{"a":1}');
  await p.streamFrame(s2.id, "keepalive", "");
  await p.streamFrame(77, "message", "stranger");
  await p.streamEnd(s1.id, 200, "");
  await p.streamFrame(s1.id, "message", "after the end");
  p.takeCalls();
  await p.eval(() => window.h2.close());
  assert.deepEqual(p.takeCalls().map((c) => [c.name, c.params]), [["api_streamClose", [s2.id]]]);
  await p.streamFrame(s2.id, "message", "after close");
  assert.deepEqual(await p.eval(() => window.log), [
    ["refused", "end", 0, "Only Orquilo API paths are allowed."],
    ["one", "event", "message", '{"a":1}'],
    ["two", "event", "keepalive", ""],
    ["one", "end", 200, ""],
  ]);
});

test("a parked body is fetched once from the page's origin; JSON parsed, text kept, a failed fetch is empty", async (t) => {
  const p = await pages.open(t);
  const rows = [
    [{ items: [1, 2], big: "x".repeat(60000) }, (b) => b.items.length === 2 && b.big.length === 60000],
    ["plain text, not JSON", (b) => b === "plain text, not JSON"],
  ];
  for (const [body, check] of rows) {
    p.route("GET /api/big", { status: 200, body, park: true });
    const r = await p.eval(() => OQHost.api.request({ method: "GET", path: "/api/big" }));
    assert.ok(r.bodyRef && check(r.body), JSON.stringify(r).slice(0, 200));
    assert.equal(r.status, 200);
    assert.equal(pages.parked.size, 0, "the body was taken");
  }
  const lost = { status: 200, ok: true, bodyRef: "0123456789abcdef0123456789abcdef", error: "" };
  const gone = await pages.open(t, { natives: { api_request: lost } });
  gone.expectError(/404/);
  const r = await gone.eval(() => OQHost.api.request({ method: "GET", path: "/api/big" }));
  assert.equal(r.body, "");
  assert.equal(r.ok, true);
});

test("outside the plug-in every wrapper rejects with one sentence and the page shows its card", async (t) => {
  const p = await pages.open(t, { outside: true });
  const messages = await p.eval(async () => {
    const calls = [() => OQHost.getContext(), () => OQHost.capture.start({}), () => OQHost.api.request({}),
      () => OQHost.api.stream({ path: "/api/x" }, {}), () => OQHost.log("x"), () => OQHost.slots.load("a", {})];
    const out = [];
    for (const c of calls) {
      try {
        await c();
        out.push("resolved");
      } catch (e) {
        out.push(e.message);
      }
    }
    return [OQHost.native, out];
  });
  assert.deepEqual(messages, [false, Array(6).fill("Open Orquilo inside your DAW to use this.")]);
  assert.equal(p.messages.length, 0);
  assert.equal(await p.page.locator("#login h1").textContent(), "Open Orquilo in your DAW");
  assert.equal(await p.eval(() => document.getElementById("oq-plugin").dataset.screen), "login");
});

test("the platform is the first element of the initialisation value", async (t) => {
  const rows = [["linux", "linux"], ["osx", "osx"]];
  for (const [given, want] of rows) {
    const p = await pages.open(t, { platform: given });
    assert.equal(await p.eval(() => OQHost.platform), want);
    await p.close();
  }
});

test("uncaught errors and rejections go to the plug-in log with message and place only", async (t) => {
  const p = await pages.open(t);
  p.expectError(/boom|nope/);
  p.takeCalls();
  await p.eval(() => {
    setTimeout(() => { throw new Error("boom"); }, 0);
    Promise.reject(new Error("nope"));
  });
  const logs = await p.until(() => {
    const l = p.callsOf("log").map((c) => c.params[0]);
    return l.length >= 2 && l;
  }, "two log lines");
  assert.ok(logs.includes("UI promise: nope"), logs.join("|"));
  assert.ok(logs.some((l) => /^UI error: (Uncaught )?Error: boom at :\d+$/.test(l)), logs.join("|"));
});
