// The rail "From your DAW": readouts, the live meter, the capture flow on
// the page, the manual tempo, the session key and its detection, the
// session list; and pictures of the sign-in screen and the rail.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { CONTEXT, SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { clearToasts, toasts } from "../support/assistant_views.mjs";
import { artefactsDir } from "../support/paths.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

// A signed-in page under the fake clock, the coach mark already seen.
const appPage = (t, natives = {}, opts = {}) => pages.open(t, { clock: true, ...opts, natives: {
  auth_state: SIGNED_IN, settings_get: { uiScale: 1, coachSeen: true }, ...natives,
} });

async function click(p, selector) {
  await p.page.click(selector);
  await p.settle();
}

const control = (p) => p.eval(() => Array.from(document.querySelectorAll("#captureCtl button")).map((b) => b.textContent));

test("the readouts and the track card follow the host's context", async (t) => {
  const p = await appPage(t);
  const read = () => p.eval(() => {
    const txt = (id) => document.getElementById(id).textContent;
    return {
      tempo: txt("roTempo"), set: !!document.querySelector('#rail [data-act="set-tempo"]'), sig: txt("roSig"),
      pos: [txt("roPos"), txt("roLoop"), txt("roFps")], note: [txt("meterNote"), document.getElementById("meterNote").classList.contains("is-rec")],
      dot: document.getElementById("hostDot").classList.contains("is-playing"), host: document.querySelector(".host-name").textContent,
      chip: document.querySelector(".host-chip").title, track: document.querySelector(".track-name").textContent,
      line: document.querySelector(".track-line").textContent,
      tint: document.querySelector(".track-card").style.getPropertyValue("--track"),
    };
  });
  assert.deepEqual(await read(), {
    tempo: "124.00", set: false, sig: "4 / 4", pos: ["1.1.1", "", ""], note: ["Play your DAW to see this track", false], dot: false,
    host: "Ardour", chip: "Plugin format VST3", track: "Vox", line: "This track · Stereo · 48 kHz", tint: "#93d3fb",
  });
  const rows = [
    // [context change, video mode, expected part]
    [{ tempo: null }, false, { tempo: "—", set: true }],
    [{ tempo: 98.765 }, false, { tempo: "98.77", set: false }],
    [{ sig: [0, 0] }, false, { sig: "4 / 4" }],
    [{ sig: [6, 8] }, false, { sig: "6 / 8" }],
    [{ playing: true, pos: "3.2.4" }, false, { pos: ["3.2.4", "", ""], note: ["Listening to Vox", false], dot: true }],
    [{ loop: { from: "1.1.1", to: "5.1.1" } }, false, { pos: ["1.1.1", "Loop 1.1.1–5.1.1", ""] }],
    [{ fps: 25, pos: "00:00:01:05" }, true, { pos: ["00:00:01:05", "", "25 fps"] }],
    [{ fps: 25 }, false, { pos: ["1.1.1", "", ""] }],
    [{ track: { name: "Bass DI", color: "#f5b994" }, channels: "Mono", sampleRate: 44100 }, false,
      { track: "Bass DI", line: "This track · Mono · 44.1 kHz", tint: "#f5b994" }],
    // A track the DAW does not name is called "This track" once.
    [{ track: { name: "This track", color: "#93d3fb", known: false } }, false,
      { track: "This track", line: "Stereo · 48 kHz", tint: "#93d3fb" }],
    [{ track: { color: "#f5b994" }, channels: "Mono" }, false, { track: "This track", line: "Mono · 48 kHz" }],
    [{ track: { name: "Vox", color: "#93d3fb", known: true } }, false, { track: "Vox", line: "This track · Stereo · 48 kHz" }],
  ];
  for (const [change, video, want] of rows) {
    await p.eval((v) => { state.modeVideo = v; }, video);
    await p.emit("context", { ...CONTEXT, ...change });
    const got = await read();
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${JSON.stringify(change)}: ${k}`);
  }
});

test("the meter keeps the last 200 peaks as square roots and draws them under the fake clock", async (t) => {
  const p = await appPage(t);
  // Peaks: 0 quiet, a faint one below the floor, a live one, a recorded one.
  const peaks = [[0.25, false], [0.0001, false], [0.64, true], [1.2, false]];
  await p.eval((list) => list.forEach(([peak, rec]) => OQHost.emit("meter", { peak, rec })), peaks);
  await p.tick(50);
  const px = await p.eval(() => {
    const c = document.getElementById("meter");
    const g = c.getContext("2d");
    const w = c.width;
    const hgt = c.height;
    const mid = (hgt - 14) / 2 + 2;
    // The colour a little above the centre line at the k-th newest bar.
    const at = (k, dy) => Array.from(g.getImageData(w - 2 - 3 * k, Math.floor(mid - dy), 1, 1).data);
    const column = (k) => {
      let n = 0;
      for (let y = 0; y < hgt; y++) if (g.getImageData(w - 2 - 3 * k, y, 1, 1).data[3] > 100) n++;
      return n;
    };
    return { size: [w, hgt, c.clientWidth, c.clientHeight], ring: Array.from(meterRing.values.slice(0, 4)),
      newest: at(0, 3), rec: at(1, 3), faint: at(2, 3),
      gap: Array.from(g.getImageData(w - 3, Math.floor(mid - 3), 1, 1).data), heights: [0, 1, 2, 3].map(column), hgt };
  });
  assert.deepEqual(px.ring.map((v) => Math.round(v * 1000) / 1000), [0.5, 0.01, 0.8, 1], "√peak, at most 1");
  assert.deepEqual(px.size.slice(0, 2), px.size.slice(2), "sized to its display at a pixel ratio of 1");
  assert.ok(px.newest[2] > 200 && px.newest[0] < 180, `sky blue: ${px.newest}`);
  assert.ok(px.rec[0] > 240 && px.rec[2] < 140, `red while recording: ${px.rec}`);
  assert.ok(px.faint[3] < 100, `nothing below the floor: ${px.faint}`);
  assert.equal(px.heights[2], 0, "not even a pixel below the floor");
  assert.equal(px.gap[3], 0, "a pixel between bars is empty");
  const tall = (v) => Math.max(1, v * (px.hgt - 18));
  for (const [k, v] of [[0, 1], [1, 0.8], [3, 0.5]]) {
    assert.ok(Math.abs(px.heights[k] - tall(v)) <= 1.5, `bar ${k}: ${px.heights[k]} px for ${tall(v)}`);
  }
  // A wide canvas shows at most the 200 newest values.
  const wide = await p.eval(() => {
    document.getElementById("meter").style.width = "700px";
    for (let i = 0; i < 250; i++) OQHost.emit("meter", { peak: 1, rec: false });
  }).then(() => p.tick(50)).then(() => p.eval(() => {
    const c = document.getElementById("meter");
    const g = c.getContext("2d");
    const lit = [];
    for (let x = 0; x < c.width; x++) if (g.getImageData(x, 10, 1, 1).data[3] > 100) lit.push(x);
    return { first: lit[0], width: c.width, count: lit.length };
  }));
  assert.deepEqual(wide, { first: 700 - 2 - 3 * 199, width: 700, count: 400 });
});

test("capture: start, the armed and running states, stop and cancel, the finished item and its toast", async (t) => {
  const p = await appPage(t);
  await p.eval(() => {
    window.uploads = [];
    uploadSessionItem = (a) => { window.uploads.push(a.id); return Promise.resolve("f-up"); };
  });
  assert.deepEqual(await control(p), ["Capture", "4 bars"]);
  await click(p, '#captureCtl [data-act="capture"]');
  assert.deepEqual(p.callsOf("capture_start").map((c) => c.params), [[{ bars: 4, seconds: 0, name: "Vox — capture 1" }]]);
  assert.deepEqual(await control(p), ["Capture", "4 bars"], "the control waits for the capture event");

  const note = () => p.eval(() => [document.getElementById("meterNote").textContent, document.getElementById("meterNote").classList.contains("is-rec")]);
  await p.emit("capture", { state: "armed", bars: 4, barsMode: true, done: 0 });
  assert.deepEqual(await control(p), ["Armed — press play", "Cancel"]);
  assert.deepEqual(await note(), ["Press play in your DAW to start", true]);
  await p.emit("context", { ...CONTEXT, playing: true });
  assert.deepEqual(await note(), ["Starts on the next bar", true]);
  await click(p, '#captureCtl button:last-child');
  assert.equal(p.callsOf("capture_cancel").length, 1);

  await p.emit("capture", { state: "recording", bars: 4, barsMode: true, done: 1.3 });
  assert.deepEqual(await control(p), ["Capturing 2 of 4 bars", "Stop"]);
  assert.deepEqual(await note(), ["REC  1.3 / 4 bars", true]);
  await p.emit("capture", { state: "recording", bars: 4, barsMode: true, done: 3.95 });
  assert.deepEqual(await control(p), ["Capturing 4 of 4 bars", "Stop"]);
  await click(p, '#captureCtl button:last-child');
  assert.equal(p.callsOf("capture_stop").length, 1);
  await p.emit("capture", { state: "idle", bars: 4, barsMode: true, done: 4 });
  assert.deepEqual(await control(p), ["Capture", "4 bars"]);

  const item = { id: "cap-0123456789ab", path: "/s/captures/Vox — capture 1 20250301-120000.wav", name: "Vox — capture 1",
    fileName: "Vox — capture 1 20250301-120000.wav", kind: "audio", source: "capture", bars: 4, seconds: 7.74, tempo: 124,
    sig: [0, 0], sampleRate: 48000, channels: 2, duration: 7.74, peaks: [0.2, 0.9], size: 2971000, mime: "audio/wav", overflowed: true };
  await p.emit("capture", { state: "done", item });
  const s = await p.eval(() => {
    const a = getA("cap-0123456789ab");
    return { session: state.session, sel: [state.selSession, state.sel], source: a.source, bars: a.bars, sig: a.sig, path: a.path,
      dur: a.dur, uploads: window.uploads, capture: state.capture.state,
      rows: Array.from(document.querySelectorAll("#sessionList .sess-row")).map((r) => [r.dataset.id, r.classList.contains("is-fresh"),
        r.classList.contains("is-selected"), r.querySelector(".sess-meta").textContent, r.querySelector("use").getAttribute("href"),
        r.dataset.drag, r.title]),
      count: document.getElementById("sessCount").textContent };
  });
  assert.deepEqual(s, {
    session: ["cap-0123456789ab"], sel: ["cap-0123456789ab", "cap-0123456789ab"], source: "capture", bars: 4, sig: [4, 4],
    path: item.path, dur: 7.74, uploads: ["cap-0123456789ab"], capture: "idle",
    rows: [["cap-0123456789ab", true, true, "Captured · 4 bars", "#i-grip-vertical", "1", "Drag onto a tool, into Quillmate or into your DAW"]],
    count: "1",
  });
  assert.deepEqual(await toasts(p), ["Captured 4 bars from Vox",
    "Some audio was dropped while capturing. Try a larger buffer size."]);
  await p.tick(400);
  assert.deepEqual(p.callsOf("state_save").at(-1).params[0].session.map((a) => a.id), ["cap-0123456789ab"]);
  await p.eval(() => renderSessionList());
  assert.equal(await p.eval(() => document.querySelector("#sessionList .sess-row").classList.contains("is-fresh")), false,
    "highlighted once");

  // The next takes are numbered by the captures already in the session.
  await p.eval(() => { state.session.push(decorate(addAsset({ id: "imp", name: "Loop.wav", kind: "audio", source: "file" })).id); });
  await p.emit("capture", { state: "done", item: { ...item, id: "cap-2", bars: 1, overflowed: false } });
  await click(p, '#captureCtl [data-act="capture"]');
  assert.equal(p.callsOf("capture_start").at(-1).params[0].name, "Vox — capture 3");

  // One shorter than a bar: announced, nothing kept.
  await clearToasts(p);
  await p.emit("capture", { state: "armed" });
  await p.emit("capture", { state: "idle", discarded: true });
  assert.deepEqual(await toasts(p), ["Capture stopped before a whole bar — nothing was kept"]);
  assert.deepEqual(await control(p), ["Capture", "4 bars"]);
  assert.equal(await p.eval(() => state.session.length), 3);
});

test("capture: a refused start is a toast, and the control keeps its state", async (t) => {
  const p = await appPage(t, { capture_start: { ok: false, error: "A capture is already running" } });
  await click(p, '#captureCtl [data-act="capture"]');
  assert.deepEqual(await toasts(p), ["A capture is already running"]);
  assert.deepEqual(await control(p), ["Capture", "4 bars"]);
  assert.equal(await p.eval(() => state.capture.state), "idle");
});

test("capture lengths: bars saved with the session, seconds for a video host without tempo", async (t) => {
  const p = await appPage(t);
  await p.tick(400);
  p.takeCalls();
  const menu = () => p.eval(() => [document.querySelector("#layer .menu-head").textContent,
    Array.from(document.querySelectorAll("#layer .menu-item")).map((b) => [b.textContent, b.getAttribute("aria-checked")])]);
  await click(p, '[data-act="capture-len"]');
  assert.deepEqual(await menu(), ["Capture length", [["1 bar", "false"], ["2 bars", "false"], ["4 bars", "true"],
    ["8 bars", "false"], ["16 bars", "false"]]]);
  await click(p, '#layer [data-v="b8"]');
  assert.deepEqual(await control(p), ["Capture", "8 bars"]);
  await p.tick(400);
  assert.deepEqual(p.callsOf("state_save").map((c) => c.params[0].captureBars), [8]);

  await p.emit("context", { ...CONTEXT, videoHost: true, tempo: null, fps: 24 });
  assert.deepEqual(await control(p), ["Capture", "10 s"]);
  await click(p, '[data-act="capture-len"]');
  assert.deepEqual((await menu())[1], [["5 seconds", "false"], ["10 seconds", "true"], ["15 seconds", "false"],
    ["30 seconds", "false"], ["60 seconds", "false"]]);
  await click(p, '#layer [data-v="s30"]');
  await click(p, '#captureCtl [data-act="capture"]');
  assert.deepEqual(p.callsOf("capture_start").map((c) => c.params[0]), [{ bars: 0, seconds: 30, name: "Vox — capture 1" }]);
  await p.emit("capture", { state: "recording", done: 12.7 });
  assert.deepEqual(await control(p), ["Capturing 12 of 30 s", "Stop"]);
  assert.equal(await p.eval(() => document.getElementById("meterNote").textContent), "REC  12.7 / 30 s");
  await p.emit("capture", { state: "idle" });
  await clearToasts(p);
  await p.emit("capture", { state: "done", item: { id: "cap-s", name: "Vox — capture 1", kind: "audio", path: "/s/c.wav",
    bars: 0, seconds: 30, sig: [4, 4], duration: 30 } });
  assert.deepEqual(await toasts(p), ["Captured 30 s from Vox"]);
  assert.equal(await p.eval(() => getA("cap-s").bars), undefined, "a seconds capture has no bars");
});

test("a training capture's file joins the training recordings, also when it arrives after the clock ended", async (t) => {
  const p = await appPage(t);
  await p.eval(() => { uploadSessionItem = () => Promise.resolve(); state.train.captureInto = true; });
  for (const s of ["armed", "recording", "idle"]) await p.emit("capture", { state: s, done: 0 });
  assert.equal(await p.eval(() => state.train.captureInto), false, "the training capture ended with the clock");
  await p.emit("capture", { state: "done", item: { id: "cap-t", name: "Vox — training take", kind: "audio", path: "/s/t.wav", bars: 4 } });
  await p.emit("capture", { state: "done", item: { id: "cap-u", name: "Vox — capture 2", kind: "audio", path: "/s/u.wav", bars: 4 } });
  assert.deepEqual(await p.eval(() => state.train.recs), ["cap-t"]);
});

test("manual tempo: 40 to 300 BPM, only for a host without one; clearing it", async (t) => {
  const p = await appPage(t, { host_getContext: { ...CONTEXT, tempo: null } });
  await p.tick(400);
  p.takeCalls();
  // [typed, accepted]: a refused value leaves the tempo in force.
  const rows = [["30", null], ["39.99", null], ["", null], ["abc", null], ["300.01", null], ["40", 40], ["300", 300], ["30", null],
    ["128.5", 128.5]];
  let current = null;
  for (const [typed, accepted] of rows) {
    if (accepted !== null) current = accepted;
    await click(p, '#rail [data-act="set-tempo"]');
    await p.tick(30);
    assert.equal(await p.eval(() => document.activeElement.id), "tempoInput");
    // (A number field takes no letters; what it holds is then empty.)
    await p.eval((v) => { document.getElementById("tempoInput").value = v; }, typed);
    await click(p, '#layer [data-act="tempo-ok"]');
    assert.equal(await p.eval(() => document.querySelectorAll("#layer .menu").length), 0);
    const got = await p.eval(() => [state.manualTempo, document.getElementById("roTempo").textContent,
      document.getElementById("hdrTempo").textContent]);
    assert.deepEqual(got, current === null ? [null, "—", "— BPM"] : [current, current.toFixed(2), `${fmtTempo(current)} BPM`], typed);
  }
  // Enter in the field sets it too; the popover shows the tempo in force.
  await click(p, '#rail [data-act="set-tempo"]');
  assert.equal(await p.eval(() => document.getElementById("tempoInput").value), "128.5");
  await p.page.fill("#tempoInput", "99");
  await p.page.press("#tempoInput", "Enter");
  await p.settle();
  assert.equal(await p.eval(() => state.manualTempo), 99);
  await p.tick(400);
  await click(p, '#rail [data-act="set-tempo"]');
  await click(p, '#layer [data-act="tempo-clear"]');
  assert.deepEqual(await p.eval(() => [state.manualTempo, document.getElementById("roTempo").textContent]), [null, "—"]);
  await p.tick(400);
  assert.deepEqual(p.callsOf("state_save").map((c) => c.params[0].manualTempo), [99, null]);
  // A file prepared for dragging out is prepared again at the tempo now in force.
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}` } }));
  await p.eval(() => {
    const a = decorate(addAsset({ id: "loop", name: "Loop", kind: "audio", source: "ai", type: "loop", bpm: 100, bars: 4, blobHash: "bh-l" }));
    state.sel = a.id;
    a.prep = { key: prepKey(a), path: "/drag/Loop.wav" };
  });
  await click(p, '#rail [data-act="set-tempo"]');
  await p.page.fill("#tempoInput", "120");
  await click(p, '#layer [data-act="tempo-ok"]');
  await p.tick(300);
  await p.until(() => p.callsOf("assets_prepare").length === 1, "the new preparation");
  assert.deepEqual(p.callsOf("assets_prepare")[0].params[0].conform, { factor: 1.2, semitones: 0, lengthSeconds: 9.6 });
  // A host with a tempo offers no Set button.
  await p.emit("context", CONTEXT);
  assert.equal(await p.eval(() => !!document.querySelector('#rail [data-act="set-tempo"]')), false);
});

function fmtTempo(t) {
  return String(Math.round(t * 100) / 100);
}

test("the session key: the menu, set by hand, and detecting again", async (t) => {
  const p = await appPage(t);
  const read = () => p.eval(() => [state.key, state.keyState, document.getElementById("roKey").textContent,
    document.getElementById("keyBtn").textContent, document.getElementById("hdrKey").textContent,
    document.getElementById("roKey").classList.contains("is-pending")]);
  assert.deepEqual(await read(), [null, "none", "Capture to detect", "Set", "—", true]);
  await click(p, '#rail [data-act="key-menu"]');
  assert.deepEqual(await p.eval(() => [document.querySelector("#layer .menu").style.width,
    document.querySelector("#layer .menu-head").textContent,
    Array.from(document.querySelectorAll("#layer .key-root")).map((b) => b.textContent).join(" ")]),
  ["248px", "Session key", "C D♭ D E♭ E F G♭ G A♭ A B♭ B"]);
  await click(p, '#layer [data-act="key-root"][data-root="2"]');
  assert.deepEqual(await read(), [{ root: 2, mode: "min" }, "manual", "D minor", "Set", "D min", false]);
  await click(p, '#layer [data-act="key-mode"][data-mode="maj"]');
  assert.deepEqual((await read()).slice(0, 3), [{ root: 2, mode: "maj" }, "manual", "D major"]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll('#layer [aria-checked="true"]')).map((b) => b.textContent)),
    ["D", "Major"], "the menu shows the key in force");
  await p.tick(400);
  assert.deepEqual(p.callsOf("state_save").at(-1).params[0].key, { root: 2, mode: "maj" });

  // Detect again with nothing to detect from.
  await click(p, '#layer [data-act="key-auto"]');
  assert.deepEqual(await toasts(p), ["Capture or drop a clip first to detect the key"]);
  assert.deepEqual((await read()).slice(0, 2), [{ root: 2, mode: "maj" }, "detected"]);
  // With a clip, forced, even though the key was set by hand.
  await p.eval(() => {
    window.ran = [];
    fileIdOf = (a) => Promise.resolve(`F-${a.id}`);
    runOp = (target, args) => { window.ran.push([target, args]); return Promise.resolve({ metadataJson: '{"key":"E minor","key_strength":0.9}' }); };
    state.keyState = "manual";
    state.session = [decorate(addAsset({ id: "img", name: "Cover", kind: "image" })).id,
      decorate(addAsset({ id: "c1", name: "Take", kind: "audio", source: "capture", path: "/s/c1.wav" })).id];
  });
  await click(p, '#rail [data-act="key-menu"]');
  await click(p, '#layer [data-act="key-auto"]');
  assert.deepEqual(await p.eval(() => window.ran), [[{ operation: "tempo_key", version: "v5" }, { song: "<@file:F-c1>", audio: "F-c1" }]]);
  assert.deepEqual(await read(), [{ root: 4, mode: "min" }, "detected", "E minor", "Detected", "E min", false]);
});

test("key detection: the session takes a key of strength 0.6 or more, the clip any key", async (t) => {
  const p = await appPage(t);
  await p.eval(() => {
    fileIdOf = (a) => (a.path ? Promise.resolve(`F-${a.id}`) : Promise.reject(new Error(`${a.name} isn’t in your library yet`)));
    window.answers = [];
    runOp = () => { const r = window.answers.shift(); return r instanceof Error ? Promise.reject(r) : Promise.resolve(r); };
  });
  const rows = [
    // [output of the operation, session key before, clip key, clip tempo, session key after, state after]
    [{ metadataJson: JSON.stringify({ key: "F minor", key_strength: 0.59, tempo: 121 }) }, null,
      { root: 5, mode: "min" }, 121, null, "none"],
    [{ metadataJson: JSON.stringify({ key: "F minor", key_strength: 0.6, tempo: 121 }) }, null,
      { root: 5, mode: "min" }, 121, { root: 5, mode: "min" }, "detected"],
    [{ metadataJson: JSON.stringify({ key: "A minor", key_strength: 0.5 }) }, { root: 2, mode: "maj" },
      { root: 9, mode: "min" }, undefined, { root: 2, mode: "maj" }, "detected"],
    [{ text: "Tempo: 98.5 BPM\nKey: Bb major" }, null, { root: 10, mode: "maj" }, 98.5, { root: 10, mode: "maj" }, "detected"],
    [{ metadata_json: "not json", text: "No key found" }, null, undefined, undefined, null, "none"],
    [{ error: "That didn’t work" }, { root: 7, mode: "min" }, undefined, undefined, { root: 7, mode: "min" }, "detected"],
  ];
  for (const [output, before, clipKey, clipBpm, after, keyState] of rows) {
    await clearToasts(p);
    const got = await p.eval(async ([out, prev]) => {
      window.answers = [out.error ? new Error(out.error) : out];
      state.key = prev;
      state.keyState = prev ? "detected" : "none";
      const a = decorate(addAsset({ id: `c${Math.random()}`, name: "Take", kind: "audio", source: "capture", path: "/s/c.wav" }));
      state.session = [a.id];
      await detectKey(a);
      return [a.key, a.bpm, state.key, state.keyState, a.keyChecked];
    }, [output, before]);
    assert.deepEqual(got, [clipKey, clipBpm, after, keyState, true], JSON.stringify(output));
    assert.deepEqual(await toasts(p), output.error ? [`Couldn’t detect the key: ${output.error}`] : []);
  }
  // A key set by hand stops a detection that is not forced, and wins over one under way.
  const manual = await p.eval(async () => {
    const a = decorate(addAsset({ id: "m1", name: "Take", kind: "audio", path: "/s/m.wav" }));
    state.key = { root: 1, mode: "maj" };
    state.keyState = "manual";
    window.answers = [{ metadataJson: '{"key":"C minor","key_strength":1}' }];
    await detectKey(a);
    const untouched = [a.key, window.answers.length];
    state.keyState = "detected";
    let release;
    const gate = new Promise((r) => { release = r; });
    runOp = () => gate;
    const running = detectKey(a);
    const during = [state.keyState, document.getElementById("roKey").textContent];
    state.key = { root: 11, mode: "min" };
    state.keyState = "manual";
    release({ metadataJson: '{"key":"C minor","key_strength":1}' });
    await running;
    return { untouched, during, after: [state.key, state.keyState, a.key] };
  });
  assert.deepEqual(manual, { untouched: [undefined, 1], during: ["detecting", "Detecting…"],
    after: [{ root: 11, mode: "min" }, "manual", { root: 0, mode: "min" }] });
});

test("a finished capture is uploaded and its key read by the service's tempo_key v5, through the generation core", async (t) => {
  // Real time: the core follows the run's stream as it comes.
  const p = await appPage(t, {
    files_upload: { status: 200, ok: true, body: { item: { id: "file-7", blobHash: "bh-7" } } },
  }, { clock: false });
  const schema = JSON.stringify({ properties: { song: { type: "string" }, audio: { type: "string" } } });
  p.route("GET /api/v2/tools", { status: 200, body: { tools: [
    { id: "tk-v4", operation: "tempo_key", model: "v4", inputSchemaJson: schema },
    { id: "tk-v5", operation: "tempo_key", model: "v5", inputSchemaJson: schema },
  ] } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Ardour · Vox" } } });
  p.route("POST /api/generation", { status: 200, body: { taskId: "task-k" } });
  p.task("task-k", [{ data: { type: "GENERATION_EVENT_TYPE_TERMINAL", terminalStatus: "GENERATION_STATUS_COMPLETED",
    output: { text: "Tempo 92 BPM", metadataJson: JSON.stringify({ key: "E minor", key_strength: 0.81 }) } } }]);

  await p.emit("capture", { state: "done", item: { id: "cap-k", path: "/s/captures/take.wav", name: "Vox — capture 1",
    fileName: "take.wav", kind: "audio", source: "capture", bars: 2, seconds: 5.2, tempo: 0, sig: [4, 4], duration: 5.2 } });
  await p.until(() => p.eval(() => state.keyState === "detected"), "the detected key");
  const generation = p.requests.find((r) => r.method === "POST" && r.path === "/api/generation");
  assert.deepEqual([generation.body.toolId, JSON.parse(generation.body.payloadJson)],
    ["tk-v5", { song: "<@file:file-7>", audio: "file-7" }]);
  assert.deepEqual(p.callsOf("files_upload").map((c) => c.params[0].path), ["/s/captures/take.wav"]);
  assert.deepEqual(await p.eval(() => {
    const a = getA("cap-k");
    return { key: state.key, clip: a.key, bpm: a.bpm, fileId: a.fileId, readout: document.getElementById("roKey").textContent,
      button: document.getElementById("keyBtn").textContent };
  }), { key: { root: 4, mode: "min" }, clip: { root: 4, mode: "min" }, bpm: 92, fileId: "file-7", readout: "E minor",
    button: "Detected" });
  // The saved session holds the key and the capture's library id.
  const saved = await p.eval(() => savedSession());
  assert.deepEqual([saved.key, saved.keyState, saved.session[0].fileId], [{ root: 4, mode: "min" }, "detected", "file-7"]);
});

test("the session list: icons, upload states, selecting a row, the drop zone's picker", async (t) => {
  const p = await appPage(t);
  await p.eval(() => {
    window.selected = [];
    const realSelect = select;
    select = (id) => { window.selected.push(id); realSelect(id); };
    pickFiles = async () => { state.session.unshift(decorate(addAsset({ id: "picked", name: "Picked.mid", kind: "midi", source: "file" })).id); return ["picked"]; };
    const add = (r) => decorate(addAsset(r)).id;
    state.session = [
      add({ id: "a", name: "Take", kind: "audio", source: "capture", bars: 4, uploading: true }),
      add({ id: "b", name: "Clip", kind: "audio", source: "daw", dur: 5, uploadError: "Too large to upload from the plugin (95 MB max)" }),
      add({ id: "c", name: "Loop.wav", kind: "audio", source: "file", dur: 61 }),
      add({ id: "d", name: "Chords.mid", kind: "midi", source: "file" }),
      add({ id: "e", name: "Clip.mp4", kind: "video", source: "file" }),
      add({ id: "f", name: "Made", kind: "audio", source: "ai", key: { root: 0, mode: "maj" } }),
      add({ id: "g", name: "Notes", kind: "text", source: "file" }),
    ];
    renderSessionList();
  });
  const rows = await p.eval(() => Array.from(document.querySelectorAll("#sessionList .sess-row")).map((r) => [
    r.dataset.id, r.querySelector(".sess-icon use").getAttribute("href").slice(3), r.querySelector(".sess-meta").textContent,
    r.querySelector(".sess-meta").title, r.classList.contains("is-generated")]));
  assert.deepEqual(rows, [
    ["a", "mic", "Uploading…", "", false],
    ["b", "audio-lines", "From DAW · 0:05 · not uploaded", "Too large to upload from the plugin (95 MB max)", false],
    ["c", "file-audio", "File · 1:01", "", false],
    ["d", "keyboard-music", "MIDI", "", false],
    ["e", "clapperboard", "Video", "", false],
    ["f", "file-audio", "Orquilo · C maj", "", true],
    ["g", "file-text", "Text", "", false],
  ]);
  assert.equal(await p.eval(() => document.getElementById("sessCount").textContent), "7");
  await click(p, '#sessionList [data-id="c"]');
  assert.deepEqual(await p.eval(() => [state.selSession, window.selected,
    Array.from(document.querySelectorAll("#sessionList .is-selected")).map((r) => r.dataset.id)]), ["c", ["c"], ["c"]]);
  // The drop zone answers the keyboard too.
  await p.page.focus("#rail .drop-zone");
  await p.page.keyboard.press("Enter");
  await p.settle();
  assert.deepEqual(await p.eval(() => [state.selSession, window.selected.at(-1)]), ["picked", "picked"]);
});

test("the drop zone is the session's drop target: marked while files hover, the dropped file first in the list", async (t) => {
  const p = await appPage(t);
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Ardour · Vox" } } });
  const zone = await p.eval(() => {
    const r = document.querySelector("#rail .drop-zone").getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  await p.emit("dragOver", { ...zone, active: true });
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".is-over"), (e) => e.className)), ["drop-zone is-over"]);
  await p.emit("drop", { ...zone, items: [{ id: "local-9", path: "/s/files/Hook <i>.wav", name: "Hook <i>", fileName: "Hook <i>.wav",
    kind: "audio", size: 100, mime: "audio/wav", duration: 2, sampleRate: 48000, channels: 2 }] });
  assert.deepEqual(await p.eval(() => [state.session, Array.from(document.querySelectorAll("#sessionList .sess-name"), (e) => e.textContent),
    document.getElementById("sessCount").textContent, document.querySelectorAll(".is-over").length]),
  [["local-9"], ["Hook <i>"], "1", 0]);
});

test("follow clip stays off: disabled with the host's name, and a refusal is a toast", async (t) => {
  const p = await appPage(t);
  assert.deepEqual(await p.eval(() => {
    const b = document.querySelector('#rail [data-act="ara"]');
    return [b.disabled, b.title, b.getAttribute("aria-pressed")];
  }), [true, "Follow clip needs ARA 2, which Ardour doesn’t support. Use Capture instead.", "false"]);
  // A host that offered it would enable it; the bridge still refuses.
  await p.emit("context", { ...CONTEXT, araSupported: true });
  assert.equal(await p.eval(() => document.querySelector('#rail [data-act="ara"]').title),
    "Follow the selected clip (ARA 2): reads it directly, no recording needed");
  await click(p, '#rail [data-act="ara"]');
  assert.deepEqual(p.callsOf("ara_follow").map((c) => c.params), [[true]]);
  assert.deepEqual(await toasts(p), ["Follow clip needs ARA 2, which this host doesn't support. Use Capture instead."]);
  assert.equal(await p.eval(() => state.araOn), false);
});

test("pictures of the sign-in screen and of the rail at each window scale, for review", async (t) => {
  const dir = path.join(artefactsDir, "assistant");
  fs.mkdirSync(dir, { recursive: true });
  const signIn = await pages.open(t, { viewport: { width: 1200, height: 760 } });
  await signIn.page.screenshot({ path: path.join(dir, "sign-in.png") });
  const code = await pages.open(t, { viewport: { width: 1200, height: 760 }, natives: { auth_state: {
    state: "pending", code: "ABCD-EFGH", url: "https://id.orquilo.com/device", completeUrl: "https://id.orquilo.com/device?code=ABCD-EFGH",
    configured: true } } });
  await code.page.screenshot({ path: path.join(dir, "sign-in-code.png") });
  for (const scale of [0.85, 1, 1.25]) {
    const viewport = { width: Math.round(1200 * scale), height: Math.round(760 * scale) };
    const p = await appPage(t, { settings_get: { uiScale: scale, coachSeen: true } }, { viewport });
    await p.eval(() => {
      uploadSessionItem = () => Promise.resolve();
      for (let i = 0; i < 120; i++) OQHost.emit("meter", { peak: (0.3 + 0.6 * Math.abs(Math.sin(i / 5))) ** 2, rec: i > 80 });
      state.key = { root: 5, mode: "min" };
      state.keyState = "detected";
    });
    await p.emit("context", { ...CONTEXT, playing: true, pos: "5.3.2", loop: { from: "5.1.1", to: "9.1.1" } });
    await p.emit("capture", { state: "done", item: { id: "cap-1", name: "Vox — capture 1", kind: "audio", path: "/s/1.wav", bars: 4,
      sig: [4, 4], duration: 7.7 } });
    await p.emit("capture", { state: "recording", done: 1.3 });
    await clearToasts(p);
    await p.tick(50);
    const box = await p.eval(() => [document.getElementById("rail").getBoundingClientRect().width,
      document.querySelector("#rail .session-list").getBoundingClientRect().bottom, window.innerHeight]);
    assert.ok(Math.abs(box[0] - 280 * scale) < 1.5, `the rail at ${scale}: ${box}`);
    assert.ok(box[1] < box[2], `the session list fits the window at ${scale}: ${box}`);
    const file = path.join(dir, `rail-${scale}.png`);
    await p.page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 10000);
    await p.close();
  }
});
