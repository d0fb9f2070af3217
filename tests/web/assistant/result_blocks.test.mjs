// Result blocks as the page draws them: rows with grips that wait for their
// drag-out file, stems, packages, documents, text and code, pictures and
// reports; and markup in every output field shown as text.
import assert from "node:assert/strict";
import { assistantPages } from "../support/assistant_page.mjs";
import { seriousViolations } from "../support/axe.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const appPage = (t, opts = {}) => pages.openSignedIn(t, opts);

// Draws the blocks of an output into the Sounds view; returns their ids.
const drawOutput = (p, output, opts = {}) => p.eval(([o, x]) => {
  const r = blocksFromOutput(o, x);
  fill(document.getElementById("viewSounds"), r.blocks.map(blockHTML));
  return r.assets.map((a) => a.id);
}, [output, opts]);

const OUTPUT = {
  assets: [
    { mimeType: "audio/wav", fileId: "a1", metadataJson: '{"title":"Take one","bpm":120,"duration_seconds":8}' },
    { mimeType: "audio/wav", fileId: "a2", metadataJson: '{"title":"Take two"}' },
    { mimeType: "audio/wav", fileId: "s1", role: "drums" }, { mimeType: "audio/wav", fileId: "s2", role: "bass" },
    { mimeType: "audio/midi", fileId: "m1", metadataJson: '{"title":"Chords"}' },
    { mimeType: "video/mp4", fileId: "v1", metadataJson: '{"title":"Clip","duration_ms":65000}' },
    { mimeType: "application/zip", fileId: "k1", metadataJson: JSON.stringify({ oq_plugin: { name: "Tape Wobble", kind: "instrument",
      description: "Warm and wobbly", thumbnail_url: "https://cdn.example/k1.png" } }) },
    { mimeType: "application/zip", fileId: "k2", metadataJson: JSON.stringify({ oq_plugin: { name: "Grit", thumbnail_url: "http://cdn.example/k2.png" } }) },
    { mimeType: "text/javascript", fileId: "d1", metadataJson: '{"filename":"patch.js"}' },
    { mimeType: "text/markdown", fileId: "d2", metadataJson: '{"filename":"notes"}' },
  ],
  metadataJson: '{"key":"A minor","tempo":121.04}',
  text: "function go() { return 1; }",
};

test("every block type: head, tail and body", async (t) => {
  const p = await appPage(t);
  p.expectError(/Failed to load resource/);
  await drawOutput(p, OUTPUT, { label: "Song" });
  const blocks = await p.eval(() => Array.from(document.querySelectorAll("#viewSounds .blk"), (b) => ({
    type: b.dataset.block, icon: b.querySelector(".blk-head use").getAttribute("href"), label: b.querySelector(".blk-label").textContent,
    tail: (b.querySelector(".blk-head > .drag-chip, .blk-head > .chip") || {}).textContent || null,
  })));
  assert.deepEqual(blocks, [
    { type: "audio", icon: "#i-audio-lines", label: "Song", tail: "Drag all 2" },
    { type: "stems", icon: "#i-layers", label: "2 stems", tail: "Drag all 2" },
    { type: "midi", icon: "#i-keyboard-music", label: "MIDI", tail: null },
    { type: "video", icon: "#i-clapperboard", label: "Video", tail: null },
    { type: "oqplugin", icon: "#i-sliders-vertical", label: "2 plugins", tail: null },
    { type: "files", icon: "#i-file", label: "2 files", tail: null },
    { type: "report", icon: "#i-file-text", label: "Result", tail: null },
    { type: "code", icon: "#i-code-xml", label: "Code", tail: "Copy" },
  ]);
  const rows = await p.eval(() => Array.from(document.querySelectorAll("#viewSounds .res-row"), (r) => ({
    id: r.dataset.id, act: r.dataset.act, drag: r.dataset.drag, preparing: r.classList.contains("is-preparing"),
    play: r.querySelector('[data-act="play"]').getAttribute("aria-label"), name: r.querySelector(".res-name").textContent,
    meta: r.querySelector(".res-meta").textContent,
    bars: r.querySelector(".wf") ? (r.querySelector(".wf path").getAttribute("d").match(/M/g) || []).length : "roll",
  })));
  assert.deepEqual(rows, [
    { id: "f-a1", act: "row", drag: "1", preparing: true, play: "Play Take one", name: "Take one", meta: "124 BPM · 0:08", bars: 72 },
    { id: "f-a2", act: "row", drag: "1", preparing: true, play: "Play Take two", name: "Take two", meta: "", bars: 72 },
    { id: "f-s1", act: "row", drag: "1", preparing: true, play: "Play Drums", name: "Drums", meta: "", bars: 72 },
    { id: "f-s2", act: "row", drag: "1", preparing: true, play: "Play Bass", name: "Bass", meta: "", bars: 72 },
    { id: "f-m1", act: "row", drag: "1", preparing: true, play: "Play Chords", name: "Chords", meta: "", bars: "roll" },
  ]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#viewSounds .blk-head > .drag-chip"), (c) => c.dataset.ids)),
    ["f-a1,f-a2", "f-s1,f-s2"]);
  // Pictures: art, badge, a play mark for video, the length.
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#viewSounds .thumb"), (e) => [
    e.dataset.id, e.querySelector(".thumb-badge").textContent, !!e.querySelector('[data-act="play"]'), e.querySelector(".thumb-name").textContent,
    e.querySelector(".thumb-size").textContent, /radial-gradient/.test(e.querySelector(".thumb-art").style.background)])),
  [["f-v1", "MP4", true, "Clip", "1:05", true]]);
  // Packages: https thumbnails only; kind; description; Load and Open.
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#viewSounds .pkg-card"), (e) => [
    (e.querySelector("img") || { getAttribute: () => null }).getAttribute("src"), e.querySelector(".res-name").textContent,
    e.querySelector(".res-meta").textContent, (e.querySelector(".pkg-desc") || {}).textContent || null,
    Array.from(e.querySelectorAll("button"), (b) => [b.textContent, b.dataset.act, b.dataset.id])])), [
    ["https://cdn.example/k1.png", "Tape Wobble", "Instrument · saved to Your Plugins", "Warm and wobbly",
      [["Load", "chat-plugin-load", "f-k1"], ["Open in Plugins", "chat-plugin-open", "f-k1"]]],
    [null, "Grit", "Effect · saved to Your Plugins", null, [["Load", "chat-plugin-load", "f-k2"], ["Open in Plugins", "chat-plugin-open", "f-k2"]]],
  ]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#viewSounds .file-row"), (e) => [
    e.querySelector(".tile use").getAttribute("href"), e.querySelector(".res-name").textContent, e.querySelector(".res-meta").textContent,
    e.querySelector(".drag-chip").textContent])), [
    ["#i-code-xml", "patch.js", "JS file · drag it into a folder or your DAW", "JS"],
    ["#i-file-text", "notes.md", "MD file · drag it into a folder or your DAW", "MD"],
  ]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#viewSounds .blk-kv"), (e) => e.textContent)),
    ["Tempo121.0 BPM", "KeyA minor"]);
  assert.deepEqual(await p.eval(() => {
    const code = document.querySelector("#viewSounds .blk--code");
    return [code.querySelector("pre code").textContent, code.querySelector('[data-act="copy-text"]').dataset.body];
  }), ["function go() { return 1; }", "function go() { return 1; }"]);
});

test("text, strips, lists; the grips leave their waiting state when the file is ready", async (t) => {
  const p = await appPage(t);
  const r = await p.eval(() => {
    const add = (x) => decorate(addAsset(x));
    add({ id: "st1", name: "Night (Drums)", kind: "audio", isStem: true, stemName: "Drums", color: "#5ed29b", path: "/s/d.wav" });
    add({ id: "st2", name: "Night (Bass)", kind: "audio", isStem: true, stemName: "Bass", blobHash: "bh2" });
    fill(document.getElementById("viewSounds"),
      blockHTML({ type: "text", label: "Result", body: "x".repeat(700), clamp: true }),
      blockHTML({ type: "text", label: "Note", body: "Short" }),
      blockHTML({ type: "stems", label: "2 stems", ids: ["st1", "st2", "gone"] }),
      blockHTML({ type: "list", label: "Steps", rows: [["One", "Capture"], ["Two", "Drag"]] }),
      blockHTML({ type: "report", rows: [["Key", "D minor"]], icon: "key" }),
      blockHTML({ type: "mystery", label: "?" }));
    const texts = Array.from(document.querySelectorAll(".blk-text"), (e) => [e.className, e.dataset.act || null, e.textContent.length]);
    const chips = Array.from(document.querySelectorAll(".stem-chip"), (c) => [c.dataset.id, c.dataset.act, c.textContent,
      c.style.getPropertyValue("--stem"), c.classList.contains("is-preparing")]);
    const list = Array.from(document.querySelectorAll(".blk--list dt"), (e) => [e.textContent, e.className]);
    const report = [document.querySelector(".blk--report .blk-head use").getAttribute("href"), document.querySelector(".blk--report .blk-label").textContent];
    return { texts, chips, list, report, tail: document.querySelector(".blk--stems .blk-head .drag-chip").dataset.ids,
      mystery: document.querySelector('[data-block="mystery"] .blk-body').children.length };
  });
  assert.deepEqual(r, {
    texts: [["blk-text is-clamped", "unclamp", 700], ["blk-text", null, 5]],
    chips: [["st1", "play", "Drums", "#5ed29b", false], ["st2", "play", "Bass", "#93d3fb", true]],
    list: [["One", "is-bold"], ["Two", "is-bold"]],
    report: ["#i-key", "Result"],
    tail: "st1,st2",
    mystery: 0,
  });
  // The strip's chip and the "Drag all" chip wait for st2's file; once it is
  // made for the current key, both are ready.
  const after = await p.eval(() => {
    const a = getA("st2");
    a.prep = { key: prepKey(a), path: "/drag/Night Bass.wav" };
    updateDragHandles("st2");
    return [document.querySelector('.stem-chip[data-id="st2"]').classList.contains("is-preparing"),
      document.querySelector(".blk--stems .blk-head .drag-chip").classList.contains("is-preparing")];
  });
  assert.deepEqual(after, [false, false]);
});

test("markup in every output field shows as text; outside addresses reach src only when https", async (t) => {
  const p = await appPage(t);
  p.expectError(/Failed to load resource/);
  for (const bad of HOSTILE) {
    const meta = (o) => JSON.stringify(o);
    const output = {
      assets: [
        { mimeType: "audio/wav", fileId: "h1", role: bad, metadataJson: meta({ title: bad, key: bad, bpm: bad }) },
        { mimeType: "audio/wav", fileId: "h2", role: "vocals", metadataJson: meta({ song_name: bad }) },
        { mimeType: bad, fileId: "h3", url: bad, metadataJson: meta({ filename: bad }) },
        { mimeType: "application/zip", fileId: "h4", metadataJson: meta({ oq_plugin: { name: bad, description: bad, kind: bad, thumbnail_url: bad } }) },
        { mimeType: "image/png", fileId: "h5", metadataJson: meta({ title: bad }) },
        { mimeType: "video/mp4", fileId: "h6", metadataJson: meta({ title: bad, cover_blob_hash: bad }) },
      ],
      metadataJson: meta({ key: bad, stem_count: bad, loudness_lufs: bad }),
      text: bad,
    };
    const ids = await drawOutput(p, output, { label: bad, base: bad });
    await p.eval((list) => {
      fill(document.getElementById("viewAgent"), blockHTML({ type: "code", label: "Code", body: list[0] }),
        blockHTML({ type: "list", label: list[0], rows: [[list[0], list[0]]] }));
      select(list[1]);
    }, [bad, ids[0]]);
    await checkShownAsText(p, `blocks: ${bad}`, [bad]);
    const srcs = await p.eval(() => Array.from(document.querySelectorAll("[src]"), (e) => e.getAttribute("src")));
    assert.deepEqual(srcs.filter((s) => !/^https:\/\//.test(s) && !/^[a-z.-]+\.(png|js)$/.test(s)), [], bad);
  }
});

test("blocks and the player with a sound selected have no serious or critical accessibility violation", async (t) => {
  const p = await appPage(t);
  p.expectError(/Failed to load resource/);
  const ids = await drawOutput(p, OUTPUT, { label: "Song" });
  await p.eval((id) => { select(id); return togglePlay(id); }, ids[0]);
  assert.deepEqual(await seriousViolations(p.page), []);
});
