// The Tools tab against the fake account service: the catalogue bound to a
// registry of the service's operations, search and categories, a tool's
// panel built from its input schema, runTool's checks and wire payload,
// detected keys, and workflows run through the chat.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";
import { artefactsDir } from "../support/paths.mjs";
import { TERMINAL, generations, seenBoxes, texts, toasts } from "../support/assistant_views.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const done = (output) => ({ data: { type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output } });
const failed = (friendlyMessage) => ({ data: { type: TERMINAL, terminalStatus: "GENERATION_STATUS_FAILED",
  error: { code: "X", message: "x", friendlyMessage } } });

// The service's tools as its registry lists them (one row each unless a
// model is given), with the schemas of the tools the tests open.
const OPERATIONS = [
  "generate_music:v5", "generate_music:v7", "sfx_gen", "stem_generate", "extend_music", "similar_music", "generate_singing",
  "generate_lyrics", "generate_image", "generate_video", "convert:video-to-audio-v1", "convert:audio-to-midi-v1",
  "convert:midi-to-audio-v1", "generate_drums", "separate_stems", "replace_section", "remix_song:v5", "remix_song:v7",
  "voice_swap", "voice_to_instrument", "master_audio", "denoise_audio", "time_stretch", "pitch_shift", "make_loop",
  "copyright_check", "ai_detection", "split_sheet", "license_terms", "rights_report", "register_work", "press_release",
  "social_posts", "artist_bio", "playlist_pitch", "promo_clip", "lyric_video", "release_plan", "tour_plan", "booking_email",
  "contract_review", "grant_search", "release_check", "release_metadata", "store_artwork", "canvas_video", "radio_edit",
  "royalty_estimate", "sync_pitch", "merch_design", "fan_offers", "tempo_key:v5", "analyze_song", "mix_feedback",
  "loudness_report", "detect_chords", "transcribe_lyrics", "genre_tags", "kindra_generate", "train_voice", "vocal_clone",
  "train_artist_kindra", "build_plugin:effect-v1", "build_plugin:instrument-v1", "sample_pack", "ask_producer",
  "music_theory", "learn_song", "arrangement_ideas", "lyric_feedback", "practice_plan", "translate_lyrics", "workflow_list",
  "name_song",
];

const REMIX_SCHEMA = {
  required: ["song", "prompt"],
  properties: {
    song: { type: "string", title: "Song", "x-oq-file-input": { kind: "audio", max_bytes: 10485760, max_duration_sec: 300 } },
    reference: { type: "string", "x-oq-file-input": { kind: "audio" } },
    prompt: { type: "string", maxLength: 500, description: HOSTILE[0] },
    negative: { type: "string", maxLength: 300 },
    mode: { enum: ["soft", "hard_edge", "wild"] },
    genre: { enum: ["pop", "rock", "jazz", "funk", "soul", "metal"], default: "pop" },
    instrumental: { type: "boolean", default: false },
    versions: { type: "integer", minimum: 1, maximum: 2 },
    strength: { type: "number", minimum: 0, maximum: 1, default: 0.5 },
    tags: { type: "array", items: { type: "string" }, description: HOSTILE[1] },
    moods: { type: "array", items: { enum: ["dark", "bright"] } },
    bpm: { type: "integer" },
    seed: { type: "integer", default: 7 },
    user_id: { type: "string" },
  },
};
const SCHEMAS = {
  "remix_song:v7": REMIX_SCHEMA,
  "remix_song:v5": { properties: { song: { type: "string", "x-oq-file-input": { kind: "audio" } } } },
  "separate_stems": { required: ["audio"], properties: { audio: { type: "string", "x-oq-file-input": { kind: "audio" } } } },
  "tempo_key:v5": { properties: { song: { type: "string", "x-oq-file-input": { kind: "audio" } } } },
  "generate_lyrics": { required: ["topic"], properties: { topic: { type: "string", maxLength: 400 } } },
  "sample_pack": { properties: { takes: { type: "integer" } } },
};

function registryRows(modelOverride = {}) {
  return OPERATIONS.map((entry) => {
    const [operation, model = "v1"] = entry.split(":");
    return { id: `${operation}-${model}`, operation, name: operation, model: modelOverride[entry] || model,
      inputSchemaJson: JSON.stringify(SCHEMAS[entry] || { properties: { prompt: { type: "string" } } }) };
  });
}

// A signed-in page on the Tools tab with the registry, the project and
// generation routed; generations get "task-1", "task-2", ...
async function toolsPage(t, { rows = registryRows(), natives = {}, ...opts } = {}) {
  const p = await pages.open(t, { ...opts, natives: { auth_state: SIGNED_IN, ...natives } });
  let tasks = 0;
  p.route("GET /api/v2/tools", { status: 200, body: { tools: rows } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Ardour · Vox" } } });
  p.route("POST /api/generation", () => ({ status: 200, body: { taskId: `task-${++tasks}` } }));
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}` } }));
  await p.eval(() => setTab("tools"));
  return p;
}


test("the catalogue: 77 cards in ten categories, every one binding to the registry or opening on the web", async (t) => {
  const p = await toolsPage(t);
  await p.eval(() => registry());
  const r = await p.eval(() => ({
    count: TOOLS.length,
    cats: CATEGORIES.map((c) => [c.id, TOOLS.filter((x) => x.cat === c.id).length > 0]),
    unique: new Set(TOOLS.map((c) => c.id)).size,
    unbound: TOOLS.filter((c) => !c.webOnly && !bindCard(c)).map((c) => c.id),
    webBound: TOOLS.filter((c) => c.webOnly && bindCard(c)).map((c) => c.id),
    unknownMods: TOOLS.filter((c) => [...c.in, ...c.out].some((m) => !MOD[m])).map((c) => c.id),
    roles: Object.fromEntries(Object.entries(TOOL_ROLE).map(([role, id]) => {
      const b = bindCard(toolById(id));
      return [role, b && `${b.operation}/${b.rows.map((x) => x.model).join(",")}`];
    })),
    filtered: TOOLS.filter((c) => c.modelFilter).map((c) => [c.id, bindCard(c).rows.map((x) => x.model)]),
  }));
  assert.equal(r.count, 77);
  assert.equal(r.unique, 77);
  assert.ok(r.cats.every(([, any]) => any), JSON.stringify(r.cats));
  assert.deepEqual([r.unbound, r.webBound, r.unknownMods], [[], [], []]);
  assert.deepEqual(r.roles, {
    stems: "separate_stems/v1", reimagine: "replace_section/v1", midi: "convert/audio-to-midi-v1", key: "tempo_key/v5",
    tempo: "tempo_key/v5", kindra: "kindra_generate/v1", "train:voice": "train_voice/v1", "train:clone": "vocal_clone/v1",
    "train:instrument": "train_voice/v1", "train:artist": "train_artist_kindra/v1", "build:effect": "build_plugin/effect-v1",
    "build:instrument": "build_plugin/instrument-v1",
  });
  assert.deepEqual(r.filtered, [["video-to-audio", ["video-to-audio-v1"]], ["audio-to-midi", ["audio-to-midi-v1"]],
    ["midi-to-audio", ["midi-to-audio-v1"]], ["build-effect", ["effect-v1"]], ["build-instrument", ["instrument-v1"]]]);

  // The grid: the hero, the sections in category order, then search.
  assert.deepEqual(await texts(p, "#viewTools .tool-cat-title"), ["Create", "Edit", "Own", "Promote", "Act", "Distribute", "Earn", "Analyze",
    "Build & Train", "Assist & Learn"]);
  assert.equal((await texts(p, ".tool-card")).length, 77);
  assert.deepEqual(await texts(p, ".tools-hero .btn"), ["Open Quillmate"]);
  assert.equal(await p.eval(() => document.querySelector('.tool-card[data-tool="stem-splitter"]').dataset.drop), "tool");
  const search = async (text) => {
    await p.page.fill("#toolSearch", text);
    await p.settle();
    return p.eval(() => Array.from(document.querySelectorAll(".tool-card"), (e) => e.dataset.tool));
  };
  assert.deepEqual(await search("HUMMED"), ["voice-to-instrument"], "a word of the description only");
  assert.deepEqual(await search("stem"), ["add-stem", "stem-splitter"]);
  assert.equal(await p.eval(() => document.activeElement.id), "toolSearch", "typing keeps the field");
  assert.deepEqual(await search("zzz"), []);
  assert.deepEqual(await texts(p, "#viewTools .tools-none p, #viewTools .tools-none button"), ["No tool matches “zzz”.", "Ask Quillmate instead"]);
  assert.equal(await p.eval(() => document.querySelector(".tools-hero")), null);
  await search("");
  await p.page.click('[data-act="cat-jump"][data-cat="assist"]');
  await p.until(() => p.eval(() => document.querySelector('.tool-cat[data-cat="assist"]').getBoundingClientRect().top < 400),
    "the category scrolled into view");

  // Cards that open elsewhere, and unknown ones.
  await p.eval(() => { window.trained = []; globalThis.openKindraTrain = (type, id) => window.trained.push([type, id || null]); });
  await p.eval(() => { openTool("train-artist", "x"); openTool("instant-clone"); openTool("nope"); });
  assert.deepEqual(await p.eval(() => [window.trained, state.toolOpen, state.tab]), [[["artist", "x"], ["clone", null]], null, "tools"]);
  await p.eval(() => openTool("kindra"));
  assert.equal(await p.eval(() => state.tab), "kindra");

  // A web-only card points to its page on the website.
  await p.eval(() => openTool("press-kit"));
  await p.settle();
  assert.deepEqual(await texts(p, "#tpIn p, #tpIn button"), [
    "This tool has its own editor on the web. Your session items are in your library there.", "Open Press Kit"]);
  assert.equal(await p.eval(() => document.querySelector('#tpIn [data-act="open-web"]').dataset.url),
    "https://orquilo.com/home?panels=tools&tool=epk");

  await fs.promises.mkdir(path.join(artefactsDir, "assistant"), { recursive: true });
  await p.eval(() => { state.toolOpen = null; renderTools(); });
  await p.page.screenshot({ path: path.join(artefactsDir, "assistant", "tools-grid.png") });
});

// A session with a capture, a MIDI file and a big file, and the remix card open.
async function remixPage(t, opts) {
  const p = await toolsPage(t, opts);
  await p.eval(() => {
    const add = (r) => decorate(addAsset(r));
    // The clips' keys were read before, so their uploads here start no key
    // detection of their own (the rail's, after a first upload).
    add({ id: "cap", name: "Vox — capture 3", kind: "audio", path: "/s/captures/cap3.wav", source: "capture", dur: 12, size: 2000,
      keyChecked: true });
    add({ id: "mid", name: "Keys", kind: "midi", path: "/s/keys.mid", source: "file" });
    add({ id: "big", name: "Long Take", kind: "audio", path: "/s/long.wav", source: "file", dur: 400, size: 1000, keyChecked: true });
    state.session = ["mid", "cap", "big"];
  });
  return p;
}

const MODEL = `${HOSTILE[2]}-v7`;

test("the panel: fields from the schema, slots filled from the session, the model menu; outside text as text", async (t) => {
  const p = await remixPage(t, { rows: registryRows({ "remix_song:v7": MODEL }) });
  await p.eval(() => openTool("remix", "mid"));
  await p.until(() => p.eval(() => !!document.querySelector("#tpIn .tp-run")), "the form");
  const r = await p.eval(() => {
    const q = (s) => Array.from(document.querySelectorAll(s));
    return {
      model: q('#tpIn [data-act="tool-version"]').map((e) => e.textContent),
      slots: q("#tpIn .field").filter((f) => f.querySelector("[data-drop]")).map((f) => f.textContent),
      slotData: q('#tpIn [data-drop="tool-slot"]').map((e) => [e.dataset.tool, e.dataset.field, e.dataset.mod]),
      areas: q("#tpIn textarea").map((e) => [e.dataset.toolField, e.maxLength, e.placeholder, e.closest(".field").querySelector(".field-note").textContent]),
      options: q("#tpIn .opt-row").map((e) => e.textContent),
      number: q('#tpIn input[type="number"]').map((e) => [e.dataset.toolField, e.min, e.max, e.step, e.placeholder]),
      text: q('#tpIn input[type="text"]').map((e) => [e.dataset.toolField, e.placeholder]),
      run: q("#tpIn .tp-go").map((e) => e.textContent),
      out: q("#tpOut").map((e) => e.textContent),
    };
  });
  assert.deepEqual(r.model, [MODEL]);
  // The MIDI offer fits no audio slot; the capture is the first audio item.
  assert.deepEqual(r.slots, ["SongUp to 10 MB, 5:00Vox — capture 3Captured · 0:12Change", "ReferenceOptionalVox — capture 3Captured · 0:12Change"]);
  assert.deepEqual(r.slotData, [["remix", "song", "audio"], ["remix", "song", "audio"], ["remix", "reference", "audio"], ["remix", "reference", "audio"]]);
  assert.deepEqual(r.areas, [["prompt", 500, HOSTILE[0], "Tempo and key included"], ["negative", 300, "Describe what you want…", "Optional"]]);
  assert.deepEqual(r.options, [`Model${MODEL}`, "Match my sessionTempo · key124 BPM—", "ModeSoftHard EdgeWild", "GenrePop",
    "MoodsDarkBright", "Instrumental", "Takes12", "Strength", "Tags", "BPM", "Seed"]);
  assert.deepEqual(r.number, [["strength", "0", "1", "any", "0.5"], ["bpm", "", "", "1", ""], ["seed", "", "", "1", "7"]]);
  assert.deepEqual(r.text, [["tags", HOSTILE[1].slice(0, 60)]]);
  assert.deepEqual(r.run, ["ApplyResults land on the right. Drag them into your DAW."]);
  assert.deepEqual(r.out, ["OutputAudioResults land herePreview them, then drag any of them straight into your DAW."]);
  await checkShownAsText(p, "the panel", [MODEL]);

  // A MIDI offer fills nothing here; an audio offer fills the first audio slot once.
  await p.eval(() => openTool("remix", "big"));
  await p.settle();
  assert.deepEqual(await p.eval(() => state.toolForm.remix.files), { song: "big", reference: "cap" });

  // The model menu switches rows; the v5 form has one slot and no options.
  await p.page.click('#tpIn [data-act="tool-version"]');
  assert.deepEqual(await texts(p, ".menu .menu-label"), [MODEL, "v5"]);
  await p.page.click('.menu [data-v="v5"]');
  await p.settle();
  assert.deepEqual(await texts(p, '#tpIn [data-act="tool-version"]'), ["v5"]);
  assert.equal(await p.eval(() => document.querySelectorAll("#tpIn .opt-row").length), 2, "model and the session switch");

  // A "takes" field without a maximum offers three.
  await p.eval(() => openTool("sample-pack"));
  await p.settle();
  assert.deepEqual(await texts(p, '#tpIn [data-act="tool-field-enum"]'), ["1", "2", "3"]);
});

const UPLOADED = (params) => ({ status: 200, ok: true, body: { item: { id: `file-${params[0].path.split("/").pop()}`, blobHash: "bh-up" } } });

test("runTool: checks that stop a run, the payload on the wire, progress, results and a failure", async (t) => {
  const p = await remixPage(t, { natives: { files_upload: UPLOADED, assets_prepare: { ok: true, path: "/out/Vox.wav" } } });
  await p.emit("context", { host: "Ardour", tempo: 96, sig: [4, 4], track: { name: "Vox" } });
  await p.eval(() => { state.session = []; state.key = { root: 2, mode: "min" }; openTool("remix"); });
  await p.until(() => p.eval(() => !!document.querySelector("#tpIn .tp-run")), "the form");
  const attempt = async (setup) => {
    await p.eval(`(() => { ${setup} })()`);
    await p.eval(() => { document.getElementById("toasts").replaceChildren(); });
    await p.page.click("#tpIn .tp-run");
    await p.settle();
    return (await toasts(p))[0];
  };
  const checks = [
    ["", "Add song first — drop it on the slot"],
    ["state.session = ['cap']; setToolInput('remix', 'song', 'cap');", "Fill in prompt"],
    ["state.toolForm.remix.values.prompt = 'Dusty soul'; setToolInput('remix', 'song', 'big');", "Long Take is longer than 5:00"],
    ["getA('big').dur = 10; getA('big').size = 20000000;", "Long Take is larger than 10 MB"],
  ];
  for (const [setup, message] of checks) assert.equal(await attempt(setup), message, setup);
  assert.deepEqual(generations(p), [], "nothing is sent");

  // The user's values: typed number text, a list typed with blanks, takes, a typed tempo kept.
  p.task("task-1", () => []);
  await p.eval(() => {
    setToolInput("remix", "song", "cap");
    Object.assign(state.toolForm.remix.values, { strength: "0.8", tags: "a, , b ", versions: 2 });
  });
  await p.page.click("#tpIn .tp-run");
  await p.until(() => p.streams.length === 1, "the run's stream");
  assert.deepEqual(generations(p), [["remix_song-v7", {
    song: "file-cap3.wav", reference: "file-cap3.wav", prompt: "Dusty soul, 96 bpm, D minor", versions: 2, strength: 0.8,
    tags: ["a", "b"], bpm: 96,
  }]]);
  const out = () => p.eval(() => document.getElementById("tpOut").textContent);
  assert.equal(await out(), "OutputAudioStarting2%");
  assert.deepEqual(await texts(p, "#tpIn .tp-run"), ["Working…"]);
  const frame = (data) => p.streamFrame(p.streams[0].id, "message", JSON.stringify(data));
  await frame({ type: "GENERATION_EVENT_TYPE_PROGRESS", seq: 1, progressPct: 40 });
  assert.equal(await out(), "OutputAudioWorking40%");
  await frame({ type: "GENERATION_EVENT_TYPE_PARTIAL", seq: 2, partialOutputJson: JSON.stringify({ kind: "status", progress: 30, label: "Mixing" }) });
  assert.equal(await out(), "OutputAudioMixing40%", "the bar never goes down");
  await frame({ type: TERMINAL, seq: 3, terminalStatus: "GENERATION_STATUS_COMPLETED",
    output: { assets: [{ fileId: "f9", blobHash: "bh-f9", mimeType: "audio/wav" }] } });
  await p.until(() => p.eval(() => state.toolRuns.remix.state === "done"), "the run's end");
  await p.settle();
  assert.deepEqual(await texts(p, "#tpOut .blk-label, #tpOut .res-name"), ["Remix", "Vox"]);
  assert.equal((await toasts(p)).at(-1), "Remix finished");
  await p.until(() => p.callsOf("assets_prepare").length === 1, "the result's preparation");
  await fs.promises.mkdir(path.join(artefactsDir, "assistant"), { recursive: true });
  await p.page.screenshot({ path: path.join(artefactsDir, "assistant", "tools-panel.png") });

  // With the switch off nothing of the session is added; a failure stays with Retry.
  p.task("task-2", [failed("The remix server is busy.")]);
  await p.eval(() => { state.toolForm.remix.ctx = false; state.toolForm.remix.values.bpm = "120"; });
  await p.page.click("#tpIn .tp-run");
  await p.until(() => p.eval(() => state.toolRuns.remix.state === "error"), "the failure");
  assert.deepEqual(generations(p)[1][1], { song: "file-cap3.wav", reference: "file-cap3.wav", prompt: "Dusty soul", versions: 2,
    strength: 0.8, tags: ["a", "b"], bpm: 120 });
  assert.deepEqual(await texts(p, "#tpOut .out-error p, #tpOut .out-error button"), ["Couldn’t finish", "The remix server is busy.", "Retry"]);

  // Forms and runs stay with the card.
  await p.page.click('[data-act="tool-back"]');
  await p.eval(() => openTool("remix"));
  await p.settle();
  assert.deepEqual(await texts(p, "#tpOut .out-error button"), ["Retry"]);
});

// How much of each control the user sees: 1 when its whole box lies inside
// every scrolling box around it.
const inView = async (p, selectors) => Promise.all(selectors.map(async (sel) => {
  const [{ box, seen }] = await seenBoxes(p, sel);
  const area = (b) => (b ? (b.right - b.left) * (b.bottom - b.top) : 0);
  return [sel, Math.round((area(seen) / area(box)) * 100) / 100];
}));

// The lowest WCAG contrast of an element's text against its background's
// colours (each stop of a gradient, else its colour).
const textContrast = (p, sel) => p.eval((s) => {
  const cs = getComputedStyle(document.querySelector(s));
  const colours = (text) => (text.match(/rgba?\([^)]*\)/g) || []).map((c) => c.match(/[\d.]+/g).map(Number));
  const lum = ([r, g, b]) => [r, g, b].map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4))
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const [text] = colours(cs.color);
  const ground = cs.backgroundImage === "none" ? colours(cs.backgroundColor) : colours(cs.backgroundImage);
  return Math.min(...ground.map((g) => ratio(text, g)));
}, sel);

test("the panel keeps its bar and its run button in view at any window height, the button readable under the pointer", async (t) => {
  const controls = ['[data-act="tool-back"]', '[data-act="tool-ask"]', "#tpIn .tp-run"];
  for (const height of [720, 600]) {
    const p = await remixPage(t, { viewport: { width: 1100, height },
      natives: { files_upload: UPLOADED, assets_prepare: { ok: true, path: "/out/Vox.wav" } } });
    await p.emit("context", { host: "Ardour", tempo: 96, sig: [4, 4], track: { name: "Vox" } });
    await p.eval(() => {
      openTool("remix");
      setToolInput("remix", "song", "cap");
      state.toolForm.remix.values.prompt = "Dusty soul";
    });
    await p.until(() => p.eval(() => !!document.querySelector("#tpIn .tp-run")), "the form");
    assert.deepEqual(await inView(p, controls), controls.map((c) => [c, 1]), `${height}: the panel as it opens`);
    p.task("task-1", [done({ assets: [{ fileId: "f9", blobHash: "bh-f9", mimeType: "audio/wav" }] })]);
    await p.page.click("#tpIn .tp-run");
    await p.until(() => p.eval(() => state.toolRuns.remix && state.toolRuns.remix.state === "done"), "the run's end");
    await p.settle();
    await p.page.hover("#tpIn .tp-run");
    assert.deepEqual(await inView(p, controls), controls.map((c) => [c, 1]), `${height}: after the run`);
    assert.equal(await p.eval(() => document.querySelector("#tpIn .tp-run").textContent), "Apply");
    const contrast = await textContrast(p, "#tpIn .tp-run");
    assert.ok(contrast >= 4.5, `${height}: "Apply" under the pointer at ${contrast.toFixed(2)} : 1`);
    if (height === 720) {
      await fs.promises.mkdir(path.join(artefactsDir, "assistant"), { recursive: true });
      await p.page.screenshot({ path: path.join(artefactsDir, "assistant", "tools-panel-run.png") });
    }
    await p.close();
  }
});

test("detected keys: from metadata or the text, never over a key set by hand; a key-finder run sets it", async (t) => {
  const p = await remixPage(t, { natives: { files_upload: UPLOADED } });
  const rows = [
    [{ metadataJson: JSON.stringify({ key: "F# minor" }) }, "detected", { root: 6, mode: "min" }, "Session key set to G♭ minor"],
    [{ text: "Tempo 120 BPM, key  Bb major" }, "detected", { root: 10, mode: "maj" }, "Session key set to B♭ major"],
    [{ text: "key: unknown" }, "none", null, undefined],
    [{ metadataJson: { key: "E" } }, "manual", { root: 0, mode: "maj" }, undefined],
  ];
  for (const [output, keyState, want, message] of rows) {
    const r = await p.eval(([o, ks]) => {
      document.getElementById("toasts").replaceChildren();
      state.keyState = ks === "manual" ? "manual" : "none";
      state.key = ks === "manual" ? { root: 0, mode: "maj" } : null;
      applyDetectedKey(o);
      return [state.key, state.keyState === "manual" ? "manual" : state.key ? state.keyState : "none"];
    }, [output, keyState]);
    assert.deepEqual(r, [want, keyState], JSON.stringify(output));
    assert.equal((await toasts(p))[0], message);
  }
  p.task("task-1", [done({ metadataJson: JSON.stringify({ key: "A minor", tempo: 96 }) })]);
  await p.eval(() => { state.keyState = "none"; state.key = null; state.session = ["cap"]; openTool("key-finder"); });
  await p.until(() => p.eval(() => !!document.querySelector("#tpIn .tp-run")), "the form");
  assert.deepEqual(await texts(p, "#tpIn .tp-run"), ["Analyze"]);
  await p.page.click("#tpIn .tp-run");
  await p.until(() => p.eval(() => state.toolRuns["key-finder"] && state.toolRuns["key-finder"].state === "done"), "the run");
  assert.deepEqual(await p.eval(() => [state.key, state.keyState, document.getElementById("hdrKey").textContent]),
    [{ root: 9, mode: "min" }, "detected", "A min"]);
  assert.deepEqual(await texts(p, "#tpOut .blk-kv"), ["Tempo96.0 BPM", "KeyA minor"]);
});

test("run labels", async (t) => {
  const p = await toolsPage(t);
  assert.deepEqual(await p.eval(() => ["stem-splitter", "train-voice", "build-effect", "release", "beat-store", "remix", "lyrics",
    "press-kit", "ask-a-producer"].map((id) => runLabel(toolById(id)))),
  ["Separate stems", "Start training", "Build plugin", "Open", "Open", "Apply", "Generate", "Create", "Ask"]);
});

test("workflows: loaded once into groups, run in the chat with the session's audio, errors with Try again", async (t) => {
  const p = await remixPage(t, { natives: { files_upload: UPLOADED } });
  const list = [
    { id: "w1", name: "Release kit", description: HOSTILE[3], step_count: 4, heading: "Release",
      requirements: [{ id: "track", type: "upload" }, { id: "note", type: "text" }] },
    { id: "w2", name: HOSTILE[4] },
  ];
  p.task("task-1", [failed("Workflows are resting.")]);
  p.task("task-2", [done({ text: "[]" })]);
  p.task("task-3", [done({ text: JSON.stringify({ workflows: list }) })]);
  await p.eval(() => { window.agent = []; globalThis.runAgent = (...args) => window.agent.push(args); });
  await p.page.click('[data-act="tools-seg"][data-seg="workflows"]');
  assert.deepEqual(await texts(p, ".tools-body"), ["Loading workflows…"]);
  await p.until(async () => (await texts(p, ".tools-body button"))[0] === "Try again", "the error");
  assert.deepEqual(await texts(p, "#viewTools .tools-none p"), ["Workflows are resting."]);
  await p.page.click('[data-act="wf-reload"]');
  await p.until(async () => (await texts(p, "#viewTools .tools-none p"))[0] === "No workflows are available right now.", "the empty list");
  await p.page.click('[data-act="wf-reload"]');
  await p.until(async () => (await texts(p, "#viewTools .wf-card")).length === 2, "the list");
  assert.deepEqual(await texts(p, "#viewTools .tool-cat-title, #viewTools .wf-sub, #viewTools .wf-card"), ["Release", "Quillmate runs every step for you",
    `Release kit${HOSTILE[3]}4 stepsRun`, "Workflows", "Quillmate runs every step for you", `${HOSTILE[4]}0 stepsRun`]);
  assert.deepEqual(await texts(p, '[data-act="tools-seg"]'), ["Tools", "Workflows (2)"]);
  await checkShownAsText(p, "workflows", [HOSTILE[3], HOSTILE[4]]);
  await p.page.click('[data-act="tools-seg"][data-seg="tools"]');
  await p.page.click('[data-act="tools-seg"][data-seg="workflows"]');
  assert.equal(generations(p).length, 3, "loaded once");

  await p.page.click('.wf-card [data-act="wf-run"]');
  await p.until(() => p.eval(() => window.agent.length === 1), "the chat run");
  assert.deepEqual(await p.eval(() => [state.tab, window.agent[0]]),
    ["agent", ["Run “Release kit” on Vox — capture 3", [], { workflow: { id: "w1", requirements: { track: { file_id: "file-cap3.wav" } } } }]]);
  await p.eval(() => { state.session = ["mid"]; setTab("tools"); });
  await p.page.click('.wf-card [data-act="wf-run"]');
  await p.until(() => p.eval(() => window.agent.length === 2), "the second chat run");
  assert.deepEqual(await p.eval(() => window.agent[1]), ["Run “Release kit”", [], { workflow: { id: "w1", requirements: {} } }]);
});

test("slots picked from the session, and a card handed to Quillmate with its input", async (t) => {
  const p = await remixPage(t);
  await p.eval(() => openTool("remix"));
  await p.until(() => p.eval(() => !!document.querySelector("#tpIn .tp-run")), "the form");
  await p.page.click('#tpIn [data-act="slot-pick"][data-field="song"]');
  await p.until(() => p.eval(() => !!document.querySelector(".menu")), "the picker");
  assert.deepEqual(await texts(p, ".menu .menu-label"), ["Vox — capture 3", "Long Take", "Choose a file…"]);
  await p.page.click('.menu [data-v="a:big"]');
  await p.settle();
  assert.deepEqual(await p.eval(() => state.toolForm.remix.files), { song: "big", reference: "cap" });
  assert.equal(await p.eval(() => document.querySelector('#tpIn .slot[data-field="song"] .slot-name').textContent), "Long Take");

  await p.eval(() => document.getElementById("viewAgent").append(h("textarea", { id: "prompt" })));
  await p.page.click('[data-act="tool-ask"]');
  assert.deepEqual(await p.eval(() => [state.tab, state.attachments, document.getElementById("prompt").value]),
    ["agent", ["big"], "Use Remix on Long Take — "]);
});
