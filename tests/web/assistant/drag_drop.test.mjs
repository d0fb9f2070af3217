// Drags out of the window and drops into it: the plug-in's drag after a
// press and a 4-pixel move, the page's own drag on Linux carrying the
// prepared files' addresses and paths, files dropped (as the plug-in
// reports them, or on Linux by the page itself), and where a drop lands.
import assert from "node:assert/strict";
import { SETTINGS, assistantPages } from "../support/assistant_page.mjs";
import { toasts as shownToasts } from "../support/assistant_views.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

// A signed-in page with a local take, a prepared generated sound and one
// not prepared yet, shown as rows with a "Drag all" chip.
async function appPage(t, opts = {}) {
  const p = await pages.openSignedIn(t, opts);
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}` } }));
  await p.eval(() => {
    const add = (r) => decorate(addAsset(r));
    add({ id: "loc", name: "Take", kind: "audio", path: "/home/ana/Takes/Take 1.wav", source: "file", dur: 4 });
    const ready = add({ id: "gen", name: "Night Drive", kind: "audio", blobHash: "bh-gen", source: "ai", bpm: 124, bars: 4 });
    ready.prep = { key: prepKey(ready), path: "/home/ana/Orquilo/Session/Night Drive.wav" };
    add({ id: "raw", name: "Fresh", kind: "audio", blobHash: "bh-raw", source: "ai" });
    fill(document.getElementById("viewSounds"), h("div", {}, resRow("loc"), resRow("gen"), resRow("raw"), dragAll(["loc", "gen"], "Drag all 2"),
      dragAll(["gen", "raw"], "Drag both")));
    // A DataTransfer made by a script ignores effects set outside a real
    // drag, and records no drag image: this one records both.
    window.recordingTransfer = () => {
      const dt = new DataTransfer();
      for (const name of ["effectAllowed", "dropEffect"]) {
        let v = name === "dropEffect" ? "none" : "uninitialized";
        Object.defineProperty(dt, name, { get: () => v, set: (x) => { v = x; } });
      }
      dt.setDragImage = (el, x, y) => { dt.image = [el.id, x, y]; };
      return dt;
    };
  });
  p.takeCalls();
  return p;
}

// The toasts of drags and drops, with their icons and bold parts.
const toasts = (p) => shownToasts(p, { detail: true });
const callsNamed = (p, ...names) => p.takeCalls().filter((c) => names.includes(c.name)).map((c) => [c.name, ...c.params]);

async function press(p, selector, moves) {
  const box = await p.page.locator(selector).first().boundingBox();
  const x = box.x + 12;
  const y = box.y + box.height / 2;
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  for (const dx of moves) await p.page.mouse.move(x + dx, y);
  await p.page.mouse.up();
  await p.settle();
}

test("the plug-in's drag: after a 4-pixel move, prepared files only, the release is no click, the toast once it ends", async (t) => {
  const p = await appPage(t, { platform: "mac", clock: true, natives: { settings_get: { ...SETTINGS, coachSeen: false } } });
  await press(p, '.res-row[data-id="gen"] .res-name', [2, 3]);
  await p.until(() => p.callsOf("preview_play").length === 1, "the click's preview");
  assert.deepEqual(callsNamed(p, "drag_begin", "preview_play"), [["preview_play", { id: "gen", kind: "audio", shape: "song", bpm: 124,
    loop: false, url: "https://cdn.example/bh-gen" }, { sync: true, semitones: 0 }]], "3 pixels are a click");
  await p.eval(() => togglePlay("gen"));
  p.takeCalls();

  await press(p, '.res-row[data-id="gen"] .res-name', [2, 4]);
  assert.deepEqual(callsNamed(p, "drag_begin", "preview_play", "preview_stop", "log", "settings_set"), [
    ["settings_set", { coachSeen: true }],
    ["drag_begin", { paths: ["/home/ana/Orquilo/Session/Night Drive.wav"], label: "Night Drive.wav", meta: "124 BPM · 4 bars" }],
    ["log", 'drag.begin 1 file(s) -> {"ok":true}'],
  ]);
  assert.equal(await p.eval(() => document.querySelector('.res-row[data-id="gen"]').classList.contains("is-drag-source")), true);
  // Clicks are swallowed while the drag runs and for 400 ms after its end.
  await p.page.click('.res-row[data-id="loc"] .res-name');
  await p.emit("dragResult", { result: "ended", count: 1 });
  await p.tick(249);
  assert.deepEqual(await toasts(p), []);
  await p.tick(1);
  assert.deepEqual(await toasts(p), [["Night Drive.wav dragged into Ardour", "#i-circle-check", ["Night Drive.wav"]]]);
  await p.page.click('.res-row[data-id="loc"] .res-name');
  await p.tick(149);
  await p.page.click('.res-row[data-id="loc"] .res-name');
  await p.settle();
  assert.deepEqual(callsNamed(p, "preview_play", "drag_begin"), [], "swallowed until 400 ms after the end");
  assert.equal(await p.eval(() => document.querySelector('.res-row[data-id="gen"]').classList.contains("is-drag-source")), false);
  await p.tick(1);
  await p.page.click('.res-row[data-id="loc"] .res-name');
  await p.until(() => p.callsOf("preview_play").length === 1, "a click again");
  assert.deepEqual(callsNamed(p, "preview_play").map((c) => c[1].id), ["loc"]);

  // Several files; the drop of the drag on the window itself is no "dragged into".
  await press(p, '.drag-chip[data-ids="loc,gen"]', [10]);
  assert.deepEqual(callsNamed(p, "drag_begin"), [["drag_begin", { paths: ["/home/ana/Takes/Take 1.wav", "/home/ana/Orquilo/Session/Night Drive.wav"],
    label: "2 files", meta: "" }]]);
  await p.emit("dragResult", { result: "ended", count: 2 });
  await p.emit("drop", { items: [{ existingAssetId: "gen", path: "/home/ana/Orquilo/Session/Night Drive.wav", name: "Night Drive" }], x: 300, y: 200 });
  await p.tick(300);
  assert.equal((await toasts(p)).length, 1);
  assert.deepEqual(await p.eval(() => [state.session, state.sel]), [["gen"], "gen"]);
  await press(p, '.drag-chip[data-ids="loc,gen"]', [10]);
  await p.emit("dragResult", { result: "ended", count: 2 });
  await p.tick(250);
  assert.deepEqual((await toasts(p)).at(-1), ["2 files dragged into Ardour", "#i-circle-check", []]);
});

test("the plug-in's drag: an unprepared file starts its preparation instead; refusals; presses that are no drag", async (t) => {
  const p = await appPage(t, { platform: "mac", clock: true, natives: {
    assets_prepare: (params) => ({ ok: true, assetId: params[0].assetId, path: `/drag/${params[0].assetId}.wav`, fileName: "x.wav" }),
  } });
  await press(p, '.drag-chip[data-ids="gen,raw"]', [10]);
  await p.until(() => p.eval(() => !!preparedPath(getA("raw"))), "raw prepared");
  assert.deepEqual(callsNamed(p, "drag_begin", "assets_prepare").map((c) => [c[0], c[1].assetId]), [["assets_prepare", "raw"]]);
  assert.deepEqual((await toasts(p)).at(-1), ["Fresh is still preparing — try again in a moment", "#i-loader-circle", []]);
  assert.equal(await p.eval(() => document.querySelector('.drag-chip[data-ids="gen,raw"]').classList.contains("is-preparing")), false,
    "ready once made");
  await p.tick(500);
  await press(p, '.drag-chip[data-ids="gen,raw"]', [10]);
  assert.deepEqual(callsNamed(p, "drag_begin").map((c) => c[1].paths), [["/home/ana/Orquilo/Session/Night Drive.wav", "/drag/raw.wav"]]);
  await p.emit("dragResult", { result: "ended", count: 2 });

  for (const [answer, toast] of [[{ ok: false, error: "Nothing ready to drag yet." }, "Nothing ready to drag yet."], [{ ok: false }, null]]) {
    p.natives.drag_begin = answer;
    await p.tick(500);
    const before = (await toasts(p)).length;
    await press(p, '.res-row[data-id="loc"] .res-name', [10]);
    const now = await toasts(p);
    assert.deepEqual(now.slice(before).map((x) => x[0]), toast ? [toast] : []);
    assert.deepEqual(await p.eval(() => [dragGuard.active, !!document.querySelector(".is-drag-source")]), [false, false]);
  }
  // A press on the play button, or with another button, starts nothing.
  p.natives.drag_begin = { ok: true };
  await p.tick(500);
  p.takeCalls();
  await press(p, '.res-row[data-id="loc"] [data-act="play"]', [20]);
  const box = await p.page.locator('.res-row[data-id="loc"] .res-name').boundingBox();
  await p.page.mouse.move(box.x + 5, box.y + 5);
  await p.page.mouse.down({ button: "right" });
  await p.page.mouse.move(box.x + 40, box.y + 5);
  await p.page.mouse.up({ button: "right" });
  assert.deepEqual(callsNamed(p, "drag_begin"), []);
});

// Starts the page's own drag on an element and reads what it carries.
const dragStart = (p, selector) => p.eval((sel) => {
  const el = document.querySelector(sel);
  el.dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));
  const dt = window.recordingTransfer();
  const started = el.dispatchEvent(new DragEvent("dragstart", { dataTransfer: dt, bubbles: true, cancelable: true }));
  window.lastTransfer = dt;
  return { draggable: el.getAttribute("draggable"), started, uris: dt.getData("text/uri-list"), text: dt.getData("text/plain"),
    effect: dt.effectAllowed, image: dt.image || null };
}, selector);

const dragEnd = (p, selector, effect) => p.eval(([sel, e]) => {
  const dt = window.lastTransfer;
  dt.dropEffect = e;
  document.querySelector(sel).dispatchEvent(new DragEvent("dragend", { dataTransfer: dt, bubbles: true }));
}, [selector, effect]);

test("Linux: the page's own drag carries each prepared file's address and path, as a copy", async (t) => {
  const p = await appPage(t, { clock: true });
  const paths = [
    ["/home/ana/Orquilo/Session/My Song - 1a2b3c4d.wav", "file:///home/ana/Orquilo/Session/My%20Song%20-%201a2b3c4d.wav"],
    ["/tmp/#1 take.wav", "file:///tmp/%231%20take.wav"],
    ["/tmp/100% wet.aiff", "file:///tmp/100%25%20wet.aiff"],
    ["/home/zo\u00eb/Caf\u00e9 \u2615/bass \u{1d11e}.mid", "file:///home/zo%C3%AB/Caf%C3%A9%20%E2%98%95/bass%20%F0%9D%84%9E.mid"],
    ["/tmp/a?b&c=d.wav", "file:///tmp/a%3Fb%26c%3Dd.wav"],
  ];
  for (const [path, uri] of paths) {
    await p.eval((x) => { getA("gen").prep.path = x; }, path);
    const got = await dragStart(p, '.res-row[data-id="gen"]');
    assert.deepEqual(got, { draggable: "true", started: true, uris: uri, text: path, effect: "copy", image: ["dragGhost", 16, 17] }, path);
    await dragEnd(p, '.res-row[data-id="gen"]', "none");
  }
  assert.deepEqual(await p.eval(() => [document.querySelector("#dragGhost .ghost-name").textContent,
    document.querySelector("#dragGhost .ghost-meta").textContent, !!document.querySelector("#dragGhost .tile")]), ["Night Drive.wav", "124 BPM · 4 bars", true]);
  assert.deepEqual(p.callsOf("drag_begin"), [], "no native drag on Linux");
  // Several files: addresses by CR LF, paths by LF; the ghost counts them.
  const both = await dragStart(p, '.drag-chip[data-ids="loc,gen"]');
  assert.deepEqual([both.uris, both.text], [
    "file:///home/ana/Takes/Take%201.wav\r\nfile:///tmp/a%3Fb%26c%3Dd.wav", "/home/ana/Takes/Take 1.wav\n/tmp/a?b&c=d.wav"]);
  assert.equal(await p.eval(() => document.querySelector("#dragGhost .ghost-name").textContent), "2 files");
  assert.equal(await p.eval(() => document.querySelector(".drag-chip.is-drag-source").dataset.ids), "loc,gen");
  await dragEnd(p, '.drag-chip[data-ids="loc,gen"]', "copy");
  assert.deepEqual(await toasts(p), [["2 files dragged into Ardour", "#i-circle-check", []]]);
  await dragStart(p, '.res-row[data-id="loc"]');
  await dragEnd(p, '.res-row[data-id="loc"]', "copy");
  assert.deepEqual((await toasts(p)).at(-1), ["Take.wav dragged into Ardour", "#i-circle-check", ["Take.wav"]]);
  assert.deepEqual(await p.eval(() => [dragGuard.active, !!document.querySelector(".is-drag-source")]), [false, false]);
});

test("Linux: a drag of files not prepared is refused and prepares them; nothing else in the page drags", async (t) => {
  const p = await appPage(t, { clock: true, natives: { assets_prepare: (params) => ({ ok: true, assetId: params[0].assetId,
    path: `/drag/${params[0].assetId}.wav`, fileName: "x.wav" }) } });
  const one = await dragStart(p, '.res-row[data-id="raw"]');
  assert.deepEqual([one.started, one.uris], [false, ""]);
  await p.until(() => p.eval(() => !!preparedPath(getA("raw"))), "raw prepared");
  assert.deepEqual(callsNamed(p, "assets_prepare").map((c) => c[1].assetId), ["raw"]);
  await p.eval(() => { const a = getA("raw"); a.prep = null; });
  await p.eval(() => { const a = getA("gen"); a.prep = null; });
  const several = await dragStart(p, '.drag-chip[data-ids="gen,raw"]');
  assert.equal(several.started, false);
  await p.until(() => p.callsOf("assets_prepare").length === 2, "both prepared");
  assert.deepEqual(callsNamed(p, "assets_prepare").map((c) => c[1].assetId).sort(), ["gen", "raw"]);
  assert.deepEqual((await toasts(p)).map((x) => x[0]), ["Fresh is still preparing — try again in a moment",
    "These files are still preparing — try again in a moment"]);
  const others = await p.eval(() => ["#hdrAccount", ".brand-mark", "#player"].map((sel) => {
    const dt = window.recordingTransfer();
    return document.querySelector(sel).dispatchEvent(new DragEvent("dragstart", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }));
  assert.deepEqual(others, [false, false, false]);
});

// Dispatches a drag over the page and a drop carrying the given data.
const dropOn = (p, data, { files = false, at = "#viewSounds" } = {}) => p.eval(([d, f, sel]) => {
  const dt = window.recordingTransfer();
  for (const [type, value] of Object.entries(d)) dt.setData(type, value);
  if (f) dt.items.add(new File(["x"], "take.wav"));
  const el = document.querySelector(sel);
  const r = el.getBoundingClientRect();
  const ev = (type) => new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true,
    clientX: r.left + r.width / 2, clientY: r.top + Math.min(r.height / 2, 10) });
  const overAllowed = el.dispatchEvent(ev("dragover"));
  const marks = [root().classList.contains("is-dragging-in"), Array.from(document.querySelectorAll(".is-over"), (e) => e.id || e.dataset.drop)];
  const effect = dt.dropEffect;
  const dropAllowed = el.dispatchEvent(ev("drop"));
  return { overPrevented: !overAllowed, dropPrevented: !dropAllowed, marks, effect,
    after: [root().classList.contains("is-dragging-in"), document.querySelectorAll(".is-over").length] };
}, [data, files, at]);

test("Linux drops: file addresses go to files_import; plain text and other data do nothing; files without addresses are explained", async (t) => {
  const p = await appPage(t, { clock: true, natives: {
    files_import: (params) => params[0].map((path, i) => ({ id: `imp-${i}-${path.length}`, path, name: path.split("/").pop().replace(/\.[^.]+$/, ""),
      fileName: path.split("/").pop(), kind: "audio", size: 10, mime: "audio/wav", modified: 0, duration: 2, sampleRate: 48000, channels: 2, peaks: [] })),
  } });
  await p.eval(() => {
    document.getElementById("viewSounds").prepend(h("div", { id: "composer", dataset: { drop: "composer" }, style: { height: "40px" } }));
    globalThis.renderAttachments = () => {};
  });
  const rows = [
    [{ "text/uri-list": "file:///tmp/My%20Loop%20%231.wav" }, false, ["/tmp/My Loop #1.wav"]],
    [{ "text/uri-list": "file://localhost/home/zo%C3%AB/pad%20%F0%9D%84%9E.wav" }, true, ["/home/zo\u00eb/pad \u{1d11e}.wav"]],
    [{ "text/uri-list": "# from a file manager\r\n\r\n  file:///a.wav\r\nfile:///b.wav\r\nhttps://example.com/c.wav\r\n" }, true, ["/a.wav", "/b.wav"]],
    [{ "text/uri-list": "FILE://LOCALHOST/up.wav" }, false, ["/up.wav"]],
    [{ "text/uri-list": "file:///bad%zz.wav" }, false, ["/bad%zz.wav"]],
  ];
  for (const [data, files, paths] of rows) {
    const r = await dropOn(p, data, { files, at: "#composer" });
    assert.deepEqual(r, { overPrevented: true, dropPrevented: true, marks: [true, ["composer"]], effect: "copy", after: [false, 0] }, JSON.stringify(data));
    await p.until(() => p.callsOf("files_import").length, "the import");
    assert.deepEqual(p.takeCalls().filter((c) => c.name === "files_import").map((c) => c.params[0]), [paths], JSON.stringify(data));
  }
  await p.settle();
  assert.equal(await p.eval(() => state.attachments.length), 6, "each dropped file is attached where it landed");
  // Not files: prevented, nothing imported; files without addresses: said so.
  for (const data of [{ "text/plain": "/tmp/typed.wav" }, { "text/html": "<b>x</b>" }]) {
    const r = await dropOn(p, data);
    assert.deepEqual([r.overPrevented, r.dropPrevented, r.effect, r.marks], [true, true, "none", [false, []]], JSON.stringify(data));
  }
  const before = (await toasts(p)).length;
  await dropOn(p, { "text/uri-list": "https://example.com/c.wav" }, { files: true });
  await dropOn(p, {}, { files: true });
  await p.settle();
  assert.deepEqual((await toasts(p)).slice(before).map((x) => x[0]), ["Drop files from your file manager or DAW onto Orquilo",
    "Drop files from your file manager or DAW onto Orquilo"]);
  assert.deepEqual(p.callsOf("files_import"), []);
  // The page's own drag dropped on the window lands its assets directly.
  await dragStart(p, '.res-row[data-id="gen"]');
  const own = await dropOn(p, {}, { at: "#composer" });
  assert.deepEqual([own.effect, own.marks], ["copy", [true, ["composer"]]]);
  await dragEnd(p, '.res-row[data-id="gen"]', "copy");
  assert.deepEqual([p.callsOf("files_import"), (await toasts(p)).length], [[], before + 2], "no import, no \"dragged into\"");
  assert.equal(await p.eval(() => state.attachments.at(-1)), "gen");
});

test("off Linux the page leaves drops to the plug-in but still never lets one through", async (t) => {
  const p = await appPage(t, { platform: "mac" });
  const r = await dropOn(p, { "text/uri-list": "file:///tmp/a.wav" }, { files: true });
  assert.deepEqual([r.overPrevented, r.dropPrevented, r.marks], [true, true, [false, []]]);
  await p.settle();
  assert.deepEqual(p.callsOf("files_import"), []);
});

test("the plug-in's drop events: the target under the point at any scale; items into assets; where each drop lands", async (t) => {
  const p = await appPage(t, { clock: true, natives: { settings_get: { ...SETTINGS, uiScale: 1.25, dragOutFormat: "WAV" } },
    viewport: { width: 1375, height: 900 } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Ardour · Vox" } } });
  await p.eval(() => {
    const zone = (drop, id, extra = {}) => h("div", { id, dataset: { drop, ...extra }, style: { height: "40px", margin: "4px" }, text: id });
    fill(document.getElementById("rail"), zone("session", "sessionZone"));
    fill(document.getElementById("viewSounds"), zone("composer", "composer"), zone("tool", "toolAudio", { tool: "t1" }),
      zone("tool", "toolVideo", { tool: "t2" }), zone("tool-slot", "slotSong", { tool: "t1", mod: "audio", field: "song" }),
      zone("tool-slot", "slotMidi", { tool: "t1", mod: "midi" }), zone("kindra-slot", "kindraMidi", { id: "k1", mode: "midi" }),
      zone("kindra-slot", "kindraSwap", { id: "k1", mode: "swap" }), zone("train", "train"), h("div", { id: "plain", style: { height: "40px" } }));
    window.did = [];
    if (typeof TOOL_BY_ID === "undefined") globalThis.TOOL_BY_ID = {};
    TOOL_BY_ID.t1 = { id: "t1", name: "Stem Splitter", in: ["audio"] };
    TOOL_BY_ID.t2 = { id: "t2", name: "Video Dub", in: ["video", "image"] };
    globalThis.openTool = (card, id) => window.did.push(["openTool", card, id]);
    globalThis.setToolInput = (card, field, id) => window.did.push(["setToolInput", card, field, id]);
    globalThis.renderAttachments = () => window.did.push(["attachments"]);
    globalThis.renderKindra = () => window.did.push(["kindra"]);
    decorate(addAsset({ id: "mid", name: "Keys", kind: "midi", path: "/s/keys.mid", source: "file" }));
  });
  // Points from the plug-in are in the page's own pixels; the window is zoomed.
  const centre = (sel) => p.eval((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    const z = rootScale();
    return { x: Math.round((r.left + r.width / 2) / z), y: Math.round((r.top + r.height / 2) / z) };
  }, sel);
  const marks = () => p.eval(() => [root().classList.contains("is-dragging-in"), Array.from(document.querySelectorAll(".is-over"), (e) => e.id)]);
  assert.ok(Math.abs(await p.eval(() => rootScale()) - 1.25) < 0.01);
  await p.emit("dragOver", { ...(await centre("#toolAudio")), active: true });
  assert.deepEqual(await marks(), [true, ["toolAudio"]]);
  await p.emit("dragOver", { ...(await centre("#train")), active: true });
  assert.deepEqual(await marks(), [true, ["train"]]);
  await p.emit("dragOver", { ...(await centre("#plain")), active: true });
  assert.deepEqual(await marks(), [true, ["sessionZone"]], "elsewhere: the session");
  await p.emit("dragOver", { x: 0, y: 0, active: false });
  assert.deepEqual(await marks(), [false, []]);

  // Items into assets: refusals said, known files as their assets, new ones added and uploaded.
  const item = (id, name, extra = {}) => ({ id, path: `/s/files/${name}.wav`, name, fileName: `${name}.wav`, kind: "audio", size: 100,
    mime: "audio/wav", modified: 1, duration: 3.5, sampleRate: 44100, channels: 2, peaks: [0.1, 0.5], ...extra });
  await p.emit("drop", { ...(await centre("#plain")), items: [
    { error: "Orquilo can't use .exe files. Drop audio, MIDI, video, images or text.", name: "setup.exe" },
    { existingAssetId: "gen", path: "/home/ana/Orquilo/Session/Night Drive.wav", name: "Night Drive" },
    { id: "other", path: "/home/ana/Takes/Take 1.wav", name: "Take 1", kind: "audio" },
    item("local-1", "Kick Loop", { tempo: 120 }),
  ] });
  await p.settle();
  assert.deepEqual((await toasts(p)).map((x) => [x[0], x[2]]), [
    ["setup.exe — Orquilo can't use .exe files. Drop audio, MIDI, video, images or text.", ["setup.exe"]],
    ["Kick Loop added to this session", []],
  ]);
  assert.deepEqual(await p.eval(() => [state.session, state.selSession, state.sel]), [["gen", "loc", "local-1"], "gen", "gen"]);
  assert.deepEqual(await p.eval(() => {
    const a = getA("local-1");
    return [a.name, a.kind, a.path, a.fileName, a.dur, a.bpm, a.sampleRate, a.channels, a.peaks, a.source, a.inst, a.icon];
  }), ["Kick Loop", "audio", "/s/files/Kick Loop.wav", "Kick Loop.wav", 3.5, 120, 44100, 2, [0.1, 0.5], "file", "drums", "drum"]);
  await p.until(() => p.callsOf("files_upload").length === 1, "the new item's upload");
  assert.equal(p.callsOf("files_upload")[0].params[0].path, "/s/files/Kick Loop.wav");

  // Where each drop lands, by its target.
  const drop = async (sel, ids) => {
    await p.eval(() => { window.did = []; });
    const before = (await toasts(p)).length;
    await p.eval(([s, list]) => applyDrop(list, s ? document.querySelector(s) : null), [sel, ids]);
    return [await p.eval(() => window.did), (await toasts(p)).slice(before).map((x) => x[0])];
  };
  const rows = [
    ["#toolAudio", ["gen"], [[["openTool", "t1", "gen"]], []]],
    ["#toolAudio", ["mid"], [[], ["Stem Splitter takes audio"]]],
    ["#toolVideo", ["gen"], [[], ["Video Dub takes video or image"]]],
    ["#slotSong", ["loc", "mid"], [[["setToolInput", "t1", "song", "loc"]], []]],
    ["#slotSong", ["mid"], [[], ["This slot takes audio"]]],
    ["#slotMidi", ["mid"], [[["setToolInput", "t1", "midi", "mid"]], []]],
    ["#kindraMidi", ["gen"], [[], ["This slot takes MIDI"]]],
    ["#kindraMidi", ["mid"], [[["kindra"]], []]],
    ["#kindraSwap", ["mid"], [[], ["This slot takes audio"]]],
    ["#kindraSwap", ["loc"], [[["kindra"]], []]],
    ["#train", ["mid"], [[], ["Kindra trains on audio recordings"]]],
    ["#train", ["mid", "loc", "gen", "loc"], [[["kindra"]], []]],
    ["#composer", ["raw", "gen"], [[["attachments"]], []]],
    [null, ["raw", "unknown"], [[], []]],
  ];
  for (const [sel, ids, want] of rows) assert.deepEqual(await drop(sel, ids), want, `${sel} ${ids}`);
  assert.deepEqual(await p.eval(() => [state.kindraInput, state.train.recs, state.attachments, state.session.slice(0, 3), state.sel]), [
    { "k1:midi": "mid", "k1:swap": "loc" }, ["loc", "gen"], ["raw", "gen"], ["raw", "gen", "loc"], "raw"]);
});

test("picking files: the options, the items as assets, a failure said", async (t) => {
  const picked = [{ id: "local-a", path: "/s/files/Vox hum.wav", name: "Vox hum", fileName: "Vox hum.wav", kind: "audio", size: 5, duration: 0, seconds: 2 },
    { id: "local-b", path: "/s/files/Chords.mid", name: "Chords", fileName: "Chords.mid", kind: "midi", size: 5, peaks: [] }];
  const p = await appPage(t, { clock: true, natives: { files_pick: picked } });
  assert.deepEqual(await p.eval(() => pickFiles({ patterns: "*.wav;*.mid" })), ["local-a", "local-b"]);
  assert.deepEqual(p.callsOf("files_pick").map((c) => c.params), [[{ multiple: true, patterns: "*.wav;*.mid" }]]);
  assert.deepEqual(await p.eval(() => ["local-a", "local-b"].map((id) => [getA(id).inst || null, getA(id).dur || null, getA(id).peaks || null])),
    [["vocals", 2, null], [null, null, null]]);
  assert.deepEqual((await toasts(p)).map((x) => x[0]), ["2 items added to this session"]);
  const guesses = await p.eval(() => ["Kick 909", "Sub bass", "Rhodes chords", "Lead vox", "Drone", "Hat loop"].map((name) =>
    localAsset({ name, kind: "audio" }).inst).concat([localAsset({ name: "Bass", kind: "audio", source: "capture" }).inst]));
  assert.deepEqual(guesses, ["drums", "bass", "keys", "vocals", "song", "drums", "vocals"]);
  const outside = await pages.open(t, { outside: true });
  assert.deepEqual(await outside.eval(() => pickFiles()), []);
  assert.equal(await outside.eval(() => document.querySelector("#toasts .toast").textContent), "Open Orquilo inside your DAW to use this.");
});
