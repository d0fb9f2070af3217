// The Library tab: pages of 50 after the (createdAt, id) cursor, infinite
// scroll, the search's debounce, filters that fetch further pages on their
// own, library items as assets (hidden items, packages, kinds, names, stems,
// source labels), time labels, and the rows.
import assert from "node:assert/strict";
import { assistantPages } from "../support/assistant_page.mjs";
import { libraryItems, libraryRoute } from "../support/fake_library.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

// A signed-in page whose account library holds `items`.
async function libraryPage(t, items, opts = {}) {
  const p = await pages.openSignedIn(t, opts);
  p.route("GET /api/library", libraryRoute(items));
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}/${req.body.role || "raw"}` } }));
  return p;
}

const listRequests = (p) => p.requests.filter((r) => r.path === "/api/library").map((r) => r.query);
const rowIds = (p) => p.eval(() => Array.from(document.querySelectorAll("#libRows [data-act=row]"), (r) => r.dataset.id));
const foot = (p) => p.eval(() => (document.querySelector("#libRows .lib-foot") || {}).textContent || null);
const scrollToEnd = (p) => p.eval(() => {
  const box = document.getElementById("libRows");
  box.scrollTop = box.scrollHeight;
  box.dispatchEvent(new Event("scroll"));
});

test("pages of 50 follow the cursor; a full page leaves the list open, scrolling near the end loads the next, a short page closes it", async (t) => {
  const items = libraryItems(50);
  const p = await libraryPage(t, items);
  await p.page.click("#tab-library");
  await p.until(async () => (await rowIds(p)).length === 50, "the first page");
  assert.deepEqual(listRequests(p), [{ workspaceId: "00000000-0000-0000-0000-000000000000", pageLimit: 50 }]);
  assert.deepEqual(await p.eval(() => [state.libDone, state.libCursor]), [false, { createdAt: items[49].createdAt, id: "i49" }]);
  // Opening the tab again loads nothing while the list has items.
  await p.page.click("#tab-sounds");
  await p.page.click("#tab-library");
  await p.settle();
  assert.equal(listRequests(p).length, 1);

  // Far from the end nothing loads; near it the next page after the cursor.
  await p.eval(() => {
    const box = document.getElementById("libRows");
    box.scrollTop = 0;
    box.dispatchEvent(new Event("scroll"));
  });
  await p.settle();
  assert.equal(listRequests(p).length, 1);
  await scrollToEnd(p);
  await p.until(() => p.eval(() => state.libDone), "the empty page");
  assert.deepEqual(listRequests(p)[1], { workspaceId: "00000000-0000-0000-0000-000000000000", pageLimit: 50,
    afterCreatedAt: items[49].createdAt, afterId: "i49" });
  await scrollToEnd(p);
  await p.settle();
  assert.equal(listRequests(p).length, 2, "a complete list loads nothing more");
  assert.equal((await rowIds(p)).length, 50);
});

test("a page of hidden items and packages alone loads the next one, so the list never sits empty with more to come", async (t) => {
  const items = libraryItems(60, (i) => (i < 50 ? { tags: ["oq_plugin"] } : {}));
  const p = await libraryPage(t, items);
  await p.page.click("#tab-library");
  await p.until(async () => (await rowIds(p)).length === 10, "the second page's rows");
  assert.equal(listRequests(p).length, 2);
});

test("library items as assets: what is hidden, kinds, names, stems, source labels and the fields a row shows", async (t) => {
  const p = await libraryPage(t, []);
  const base = { blobHash: "bh", mimeType: "audio/mpeg", originalFilename: "song.mp3", createdAt: "2025-02-01T10:00:00Z" };
  const cases = [
    // [item, expected fields, or null for no asset]
    [{ id: "h1", metadataJson: '{"library_hidden":true,"dataset":"training"}', tags: ["training_dataset"] }, null],
    [{ id: "h2", metadataJson: { profile_hidden: true } }, null],
    [{ id: "h3", metadataJson: '{"enterprise_api":true}' }, null],
    [{ id: "h4", tags: ["element_view"] }, null],
    [{ id: "k1", metadataJson: JSON.stringify({ oq_plugin: { plugin_id: "p" } }) }, null],
    [{ id: "k2", tags: ["oq_plugin"] }, null],
    [{ id: "a1", displayName: "Night Drive", metadataJson: JSON.stringify({ duration_ms: 93500, bpm: 96, musical_key: "F# minor",
      cover_blob_hash: "cov" }), tags: ["orquilo-plugin"], sizeBytes: 2048 },
    { id: "f-a1", kind: "audio", name: "Night Drive", fileId: "a1", blobHash: "bh", mime: "audio/mpeg", source: "library",
      src: "This plugin", dur: 93.5, bpm: 96, key: { root: 6, mode: "min" }, coverBlobHash: "cov", type: "song", inst: "song", size: 2048 }],
    [{ id: "a2", metadataJson: '{"song_name":"From meta","tempo_bpm":120}', tags: ["recorded-take"] },
      { name: "From meta", src: "Recorded", bpm: 120 }],
    [{ id: "a3", metadataJson: '{"title":"Titled","duration_seconds":12}', taskId: "t1", operation: "text_to_music" },
      { name: "Titled", src: "Text To Music", dur: 12 }],
    [{ id: "a4", taskId: "t2", originalFilename: "raw take.wav" }, { name: "raw take", src: "Generated" }],
    [{ id: "a5", originalFilename: "" }, { name: "Untitled", src: "Uploads" }],
    [{ id: "s1", operation: "separate_stems", taskId: "t3", metadataJson: '{"duration":30}' },
      { kind: "audio", isStem: true, type: "stem", inst: "drums", src: "Separate Stems", dur: 30 }],
    [{ id: "s2", tags: ["stem"] }, { isStem: true }],
    [{ id: "s3", metadataJson: '{"stemType":"bass"}' }, { isStem: true }],
    [{ id: "m1", mimeType: "audio/midi", originalFilename: "chords.mid" }, { kind: "midi", type: "midi", isStem: undefined }],
    [{ id: "v1", mimeType: "video/mp4", originalFilename: "clip.mp4", coverBlobHash: "vc" }, { kind: "video", coverBlobHash: "vc" }],
    [{ id: "i1", mimeType: "image/png", originalFilename: "art.png" }, { kind: "image" }],
    [{ id: "t1", mimeType: "application/octet-stream", originalFilename: "notes.md" }, { kind: "text", ext: "md", name: "notes" }],
    [{ id: "o1", mimeType: "application/octet-stream", originalFilename: "blob.bin" }, { kind: "audio" }],
  ];
  for (const [item, want] of cases) {
    const got = await p.eval((it) => {
      const a = libItemToAsset(it);
      return a ? JSON.parse(JSON.stringify(a)) : null;
    }, { ...base, ...item });
    if (want === null) {
      assert.equal(got, null, item.id);
      continue;
    }
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${item.id}.${k}`);
  }
  // An id already known is the same asset.
  assert.equal(await p.eval(() => libItemToAsset({ id: "a1", displayName: "Other" }).name), "Night Drive");
});

test("time labels: today with the time, yesterday, else the short date; nothing without a time", async (t) => {
  const p = await libraryPage(t, [], { clock: true });
  const got = await p.eval(() => {
    const now = new Date();
    const at = (days, hour, minute) => new Date(now.getFullYear(), now.getMonth(), now.getDate() - days, hour, minute);
    const older = at(9, 8, 0);
    return {
      today: whenLabel(at(0, 7, 5).toISOString()), yesterday: whenLabel(at(1, 23, 59).getTime()),
      lastNight: whenLabel(at(1, 0, 0).toISOString()), older: [whenLabel(older.toISOString()),
        older.toLocaleDateString(undefined, { month: "short", day: "numeric" })],
      none: [whenLabel(""), whenLabel(null), whenLabel(undefined), whenLabel("not a time")],
    };
  });
  assert.deepEqual(got, { today: "Today, 7:05", yesterday: "Yesterday", lastNight: "Yesterday",
    older: [got.older[1], got.older[1]], none: ["", "", "", ""] });
  assert.match(got.older[1], /\d/);
});

test("searching reloads from the first page 300 ms after the last key; a search during a load runs once it ends", async (t) => {
  const items = libraryItems(8, (i) => ({ displayName: i % 2 ? `Kick ${i}` : `Snare ${i}` }));
  const p = await libraryPage(t, items, { clock: true });
  await p.page.click("#tab-library");
  await p.until(async () => (await rowIds(p)).length === 8, "the first page");
  await p.page.focus("#libSearch");
  await p.page.keyboard.type("ki");
  await p.tick(299);
  await p.page.keyboard.type("ck");
  await p.tick(299);
  assert.equal(listRequests(p).length, 1, "nothing before the pause");
  await p.tick(1);
  await p.until(async () => (await rowIds(p)).length === 4, "the search's rows");
  assert.deepEqual(listRequests(p).slice(1), [{ workspaceId: "00000000-0000-0000-0000-000000000000", q: "kick", pageLimit: 50 }]);
  assert.deepEqual(await rowIds(p), ["f-i1", "f-i3", "f-i5", "f-i7"]);

  // A new search while a page loads: one reload follows, with the new query.
  p.hold("api_request");
  await p.page.fill("#libSearch", "  snare ");
  await p.tick(300);
  await p.page.fill("#libSearch", "zzz");
  await p.tick(300);
  const held = p.held.filter((c) => c.name === "api_request");
  assert.equal(held.length, 1);
  assert.equal(await foot(p), "Loading…");
  p.release("api_request");
  await p.answer(held[0], { status: 200, ok: true, body: { items: items.filter((i) => i.displayName.startsWith("Snare")) } });
  await p.until(async () => (await foot(p)) === "Nothing matches “zzz”.", "the second search");
  assert.deepEqual(p.requests.slice(-1).map((r) => r.query.q), ["zzz"]);
  assert.deepEqual(await rowIds(p), []);
});

test("a filter sees loaded pages and fetches more on its own: up to 20 rows, the library's end, or 20 pages", async (t) => {
  // MIDI sits behind three pages of audio; the library ends after page 4.
  const items = libraryItems(170, (i) => (i >= 150 && i < 155 ? { mimeType: "audio/midi", originalFilename: `m${i}.mid` } : {}));
  const p = await libraryPage(t, items);
  await p.page.click("#tab-library");
  await p.until(async () => (await rowIds(p)).length === 50, "the first page");
  await p.page.click('[data-act="lib-filter"][data-v="midi"]');
  await p.until(() => p.eval(() => state.libDone), "the library's end");
  assert.deepEqual(await rowIds(p), ["f-i150", "f-i151", "f-i152", "f-i153", "f-i154"]);
  assert.equal(listRequests(p).length, 4);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll('[data-act="lib-filter"]'),
    (b) => `${b.textContent}:${b.getAttribute("aria-pressed")}`)),
  ["All:false", "Audio:false", "Stems:false", "MIDI:true", "Video:false", "Images:false", "Text:false", "Saved:false"]);

  // An endless library without a single video: 20 automatic pages, then
  // it waits; another filter choice gives 20 more.
  const q = await libraryPage(t, []);
  let served = 0;
  q.route("GET /api/library", () => {
    served += 1;
    return { status: 200, body: { items: libraryItems(50, (i) => ({ id: `p${served}-${i}`, createdAt: `2025-01-${String(served).padStart(3, "0")}-${i}` })) } };
  });
  await q.page.click("#tab-library");
  await q.until(async () => (await q.eval(() => state.library.length)) === 50, "the first page");
  await q.page.click('[data-act="lib-filter"][data-v="video"]');
  await q.until(async () => (await q.eval(() => [state.libAutoPages, state.libLoading])).join() === "20,false", "20 pages");
  await q.settle(5);
  assert.equal(served, 21);
  await q.page.click('[data-act="lib-filter"][data-v="image"]');
  await q.until(() => served === 41 && q.eval(() => !state.libLoading), "20 more pages");
  await q.settle(5);
  assert.equal(served, 41);
  assert.equal(await foot(q), "Nothing here yet.");
});

test("rows: grip, play for what plays, thumbnail, name and kind line, source and time, length, the web link; rows play", async (t) => {
  const items = [
    { id: "a", mimeType: "audio/mpeg", originalFilename: "a.mp3", displayName: "Groove", blobHash: "bha",
      metadataJson: '{"duration_seconds":75,"key":"Bbm"}', taskId: "t", operation: "song_generate" },
    { id: "s", mimeType: "audio/wav", originalFilename: "s.wav", displayName: "Drums", blobHash: "bhs", tags: ["stem"] },
    { id: "m", mimeType: "audio/midi", originalFilename: "m.mid", displayName: "Chords", blobHash: "bhm" },
    { id: "i", mimeType: "image/png", originalFilename: "i.png", displayName: "Cover", blobHash: "bhi",
      metadataJson: '{"duration_seconds":3}' },
    { id: "v", mimeType: "video/mp4", originalFilename: "v.mp4", displayName: "Clip", blobHash: "bhv", coverBlobHash: "bhc" },
    { id: "x", mimeType: "text/plain", originalFilename: "x.txt", displayName: "Lyrics", blobHash: "bhx" },
  ].map((it, n) => ({ tags: [], createdAt: `2025-02-2${9 - n}T10:00:00Z`, ...it }));
  const p = await libraryPage(t, items);
  p.expectError(/Failed to load resource/); // the thumbnails' addresses lead nowhere
  await p.page.click("#tab-library");
  await p.until(async () => (await rowIds(p)).length === 6, "the rows");
  await p.until(() => p.eval(() => document.querySelectorAll("#libRows img.thumb-img").length === 2), "the thumbnails");
  const rows = await p.eval(() => Array.from(document.querySelectorAll("#libRows .lib-row"), (r) => ({
    id: r.dataset.id, drag: r.dataset.drag, grip: r.querySelector(".grip").title,
    play: (r.querySelector('[data-act="play"]') || {}).ariaLabel || null,
    thumb: (r.querySelector(".thumb-img") || {}).src || (r.querySelector(".lib-tile") ? "tile" : null),
    line: r.querySelector(".res-meta").textContent, src: r.querySelector(".lib-src span").textContent,
    len: r.querySelector(".lib-len").textContent, web: r.querySelector('[data-act="open-web"]').dataset.url,
  })));
  const web = "https://orquilo.com/library";
  const grip = "Drag into your DAW";
  assert.deepEqual(rows, [
    { id: "f-a", drag: "1", grip, play: "Play Groove", thumb: "tile", line: "Audio · B♭ min", src: "Song Generate", len: "1:15", web },
    { id: "f-s", drag: "1", grip, play: "Play Drums", thumb: "tile", line: "Stem", src: "Uploads", len: "", web },
    { id: "f-m", drag: "1", grip, play: "Play Chords", thumb: "tile", line: "MIDI", src: "Uploads", len: "", web },
    { id: "f-i", drag: "1", grip, play: null, thumb: "https://cdn.example/bhi/thumb_256", line: "Image", src: "Uploads", len: "", web },
    { id: "f-v", drag: "1", grip, play: null, thumb: "https://cdn.example/bhc/thumb_256", line: "Video", src: "Uploads", len: "", web },
    { id: "f-x", drag: "1", grip, play: null, thumb: "tile", line: "Text", src: "Uploads", len: "", web },
  ]);
  p.takeCalls();
  await p.page.click('#libRows .lib-row[data-id="f-a"] .res-name');
  await p.settle();
  assert.deepEqual(p.callsOf("preview_play").map((c) => [c.params[0].id, c.params[0].url]), [["f-a", "https://cdn.example/bha/download_mp3"]]);
  // The row touched is prepared for dragging; the others are not.
  await p.until(() => p.callsOf("assets_prepare").length === 1, "the preparation");
  assert.deepEqual(p.callsOf("assets_prepare").map((c) => [c.params[0].assetId, c.params[0].name, c.params[0].format]), [["f-a", "Groove", "WAV"]]);
  assert.equal(await p.eval(() => document.querySelector('#libRows .lib-row[data-id="f-a"]').classList.contains("is-selected")), true);
  // Arrow Down moves to the next row that plays and auditions it.
  await p.page.keyboard.press("ArrowDown");
  await p.settle();
  assert.equal(await p.eval(() => state.sel), "f-s");
  // Saved shows what is marked as saved; Stems the stems.
  await p.eval(() => state.liked.add("f-m"));
  await p.page.click('[data-act="lib-filter"][data-v="saved"]');
  assert.deepEqual(await rowIds(p), ["f-m"]);
  await p.page.click('[data-act="lib-filter"][data-v="stems"]');
  assert.deepEqual(await rowIds(p), ["f-s"]);
});

test("a failed page toasts the service's message once and stays open for another try; sign-out empties the list", async (t) => {
  const p = await libraryPage(t, [], { clock: true }); // toasts stay until the clock moves
  p.route("GET /api/library", { status: 500, body: { message: "Library is resting" } });
  await p.page.click("#tab-library");
  await p.until(() => p.eval(() => document.querySelectorAll(".toast").length === 1), "the toast");
  await p.page.click('[data-act="lib-filter"][data-v="midi"]');
  await p.settle(5);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".toast"), (e) => e.textContent)),
    ["Couldn’t load your library: Library is resting", "Couldn’t load your library: Library is resting"]);
  assert.equal(listRequests(p).length, 2, "one try per filter choice, not a page loop");
  assert.equal(await p.eval(() => state.libDone), false);

  const items = libraryItems(3);
  p.route("GET /api/library", libraryRoute(items));
  await p.page.click('[data-act="lib-filter"][data-v="all"]');
  await scrollToEnd(p);
  await p.eval(() => loadLibraryPage());
  await p.until(async () => (await rowIds(p)).length === 3, "the rows");
  await p.emit("auth", { state: "signed-out" });
  assert.deepEqual(await p.eval(() => [state.library, state.libCursor, state.libDone]), [[], null, false]);
});

test("outside text in library items is shown as text", async (t) => {
  const items = HOSTILE.map((text, i) => ({ id: `h${i}`, displayName: text, mimeType: "audio/mpeg", originalFilename: "x.mp3",
    blobHash: `b${i}`, tags: [], taskId: "t", operation: text, createdAt: `2025-02-1${i}T10:00:00Z` }));
  const p = await libraryPage(t, items);
  await p.page.click("#tab-library");
  await p.until(async () => (await rowIds(p)).length === HOSTILE.length, "the rows");
  await checkShownAsText(p, "library rows", HOSTILE.slice(0, 5));
});
