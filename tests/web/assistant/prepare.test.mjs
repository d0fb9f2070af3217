// Drag-out preparation from the page: how a file follows the session (the
// tempo factor, songs only within 25 %, the semitones), its key, the
// request assets_prepare gets, the queue of two with stale jobs dropped and
// lost answers given up after 120 s, and the refresh after a change.
import assert from "node:assert/strict";
import { assistantPages } from "../support/assistant_page.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

async function appPage(t, opts = {}) {
  const p = await pages.openSignedIn(t, opts);
  p.route("POST /api/library/mint-url", (req) => ({ status: 200,
    body: { url: req.body.blobHash === "insecure" ? "http://cdn.example/x" : `https://cdn.example/${req.body.blobHash}/${req.body.role || "raw"}` } }));
  await p.eval(() => { window.add = (r) => decorate(addAsset(r)); });
  return p;
}

const prepared = (id) => ({ ok: true, assetId: id, path: `/drag/Session/${id}.wav`, fileName: `${id}.wav` });
const prepares = (p) => p.calls.filter((c) => c.name === "assets_prepare").map((c) => c.params[0]);
// Held preparations by asset id (their signed addresses may arrive in any order).
const heldIds = (p) => p.held.map((c) => c.params[0].assetId).sort();
const answerFor = (p, id) => p.answer(p.held.find((c) => c.params[0].assetId === id), prepared(id));

test("conformFor and the preparation key: loops follow the tempo, songs only within 25 %, one-shots never", async (t) => {
  const p = await appPage(t);
  const base = { sync: true, linkTempo: true, semis: 0, key: null, format: "WAV", ctx: { tempo: 120, hasTempo: true }, manualTempo: null };
  const rows = [
    [{ type: "loop", bpm: 100 }, {}, "loop", 1.2, "WAV|1.2000|0"],
    [{ type: "stem", bpm: 100 }, {}, "loop", 1.2, "WAV|1.2000|0"],
    [{ type: "song", bpm: 100 }, {}, "song", 1.2, "WAV|1.2000|0"],
    [{ type: "song", bpm: 96 }, {}, "song", 1.25, "WAV|1.2500|0"],
    [{ type: "song", bpm: 160 }, {}, "song", 0.75, "WAV|0.7500|0"],
    [{ type: "song", bpm: 95 }, {}, "song", 1, "WAV|1.0000|0"],
    [{ type: "song", bpm: 161 }, {}, "song", 1, "WAV|1.0000|0"],
    [{ type: "song", bpm: 110 }, {}, "song", 120 / 110, "WAV|1.0909|0"],
    [{ bpm: 100 }, { ctx: { tempo: 124, hasTempo: true } }, "song", 1.24, "WAV|1.2400|0"],
    [{ type: "one-shot", bpm: 100 }, {}, "one-shot", 1, "WAV|1.0000|0"],
    [{ type: "loop", bpm: 100 }, { sync: false }, "loop", 1, "WAV|1.0000|0"],
    [{ type: "loop", bpm: 100 }, { linkTempo: false }, "loop", 1, "WAV|1.0000|0"],
    [{ type: "loop", bpm: 100 }, { ctx: { tempo: 120, hasTempo: false } }, "loop", 1, "WAV|1.0000|0"],
    [{ type: "loop", bpm: 100 }, { ctx: { tempo: 90, hasTempo: false }, manualTempo: 90 }, "loop", 0.9, "WAV|0.9000|0"],
    [{ type: "loop" }, {}, "loop", 1, "WAV|1.0000|0"],
    [{ type: "loop", bpm: 100, source: "ai", key: { root: 0, mode: "min" } }, { semis: 3, key: { root: 2, mode: "min" } }, "loop", 1.2, "WAV|1.2000|5"],
    [{ type: "loop", bpm: 100, source: "ai", key: { root: 0, mode: "min" } }, { semis: -1, key: { root: 9, mode: "min" } }, "loop", 1.2, "WAV|1.2000|-4"],
    [{ type: "loop", bpm: 100 }, { format: "MP3" }, "loop", 1.2, "MP3|1.2000|0"],
    [{ kind: "midi", type: "midi", bpm: 100 }, { format: "FLAC" }, "song", 1.2, "midi|1.2000|0"],
    [{ type: "loop", bpm: 100, path: "/s/loop.wav" }, {}, "loop", 1.2, "local"],
  ];
  for (const [asset, over, shape, factor, key] of rows) {
    const got = await p.eval(([a, s]) => {
      const { ctx, ...rest } = s;
      Object.assign(state, rest);
      Object.assign(state.ctx, ctx);
      const x = { kind: "audio", ...a };
      const c = conformFor(x);
      return [c.shape, c.factor, prepKey(x)];
    }, [asset, { ...base, ...over, ctx: { ...base.ctx, ...(over.ctx || {}) } }]);
    assert.deepEqual(got, [shape, factor, key], JSON.stringify([asset, over]));
  }
});

test("the request for each kind of asset, the answer kept under its key, failures recorded and tried again", async (t) => {
  const p = await appPage(t, { natives: { assets_prepare: (params) => (params[0].assetId === "bad"
    ? { ok: false, error: "Couldn't download this file." } : prepared(params[0].assetId)) } });
  await p.eval(() => {
    Object.assign(state, { key: { root: 2, mode: "min" }, sessionName: "Late Night" });
    add({ id: "g1", name: "Night Drive", kind: "audio", blobHash: "bh-g1", source: "ai", type: "loop", bpm: 100, bars: 4,
      key: { root: 0, mode: "min" }, mime: "audio/wav" });
    add({ id: "st", name: "Vocals (Night Drive)", kind: "audio", isStem: true, stemName: "Vocals", type: "stem", blobHash: "bh-st",
      mime: "audio/mpeg; charset=x", source: "ai", bpm: 100 });
    add({ id: "md", name: "Chords.mid", kind: "midi", blobHash: "bh-md", source: "ai", ext: "mid", bars: 2, sig: [3, 4] });
    add({ id: "os", name: "Clap", kind: "audio", blobHash: "bh-os", source: "ai", type: "one-shot", bpm: 100, key: { root: 5, mode: "note" } });
  });
  const paths = await p.eval(() => Promise.all(["g1", "md", "os"].map((id) => ensurePrepared(getA(id)))));
  assert.deepEqual(paths, ["/drag/Session/g1.wav", "/drag/Session/md.wav", "/drag/Session/os.wav"]);
  await p.eval(() => { state.format = "MP3"; return ensurePrepared(getA("st")); });
  assert.deepEqual(prepares(p), [
    { assetId: "g1", url: "https://cdn.example/bh-g1/master", name: "Night Drive", kind: "audio", format: "WAV", sourceExt: "wav", bpm: 124,
      key: "D min", rootNote: 62, oneShot: false, stem: "", beats: 16, sessionName: "Late Night",
      conform: { factor: 1.24, semitones: 2, lengthSeconds: 9.6 } },
    { assetId: "md", url: "https://cdn.example/bh-md/raw", name: "Chords", kind: "midi", format: "midi", sourceExt: "mid", bpm: 0, key: "",
      oneShot: false, stem: "", beats: 6, sessionName: "Late Night", conform: { factor: 1, semitones: 0, lengthSeconds: 0 } },
    { assetId: "os", url: "https://cdn.example/bh-os/master", name: "Clap", kind: "audio", format: "WAV", sourceExt: "", bpm: 100, key: "F",
      rootNote: 65, oneShot: true, stem: "", sessionName: "Late Night", conform: { factor: 1, semitones: 0, lengthSeconds: 0 } },
    { assetId: "st", url: "https://cdn.example/bh-st/download_mp3", name: "Vocals", kind: "audio", format: "MP3", sourceExt: "mpeg", bpm: 100,
      key: "", oneShot: false, stem: "Vocals", sessionName: "Late Night", conform: { factor: 1, semitones: 0 } },
  ]);
  // Kept under its key: the same key needs no new file, another key does.
  const kept = await p.eval(async () => {
    const a = getA("g1");
    state.format = "WAV";
    const before = [preparedPath(a), await ensurePrepared(a)];
    state.semis = 1;
    const stale = preparedPath(a);
    state.semis = 0;
    return [...before, stale];
  });
  assert.deepEqual(kept, ["/drag/Session/g1.wav", "/drag/Session/g1.wav", null]);
  assert.equal(prepares(p).length, 4);
  // Shared while running; nothing to make for local files, style models, stems sets and inline texts.
  p.hold("assets_prepare");
  await p.eval(() => {
    add({ id: "g2", name: "Two", kind: "audio", blobHash: "bh-g2", source: "ai" });
    window.both = Promise.all([ensurePrepared(getA("g2")), ensurePrepared(getA("g2"))]);
  });
  await p.until(() => p.held.length === 1, "one preparation");
  p.release("assets_prepare");
  await p.answer(p.held[0], prepared("g2"));
  assert.deepEqual(await p.eval(() => window.both), ["/drag/Session/g2.wav", "/drag/Session/g2.wav"]);
  const at = await p.eval(() => Promise.all([
    ensurePrepared(add({ id: "loc", name: "Take", kind: "audio", path: "/s/take.wav" })),
    ensurePrepared(add({ id: "kin", name: "Tenor", kind: "kindra", blobHash: "k" })),
    ensurePrepared(add({ id: "set", name: "Stems", kind: "stems", stems: ["st"], blobHash: "s" })),
    ensurePrepared(add({ id: "txt", name: "Notes", kind: "text", text: "hello" })),
    ensurePrepared(undefined),
  ]));
  assert.deepEqual(at, ["/s/take.wav", null, null, null, null]);
  assert.equal(prepares(p).length, 5);
  // A refusal is recorded and the asset is free to try again; an address
  // that is not https never reaches the plug-in.
  const failures = await p.eval(async () => {
    const bad = add({ id: "bad", name: "Bad", kind: "audio", blobHash: "bh-bad" });
    const insecure = add({ id: "ins", name: "Insecure", kind: "audio", blobHash: "insecure" });
    const out = [];
    for (const a of [bad, insecure]) out.push(await ensurePrepared(a).catch((e) => e.message), a.prep, a.prepError);
    out.push(await ensurePrepared(bad).catch((e) => e.message));
    return out;
  });
  assert.deepEqual(failures, ["Couldn't download this file.", null, "Couldn't download this file.",
    "Couldn’t prepare this file", null, "Couldn’t prepare this file", "Couldn't download this file."]);
  assert.deepEqual(prepares(p).slice(5).map((r) => r.assetId), ["bad", "bad"]);
});

test("the queue: two at a time, jobs overtaken while waiting do no work", async (t) => {
  const p = await appPage(t);
  p.hold("assets_prepare");
  await p.eval(() => {
    window.results = {};
    for (const id of ["q1", "q2", "q3", "q4", "q5"]) {
      const a = add({ id, name: id, kind: "audio", blobHash: `bh-${id}`, source: "ai" });
      ensurePrepared(a).then((path) => { window.results[id] = path; }, (e) => { window.results[id] = e.message; });
    }
  });
  await p.until(() => p.held.length === 2, "two running");
  await p.settle();
  assert.deepEqual(heldIds(p), ["q1", "q2"]);
  await answerFor(p, "q1");
  await p.until(() => p.held.length === 2, "the third starts");
  assert.deepEqual(heldIds(p), ["q2", "q3"]);
  // The format changes: q4 and q5 now want other files and are dropped
  // unmade; q3's file, made for WAV, is not offered.
  await p.eval(() => { state.format = "AIFF"; });
  await answerFor(p, "q2");
  await answerFor(p, "q3");
  await p.settle();
  assert.deepEqual(p.held, []);
  assert.deepEqual(await p.eval(() => [window.results, getA("q4").prep, preparedPath(getA("q3"))]), [
    { q1: "/drag/Session/q1.wav", q2: "/drag/Session/q2.wav", q3: "/drag/Session/q3.wav", q4: null, q5: null }, null, null]);
  assert.equal(prepares(p).length, 3);
  // Asked again, q4 is made in the new format.
  await p.eval(() => { ensurePrepared(getA("q4")); });
  await p.until(() => p.held.length === 1, "q4 again");
  assert.deepEqual([p.held[0].params[0].assetId, p.held[0].params[0].format], ["q4", "AIFF"]);
});

test("a preparation whose answer never comes gives its place up after 120 s; a late answer still counts", async (t) => {
  const p = await appPage(t, { clock: true });
  p.hold("assets_prepare");
  await p.eval(() => {
    window.results = {};
    for (const id of ["l1", "l2", "l3"]) {
      const a = add({ id, name: id, kind: "audio", blobHash: `bh-${id}`, source: "ai" });
      ensurePrepared(a).then((path) => { window.results[id] = path; }, (e) => { window.results[id] = e.message; });
    }
  });
  await p.until(() => p.held.length === 2, "two running");
  await p.page.clock.fastForward(119999);
  await p.settle();
  assert.equal(p.held.length, 2, "still waiting");
  await p.page.clock.fastForward(1);
  await p.settle();
  await p.until(() => p.held.length === 3, "the third starts");
  assert.deepEqual(heldIds(p), ["l1", "l2", "l3"]);
  assert.deepEqual(await p.eval(() => [window.results, getA("l1").prep, getA("l1").prepError]),
    [{ l1: "Couldn’t prepare this file", l2: "Couldn’t prepare this file" }, null, "Couldn’t prepare this file"]);
  // The lost answer turns up after all: its file is there to drag.
  await answerFor(p, "l1");
  assert.equal(await p.eval(() => preparedPath(getA("l1"))), "/drag/Session/l1.wav");
  // Two more wait behind l3 and the silent l2: only one slot is busy now.
  await p.eval(() => { ensurePrepared(add({ id: "l4", name: "l4", kind: "audio", blobHash: "bh-l4" })); });
  await p.until(() => p.held.length === 3, "l4 runs beside l3");
});

test("the refresh: 300 ms after the last change, shown assets with files for other values are made again", async (t) => {
  const p = await appPage(t, { clock: true, natives: { assets_prepare: (params) => prepared(params[0].assetId) } });
  await p.eval(async () => {
    const make = (id, extra = {}) => add({ id, name: id, kind: "audio", blobHash: `bh-${id}`, source: "ai", type: "loop", bpm: 100, ...extra });
    for (const id of ["sel", "s1", "s2", "k1", "far", "other"]) make(id);
    make("fresh");
    state.sounds = ["s1", "s2", "x1", "x2", "x3", "x4", "x5", "x6", "far"];
    state.kit = ["k1"];
    state.sel = "sel";
    for (const id of ["sel", "s1", "k1", "far", "other"]) await ensurePrepared(getA(id));
    fill(document.getElementById("viewSounds"), resRow("s1"));
  });
  const before = prepares(p).length;
  assert.equal(before, 5);
  await p.page.click('[data-act="sync-toggle"]');
  assert.equal(await p.eval(() => preparedPath(getA("s1"))), null, "the file made for sync on is not offered any more");
  await p.eval(() => schedulePrepRefresh());
  await p.tick(299);
  assert.equal(prepares(p).length, before);
  await p.tick(1);
  await p.until(() => prepares(p).length === before + 3, "three made again");
  assert.deepEqual(prepares(p).slice(before).map((r) => [r.assetId, r.conform.factor]).sort(), [["k1", 1], ["s1", 1], ["sel", 1]]);
  await p.settle();
  assert.equal(await p.eval(() => document.querySelector('.res-row[data-id="s1"]').classList.contains("is-preparing")), false);
  // "assetReady" marks the handles of the file it names.
  const marks = await p.eval(async () => {
    fill(document.getElementById("viewSounds"), resRow("fresh"));
    const a = getA("fresh");
    const row = () => document.querySelector('.res-row[data-id="fresh"]').classList.contains("is-preparing");
    const was = row();
    a.prep = { key: prepKey(a), path: "/drag/Session/fresh.wav" };
    return [was, row()];
  });
  await p.emit("assetReady", { ok: true, assetId: "fresh", path: "/drag/Session/fresh.wav", fileName: "fresh.wav" });
  assert.deepEqual([...marks, await p.eval(() => document.querySelector('.res-row[data-id="fresh"]').classList.contains("is-preparing"))],
    [true, true, false]);
});
