// Previews from the page: what preview_play is asked, switching and
// stopping, the engine's "preview" events (played fraction, system output,
// stops that name one exact id), arrow-key audition, and the player bar
// with its sync, key and format controls.
import assert from "node:assert/strict";
import { assistantPages } from "../support/assistant_page.mjs";
import { toasts } from "../support/assistant_views.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const ASSETS = [
  { id: "a1", name: "Kick", kind: "audio", path: "/s/kick.wav", type: "one-shot", source: "file" },
  { id: "a10", name: "Pad", kind: "audio", path: "/s/pad.wav", type: "loop", bars: 4, bpm: 90, source: "file" },
  { id: "r1", name: "Night Drive", kind: "audio", blobHash: "bh-r1", source: "ai", bpm: 100, type: "song", key: { root: 0, mode: "min" } },
  { id: "m1", name: "Chords", kind: "midi", path: "/s/chords.mid", source: "file" },
  { id: "img", name: "Cover", kind: "image", blobHash: "bh-img", source: "ai" },
  { id: "sk", name: "Making…", kind: "audio", skeleton: true },
];

// A signed-in page with the assets above shown as rows in the Sounds view.
async function appPage(t, opts = {}) {
  const p = await pages.openSignedIn(t, opts);
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}/${req.body.role || "raw"}` } }));
  await p.eval((list) => {
    for (const a of list) decorate(addAsset({ ...a }));
    window.show = (ids, view = "viewSounds") => fill(document.getElementById(view), h("div", {}, ids.map(resRow)));
    window.show(["a1", "a10", "sk", "r1"]);
  }, ASSETS);
  p.takeCalls();
  return p;
}

const previewCalls = (p) => p.takeCalls().filter((c) => c.name.startsWith("preview_")).map((c) => [c.name, ...c.params]);
const playing = (p) => p.eval(() => ({
  id: state.playingId,
  rows: Array.from(document.querySelectorAll("#viewSounds .res-row.is-playing"), (r) => r.dataset.id),
  labels: Array.from(document.querySelectorAll('#viewSounds [data-act="play"]'), (b) => b.getAttribute("aria-label")),
  player: document.getElementById("playerPlay").getAttribute("aria-label"),
}));
const played = (p, id) => p.eval((i) => Array.from(document.querySelectorAll("[data-wf]")).filter((e) => e.dataset.wf === i)
  .map((e) => e.style.getPropertyValue("--p")), id);

test("rows play, switch and stop; the request names the file, its shape and the session's sync and key", async (t) => {
  const p = await appPage(t);
  await p.page.click('#viewSounds .res-row[data-id="a1"] .res-name');
  await p.settle();
  assert.deepEqual(previewCalls(p), [["preview_play",
    { id: "a1", kind: "audio", shape: "one-shot", bpm: 0, loop: false, path: "/s/kick.wav" }, { sync: true, semitones: 0 }]]);
  assert.deepEqual(await playing(p), { id: "a1", rows: ["a1"], labels: ["Pause Kick", "Play Pad", "Play Making…", "Play Night Drive"], player: "Pause" });
  assert.equal(await p.eval(() => state.sel), "a1");

  await p.page.click('#viewSounds .res-row[data-id="a10"] .res-name');
  await p.settle();
  assert.deepEqual(previewCalls(p), [["preview_stop"], ["preview_play",
    { id: "a10", kind: "audio", shape: "loop", bpm: 90, loop: true, path: "/s/pad.wav" }, { sync: true, semitones: 0 }]]);
  // A generated song from the service: a signed address, in the session key.
  await p.eval(() => { state.key = { root: 2, mode: "min" }; });
  await p.page.click('#viewSounds .res-row[data-id="r1"] [data-act="play"]');
  await p.settle();
  assert.deepEqual(p.requests.filter((r) => r.path === "/api/library/mint-url").map((r) => r.body),
    [{ blobHash: "bh-r1", role: "download_mp3", downloadFilename: "" }]);
  assert.deepEqual(previewCalls(p), [["preview_stop"], ["preview_play",
    { id: "r1", kind: "audio", shape: "song", bpm: 100, loop: false, url: "https://cdn.example/bh-r1/download_mp3" }, { sync: true, semitones: 2 }]]);
  // The same row again stops it; a click on a grip does nothing.
  await p.page.click('#viewSounds .res-row[data-id="r1"] .res-name');
  await p.settle();
  assert.deepEqual(previewCalls(p), [["preview_stop"]]);
  assert.equal((await playing(p)).id, null);
  await p.page.click('#viewSounds .res-row[data-id="a10"] .grip');
  await p.settle();
  assert.deepEqual([previewCalls(p), (await playing(p)).id], [[], null]);
  // The player's button plays the selection; MIDI plays as a looping roll.
  await p.eval(() => { show(["m1"]); select("m1"); });
  await p.page.click("#playerPlay");
  await p.settle();
  assert.deepEqual(previewCalls(p), [["preview_play",
    { id: "m1", kind: "midi", shape: "midi", bpm: 0, loop: true, path: "/s/chords.mid" }, { sync: true, semitones: 0 }]]);
  assert.deepEqual(await p.eval(() => [document.activeElement.id, document.activeElement.getAttribute("aria-label")]), ["playerPlay", "Pause"],
    "the redrawn button keeps the focus");
});

test("the engine's events: the played fraction and system output for the playing asset; stops by exact id", async (t) => {
  const p = await appPage(t);
  await p.eval(() => { select("a10"); });
  await p.eval(() => togglePlay("a10"));
  await p.emit("preview", { id: "a10", pos: 1, dur: 3, state: "playing", systemOutput: true });
  assert.deepEqual(await played(p, "a10"), ["33.33%", "33.33%"], "the row's and the player's waveform");
  assert.equal(await p.eval(() => [document.getElementById("sysOut").hidden, document.getElementById("sysOut").textContent].join("|")),
    "false|Previewing through your computer’s speakers");
  await p.emit("preview", { id: "a10", pos: 7, dur: 3, state: "playing", systemOutput: false });
  assert.deepEqual(await played(p, "a10"), ["100%", "100%"]);
  assert.equal(await p.eval(() => document.getElementById("sysOut").hidden), true);
  await p.emit("preview", { id: "a1", pos: 2, dur: 4, state: "playing" });
  assert.deepEqual(await played(p, "a1"), ["0%"], "another asset's events are not ours");
  // "stopped" for a1 is not a stop of a10, whose id only begins the same.
  await p.emit("preview", { id: "a1", pos: 0, dur: 0, state: "stopped" });
  assert.equal((await playing(p)).id, "a10");
  await p.eval(() => { state.playingId = null; return togglePlay("a1"); });
  await p.emit("preview", { id: "a10", state: "stopped" });
  assert.equal((await playing(p)).id, "a1", "a1 keeps playing when a10 stops");
  await p.emit("preview", { id: "a1", pos: 1, dur: 2, state: "stopped" });
  assert.deepEqual(await playing(p), { id: null, rows: [], labels: ["Play Kick", "Play Pad", "Play Making…", "Play Night Drive"], player: "Play" });
  // Without an id a stop ends whatever plays; the fraction goes back to 0.
  await p.eval(() => togglePlay("a10"));
  await p.emit("preview", { id: "a10", pos: 1, dur: 2, state: "playing" });
  await p.emit("preview", { id: "", state: "stopped" });
  assert.equal((await playing(p)).id, null);
  assert.deepEqual(await played(p, "a10"), ["0%", "0%"]);
  await p.emit("preview", { state: "stopped" });
  assert.equal((await playing(p)).id, null);
});

test("switching rows: the stop the engine reports for the old preview does not clear the new one", async (t) => {
  const p = await appPage(t);
  await p.eval(() => togglePlay("a1"));
  p.hold("preview_play");
  await p.eval(() => { window.switching = togglePlay("a10"); });
  await p.until(() => p.held.length === 1, "the held play");
  await p.emit("preview", { id: "", pos: 0, dur: 0, state: "stopped" });
  assert.equal((await playing(p)).id, "a10");
  p.release("preview_play");
  await p.answer(p.held[0], { ok: true, duration: 8 });
  await p.eval(() => window.switching);
  await p.emit("preview", { id: "a10", pos: 2, dur: 8, state: "playing" });
  assert.deepEqual(await played(p, "a10"), ["25%", "25%"]);
  await p.emit("preview", { id: "", state: "stopped" });
  assert.equal((await playing(p)).id, null);
});

test("stems play their first stem and stop with it; refusals and kinds that do not play", async (t) => {
  const p = await appPage(t, { clock: true, natives: { preview_play: (params) => (params[0].id === "a1" ? { ok: false, error: "This file can't be played." }
    : params[0].id === "a10" ? { ok: false } : { ok: true, duration: 4 }) } });
  p.expectError(/Failed to load resource/);
  await p.eval(() => {
    decorate(addAsset({ id: "st1", name: "Night (Drums)", kind: "audio", isStem: true, type: "stem", bars: 8, path: "/s/drums.wav" }));
    decorate(addAsset({ id: "stems", name: "Night stems", kind: "stems", stems: ["st1", "st2"] }));
    decorate(addAsset({ id: "none", name: "Nothing", kind: "audio" }));
    decorate(addAsset({ id: "kin", name: "Tenor", kind: "kindra" }));
    decorate(addAsset({ id: "vid", name: "Clip", kind: "video", previewUrl: "https://cdn.example/clip.mp4" }));
    decorate(addAsset({ id: "vid2", name: "Later", kind: "video" }));
    show(["stems", "a1", "vid"]);
  });
  await p.eval(() => togglePlay("stems"));
  assert.deepEqual(previewCalls(p), [["preview_play",
    { id: "st1", kind: "audio", shape: "loop", bpm: 0, loop: true, path: "/s/drums.wav" }, { sync: true, semitones: 0 }]]);
  await p.emit("preview", { id: "st1", pos: 1, dur: 4, state: "playing" });
  assert.deepEqual(await played(p, "stems"), ["25%", "25%"]);
  await p.emit("preview", { id: "st1", state: "stopped" });
  assert.equal((await playing(p)).id, null);

  for (const id of ["a1", "a10", "none", "kin"]) await p.eval((i) => togglePlay(i), id);
  assert.deepEqual(await toasts(p), ["This file can't be played.", "Couldn’t play this", "This one has no audio to play yet",
    "Tenor has no preview clip"]);
  assert.equal((await playing(p)).id, null);
  p.takeCalls();
  await p.eval(() => togglePlay("img"));
  assert.deepEqual([previewCalls(p), await p.eval(() => [state.sel, state.playingId])], [[], ["img", null]]);
  // A video plays in a popover through the computer's speakers.
  await p.eval(() => togglePlay("vid"));
  assert.deepEqual(await p.eval(() => {
    const v = document.querySelector("#layer .menu.video-pop video");
    return [v.getAttribute("src"), v.hasAttribute("controls"), v.hasAttribute("autoplay"), v.hasAttribute("playsinline"), v.getAttribute("width"),
      document.querySelector("#layer .video-pop-note").textContent];
  }), ["https://cdn.example/clip.mp4", true, true, true, "500", "Playing through your computer’s speakers"]);
  await p.eval(() => { closeMenu(); return togglePlay("vid2"); });
  assert.equal((await toasts(p)).at(-1), "This video isn’t ready yet");
  assert.deepEqual(previewCalls(p), []);
});

test("the key a generated sound is moved by: the smallest step to the session key", async (t) => {
  const p = await appPage(t);
  const rows = [
    [{ root: 0, mode: "min" }, { root: 2, mode: "min" }, true, "ai", 2],
    [{ root: 0, mode: "min" }, { root: 9, mode: "min" }, true, "ai", -3],
    [{ root: 0, mode: "maj" }, { root: 6, mode: "maj" }, true, "ai", 6],
    [{ root: 0, mode: "maj" }, { root: 7, mode: "maj" }, true, "ai", -5],
    [{ root: 0, mode: "min" }, { root: 2, mode: "min" }, false, "ai", 0],
    [{ root: 0, mode: "min" }, { root: 2, mode: "min" }, true, "capture", 0],
    [{ root: 0, mode: "note" }, { root: 2, mode: "min" }, true, "ai", 0],
    [{ root: 0, mode: "min" }, null, true, "ai", 0],
    [null, { root: 2, mode: "min" }, true, "ai", 0],
  ];
  for (const [key, session, link, source, want] of rows) {
    const got = await p.eval(([k, s, l, src]) => {
      Object.assign(state, { key: s, linkKey: l });
      return matchShift({ key: k, source: src });
    }, [key, session, link, source]);
    assert.equal(got, want, JSON.stringify([key, session, link, source]));
  }
});

test("Up and Down audition the next row, skipping placeholders; the Library takes only what plays", async (t) => {
  const p = await appPage(t);
  const step = async (key, plays) => {
    await p.page.keyboard.press(key);
    if (plays) await p.until(() => p.calls.some((c) => c.name === "preview_play" && c.params[0].id === plays), `${plays} plays`);
    await p.settle();
    const calls = previewCalls(p).filter((c) => c[0] === "preview_play").map((c) => c[1].id);
    return [await p.eval(() => [state.sel, state.playingId, document.activeElement.closest(".res-row").dataset.id,
      document.activeElement.dataset.act]), calls];
  };
  await p.eval(() => document.activeElement.blur());
  assert.deepEqual(await step("ArrowDown", "a1"), [["a1", "a1", "a1", "play"], ["a1"]]);
  assert.deepEqual(await step("ArrowDown", "a10"), [["a10", "a10", "a10", "play"], ["a10"]]);
  assert.deepEqual(await step("ArrowDown", "r1"), [["r1", "r1", "r1", "play"], ["r1"]]);
  assert.deepEqual(await step("ArrowDown"), [["r1", "r1", "r1", "play"], []], "the end of the list");
  assert.deepEqual(await step("ArrowUp", "a10"), [["a10", "a10", "a10", "play"], ["a10"]]);
  // The Library: only audio, stems and MIDI rows on screen.
  await p.eval(() => {
    state.libLoading = true; // no page load of the real library meanwhile
    setTab("library");
    show(["img", "m1", "a1"], "viewLibrary");
    select(null);
    document.activeElement.blur();
  });
  p.takeCalls();
  await p.page.keyboard.press("ArrowDown");
  await p.settle();
  assert.deepEqual(await p.eval(() => state.sel), "m1");
  await p.page.keyboard.press("ArrowDown");
  await p.settle();
  assert.deepEqual(await p.eval(() => [state.sel, state.playingId]), ["a1", "a1"]);
});

test("the player: what it shows, the sync switch, the key stepper and the drag-out format", async (t) => {
  const p = await appPage(t, { clock: true });
  const bar = () => p.eval(() => {
    const el = document.getElementById("player");
    const info = el.querySelector(".player-info");
    const wave = el.querySelector(".player-wave");
    return { play: [document.getElementById("playerPlay").disabled, document.getElementById("playerPlay").getAttribute("aria-label")],
      name: (info.querySelector(".res-name") || info).textContent, meta: (info.querySelector(".res-meta") || {}).textContent || null,
      drag: info.dataset.drag ? info.dataset.id : null, daw: wave.classList.contains("is-daw"),
      wave: wave.querySelector(".wf path") ? wave.querySelector(".wf path").getAttribute("d").match(/M/g).length : wave.querySelector(".roll") ? "roll" : null,
      sync: el.querySelector('[data-act="sync-toggle"]').getAttribute("aria-checked"), semis: document.getElementById("semiValue").textContent };
  });
  await p.eval(() => select(null));
  assert.deepEqual(await bar(), { play: [true, "Play"], name: "Pick a sound to hear it in time with your project.", meta: null, drag: null,
    daw: false, wave: null, sync: "true", semis: "0" });
  const rows = [
    [{ id: "cap", name: "Vox — capture 1", kind: "audio", source: "capture", bars: 4, path: "/s/c.wav" },
      { play: [false, "Play"], name: "Vox — capture 1", meta: "Captured · 4 bars", drag: "cap", daw: true, wave: 140 }],
    [{ id: "gen", name: "Night", kind: "audio", source: "ai", bpm: 100, bars: 8, key: { root: 5, mode: "min" } },
      { play: [false, "Play"], name: "Night", meta: "F min · 124 BPM · 8 bars", drag: "gen", daw: false, wave: 140 }],
    [{ id: "mid", name: "Keys", kind: "midi", source: "file", dur: 65 }, { play: [false, "Play"], name: "Keys", meta: "MIDI · 1:05", drag: "mid", wave: "roll" }],
    [{ id: "kv", name: "Tenor", kind: "kindra", kindraType: "voice", desc: "Warm and close" },
      { play: [false, "Play"], name: "Tenor", meta: "Voice Kindra · Warm and close", drag: null }],
    [{ id: "pic", name: "Cover", kind: "image", source: "ai" }, { play: [true, "Play"], name: "Cover", drag: null }],
  ];
  for (const [asset, want] of rows) {
    const got = await p.eval((a) => { decorate(addAsset(a)); select(a.id); }, asset).then(bar);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${asset.id}: ${k}`);
  }

  // Sync: the engine is told, prepared files follow, the choice is said.
  p.takeCalls();
  await p.page.click('[data-act="sync-toggle"]');
  await p.page.click('[data-act="sync-toggle"]');
  assert.deepEqual(p.takeCalls().filter((c) => c.name === "preview_set").map((c) => c.params), [[{ sync: false }], [{ sync: true }]]);
  assert.deepEqual(await toasts(p), ["Previews play at their own tempo", "Previews start on the next bar at your DAW tempo"]);

  // The key: ±12 at most; a playing generated sound also follows the session key.
  await p.eval(() => { state.key = { root: 2, mode: "min" }; select("r1"); return togglePlay("r1"); });
  p.takeCalls();
  for (let i = 0; i < 13; i++) await p.page.click('[aria-label="Up a semitone"]');
  assert.equal((await bar()).semis, "+12");
  assert.equal(await p.eval(() => document.activeElement.getAttribute("aria-label")), "Up a semitone");
  const sets = p.takeCalls().filter((c) => c.name === "preview_set").map((c) => c.params[0].semitones);
  assert.deepEqual(sets, [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14]);
  for (let i = 0; i < 25; i++) await p.page.click('[aria-label="Down a semitone"]');
  assert.deepEqual([(await bar()).semis, await p.eval(() => state.semis)], ["-12", -12]);
  await p.eval(() => togglePlay("r1"));
  p.takeCalls();
  await p.page.click('[aria-label="Up a semitone"]');
  assert.deepEqual(p.takeCalls().filter((c) => c.name === "preview_set"), [], "nothing plays: the engine is not told");

  // The format menu (the account popover's format button opens it): checked,
  // described, stored, and prepared files follow.
  await p.eval(() => document.getElementById("viewSounds").appendChild(h("button", { type: "button", id: "formatButton",
    dataset: { act: "format-menu" }, text: state.format })));
  await p.page.click("#formatButton");
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#layer .menu > *"), (e) =>
    [e.textContent, e.getAttribute("aria-checked")])), [
    ["Drag-out format", null], ["WAV24-bit, at your project rate", "true"], ["AIFF24-bit", "false"], ["FLACLossless, smaller", "false"],
    ["MP3320 kbps", "false"],
  ]);
  await p.eval(() => { window.refreshed = 0; schedulePrepRefresh = () => { window.refreshed += 1; }; });
  await p.page.click('#layer [data-v="FLAC"]');
  assert.deepEqual(await p.eval(() => [state.format, window.refreshed, document.querySelector("#player .res-name").textContent]),
    ["FLAC", 1, "Night Drive"]);
  assert.deepEqual(p.callsOf("settings_set").map((c) => c.params), [[{ dragOutFormat: "FLAC" }]]);
});
