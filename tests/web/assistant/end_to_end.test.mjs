// The assistant's window in Chromium against the real processor, bridge and
// natives: a harness process (tests/assistant/page_harness.cpp) runs them
// with the window's face on a loopback bridge and plays the DAW, while the
// test drives the page the window serves. The harness runs the loopback fake
// of the account service and identity provider, so the page signs in for
// real. A journey to an instrument's slot meets a real Orquilo Instrument on
// a track in a process of its own (support/instrument_track.mjs). The web
// app's journeys (drops, previews, drags, slots) run here too; screenshots
// of the window's page go to the artefacts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser } from "../support/browser.mjs";
import { startAssistantHarness, until } from "../support/assistant_harness.mjs";
import { startInstrumentTrack } from "../support/instrument_track.mjs";
import { artefactsDir, repoRoot } from "../support/paths.mjs";
import { assertPageClean, openWindowPage } from "../support/window_page.mjs";
import { zipFolder } from "../support/zip_archive.mjs";
import { after, before, eachInTurn, test } from "../support/page_test.mjs";

let browser, harness;

before(async () => {
  browser = await launchBrowser();
  harness = await startAssistantHarness({ OQ_HARNESS_ACCOUNT: "fake-signed-out" });
  // Natives of the test's own, offered by every window opened from now on.
  await harness.send("stub", { name: "test_echo", answer: { ok: true, text: "café — 🎹 <b>" } });
  await harness.send("stub", { name: "test_slow", answer: { ok: true, slow: true }, delayMs: 300 });
  await harness.send("stub", { name: "test_held", answer: { ok: true, held: true }, held: true });
});
after(() => eachInTurn(() => browser?.close(), () => harness?.stop()));

// A window opened by the assistant and a browser page on its address.
async function openWindow() {
  const page = await openWindowPage(browser, await harness.open(), { width: 1200, height: 760 });
  await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);
  return page;
}

async function closeWindow(page) {
  await assertPageClean(page);
  await page.context().close();
  await harness.send("close");
}

// Calls a native through the page's `window.__JUCE__`, as the web app's
// bridge client does; resolves with {result} (undefined: answered with no
// value) and the milliseconds the answer took.
function callNative(page, name, params = []) {
  return page.evaluate(([name, params]) => new Promise((resolve) => {
    const juce = window.__JUCE__;
    window.__testIds = (window.__testIds || 1_000_000) + 1;
    const resultId = window.__testIds;
    const started = performance.now();
    const token = juce.backend.addEventListener("__juce__complete", (answer) => {
      if (!answer || answer.promiseId !== resultId) return;
      juce.backend.removeEventListener(token);
      resolve({ result: answer.result, hasResult: "result" in answer, ms: performance.now() - started });
    });
    juce.postMessage(JSON.stringify({ eventId: "__juce__invoke", payload: { name, params, resultId } }));
  }), [name, params]);
}

// Collects the named events the page receives into `window.seen`.
function collect(page, names) {
  return page.evaluate((names) => {
    window.seen = [];
    for (const name of names) window.__JUCE__.backend.addEventListener(name, (p) => window.seen.push([name, p]));
  }, names);
}

const seen = (page, name) => page.evaluate((name) => window.seen.filter(([n]) => n === name).map(([, p]) => p), name);

test("the window's page starts and reaches the signed-out screen with no console error", async () => {
  const page = await openWindow();
  const state = await harness.state();
  await page.waitForSelector('#oq-plugin[data-screen="login"] #login h1');
  assert.equal(await page.locator("#login h1").textContent(), "Sign in to Orquilo");
  await until(() => page.locator("#hdrLogin").textContent(), (t) => t.startsWith(state.context.host),
    "the host named on the sign-in screen");
  // The page's own policy and the one the window serves both let it run.
  assert.equal(await page.evaluate(() => typeof OQHost === "object" && OQHost.native), true);
  fs.mkdirSync(artefactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artefactsDir, "assistant-e2e-page.png") });
  await closeWindow(page);
});

test("natives answer through the window's transport", async () => {
  const page = await openWindow();
  const state = await harness.state();

  const info = await callNative(page, "app_info");
  assert.deepEqual(Object.keys(info.result),
    ["version", "uiVersion", "format", "host", "os", "instanceId", "sessionId", "dragOutFolder", "cacheFolder", "apiBase"]);
  assert.match(info.result.instanceId, /^[0-9a-f]{32}$/);
  assert.equal(info.result.sessionId, info.result.instanceId, "no saved session yet");
  assert.ok(info.result.cacheFolder.startsWith(harness.folder), info.result.cacheFolder);

  const context = await callNative(page, "host_getContext");
  assert.equal(context.result.host, state.context.host);
  assert.deepEqual(Object.keys(context.result), Object.keys(state.context));

  assert.deepEqual((await callNative(page, "test_echo", ["ignored"])).result, { ok: true, text: "café — 🎹 <b>" });
  const slow = await callNative(page, "test_slow");
  assert.deepEqual(slow.result, { ok: true, slow: true });
  assert.ok(slow.ms >= 250, `answered from its job after ${slow.ms} ms`);

  // A name no family offers: the transport answers at once, with no value.
  const missing = await callNative(page, "no_such_native", [{ bars: 4 }]);
  assert.equal(missing.hasResult, false);
  assert.ok(!state.natives.includes("no_such_native"));

  const signIn = await callNative(page, "auth_state");
  assert.equal(signIn.result.state, "signed-out");
  await closeWindow(page);
});

// One list of natives at both ends: the window starts its page with the
// bridge's names, and the page's wrappers call exactly those (besides the
// test's own stubs).
test("the page calls exactly the natives the plug-in answers", async () => {
  const page = await openWindow();
  const state = await harness.state();
  const { given, called } = await page.evaluate(() => ({
    given: window.__JUCE__.initialisationData.oqNatives[0],
    called: [...OQHost.natives],
  }));
  assert.deepEqual(given, state.natives);
  // The file's own stubs (registered before its tests) are not the page's.
  const stubs = new Set(["test_echo", "test_slow", "test_held"]);
  assert.deepEqual(called.sort(), state.natives.filter((name) => !stubs.has(name)).sort());
  await closeWindow(page);
});

test("the meter and the host's context reach the page as events", async () => {
  const page = await openWindow();
  await collect(page, ["meter", "context", "auth"]);
  await harness.send("input", { level: 0.5 });
  await harness.send("transport", { playing: true, bpm: 128, numerator: 3, denominator: 4 });

  const meters = await until(() => seen(page, "meter"), (m) => m.some((x) => x.peak > 0.45 && x.peak <= 0.5),
    "a meter with the input's level");
  assert.deepEqual(Object.keys(meters[0]), ["peak", "rec"]);
  await until(() => seen(page, "context"),
    (c) => c.some((x) => x.tempo === 128 && x.playing && x.sig[0] === 3), "the playing context at 128 BPM");
  await until(() => page.locator("#hdrTempo").textContent(), (t) => t === "128 BPM", "the header's tempo");

  // Any event the bridge emits reaches the open window.
  await harness.send("emit", { event: "auth", payload: { state: "signed-out", configured: true } });
  await until(() => seen(page, "auth"), (a) => a.length === 1, "the auth event");

  await harness.send("input", { level: 0 });
  await harness.send("transport", { playing: false });
  // The context is sent when it changed, not on every tick: once stopped,
  // ten more ticks of the window's timer (a meter event each) bring no
  // context that repeats the one before it. Counted in ticks, not in time,
  // which a loaded machine stretches.
  await until(() => seen(page, "context"), (c) => !c.at(-1).playing, "the stopped context");
  const ticks = (await seen(page, "meter")).length;
  await until(() => seen(page, "meter"), (m) => m.length >= ticks + 10, "ten more ticks");
  const contexts = await seen(page, "context");
  const repeats = contexts.filter((c, i) => i > 0 && JSON.stringify(c) === JSON.stringify(contexts[i - 1]));
  assert.deepEqual(repeats, [], "sent when it changed, not on every tick");
  await closeWindow(page);
});

test("a window's page that was closed gets nothing more; a new one starts afresh", async () => {
  const first = await openWindow();
  await first.evaluate(() => { window.slowAnswered = false; });
  // Not awaited: its answer comes from a job, after the window closed.
  first.evaluate(() => new Promise((resolve) => {
    const juce = window.__JUCE__;
    juce.backend.addEventListener("__juce__complete", (a) => { if (a && a.promiseId === 7) window.slowAnswered = true; });
    juce.postMessage(JSON.stringify({ eventId: "__juce__invoke", payload: { name: "test_held", params: [], resultId: 7 } }));
    resolve();
  }));
  // The job runs until the harness releases it, however slow the machine.
  await until(harness.state, (s) => s.jobs === 1, "the held native's job running");
  const firstOrigin = new URL(first.url()).origin;
  await harness.send("close");
  const second = await openWindow();
  assert.notEqual(new URL(second.url()).origin, firstOrigin, "a new window has a bridge of its own");
  assert.equal((await callNative(second, "test_echo")).result.ok, true);
  // The job ends and its answer, carried to the message thread before the
  // next command there, finds another window attached: dropped.
  await harness.send("release");
  await until(harness.state, (s) => s.jobs === 0, "the held native's job done");
  await harness.state();
  assert.equal(await first.evaluate(() => window.slowAnswered), false);
  await first.context().close();
  await closeWindow(second);
});

test("a preview plays in the processor and reports its rising position", async () => {
  const page = await openWindow();
  const { path: tone } = await harness.send("tone", { name: "preview.wav", seconds: 5 });
  await collect(page, ["preview"]);
  const played = await callNative(page, "preview_play",
    [{ id: "e2e-preview", path: tone, kind: "audio", shape: "song" }, { sync: false }]);
  assert.deepEqual(played.result, { ok: true, duration: 5 });

  // The harness pushes blocks on a timer of its own: a loaded machine may
  // report the same position on a few ticks, so wait until it has moved.
  const under = (p) => p.filter((e) => e.id === "e2e-preview" && e.pos > 0);
  const events = await until(() => seen(page, "preview"),
    (p) => under(p).length >= 2 && under(p).at(-1).pos > under(p)[0].pos, "a preview position that rises");
  const ours = under(events);
  assert.deepEqual(Object.keys(ours[0]), ["id", "pos", "dur", "state", "systemOutput"]);
  assert.equal(ours[0].dur, 5);

  assert.deepEqual((await callNative(page, "preview_stop")).result, { ok: true });
  await closeWindow(page);
});

test("a prepared asset is answered and announced with a file on disk", async () => {
  const page = await openWindow();
  const { path: tone } = await harness.send("tone", { name: "asset.wav", seconds: 1 });
  await collect(page, ["assetReady"]);
  const prepared = await callNative(page, "assets_prepare",
    [{ assetId: "e2e-asset", path: tone, name: "Night Drive", bpm: 92, format: "FLAC", sessionName: "E2E" }]);
  assert.deepEqual(Object.keys(prepared.result), ["ok", "assetId", "path", "fileName"]);
  assert.equal(prepared.result.fileName, "Night Drive — 92 BPM.flac");
  assert.ok(fs.existsSync(prepared.result.path), prepared.result.path);
  assert.equal(path.basename(path.dirname(prepared.result.path)), "E2E");

  const ready = await until(() => seen(page, "assetReady"), (r) => r.length === 1, "the assetReady event");
  assert.deepEqual(ready[0], prepared.result);
  await closeWindow(page);
});

test("a capture started from the page records while the DAW plays and arrives as an item", async () => {
  const page = await openWindow();
  await collect(page, ["capture"]);
  const states = () => seen(page, "capture");

  // Armed while the DAW is stopped; it starts on a bar line once it plays.
  // A bar of four seconds: the window's timer reports the status it sees on
  // its ticks, and a loaded machine can hold the message thread for longer
  // than a one-second bar, so the recording state would pass unseen.
  await harness.send("transport", { playing: false, bpm: 60, numerator: 4, denominator: 4 });
  await harness.send("input", { level: 0.5 });
  const started = await callNative(page, "capture_start", [{ bars: 1, name: "Page take" }]);
  assert.deepEqual(started.result, { ok: true });
  await until(states, (c) => c.some((x) => x.state === "armed"), "the armed status");
  const again = await callNative(page, "capture_start", [{ seconds: 2 }]);
  assert.deepEqual(again.result, { ok: false, error: "A capture is already running" });
  await harness.send("transport", { playing: true });

  const events = await until(states, (c) => c.some((x) => x.state === "done"), "the finished capture", 30_000);
  await harness.send("transport", { playing: false });
  await harness.send("input", { level: 0 });
  // The window's status while it runs (idle again once the clock ends),
  // then the finished item from the inspection job.
  const order = events.map((x) => x.state).filter((s, i, all) => i === 0 || all[i - 1] !== s);
  assert.deepEqual(order, ["armed", "recording", "idle", "done"]);
  const running = events.find((x) => x.state === "recording");
  assert.deepEqual(Object.keys(running), ["state", "bars", "barsMode", "done"]);
  assert.equal(running.bars, 1);

  const { item } = events.at(-1);
  assert.deepEqual(Object.keys(item), ["id", "path", "name", "fileName", "kind", "source", "bars", "seconds", "tempo",
    "sig", "sampleRate", "channels", "duration", "peaks", "size", "mime", "overflowed"]);
  assert.match(item.id, /^cap-[0-9a-f]{12}$/);
  assert.equal(item.name, "Page take");
  assert.match(item.fileName, /^Page take \d{8}-\d{6}\.wav$/);
  assert.equal(path.basename(path.dirname(item.path)), "captures");
  assert.ok(item.path.startsWith(harness.folder), item.path);
  assert.equal(fs.statSync(item.path).size, item.size);
  assert.equal(item.bars, 1);
  assert.equal(item.seconds, 4);
  assert.equal(item.tempo, 60);
  assert.deepEqual(item.sig, [4, 4]);
  assert.equal(item.sampleRate, 48000);
  assert.equal(item.duration, 4);
  assert.equal(item.peaks.length, 96);
  assert.equal(Math.max(...item.peaks), 1);
  assert.equal(item.overflowed, false);
  await closeWindow(page);
});

// A 16-bit mono WAV of a 440 Hz sine at 48 kHz, `seconds` long.
function sineWav(seconds) {
  const rate = 48000;
  const frames = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + frames * 2);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + frames * 2, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) wav.writeInt16LE(Math.round(16000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return wav;
}

test("a dropped WAV reaches the page as an item, and imports again by its path", async () => {
  const page = await openWindow();
  const dir = path.join(harness.folder, "desktop");
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, "Loop.wav");
  fs.writeFileSync(file, sineWav(1.5));

  // Named by a page alone, a file from outside stays out.
  assert.deepEqual((await callNative(page, "files_import", [[file]])).result, []);

  await collect(page, ["dragOver", "drop"]);
  await harness.send("drop", { files: [file], x: 120, y: 80 });
  const drops = await until(() => seen(page, "drop"), (d) => d.length === 1, "the drop event");
  assert.deepEqual(await seen(page, "dragOver"), [{ x: 0, y: 0, active: false }], "the highlight ends first");
  assert.equal(drops[0].items.length, 1);
  assert.equal(drops[0].items[0].fileName, "Loop.wav");

  // Given by the user now: the page may import it by its path.
  const imported = (await callNative(page, "files_import", [[file]])).result;
  assert.equal(imported.length, 1);
  const item = imported[0];
  assert.deepEqual(Object.keys(item),
    ["id", "path", "name", "fileName", "kind", "size", "mime", "modified", "duration", "sampleRate", "channels", "peaks"]);
  assert.match(item.id, /^local-[0-9a-f]{12}$/);
  assert.equal(item.kind, "audio");
  assert.equal(item.duration, 1.5);
  assert.equal(item.sampleRate, 48000);
  assert.equal(item.peaks.length, 96);
  assert.ok(item.peaks.every((p) => p > 0.9 && p <= 1), "a steady sine peaks the same in every bucket");
  assert.notEqual(item.path, file, "a copy in the session");
  assert.ok(item.path.startsWith(harness.folder) && item.path.endsWith("Loop (2).wav"), item.path);
  assert.ok(fs.readFileSync(item.path).equals(fs.readFileSync(file)));
  await closeWindow(page);
});

// The next two tests share the process's one sign-in: the first signs in,
// the second opens a window that is signed in already and signs out.
test("the page signs in through the identity provider's device flow and enters the app", async () => {
  const page = await openWindow();
  await page.waitForSelector('#oq-plugin[data-screen="login"] .login-card[data-step="choose"]');
  await page.click('.login-card [data-act="login-browser"]:not([data-provider])');
  await page.waitForSelector('.login-card[data-step="browser"]');
  // The fake's codes read "USER-<n>": one half a side of the hyphen.
  const halves = await page.evaluate(() => Array.from(document.querySelectorAll(".code-half"), (h) => h.textContent));
  assert.equal(halves[0], "USER");
  assert.match(halves[1], /^\d+$/);
  // Its address is loopback http: shown and copied, never opened.
  assert.match(await page.evaluate(() => state.login.url), new RegExp(`^${harness.account}/device\\?user_code=USER-`));
  assert.deepEqual(harness.pending("openInBrowser"), []);

  await harness.send("device", { action: "approve" });
  await page.waitForSelector('#oq-plugin[data-screen="app"] #rail .track-card', { timeout: 15_000 });
  await until(() => page.locator("#toasts").textContent(), (t) => t.includes("Signed in as Ada"), "the welcome toast");
  assert.equal(await page.locator("#hdrAccount").textContent(), "A");
  assert.equal(await page.evaluate(() => state.lastUserId), "u-1");
  await dismissTip(page);
  await page.screenshot({ path: path.join(artefactsDir, "assistant-e2e-signed-in.png") });
  await closeWindow(page);
});

test("a capture started on the page records while the DAW plays and is kept with the project", async () => {
  await harness.send("transport", { playing: false, bpm: 240, numerator: 4, denominator: 4 });
  await harness.send("input", { level: 0.5 });
  const page = await openWindow();
  await page.waitForSelector('#oq-plugin[data-screen="app"] #captureCtl', { timeout: 8000 });
  // The project's session holds the earlier tests' captures; this one starts empty.
  await page.evaluate(() => { state.session = []; renderSessionList(); });
  // One bar at 240 BPM: a second of audio.
  await page.click('#captureCtl [data-act="capture-len"]');
  await page.click('#layer [data-v="b1"]');
  await page.click('#captureCtl [data-act="capture"]');
  await page.waitForSelector("#captureCtl .is-armed");
  assert.equal(await page.locator("#meterNote").textContent(), "Press play in your DAW to start");
  await harness.send("transport", { playing: true });
  await page.waitForSelector("#sessionList .sess-row", { timeout: 20_000 });
  await harness.send("transport", { playing: false });
  await harness.send("input", { level: 0 });

  const got = await page.evaluate(() => {
    const a = getA(state.session[0]);
    return { name: a.name, source: a.source, bars: a.bars, path: a.path, sel: state.selSession === a.id,
      row: document.querySelector("#sessionList .sess-name").textContent,
      control: Array.from(document.querySelectorAll("#captureCtl button"), (b) => b.textContent),
      recorded: Array.from(meterRing.rec).some((r) => r === 1) };
  });
  assert.deepEqual({ ...got, path: undefined }, { name: "This track — capture 1", source: "capture", bars: 1, path: undefined,
    sel: true, row: "This track — capture 1", control: ["Capture", "1 bar"], recorded: true });
  assert.ok(got.path.startsWith(harness.folder) && fs.statSync(got.path).size > 48000 * 4, got.path);
  await until(() => page.locator("#toasts").textContent(), (t) => t.includes("Captured 1 bar from This track"), "the toast");

  // The session reaches the DAW project: the processor holds it.
  const held = () => callNative(page, "state_load").then((r) => r.result || {});
  await until(held, (v) => Array.isArray(v.session) && v.session[0] && v.session[0].path === got.path, "the saved capture");
  // A session of names in Japanese is cut to what the processor keeps, not refused.
  const names = await page.evaluate(() => {
    for (let i = 0; i < 80; i++) {
      state.session.push(decorate(addAsset({ id: `jp-${i}`, name: `${i} ${"ボーカル録音テイク".repeat(40)}`, kind: "audio",
        source: "capture", path: `/nowhere/${i}.wav` })).id);
    }
    saveSession();
    return state.session.length;
  });
  assert.equal(names, 81);
  const kept = await until(held, (v) => Array.isArray(v.session) && v.session.length > 1, "the long session kept");
  assert.ok(kept.session.length > 5 && kept.session.length < 81, `${kept.session.length} entries kept`);
  assert.equal(kept.session.at(-1).id, `jp-${kept.session.length - 2}`, "cut from the end");

  // Signing out ends where it began.
  await page.click("#hdrAccount");
  await page.click('#layer [data-act="sign-out"]');
  await page.waitForSelector('#oq-plugin[data-screen="login"] .login-card[data-step="choose"]');
  assert.equal(await page.inputValue("#loginEmail"), "ada@example.com");
  assert.equal(await page.evaluate(() => getA(state.session[0]).path), got.path, "the capture stays with the project");
  await closeWindow(page);
});

// Journeys against the account fake inside the harness, where the page
// starts signed in.
async function signedInWindow(own) {
  const page = await openWindowPage(browser, await own.open(), { width: 1200, height: 760 });
  await page.waitForSelector('#oq-plugin[data-screen="app"]', { timeout: 15000 });
  await dismissTip(page);
  return page;
}

// The capture tip comes once, with the welcome after sign-in; pictures
// about something else are taken with it dismissed, as a user would.
async function dismissTip(page) {
  await page.click('.coach [data-act="coach-ok"]', { timeout: 15000 });
  await page.waitForSelector(".coach", { state: "detached" });
}

async function closeSignedIn(own, page) {
  await assertPageClean(page);
  await page.context().close();
  await own.send("close");
}

// Runs a journey against a harness of its own, signed in to its account fake.
async function withAccountFake(journey) {
  const own = await startAssistantHarness({ OQ_HARNESS_ACCOUNT: "fake" });
  try {
    await journey(own);
  } finally {
    await own.stop();
  }
}

const LIBRARY_START = Date.parse("2025-02-20T12:00:00Z");
const libraryAt = (i) => new Date(LIBRARY_START - i * 60000).toISOString();

test("the library pages through the account's library, 50 at a time as the list scrolls", () => withAccountFake(async (own) => {
  const items = Array.from({ length: 60 }, (_, i) => ({
    id: `i${i}`, blobHash: `bh${i}`, mimeType: "audio/mpeg", originalFilename: `take-${i}.mp3`, displayName: `Take ${i}`,
    tags: [], metadataJson: "{}", createdAt: libraryAt(i),
  }));
  assert.equal((await own.send("fakeLibrary", { items })).error, undefined);
  const page = await signedInWindow(own);
  await page.click("#tab-library");
  const rows = () => page.locator("#libRows .lib-row").count();
  await until(rows, (n) => n === 50, "the first page of 50", 15000);
  await page.evaluate(() => {
    const box = document.getElementById("libRows");
    box.scrollTop = box.scrollHeight;
  });
  await until(rows, (n) => n === 60, "the second page after scrolling", 15000);
  assert.equal(await page.locator("#libRows .lib-row .res-name").nth(59).textContent(), "Take 59");
  fs.mkdirSync(artefactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artefactsDir, "assistant-e2e-library.png") });
  await closeSignedIn(own, page);
}));

test("a package from a result goes to an instrument's slot and its beacon reports it loaded", async () => {
  const own = await startAssistantHarness({ OQ_HARNESS_ACCOUNT: "fake" });
  let track = null;
  try {
    // The package is in the user's library, as one the account synced there;
    // a real instance on the track "Keys" shares the harness's folders.
    const plugins = path.join(own.folder, "library", "Plugins");
    fs.mkdirSync(plugins, { recursive: true });
    fs.writeFileSync(path.join(plugins, "init-saw.oq"), zipFolder(path.join(repoRoot, "examples/init-saw")));
    track = await startInstrumentTrack(own.folder, "Keys");
    assert.equal(track.plugin, "Orquilo Instrument");
    const slots = path.join(own.folder, "slots");
    const beacons = () => (fs.existsSync(slots) ? fs.readdirSync(slots) : [])
      .filter((f) => f.endsWith(".json") && !f.endsWith(".load.json"))
      .map((f) => {
        try {
          return JSON.parse(fs.readFileSync(path.join(slots, f), "utf8"));
        } catch {
          return null; // gone between the listing and the read
        }
      })
      .filter(Boolean);
    const [onKeys] = await until(beacons, (b) => b.length === 1 && b[0].track === "Keys", "the instance's beacon", 30000);
    assert.equal(onKeys.kind, "instrument");

    const page = await signedInWindow(own);
    // The package as a chat result shows it.
    await page.evaluate(() => {
      const r = blocksFromOutput({ assets: [{ mimeType: "application/zip", fileId: "k1", metadataJson: JSON.stringify({
        oq_plugin: { plugin_id: "oqp_initsaw01", name: "Init Saw", kind: "instrument", version: "1.0.0" } }) }] });
      fill(document.getElementById("viewSounds"), r.blocks.map(blockHTML));
    });
    await page.click('[data-act="chat-plugin-load"]');
    await page.click('#layer .menu-item:has-text("Keys")');
    // The instance takes the request, loads the package from the library and
    // says so in its beacon.
    const [loaded] = await until(beacons, (b) => b.length === 1 && b[0].req !== "" && b[0].result !== "loading",
      "the instance's answer", 30000);
    assert.match(loaded.req, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.deepEqual([loaded.id, loaded.result, loaded.pluginId, loaded.pluginName, loaded.version],
      [onKeys.id, "ok", "oqp_initsaw01", "Init Saw", "1.0.0"]);
    assert.equal(fs.existsSync(path.join(slots, `${onKeys.id}.load.json`)), false, "the request taken");
    await until(() => page.locator(".toast").allTextContents(), (t) => t.includes("Init Saw is on Keys"), "the toast", 15000);
    await page.click("#tab-plugins");
    await until(() => page.locator(".daw-chip").allTextContents(), (t) => t.join() === "KeysInit Saw", "the slot's chip", 15000);
    fs.mkdirSync(artefactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artefactsDir, "assistant-e2e-plugins.png") });
    await closeSignedIn(own, page);

    // The beacon goes with the instance.
    await track.stop();
    track = null;
    assert.deepEqual(beacons(), []);
  } finally {
    await track?.stop();
    await own.stop();
  }
});

test("every tab of the signed-in window, pictured for review", () => withAccountFake(async (own) => {
  const page = await signedInWindow(own);
  const tabs = await page.evaluate(() => TABS.map((x) => x.key));
  fs.mkdirSync(artefactsDir, { recursive: true });
  for (const tab of tabs) {
    await page.click(`#tab-${tab}`);
    await page.waitForSelector(`section.view.is-active[data-view="${tab}"]`);
    await page.screenshot({ path: path.join(artefactsDir, `assistant-e2e-tab-${tab}.png`) });
  }
  await closeSignedIn(own, page);
}));

// What the fake service answers to a path, once per entry of `bodies`.
const script = (own, path, ...bodies) => own.send("fakeScript", {
  path, replies: bodies.map((b) => ({ status: 200, body: typeof b === "string" ? b : JSON.stringify(b) })),
});
const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
const GENERATE_MUSIC = { id: "generate_music", operation: "generate_music", model: "v7",
  inputSchemaJson: JSON.stringify({ properties: Object.fromEntries(["prompt", "duration_seconds", "versions"].map((n) => [n, { type: "string" }])) }) };

test("a sound generation on the Sounds tab runs to completion through the service's event stream", () => withAccountFake(async (own) => {
  await script(own, "/api/v2/tools", { tools: [GENERATE_MUSIC] }, { tools: [GENERATE_MUSIC] });
  await script(own, "/api/projects", { project: { id: "proj-1", name: "Jam" } });
  await script(own, "/api/generation", { taskId: "task-1" }, { taskId: "task-2" });
  // Each task's stream: a progress frame, then the finished output.
  for (const n of [1, 2]) {
    const take = (i) => ({ fileId: `gen-${n}-${i}`, mimeType: "audio/wav",
      metadataJson: JSON.stringify({ title: `Warm pad ${n}.${i}`, bpm: 124 }) });
    const frames = [{ type: "GENERATION_EVENT_TYPE_PROGRESS", seq: 1, progress: 0.5 },
      { type: TERMINAL, seq: 2, terminalStatus: "GENERATION_STATUS_COMPLETED", output: { assets: [take(1), take(2)] } }];
    await script(own, `/api/generation/task-${n}/stream`, frames.map((f) => `data: ${JSON.stringify(f)}\n\n`).join(""));
  }
  const page = await signedInWindow(own);
  await page.click("#tab-sounds");
  await page.fill("#soundSearch", "warm pad");
  await page.press("#soundSearch", "Enter");
  const names = () => page.evaluate(() => Array.from(document.querySelectorAll("#soundsList .sound-row"),
    (r) => (r.classList.contains("is-skeleton") ? "…" : r.classList.contains("is-failed") ? "failed"
      : r.querySelector(".res-name > span").textContent)));
  const shown = await until(names, (r) => r.length === 4 && !r.includes("…"), "the four finished rows", 20000);
  assert.deepEqual([...shown].sort(), ["Warm pad 1.1", "Warm pad 1.2", "Warm pad 2.1", "Warm pad 2.2"]);

  // Two requests of two takes, each followed on its own stream, all with
  // the signed-in user's token.
  const sent = (await own.send("fakeRequests", {})).requests;
  const runs = sent.filter((r) => r.path === "/api/generation");
  assert.deepEqual(runs.map((r) => r.method), ["POST", "POST"]);
  for (const r of runs) {
    const body = JSON.parse(r.body);
    const payload = JSON.parse(body.payloadJson);
    assert.deepEqual([body.toolId, body.projectId, Number(payload.versions)], ["generate_music", "proj-1", 2]);
    assert.match(payload.prompt, /^warm pad\b/);
  }
  const streams = sent.filter((r) => /^\/api\/generation\/task-\d\/stream$/.test(r.path)).map((r) => r.path).sort();
  assert.deepEqual(streams, ["/api/generation/task-1/stream", "/api/generation/task-2/stream"]);
  for (const r of [...runs, ...sent.filter((x) => x.path.endsWith("/stream"))]) {
    const auth = Object.entries(r.headers).find(([k]) => k.toLowerCase() === "authorization");
    assert.match(auth ? auth[1] : "", /^Bearer \S+/, r.path);
  }
  fs.mkdirSync(artefactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artefactsDir, "assistant-e2e-sounds-generated.png") });
  await closeSignedIn(own, page);
}));

test("a WAV dropped on the window joins the session, uploads to the account's library and previews in time with the DAW", () => withAccountFake(async (own) => {
  await script(own, "/api/projects", { project: { id: "proj-9", name: "Jam" } });
  await script(own, "/api/library/upload", { item: { id: "item-7", blobHash: "bh7" } });
  const dir = path.join(own.folder, "desktop");
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, "Bass Loop.wav");
  const wav = sineWav(0.75);
  fs.writeFileSync(file, wav);

  const page = await signedInWindow(own);
  await own.send("drop", { files: [file], x: 120, y: 80 });
  const asset = () => page.evaluate(() => {
    const a = state.session.map(getA).find((x) => x && x.fileName === "Bass Loop.wav");
    return a ? { fileId: a.fileId || null, blobHash: a.blobHash || null, uploading: !!a.uploading, error: a.uploadError || null,
      path: a.path } : null;
  });
  const uploaded = await until(asset, (a) => a && (a.fileId || a.error), "the dropped file uploaded", 15000);
  assert.deepEqual({ ...uploaded, path: undefined },
    { fileId: "item-7", blobHash: "bh7", uploading: false, error: null, path: undefined });
  assert.ok(uploaded.path.startsWith(own.folder) && uploaded.path !== file, "the session's own copy is uploaded");

  // One multipart upload into the run's project, the whole file as its part.
  const uploads = (await own.send("fakeRequests", { path: "/api/library/upload" })).requests;
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].method, "POST");
  const parts = Object.fromEntries(uploads[0].parts.map((p) => [p.name, p]));
  assert.equal(parts.file.filename, "Bass Loop.wav");
  assert.equal(parts.file.bytes, wav.length);
  assert.equal(parts.projectId.value, "proj-9");
  assert.deepEqual(uploads[0].parts.filter((p) => p.name === "tags").map((p) => p.value), ["orquilo-plugin", "upload"]);
  assert.equal(JSON.parse(parts.metadataJson.value).duration_ms, 750);

  // Previewed in time with the DAW: the processor plays it and reports
  // its position rising.
  await own.send("transport", { playing: true, bpm: 120, numerator: 4, denominator: 4 });
  await collect(page, ["preview"]);
  await page.click('#sessionList .sess-row:has-text("Bass Loop")');
  assert.equal(await page.getAttribute('[data-act="sync-toggle"]', "aria-checked"), "true");
  // The clip lasts 0.75 s: on a loaded machine it may have played out (a
  // last "stopped" status, the button back to "Play") before the positions
  // are first read, so the button's labels are kept as they change.
  await page.evaluate(() => {
    window.labels = [];
    new MutationObserver(() => {
      const button = document.getElementById("playerPlay");
      if (button) window.labels.push(button.getAttribute("aria-label"));
    }).observe(document.getElementById("player"), { subtree: true, childList: true, attributes: true });
  });
  await page.click("#playerPlay");
  const ours = (p) => p.filter((e) => e.state === "playing" && e.pos > 0 && e.dur === 0.75);
  await until(() => seen(page, "preview"), (p) => ours(p).length >= 2 && ours(p).at(-1).pos > ours(p)[0].pos,
    "a preview position that rises", 15000);
  assert.ok((await page.evaluate(() => window.labels)).includes("Pause"), "the button said Pause while it played");
  // Paused, unless it has played out already.
  if ((await page.getAttribute("#playerPlay", "aria-label")) === "Pause") await page.click("#playerPlay");
  await own.send("transport", { playing: false });
  await closeSignedIn(own, page);
}));

test("signing out returns to the sign-in screen and drops the account's lists, keeping the project's own files", () => withAccountFake(async (own) => {
  const items = Array.from({ length: 3 }, (_, i) => ({
    id: `i${i}`, blobHash: `bh${i}`, mimeType: "audio/mpeg", originalFilename: `take-${i}.mp3`, displayName: `Take ${i}`,
    tags: [], metadataJson: "{}", createdAt: libraryAt(i),
  }));
  await own.send("fakeLibrary", { items });
  await script(own, "/api/projects", { project: { id: "proj-3", name: "Jam" } });
  await script(own, "/api/library/upload", { item: { id: "item-3", blobHash: "bh-up" } });
  const file = path.join(own.folder, "Keys.wav");
  fs.writeFileSync(file, sineWav(0.5));

  const page = await signedInWindow(own);
  await page.click("#tab-library");
  await until(() => page.locator("#libRows .lib-row").count(), (n) => n === 3, "the account's library", 15000);
  await own.send("drop", { files: [file], x: 120, y: 80 });
  const local = () => page.evaluate(() => {
    const a = state.session.map(getA).find((x) => x && x.fileName === "Keys.wav");
    return a ? { fileId: a.fileId || null, blobHash: a.blobHash || null, path: a.path } : null;
  });
  const before = await until(local, (a) => a && a.fileId, "the dropped file uploaded", 15000);
  assert.equal(before.fileId, "item-3");

  await page.click("#hdrAccount");
  await page.click('#layer [data-act="sign-out"]');
  await page.waitForSelector('#oq-plugin[data-screen="login"] .login-card[data-step="choose"]', { timeout: 15000 });
  assert.equal(await page.inputValue("#loginEmail"), "ada@example.com");
  const after = await page.evaluate(() => ({ user: state.user, library: state.library.length, sounds: state.sounds.length,
    projectId: state.projectId }));
  assert.deepEqual(after, { user: null, library: 0, sounds: 0, projectId: null });
  // The file stays with the project, no longer tied to the account it
  // went to.
  assert.deepEqual(await local(), { fileId: null, blobHash: null, path: before.path });
  assert.ok(fs.existsSync(before.path));
  // The process is signed out: its tokens were revoked at the provider,
  // and the next window starts on the sign-in screen.
  // Revoking runs after the local sign-out, off the message thread.
  await until(() => own.send("fakeRequests", { path: "/oidc/token/revocation" }), (r) => r.requests.length >= 1,
    "the tokens revoked");
  await closeSignedIn(own, page);
  const next = await openWindowPage(browser, await own.open(), { width: 1200, height: 760 });
  await next.waitForSelector('#oq-plugin[data-screen="login"] .login-card[data-step="choose"]', { timeout: 15000 });
  await closeSignedIn(own, next);
}));

// Seconds of audio in a WAV file, read from its fmt and data chunks.
function wavSeconds(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.toString("latin1", 0, 4), "RIFF");
  assert.equal(b.toString("latin1", 8, 12), "WAVE");
  let rate = 0, blockAlign = 0;
  for (let at = 12; at + 8 <= b.length;) {
    const id = b.toString("latin1", at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === "fmt ") {
      rate = b.readUInt32LE(at + 12);
      blockAlign = b.readUInt16LE(at + 20);
    } else if (id === "data") {
      assert.ok(rate > 0 && blockAlign > 0, "fmt comes before data");
      return { seconds: size / blockAlign / rate, rate };
    }
    at += 8 + size + (size % 2);
  }
  assert.fail(`no data chunk in ${file}`);
}

test("a loop prepared as WAV for the DAW is stretched to the session's tempo on disk", async () => {
  await harness.send("transport", { playing: false, bpm: 120, numerator: 4, denominator: 4 });
  const page = await openWindow();
  await until(() => page.locator("#hdrTempo").textContent(), (t) => t === "120 BPM", "the session's tempo");
  // One bar at 100 BPM, and a song that is not stretched.
  const { path: tone } = await harness.send("tone", { name: "loop-100.wav", seconds: 2.4 });
  const table = [
    // [asset, factor the page conforms by, seconds on disk]
    [{ type: "loop", bpm: 100 }, 1.2, 2],
    [{ type: "song", bpm: 60 }, 1, 2.4],
  ];
  for (const [asset, factor, seconds] of table) {
    const conform = await page.evaluate((a) => conformFor({ kind: "audio", source: "ai", ...a }), asset);
    assert.ok(Math.abs(conform.factor - factor) < 1e-9, `${asset.type}: ${conform.factor}`);
    const prepared = (await callNative(page, "assets_prepare", [{ assetId: `e2e-${asset.type}`, path: tone, name: `Pad ${asset.type}`,
      bpm: 120, format: "WAV", sessionName: "E2E", conform: { factor: conform.factor, semitones: 0, lengthSeconds: 0 } }])).result;
    assert.equal(prepared.ok, true, JSON.stringify(prepared));
    assert.match(prepared.path, /\.wav$/);
    const got = wavSeconds(prepared.path);
    assert.equal(got.rate, 48000);
    assert.ok(Math.abs(got.seconds - seconds) <= 1 / 48000, `${asset.type}: ${got.seconds} s`);
  }
  await closeWindow(page);
});
