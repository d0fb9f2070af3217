// The page shell: the document's skeleton and policy, the start state,
// tabs, the display helpers, deterministic drawings, the header,
// accessibility, and pictures of the shell at each window scale.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { CONTEXT, SIGNED_IN, assistantWebOut, assistantPages } from "../support/assistant_page.mjs";
import { seriousViolations } from "../support/axe.mjs";
import { test } from "../support/page_test.mjs";
import { artefactsDir } from "../support/paths.mjs";

const pages = assistantPages();

const ICONS = fs.readFileSync(path.join(import.meta.dirname, "../../../assistant/web/icons/names.txt"), "utf8")
  .split("\n").filter((l) => !l.startsWith("#")).join(" ").split(/\s+/).filter(Boolean);

test("the document: its policy, skeleton in order, scripts in order and the icon sprite", async (t) => {
  const p = await pages.open(t);
  const doc = await p.eval(() => {
    const r = document.getElementById("oq-plugin");
    const kids = (el) => Array.from(el.children).map((c) => c.id || `${c.tagName.toLowerCase()}.${c.className}`);
    return {
      title: document.title, lang: document.documentElement.lang, charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]').content,
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      root: [r.className, r.getAttribute("tabindex"), r.dataset.screen],
      top: kids(r), header: kids(r.querySelector("header")), app: kids(document.getElementById("app")),
      views: Array.from(document.querySelectorAll("main section.view")).map((v) => [v.dataset.view, v.id]),
      toasts: [document.getElementById("toasts").parentElement.id, document.getElementById("toasts").getAttribute("aria-live")],
      ghostOutside: !r.contains(document.getElementById("dragGhost")) && !!document.getElementById("dragGhost"),
      tablist: document.getElementById("tabs").getAttribute("role"),
      rail: document.getElementById("rail").getAttribute("aria-label"),
      scripts: Array.from(document.scripts).map((s) => s.getAttribute("src")),
      symbols: Array.from(document.querySelectorAll("svg.sprite symbol")).map((s) => [s.id, s.getAttribute("viewBox"),
        s.children.length > 0]),
      brand: [document.querySelector(".brand img").getAttribute("src"), document.querySelector(".brand img").width,
        document.querySelector(".brand").textContent.trim()],
    };
  });
  assert.equal(doc.title, "Orquilo");
  assert.equal(doc.lang, "en");
  assert.equal(doc.charset, "UTF-8");
  assert.equal(doc.viewport, "width=device-width");
  assert.equal(doc.csp, "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; media-src 'self' blob: https:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
  assert.deepEqual(doc.root, ["oq", "-1", "login"]);
  assert.deepEqual(doc.top, ["header.hdr", "login", "app", "layer"]);
  assert.deepEqual(doc.header, ["div.brand", "tabs", "hdrRight", "hdrLogin"]);
  assert.deepEqual(doc.app, ["rail", "main.main", "player"]);
  assert.deepEqual(doc.views, [["agent", "viewAgent"], ["sounds", "viewSounds"], ["kindra", "viewKindra"],
    ["tools", "viewTools"], ["library", "viewLibrary"], ["plugins", "viewPlugins"]]);
  assert.deepEqual(doc.toasts, ["layer", "polite"]);
  assert.ok(doc.ghostOutside);
  assert.equal(doc.tablist, "tablist");
  assert.equal(doc.rail, "From your DAW");
  assert.deepEqual(doc.scripts, ["oq-host.js", "oq-api.js", "oq-orb.js", "oq-faceplate.classic.js", "app.js",
    "app-backend.js", "app-generate.js", "main.js"]);
  assert.equal(ICONS.length, 127);
  assert.deepEqual(doc.symbols, ICONS.map((n) => [`i-${n}`, "0 0 24 24", true]));
  assert.deepEqual(doc.brand, ["logo-mark.png", 26, "Orquilo"]);
  // Every file the page names is one of the fifteen, served from the page's origin.
  for (const f of [...doc.scripts, "app.css", "manrope.woff2", "instrument-serif.woff2", "instrument-serif-italic.woff2",
    "logo-full.png", "logo-mark.png"]) assert.ok(fs.existsSync(path.join(assistantWebOut, f)), f);
  // The faceplate script is there to draw packages' faceplates.
  assert.equal(await p.eval(() => typeof OQFaceplate), "object");
});

test("the assets: fonts load from the page's own files, logos have their sizes", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  const fonts = await p.eval(async () => {
    await document.fonts.ready;
    const out = [];
    for (const font of ['500 13px "Manrope"', '400 20px "Instrument Serif"', 'italic 400 20px "Instrument Serif"']) {
      const faces = await document.fonts.load(font, "Orquilo");
      out.push(faces.length > 0 && faces.every((f) => f.status === "loaded"));
    }
    return out;
  });
  assert.deepEqual(fonts, [true, true, true]);
  for (const [file, w, hgt] of [["logo-full.png", 640, 145], ["logo-mark.png", 128, 128]]) {
    const png = fs.readFileSync(path.join(assistantWebOut, file));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [w, hgt], file);
  }
  for (const licence of ["manrope.woff2.LICENSE.txt", "instrument-serif.woff2.LICENSE.txt", "icons.LICENSE.txt"]) {
    assert.match(fs.readFileSync(path.join(assistantWebOut, licence), "utf8"), /License|LICENSE/, licence);
  }
});

test("the page state starts with its documented values", async (t) => {
  const p = await pages.open(t, { outside: true });
  const s = await p.eval(() => ({ ...state, liked: [...state.liked], kindraSaved: [...state.kindraSaved] }));
  const want = {
    screen: "login", login: { step: "choose", error: "", code: "", email: "", url: "", provider: null }, user: null,
    manualTempo: null, modeVideo: false, key: null, keyState: "none",
    capture: { state: "idle", bars: 4, seconds: 10, done: 0 }, araOn: false, session: [], sounds: [], kit: [],
    soundsType: "all", query: "", linkKey: true, linkTempo: true, filters: { inst: null, genre: null, mood: null },
    sort: "Best fit", soundKindra: null, sync: true, semis: 0, format: "WAV", liked: [], thread: [], attachments: [],
    agentMode: "Standard", model: "v7", chatTitle: "New chat", toolsSeg: "tools", libFilter: "all", library: [],
    kindraFilter: "all", kindraView: null, kindraSaved: [],
    train: { type: "voice", recs: [], name: "", consent: false, share: "me", captureInto: false },
    uiScale: 1, coachSeen: false, offline: false, projectId: null, localSessionId: null, sessionName: "", tab: "sounds",
  };
  for (const [k, v] of Object.entries(want)) assert.deepEqual(s[k], v, k);
  assert.deepEqual(s.ctx, {
    host: "Detecting host…", format: "", sampleRate: 48000, channels: "Stereo", tempo: 120, hasTempo: false,
    sig: [4, 4], playing: false, pos: "1.1.1", loop: null, track: { name: "This track", color: "#93d3fb", known: false },
    araSupported: false, videoHost: false,
  });
  const tables = await p.eval(() => [TABS.map((x) => [x.key, x.label]), NOTE, STEM_COLORS, Object.keys(INSTR).length,
    Object.keys(MOD)]);
  assert.deepEqual(tables, [
    [["agent", "Quillmate"], ["library", "Library"], ["tools", "Tools"], ["kindra", "Kindra"], ["sounds", "Sounds"],
      ["plugins", "Plugins"]],
    ["C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B"],
    ["#93d3fb", "#f5b994", "#a79bf8", "#5ed29b", "#f1a2c2", "#ef7a6a"], 15,
    ["audio", "midi", "video", "image", "text", "stems", "report", "model", "plugin"],
  ]);
});

test("tabs: the start tab, one view at a time, no second load, saving on the app screen", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  await p.eval(() => {
    window.counts = { lib: 0, save: 0, tools: 0, kindra: 0, plugins: 0, refresh: 0, attach: 0 };
    loadLibraryPage = () => { window.counts.lib++; state.libLoading = true; return Promise.resolve(); };
    saveSession = () => { window.counts.save++; };
    const wrap = (name, key) => { const f = window[name]; window[name] = (...a) => { window.counts[key]++; return f(...a); }; };
    wrap("renderTools", "tools");
    wrap("renderKindra", "kindra");
    wrap("renderPlugins", "plugins");
    wrap("refreshPluginsIfStale", "refresh");
    wrap("renderAttachments", "attach");
  });
  const shown = () => p.eval(() => [state.tab, Array.from(document.querySelectorAll(".view.is-active")).map((v) => v.id),
    Array.from(document.querySelectorAll('#tabs [aria-selected="true"]')).map((b) => b.dataset.tab)]);
  assert.deepEqual(await shown(), ["sounds", ["viewSounds"], ["sounds"]]);
  await p.eval(() => { setTab("library"); setTab("library"); });
  assert.deepEqual(await shown(), ["library", ["viewLibrary"], ["library"]]);
  assert.deepEqual(await p.eval(() => [window.counts.lib, window.counts.save]), [1, 1]);
  await p.eval(() => setTab("library", true));
  assert.deepEqual(await p.eval(() => [window.counts.lib, window.counts.save]), [1, 2], "a running load is not repeated");
  await p.page.click("#tab-tools");
  await p.page.click("#tab-kindra");
  await p.page.click("#tab-plugins");
  await p.page.click("#tab-agent");
  await p.eval(() => setTab("nowhere"));
  assert.deepEqual(await shown(), ["agent", ["viewAgent"], ["agent"]]);
  assert.deepEqual(await p.eval(() => window.counts), { lib: 1, save: 6, tools: 1, kindra: 1, plugins: 1, refresh: 1, attach: 1 });
});

test("hash is 32-bit FNV-1a over code units and rng is mulberry32 seeded with it", async (t) => {
  const p = await pages.open(t, { outside: true });
  const got = await p.eval(() => [["", "a", "foobar", "é", "😀"].map(hash),
    ["", "a1Kick", "seed"].map((s) => { const r = rng(s); return [r(), r(), r()]; })]);
  assert.deepEqual(got[0], [2166136261, 3826002220, 3214735720, 1812687940, 3409036472]);
  assert.deepEqual(got[1], [
    [0.6112444521859288, 0.4935242917854339, 0.7740248835179955],
    [0.3472473237197846, 0.8582023710478097, 0.7827842247206718],
    [0.9498909888789058, 0.07608804851770401, 0.026259300531819463],
  ]);
});

test("display helpers: names, keys, tempos, lengths and meta lines", async (t) => {
  const p = await pages.open(t, { outside: true });
  const rows = [
    // [expression, expected]
    ["fileName({name: 'Loop.wav', kind: 'audio'})", "Loop.wav"],
    ["(state.format = 'AIFF', fileName({name: 'Loop', kind: 'audio'}))", "Loop.aiff"],
    ["fileName({name: 'Keys', kind: 'midi'})", "Keys.mid"],
    ["fileName({name: 'Clip', kind: 'video'})", "Clip.mp4"],
    ["fileName({name: 'Notes', kind: 'text', ext: 'md'})", "Notes.md"],
    ["fileName({name: 'v1.2 mix', kind: 'audio'})", "v1.2 mix.aiff"],
    ["keyLabel({root: -1, mode: 'maj'})", "B maj"],
    ["keyLabel({root: -1, mode: 'maj'}, true)", "B major"],
    ["keyLabel({root: 15, mode: 'min'}, true)", "E♭ minor"],
    ["keyLabel({root: 6, mode: 'note'})", "G♭"],
    ["keyLabel(null)", "—"],
    ["fmtTempo(120)", "120"],
    ["fmtTempo(123.456)", "123.46"],
    ["fmtTempo(99.5)", "99.5"],
    ["fmtDur(0)", "0:00"],
    ["fmtDur(61.4)", "1:01"],
    ["fmtDur(3599.6)", "60:00"],
    ["titleCase('  hello   big   world ')", "Hello Big World"],
    ["titleCase('a b c d e f g h i j k l m n o p')", "A B C D E F G H I J K L M N "],
    ["stemInst('Lead Vox')", "vocals"],
    ["stemInst('hihat')", "perc"],
    ["stemInst('Drum bus')", "drums"],
    ["stemInst('Chords')", "keys"],
    ["stemInst('other')", "synth"],
    ["lenLabel({type: 'one-shot', bars: 4})", "One-shot"],
    ["lenLabel({bars: 8, dur: 12})", "8 bars"],
    ["lenLabel({dur: 75})", "1:15"],
    ["lenLabel({kind: 'stems', stems: ['a', 'b']})", "2 files"],
    ["lenLabel({})", "—"],
    ["sessionMeta({source: 'capture', kind: 'audio', bars: 4, key: {root: 9, mode: 'min'}})", "Captured · 4 bars · A min"],
    ["sessionMeta({kind: 'video', dur: 30, key: {root: 9, mode: 'min'}})", "Video · 0:30"],
    ["sessionMeta({kind: 'image'})", "Image"],
    ["sessionMeta({source: 'daw', kind: 'audio', dur: 5})", "From DAW · 0:05"],
    ["rowTags({kind: 'stems', stems: [1, 2, 3], genre: 'House'})", "Stems · 3 files · House"],
    ["rowTags({kind: 'midi', inst: 'keys'})", "MIDI · Keys"],
    ["rowTags({kind: 'audio', inst: 'bass', genre: 'Techno'})", "Bass · Techno"],
    ["kindMatches({kind: 'stems'}, 'audio')", true],
    ["kindMatches({kind: 'audio'}, 'stems')", false],
    ["kindMatches(undefined, 'audio')", false],
    ["esc(`<a href=\"x\">'&'</a>`)", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"],
    ["esc(null) + esc(undefined)", ""],
    ["httpsUrl('https://cdn.example/x.png')", "https://cdn.example/x.png"],
    ["httpsUrl('http://cdn.example/x.png')", ""],
    ["httpsUrl('javascript:alert(1)')", ""],
    ["httpsUrl('data:image/png;base64,AAAA')", ""],
    ["httpsUrl('//cdn.example/x')", ""],
    ["pageUrl('logo-mark.png')", "logo-mark.png"],
    ["pageUrl('../x.png')", ""],
  ];
  for (const [expr, want] of rows) assert.deepEqual(await p.eval(expr), want, expr);
});

test("generated sounds follow the session key and tempo; one-shots keep their own tempo", async (t) => {
  const p = await pages.open(t, { outside: true });
  const got = await p.eval(() => {
    const loop = { id: "g1", source: "ai", kind: "audio", type: "loop", key: { root: 5, mode: "min" }, genRoot: 5, bpm: 124, bars: 4 };
    const shot = { id: "g2", source: "ai", kind: "audio", type: "one-shot", key: { root: 5, mode: "min" }, genRoot: 5, bpm: 90 };
    const out = [];
    state.key = { root: 7, mode: "min" };
    state.ctx.tempo = 128;
    out.push(shownKey(loop), metaLine(loop));
    state.linkKey = false;
    out.push(shownKey(loop));
    state.linkKey = true;
    out.push(shownKey({ ...loop, source: "library" }), shownBpm(shot), metaLine(shot));
    state.linkTempo = false;
    out.push(shownBpm(loop));
    state.ctx.tempo = 124.005;
    state.linkTempo = true;
    out.push(shownBpm(loop));
    return out;
  });
  assert.deepEqual(got, [
    { root: 7, mode: "min", moved: true },
    "G min · 128 BPM · 4 bars",
    { root: 5, mode: "min", moved: false },
    { root: 5, mode: "min", moved: false },
    { bpm: 90, moved: false },
    "G min · 90 BPM · One-shot",
    { bpm: 124, moved: false },
    { bpm: 124.005, moved: false },
  ]);
});

test("decoration and asset ids", async (t) => {
  const p = await pages.open(t, { outside: true });
  const got = await p.eval(() => {
    const rows = [
      { kind: "midi" }, { kind: "video" }, { kind: "image" }, { kind: "text" }, { kind: "stems", inst: "drums" },
      { kind: "stems" }, { kind: "kindra", kindraType: "voice" }, { kind: "audio", inst: "bass808" },
      { kind: "audio" }, { kind: "audio", inst: "keys", shape: "pad" },
    ].map((a) => { const d = decorate({ ...a }); return [d.icon, d.hue, d.shape]; });
    const a = addAsset({ name: "Kick" });
    const b = addAsset({ id: "f-9", name: "Old" });
    const c = addAsset({ id: "f-9", name: "New", seed: "s" });
    return [rows, [a.id, a.seed], [b.seed, getA("f-9").name, c.seed], newId("r"), newId()];
  });
  assert.deepEqual(got, [
    [["keyboard-music", "green", "keys"], ["clapperboard", "crimson", undefined], ["image", "copper", undefined],
      ["file-text", "rose", undefined], ["layers", "slate", "drums"], ["layers", "slate", "song"],
      ["kindra", "violet", "vocal"], ["audio-waveform", "indigo", "oneshot"], ["audio-lines", "indigo", "song"],
      ["piano", "violet", "pad"]],
    ["a1", "a1Kick"], ["f-9Old", "New", "s"], "r2", "a3",
  ]);
});

test("waveforms, rolls and art are the same on every draw and after a reload", async (t) => {
  const draw = (p) => p.eval(() => {
    const a = decorate(addAsset({ id: "s1", name: "Bass", kind: "audio", inst: "bass" }));
    const shapes = ["drums", "perc", "bass", "keys", "arp", "lead", "pad", "texture", "vocal", "riser", "oneshot", "song", "x"];
    const values = shapes.map((shape) => waveValues({ id: "w", seed: "w", shape }, 64));
    return {
      wave: waveHTML(a).outerHTML, again: waveHTML(a).outerHTML, n140: waveHTML(a, 140).querySelectorAll("path")[0].getAttribute("d").split("Z").length - 1,
      roll: rollHTML(a).outerHTML, art: artStyle("s1"),
      inRange: values.every((v) => v.length === 64 && v.every((x) => x >= 0.05 && x <= 1)),
      peaks: waveValues({ id: "p", peaks: [0, 0.5, 0.2, 1, 0.01, 0.3] }, 3),
      fewPeaks: waveValues({ id: "p", peaks: [0.5, 0.02] }, 4),
      wf: [waveHTML(a).dataset.wf, waveHTML(a).querySelectorAll("svg").length, waveHTML(a).style.getPropertyValue("--p")],
    };
  });
  const p1 = await pages.open(t, { outside: true });
  const one = await draw(p1);
  const p2 = await pages.open(t, { outside: true });
  const two = await draw(p2);
  assert.deepEqual(one, two);
  assert.equal(one.wave, one.again);
  assert.equal(one.n140, 140);
  assert.ok(one.inRange);
  assert.deepEqual(one.peaks, [0.5, 1, 0.3]);
  assert.deepEqual(one.fewPeaks, [0.5, 0.5, 0.04, 0.04]);
  assert.deepEqual(one.wf, ["s1", 2, "0%"]);
  assert.match(one.art, /^radial-gradient\(.+\), radial-gradient\(.+\), linear-gradient\(135deg, #[0-9a-f]{6}, #050507\)$/);
  assert.match(one.roll, /#5ed29b/);
});

test("the header: tabs, the live pill, the account initial and the host line", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  const read = () => p.eval(() => ({
    tabs: Array.from(document.querySelectorAll("#tabs [role=tab]")).map((b) => b.textContent),
    tempo: document.getElementById("hdrTempo").textContent, sig: document.getElementById("hdrSig").textContent,
    tip: document.getElementById("hdrLive").title, initial: document.getElementById("hdrAccount").textContent,
    login: document.getElementById("hdrLogin").textContent,
  }));
  const h = await read();
  assert.deepEqual(h.tabs, ["Quillmate", "Library", "Tools", "Kindra", "Sounds", "Plugins"]);
  assert.deepEqual([h.tempo, h.sig, h.tip, h.initial], ["124 BPM", "4/4", "Ardour", "A"]);
  assert.equal(h.login, "Ardour · VST3");
  const rows = [
    [{ ...CONTEXT, tempo: null, sig: [7, 8] }, false, "— BPM", "7/8"],
    [{ ...CONTEXT, tempo: null, fps: 24 }, true, "24 fps", "4/4"],
    [{ ...CONTEXT, tempo: null }, true, "Video", "4/4"],
    [{ ...CONTEXT, tempo: 90.5 }, true, "90.5 BPM", "4/4"],
  ];
  for (const [ctx, video, tempo, sig] of rows) {
    await p.eval((v) => { state.modeVideo = v; }, video);
    await p.emit("context", ctx);
    const now = await read();
    assert.deepEqual([now.tempo, now.sig], [tempo, sig], JSON.stringify(ctx));
  }
  const initials = [[{ initial: "z" }, "Z"], [{ name: "bea" }, "B"], [{ email: "cy@x.org" }, "C"], [{}, "O"]];
  for (const [user, want] of initials) {
    await p.eval((u) => { state.user = u; renderHeader(); }, user);
    assert.equal((await read()).initial, want);
  }
  const same = await pages.open(t, { natives: { host_getContext: { ...CONTEXT, host: "Ardour", format: "Ardour" } } });
  assert.equal(await same.eval(() => document.getElementById("hdrLogin").textContent), "Ardour");
});

test("the shell has no serious or critical accessibility violation", async (t) => {
  for (const opts of [{}, { natives: { auth_state: SIGNED_IN } }]) {
    const p = await pages.open(t, opts);
    assert.deepEqual(await seriousViolations(p.page), [], JSON.stringify(opts));
    await p.close();
  }
});

test("pictures of the shell at each window scale, for review", async (t) => {
  const dir = path.join(artefactsDir, "assistant");
  fs.mkdirSync(dir, { recursive: true });
  for (const scale of [0.85, 1, 1.25]) {
    // The plug-in's window grows with its scale.
    const viewport = { width: Math.round(1100 * scale), height: Math.round(720 * scale) };
    const p = await pages.open(t, { viewport, natives: {
      auth_state: SIGNED_IN, settings_get: { uiScale: scale, dragOutFormat: "WAV", previewOutput: "host", coachSeen: false },
    } });
    const box = await p.eval(() => {
      const r = document.getElementById("oq-plugin").getBoundingClientRect();
      const header = document.querySelector(".hdr").getBoundingClientRect();
      const rail = document.getElementById("rail").getBoundingClientRect();
      const player = document.getElementById("player").getBoundingClientRect();
      return { scale: getComputedStyle(document.documentElement).getPropertyValue("--ui-scale").trim(), w: r.width,
        h: r.height, header: header.height, rail: rail.width, player: player.height,
        playerBottom: player.bottom, viewportH: window.innerHeight };
    });
    // The 52 px header, 280 px rail and 62 px player, zoomed with the window.
    assert.equal(box.scale, String(scale));
    assert.ok(Math.abs(box.header - 52 * scale) < 1.5, JSON.stringify(box));
    assert.ok(Math.abs(box.rail - 280 * scale) < 1.5, JSON.stringify(box));
    assert.ok(Math.abs(box.player - 62 * scale) < 1.5, JSON.stringify(box));
    assert.ok(Math.abs(box.playerBottom - box.viewportH) < 1.5, `the player ends at the window's bottom: ${JSON.stringify(box)}`);
    const file = path.join(dir, `shell-${scale}.png`);
    await p.page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 10000);
    await p.close();
  }
  const login = await pages.open(t);
  await login.page.screenshot({ path: path.join(dir, "shell-login.png") });
});
