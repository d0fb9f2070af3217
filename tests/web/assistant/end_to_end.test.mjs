// The assistant's window in Chromium against the real processor, bridge and
// natives: a harness process (tests/assistant/page_harness.cpp) runs them
// with the window's face on a loopback bridge and plays the DAW, while the
// test drives the page the window serves. Later pages of the web app run
// here too; the screenshot of the window's page goes to the artefacts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser } from "../support/browser.mjs";
import { startAssistantHarness, until } from "../support/assistant_harness.mjs";
import { artefactsDir } from "../support/paths.mjs";
import { assertPageClean, openWindowPage } from "../support/window_page.mjs";

let browser, harness;

before(async () => {
  browser = await launchBrowser();
  harness = await startAssistantHarness();
  // Natives of the test's own, offered by every window opened from now on.
  await harness.send("stub", { name: "test_echo", answer: { ok: true, text: "café — 🎹 <b>" } });
  await harness.send("stub", { name: "test_slow", answer: { ok: true, slow: true }, delayMs: 300 });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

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

test("the meter and the host's context reach the page as events", async () => {
  const page = await openWindow();
  await collect(page, ["meter", "context", "auth"]);
  await harness.send("input", { level: 0.5 });
  await harness.send("transport", { playing: true, bpm: 128, numerator: 3, denominator: 4 });

  const meters = await until(() => seen(page, "meter"), (m) => m.some((x) => x.peak > 0.45 && x.peak <= 0.5),
    "a meter with the input's level");
  assert.deepEqual(Object.keys(meters[0]), ["peak", "rec"]);
  const contexts = await until(() => seen(page, "context"),
    (c) => c.some((x) => x.tempo === 128 && x.playing && x.sig[0] === 3), "the playing context at 128 BPM");
  assert.ok(contexts.length < 20, "sent when it changed, not on every tick");
  await until(() => page.locator("#hdrTempo").textContent(), (t) => t === "128 BPM", "the header's tempo");

  // Any event the bridge emits reaches the open window.
  await harness.send("emit", { event: "auth", payload: { state: "signed-out", configured: true } });
  await until(() => seen(page, "auth"), (a) => a.length === 1, "the auth event");

  await harness.send("input", { level: 0 });
  await harness.send("transport", { playing: false });
  await closeWindow(page);
});

test("a window's page that was closed gets nothing more; a new one starts afresh", async () => {
  const first = await openWindow();
  await first.evaluate(() => { window.slowAnswered = false; });
  // Not awaited: its answer comes from a job, after the window closed.
  first.evaluate(() => new Promise((resolve) => {
    const juce = window.__JUCE__;
    juce.backend.addEventListener("__juce__complete", (a) => { if (a && a.promiseId === 7) window.slowAnswered = true; });
    juce.postMessage(JSON.stringify({ eventId: "__juce__invoke", payload: { name: "test_slow", params: [], resultId: 7 } }));
    resolve();
  }));
  await until(harness.state, (s) => s.jobs === 1, "the slow native's job running");
  const firstOrigin = new URL(first.url()).origin;
  await harness.send("close");
  const second = await openWindow();
  assert.notEqual(new URL(second.url()).origin, firstOrigin, "a new window has a bridge of its own");
  assert.equal((await callNative(second, "test_echo")).result.ok, true);
  // The job ends and its answer, carried to the message thread before the
  // next command there, finds another window attached: dropped.
  await until(harness.state, (s) => s.jobs === 0, "the slow native's job done");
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
  await harness.send("transport", { playing: false, bpm: 240, numerator: 4, denominator: 4 });
  await harness.send("input", { level: 0.5 });
  const started = await callNative(page, "capture_start", [{ bars: 1, name: "Page take" }]);
  assert.deepEqual(started.result, { ok: true });
  await until(states, (c) => c.some((x) => x.state === "armed"), "the armed status");
  const again = await callNative(page, "capture_start", [{ seconds: 2 }]);
  assert.deepEqual(again.result, { ok: false, error: "A capture is already running" });
  await harness.send("transport", { playing: true });

  const events = await until(states, (c) => c.some((x) => x.state === "done"), "the finished capture", 20_000);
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
  assert.equal(item.seconds, 1);
  assert.equal(item.tempo, 240);
  assert.deepEqual(item.sig, [4, 4]);
  assert.equal(item.sampleRate, 48000);
  assert.equal(item.duration, 1);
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
