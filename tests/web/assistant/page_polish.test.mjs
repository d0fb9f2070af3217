// What the assistant page shows, read as a user reads it: a failed run under
// a typed description keeps its rows, counts say "1 bar", controls offer
// only what applies, failures say what failed in a sentence, and text fits
// its box (the capture control, the sign-in buttons, menus, cards). The tip
// sits in the rail, beside Capture, over no tab's view; toasts cover no
// control on any tab and leave the last rows reachable; package pictures that
// do not load give way to the faceplate. Pictures for review go to <artefacts>/assistant/polish-*.png.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SETTINGS, assistantPages } from "../support/assistant_page.mjs";
import { effectPlugin } from "../support/host_fixtures.mjs";
import { fixturePlugin } from "../support/fixture_package.mjs";
import { libraryItems, libraryRoute } from "../support/fake_library.mjs";
import { TERMINAL, seenBoxes, texts, toasts } from "../support/assistant_views.mjs";
import { artefactsDir, repoRoot } from "../support/paths.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const shotDir = path.join(artefactsDir, "assistant");
async function picture(p, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  await p.page.screenshot({ path: path.join(shotDir, `polish-${name}.png`) });
}

// An empty library, so that no failure toast stands in the pictures of other things.
const signedIn = (t, opts = {}) =>
  pages.openSignedIn(t, { ...opts, routes: { "GET /api/library": libraryRoute([]), ...(opts.routes || {}) } });

// Elements of `selector` whose text does not fit them: text drawn outside
// the content box, cut with an ellipsis, or on more lines than `lines`.
// Text read only by assistive technology (.vh) is not drawn and not measured.
const unfit = (p, selector, lines = 1) => p.eval(([sel, maxLines]) => {
  const bad = [];
  for (const el of document.querySelectorAll(sel)) {
    const box = el.getBoundingClientRect();
    if (!box.width) continue;
    // Computed lengths are the page's own pixels; the window's zoom scales what is drawn.
    const zoom = box.width / el.offsetWidth;
    const cs = getComputedStyle(el);
    const left = box.left + (parseFloat(cs.paddingLeft) + parseFloat(cs.borderLeftWidth)) * zoom - 0.5;
    const right = box.right - (parseFloat(cs.paddingRight) + parseFloat(cs.borderRightWidth)) * zoom + 0.5;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const rows = []; // [top, bottom] of each line of text
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim() || n.parentElement.closest(".vh")) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) {
        if (!r.width) continue;
        if (!rows.some(([top, bottom]) => r.top < bottom && top < r.bottom)) rows.push([r.top, r.bottom]);
        if (r.left < left || r.right > right) bad.push(`${el.textContent.trim()}: text ${Math.round(r.width)} px in ${Math.round(right - left)} px`);
      }
      // An ellipsis: the text is wider than its own clipping box.
      const p = n.parentElement;
      if (p.scrollWidth > p.clientWidth + 1 && getComputedStyle(p).textOverflow === "ellipsis") bad.push(`${el.textContent.trim()}: cut`);
    }
    if (rows.length > maxLines) bad.push(`${el.textContent.trim()}: ${rows.length} lines`);
  }
  return bad;
}, [selector, lines]);

const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

/* --- Sounds --- */

const props = (...names) => JSON.stringify({ properties: Object.fromEntries(names.map((n) => [n, { type: "string" }])) });
const MUSIC = [{ id: "gm", operation: "generate_music", model: "v7", inputSchemaJson: props("prompt", "duration_seconds", "versions") }];

// A signed-in Sounds tab whose generations answer `respond(n)`: an output,
// or {fail: error object} for a failed run.
async function soundsPage(t, respond, opts = {}) {
  const p = await signedIn(t, opts);
  let n = 0;
  p.route("GET /api/v2/tools", { status: 200, body: { tools: MUSIC } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Jam" } } });
  p.route("POST /api/generation", () => {
    const out = respond(++n);
    p.task(`task-${n}`, [{ data: out.fail
      ? { type: TERMINAL, terminalStatus: "GENERATION_STATUS_FAILED", error: out.fail }
      : { type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output: out } }]);
    return { status: 200, body: { taskId: `task-${n}` } };
  });
  await p.page.click("#tab-sounds");
  return p;
}
const take = (id) => ({ assets: [{ fileId: id, mimeType: "audio/wav", metadataJson: JSON.stringify({ title: `Take ${id}` }) }] });
const soundRows = (p) => p.eval(() => Array.from(document.querySelectorAll("#soundsList .sound-row"), (r) =>
  (r.classList.contains("is-failed")
    ? [r.querySelector(".res-name").textContent, r.querySelector(".res-meta").textContent, r.querySelector('[data-act="sound-retry"]').textContent]
    : r.classList.contains("is-skeleton") ? "…" : r.querySelector(".res-name > span").textContent)));
const listHead = (p) => p.eval(() => [document.getElementById("soundsTitle").textContent, document.getElementById("soundsCount").textContent,
  document.getElementById("genMore").hidden, !!document.querySelector("#soundsList .sound-empty")]);

test("a run that fails while its description is still typed leaves its rows, the error sentence and Retry in view", async (t) => {
  // The first run fails with a sentence of the service's, the second with
  // its bare words; the retried sound is made.
  const answers = [{ fail: { code: "X", friendlyMessage: "The music server is busy." } }, { fail: { code: "X", message: "not found" } }];
  const p = await soundsPage(t, (n) => answers[n - 1] || take(`ok${n}`));
  assert.deepEqual(await listHead(p), ["Fresh for your session", "0 sounds", true, true], "no sounds yet: nothing to make more of");
  await p.page.fill("#soundSearch", "dusty rhodes");
  await p.page.press("#soundSearch", "Enter");
  await p.until(async () => (await soundRows(p)).length === 4 && !(await soundRows(p)).includes("…"), "the runs' end");
  const failedRow = (meta) => ["Couldn’t make this one", meta, "Retry"];
  assert.deepEqual(await soundRows(p), [failedRow("The music server is busy."), failedRow("The music server is busy."),
    failedRow("Orquilo answered “not found”."), failedRow("Orquilo answered “not found”.")]);
  assert.deepEqual(await listHead(p), ["Results for “dusty rhodes”", "0 sounds", true, false]);
  // The rows and their Retry are in the view, not behind anything.
  const inView = await p.eval(() => {
    const view = document.getElementById("viewSounds").getBoundingClientRect();
    return Array.from(document.querySelectorAll('#soundsList [data-act="sound-retry"]'), (b) => {
      const r = b.getBoundingClientRect();
      return r.width > 0 && r.top >= view.top && r.bottom <= view.bottom;
    });
  });
  assert.deepEqual(inView, [true, true, true, true]);
  assert.deepEqual(await unfit(p, "#soundsList .is-failed .res-meta"), []);
  await picture(p, "sounds-failed-under-query");

  // Retry makes one sound, made for the typed text: it stays with the failed rows.
  await p.page.click('#soundsList [data-act="sound-retry"] >> nth=0');
  await p.until(async () => (await soundRows(p)).includes("Take ok3"), "the retried sound");
  assert.equal((await soundRows(p)).length, 4);
  assert.deepEqual(await listHead(p), ["Results for “dusty rhodes”", "1 sound", false, false]);
  // The Sounds rows write the tempo's unit in capitals, as BPM reads elsewhere.
  assert.deepEqual(await p.eval(() => {
    const unit = document.querySelector("#soundsList .cell--tempo .cell-unit");
    return [unit.textContent, getComputedStyle(unit).textTransform];
  }), ["bpm", "uppercase"]);
  assert.deepEqual(await unfit(p, "#soundsList .cell"), []);
});

/* --- Counts of bars --- */

test("a count of one bar reads “1 bar” wherever bars are counted, and a failed upload says why", async (t) => {
  const p = await signedIn(t, { clock: true });
  await p.page.click('#rail [data-act="capture-len"]');
  assert.deepEqual(await texts(p, "#layer .menu-label"), ["1 bar", "2 bars", "4 bars", "8 bars", "16 bars"]);
  await p.page.click('#layer .menu-item:has-text("1 bar")');
  const control = () => p.eval(() => Array.from(document.querySelectorAll("#captureCtl button"), (b) => b.textContent));
  const note = () => p.eval(() => document.getElementById("meterNote").textContent);
  assert.deepEqual(await control(p), ["Capture", "1 bar"]);
  await p.emit("capture", { state: "recording", bars: 1, barsMode: true, done: 0.5 });
  assert.deepEqual([await control(p), await note()], [["Capturing 1 of 1 bar", "Stop"], "REC  0.5 / 1 bar"]);
  // The finished take: its toast, its session line and, its upload refused,
  // the reason on a line of its own.
  await p.emit("capture", { state: "done", item: { id: "cap1", name: "Vox — capture 1", fileName: "cap1.wav", path: "/s/captures/cap1.wav",
    kind: "audio", mime: "audio/wav", size: 1000, duration: 1.9, sampleRate: 48000, channels: 2, bars: 1, seconds: 1.9, sig: [4, 4] } });
  await p.until(() => p.eval(() => !!document.querySelector("#sessionList .sess-reason")), "the failed upload");
  assert.deepEqual((await toasts(p)).filter((x) => x.startsWith("Captured")), ["Captured 1 bar from Vox"]);
  const row = await p.eval(() => {
    const r = document.querySelector("#sessionList .sess-row");
    const reason = r.querySelector(".sess-reason");
    return [r.querySelector(".sess-meta").textContent, reason.textContent, reason.getBoundingClientRect().height > 0];
  });
  // (Its session project could not be made: the fake service knows no projects.)
  assert.deepEqual(row, ["Captured · 1 bar · not uploaded", "Orquilo answered “Not found”.", true]);
  assert.deepEqual(await unfit(p, "#sessionList .sess-reason", 2), []);
  await picture(p, "session-not-uploaded");
  // The other places a count of bars is written.
  const elsewhere = await p.eval(() => {
    const one = decorate(addAsset({ id: "one", name: "Hit", kind: "audio", inst: "drums", type: "loop", bars: 1 }));
    return [lenLabel(one), kitCard(one).querySelector(".kit-meta").textContent, libRow(one).textContent.includes("1 bar"),
      libRow(one).textContent.includes("1 bars")];
  });
  assert.deepEqual(elsewhere, ["1 bar", "Drums · 1 bar", true, false]);
  // A training take short enough for one bar (20 s at 10 BPM, 24 s a bar).
  await p.emit("capture", { state: "idle", bars: 1, barsMode: true, done: 0 });
  await p.eval(() => {
    Object.assign(state.ctx, { tempo: 10, hasTempo: true });
    state.train.type = "clone";
    return trainCapture();
  });
  assert.equal((await toasts(p)).at(-1), "Capture armed for 1 bar. Press play in your DAW and perform.");
  assert.deepEqual(p.callsOf("capture_start").map((c) => c.params[0].bars), [1]);
});

/* --- Controls that say only what is there --- */

test("“Generate 4 more”, the Kindra count and the chat's summary time appear only when there is something to count", async (t) => {
  const p = await signedIn(t, { clock: true });
  // Sounds: nothing made (a failed row is not a sound), then one sound.
  const more = (setup) => p.eval((code) => {
    state.sounds = [];
    new Function(code)();
    renderSounds();
    return [document.getElementById("genMore").hidden, document.getElementById("soundsCount").textContent];
  }, setup);
  assert.deepEqual(await more(""), [true, "0 sounds"]);
  assert.deepEqual(await more("state.sounds = [addAsset({ id: 'x', failed: true, errorMsg: 'No.' }).id]"), [true, "0 sounds"]);
  assert.deepEqual(await more("state.sounds = [decorate(addAsset({ id: 's1', name: 'One', kind: 'audio', source: 'ai' })).id]"), [false, "1 sound"]);

  // Kindra: every catalogue failed (the fake service knows none of them).
  await p.until(() => p.eval(() => state.kindraFailed), "the catalogues' failure");
  await p.page.click("#tab-kindra");
  const explore = () => p.eval(() => {
    const sec = Array.from(document.querySelectorAll(".kindra-sec")).at(-1);
    return [sec.querySelector(".kindra-sec-head").textContent, sec.querySelector(".tools-none, .tools-loading, .kindra-grid").textContent];
  });
  assert.deepEqual(await explore(), ["Explore Kindra", "Couldn’t load Kindra.Try again"]);
  p.route("GET /api/kindra/public", { status: 200, body: { items: [{ kindra_id: "k1", kindra_name: "Neon" }] } });
  await p.page.click('[data-act="kindra-reload"]');
  await p.until(() => p.eval(() => state.kindraLoaded && !state.kindraFailed), "the catalogues");
  assert.equal((await explore())[0], "Explore Kindra1 model");

  // The chat: a summary time only when one was measured.
  const summary = (msg) => p.eval((m) => {
    const el = msgHTML({ id: "m1", role: "agent", state: "done", title: "Done.", answer: "Done.", steps: [], blocks: [], followups: [], ...m });
    return Array.from(el.querySelector(".summary-head").children, (c) => c.textContent);
  }, msg);
  assert.deepEqual(await summary({}), ["Summary", "Copy"]);
  assert.deepEqual(await summary({ totalMs: 0 }), ["Summary", "Copy"]);
  assert.deepEqual(await summary({ totalMs: 65000 }), ["Summary", "1m 5s", "Copy"]);
  // A reopened chat whose steps kept no durations, and a finished run of the paused clock.
  p.route("GET /api/projects/p9/messages", { status: 200, body: { messages: [
    { role: "MESSAGE_ROLE_USER", sequenceNumber: 1, promptText: "Hi" },
    { role: "MESSAGE_ROLE_ASSISTANT", sequenceNumber: 2, outputText: "Hello there.", metadataJson: JSON.stringify({ steps: [{ tool: "generate_music" }] }) },
  ] } });
  await p.eval(() => loadChat("p9", "Old chat"));
  assert.deepEqual(await texts(p, "#thread .summary-head > *"), ["Summary", "Copy"]);
});

/* --- Failures in a sentence --- */

test("a service's bare words become the detail of a sentence that says what failed; labels write units and acronyms as people do", async (t) => {
  const p = await signedIn(t, { clock: true });
  const sentences = await p.eval(() => {
    const cases = [
      new ApiError(404, { error: "not found" }),
      new ApiError(502, "Bad Gateway"),
      new GenerationError({ code: "X", message: "internal_error" }),
      new ApiError(500, { message: "Library is resting" }),
      new ApiError(404, {}),
      new ApiError(401, {}),
      new Error("Couldn't prepare this file"),
    ];
    return cases.map((e) => [errorSentence(e, "Quillmate couldn’t finish this."), errorSentence(e), failureToast("Couldn’t load your chats", e)]);
  });
  assert.deepEqual(sentences, [
    ["Quillmate couldn’t finish this. Orquilo answered “not found”.", "Orquilo answered “not found”.",
      "Couldn’t load your chats. Orquilo answered “not found”."],
    ["Quillmate couldn’t finish this. Orquilo answered “Bad Gateway”.", "Orquilo answered “Bad Gateway”.",
      "Couldn’t load your chats. Orquilo answered “Bad Gateway”."],
    ["Quillmate couldn’t finish this. Orquilo answered “internal_error”.", "Orquilo answered “internal_error”.",
      "Couldn’t load your chats. Orquilo answered “internal_error”."],
    ["Library is resting", "Library is resting", "Couldn’t load your chats: Library is resting"],
    ["That item is no longer available.", "That item is no longer available.", "Couldn’t load your chats: That item is no longer available."],
    ["Sign in again to keep working.", "Sign in again to keep working.", "Couldn’t load your chats: Sign in again to keep working."],
    ["Couldn't prepare this file", "Couldn't prepare this file", "Couldn’t load your chats: Couldn't prepare this file"],
  ]);

  // Where they show: a tool's panel (no registry loaded yet), a chat
  // answer, the history's toast.
  const notFound = { status: 404, body: { error: "not found" } };
  p.route("GET /api/v2/tools", notFound);
  p.route("GET /api/tools", notFound);
  await p.eval(() => {
    setTab("tools");
    openTool("remix");
  });
  await p.until(() => p.eval(() => !!document.querySelector("#tpIn .tp-note")), "the tool's note");
  assert.deepEqual(await texts(p, "#tpIn .tp-note p"), ["Couldn’t load tools", "Orquilo answered “not found”."]);

  p.route("GET /api/v2/tools", { status: 200, body: { tools: [{ id: "ag", operation: "agent", model: "standard", inputSchemaJson: "{}" }] } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Jam" } } });
  p.route("POST /api/generation", notFound);
  p.route("GET /api/projects/recent", notFound);
  await p.page.click("#tab-agent");
  await p.page.fill("#prompt", "A warm pad");
  await p.page.press("#prompt", "Enter");
  await p.until(() => p.eval(() => state.thread.length === 2 && state.thread[1].state === "done"), "the failed run");
  assert.deepEqual(await texts(p, "#thread .msg--agent .answer"), ["Quillmate couldn’t finish this. Orquilo answered “not found”."]);
  await picture(p, "chat-failed-answer");
  await p.page.click("#chatTitle");
  await p.until(async () => (await toasts(p)).some((x) => x.startsWith("Couldn’t load your chats")), "the history's toast");
  assert.ok((await toasts(p)).includes("Couldn’t load your chats. Orquilo answered “not found”."), JSON.stringify(await toasts(p)));

  // Labels made from schema and argument names.
  const labels = await p.eval(() => [
    ...[["", "bpm"], ["Duration Seconds", "duration_seconds"], ["", "tempo_bpm"], ["", "midiFile"], ["", "fade_ms"],
      ["Length in seconds", "x"], ["", "output_format"], ["", "seconds"]].map(([title, name]) => fieldLabel(title, name)),
    inputSummary({ bpm: 120, duration_seconds: 30, prompt: "warm" }),
    toolDisplayName("v2_audio_to_midi"),
  ]);
  assert.deepEqual(labels, ["BPM", "Duration (s)", "Tempo (BPM)", "MIDI File", "Fade (ms)", "Length in seconds", "Output Format",
    "Seconds", "BPM: 120 · Duration (s): 30 · Prompt: warm", "Audio To MIDI"]);
});

/* --- The tip, the capture control and text in its box --- */

test("the tip sits in the rail under Capture, over no tab's view, and the capture control's text fits its buttons", async (t) => {
  const p = await signedIn(t, { clock: true, natives: { settings_get: { ...SETTINGS, coachSeen: false } } });
  await p.tick(600);
  const where = () => p.eval(() => {
    const coach = document.querySelector("#layer .coach").getBoundingClientRect();
    const rail = document.getElementById("rail").getBoundingClientRect();
    const main = document.querySelector(".main").getBoundingClientRect();
    const button = document.querySelector('#rail [data-act="capture"]').getBoundingClientRect();
    const arrow = getComputedStyle(document.querySelector("#layer .coach"), "::before");
    const tip = coach.left + parseFloat(arrow.left) + 6;
    return { overMain: coach.right > main.left + 0.5, inRail: coach.left >= rail.left && coach.right <= rail.right,
      underButton: coach.top >= button.bottom, pointsAtButton: tip > button.left && tip < button.right };
  });
  for (const tab of ["sounds", "agent", "library", "tools", "kindra", "plugins"]) {
    await p.eval((x) => setTab(x), tab);
    assert.deepEqual(await where(), { overMain: false, inRail: true, underButton: true, pointsAtButton: true }, tab);
  }
  await p.eval(() => setTab("sounds"));
  await picture(p, "coach-tip");
  await p.page.click("text=Got it");

  // Every state of the control at each window scale: its text inside its buttons.
  const states = [
    [{ state: "idle" }, ["Capture", "4 bars"]],
    [{ state: "armed", bars: 16, done: 0 }, ["Armed — press play", "Cancel"]],
    [{ state: "recording", bars: 16, done: 15.5 }, ["Capturing 16 of 16 bars", "Stop"]],
  ];
  for (const scale of [0.85, 1, 1.25]) {
    await p.eval((s) => applyUiScale(s), scale);
    for (const [ev, shown] of states) {
      await p.eval((e) => { state.capture.bars = e.bars || 4; }, ev);
      await p.emit("capture", { barsMode: true, ...ev });
      assert.deepEqual(await texts(p, "#captureCtl button"), shown);
      assert.deepEqual(await unfit(p, "#captureCtl button"), [], `${ev.state} at ${scale}`);
    }
  }
  await p.eval(() => applyUiScale(1));
  await p.emit("capture", { state: "armed", bars: 4, barsMode: true, done: 0 });
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#captureCtl .capture-side"), (b) => [b.title, b.getAttribute("aria-label") || b.textContent])),
    [["Cancel", "Cancel"]], "the icon button keeps its name");
  await picture(p, "rail-armed");
});

test("text fits: the sign-in buttons, the account menu's rows, the training choices and a sentence in a menu", async (t) => {
  const login = await pages.open(t);
  assert.deepEqual(await unfit(login, "#login .btn"), []);
  assert.deepEqual(await login.eval(() => {
    const [google, apple] = Array.from(document.querySelectorAll('.login-providers [data-act="login-browser"]'), (b) => b.getBoundingClientRect());
    return google.top === apple.top;
  }), true, "side by side while they fit");
  await picture(login, "sign-in");

  const p = await signedIn(t, { clock: true });
  await p.page.click('[data-act="account"]');
  assert.deepEqual(await unfit(p, "#layer .acct-label, #layer .seg-btn"), []);
  // Each setting's label and value on one row, and the whole menu without scrolling.
  assert.deepEqual(await p.eval(() => {
    const menu = document.querySelector("#layer .menu.acct");
    const split = Array.from(menu.querySelectorAll(".acct-row"), (row) => {
      const [label, value] = Array.from(row.children, (c) => c.getBoundingClientRect());
      return value.top >= label.bottom ? row.firstChild.textContent : null;
    }).filter(Boolean);
    return [split, menu.scrollHeight <= menu.clientHeight + 1];
  }), [[], true]);
  await picture(p, "account-menu");
  await p.page.keyboard.press("Escape");

  await p.eval(() => openKindraTrain("clone"));
  assert.deepEqual(await unfit(p, ".train-type .slot-name", 2), []);
  assert.deepEqual(await texts(p, ".train-type .slot-name"), ["Voice", "Instant voice clone", "Instrument", "Artist style"]);
  await picture(p, "kindra-training");

  // The send menu of a package with no instance to load it on.
  p.route("GET /api/library", libraryRoute([{ id: "e1", blobHash: "b-e1", mimeType: "application/zip", originalFilename: "e1.oq",
    displayName: "Fixture Delay v0.9.1", tags: ["oq_plugin"], createdAt: "2025-02-01T10:00:00Z",
    metadataJson: JSON.stringify({ oq_plugin: { plugin_id: "com.example.delay", name: "Fixture Delay", kind: "effect", version: "0.9.1" } }) }]));
  await p.page.click("#tab-plugins");
  await p.until(() => p.eval(() => !!pluginsState.items && !pluginsState.loading), "the package list");
  await p.page.click('.plug-card[data-id="com.example.delay"] .plug-load');
  assert.deepEqual(await texts(p, "#layer .menu-label"), ["Add Orquilo FX to an audio track in your DAW"]);
  assert.deepEqual(await unfit(p, "#layer .menu-label, #layer .menu-sub", 2), []);
  await picture(p, "plugins-send-menu-no-slots");
});

/* --- Toasts over the last rows --- */

test("the last rows of a list scroll clear of the toasts", async (t) => {
  const p = await signedIn(t, { clock: true });
  await p.eval(() => {
    state.sounds = Array.from({ length: 14 }, (_, i) => decorate(addAsset({ id: `s${i}`, name: `Take ${i}`, kind: "audio", source: "ai",
      inst: "keys", type: "loop", bars: 8, bpm: 124 })).id);
    setTab("sounds");
    renderSounds();
    toast("Saved to your library", "heart");
    toast("Preview cache cleared. Files you dragged in are untouched.");
  });
  const covered = (listSel, viewSel, buttons) => p.eval(([list, view, sel]) => {
    const scroller = document.querySelector(view);
    scroller.scrollTop = scroller.scrollHeight;
    const toastBoxes = Array.from(document.querySelectorAll("#toasts .toast"), (e) => e.getBoundingClientRect());
    const last = Array.from(document.querySelectorAll(list)).at(-1);
    return Array.from(last.querySelectorAll(sel), (b) => b.getBoundingClientRect())
      .filter((r) => toastBoxes.some((x) => x.left < r.right && r.left < x.right && x.top < r.bottom && r.top < x.bottom)).length;
  }, [listSel, viewSel, buttons]);
  // (The room under the rows follows the stack once it is laid out.)
  await p.until(async () => (await covered("#soundsList .sound-row", "#viewSounds", "button")) === 0, "the last row clear of the toasts");
  await picture(p, "sounds-toasts-over-last-rows");

  p.route("GET /api/library", libraryRoute(Array.from({ length: 14 }, (_, i) => ({ id: `i${i}`, blobHash: `bh${i}`, mimeType: "audio/mpeg",
    originalFilename: `t${i}.mp3`, displayName: `Take ${i}`, tags: [], metadataJson: "{}", createdAt: `2025-02-${String(20 - i).padStart(2, "0")}T12:00:00Z` }))));
  await p.page.click("#tab-library");
  await p.until(() => p.eval(() => document.querySelectorAll("#libRows .lib-row").length === 14), "the library rows");
  await p.eval(() => toast("Saved to your library", "heart"));
  await p.until(async () => (await covered("#libRows .lib-row", "#libRows", "button")) === 0, "the last row clear of the toasts");
});

// Once the page has laid itself out again: a new observer's first report
// comes at the next layout, after the page's own observers (the toast
// stack's among them) have run.
const nextLayout = (p) => p.eval(() => new Promise((resolve) => {
  const watch = new ResizeObserver(() => {
    watch.disconnect();
    resolve();
  });
  watch.observe(document.body);
}));

// The controls a user can see that a toast's box meets, as "<toast> over
// <control>", the toasts shown and laid out first.
async function controlsUnderToasts(p, messages) {
  await p.eval((list) => {
    document.querySelectorAll("#toasts .toast").forEach((e) => e.remove());
    for (const m of list) toast(m);
  }, messages);
  await nextLayout(p);
  const controls = (await seenBoxes(p, ["button", '[role="button"]', "input", "textarea", "select"]
    .map((c) => `#oq-plugin ${c}:not(#layer *)`).join(", "))).filter((c) => c.seen);
  const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  return (await seenBoxes(p, "#toasts .toast")).flatMap((t) => controls.filter((c) => meet(t.box, c.seen))
    .map((c) => `${t.label} over ${c.label}`));
}

test("on every tab toasts sit clear of every control: the composer's, the player's and each view's, scrolled or not", async (t) => {
  const items = [
    ...libraryItems(14),
    { id: "k1", mimeType: "application/zip", originalFilename: "k1.oq", displayName: "Grit v1.0.0", tags: ["oq_plugin"],
      createdAt: "2025-02-21T10:00:00Z", metadataJson: JSON.stringify({ oq_plugin: { plugin_id: "grit", name: "Grit", kind: "effect", version: "1.0.0" } }) },
  ];
  const p = await signedIn(t, { clock: true, routes: { "GET /api/library": libraryRoute(items) } });
  await p.eval(() => {
    state.sounds = Array.from({ length: 14 }, (_, i) => decorate(addAsset({ id: `s${i}`, name: `Take ${i}`, kind: "audio", source: "ai",
      inst: "keys", type: "loop", bars: 8, bpm: 124 })).id);
  });
  const messages = ["Signed in as Ada Lovelace", "Preview cache cleared. Files you dragged in are untouched."];
  const tabs = await p.eval(() => TABS.map((x) => x.key));
  for (const tab of tabs) {
    await p.page.click(`#tab-${tab}`);
    await p.until(() => p.eval(() => !state.libLoading && !pluginsState.loading), `the ${tab} tab's lists`);
    assert.deepEqual(await controlsUnderToasts(p, messages), [], `${tab}, at the top`);
    // Every list of the view scrolled to its end.
    await p.eval(() => {
      const view = document.querySelector("section.view.is-active");
      for (const el of [view, ...view.querySelectorAll("*")]) if (el.scrollHeight > el.clientHeight) el.scrollTop = el.scrollHeight;
    });
    assert.deepEqual(await controlsUnderToasts(p, messages), [], `${tab}, scrolled to the end`);
  }

  // A chat read at its end keeps its newest message in view as the composer
  // rises over the toasts; one scrolled back stays where it was.
  await p.page.click("#tab-agent");
  await p.eval(() => document.querySelectorAll("#toasts .toast").forEach((e) => e.remove()));
  await nextLayout(p);
  await p.eval(() => {
    state.thread = Array.from({ length: 14 }, (_, i) => ({ id: `t${i}`, role: "user", text: `Take ${i}: a warm pad under the chorus`,
      time: "12:00" }));
    renderThread();
  });
  assert.deepEqual(await controlsUnderToasts(p, messages), []);
  const [last] = await seenBoxes(p, "#thread .msg:last-child");
  assert.ok(last.seen && last.seen.bottom >= last.box.bottom - 1, `the newest message in view: ${JSON.stringify(last)}`);
  await picture(p, "toasts-over-chat");
  // The toasts gone, the room given back and the thread scrolled back.
  await p.eval(() => {
    document.querySelectorAll("#toasts .toast").forEach((e) => e.remove());
    document.getElementById("thread").scrollTop = 0;
  });
  await nextLayout(p);
  await controlsUnderToasts(p, messages);
  assert.equal(await p.eval(() => document.getElementById("thread").scrollTop), 0);
});

/* --- Package pictures --- */

test("a package picture that does not load gives way to its faceplate; the details dialog shows all of the faceplate, its header too", async (t) => {
  // The example instrument as the plug-ins sync it, and a tall faceplate.
  const manifest = JSON.parse(fs.readFileSync(path.join(repoRoot, "examples/init-saw/manifest.json"), "utf8"));
  const instrument = { ...manifest, presets: [{ id: "init", name: "Init" }] };
  const tall = fixturePlugin();
  const block = (pkg, extra = {}) => ({ plugin_id: pkg.id, name: pkg.name, kind: pkg.kind, version: pkg.version, ...extra });
  const item = (id, b) => ({ id, blobHash: `b-${id}`, mimeType: "application/zip", originalFilename: `${id}.oq`, displayName: `${b.name} v${b.version}`,
    tags: ["oq_plugin"], createdAt: "2025-02-01T10:00:00Z", metadataJson: JSON.stringify({ oq_plugin: b }) });
  const p = await signedIn(t, { clock: true, natives: { plugins_local: () => [effectPlugin(), instrument, tall] } });
  p.expectError(/Failed to load resource/); // the thumbnail's address leads nowhere
  p.route("GET /api/library", libraryRoute([
    item("i1", block(instrument, { thumbnail_url: "https://cdn.example/missing.png" })),
    item("e1", block(effectPlugin())),
    item("t1", block(tall)),
  ]));
  await p.page.click("#tab-plugins");
  await p.until(() => p.eval(() => !!pluginsState.items && !pluginsState.loading), "the package list");
  await p.until(async () => {
    await p.tick(20);
    return p.eval(() => !document.querySelector(".plug-img")
      && Array.from(document.querySelectorAll(".plug-card .plug-face"), (f) => f.style.getPropertyValue("--fp-s")).filter(Boolean).length === 3);
  }, "the faceplates in place of the picture");
  await picture(p, "plugins-cards");

  const dialogs = [["oqp_initsaw01", "Init Saw", ["Release", "Wave"]], ["com.example.delay", "Fixture Delay", ["DRY", "WET"]],
    ["com.example.fixture", "Fixture Synth", ["Release", "Wave", "Gain"]]];
  for (const [id, name, labels] of dialogs) {
    await p.page.click(`.plug-card[data-id="${id}"] [data-act="plugin-more"]`);
    await p.page.click('#layer .menu-item:has-text("Details")');
    // Fitted on the next frame, which the paused clock gives when it moves.
    await p.until(async () => {
      await p.tick(20);
      return p.eval(() => !!document.querySelector("#layer .dialog .plug-thumb").style.height);
    }, "the dialog's faceplate fitted");
    const seen = await p.eval(([want, words]) => {
      const dialog = document.querySelector("#layer .dialog");
      const box = dialog.querySelector(".plug-thumb");
      const face = dialog.querySelector(".plug-face");
      const thumb = box.getBoundingClientRect();
      const inner = dialog.querySelector(".plug-face-inner").getBoundingClientRect();
      const header = dialog.querySelector(".oq-header");
      // Every element drawing the name (the dialog's title and the faceplate's
      // header), and every control label asked for, seen whole.
      const named = Array.from(dialog.querySelectorAll("*")).filter((e) => e.childElementCount === 0 && e.textContent.trim() === want
        && e.getBoundingClientRect().width > 0);
      const shown = words.map((w) => Array.from(face.querySelectorAll("*")).some((e) => {
        if (e.childElementCount || e.textContent.trim().toLowerCase() !== w.toLowerCase()) return false;
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.top >= thumb.top - 0.5 && r.bottom <= thumb.bottom + 0.5 && r.left >= thumb.left && r.right <= thumb.right;
      }));
      // As large as the window allows: the dialog's width, or the dialog as tall as the window lets it be.
      const full = Number(face.style.getPropertyValue("--fp-s")) === Number((face.clientWidth / 560).toFixed(4));
      const tallest = Math.abs(dialog.offsetHeight - (document.getElementById("layer").clientHeight - 32)) < 2;
      const head = header ? header.getBoundingClientRect() : null;
      return { whole: inner.top >= thumb.top - 0.5 && inner.bottom <= thumb.bottom + 0.5 && inner.left >= thumb.left - 0.5
        && inner.right <= thumb.right + 0.5, snug: thumb.bottom - inner.bottom <= 1, largest: full || tallest,
        header: !!head && head.height > 0 && head.top >= thumb.top - 0.5, names: named.length, shown };
    }, [name, labels]);
    assert.deepEqual(seen, { whole: true, snug: true, largest: true, header: true, names: 2, shown: labels.map(() => true) }, name);
    await picture(p, `plugins-details-${name.toLowerCase().replace(/ /g, "-")}`);
    await p.page.keyboard.press("Escape");
  }
});

/* --- The sign-in screen's faces --- */

test("the first screen is drawn with its faces loaded, so the serif tagline never shows as a gap, and without them at the cap", async (t) => {
  // Records, at the sign-in screen's first draw, which faces were there.
  const watchFirstDraw = (p) => p.page.addInitScript(() => {
    new MutationObserver((changes, watch) => {
      const login = document.getElementById("login");
      if (!login || !login.querySelector(".login-tagline")) return;
      watch.disconnect();
      window.facesAtFirstDraw = ['italic 22px "Instrument Serif"', '22px "Instrument Serif"', '13px "Manrope"']
        .map((f) => document.fonts.check(f));
    }).observe(document, { childList: true, subtree: true });
  });
  const drawn = (p) => p.eval(() => window.facesAtFirstDraw || null);

  // The paused clock holds the wait's cap: the screen waits for the faces alone.
  const p = await pages.open(t, { goto: false, clock: true });
  await watchFirstDraw(p);
  await p.page.goto(`${pages.origin}/index.html`);
  await p.until(() => drawn(p), "the sign-in screen");
  assert.deepEqual(await drawn(p), [true, true, true]);

  // Faces that fail hold nothing back; faces still on their way hold the
  // screen back until the cap, no longer.
  const failing = await pages.open(t, { goto: false, clock: true });
  failing.expectError(/Failed to load resource/);
  await failing.page.route(/\.woff2$/, (route) => route.abort());
  await watchFirstDraw(failing);
  await failing.page.goto(`${pages.origin}/index.html`);
  await failing.until(() => drawn(failing), "the sign-in screen without its faces");

  const q = await pages.open(t, { goto: false, clock: true });
  q.expectError(/Failed to load resource/);
  const held = [];
  await q.page.route(/\.woff2$/, (route) => { held.push(route); });
  await watchFirstDraw(q);
  // (Held faces hold the document's load event back too.)
  await q.page.goto(`${pages.origin}/index.html`, { waitUntil: "domcontentloaded" });
  await q.until(() => held.length > 0 && q.callsOf("auth_state").length > 0, "the page's first calls and its faces asked for");
  await q.settle();
  assert.equal(await drawn(q), null, "drawn before the cap");
  await q.tick(1000);
  assert.equal(await drawn(q), null, "drawn before the cap");
  await q.until(async () => {
    await q.tick(100);
    return drawn(q);
  }, "the sign-in screen at the cap");
  assert.deepEqual((await drawn(q)).slice(0, 2), [false, false]);
  await Promise.all(held.map((route) => route.abort()));
});
