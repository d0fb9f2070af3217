// Menus and their placement in the zoomed page, toasts, the coach mark,
// the asset picker, the click dispatcher, typing routes, the keyboard, and
// the re-read when a hidden page shows again.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { CONTEXT, SETTINGS, SIGNED_IN, SIGNED_OUT, startAssistantPages } from "../support/assistant_page.mjs";

let pages;
before(async () => { pages = await startAssistantPages(); });
after(() => pages.close());

const appPage = (t, opts = {}) => pages.open(t, { ...opts, natives: { auth_state: SIGNED_IN, ...(opts.natives || {}) } });

// Puts a button at (x, y) in the root's own pixels and returns its id.
async function anchorAt(p, id, x, y, w = 90, hgt = 28) {
  await p.eval(([i, ax, ay, aw, ah]) => {
    const b = h("button", { type: "button", id: i, text: i });
    Object.assign(b.style, { position: "absolute", left: `${ax}px`, top: `${ay}px`, width: `${aw}px`, height: `${ah}px`, zIndex: 5 });
    root().appendChild(b);
  }, [id, x, y, w, hgt]);
}

test("menus sit under their anchor at every scale, flip above near the bottom and keep 8 px from the edges", async (t) => {
  for (const s of [0.85, 1, 1.25]) {
    const viewport = { width: Math.round(1000 * s), height: Math.round(700 * s) };
    const p = await appPage(t, { viewport, natives: { settings_get: { ...SETTINGS, uiScale: s } } });
    await anchorAt(p, "topLeft", 300, 100);
    await anchorAt(p, "bottom", 300, 640);
    await anchorAt(p, "right", 960, 100, 30);
    await anchorAt(p, "endAligned", 500, 100);
    await anchorAt(p, "high", 300, 20);
    const rows = [
      // [anchor, options, expectations in root pixels]
      ["topLeft", {}, (m, a, r) => [near(m.top, a.bottom + 6), near(m.left, a.left)]],
      ["bottom", {}, (m, a) => [near(m.bottom, a.top - 6), near(m.left, a.left)]],
      ["right", {}, (m, a, r) => [near(m.right, r.width - 8), near(m.top, a.bottom + 6)]],
      ["endAligned", { align: "end" }, (m, a) => [near(m.right, a.right)]],
      ["high", { side: "top" }, (m) => [near(m.top, 8)]],
    ];
    for (const [id, opts, check] of rows) {
      const box = await p.eval(([i, o]) => {
        const menu = openMenu(document.getElementById(i), [{ v: 1, label: "One" }, { v: 2, label: "Two" }], () => {}, o);
        const sc = rootScale();
        const rr = root().getBoundingClientRect();
        const rel = (b) => ({ left: (b.left - rr.left) / sc, right: (b.right - rr.left) / sc, top: (b.top - rr.top) / sc,
          bottom: (b.bottom - rr.top) / sc, width: b.width / sc });
        const out = { m: rel(menu.getBoundingClientRect()), a: rel(document.getElementById(i).getBoundingClientRect()),
          r: { width: root().offsetWidth, height: root().offsetHeight }, s: sc };
        closeMenu();
        return out;
      }, [id, opts]);
      assert.ok(Math.abs(box.s - s) < 0.01, `scale ${box.s}`);
      for (const [ok, what] of check(box.m, box.a, box.r)) assert.ok(ok, `scale ${s}, ${id}: ${what} ${JSON.stringify(box)}`);
    }
  }
});

function near(got, want) {
  return [Math.abs(got - want) < 1.5, `${got} ≈ ${want}`];
}

test("menus: one at a time, focus to the checked item and back, values as text, a pick may open the next", async (t) => {
  const p = await appPage(t);
  await anchorAt(p, "a1", 300, 100);
  await anchorAt(p, "a2", 500, 100);
  const r = await p.eval(() => {
    const picks = [];
    const items = (n) => Array.from({ length: n }, (_, i) => ({ v: i, label: `Item ${i}` }));
    openMenu(document.getElementById("a1"), items(3), (v) => picks.push(["first", v]));
    openMenu(document.getElementById("a2"), [{ header: "Length" }, { v: 4, label: "4 bars", checked: true, sub: "sub" },
      "sep", { v: "x", label: "Delete", danger: true, icon: "trash-2", tile: "crimson" }], (v) => {
      picks.push(["second", v, typeof v]);
      openMenu(document.getElementById("a1"), items(1), () => {});
    });
    window.picks = picks;
    return {
      menus: document.querySelectorAll("#layer .menu").length, scrims: document.querySelectorAll("#layer .scrim").length,
      focused: [document.activeElement.dataset.v, document.activeElement.getAttribute("aria-checked")],
      roles: Array.from(document.querySelectorAll("#layer .menu > *")).map((e) => e.getAttribute("role")),
      tile: !!document.querySelector('#layer .menu .tile[data-hue="crimson"]'),
      danger: document.querySelector('#layer [data-v="x"]').classList.contains("is-danger"),
    };
  });
  assert.deepEqual(r, { menus: 1, scrims: 1, focused: ["4", "true"], roles: ["presentation", "menuitemradio", "separator", "menuitemradio"],
    tile: true, danger: true });
  await p.page.click('#layer [data-v="4"]');
  assert.deepEqual(await p.eval(() => [window.picks, document.querySelectorAll("#layer .menu").length,
    document.activeElement.dataset.v]), [[["second", "4", "string"]], 1, "0"]);
  // Closing returns the focus to the anchor; the scrim and Escape close too.
  await p.page.keyboard.press("Escape");
  assert.deepEqual(await p.eval(() => [document.querySelectorAll("#layer .menu, #layer .scrim").length, document.activeElement.id]),
    [0, "a1"]);
  await p.eval(() => openPopover(document.getElementById("a2"), [h("p", { text: "Hello" }), h("button", { type: "button", text: "Go" })],
    { cls: "pop", width: 248 }));
  assert.deepEqual(await p.eval(() => {
    const m = document.querySelector("#layer .menu.pop");
    return [m.style.width, document.activeElement.textContent];
  }), ["248px", "Go"]);
  await p.page.mouse.click(20, 690);
  assert.deepEqual(await p.eval(() => [document.querySelectorAll("#layer .menu").length, document.activeElement.id]), [0, "a2"]);
  // An anchor gone from the page keeps the focus where it is.
  await p.eval(() => {
    openMenu(document.getElementById("a2"), [{ v: 1, label: "One" }], () => {});
    document.getElementById("a2").remove();
    closeMenu();
  });
  assert.equal(await p.eval(() => document.querySelectorAll("#layer .menu").length), 0);
});

test("toasts stack and each leaves about 3.2 s after it appeared", async (t) => {
  // Signed out: entering the app would add a welcome toast of its own.
  const p = await pages.open(t, { clock: true });
  const present = () => p.eval(() => Array.from(document.querySelectorAll("#toasts .toast")).map((e) =>
    [e.textContent, e.classList.contains("is-leaving")]));
  await p.eval(() => toast("Saved"));
  await p.tick(500);
  await p.eval(() => toast(["Sent ", { b: "Kick.wav" }, " to your DAW"], "circle-check"));
  assert.deepEqual(await present(), [["Saved", false], ["Sent Kick.wav to your DAW", false]]);
  assert.deepEqual(await p.eval(() => [document.querySelector("#toasts .toast:last-child b").textContent,
    document.querySelector("#toasts .toast:last-child use").getAttribute("href")]), ["Kick.wav", "#i-circle-check"]);
  await p.tick(2399);
  assert.deepEqual(await present(), [["Saved", false], ["Sent Kick.wav to your DAW", false]]);
  await p.tick(1);
  assert.deepEqual(await present(), [["Saved", true], ["Sent Kick.wav to your DAW", false]]);
  await p.tick(260);
  assert.deepEqual(await present(), [["Sent Kick.wav to your DAW", false]]);
  await p.tick(500);
  assert.deepEqual(await present(), []);
});

async function withRail(p) {
  await p.eval(() => {
    fill(document.getElementById("rail"), h("div", { class: "track-card", style: { margin: "40px 16px", height: "160px" } },
      h("button", { type: "button", dataset: { act: "capture" }, style: { marginTop: "100px" }, text: "Capture" })));
    ACTIONS.capture = () => hideCoach();
  });
}

test("the coach mark: placed at the Capture button, shown once, kept away by any hiding action", async (t) => {
  // The fake clock holds back the mark that entering the app schedules.
  const unseen = (natives = {}) => appPage(t, { clock: true, natives: { settings_get: { ...SETTINGS, coachSeen: false }, ...natives } });
  const p = await unseen();
  await withRail(p);
  const pos = await p.eval(() => {
    showCoach();
    showCoach();
    const c = document.querySelector("#layer .coach");
    const card = document.querySelector("#rail .track-card").getBoundingClientRect();
    const r = c.getBoundingClientRect();
    return { count: document.querySelectorAll(".coach").length, role: c.getAttribute("role"), label: c.getAttribute("aria-label"),
      text: c.querySelector("p").textContent, bold: c.querySelector("b").textContent,
      dx: r.left - card.left, dw: r.width - card.width, dy: r.top - card.bottom };
  });
  assert.deepEqual({ ...pos, dx: Math.round(pos.dx), dw: Math.round(pos.dw), dy: Math.round(pos.dy) }, {
    count: 1, role: "dialog", label: "Tip", bold: "Capture", dx: 0, dw: 0, dy: 10,
    text: "Hit Capture, then press play in your DAW. Orquilo records this track from the next bar and reads its key — then use it in any tool, or tag it in Quillmate.",
  });
  await p.page.click("text=Got it");
  assert.deepEqual(p.callsOf("settings_set").map((c) => c.params), [[{ coachSeen: true }]]);
  await p.eval(() => { showCoach(); hideCoach(); });
  assert.equal(await p.eval(() => document.querySelectorAll(".coach").length), 0);
  assert.equal(p.callsOf("settings_set").length, 1, "marked seen once");

  // A hiding action before the mark appears keeps it away; so does the setting.
  const rows = [
    ["Escape first", async (q) => q.page.keyboard.press("Escape"), {}],
    ["Capture first", async (q) => q.page.click('#rail [data-act="capture"]'), {}],
    ["seen before", async () => {}, { settings_get: { coachSeen: true } }],
  ];
  for (const [what, act, natives] of rows) {
    const q = await unseen(natives);
    await withRail(q);
    await act(q);
    await q.eval(() => showCoach());
    assert.equal(await q.eval(() => document.querySelectorAll(".coach").length), 0, what);
  }
  // Sign-out removes it without marking it seen; no Capture button, no mark.
  const q = await unseen();
  await withRail(q);
  await q.eval(() => { showCoach(); removeCoach(); });
  assert.deepEqual(await q.eval(() => [document.querySelectorAll(".coach").length, state.coachSeen]), [0, false]);
  await q.eval(() => { fill(document.getElementById("rail")); showCoach(); });
  assert.equal(await q.eval(() => document.querySelectorAll(".coach").length), 0);
});

test("the asset picker: session first, then up to 7 library items, then a file; it waits for a running load", async (t) => {
  const p = await appPage(t, { clock: true });
  await p.eval(() => {
    const add = (r) => decorate(addAsset(r)).id;
    state.session = [add({ id: "c1", name: "Vox take", kind: "audio", source: "capture", bars: 4 }),
      add({ id: "m1", name: "Chords", kind: "midi", source: "file" }),
      add({ id: "s1", name: "Stems", kind: "stems", source: "ai", stems: [] })];
    state.library = ["c1", ...Array.from({ length: 9 }, (_, i) => add({ id: `f-${i}`, name: `Lib ${i}`, kind: "audio", src: "Upload", dur: 60 + i }))];
    state.libDone = true;
    state.libLoading = true;
    window.picked = [];
    pickFiles = async () => ["new1"];
    window.opened = pickAsset(document.getElementById("hdrAccount"), "audio", "s1", (ids) => window.picked.push(ids),
      { sort: (a, b) => b.dur - a.dur });
  });
  await p.tick(149);
  assert.equal(await p.eval(() => document.querySelectorAll("#layer .menu").length), 0, "waits for the load");
  await p.eval(() => { state.libLoading = false; });
  await p.tick(150);
  await p.eval(() => window.opened);
  const menu = await p.eval(() => Array.from(document.querySelectorAll("#layer .menu > *")).map((e) =>
    [e.getAttribute("role"), e.dataset.v || null, e.textContent, e.getAttribute("aria-checked")]));
  assert.deepEqual(menu, [
    ["presentation", null, "In this session", null],
    ["menuitemradio", "a:c1", "Vox takeCaptured · 4 bars", "false"],
    ["menuitemradio", "a:s1", "StemsOrquilo", "true"],
    ["presentation", null, "Library", null],
    ...[8, 7, 6, 5, 4, 3, 2].map((i) => ["menuitemradio", `a:f-${i}`, `Lib ${i}Upload · 1:0${i}`, "false"]),
    ["separator", null, "", null],
    ["menuitemradio", "file", "Choose a file…", "false"],
  ]);
  await p.page.click('#layer [data-v="a:f-3"]');
  await p.eval(() => pickAsset(document.getElementById("hdrAccount"), "midi", null, (ids) => window.picked.push(ids)));
  await p.page.click('#layer [data-v="file"]');
  await p.settle();
  assert.deepEqual(await p.eval(() => window.picked), [["f-3"], ["new1"]]);

  // An empty library that is not complete is loaded first, once.
  const q = await appPage(t);
  await q.eval(() => {
    window.loads = 0;
    loadLibraryPage = async () => { window.loads++; state.library = [decorate(addAsset({ id: "f-x", name: "Loaded", kind: "audio" })).id]; };
    return pickAsset(document.getElementById("hdrAccount"), "audio", null, () => {});
  });
  assert.deepEqual(await q.eval(() => [window.loads, document.querySelector('#layer [data-v="a:f-x"]').textContent]), [1, "Loaded"]);
});

test("the picker gives up waiting for a load after 15 s and opens with what there is", async (t) => {
  const p = await appPage(t, { clock: true });
  await p.eval(() => {
    state.libLoading = true;
    window.opened = false;
    pickAsset(document.getElementById("hdrAccount"), "audio", null, () => {}).then(() => { window.opened = true; });
  });
  await p.tick(14999);
  assert.equal(await p.eval(() => window.opened), false);
  await p.tick(150);
  assert.deepEqual(await p.eval(() => [window.opened, Array.from(document.querySelectorAll("#layer .menu-label")).map((e) => e.textContent)]),
    [true, ["Choose a file…"]]);
});

test("clicks run the nearest action inside the root; drags swallow clicks; the page's own actions", async (t) => {
  const p = await appPage(t, { clock: true });
  await p.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: pages.origin });
  await p.eval(() => {
    window.acts = [];
    ACTIONS.probe = (el, e) => window.acts.push([el.dataset.id, e.type]);
    const view = document.getElementById("viewSounds");
    view.append(
      h("div", { id: "probe", dataset: { act: "probe", id: "p1" } }, h("span", { id: "inner", text: "inner" })),
      h("span", { id: "plain", text: "plain" }),
      h("span", { id: "unknown", dataset: { act: "nothing-here" }, text: "unknown" }),
      h("p", { id: "clamped", class: "is-clamped", dataset: { act: "unclamp" }, text: "long text" }),
      h("button", { type: "button", id: "copy", dataset: { act: "copy-text", body: "to copy é" }, text: "copy" }),
      h("button", { type: "button", id: "web", dataset: { act: "open-web", url: "https://orquilo.com/help" }, text: "web" }),
      h("button", { type: "button", id: "webBad", dataset: { act: "open-web", url: "javascript:alert(1)" }, text: "bad" }));
    document.body.appendChild(h("div", { id: "outside", dataset: { act: "probe", id: "out" }, text: "outside" }));
  });
  await p.page.click("#inner");
  await p.page.click("#plain");
  await p.page.click("#unknown");
  await p.page.click("#outside");
  assert.deepEqual(await p.eval(() => window.acts), [["p1", "click"]]);
  await p.page.click("#clamped");
  assert.deepEqual(await p.eval(() => { const c = document.getElementById("clamped"); return [c.className, c.hasAttribute("data-act")]; }), ["", false]);
  await p.page.click("#copy");
  assert.equal(await p.eval(() => navigator.clipboard.readText()), "to copy é");
  await p.page.click("#web");
  await p.page.click("#webBad");
  assert.deepEqual(p.callsOf("openExternal").map((c) => c.params), [["https://orquilo.com/help"]]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#toasts .toast")).map((e) => e.textContent)),
    ["Copied", "Opened in your browser"]);
  // The release of a drag is not a click, during the drag and 400 ms after it.
  await p.eval(() => { window.acts = []; dragGuard.active = true; });
  await p.page.click("#inner");
  await p.eval(() => { dragGuard.active = false; dragGuard.endedAt = Date.now(); });
  await p.tick(399);
  await p.page.click("#inner");
  await p.tick(1);
  await p.page.click("#inner");
  assert.deepEqual(await p.eval(() => window.acts), [["p1", "click"]]);
});

test("copying falls back to the copy command when the clipboard refuses", async (t) => {
  const p = await appPage(t);
  const got = await p.eval(async () => {
    const copied = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
    document.execCommand = (cmd) => { copied.push([cmd, document.activeElement.value]); return true; };
    await copyText("line one\nline two");
    return [copied, document.querySelectorAll("textarea.copy-area").length];
  });
  assert.deepEqual(got, [[["copy", "line one\nline two"]], 0]);
});

test("typing and forms reach their routes", async (t) => {
  const p = await appPage(t);
  await p.eval(() => {
    window.typed = [];
    INPUTS.soundSearch = (el) => window.typed.push(["search", el.value]);
    INPUTS.toolField = (el) => window.typed.push(["field", el.dataset.toolField, el.value]);
    FORMS.loginForm = (form) => window.typed.push(["submit", form.id]);
    document.getElementById("viewSounds").append(h("input", { id: "soundSearch", "aria-label": "Search" }),
      h("input", { id: "other", "aria-label": "Other" }), h("input", { dataset: { toolField: "prompt" }, "aria-label": "Prompt" }),
      h("form", { id: "loginForm" }, h("button", { id: "send", text: "Send" })));
  });
  await p.page.fill("#soundSearch", "kick");
  await p.page.fill("#other", "ignored");
  await p.page.fill("[data-tool-field]", "a song");
  await p.page.click("#send");
  assert.deepEqual(await p.eval(() => [window.typed, location.pathname]),
    [[["search", "kick"], ["field", "prompt", "a song"], ["submit", "loginForm"]], "/index.html"]);
});

test("the keyboard table", async (t) => {
  const p = await appPage(t);
  await p.eval(() => {
    window.did = [];
    moveSel = (d) => window.did.push(["move", d]);
    togglePlay = (id) => window.did.push(["play", id]);
    ENTER_KEYS.prompt = () => window.did.push(["send"]);
    ENTER_KEYS.soundSearch = () => window.did.push(["generate"]);
    ACTIONS.card = () => window.did.push(["card"]);
    ACTIONS.btn = () => window.did.push(["button"]);
    // The table's own fields stand in for the views' (same ids).
    for (const v of document.querySelectorAll("section.view")) v.replaceChildren();
    window.addEventListener("keydown", (e) => window.did.push(["prevented", e.key, e.defaultPrevented]));
    document.getElementById("viewSounds").append(h("div", { id: "card", role: "button", tabindex: 0, dataset: { act: "card" }, text: "card" }),
      h("button", { type: "button", id: "btn", dataset: { act: "btn" }, text: "btn" }),
      h("textarea", { id: "prompt", "aria-label": "Prompt" }), h("input", { id: "soundSearch", "aria-label": "Search" }));
  });
  const run = async (focus, key, setup) => {
    await p.eval(([f, s]) => {
      window.did = [];
      if (s) eval(s);
      if (f) document.getElementById(f).focus();
      else document.activeElement.blur();
    }, [focus, setup]);
    await p.page.keyboard.press(key);
    return p.eval(() => window.did.filter((d) => d[0] !== "prevented" || d[2]).map((d) => d.join(" ")));
  };
  const rows = [
    // [focus, key, setup, what happens (prevented keys appear as "prevented <key> true")]
    [null, "Escape", null, []],
    [null, "Escape", "openMenu(document.getElementById('hdrAccount'), [{v: 1, label: 'x'}], () => {})", ["prevented Escape true"]],
    ["card", "Enter", null, ["card", "prevented Enter true"]],
    ["card", " ", null, ["card", "prevented   true"]],
    ["btn", "Enter", null, ["button"]],
    ["prompt", "Enter", null, ["send", "prevented Enter true"]],
    ["prompt", "Shift+Enter", null, []],
    ["soundSearch", "Enter", null, ["generate", "prevented Enter true"]],
    ["prompt", " ", "state.sel = 'a1'", []],
    [null, "ArrowDown", "setTab('sounds')", ["move 1", "prevented ArrowDown true"]],
    [null, "ArrowUp", "setTab('library')", ["move -1", "prevented ArrowUp true"]],
    [null, "ArrowDown", "setTab('tools')", []],
    [null, "ArrowDown", "setTab('sounds'); openMenu(document.getElementById('hdrAccount'), [{v: 1, label: 'x'}], () => {})", []],
    [null, " ", "closeMenu(); state.sel = 'a1'", ["play a1", "prevented   true"]],
    ["btn", " ", "state.sel = 'a1'", ["button"]],
    [null, " ", "state.sel = null", []],
    [null, "ArrowDown", "state.screen = 'login'", []],
  ];
  for (const [focus, key, setup, want] of rows) {
    assert.deepEqual(await run(focus, key, setup), want, `${focus} ${key} ${setup}`);
  }
  assert.equal(await p.eval(() => document.getElementById("prompt").value), "\n ");
  assert.equal(await p.eval(() => state.coachSeen), true, "Escape hides the coach mark");
});

test("keys typed while an input method composes are ignored", async (t) => {
  const p = await appPage(t);
  const did = await p.eval(() => {
    const did = [];
    ENTER_KEYS.prompt = () => did.push("send");
    for (const v of document.querySelectorAll("section.view")) v.replaceChildren();
    document.getElementById("viewSounds").append(h("textarea", { id: "prompt", "aria-label": "Prompt" }));
    const el = document.getElementById("prompt");
    el.focus();
    el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true }));
    el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, bubbles: true }));
    el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    return did;
  });
  assert.deepEqual(did, ["send"]);
});

test("a page shown again reads the sign-in state and the host context afresh", async (t) => {
  const p = await appPage(t);
  await p.eval(() => {
    window.heard = [];
    OQHost.on("auth", (s) => window.heard.push(["auth", s.state]));
    OQHost.on("context", (c) => window.heard.push(["context", c.host]));
  });
  p.natives.auth_state = SIGNED_OUT;
  p.natives.host_getContext = { ...CONTEXT, host: "Reaper" };
  p.takeCalls();
  await p.eval(() => document.dispatchEvent(new Event("visibilitychange")));
  await p.until(async () => (await p.eval(() => window.heard.length)) === 2, "both read");
  // (The sign-out that follows stops previews and saves; only the reads count here.)
  const reads = p.takeCalls().map((c) => c.name).filter((n) => n === "auth_state" || n === "host_getContext");
  assert.deepEqual(reads.sort(), ["auth_state", "host_getContext"]);
  assert.deepEqual((await p.eval(() => window.heard)).sort(), [["auth", "signed-out"], ["context", "Reaper"]]);
  assert.equal(await p.eval(() => state.screen), "login");
});
