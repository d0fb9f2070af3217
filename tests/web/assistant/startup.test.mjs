// Start-up, the sign-in screen and its steps, the "auth", "context" and
// "retry" events, the offline banner, entering and leaving the app, and the
// account popover with the plug-in's settings.
import assert from "node:assert/strict";
import { CONTEXT, SETTINGS, SIGNED_IN, SIGNED_OUT, USER, assistantPages } from "../support/assistant_page.mjs";
import { seriousViolations } from "../support/axe.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const SAVED = {
  schema: 1, localSessionId: "sess-9", projectId: "p-1", sessionName: "Ardour · Vox", key: { root: 9, mode: "min" },
  keyState: "detected", tab: "tools", session: [{ id: "cap-1", name: "Vox — capture 1", kind: "audio", source: "capture",
    path: "/sessions/sess-9/captures/Vox.wav", bars: 4, sig: [4, 4] }], userId: "u-1",
};

// A click and what it sends: native calls arrive at this side asynchronously.
async function click(p, selector) {
  await p.page.click(selector);
  await p.settle();
}

const textOf = (p, sel) => p.eval((s) => {
  const el = document.querySelector(s);
  return el ? el.textContent : null;
}, sel);
const card = (p) => p.eval(() => ({
  step: document.querySelector(".login-card").dataset.step,
  title: document.querySelector(".login-card h1")?.textContent ?? null,
  error: document.querySelector(".login-error")?.textContent ?? null,
  passwords: document.querySelectorAll('input[type="password"]').length,
}));

test("start-up asks its five questions in order and takes each answer", async (t) => {
  const p = await pages.open(t, { natives: {
    auth_state: SIGNED_IN, state_load: SAVED, files_import: (params) => [{ id: "x", path: params[0][0] }],
    app_info: { version: "1.2.3", uiVersion: "4.5.6", format: "AU", os: "Mac OSX 15.1", sessionId: "sess-2",
      dragOutFolder: "/Music/Orquilo", apiBase: "https://studio.orquilo.test/" },
    settings_get: { uiScale: 1.25, dragOutFormat: "FLAC", previewOutput: "system", coachSeen: true },
  } });
  assert.deepEqual(p.calls.slice(0, 5).map((c) => c.name),
    ["app_info", "settings_get", "state_load", "host_getContext", "auth_state"]);
  assert.deepEqual(p.callsOf("files_import").map((c) => c.params), [[["/sessions/sess-9/captures/Vox.wav"]]]);
  // Entering the app fetches the tool registry in the background.
  await p.until(() => p.requests.some((r) => r.path === "/api/v2/tools"), "the registry asked for");
  const s = await p.eval(() => ({
    website: WEBSITE, version: state.version, ui: state.uiVersion, os: state.os, folder: state.dragOutFolder,
    session: state.localSessionId, scale: document.documentElement.style.getPropertyValue("--ui-scale"),
    format: state.format, out: state.previewOutput, coach: state.coachSeen, screen: state.screen, host: state.ctx.host,
    tab: state.tab, restored: state.session,
  }));
  assert.deepEqual(s, {
    website: "https://studio.orquilo.test", version: "1.2.3", ui: "4.5.6", os: "mac", folder: "/Music/Orquilo",
    // The saved session names the session the plug-in keeps its files under.
    session: "sess-9", scale: "1.25", format: "FLAC", out: "system", coach: true, screen: "app", host: "Ardour",
    tab: "tools", restored: ["cap-1"],
  });
  // The system's name decides the folder button's words.
  for (const [os, want] of [["Windows 11", "win"], ["Linux 6.1", "linux"], ["", "linux"], ["macOS", "mac"]]) {
    const q = await pages.open(t, { natives: { app_info: { os } } });
    assert.equal(await q.eval(() => state.os), want, os);
    await q.close();
  }
});

test("each start-up step failing alone leaves the others working", async (t) => {
  const effects = (p) => p.eval(() => ({
    version: state.version, scale: document.documentElement.style.getPropertyValue("--ui-scale") || "1",
    session: state.session.length, host: state.ctx.host, screen: state.screen,
  }));
  const good = { version: "1.0.0", scale: "0.85", session: 1, host: "Ardour", screen: "app" };
  const rows = [
    ["app_info", { ok: false, error: "Broken" }, { version: "" }],
    ["settings_get", ["not", "settings"], { scale: "1" }],
    ["state_load", { schema: 2, session: SAVED.session }, { session: 0 }],
    ["host_getContext", { ok: false, error: "Broken" }, { host: "Detecting host…" }],
    ["auth_state", "garbage", { screen: "login" }],
  ];
  for (const [name, answer, changed] of rows) {
    const natives = {
      auth_state: SIGNED_IN, state_load: SAVED, settings_get: { uiScale: 0.85 }, files_import: [{ id: "x" }], [name]: answer,
    };
    const p = await pages.open(t, { natives });
    assert.deepEqual(await effects(p), { ...good, ...changed }, name);
    await p.close();
  }
});

test("the sign-in card follows the auth events: pending, its code, expired, signed in", async (t) => {
  const p = await pages.open(t, { clock: true, natives: { settings_get: { ...SETTINGS, coachSeen: false } } });
  assert.deepEqual(await card(p), { step: "choose", title: "Sign in to Orquilo", error: null, passwords: 0 });
  // The e-mail field takes the focus a moment after the card is drawn.
  await p.eval(() => { document.activeElement.blur(); renderLogin(); });
  await p.tick(29);
  assert.notEqual(await p.eval(() => document.activeElement.id), "loginEmail");
  await p.tick(1);
  assert.equal(await p.eval(() => document.activeElement.id), "loginEmail");
  await click(p, '[data-act="login-forgot"]');
  assert.deepEqual(p.callsOf("openExternal").map((c) => c.params), [["https://orquilo.com/"]]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".toast"), (e) => e.textContent)), ["Opened in your browser"]);
  await p.eval(() => document.querySelectorAll(".toast").forEach((e) => e.remove()));
  p.takeCalls();
  assert.equal(await textOf(p, "#loginHost"), "Ardour · VST3 · 48 kHz");
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".login-card button")).map((b) => b.textContent)),
    ["Continue in browser", "Continue with Google", "Continue with Apple", "Forgot password?", "Continue with email",
      "Create a free account"]);

  await p.emit("auth", { state: "pending", code: "ABCD-EFGH", url: "https://id.orquilo.test/device",
    completeUrl: "https://id.orquilo.test/device?code=ABCD-EFGH", expiresIn: 600 });
  assert.deepEqual(await card(p), { step: "browser", title: "Finish in your browser", error: null, passwords: 0 });
  assert.equal(await textOf(p, ".login-card .login-lead"),
    "We opened Orquilo sign-in. Check that it shows this code, then confirm there.");
  // A second pending event while the code shows leaves the card as it is.
  await p.eval(() => { document.querySelector(".login-code").dataset.mark = "kept"; });
  await p.emit("auth", { state: "pending", code: "WXYZ-1234", url: "https://id.orquilo.test/device" });
  assert.equal(await p.eval(() => document.querySelector(".login-code").dataset.mark), "kept");

  await p.eval(() => { navigator.clipboard.writeText = async (text) => { window.copied = text; }; });
  await click(p, "text=Copy link");
  await click(p, "text=Open the page again");
  assert.equal(await p.eval(() => window.copied), "https://id.orquilo.test/device?code=ABCD-EFGH");
  assert.deepEqual(p.callsOf("openExternal").map((c) => c.params), [["https://id.orquilo.test/device?code=ABCD-EFGH"]]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".toast")).map((e) => e.textContent)),
    ["Link copied", "Opened the sign-in page in your browser"]);

  await p.emit("auth", { state: "signed-out", message: "expired", configured: true });
  assert.deepEqual(await card(p), { step: "expired", title: "That code expired", error: null, passwords: 0 });
  await click(p, "text=Get a new code");
  assert.deepEqual(p.callsOf("auth_signInBrowser").map((c) => c.params), [[{}]]);
  await p.tick(0);
  assert.equal((await card(p)).step, "browser");

  await p.emit("auth", SIGNED_IN);
  assert.deepEqual(await card(p), { step: "done", title: "You’re signed in", error: null, passwords: 0 });
  await p.tick(599);
  assert.equal(await p.eval(() => state.screen), "login");
  await p.tick(1);
  assert.equal(await p.eval(() => state.screen), "app");
  await p.tick(500);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".toast")).map((e) => e.textContent).at(-1)),
    "Signed in as Ada Lovelace");
  assert.equal(await p.eval(() => document.querySelectorAll(".coach").length), 1, "the coach mark after sign-in");
});

test("the device code shows in boxes, split in two halves", async (t) => {
  const p = await pages.open(t);
  const rows = [
    ["ABCD-EFGH", ["ABCD", "EFGH"]],
    ["wxyzabc", ["WXYZ", "ABC"]],
    ["AB-CD-EF", ["AB", "CDEF"]],
    ["12345678", ["1234", "5678"]],
    ["", ["---", "---"]],
  ];
  for (const [code, halves] of rows) {
    const got = await p.eval((c) => {
      state.login = { ...state.login, step: "browser", code: c };
      renderLogin();
      return Array.from(document.querySelectorAll(".code-half")).map((h) =>
        Array.from(h.querySelectorAll(".code-box")).map((b) => b.textContent).join(""));
    }, code);
    assert.deepEqual(got, halves, code);
  }
});

test("starting a sign-in: what each button asks, and what its answer shows", async (t) => {
  const p = await pages.open(t);
  p.hold("auth_signInBrowser");
  const rows = [
    ["text=Continue in browser", {}],
    ["text=Continue with Google", { provider: "Google" }],
    ["text=Continue with Apple", { provider: "Apple" }],
    ["text=Create a free account", { signup: true }],
  ];
  for (const [button, options] of rows) {
    await click(p, button);
    assert.equal(await textOf(p, ".login-card"), "Opening your browser…", button);
    const call = p.held.at(-1);
    assert.deepEqual(call.params, [options], button);
    await p.answer(call, { error: "Sign-in couldn't start: access_denied" });
    assert.deepEqual(await card(p), { step: "choose", title: "Sign in to Orquilo",
      error: "Sign-in couldn't start: access_denied", passwords: 0 }, button);
  }
  await p.page.fill("#loginEmail", "ada@example.com");
  await click(p, "text=Continue with Google");
  await p.answer(p.held.at(-1), null);
  assert.equal((await card(p)).error, "Sign-in couldn’t start.");
  assert.equal(await p.eval(() => document.getElementById("loginEmail").value), "ada@example.com", "the e-mail stays");

  await click(p, "text=Continue with Google");
  await p.answer(p.held.at(-1), { code: "QRST-UVWX", url: "https://id.orquilo.test/device", expiresIn: 600 });
  assert.equal((await card(p)).step, "browser");
  assert.equal(await textOf(p, ".login-card .login-lead"),
    "We opened Orquilo sign-in — choose Google there. Check that it shows this code, then confirm there.");
  assert.equal(await p.eval(() => state.login.url), "https://id.orquilo.test/device");

  // Back cancels the sign-in and keeps the typed address.
  await click(p, ".login-back");
  assert.equal(p.callsOf("auth_cancel").length, 1);
  assert.equal((await card(p)).step, "choose");
  assert.equal(await p.eval(() => document.getElementById("loginEmail").value), "ada@example.com");
});

test("the e-mail form checks the address before it starts a sign-in", async (t) => {
  const p = await pages.open(t);
  const bad = "That email doesn’t look right. Check it and try again.";
  const rows = [
    ["", "Enter your email."],
    ["   ", "Enter your email."],
    ["ada", bad],
    ["ada@", bad],
    ["ada@example", bad],
    ["@example.com", bad],
    ["ada @example.com", bad],
    ["ada@example.", bad],
    ["  ada@example.com ", null],
  ];
  p.hold("auth_signInBrowser");
  for (const [typed, error] of rows) {
    await p.page.fill("#loginEmail", typed);
    await p.page.press("#loginEmail", "Enter");
    if (error) {
      assert.equal((await card(p)).error, error, JSON.stringify(typed));
      assert.equal(await p.eval(() => document.activeElement.id), "loginEmail", "the field takes the focus");
    }
  }
  assert.deepEqual(p.held.map((c) => c.params), [[{ email: "ada@example.com" }]]);
});

test("the reopen button opens only web addresses", async (t) => {
  const p = await pages.open(t);
  const rows = [
    ["https://id.orquilo.test/device?code=A", true],
    ["HTTPS://ID.ORQUILO.TEST/device", true],
    ["http://127.0.0.1:8080/device", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["", false],
  ];
  for (const [url, opens] of rows) {
    p.takeCalls();
    await p.eval((u) => {
      state.login = { ...state.login, step: "browser", code: "ABCD", url: u };
      renderLogin();
      document.querySelector('[data-act="login-reopen"]').click();
    }, url);
    await p.settle();
    assert.equal(p.callsOf("openExternal").length, opens ? 1 : 0, url);
  }
});

test("start-up's sign-in answers: no client, a message, a pending sign-in", async (t) => {
  const rows = [
    [{ state: "signed-out", configured: false }, "choose", "This build has no Orquilo sign-in app configured."],
    [{ state: "signed-out", message: "Your session ended. Sign in again.", configured: true }, "choose",
      "Your session ended. Sign in again."],
    [{ state: "signed-out", message: "expired", configured: true }, "choose", null],
    [{ state: "pending", code: "ABCD-EFGH", url: "https://id.orquilo.test/d", completeUrl: "https://id.orquilo.test/d?c", configured: true },
      "browser", null],
  ];
  for (const [auth, step, error] of rows) {
    const p = await pages.open(t, { natives: { auth_state: auth } });
    const c = await card(p);
    assert.deepEqual([c.step, c.error], [step, error], JSON.stringify(auth));
    await p.close();
  }
});

test("the offline banner comes once with the first failed request and goes with the next answer", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  const banner = () => p.eval(() => Array.from(document.querySelectorAll("#offlineBanner")).map((b) => [b.textContent,
    b.parentElement.id, !!b.querySelector("use[href='#i-cloud']")]));
  p.route("GET /api/probe", { status: 0, body: "" });
  await p.eval(() => Promise.all([OQ.get("/api/probe").catch(() => {}), OQ.get("/api/probe").catch(() => {})]));
  assert.deepEqual(await banner(), [["You’re offline. Previews and prepared files still work.", "oq-plugin", true]]);
  assert.equal(await p.eval(() => state.offline), true);
  p.route("GET /api/probe", { status: 200, body: {} });
  await p.eval(() => OQ.get("/api/probe"));
  assert.deepEqual(await banner(), []);
  assert.equal(await p.eval(() => state.offline), false);
});

test("a retry wait of two seconds or more is announced; shorter ones are silent", async (t) => {
  const p = await pages.open(t);
  for (const seconds of [0, 1, 2, 8]) await p.emit("retry", { requestId: "", seconds, status: 429 });
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".toast")).map((e) => e.textContent)),
    ["Busy, retrying in 2 s", "Busy, retrying in 8 s"]);
});

test("signing out stops previews, drops the account's data, keeps local clips and the e-mail", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  await p.eval(() => {
    const add = (r) => decorate(addAsset(r)).id;
    Object.assign(state, {
      projectId: "p-1", sessionName: "Ardour · Vox", playingId: "gen-1", liked: new Set(["gen-1"]), sounds: ["gen-1"],
      kit: ["gen-1"], thread: [{ role: "user" }], attachments: ["cap-1"], library: ["lib-1"], libDone: true,
      kindraMine: ["k-1"], kindraSaved: new Set(["k-1"]), kindraLoaded: true, toolRuns: { a: 1 }, kindraRuns: { b: 1 },
      session: [
        add({ id: "cap-1", name: "Take", kind: "audio", source: "capture", path: "/s/cap.wav", fileId: "f1", blobHash: "b1",
          prep: { key: "local", path: "/s/cap.wav" }, uploadError: "x" }),
        add({ id: "lib-1", name: "From library", kind: "audio", source: "library", fileId: "f2", prep: { key: "k", path: "/p" } }),
      ],
      selSession: "lib-1", sel: "gen-1",
    });
    addAsset({ id: "gen-1", name: "Made", kind: "audio", source: "ai" });
    openMenu(document.getElementById("hdrAccount"), [{ v: 1, label: "One" }], () => {});
    setSysOut(true);
  });
  // The account's signed addresses go with it.
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}` } }));
  await p.eval(() => mintCached("bh-1", "master"));
  await p.emit("auth", { state: "signed-out", configured: true });
  assert.equal(p.callsOf("preview_stop").length, 1);
  assert.equal(await p.eval(() => document.getElementById("sysOut").hidden), true, "nothing plays through the computer");
  await p.eval(() => mintCached("bh-1", "master"));
  assert.equal(p.requests.filter((r) => r.path === "/api/library/mint-url").length, 2);
  const s = await p.eval(() => ({
    screen: state.screen, user: state.user, email: document.getElementById("loginEmail").value, menus: document.querySelectorAll(".menu").length,
    playing: state.playingId, projectId: state.projectId, liked: state.liked.size, sounds: state.sounds, thread: state.thread.length,
    library: state.library, kindra: [state.kindraMine.length, state.kindraSaved.size, state.kindraLoaded],
    runs: [Object.keys(state.toolRuns).length, Object.keys(state.kindraRuns).length],
    session: state.session, sel: [state.selSession, state.sel],
    capture: (({ fileId, blobHash, prep, uploadError, path }) => ({ fileId, blobHash, prep, uploadError, path }))(getA("cap-1")),
    library1: (({ fileId, prep }) => ({ fileId, prep }))(getA("lib-1")),
  }));
  assert.deepEqual(s, {
    screen: "login", user: null, email: "ada@example.com", menus: 0, playing: null, projectId: null, liked: 0, sounds: [],
    thread: 0, library: [], kindra: [0, 0, false], runs: [0, 0], session: ["cap-1"], sel: [null, null],
    capture: { fileId: undefined, blobHash: undefined, prep: { key: "local", path: "/s/cap.wav" }, uploadError: undefined,
      path: "/s/cap.wav" },
    library1: { fileId: undefined, prep: undefined },
  });
  assert.equal((await card(p)).step, "choose");
});

test("entering the app as another user drops the last user's data; the same user keeps it", async (t) => {
  for (const [user, reset] of [[USER, false], [{ id: "u-2", name: "Grace", email: "grace@example.com" }, true],
    [{ name: "No id", email: "ada@example.com" }, true]]) {
    const p = await pages.open(t, { clock: true, natives: { state_load: SAVED, files_import: (params) => [{ path: params[0][0] }] } });
    assert.equal(await p.eval(() => state.lastUserId), "u-1", "the saved session names its user");
    await p.emit("auth", { state: "signed-in", user, configured: true });
    await p.tick(600);
    const s = await p.eval(() => [state.screen, state.projectId, state.lastUserId, getA("cap-1").path]);
    assert.deepEqual(s, ["app", reset ? null : "p-1", user.id || user.email, "/sessions/sess-9/captures/Vox.wav"],
      JSON.stringify(user));
    await p.close();
  }
});

test("a signed-in event while the app shows only redraws the header", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  await p.eval(() => { document.getElementById("rail").dataset.mark = "kept"; });
  await p.emit("auth", { state: "signed-in", user: { id: "u-1", name: "Zed", initial: "Z" }, configured: true });
  assert.deepEqual(await p.eval(() => [document.getElementById("hdrAccount").textContent,
    document.getElementById("rail").dataset.mark, state.screen]), ["Z", "kept", "app"]);
  await p.emit("auth", { state: "signed-in", configured: true });
  assert.equal(await p.eval(() => state.user.name), "Zed", "an event without a user keeps the old one");
});

test("host context: defaults, the tempo kept when the host has none, signatures of 0 read as 4/4", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  const rows = [
    // [context, manual tempo, expected fields]
    [{ ...CONTEXT, tempo: 128 }, null, { hasTempo: true, tempo: 128, sig: [4, 4], fps: null }],
    [{ ...CONTEXT, tempo: null }, null, { hasTempo: false, tempo: 128 }],
    [{ ...CONTEXT, tempo: null }, 96, { hasTempo: false, tempo: 96 }],
    [{ ...CONTEXT, tempo: 0 }, null, { hasTempo: false, tempo: 96 }],
    [{ ...CONTEXT, sig: [0, 0] }, null, { sig: [4, 4] }],
    [{ ...CONTEXT, sig: [7, 0] }, null, { sig: [7, 4] }],
    [{ ...CONTEXT, sig: [-3, 8] }, null, { sig: [4, 8] }],
    [{ ...CONTEXT, sig: null }, null, { sig: [4, 4] }],
    [{ ...CONTEXT, fps: 29.97002997 }, null, { fps: 29.97 }],
    [{ ...CONTEXT, fps: 0 }, null, { fps: null }],
    [{ ...CONTEXT, track: undefined }, null, { track: { name: "This track", color: "#93d3fb", known: false } }],
    [{ ...CONTEXT, track: { name: "", color: "red;background:url(https://x.test/a)" } }, null,
      { track: { name: "This track", color: "#93d3fb", known: false } }],
    [{ ...CONTEXT, track: { name: "This track", color: "#93d3fb", known: false } }, null,
      { track: { name: "This track", color: "#93d3fb", known: false } }],
    [{ ...CONTEXT, track: { name: "Bass", color: "#F5B994", known: true } }, null,
      { track: { name: "Bass", color: "#F5B994", known: true } }],
  ];
  for (const [ctx, manual, want] of rows) {
    await p.eval((m) => { state.manualTempo = m; }, manual);
    await p.emit("context", ctx);
    const got = await p.eval(() => state.ctx);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${JSON.stringify(ctx)}: ${k}`);
  }
  // A zero signature never divides a bar by zero downstream.
  await p.emit("context", { ...CONTEXT, sig: [0, 0] });
  assert.equal(await textOf(p, "#roSig"), "4 / 4");
  assert.equal(await textOf(p, "#hdrSig"), "4/4");
});

test("a video host switches to video mode unless the user chose a mode", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  await p.emit("context", { ...CONTEXT, videoHost: true, tempo: null, fps: 25 });
  assert.equal(await p.eval(() => state.modeVideo), true);
  assert.equal(await textOf(p, "#hdrTempo"), "25 fps");
  await click(p, "#hdrAccount");
  await click(p, '[data-act="mode-switch"][data-v="music"]');
  await p.emit("context", { ...CONTEXT, videoHost: true, tempo: null, fps: 25, host: "Resolve" });
  assert.deepEqual(await p.eval(() => [state.modeVideo, state.modeChosen]), [false, true]);
});

test("context changes: structural ones redraw the rail, musical ones the views that follow the tempo", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  await p.eval(() => {
    window.counts = { sounds: 0, player: 0, prep: 0 };
    const wrap = (name, key) => { const f = window[name]; window[name] = (...a) => { window.counts[key]++; return f(...a); }; };
    wrap("renderSounds", "sounds");
    wrap("renderPlayer", "player");
    wrap("schedulePrepRefresh", "prep");
  });
  const mark = () => p.eval(() => { document.querySelector("#rail .track-card").dataset.mark = "old"; });
  const redrawn = () => p.eval(() => document.querySelector("#rail .track-card").dataset.mark !== "old");
  const counts = () => p.eval(() => ({ ...window.counts }));
  const rows = [
    // [change, rail redrawn, musical]
    [{ playing: true, pos: "2.1.1" }, false, false],
    [{ tempo: 90 }, false, true],
    [{ sig: [3, 4] }, false, true],
    [{ host: "Reaper" }, true, false],
    [{ track: { name: "Keys", color: "#93d3fb" } }, true, false],
    [{ loop: { from: "1.1.1", to: "5.1.1" } }, true, false],
    // No tempo from the host: the last one stays, so nothing musical changes.
    [{ tempo: null }, true, false],
    [{ sampleRate: 44100 }, true, false],
  ];
  let ctx = { ...CONTEXT };
  for (const [change, structural, musical] of rows) {
    await mark();
    const before = await counts();
    ctx = { ...ctx, ...change };
    await p.emit("context", ctx);
    assert.equal(await redrawn(), structural, JSON.stringify(change));
    const after = await counts();
    assert.deepEqual([after.sounds - before.sounds, after.player - before.player, after.prep - before.prep],
      musical ? [1, 1, 1] : [0, 0, 0], JSON.stringify(change));
  }
  // On the sign-in screen only the host lines follow.
  await p.emit("auth", SIGNED_OUT);
  await p.eval(() => { window.counts.sounds = 0; });
  await p.emit("context", { ...CONTEXT, host: "Bitwig Studio", format: "VST3", sampleRate: 96000, tempo: 140 });
  assert.equal(await textOf(p, "#loginHost"), "Bitwig Studio · VST3 · 96 kHz");
  assert.equal(await textOf(p, "#hdrLogin"), "Bitwig Studio · VST3");
  assert.equal(await p.eval(() => window.counts.sounds), 0);
});

test("the account popover: the user, the settings, the folder, the cache and the version", async (t) => {
  // The fake clock keeps the welcome toast away.
  const p = await pages.open(t, { clock: true, natives: {
    auth_state: SIGNED_IN, cache_size: { bytes: 12.6 * 1048576 },
    app_info: { version: "1.0.0", uiVersion: "1.0.1", os: "Mac OSX 15", dragOutFolder: "/Users/ada/Music/Orquilo" },
  } });
  p.hold("cache_size");
  await click(p, "#hdrAccount");
  const read = () => p.eval(() => {
    const m = document.querySelector(".menu.acct");
    if (!m) return null;
    const checked = (act) => Array.from(m.querySelectorAll(`[data-act="${act}"][aria-checked="true"]`)).map((b) => b.textContent);
    return {
      name: m.querySelector(".acct-name").textContent, email: m.querySelector(".acct-email").textContent,
      initial: m.querySelector(".acct-initial").textContent, scale: checked("ui-scale"), out: checked("preview-out"),
      mode: checked("mode-switch"), format: m.querySelector('[data-act="format-menu"]').textContent,
      folder: m.querySelector("#acctFolder").textContent, reveal: m.querySelector('[data-act="dragout-show"]').textContent,
      cache: m.querySelector("#acctCache").textContent, version: m.querySelector(".acct-version").textContent,
      items: Array.from(m.querySelectorAll(".menu-item")).map((b) => [b.textContent, b.dataset.url || b.dataset.act]),
      width: m.getBoundingClientRect().width,
      fits: m.scrollHeight <= m.clientHeight,
    };
  });
  assert.deepEqual(await read(), {
    name: "Ada Lovelace", email: "ada@example.com", initial: "A", scale: ["M"], out: ["Host track"], mode: ["Music"],
    format: "WAV · 24-bit", folder: "/Users/ada/Music/Orquilo", reveal: "Show in Finder", cache: "…",
    version: "Orquilo plugin 1.0.0 · VST3 · UI 1.0.1",
    items: [["Your Orquilo account", "https://orquilo.com/"], ["Help and shortcuts", "https://orquilo.com/help"],
      ["Sign out", "sign-out"]],
    width: 300, fits: true,
  });
  await p.answer(p.held[0], { bytes: 12.6 * 1048576 });
  assert.equal((await read()).cache, "13 MB");

  await click(p, '[data-act="ui-scale"][data-v="1.25"]');
  assert.deepEqual(p.callsOf("ui_setScale").map((c) => c.params), [[1.25]]);
  assert.deepEqual((await read()).scale, ["L"]);
  assert.equal(await p.eval(() => document.documentElement.style.getPropertyValue("--ui-scale")), "1.25");
  await click(p, '[data-act="preview-out"][data-v="system"]');
  assert.deepEqual(p.callsOf("settings_set").map((c) => c.params), [[{ previewOutput: "system" }]]);
  assert.deepEqual((await read()).out, ["System audio"]);
  await click(p, '[data-act="dragout-show"]');
  assert.deepEqual(p.callsOf("files_reveal").map((c) => c.params), [["dragOut"]]);

  // The folder chooser: a new folder, a cancelled choice (the same folder), a refusal.
  const choices = [
    [{ path: "/Users/ada/Drops" }, "/Users/ada/Drops", "Drag-out folder changed", false],
    [{ path: "/Users/ada/Drops" }, "/Users/ada/Drops", null, true],
    [{ ok: false, error: "Choose a folder of its own for drag-out files, not your home folder." }, "/Users/ada/Drops",
      "Choose a folder of its own for drag-out files, not your home folder.", true],
  ];
  for (const [answer, folder, toastText, open] of choices) {
    if (!(await read())) await click(p, "#hdrAccount");
    await p.eval(() => document.querySelectorAll(".toast").forEach((e) => e.remove()));
    p.natives.files_chooseDragOut = answer;
    await click(p, '[data-act="dragout-change"]');
    await p.settle();
    assert.equal(await p.eval(() => state.dragOutFolder), folder, JSON.stringify(answer));
    assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".toast")).map((e) => e.textContent)),
      toastText ? [toastText] : []);
    assert.equal(!!(await read()), open);
  }

  // Signed addresses are kept until the cache is cleared.
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}` } }));
  const mints = () => p.requests.filter((r) => r.path === "/api/library/mint-url").length;
  await p.eval(() => mintCached("bh-1", "master").then(() => mintCached("bh-1", "master")));
  assert.equal(mints(), 1);
  await click(p, '[data-act="cache-clear"]');
  assert.equal(p.callsOf("cache_clear").length, 1);
  assert.equal(await p.eval(() => mintCached("bh-1", "master")), "https://cdn.example/bh-1");
  assert.equal(mints(), 2, "minted again after the clear");
  assert.equal((await read()).cache, "0 MB");
  assert.equal(await p.eval(() => document.querySelector(".toast:last-child").textContent),
    "Preview cache cleared. Files you dragged in are untouched.");
  await click(p, '[data-act="sign-out"]');
  assert.equal(await read(), null, "the menu closes");
  assert.equal(p.callsOf("auth_signOut").length, 1);

  // Other systems name the folder button their way; MP3 has no bit depth.
  for (const [os, fmt, reveal, format] of [["Windows 11", "MP3", "Show in Explorer", "MP3"], ["Linux", "AIFF", "Show folder", "AIFF · 24-bit"]]) {
    const q = await pages.open(t, { natives: { auth_state: SIGNED_IN, app_info: { os }, settings_get: { ...SETTINGS, dragOutFormat: fmt } } });
    await click(q, "#hdrAccount");
    assert.deepEqual(await q.eval(() => [document.querySelector('[data-act="dragout-show"]').textContent,
      document.querySelector('[data-act="format-menu"]').textContent]), [reveal, format]);
    await q.close();
  }
});

test("the sign-in steps and the popovers have no serious or critical accessibility violation", async (t) => {
  const violations = (p) => seriousViolations(p.page);
  const p = await pages.open(t);
  for (const step of ["browser", "expired", "done", "starting"]) {
    await p.eval((s) => { state.login = { ...state.login, step: s, code: "ABCD-EFGH" }; renderLogin(); }, step);
    assert.deepEqual(await violations(p), [], step);
  }
  await p.eval(() => { state.login = { ...state.login, step: "choose", error: "Enter your email." }; renderLogin(); });
  assert.deepEqual(await violations(p), [], "an e-mail error");
  const q = await pages.open(t, { natives: { auth_state: SIGNED_IN, host_getContext: { ...CONTEXT, tempo: null } } });
  for (const opener of ["#hdrAccount", '#rail [data-act="key-menu"]', '#rail [data-act="set-tempo"]']) {
    await click(q, opener);
    assert.deepEqual(await violations(q), [], opener);
    await q.eval(() => closeMenu());
  }
});
