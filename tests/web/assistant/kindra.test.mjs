// The Kindra tab against the fake account service: the seven catalogue
// requests mapped into models (each allowed to fail), the grids and search,
// try-on runs per mode with their exact operations and payloads, and
// training: requirements, captures and every road of startTraining.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";
import { artefactsDir } from "../support/paths.mjs";
import { TERMINAL, generations, texts, toasts } from "../support/assistant_views.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const NOW = Date.parse("2025-03-01T12:00:01Z"); // the fake clock
const DAY = 86400000;
const iso = (ms) => new Date(ms).toISOString();

const CATALOGUES = {
  "voice/community": [
    { rvcModelId: "r1", modelName: "Velvet", status: "completed", previewDemoUrl: "https://cdn.example/v.mp3", modelCoverart: "https://cdn.example/v.png" },
    { rvcModelId: "r2", modelName: "Half", status: "Uploaded" },
  ],
  "voice/public": [
    { rvcModelId: "r1", modelName: "Velvet again" },
    { rvcModelId: "r3", modelName: HOSTILE[0], kind: "instrument", modelCoverart: "http://insecure.example/x.png" },
  ],
  "voice/private": [
    { oq_voice_id: "c1", name: "Quick me", created_at: iso(NOW - DAY) },
    { rvcModelId: "p1", modelName: "Stuck", status: "training", created_at: iso(NOW - 3 * DAY) },
    { rvcModelId: "p2", modelName: "Halfway", status: "training", currentEpoch: 5, epoch: 10, created_at: iso(NOW - DAY) },
    { rvcModelId: "p3", modelName: "Broke", status: "training_failed" },
    { rvcModelId: "p4", modelName: "Gone", status: "CANCELED" },
  ],
  "instrument/community": [{ id: 11, name: "Cello" }],
  "instrument/private": [{ id: 12, name: "My Sitar" }],
};
const PUBLIC_KINDRA = { items: [{ kindra_id: "k1", kindra_name: "Neon", tags: ["synth", "dark"], generationcount: 120,
  kindra_coverart: "https://cdn.example/k.png", description: HOSTILE[1] }] };
const BY_ARTIST = { items: [{ kindra_id: "k9", artist_name: "Ada", kindra_status: "Training" }] };

// The catalogue routes; `fail` names requests that answer 500.
function catalogueRoutes(fail = []) {
  const bad = { status: 500, body: { message: "down" } };
  return {
    "GET /api/voice-models": (req) => {
      const key = `${req.query.source}/${req.query.scope}`;
      return fail.includes(key) ? bad : { status: 200, body: { models: CATALOGUES[key] || [] } };
    },
    "GET /api/kindra/public": fail.includes("public") ? bad : { status: 200, body: PUBLIC_KINDRA },
    "GET /api/kindra/identity": fail.includes("identity") ? bad : { status: 200, body: { artistId: "art-1" } },
    "GET /api/kindra/byArtist": { status: 200, body: BY_ARTIST },
  };
}

const schema = (...names) => JSON.stringify({ properties: Object.fromEntries(names.map((n) => [n, n === "pitch" || n === "versions" || n === "duration" ? { type: "integer" } : { type: "string" }])) });
const ROWS = [
  { id: "swap", operation: "voice_swap", model: "v1", inputSchemaJson: schema("audio", "voice", "pitch", "output_format") },
  { id: "sing", operation: "generate_singing", model: "v7", inputSchemaJson: schema("lyrics", "prompt", "vocal_id", "versions") },
  { id: "v2i", operation: "voice_to_instrument", model: "v1", inputSchemaJson: schema("audio", "instrument") },
  { id: "music", operation: "generate_music", model: "v7", inputSchemaJson: schema("prompt", "duration", "versions") },
  { id: "kgen", operation: "kindra_generate", model: "v1", inputSchemaJson: JSON.stringify({ properties: {
    kindra_id: { type: "string" }, generation_style: { type: "string" }, kindra_type: { type: "string" }, core_style_id: { type: "string" },
    prompt: { type: "string" }, duration: { type: "integer" } } }) },
  { id: "remix", operation: "remix_song", model: "v7", inputSchemaJson: schema("song", "prompt") },
  { id: "clone", operation: "vocal_clone", model: "v7", inputSchemaJson: JSON.stringify({ properties: {
    audio: { type: "string" }, name: { type: "string" }, description: { type: "string" }, rights_confirmed: { type: "boolean" },
    consent: { type: "boolean" } } }) },
  { id: "artist", operation: "train_artist_kindra", model: "v1", inputSchemaJson: JSON.stringify({ properties: {
    file_ids: { type: "array" }, rights_confirmed: { type: "boolean" }, sensitivity: { type: "integer" } } }) },
  { id: "train", operation: "train_voice", model: "v1", inputSchemaJson: JSON.stringify({ properties: {
    dataset_url: { type: "string" }, model_name: { type: "string" }, rights_confirmed: { type: "boolean" }, visibility: { type: "string" },
    kind: { type: "string" } } }) },
];

const UPLOADED = (params) => ({ status: 200, ok: true, body: { item: { id: `file:${params[0].path}`, blobHash: `bh:${params[0].path}` } } });

// A signed-in page on the Kindra tab with the catalogues, the registry and
// generations routed; every run ends with one audio file ("out-<n>") unless
// `outputs` says otherwise.
async function kindraPage(t, { fail = [], natives = {}, outputs = {}, ...opts } = {}) {
  // The catalogues load as the app opens.
  const p = await pages.open(t, { clock: true, ...opts, routes: catalogueRoutes(fail),
    natives: { auth_state: SIGNED_IN, files_upload: UPLOADED, ...natives } });
  // Covers come from outside addresses, which the test browser never reaches.
  p.expectError(/Failed to load resource/);
  let tasks = 0;
  p.route("GET /api/v2/tools", { status: 200, body: { tools: ROWS } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Ardour · Vox" } } });
  p.route("POST /api/generation", () => {
    tasks += 1;
    const out = outputs[tasks] || { assets: [{ fileId: `out-${tasks}`, blobHash: `bh-out-${tasks}`, mimeType: "audio/wav" }] };
    p.task(`task-${tasks}`, [{ data: { type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output: out } }]);
    return { status: 200, body: { taskId: `task-${tasks}` } };
  });
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}/${req.body.role}` } }));
  await p.eval(() => setTab("kindra"));
  await p.until(() => p.eval(() => state.kindraLoaded), "the catalogues");
  return p;
}


test("catalogues: rows into models, own before explore, dropped and stale rows, covers over https only", async (t) => {
  const p = await kindraPage(t);
  const r = await p.eval(() => ({
    mine: state.kindraMine, lib: state.kindraLib, failed: state.kindraFailed,
    models: [...state.kindraMine, ...state.kindraLib].map((id) => {
      const a = getA(id);
      return [id, a.kindraType, a.name, a.desc, a.hue, a.mine, a.tags.join("|"), a.training ? trainingLine(a.training) : !!a.failed];
    }),
    extra: [getA("kindra-v-r1").previewUrl, getA("kindra-v-r1").coverUrl, getA("kindra-v-r3").coverUrl, getA("kindra-clone-c1").cloneId,
      getA("kindra-a-k1").uses, getA("kindra-a-k1").kindraId, getA("kindra-i-11").modelName],
  }));
  assert.deepEqual(r.mine, ["kindra-clone-c1", "kindra-v-p1", "kindra-v-p2", "kindra-v-p3", "kindra-i-12", "kindra-a-k9"]);
  assert.deepEqual(r.lib, ["kindra-v-r1", "kindra-v-r3", "kindra-i-11", "kindra-a-k1"]);
  assert.deepEqual(r.models.map((m) => m.filter((x, i) => i !== 4)), [
    ["kindra-clone-c1", "voice", "Quick me", "Instant voice clone", true, "Only you", false],
    ["kindra-v-p1", "voice", "Stuck", "Voice model", true, "Only you", "Stalled · started Feb 26 · never got going"],
    ["kindra-v-p2", "voice", "Halfway", "Voice model", true, "Only you", "Epoch 5 of 10 · 50%"],
    ["kindra-v-p3", "voice", "Broke", "Voice model", true, "Only you", true],
    ["kindra-i-12", "instrument", "My Sitar", "Instrument", true, "Only you", false],
    ["kindra-a-k9", "artist", "Ada", "Artist style", true, "", "Preparing · started just now"],
    ["kindra-v-r1", "voice", "Velvet", "Voice model", false, "", false],
    ["kindra-v-r3", "voice", HOSTILE[0], "Instrument", false, "", false],
    ["kindra-i-11", "instrument", "Cello", "Instrument", false, "Studio-recorded", false],
    ["kindra-a-k1", "artist", "Neon", HOSTILE[1], false, "synth|dark", false],
  ]);
  assert.deepEqual(r.models.map((m) => m[4]), ["magenta", "magenta", "magenta", "magenta",
    await p.eval(() => ["copper", "green", "amber", "violet", "teal", "indigo"][hash("12") % 6]), "crimson",
    await p.eval(() => ["rose", "amber", "violet", "slate"][hash("r1") % 4]), await p.eval(() => ["rose", "amber", "violet", "slate"][hash("r3") % 4]),
    await p.eval(() => ["copper", "green", "amber", "violet", "teal", "indigo"][hash("11") % 6]), "crimson"]);
  assert.deepEqual(r.extra, ["https://cdn.example/v.mp3", "https://cdn.example/v.png", "", "c1", "120", "k1", "Cello"]);
  assert.equal(r.failed, false);

  // The grids: own models and the train card first, then the catalogue.
  assert.deepEqual(await texts(p, ".kindra-sec .tool-cat-title"), ["Your Kindra", "Explore Kindra"]);
  assert.equal((await texts(p, ".kindra-sec:first-child .kindra-card")).length, 7);
  assert.equal((await texts(p, ".kindra-sec:last-child .kindra-card")).length, 4);
  assert.deepEqual(await texts(p, ".kindra-sec:last-child .wf-sub"), ["4 models", "Voices, studio-recorded instruments and artist styles"]);
  assert.deepEqual(await p.eval(() => ["kindra-v-r1", "kindra-v-r3", "kindra-a-k1"].map((id) => {
    const img = kindraArt(getA(id)).querySelector("img");
    return img && img.getAttribute("src");
  })), ["https://cdn.example/v.png", null, "https://cdn.example/k.png"], "the http cover is left out");
  await checkShownAsText(p, "the grid", [HOSTILE[0], `Artist · ${HOSTILE[1]}`]);
  // A cover that fails to load is removed by its listener.
  await p.until(() => p.eval(() => document.querySelectorAll(".kindra-cover").length === 0), "failed covers removed");

  const shown = () => p.eval(() => Array.from(document.querySelectorAll('#kindraGrids [data-act="kindra-open"]'), (e) => e.dataset.id));
  await p.page.click('[data-act="kindra-filter"][data-f="instrument"]');
  assert.deepEqual(await shown(), ["kindra-i-12", "kindra-i-11"]);
  await p.page.click('[data-act="kindra-filter"][data-f="all"]');
  await p.page.fill("#kindraSearch", "DARK");
  await p.settle();
  assert.deepEqual(await shown(), ["kindra-a-k1"], "tags are searched");
  await p.page.fill("#kindraSearch", "zzz");
  await p.settle();
  assert.deepEqual(await texts(p, "#kindraGrids .tools-none"), ["No Kindra matches “zzz”.Train your own"]);
  await p.page.fill("#kindraSearch", "");
  await p.settle();
  await fs.promises.mkdir(path.join(artefactsDir, "assistant"), { recursive: true });
  await p.page.screenshot({ path: path.join(artefactsDir, "assistant", "kindra-grid.png") });

  // Saving a catalogue model puts it among the user's.
  await p.page.click('[data-act="kindra-save"][data-id="kindra-i-11"]');
  assert.equal((await toasts(p)).at(-1), "Cello saved to your Kindra");
  assert.deepEqual((await shown()).slice(0, 7), ["kindra-clone-c1", "kindra-v-p1", "kindra-v-p2", "kindra-v-p3", "kindra-i-12", "kindra-a-k9", "kindra-i-11"]);
});

test("only a finished model says when it was trained: not one training, stalled, queued or failed, on its card or in its detail", async (t) => {
  const p = await kindraPage(t);
  const own = (halfway) => [
    { oq_voice_id: "c1", name: "Quick me", created_at: iso(NOW - DAY) },
    { rvcModelId: "p6", modelName: "Done", status: "completed", created_at: "2025-02-20T10:00:00Z" },
    { rvcModelId: "p1", modelName: "Stuck", status: "training", created_at: iso(NOW - 3 * DAY) },
    { rvcModelId: "p2", modelName: "Halfway", created_at: iso(NOW - DAY), ...halfway },
    { rvcModelId: "p5", modelName: "Waiting", status: "queued", created_at: iso(NOW - DAY) },
    { rvcModelId: "p3", modelName: "Broke", status: "training_failed", created_at: iso(NOW - 2 * DAY) },
  ];
  const load = async (halfway) => {
    p.route("GET /api/voice-models", (req) => ({ status: 200,
      body: { models: req.query.source === "voice" && req.query.scope === "private" ? own(halfway) : [] } }));
    p.route("GET /api/kindra/byArtist", { status: 200,
      body: { items: [{ kindra_id: "k9", artist_name: "Ada", kindra_status: "Training", created_at: iso(NOW - DAY) }] } });
    await p.eval(() => {
      state.kindraLoaded = false;
      return loadKindra();
    });
    await p.settle();
  };
  // Each model's card line under its wave or progress, and the facts in its detail's head.
  const shown = (ids) => p.eval((list) => list.map((id) => {
    const card = document.querySelector(`#kindraGrids .kindra-card[data-id="${id}"]`);
    const tags = card.querySelector(".kindra-tags");
    const progress = card.querySelector(".kindra-train-line");
    state.kindraView = id;
    renderKindra();
    const facts = Array.from(document.querySelectorAll("#viewKindra .tp-mods > span"), (e) => e.textContent);
    state.kindraView = null;
    renderKindra();
    return [id, progress ? progress.textContent : "", tags ? tags.textContent : "", facts];
  }), ids);
  await load({ status: "training", currentEpoch: 5, epoch: 10 });
  const ids = ["kindra-clone-c1", "kindra-v-p6", "kindra-v-p1", "kindra-v-p2", "kindra-v-p5", "kindra-v-p3", "kindra-a-k9"];
  assert.deepEqual(await shown(ids), [
    ["kindra-clone-c1", "", "Trained Yesterday", ["Only you", "Trained Yesterday"]],
    ["kindra-v-p6", "", "Trained Feb 20", ["Only you", "Trained Feb 20"]],
    ["kindra-v-p1", "Stalled · started Feb 26 · never got going", "", ["Only you"]],
    ["kindra-v-p2", "Epoch 5 of 10 · 50%", "", ["Only you"]],
    ["kindra-v-p5", "Queued · started Yesterday", "", ["Only you"]],
    ["kindra-v-p3", "", "", ["Only you"]],
    ["kindra-a-k9", "Preparing · started just now", "", ["Only you"]],
  ]);
  // Once it has finished, it says so.
  await load({ status: "completed" });
  assert.deepEqual(await shown(["kindra-v-p2"]), [["kindra-v-p2", "", "Trained Yesterday", ["Only you", "Trained Yesterday"]]]);
});

test("catalogues: each request may fail alone; all failing says so with Try again", async (t) => {
  const MINE = ["kindra-clone-c1", "kindra-v-p1", "kindra-v-p2", "kindra-v-p3", "kindra-i-12", "kindra-a-k9"];
  const LIB = ["kindra-v-r1", "kindra-v-r3", "kindra-i-11", "kindra-a-k1"];
  const without = (list, ...gone) => list.filter((id) => !gone.includes(id));
  const cases = [
    ["voice/community", MINE, LIB, "Velvet again"],
    ["voice/public", MINE, without(LIB, "kindra-v-r3"), "Velvet"],
    ["voice/private", without(MINE, "kindra-clone-c1", "kindra-v-p1", "kindra-v-p2", "kindra-v-p3"), LIB, "Velvet"],
    ["instrument/community", MINE, without(LIB, "kindra-i-11"), "Velvet"],
    ["instrument/private", without(MINE, "kindra-i-12"), LIB, "Velvet"],
    ["public", MINE, without(LIB, "kindra-a-k1"), "Velvet"],
    ["identity", without(MINE, "kindra-a-k9"), LIB, "Velvet"],
  ];
  for (const [fail, mine, lib, velvet] of cases) {
    const p = await kindraPage(t, { fail: [fail] });
    assert.deepEqual(await p.eval(() => [state.kindraFailed, state.kindraMine, state.kindraLib, (getA("kindra-v-r1") || {}).name]),
      [false, mine, lib, velvet], fail);
    await p.close();
  }
  const p = await kindraPage(t, { fail: cases.map(([f]) => f) });
  assert.equal(await p.eval(() => state.kindraFailed), true);
  assert.deepEqual(await texts(p, "#kindraGrids .tools-none"), ["Couldn’t load Kindra.Try again"]);
  Object.assign(p.routes, catalogueRoutes());
  await p.page.click('[data-act="kindra-reload"]');
  await p.until(async () => (await texts(p, "#kindraGrids .kindra-card")).length === 11, "the reload");
});

// A session with a capture, a hummed idea, a MIDI file and a drum loop.
async function sessionOn(p) {
  await p.eval(() => {
    const add = (r) => decorate(addAsset(r));
    add({ id: "cap", name: "Vox — capture 2", kind: "audio", path: "/s/cap2.wav", source: "capture", inst: "vocals", dur: 12 });
    add({ id: "hum", name: "Hum idea", kind: "audio", path: "/s/hum.wav", source: "file", dur: 8 });
    add({ id: "mid", name: "Keys.mid", kind: "midi", path: "/s/keys.mid", source: "file" });
    add({ id: "drm", name: "Drum loop", kind: "audio", path: "/s/drums.wav", source: "file", inst: "drums", dur: 200 });
    state.session = ["mid", "hum", "cap", "drm"];
    state.key = { root: 2, mode: "min" };
  });
}

test("try-on: each mode's operations and payloads, takes, result blocks and names; checks and failures", async (t) => {
  const rendered = { item: { id: "tone-1", path: "/s/keys-tone.wav", name: "Keys tone", kind: "audio", duration: 6 } };
  const p = await kindraPage(t, { natives: { files_renderMidiTone: rendered, assets_prepare: { ok: true, path: "/out/x.wav" } } });
  p.route("GET /api/kindra/models", { status: 200, body: { data: { playlists: [{ name: "Core" }, { playlist_id: "style-7" }] } } });
  await sessionOn(p);
  const F = (path) => `file:${path}`;
  const rows = [
    ["kindra-v-r1", "swap", { takes: 4, pitch: 12 }, "", [
      ["swap", { audio: F("/s/cap2.wav"), voice: "Velvet", pitch: 12, output_format: "wav" }],
      ["swap", { audio: F("/s/cap2.wav"), voice: "Velvet", pitch: 12, output_format: "wav" }],
      ["swap", { audio: F("/s/cap2.wav"), voice: "Velvet", pitch: 12, output_format: "wav" }],
    ], "As Velvet", ["Vox — as Velvet", "Vox — as Velvet", "Vox — as Velvet"]],
    ["kindra-clone-c1", "sing", { takes: 2 }, "La la la", [
      ["sing", { lyrics: "La la la", prompt: "124 bpm, D minor", vocal_id: "c1", versions: 2 }],
    ], "With Quick me", ["Quick me — sung"]],
    ["kindra-v-r1", "sing", { takes: 1, ctx: false }, "Oh oh", [
      ["sing", { lyrics: "Oh oh", versions: 1 }],
      ["swap", { audio: "out-5", voice: "Velvet" }],
    ], "With Velvet", ["Velvet — sung"]],
    ["kindra-i-11", "melody", { takes: 1 }, "", [["v2i", { audio: F("/s/hum.wav"), instrument: "Cello" }]], "On Cello", ["Hum idea — on Cello"]],
    ["kindra-i-11", "midi", { takes: 2 }, "", [
      ["v2i", { audio: F("/s/keys-tone.wav"), instrument: "Cello" }], ["v2i", { audio: F("/s/keys-tone.wav"), instrument: "Cello" }],
    ], "On Cello", ["Keys — on Cello", "Keys — on Cello"]],
    ["kindra-i-11", "loops", { takes: 2 }, "", [
      ["music", { prompt: "solo Cello, Cello loop", duration: 12, versions: 2 }],
      ["v2i", { audio: "out-10", instrument: "Cello" }],
    ], "With Cello", ["Cello loop"]],
    ["kindra-a-k1", "write", {}, "Rain on tin roofs", [
      ["kgen", { kindra_id: "k1", generation_style: "song", kindra_type: "core", core_style_id: "style-7",
        prompt: "Rain on tin roofs, 124 bpm, D minor", duration: 180 }],
    ], "With Neon", ["Neon style idea"]],
    ["kindra-a-k1", "restyle", {}, "", [
      ["remix", { song: F("/s/drums.wav"), prompt: `${HOSTILE[1]}, synth, dark, 124 bpm, D minor` }],
    ], "With Neon", ["Drum loop — Neon style"]],
  ];
  let sent = 0;
  for (const [id, mode, opts, text, want, label, names] of rows) {
    await p.eval(([i, m, o, tx]) => {
      state.kindraView = i;
      state.kindraMode = { ...(state.kindraMode || {}), [i]: m };
      Object.assign(kindraOpts(i), o);
      state.kindraPrompt[`${i}:${m}`] = tx;
      renderKindra();
    }, [id, mode, opts, text]);
    await p.page.click('#kindraIn [data-act="kindra-run"]');
    await p.until(() => p.eval((i) => state.kindraRuns[i] && state.kindraRuns[i].state === "done", id), `${id} ${mode}`);
    const got = generations(p).slice(sent);
    sent += got.length;
    assert.deepEqual(got, want, `${id} ${mode}`);
    assert.deepEqual(await p.eval(() => {
      const run = state.kindraRuns[state.kindraView];
      return [run.blocks.map((b) => b.label), run.blocks[0].ids.map((x) => getA(x).name)];
    }), [[label], names], `${id} ${mode}`);
  }
  assert.deepEqual(p.callsOf("files_renderMidiTone").map((c) => c.params[0]), [{ path: "/s/keys.mid", bpm: 124 }]);
  assert.deepEqual(await texts(p, '#kindraOut [data-block="audio"] .res-name'), ["Drum loop — Neon style"]);

  // Checks before anything is sent, and failures as a result block.
  const attempt = async (id, mode, setup) => {
    await p.eval(([i, m, s]) => {
      state.kindraView = i;
      state.kindraMode[i] = m;
      new Function(s)();
      document.getElementById("toasts").replaceChildren();
      renderKindra();
    }, [id, mode, setup]);
    await p.page.click('#kindraIn [data-act="kindra-run"]');
    await p.settle();
    return (await toasts(p))[0];
  };
  const checks = [
    ["kindra-clone-c1", "swap", "", "Instant clones can sing lyrics, but can’t swap a vocal"],
    ["kindra-v-r1", "sing", "state.kindraPrompt['kindra-v-r1:sing'] = '  '", "Add the lyrics to sing"],
    ["kindra-a-k1", "write", "state.kindraPrompt['kindra-a-k1:write'] = ''", "Describe the song first"],
    ["kindra-i-12", "midi", "state.session = ['cap']", "Add MIDI first — drop it on the slot"],
  ];
  for (const [id, mode, setup, message] of checks) assert.equal(await attempt(id, mode, setup), message, `${id} ${mode}`);
  assert.equal(generations(p).length, sent, "nothing is sent");
  const failures = [
    ["kindra-a-k1", "restyle", "state.kindraInput['kindra-a-k1:restyle'] = 'cap'", "Restyle takes a clip between 10 seconds and 5:50"],
  ];
  await p.eval(() => { getA("cap").dur = 5; });
  for (const [id, mode, setup, sentence] of failures) {
    await attempt(id, mode, setup);
    await p.until(() => p.eval((i) => state.kindraRuns[i].state === "done", id), "the failure");
    assert.deepEqual(await texts(p, "#kindraOut .blk-label, #kindraOut .blk-text"), ["Couldn’t finish", sentence]);
  }
  p.natives.files_renderMidiTone = { ok: false, error: "That file can't be rendered." };
  for (const [setup, sentence] of [["", "That file can't be rendered."], ["getA('mid').path = ''", "Couldn’t download this MIDI file"]]) {
    await p.eval(() => { state.kindraInput["kindra-i-12:midi"] = "mid"; delete state.kindraRuns["kindra-i-12"]; });
    await attempt("kindra-i-12", "midi", setup);
    await p.until(() => p.eval(() => (state.kindraRuns["kindra-i-12"] || {}).state === "done"), "the MIDI failure");
    assert.deepEqual(await texts(p, "#kindraOut .blk-text"), [sentence]);
  }
  assert.equal(generations(p).length, sent);
});

test("training: the requirement per type, the length cap, the start button's note, and captures for training", async (t) => {
  const p = await kindraPage(t);
  await sessionOn(p);
  await p.eval(() => openKindraTrain("voice"));
  assert.deepEqual(await p.eval(() => [state.train.recs, state.train.name, state.tab, state.kindraView]), [["cap"], "My voice 2", "kindra", "train"]);
  const rows = [
    ["voice", [600], true, "10:00 of 10:00 · at most 17:00", "Enough to train"],
    ["voice", [300, 120], false, "7:00 of 10:00 · at most 17:00", "Add 3:00 more"],
    ["instrument", [600, 480], false, "18:00 of 10:00 · at most 17:00", "Remove 1:00: a training upload holds 17:00 at most"],
    ["clone", [14], false, "0:14 recorded · needs 0:15–0:30", "Add 1 s more"],
    ["clone", [40], true, "0:40 recorded · needs 0:15–0:30", "We’ll use the best 30 seconds"],
    ["clone", [20], true, "0:20 recorded · needs 0:15–0:30", "Enough to train"],
    ["artist", [200, 200], false, "2 of 3 songs", "Add 1 more song"],
    ["artist", [200], false, "1 of 3 songs", "Add 2 more songs"],
    ["artist", [200, 200, 200], true, "3 of 3 songs", "Enough to train"],
  ];
  for (const [type, durs, met, label, hint] of rows) {
    const r = await p.eval(([ty, ds]) => {
      state.train.type = ty;
      state.train.recs = ds.map((d, i) => decorate(addAsset({ id: `rec${i}`, name: `Take ${i}`, kind: "audio", path: `/s/t${i}.wav`, dur: d })).id);
      const s = trainStatus();
      return [s.met, s.label, s.hint];
    }, [type, durs]);
    assert.deepEqual(r, [met, label, hint], `${type} ${durs}`);
  }
  // A recording known by its bars, at its own tempo.
  assert.equal(await p.eval(() => recSeconds({ bars: 8, bpm: 120 })), 16);

  // The start button waits for the requirement, the name and the consent, in that order.
  await p.eval(() => {
    state.train = { type: "voice", recs: ["rec0"], name: "", consent: false, share: "me", captureInto: false };
    getA("rec0").dur = 700;
    renderKindra();
  });
  const go = () => p.eval(() => [document.querySelector('[data-act="train-start"]').disabled, document.getElementById("trainNote").textContent]);
  assert.deepEqual(await go(), [true, "Give your Kindra a name"]);
  await p.page.fill("#trainName", "Night voice");
  assert.deepEqual(await go(), [true, "Confirm you have consent to train on these recordings"]);
  await p.page.click("#trainConsent");
  assert.deepEqual(await go(), [false, "Takes about 25 min in the cloud. Keep working; we’ll let you know."]);
  await p.eval(() => { getA("rec0").dur = 1100; renderKindra(); });
  assert.deepEqual(await go(), [true, "Remove 1:20: a training upload holds 17:00 at most"]);
  await p.eval(() => { getA("rec0").dur = 700; renderKindra(); });
  await fs.promises.mkdir(path.join(artefactsDir, "assistant"), { recursive: true });
  await p.page.screenshot({ path: path.join(artefactsDir, "assistant", "kindra-training.png") });

  // Captures for training: bars at a known tempo, seconds without one.
  const capture = async (type, ctx) => {
    if (ctx) await p.emit("context", ctx);
    await p.eval((ty) => { state.train.type = ty; state.capture.state = "idle"; renderKindra(); }, type);
    await p.page.click('[data-act="train-capture"]');
    await p.settle();
    return p.takeCalls().filter((c) => c.name === "capture_start").map((c) => c.params[0]);
  };
  p.takeCalls();
  assert.deepEqual(await capture("voice", { host: "Ardour", tempo: 120, sig: [4, 4], track: { name: "Lead" } }),
    [{ bars: 15, seconds: 0, name: "Lead — training take" }]);
  assert.equal((await toasts(p)).at(-1), "Capture armed for 15 bars. Press play in your DAW and perform.");
  assert.deepEqual(await capture("clone", { host: "Ardour", tempo: 90, sig: [6, 8], track: { name: "Lead" } }),
    [{ bars: 10, seconds: 0, name: "Lead — training take" }]);
  assert.deepEqual(await capture("voice", { host: "Ardour", sig: [4, 4] }), [{ bars: 0, seconds: 30, name: "This track — training take" }]);
  assert.equal((await toasts(p)).at(-1), "Capture armed for 30 s. Press play in your DAW and perform.");
  await p.eval(() => { state.capture.state = "recording"; });
  await p.eval(() => ACTIONS["train-capture"]());
  await p.settle();
  assert.equal((await toasts(p)).at(-1), "Capture is already running");
  assert.equal(p.callsOf("capture_start").length, 0);
  assert.equal(await p.eval(() => state.train.captureInto), true);
});

test("startTraining: a voice from a local and a library recording through a hidden dataset, watched until it is ready", async (t) => {
  const p = await kindraPage(t, { natives: {
    assets_prepare: (params) => ({ ok: true, path: `/cache/${params[0].assetId}.wav` }),
    files_buildDataset: { ok: true, path: "/s/datasets/ds.zip" },
  } });
  await p.eval(() => {
    decorate(addAsset({ id: "rec0", name: "Take 1", kind: "audio", path: "/s/t0.wav", dur: 300 }));
    decorate(addAsset({ id: "lib1", name: "Old take.wav", kind: "audio", source: "library", blobHash: "bh-lib1", ext: "wav", dur: 400 }));
    state.train = { type: "voice", recs: ["rec0", "lib1"], name: "Night voice", consent: true, share: "team", captureInto: false };
    state.kindraView = "train";
    renderKindra();
  });
  await p.page.click('[data-act="train-start"]');
  await p.until(() => generations(p).length === 1, "the training run");
  assert.deepEqual(p.callsOf("assets_prepare").map((c) => c.params[0]), [{ assetId: "lib1-train", url: "https://cdn.example/bh-lib1/master",
    name: "Old take", kind: "audio", format: "WAV", sourceExt: "wav", sessionName: "Orquilo", conform: { factor: 1, semitones: 0 } }]);
  assert.deepEqual(p.callsOf("files_buildDataset").map((c) => c.params[0]), [{ paths: ["/s/t0.wav", "/cache/lib1-train.wav"], modelName: "Night voice" }]);
  assert.deepEqual(p.callsOf("files_upload").map((c) => c.params[0]), [{ path: "/s/datasets/ds.zip", workspaceId: "00000000-0000-0000-0000-000000000000",
    projectId: "proj-1", tags: ["orquilo-plugin", "training-dataset"], metadataJson: { library_hidden: true, training_dataset: true, model_name: "Night voice" } }]);
  assert.deepEqual(p.requests.filter((r) => r.path === "/api/library/mint-url").map((r) => r.body).at(-1),
    { blobHash: "bh:/s/datasets/ds.zip", role: "", downloadFilename: "", expirySeconds: 86400 });
  assert.deepEqual(generations(p), [["train", { dataset_url: "https://cdn.example/bh:/s/datasets/ds.zip/", model_name: "Night voice",
    rights_confirmed: true, visibility: "private", kind: "voice" }]]);
  await p.until(() => p.eval(() => getA(state.kindraMine[0]).desc === "Voice model · training"), "the training card");
  assert.deepEqual(await p.eval(() => {
    const m = getA(state.kindraMine[0]);
    return [m.name, m.kindraType, m.tags, !!m.training, state.kindraView, state.train.recs, state.train.consent];
  }), ["Night voice", "voice", ["Your team"], true, null, [], false]);
  assert.ok((await toasts(p)).includes("Training “Night voice”. Keep working; we’ll let you know."));

  // The catalogues reload 15 s later; once the voice is listed as done it is announced and shown once.
  CATALOGUES["voice/private"].push({ rvcModelId: "p9", modelName: "Night voice", status: "completed" });
  t.after(() => CATALOGUES["voice/private"].pop());
  const loads = () => p.requests.filter((r) => r.path === "/api/kindra/identity").length;
  const before = loads();
  await p.tick(15000);
  await p.until(() => loads() === before + 1, "the reload");
  await p.until(async () => (await toasts(p)).includes("“Night voice” is ready. Try it on a vocal."), "the ready toast");
  assert.deepEqual(await p.eval(() => state.kindraMine.map((id) => getA(id).name).filter((n) => n === "Night voice").length), 1);
});

test("startTraining: an instant clone, an artist style added to the account's one style, and a failure", async (t) => {
  const p = await kindraPage(t, { outputs: {
    1: { metadataJson: JSON.stringify({ oq_voice_id: "c77" }) },
    2: { metadataJson: JSON.stringify({ kindra_id: "k9" }) },
  } });
  await sessionOn(p);
  await p.eval(() => {
    getA("cap").dur = 20;
    state.train = { type: "clone", recs: ["cap"], name: "", consent: true, share: "me", captureInto: false };
    openKindraTrain("clone");
  });
  await p.page.click('[data-act="train-start"]');
  await p.until(() => p.eval(() => getA(state.kindraMine[0]).cloneId === "c77"), "the clone");
  assert.deepEqual(generations(p)[0], ["clone", { audio: "file:/s/cap2.wav", name: "Quick clone", description: "Made in the Orquilo plugin",
    rights_confirmed: true, consent: true }]);
  assert.deepEqual(await p.eval(() => { const m = getA(state.kindraMine[0]); return [m.desc, m.training, m.name]; }),
    ["Instant voice clone", null, "Quick clone"]);
  assert.ok((await toasts(p)).includes("“Quick clone” is ready. Try it on a vocal."));

  const count = await p.eval(() => state.kindraMine.length);
  await p.eval(() => {
    ["s1", "s2", "s3"].forEach((id) => decorate(addAsset({ id, name: `Song ${id}`, kind: "audio", path: `/s/${id}.wav`, dur: 180 })));
    state.train = { type: "artist", recs: ["s1", "s2", "s3"], name: "", consent: true, share: "me", captureInto: false };
    openKindraTrain("artist");
  });
  await p.page.click('[data-act="train-start"]');
  await p.until(() => generations(p).length === 2, "the artist run");
  assert.deepEqual(generations(p)[1], ["artist", { file_ids: ["file:/s/s1.wav", "file:/s/s2.wav", "file:/s/s3.wav"], rights_confirmed: true, sensitivity: 5 }]);
  await p.until(() => p.eval(() => state.kindraMine[0] === "kindra-a-k9"), "the style first");
  assert.deepEqual(await p.eval(() => [state.kindraMine.length, getA("kindra-a-k9").desc, !!getA("kindra-a-k9").training]),
    [count, "Artist style · updating", true], "no second artist card");
  assert.ok((await toasts(p)).includes("Added 3 songs to your Artist Kindra “Ada”. Keep working; we’ll let you know."));

  await p.eval(() => {
    state.train = { type: "instrument", recs: ["s1", "s2", "s3", "drm"], name: "Harp", consent: true, share: "me", captureInto: false };
    openKindraTrain();
  });
  await p.page.click('[data-act="train-start"]');
  await p.until(() => p.eval(() => getA(state.kindraMine[0]).failed === true), "the failure");
  assert.deepEqual(await p.eval(() => [getA(state.kindraMine[0]).desc, getA(state.kindraMine[0]).training]),
    ["Training failed: No recordings.", null]);
  assert.ok((await toasts(p)).includes("Training failed: No recordings."));
  assert.equal(generations(p).length, 2);
});

test("the detail: what a model offers by its state, saving it, and handing it to Sounds and Quillmate", async (t) => {
  const p = await kindraPage(t);
  await sessionOn(p);
  const open = async (id) => {
    await p.eval(() => { state.kindraView = null; renderKindra(); });
    await p.page.click(`#kindraGrids [data-act="kindra-open"][data-id="${id}"] .kindra-name`);
    return p.eval(() => ({
      bar: Array.from(document.querySelectorAll("#viewKindra .tp-bar button"), (b) => [b.textContent, b.disabled]),
      head: document.querySelector("#viewKindra .tp-head").textContent,
      input: document.getElementById("kindraIn").textContent,
    }));
  };
  const neon = await open("kindra-a-k1");
  assert.deepEqual(neon.bar, [["All Kindra", false], ["Save to your Kindra", false], ["Make sounds with it", false], ["Use in Quillmate", false]]);
  assert.equal(neon.head, `NeonArtist Kindra${HOSTILE[1]} · synth · dark120 uses`);
  assert.ok(neon.input.startsWith("Try it onWrite a songRestyle a clipDescribe the songTempo and key included"), neon.input);
  await checkShownAsText(p, "the detail", [HOSTILE[1]]);
  await p.page.click('#viewKindra .tp-bar [data-act="kindra-save"]');
  assert.deepEqual(await p.eval(() => [state.kindraSaved.has("kindra-a-k1"), document.querySelector('#viewKindra .tp-bar [data-act="kindra-save"]').textContent]),
    [true, "Saved to your Kindra"]);
  assert.equal((await toasts(p)).at(-1), "Neon saved to your Kindra");

  const ada = await open("kindra-a-k9");
  assert.deepEqual(ada.bar, [["All Kindra", false], ["Make sounds with it", true], ["Use in Quillmate", true]]);
  assert.equal(ada.input, "Still trainingYou can try Ada as soon as it’s ready.");
  const broke = await open("kindra-v-p3");
  assert.equal(broke.input, "This Kindra didn’t trainVoice modelTrain again");
  await p.page.click('#kindraIn [data-act="kindra-train"]');
  assert.deepEqual(await p.eval(() => [state.kindraView, state.train.type]), ["train", "voice"]);

  // The swap slot takes the capture; an instrument's melody the hummed idea.
  const velvet = await open("kindra-v-r1");
  assert.ok(velvet.input.includes("Vocal inVox — capture 2Captured · 0:12Change"), velvet.input);
  await p.page.click('#viewKindra [data-act="kindra-agent"]');
  assert.deepEqual(await p.eval(() => [state.tab, state.attachments]), ["agent", ["kindra-v-r1"]]);
  assert.equal((await toasts(p)).at(-1), "Velvet is tagged. Describe what to make.");
  await p.eval(() => setTab("kindra"));
  await p.page.click('#viewKindra [data-act="kindra-sounds"]');
  assert.deepEqual(await p.eval(() => [state.tab, state.soundKindra]), ["sounds", "kindra-v-r1"]);
  await p.eval(() => setTab("kindra"));
  const cello = await open("kindra-i-11");
  assert.ok(cello.input.includes("Melody or hum inHum idea"), cello.input);
});

test("catalogue answers that come after the account changed are dropped", async (t) => {
  const p = await kindraPage(t);
  let release;
  const gate = new Promise((r) => { release = r; });
  p.route("GET /api/kindra/identity", async () => { await gate; return { status: 200, body: { artistId: "art-1" } }; });
  await p.eval(() => {
    state.kindraLoaded = false;
    state.kindraMine = [];
    state.kindraLib = [];
    window.load = loadKindra();
  });
  await p.until(() => p.requests.filter((r) => r.path === "/api/kindra/identity").length === 2, "the second identity request");
  await p.eval(() => { state.user = { id: "u-2", name: "Bo" }; });
  release();
  await p.eval(() => window.load);
  assert.deepEqual(await p.eval(() => [state.kindraLoaded, state.kindraMine, state.kindraLib]), [false, [], []]);
});
