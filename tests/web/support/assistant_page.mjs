// The assistant's page in Chromium, for every test of the page.
//
//   const pages = assistantPages();     // one browser and server per file
//   const p = await pages.open(t, { natives: { auth_state: SIGNED_IN }, clock: true });
//   const q = await pages.openSignedIn(t);   // the same, signed in
//
// The page's built files (OQ_ASSISTANT_WEB_OUT) are served as they are from a
// loopback server, so the page's own Content-Security-Policy applies; the
// server also hands out parked bodies at /__body/<ref>, once each. Before any
// page script runs, the fake of the web view's page object
// (fake_page_object.mjs) is installed; every message it is given goes to
// this side, which fails the test on any character outside ASCII, records
// it, and answers native calls from a table of the plug-in's 37 natives
// (p.natives, per-test overrides by value or function). api_request is
// answered by a fake account service (p.route), api_stream opens streams the
// test drives (p.streams, p.streamFrame, p.streamEnd) or scripts per task
// (p.task). Console errors, uncaught page errors and policy violations are
// collected; the page's close (registered on the test) fails the test when
// any was logged that the test did not expect (p.expectError).
//
// A browser page costs a renderer process and a second or more to start on
// a loaded machine, so the file's tests take turns on the same pages: a
// closed page goes back to the file's pool (its document left for a blank
// one, so nothing of it runs on) and the next test of the same kind
// (platform, page object or none, fake clock or real time) loads the page
// afresh in it, with its own viewport, motion setting, natives and clock
// time. A test that needs two pages at once gets a second one.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { launchBrowser } from "./browser.mjs";
import { installFakePageObject } from "./fake_page_object.mjs";
import { after, before, step } from "./page_test.mjs";
import { repoRoot } from "./paths.mjs";

export const assistantWebOut = process.env.OQ_ASSISTANT_WEB_OUT || path.join(repoRoot, "build/assistant-web");

const MIME = {
  html: "text/html; charset=utf-8", js: "text/javascript; charset=utf-8", css: "text/css; charset=utf-8",
  svg: "image/svg+xml", png: "image/png", woff2: "font/woff2", woff: "font/woff", ttf: "font/ttf",
  json: "application/json; charset=utf-8",
};

export const SIGNED_OUT = { state: "signed-out", configured: true };
export const USER = { id: "u-1", name: "Ada Lovelace", email: "ada@example.com", initial: "A", imageUrl: "" };
export const SIGNED_IN = { state: "signed-in", user: USER, configured: true };
// The plug-in's settings. The coach mark, shown 500 ms after entering the
// app, would cover the views of pages that run in real time: it counts as
// seen here, and a test of the mark asks for `{...SETTINGS, coachSeen: false}`.
export const SETTINGS = { uiScale: 1, dragOutFormat: "WAV", previewOutput: "host", coachSeen: true };

export const CONTEXT = {
  host: "Ardour", format: "VST3", sampleRate: 48000, channels: "Stereo", tempo: 124, sig: [4, 4], playing: false,
  hasPpq: true, ppq: 0, pos: "1.1.1", timecode: null, seconds: 0, fps: null, loop: null,
  track: { name: "Vox", color: "#93d3fb", known: true }, araSupported: false, videoHost: false,
};

const ok = { ok: true };
const CLOCK_START = Date.parse("2025-03-01T12:00:00Z");

// The natives' answers when a test says nothing else: a signed-out plug-in
// in a DAW at 124 BPM with empty lists.
function defaultNatives() {
  return {
    host_getContext: () => ({ ...CONTEXT }),
    app_info: {
      version: "1.0.0", uiVersion: "1.0.0", format: "VST3", host: "Ardour", os: "Linux 6.1", instanceId: "inst-1",
      sessionId: "sess-1", dragOutFolder: "/home/user/Music/Orquilo", cacheFolder: "/home/user/.cache/Orquilo",
      apiBase: "https://orquilo.com",
    },
    capture_start: ok,
    capture_stop: ok,
    capture_cancel: ok,
    ara_follow: { ok: false, error: "Follow clip needs ARA 2, which this host doesn't support. Use Capture instead." },
    files_pick: [],
    files_import: [],
    files_renderMidiTone: { ok: false, error: "That file can't be rendered." },
    files_buildDataset: { ok: false, error: "No recordings." },
    files_upload: { ok: false, error: "That file isn't available." },
    files_reveal: ok,
    files_chooseDragOut: { path: "/home/user/Music/Orquilo" },
    cache_clear: ok,
    cache_size: { bytes: 0 },
    assets_prepare: { ok: false, error: "Couldn't prepare this file" },
    drag_begin: ok,
    preview_play: { ok: true, duration: 4 },
    preview_stop: ok,
    preview_set: ok,
    auth_state: () => ({ ...SIGNED_OUT }),
    auth_signInBrowser: {
      code: "ABCD-EFGH", url: "https://id.orquilo.com/device", completeUrl: "https://id.orquilo.com/device?code=ABCD-EFGH",
      expiresIn: 600,
    },
    auth_cancel: ok,
    auth_signOut: ok,
    api_request: null, // the fake account service
    api_stream: null, // the fake account service's streams
    api_streamClose: null,
    state_save: ok,
    state_load: null,
    settings_get: SETTINGS,
    settings_set: (params) => ({ uiScale: 1, dragOutFormat: "WAV", previewOutput: "host", coachSeen: false, ...params[0] }),
    openExternal: ok,
    ui_setScale: (params) => ({ ok: true, scale: params[0] }),
    slots_list: [],
    plugins_local: [],
    slots_load: ok,
    log: ok,
  };
}

export const NATIVE_NAMES = Object.keys(defaultNatives());

// Registers the file's set-up and end: a browser and a server before its
// tests, both closed after them. The object's fields are there once the
// tests run.
export function assistantPages(options) {
  const pages = {};
  before(async () => Object.assign(pages, await startAssistantPages(options)));
  after(() => pages.close?.());
  return pages;
}

// `reusePages` false: every page opened is a new one, closed with its test.
export async function startAssistantPages({ webDir = assistantWebOut, reusePages = true } = {}) {
  if (!fs.existsSync(path.join(webDir, "index.html"))) throw new Error(`no page in ${webDir}: build oq_assistant_web`);
  const parked = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const headers = { "cache-control": "no-store" };
    if (url.pathname.startsWith("/__body/")) {
      const ref = decodeURIComponent(url.pathname.slice(8));
      if (!parked.has(ref)) return res.writeHead(404, headers).end();
      const body = parked.get(ref);
      parked.delete(ref);
      return res.writeHead(200, { ...headers, "content-type": MIME.json }).end(body);
    }
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const file = path.join(webDir, name);
    if (name.includes("/") || !fs.existsSync(file)) return res.writeHead(404, headers).end();
    const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
    return res.writeHead(200, { ...headers, "content-type": MIME[ext] || "application/octet-stream" })
      .end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await launchBrowser();

  const park = (text) => {
    const ref = crypto.randomBytes(16).toString("hex");
    parked.set(ref, text);
    return ref;
  };
  const pool = new PagePool(browser, origin, reusePages);
  const open = (t, opts) => openPage(pool, origin, park, t, opts);

  return {
    origin,
    browser,
    parked,
    open,
    // A page signed in as USER; `opts.natives` adds to or overrides that.
    openSignedIn: (t, opts = {}) => open(t, { ...opts, natives: { auth_state: SIGNED_IN, ...(opts.natives || {}) } }),
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The file's browser pages, each in a context of its own (a fake clock is
// the context's), kept between tests by kind. A page in use has an owner:
// the test's page object, which its console, errors and messages go to.
class PagePool {
  constructor(browser, origin, reuse) {
    this.browser = browser;
    this.origin = origin;
    this.reuse = reuse;
    this.idle = new Map(); // kind -> [page entry]
  }

  // A page of that kind, owned by `owner` from now on, with the viewport
  // and motion setting asked for; on a fake clock standing at CLOCK_START
  // + 1 s, which only owner.tick() moves.
  async take(owner, { platform, outside, clock, viewport, reducedMotion }) {
    const kind = JSON.stringify([platform, outside, clock]);
    let entry = this.idle.get(kind)?.pop();
    if (entry) {
      if (clock) await entry.page.clock.setSystemTime(CLOCK_START + 1000);
    } else {
      entry = await this.make(kind, { platform, outside, clock, viewport, reducedMotion });
    }
    if (JSON.stringify(entry.viewport) !== JSON.stringify(viewport)) {
      await entry.page.setViewportSize(viewport);
      entry.viewport = viewport;
    }
    if (entry.reducedMotion !== reducedMotion) {
      await entry.page.emulateMedia({ reducedMotion });
      entry.reducedMotion = reducedMotion;
    }
    entry.owner = owner;
    return entry;
  }

  async make(kind, { platform, outside, clock, viewport, reducedMotion }) {
    const context = await this.browser.newContext({ viewport, deviceScaleFactor: 1, reducedMotion });
    await context.route("**/*", (route) =>
      (route.request().url().startsWith(this.origin + "/") ? route.continue() : route.abort()));
    context.setDefaultTimeout(15000);
    context.setDefaultNavigationTimeout(30000);
    const page = await context.newPage();
    const entry = { kind, context, page, viewport, reducedMotion, owner: null };
    page.on("console", (m) => { if (m.type() === "error") entry.owner?.errors.push(`console: ${m.text()}`); });
    page.on("pageerror", (e) => entry.owner?.errors.push(`page error: ${e.message}`));
    // Every message of the page object, to whichever test owns the page now.
    await page.exposeFunction("__oqPost", (text) => (entry.owner ? entry.owner.receive(text) : null));
    await page.addInitScript(installFakePageObject, { platform, pageObject: !outside });
    // The fake clock stands still at CLOCK_START + 1 s: only p.tick() moves
    // it. It runs in real time from install() until pauseAt(), which can
    // only go forward: installed a minute early, so that a loaded machine
    // taking over a second between the two calls still pauses at the same
    // time. A page taken again is set back to that time (take()).
    if (clock) {
      await page.clock.install({ time: CLOCK_START - 60_000 });
      await page.clock.pauseAt(CLOCK_START + 1000);
    }
    return entry;
  }

  // Back to the pool once its document is gone, so that nothing of it runs
  // into the next test; a page that will not leave it is closed instead.
  async give(entry) {
    entry.owner = null;
    if (!this.reuse) {
      await entry.context.close();
      return;
    }
    try {
      await entry.page.mouse.move(0, 0);
      await entry.page.goto("about:blank");
      await entry.context.clearPermissions();
    } catch {
      await entry.context.close().catch(() => {});
      return;
    }
    if (!this.idle.has(entry.kind)) this.idle.set(entry.kind, []);
    this.idle.get(entry.kind).push(entry);
  }
}

async function openPage(pool, origin, park, t, {
  natives = {}, routes = {}, outside = false, platform = "linux", clock = false, viewport = { width: 1100, height: 720 },
  reducedMotion = "reduce", goto = true,
} = {}) {
  const errors = [];
  const expected = [];
  const p = {
    natives: { ...defaultNatives(), ...natives },
    routes: { ...routes },
    messages: [], // every message the page posted, parsed
    calls: [], // native calls: {name, params, resultId}
    held: [], // calls not answered yet: {name, params, resultId}
    holding: new Set(),
    requests: [], // api_request calls: {method, path, query, body, ...}
    streams: [], // api_stream calls: {id, path, query, closed}
    tasks: new Map(), // task id -> frames sent on each open (array or function(open, stream))
    errors,
    closed: false,
  };
  let nextStream = 1;

  async function serve(req) {
    const key = `${String(req.method || "GET").toUpperCase()} ${req.path}`;
    const route = p.routes[key];
    const r = typeof route === "function" ? await route(req, p) : route;
    const { status = 404, body = { message: "Not found" }, park: parkIt = false } = r || {};
    const answer = { status, ok: status >= 200 && status <= 299 };
    if (parkIt) answer.bodyRef = park(typeof body === "string" ? body : JSON.stringify(body));
    else answer.body = body;
    answer.error = status === 0 ? "Couldn't reach Orquilo." : "";
    return answer;
  }

  function openStream([req]) {
    const pathText = String((req && req.path) || "");
    if (!pathText.startsWith("/api/")) return { ok: false, error: "Only Orquilo API paths are allowed." };
    const stream = { id: nextStream++, path: pathText, query: (req && req.query) || {}, closed: false };
    p.streams.push(stream);
    const m = /^\/api\/generation\/([^/]+)\/stream$/.exec(pathText);
    const task = m && p.tasks.get(decodeURIComponent(m[1]));
    if (task) {
      const opens = p.streams.filter((s) => s.path === pathText).length;
      const frames = typeof task === "function" ? task(opens, stream) : task;
      // After the answer has reached the page.
      setImmediate(async () => {
        try {
          for (const f of frames || []) {
            if (f.end !== undefined) await p.streamEnd(stream.id, f.end, f.error || "");
            else await p.streamFrame(stream.id, f.event || "message", typeof f.data === "string" ? f.data : JSON.stringify(f.data));
          }
        } catch (e) {
          // A page closed while its frames were on their way.
          if (!p.closed) errors.push(`stream script: ${e.message}`);
        }
      });
    }
    return { id: stream.id };
  }

  async function answerFor(name, params) {
    if (name === "api_request" && !(name in natives)) {
      p.requests.push(params[0] || {});
      return serve(params[0] || {});
    }
    if (name === "api_stream" && !(name in natives)) return openStream(params);
    if (name === "api_streamClose" && !(name in natives)) {
      const s = p.streams.find((x) => x.id === params[0]);
      if (s) s.closed = true;
      return ok;
    }
    if (!(name in p.natives)) throw new Error(`the page called an unknown native ${name}`);
    const v = p.natives[name];
    return typeof v === "function" ? v(params, p) : v;
  }

  // One message of the page object: recorded, and a native call answered.
  p.receive = async (text) => {
    if (/[^\x00-\x7f]/.test(text)) errors.push(`non-ASCII message: ${text.slice(0, 120)}`);
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      errors.push(`unparsable message: ${text.slice(0, 120)}`);
      return null;
    }
    p.messages.push({ ...message, raw: text });
    if (message.eventId !== "__juce__invoke") return null;
    const { name, params, resultId } = message.payload || {};
    const call = { name, params: params || [], resultId };
    p.calls.push(call);
    if (p.holding.has(name)) {
      p.held.push(call);
      return null;
    }
    try {
      const result = await answerFor(name, call.params);
      return result === undefined ? { promiseId: resultId } : { promiseId: resultId, result };
    } catch (e) {
      errors.push(String(e.message || e));
      return null;
    }
  };

  const entry = await pool.take(p, { platform, outside, clock, viewport, reducedMotion });
  const page = entry.page;
  p.page = page;
  p.context = entry.context;

  Object.assign(p, {
    // Lets queued answers and the renders they cause run. Yields through
    // message channels, which a paused fake clock does not hold back.
    async settle(rounds = 3) {
      for (let i = 0; i < rounds; i++) {
        await step("the page to settle", page.evaluate(() => new Promise((r) => {
          const c = new MessageChannel();
          c.port1.onmessage = () => r();
          c.port2.postMessage(0);
        })));
      }
    },
    async emit(event, payload) {
      if (p.closed) return;
      await page.evaluate(([e, text]) => window.__oqTest.emit(e, text),
        [event, payload === undefined ? undefined : JSON.stringify(payload)]);
      await p.settle();
    },
    async answer(call, result) {
      p.held.splice(p.held.indexOf(call), 1);
      await p.emit("__juce__complete", { promiseId: call.resultId, result });
    },
    hold(name) { p.holding.add(name); },
    release(name) { p.holding.delete(name); },
    route(key, handler) { p.routes[key] = handler; },
    task(taskId, frames) { p.tasks.set(taskId, frames); },
    async streamFrame(id, event, data) { await p.emit("stream", { id, event, data }); },
    async streamEnd(id, status, error = "") {
      const s = p.streams.find((x) => x.id === id);
      if (s) s.closed = true;
      await p.emit("stream", { id, event: "end", status, error });
    },
    callsOf(name) { return p.calls.filter((c) => c.name === name); },
    takeCalls() { return p.calls.splice(0); },
    // Advances the fake clock and lets what it released run.
    async tick(ms) {
      await page.clock.runFor(ms);
      await p.settle();
    },
    eval: (fn, arg) => step("a script in the page", page.evaluate(fn, arg)),
    // Waits for a condition on this side (answers arrive asynchronously).
    async until(check, what = "condition") {
      return step(what, (async () => {
        for (let i = 0; i < 200; i++) {
          const v = await check();
          if (v) return v;
          await p.settle(1);
        }
        throw new Error(`never happened: ${what}`);
      })(), Infinity);
    },
    expectError(pattern) { expected.push(pattern); },
    async close() {
      if (p.closed) return;
      p.closed = true;
      let violations = [];
      try {
        violations = await page.evaluate(() => (window.__oqTest ? window.__oqTest.violations : []));
      } catch (e) {
        violations = [];
      }
      await pool.give(entry);
      const unexpected = [...errors, ...violations.map((v) => `policy violation: ${v}`)]
        .filter((e) => !expected.some((x) => x.test(e)));
      assert.deepEqual(unexpected, [], "the page logged errors or policy violations");
    },
  });
  if (t && typeof t.after === "function") t.after(() => p.close());
  if (goto) {
    await step("the page to load", page.goto(origin + "/index.html"));
    // Start-up ends with the sign-in state: once it was asked, its answer
    // and what it draws come within a few rounds.
    if (!outside) await p.until(() => p.calls.some((c) => c.name === "auth_state"), "the page's start-up");
    await p.settle();
  }
  return p;
}
