// The session the page keeps in the DAW project: what is saved and when,
// the cut that keeps it under the plug-in's limit, restoring it (files
// offered again), another user's session, and unchanged text never sent.
import assert from "node:assert/strict";
import { SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

// The plug-in's limit on its whole state, and what the page keeps its part under.
const STATE_LIMIT = 65536;
const PAGE_LIMIT = 60000;

// The state text as the plug-in writes it: {"schema":1,"ui":...} with every
// character outside printable ASCII, and "<", as \u escapes.
function pluginStateText(ui) {
  return JSON.stringify({ schema: 1, ui }).replace(/[^\x20-\x7e]|</g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}
const storedBytes = (value) => pluginStateText(value).length - '{"schema":1,"ui":}'.length;

const FIELDS = ["schema", "localSessionId", "projectId", "sessionName", "key", "keyState", "tab", "araOn", "sync", "semis",
  "linkKey", "linkTempo", "manualTempo", "captureBars", "session", "sounds", "liked", "kindraSaved", "userId"];

// A signed-in page under the fake clock whose start-up save has gone out.
async function appPage(t, natives = {}) {
  const p = await pages.open(t, { clock: true, natives: { auth_state: SIGNED_IN, ...natives } });
  await p.tick(400);
  p.takeCalls();
  return p;
}

const saves = (p) => p.callsOf("state_save").map((c) => c.params[0]);

test("a burst of changes saves once, 400 ms after the last, with the session's fields in order", async (t) => {
  const p = await appPage(t);
  await p.eval(() => {
    const add = (r) => decorate(addAsset(r)).id;
    state.session = Array.from({ length: 63 }, (_, i) => add({ id: `c${i}`, name: `Take ${i}`, kind: "audio", source: "capture",
      path: `/s/c${i}.wav`, bars: 4, sig: [4, 4], peaks: [0.5], prep: { key: "local" }, uploading: false, seed: "x" }));
    state.session.splice(1, 0, "missing");
    state.sounds = [add({ id: "s-gone", name: "Placeholder", kind: "audio", skeleton: true, fileId: "f0" }),
      add({ id: "s-local", name: "Not in library", kind: "audio", source: "ai" }),
      ...Array.from({ length: 45 }, (_, i) => add({ id: `s${i}`, name: `Sound ${i}`, kind: "audio", source: "ai", fileId: `f${i}`,
        blobHash: `b${i}`, bpm: 120, key: { root: 2, mode: "min" }, type: "loop", inst: "bass", previewUrl: "https://x" }))];
    state.liked = new Set(Array.from({ length: 120 }, (_, i) => `l${i}`));
    state.kindraSaved = new Set(["k1", "k2"]);
    Object.assign(state, { key: { root: 2, mode: "min" }, keyState: "manual", manualTempo: 96, semis: -3, projectId: "p-7",
      sessionName: "Ardour · Vox", araOn: false, sync: false });
    state.capture.bars = 8;
  });
  await p.eval(() => saveSession());
  await p.tick(300);
  await p.eval(() => saveSession());
  await p.tick(399);
  assert.equal(saves(p).length, 0, "not before 400 ms of quiet");
  await p.tick(1);
  const [v] = saves(p);
  assert.equal(saves(p).length, 1);
  assert.deepEqual(Object.keys(v), FIELDS);
  assert.deepEqual([v.schema, v.localSessionId, v.projectId, v.sessionName, v.key, v.keyState, v.tab, v.araOn, v.sync,
    v.semis, v.linkKey, v.linkTempo, v.manualTempo, v.captureBars, v.userId],
  [1, "sess-1", "p-7", "Ardour · Vox", { root: 2, mode: "min" }, "manual", "sounds", false, false, -3, true, true, 96, 8, "u-1"]);
  assert.equal(v.session.length, 60, "at most 60 session entries, the missing one skipped");
  assert.deepEqual(v.session[0], { id: "c0", name: "Take 0", kind: "audio", path: "/s/c0.wav", source: "capture", bars: 4,
    sig: [4, 4] });
  assert.equal(v.session[1].id, "c1");
  assert.equal(v.sounds.length, 40, "finished library sounds only, at most 40");
  assert.deepEqual(v.sounds[0], { id: "s0", name: "Sound 0", kind: "audio", fileId: "f0", blobHash: "b0", source: "ai", bpm: 120,
    key: { root: 2, mode: "min" }, type: "loop", inst: "bass" });
  assert.deepEqual([v.liked.length, v.liked[0], v.kindraSaved], [100, "l0", ["k1", "k2"]]);
});

test("the session is cut by the bytes the plug-in stores, never below five entries", async (t) => {
  const p = await appPage(t);
  const entry = (i, name) => ({ id: `x${i}`, name: `${i} ${name}`, kind: "audio", path: `/s/${i}.wav`, source: "capture" });
  const sound = (i, name) => ({ id: `y${i}`, name: `${i} ${name}`, kind: "audio", fileId: `f${i}`, source: "ai" });
  const rows = [
    // [name of each entry, entries]: the first three fit by a count of characters,
    // but not by the bytes the plug-in stores.
    ["ボーカル録音テイク".repeat(40), 60],
    ["🎹🥁🎸 take ".repeat(30), 60],
    ["<b>".repeat(100), 60],
    ["Lead vocal take ".repeat(1300), 30],
  ];
  for (const [name, count] of rows) {
    const chars = await p.eval(([n, c]) => {
      state.session = Array.from({ length: c }, (_, i) => decorate(addAsset({ id: `x${i}`, name: `${i} ${n}`, kind: "audio",
        source: "capture", path: `/s/${i}.wav` })).id);
      state.sounds = Array.from({ length: 40 }, (_, i) => decorate(addAsset({ id: `y${i}`, name: `${i} ${n}`, kind: "audio",
        source: "ai", fileId: `f${i}` })).id);
      saveSession();
      return JSON.stringify(savedSession()).length;
    }, [name, count]);
    await p.tick(400);
    const v = saves(p).at(-1);
    p.takeCalls();
    const what = name.slice(0, 12);
    // Both lists lose their last entries, in pairs.
    assert.deepEqual(v.session, Array.from({ length: v.session.length }, (_, i) => entry(i, name)), what);
    assert.deepEqual(v.sounds, Array.from({ length: v.sounds.length }, (_, i) => sound(i, name)), what);
    assert.equal(40 - v.sounds.length, Math.min(40, count - v.session.length), what);
    if (count === 60) {
      assert.ok(chars < PAGE_LIMIT, `${what}: a count of characters would have kept all ${chars}`);
      assert.ok(storedBytes(v) <= PAGE_LIMIT, `${what}: ${storedBytes(v)} bytes stored`);
      assert.ok(pluginStateText(v).length <= STATE_LIMIT, `${what}: the plug-in keeps it`);
      // Cut no further than needed: the last pair dropped would not have fit.
      const n = v.session.length;
      const more = { ...v, session: [...v.session, entry(n, name)], sounds: [...v.sounds, sound(v.sounds.length, name)] };
      assert.ok(storedBytes(more) > PAGE_LIMIT, `${what}: cut to ${n}`);
    } else {
      assert.equal(v.session.length, 5, "never below five entries, and saved all the same");
      assert.ok(storedBytes(v) > PAGE_LIMIT);
    }
  }
});

test("an unchanged session is never sent again; a refused save is tried again", async (t) => {
  const p = await appPage(t);
  await p.eval(() => setTab("library"));
  await p.tick(400);
  await p.eval(() => { setTab("sounds"); setTab("sounds", true); });
  await p.tick(400);
  await p.eval(() => { saveSession(); renderAll(); });
  await p.tick(400);
  assert.deepEqual(saves(p).map((v) => v.tab), ["library", "sounds"], "one save per real change");
  p.natives.state_save = { ok: false, error: "This session is too large to keep in the DAW project." };
  await p.eval(() => setTab("tools"));
  await p.tick(400);
  p.natives.state_save = { ok: true };
  await p.eval(() => saveSession());
  await p.tick(400);
  assert.deepEqual(saves(p).map((v) => v.tab), ["library", "sounds", "tools", "tools"]);
});

test("reopening the window on a saved session sends nothing; closing it keeps a change still waiting", async (t) => {
  const first = await appPage(t);
  await first.eval(() => {
    state.session = [decorate(addAsset({ id: "cap-1", name: "Vox — capture 1", kind: "audio", source: "capture",
      path: "/s/cap-1.wav", bars: 2, sig: [4, 4], key: { root: 9, mode: "min" } })).id];
    state.key = { root: 9, mode: "min" };
    state.keyState = "detected";
    setTab("agent");
  });
  await first.tick(400);
  const saved = saves(first)[0];
  const again = await pages.open(t, { clock: true, natives: {
    auth_state: SIGNED_IN, state_load: saved, files_import: (params) => [{ id: "cap-1", path: params[0][0] }],
  } });
  await again.tick(1000);
  assert.deepEqual(again.callsOf("state_save"), []);
  assert.equal(await again.eval(() => state.tab), "agent");
  // A window closing within the delay still saves its last change.
  await again.eval(() => {
    state.semis = 5;
    saveSession();
    window.dispatchEvent(new Event("pagehide"));
  });
  await again.settle();
  assert.deepEqual(saves(again).map((v) => v.semis), [5]);
});

test("restoring: the fields, the assets in order, files offered again and gone ones kept without a path", async (t) => {
  const saved = {
    schema: 1, localSessionId: "sess-5", projectId: "p-5", sessionName: "Reaper · Keys", key: { root: 14, mode: "maj" },
    keyState: "manual", tab: "library", araOn: true, sync: false, semis: 40, linkKey: false, linkTempo: "yes",
    manualTempo: 96, captureBars: 8,
    session: [
      { id: "cap-2", name: "Keys — capture 2", kind: "audio", source: "capture", path: "/s/cap-2.wav", bars: 2, sig: [0, 8],
        key: { root: 3, mode: "min" } },
      null, "text", { id: 5 }, { name: "no id" },
      { id: "cap-1", name: "Keys — capture 1", kind: "audio", source: "capture", path: "/s/cap-1.wav", fileId: "f-1" },
      { id: "imp-1", name: "Loop.wav", kind: "audio", source: "file", path: "/s/files/Loop.wav", bars: -2 },
      { id: "f-lib", name: "From library", kind: "audio", source: "library", fileId: "lib", blobHash: "bh" },
    ],
    sounds: [{ id: "f-9", name: "Warm pad", kind: "audio", source: "ai", fileId: "9", inst: "pad", type: "loop" }],
    liked: ["f-9", 7], kindraSaved: ["k-1"], userId: "u-1",
  };
  const p = await pages.open(t, { natives: {
    auth_state: SIGNED_IN, state_load: saved,
    files_import: ([paths]) => (paths[0] === "/s/cap-1.wav" ? [] : paths[0] === "/s/files/Loop.wav"
      ? [{ error: "That file type isn't supported.", name: "Loop.wav" }] : [{ id: "cap-2", path: paths[0] }]),
    assets_prepare: ([r]) => ({ ok: true, path: `/drag/${r.assetId}.wav` }),
  }, routes: {
    "POST /api/library/mint-url": (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}/${req.body.role}` } }),
  } });
  assert.deepEqual(p.callsOf("files_import").map((c) => c.params[0]), [["/s/cap-2.wav"], ["/s/cap-1.wav"], ["/s/files/Loop.wav"]]);
  const s = await p.eval(() => ({
    fields: [state.localSessionId, state.projectId, state.sessionName, state.key, state.keyState, state.tab, state.araOn,
      state.sync, state.semis, state.linkKey, state.linkTempo, state.manualTempo, state.capture.bars],
    session: state.session, sounds: state.sounds, liked: [...state.liked], kindraSaved: [...state.kindraSaved],
    paths: state.session.map((id) => getA(id).path || null),
    cap2: (({ sig, key, bars, icon }) => ({ sig, key, bars, icon }))(getA("cap-2")), imp: getA("imp-1").bars,
    rows: Array.from(document.querySelectorAll("#sessionList .sess-name")).map((e) => e.textContent),
  }));
  assert.deepEqual(s.fields, ["sess-5", "p-5", "Reaper · Keys", { root: 2, mode: "maj" }, "manual", "library", false, false, 12,
    false, true, 96, 8]);
  assert.deepEqual(s.session, ["cap-2", "cap-1", "imp-1", "f-lib"]);
  assert.deepEqual([s.sounds, s.liked, s.kindraSaved], [["f-9"], ["f-9"], ["k-1"]]);
  assert.deepEqual(s.paths, ["/s/cap-2.wav", null, null, null], "files that are gone lose their paths");
  assert.deepEqual(s.cap2, { sig: [4, 8], key: { root: 3, mode: "min" }, bars: 2, icon: "audio-lines" });
  assert.equal(s.imp, undefined, "a bar count that is not positive is left out");
  assert.deepEqual(s.rows, ["Keys — capture 2", "Keys — capture 1", "Loop.wav", "From library"]);
  // A row without a file of its own drags one prepared from its library copy.
  await p.until(() => p.callsOf("assets_prepare").length === 1, "the library copy's preparation");
  assert.deepEqual(p.callsOf("assets_prepare").map((c) => [c.params[0].assetId, c.params[0].url]),
    [["f-lib", "https://cdn.example/bh/master"]]);
  assert.equal(await p.until(() => p.eval(() => preparedPath(getA("f-lib")))), "/drag/f-lib.wav");

  // Anything but a schema-1 object leaves the page as it started.
  for (const value of [null, "text", [1], { schema: 2, tab: "tools" }, { tab: "tools" }]) {
    const q = await pages.open(t, { natives: { state_load: value } });
    assert.deepEqual(await q.eval(() => [state.tab, state.session.length, state.localSessionId]), ["sounds", 0, "sess-1"],
      JSON.stringify(value));
    await q.close();
  }
  // A detection cannot outlive the page that ran it.
  const q = await pages.open(t, { natives: { state_load: { schema: 1, key: { root: 1, mode: "min" }, keyState: "detecting" } } });
  assert.equal(await q.eval(() => state.keyState), "detected");
});

test("another user's saved session: the project, file ids and saved marks go, local clips stay", async (t) => {
  const saved = {
    schema: 1, localSessionId: "sess-5", projectId: "p-5", sessionName: "Ardour · Vox", userId: "u-1",
    session: [
      { id: "cap-1", name: "Vox — capture 1", kind: "audio", source: "capture", path: "/s/cap-1.wav", fileId: "f-1", blobHash: "b1" },
      { id: "f-lib", name: "From library", kind: "audio", source: "library", fileId: "lib", blobHash: "bh" },
    ],
    sounds: [{ id: "f-9", name: "Warm pad", kind: "audio", source: "ai", fileId: "9" }], liked: ["f-9"], kindraSaved: ["k-1"],
  };
  const p = await pages.open(t, { clock: true, natives: {
    state_load: saved, files_import: ([paths]) => [{ path: paths[0] }],
    auth_state: { state: "signed-in", user: { id: "u-2", name: "Grace", email: "grace@example.com" }, configured: true },
  } });
  await p.tick(400);
  const [v] = saves(p);
  assert.deepEqual([v.userId, v.projectId, v.sessionName, v.sounds, v.liked, v.kindraSaved], ["u-2", null, "", [], [], []]);
  assert.deepEqual(v.session, [{ id: "cap-1", name: "Vox — capture 1", kind: "audio", path: "/s/cap-1.wav", source: "capture" }]);
});
