// The Kindra tab against the fake account service: the seven catalogue
// requests mapped into models (each allowed to fail), the grids and search,
// try-on runs per mode with their exact operations and payloads, and
// training: requirements, captures and every road of startTraining.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SIGNED_IN, startAssistantPages } from "../support/assistant_page.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";
import { artefactsDir } from "../support/paths.mjs";

let pages;
before(async () => { pages = await startAssistantPages(); });
after(() => pages.close());

const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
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

const toasts = (p) => p.eval(() => Array.from(document.querySelectorAll("#toasts .toast"), (e) => e.textContent)
  .filter((x) => !x.startsWith("Signed in as")));
const texts = (p, sel) => p.eval((s) => Array.from(document.querySelectorAll(s), (e) => e.textContent.trim()), sel);
const generations = (p) => p.requests.filter((r) => r.method === "POST" && r.path === "/api/generation")
  .map((r) => [r.body.toolId, JSON.parse(r.body.payloadJson)]);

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
