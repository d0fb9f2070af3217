// The Sounds tab: what a run asks for (prompt, type, takes and length), how
// its rows fill, fail and retry, the kit, saving, filtering and sorting, and
// the list's empty states and cells.
import assert from "node:assert/strict";
import { CONTEXT, assistantPages } from "../support/assistant_page.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
const props = (...names) => JSON.stringify({ properties: Object.fromEntries(names.map((n) => [n, { type: "string" }])) });
const TOOLS = [
  ["generate_music", "v7", "prompt", "duration_seconds", "versions"],
  ["similar_music", "v7", "reference", "prompt", "versions"],
  ["extend_music", "v5", "audio", "extend_seconds", "side"],
  ["sfx_gen", "v5", "prompt", "duration", "num_outputs"],
  ["convert", "audio-to-midi-v1", "media_url", "bpm", "duration_seconds"],
  ["separate_stems", "v5", "audio", "output_format"],
  ["stem_generate", "v7", "source", "stem_type", "prompt"],
  ["voice_to_instrument", "v1", "audio", "instrument"],
  ["generate_singing", "v7", "lyrics", "prompt", "vocal_id"],
  ["voice_swap", "v1", "audio", "voice"],
  ["kindra_generate", "v1", "kindra_id", "generation_style", "kindra_type", "core_style_id", "style_of_music", "duration"],
].map(([operation, model, ...names]) => ({ id: operation, operation, model, inputSchemaJson: props(...names) }));

const audio = (id, meta = {}) => ({ fileId: id, mimeType: "audio/wav", metadataJson: JSON.stringify(meta) });
// What the fake service makes by default: one take per version asked for.
function defaultOutput(tool, payload, n) {
  const takes = Number(payload.versions || payload.num_outputs || 1);
  switch (tool) {
  case "convert": return { assets: [{ fileId: `mid${n}`, mimeType: "audio/midi" }, audio(`cv${n}`)] };
  case "separate_stems": return { assets: ["drums", "bass", "vocals"].map((r) => ({ ...audio(`${r}${n}`), role: r })) };
  default: return { assets: Array.from({ length: takes }, (_, i) => audio(`${tool}-${n}-${i}`, i === 0 ? { title: `Take ${n}` } : {})) };
  }
}

// A signed-in page at 124 BPM in F minor on the Sounds tab; every generation
// is recorded as [toolId, payload] and answered by `respond` (an output, or
// {fail: sentence}).
async function soundsPage(t, respond = defaultOutput, opts = {}) {
  const p = await pages.openSignedIn(t, opts);
  p.runs = [];
  let count = 0;
  p.route("GET /api/v2/tools", { status: 200, body: { tools: TOOLS } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Jam" } } });
  p.route("POST /api/generation", (req) => {
    const payload = JSON.parse(req.body.payloadJson);
    p.runs.push([req.body.toolId, payload]);
    const n = ++count;
    const out = respond(req.body.toolId, payload, n);
    p.task(`task-${n}`, [{ data: out && out.fail
      ? { type: TERMINAL, terminalStatus: "GENERATION_STATUS_FAILED", error: { code: "X", friendlyMessage: out.fail } }
      : { type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output: out } }]);
    return { status: 200, body: { taskId: `task-${n}` } };
  });
  await p.eval(() => {
    state.key = { root: 5, mode: "min" };
    setTab("sounds");
    renderSounds();
  });
  return p;
}

const rows = (p) => p.eval(() => Array.from(document.querySelectorAll("#soundsList .sound-row"), (r) => {
  if (r.classList.contains("is-skeleton")) return "…";
  if (r.classList.contains("is-failed")) return `failed: ${r.querySelector(".res-meta").textContent}`;
  return r.querySelector(".res-name > span").textContent;
}));

test("the prompt of a run: text, family, genre, mood and session, by type and style model", async (t) => {
  const p = await soundsPage(t);
  await p.eval(() => {
    decorate(addAsset({ id: "k-cello", kind: "kindra", kindraType: "instrument", name: "Cello", modelName: "cello-rvc", fileId: "x" }));
  });
  const table = [
    // [setup run in the page, query, opts, [[tool, prompt-ish field], ...]]
    [() => {}, "dusty rhodes chords", {}, [["generate_music", "dusty rhodes chords, Keys, 124 bpm, F minor"]]],
    [() => { state.linkKey = false; state.linkTempo = false; }, "  Half-time DRUMS ", {},
      [["generate_music", "Half-time DRUMS, Drums, 124 bpm, F minor"]]],
    [() => { state.key = null; state.ctx.hasTempo = false; state.filters.inst = "bass"; }, "", {},
      [["generate_music", "a fresh idea, Bass"]]],
    [() => { state.filters = { inst: "drums", genre: "Trap", mood: "Dark" }; }, "kick roll", { genre: "Lo-fi", inst: "pad" },
      [["generate_music", "kick roll, Pad, Trap, Dark, 124 bpm, F minor"]]],
    [() => {}, "tape hiss", { genre: "Lo-fi" }, [["generate_music", "tape hiss, Texture, Lo-fi, 124 bpm, F minor"]]],
    [() => { state.soundsType = "one-shot"; }, "snare crack", {}, [["sfx_gen", "snare crack, Drums, 124 bpm, F minor"]]],
    [() => { state.soundsType = "one-shot"; }, "glass pluck", {},
      [["generate_music", "glass pluck, Synth, 124 bpm, F minor, single hit, one-shot"]]],
    [() => { setSoundKindra("k-cello"); state.filters.inst = "strings"; }, "slow rise", {}, [
      ["generate_music", "solo Cello, slow rise, Strings, 124 bpm, F minor"], ["voice_to_instrument", "cello-rvc"]]],
  ];
  for (const [setup, query, opts, want] of table) {
    p.runs = [];
    await p.eval(() => {
      Object.assign(state, { soundsType: "all", linkKey: true, linkTempo: true, filters: { inst: null, genre: null, mood: null },
        key: { root: 5, mode: "min" }, soundKindra: null });
      state.ctx.hasTempo = true;
    });
    await p.eval(setup);
    await p.eval(([q, o]) => generateSounds(1, q, o), [query, opts]);
    assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.prompt || pay.instrument]), want, `${setup} "${query}"`);
  }
});

test("takes and length: runs split in two, at most 3 takes and 300 s a request", async (t) => {
  const p = await soundsPage(t);
  const table = [
    // [n, bars, tempo, takes per request, seconds]
    [4, 8, 120, [2, 2], 20], [3, 8, 124, [2, 1], 19], [1, 8, 120, [1], 20], [2, 4, 120, [2], 12], [7, 8, 120, [3, 3], 20],
    [1, 200, 60, [1], 300],
  ];
  for (const [n, bars, tempo, takes, seconds] of table) {
    p.runs = [];
    const made = await p.eval(([nn, b, tt]) => {
      state.ctx.tempo = tt;
      state.sounds = [];
      return generateSounds(nn, "pad", { bars: b });
    }, [n, bars, tempo]);
    assert.deepEqual(p.runs.map(([, pay]) => Number(pay.versions)).sort().reverse(), takes, `${n} sounds`);
    assert.deepEqual([...new Set(p.runs.map(([, pay]) => Number(pay.duration_seconds)))], [seconds], `${bars} bars at ${tempo}`);
    assert.equal(made, takes.reduce((a, b) => a + b), "one row per take");
  }
});

test("rows fill in order, failed runs leave rows to retry, and the toast counts what was made", async (t) => {
  let second = { fail: "That prompt can’t be used. Try another." };
  const p = await soundsPage(t, (tool, payload, n) => (n === 1 ? { assets: [audio("a1", { title: "Velvet keys", bpm: 90, key: "C major" }),
    { fileId: "img", mimeType: "image/png" }] } : n === 2 ? second : defaultOutput(tool, payload, n)), { clock: true });
  await p.eval(() => {
    state.sounds = [decorate(addAsset({ id: "old", name: "Old loop", kind: "audio", source: "ai", type: "loop", inst: "keys", bpm: 124 })).id];
    state.sort = "Newest";
    window.done = generateSounds(4, "velvet keys");
  });
  await p.until(() => p.eval(() => !document.querySelector(".sound-row.is-skeleton")), "the runs");
  await p.eval(() => window.done);
  assert.deepEqual(await rows(p), ["Velvet keys", "failed: That prompt can’t be used. Try another.",
    "failed: That prompt can’t be used. Try another.", "Old loop"], "the first run's second placeholder had no take");
  assert.deepEqual(await p.eval(() => {
    const a = getA("f-a1");
    return { type: a.type, bars: a.bars, genRoot: a.genRoot, key: a.key, bpm: a.bpm, forQuery: a.forQuery, isNew: a.isNew, inst: a.inst,
      count: document.getElementById("soundsCount").textContent, badge: document.querySelector(".badge-new").textContent,
      toast: Array.from(document.querySelectorAll(".toast"), (e) => e.textContent).filter((x) => !x.startsWith("Signed in as ")).at(-1), prepared: !!(a.prep || a.prepError) };
  }), { type: "loop", bars: 8, genRoot: 5, key: { root: 0, mode: "maj" }, bpm: 90, forQuery: true, isNew: true, inst: "keys",
    count: "2 sounds", badge: "NEW", toast: "1 new sound in F min at 124 BPM", prepared: true });

  second = null;
  p.runs = [];
  await p.eval(() => document.querySelector('.sound-row.is-failed [data-act="sound-retry"]').click());
  await p.until(() => p.eval(() => !document.querySelector(".sound-row.is-skeleton") && document.querySelectorAll(".sound-row").length === 4),
    "the retry");
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.prompt, pay.versions]),
    [["generate_music", "velvet keys, Keys, 124 bpm, F minor", 1]]);
  assert.deepEqual(await rows(p), ["Take 3", "Velvet keys", "failed: That prompt can’t be used. Try another.", "Old loop"]);
});

test("MIDI runs convert each take, stems runs separate the first; variations, extensions and sound-alikes use the row", async (t) => {
  const p = await soundsPage(t);
  await p.eval(() => {
    state.soundsType = "midi";
    return generateSounds(2, "chords");
  });
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.media_url || pay.prompt, pay.bpm]), [
    ["generate_music", "chords, Keys, 124 bpm, F minor", undefined],
    ["convert", "<@file:generate_music-1-0>", 124], ["convert", "<@file:generate_music-1-1>", 124]]);
  assert.deepEqual(await p.eval(() => state.sounds.map((id) => [getA(id).kind, getA(id).type])), [["midi", "midi"], ["midi", "midi"]]);

  p.runs = [];
  await p.eval(() => {
    state.sounds = [];
    state.soundsType = "stems";
    return generateSounds(2, "full groove");
  });
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.audio || pay.prompt, pay.output_format]), [
    ["generate_music", "full groove, Drums, 124 bpm, F minor", undefined], ["separate_stems", "generate_music-4-0", "wav"]]);
  assert.deepEqual(await p.eval(() => [state.sounds.map((id) => [getA(id).type, getA(id).inst]),
    document.querySelectorAll("#soundsList .sound-row").length]),
  [[["stem", "drums"], ["stem", "bass"], ["stem", "vocals"]], 3]);

  p.runs = [];
  await p.eval(async () => {
    state.soundsType = "all";
    const row = decorate(addAsset({ id: "row", name: "Night keys — take 2", kind: "audio", source: "ai", fileId: "f-row", bars: 4,
      inst: "keys", genre: "Lo-fi", type: "loop" }));
    state.sounds = [row.id];
    await generateSounds(4, "", { after: "row", ref: row, inst: row.inst, genre: row.genre });
    await generateSounds(1, "", { after: "row", extend: row, bars: 8, genre: row.genre });
    await soundAlike(row);
  });
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.reference || pay.audio, pay.versions || pay.extend_seconds, pay.side]), [
    ["similar_music", "f-row", 2, undefined], ["similar_music", "f-row", 2, undefined], ["extend_music", "f-row", 15, "tail"],
    ["similar_music", "f-row", 2, undefined], ["similar_music", "f-row", 2, undefined]]);
  // Sound-alikes on top; the extension right after the row, then the variations.
  const list = await p.eval(() => state.sounds.map((id) => [id.replace(/-\d+-\d+$/, ""), getA(id).genre, getA(id).name]));
  assert.deepEqual(list.map(([id, genre]) => [id, genre]), [
    ...Array(4).fill(["f-similar_music", "Sound-alike"]), ["row", "Lo-fi"], ["f-extend_music", "Lo-fi"],
    ...Array(4).fill(["f-similar_music", "Lo-fi"])]);
  assert.deepEqual(list.filter(([id]) => id === "f-similar_music").map(([, , name]) => name.replace(/^Take \d+$/, "Take")),
    Array(4).fill(["Take", "Like Night keys"]).flat());
});

test("the kit: four parts fitted to the selected clip, a failed part left out, and its drawing", async (t) => {
  const p = await soundsPage(t, (tool, payload, n) => (payload.stem_type === "Keyboard" ? { fail: "Keys are busy" }
    : { assets: [audio(`kit${n}`, { title: "ignored" })] }));
  await p.eval(() => {
    decorate(addAsset({ id: "clip", name: "Vox take — capture 2", kind: "audio", source: "capture", fileId: "f-clip" }));
    state.session = ["clip"];
    state.selSession = "clip";
    renderKit();
  });
  assert.deepEqual(await p.eval(() => [document.getElementById("kitSub").textContent, document.querySelector(".kit-empty").textContent]),
    ["In F minor at 124 BPM, matched to Vox take — capture 2",
      "Build a kitDrums, bass, keys and texture that fit Vox take — capture 2"]);
  await p.eval(() => newKit());
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.source, pay.stem_type, pay.prompt]).sort(),
    [["stem_generate", "f-clip", "Bass", "124 bpm, F minor"], ["stem_generate", "f-clip", "Drums", "124 bpm, F minor"],
      ["stem_generate", "f-clip", "FX", "124 bpm, F minor"], ["stem_generate", "f-clip", "Keyboard", "124 bpm, F minor"]]);
  const kit = await p.eval(() => ({
    cards: Array.from(document.querySelectorAll("#kit .kit-card"), (c) => [c.querySelector(".kit-name").textContent,
      c.querySelector(".kit-meta").textContent, c.title]),
    fields: state.kit.map((id) => [getA(id).type, getA(id).bars, getA(id).bpm, getA(id).genRoot]),
    toast: Array.from(document.querySelectorAll(".toast"), (e) => e.textContent).filter((x) => !x.startsWith("Signed in as ")).at(-1),
  }));
  assert.deepEqual(kit, {
    cards: [["Drums for Vox take", "Drums · 8 bars", "Click to preview · drag into your DAW"],
      ["Bass for Vox take", "Bass · 8 bars", "Click to preview · drag into your DAW"],
      ["Texture for Vox take", "Texture · 8 bars", "Click to preview · drag into your DAW"]],
    fields: [["loop", 8, 124, 5], ["loop", 8, 124, 5], ["loop", 8, 124, 5]], toast: "Keys are busy",
  });

  // Without a clip the parts are described instead.
  p.runs = [];
  await p.eval(() => {
    state.selSession = null;
    return newKit();
  });
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.prompt, pay.duration_seconds, pay.versions]).sort(), [
    ["generate_music", "bass part, 124 bpm, F minor", 19, 1], ["generate_music", "drums part, 124 bpm, F minor", 19, 1],
    ["generate_music", "keys part, 124 bpm, F minor", 19, 1], ["generate_music", "texture part, 124 bpm, F minor", 19, 1]]);
  assert.deepEqual(await p.eval(() => state.kit.map((id) => getA(id).name)), ["Drums", "Bass", "Keys", "Texture"]);
});

test("filters, sorts and saving", async (t) => {
  const p = await soundsPage(t);
  p.route("POST /api/social", { status: 200, body: {} });
  await p.eval(() => {
    const add = (id, f) => decorate(addAsset({ id, name: id, kind: "audio", source: "ai", type: "loop", ...f })).id;
    state.sounds = [
      add("perc", { inst: "perc", bpm: 140, key: { root: 5, mode: "min" }, genre: "Trap" }),
      add("tabla", { inst: "tabla", bpm: 100, forQuery: true }),
      add("bass", { inst: "bass", bpm: 124, key: { root: 5, mode: "min" }, mood: "Dark", fileId: "f-bass" }),
      add("drums", { inst: "drums", bpm: 124, key: { root: 0, mode: "maj" }, genre: "Trap" }),
      add("stem", { inst: "vocals", type: "stem" }),
      add("shot", { inst: "fx", type: "one-shot", bpm: 60 }),
      addAsset({ id: "sk", kind: "audio", skeleton: true, name: "" }).id,
    ];
  });
  const view = async (setup) => {
    await p.eval(() => {
      Object.assign(state, { soundsType: "all", filters: { inst: null, genre: null, mood: null }, query: "", sort: "Newest" });
    });
    await p.eval(setup);
    return p.eval(() => sortedSounds().map((a) => a.id));
  };
  const table = [
    // [setup run in the page, the list]
    [() => {}, ["perc", "tabla", "bass", "drums", "stem", "shot", "sk"]],
    [() => { state.filters.inst = "drums"; }, ["perc", "tabla", "drums", "sk"]],
    [() => { state.filters.genre = "Trap"; state.filters.mood = null; }, ["perc", "drums", "sk"]],
    [() => { state.filters.mood = "Dark"; }, ["bass", "sk"]],
    [() => { state.soundsType = "stems"; }, ["stem", "sk"]],
    [() => { state.soundsType = "one-shot"; }, ["shot", "sk"]],
    [() => { state.query = "TRAP"; }, ["perc", "tabla", "drums", "sk"]],
    [() => { state.query = "nothing like it"; }, ["tabla", "sk"]],
    // fit: bass 0, the placeholder -1 + 1 + 0.5, perc 16/20, drums 1, stem 1.5, tabla 1 + 24/20, shot 1 + 64/20
    [() => { state.sort = "Best fit"; }, ["bass", "sk", "perc", "drums", "stem", "tabla", "shot"]],
    [() => { state.sort = "Tempo"; }, ["shot", "tabla", "bass", "drums", "perc", "stem", "sk"]],
    [() => { state.sort = "Saved first"; state.liked = new Set(["drums", "shot"]); },
      ["drums", "shot", "perc", "tabla", "bass", "stem", "sk"]],
  ];
  for (const [setup, want] of table) assert.deepEqual(await view(setup), want, String(setup));

  // The sort menu and its chip; the list's count leaves placeholders out.
  await p.eval(() => {
    state.liked = new Set();
    renderSounds();
    document.getElementById("sortChip").click();
  });
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".menu-label"), (e) => e.textContent)),
    ["Best fit", "Newest", "Saved first", "Tempo"]);
  await p.eval(() => document.querySelector('.menu-item[data-v="Tempo"]').click());
  assert.deepEqual(await p.eval(() => [document.getElementById("sortChip").textContent, document.getElementById("soundsCount").textContent,
    document.querySelector("#soundsList .sound-row .res-name").textContent]), ["Tempo", "6 sounds", "shot"]);

  const like = () => p.eval(() => document.querySelector('#soundsList [data-act="like"][data-id="bass"]').click());
  await like();
  await like();
  await p.eval(() => document.querySelector('#soundsList [data-act="like"][data-id="drums"]').click());
  await p.until(() => p.requests.filter((r) => r.path === "/api/social").length === 2, "the saves");
  assert.deepEqual(p.requests.filter((r) => r.path === "/api/social").map((r) => [r.method, r.body]),
    [["POST", { fileId: "f-bass", kind: "save", on: true }], ["POST", { fileId: "f-bass", kind: "save", on: false }]]);
  assert.deepEqual(await p.eval(() => [Array.from(state.liked), Array.from(document.querySelectorAll(".toast"), (e) => e.textContent).filter((x) => !x.startsWith("Signed in as ")).slice(-3),
    document.querySelector('[data-act="like"][data-id="drums"]').getAttribute("aria-pressed")]),
  [["drums"], ["Saved to your library", "Removed from Saved", "Saved to your library"], "true"]);
});

test("the list's empty states, suggestions and key and tempo cells; outside names as text", async (t) => {
  const p = await soundsPage(t, (tool, payload, n) => ({ assets: [audio(`h${n}`, { title: HOSTILE[0], bpm: 100, key: "D minor" })] }));
  await p.eval(() => {
    decorate(addAsset({ id: "cap", name: "Vox take — capture 1", kind: "audio", source: "capture" }));
    state.session = ["cap"];
    renderSounds();
  });
  const empty = () => p.eval(() => [document.getElementById("soundsTitle").textContent,
    Array.from(document.querySelectorAll(".sound-empty h3, .sound-empty p, .sound-empty .chip"), (e) => e.textContent)]);
  assert.deepEqual(await empty(), ["Fresh for your session", ["Describe a sound to make the first ones",
    "Every sound is made for this session, in F minor at 124 BPM.", "Dusty Rhodes chords in F minor", "Half-time drums at 124 BPM",
    "Sub bass that follows Vox take"]]);
  await p.page.fill("#soundSearch", "glass <b>");
  assert.deepEqual(await empty(), ["Results for “glass <b>”", ["Nothing matches yet", "Press Enter to generate “glass <b>” in F min at 124 BPM."]]);
  await p.page.fill("#soundSearch", "");
  await p.eval(() => document.querySelector('[data-act="sound-suggest"]').click());
  await p.until(() => p.eval(() => state.sounds.length === 2 && state.sounds.every((id) => !getA(id).skeleton)), "the suggestion's sounds");
  assert.deepEqual(p.runs.map(([, pay]) => [pay.prompt, pay.versions]), Array(2).fill(["Dusty Rhodes chords in F minor, Keys, 124 bpm, F minor", 2]));
  assert.equal(await p.eval(() => document.getElementById("soundSearch").value), "Dusty Rhodes chords in F minor");
  await checkShownAsText(p, "a sound's name", [HOSTILE[0]]);

  const cells = () => p.eval(() => {
    const r = document.querySelector("#soundsList .sound-row");
    const c = (sel) => [r.querySelector(sel).textContent, r.querySelector(sel).title];
    return [c(".cell--key"), c(".cell--tempo")];
  });
  // Made in F minor (the session's root) as D minor at 100 BPM; the session moves to G minor.
  await p.eval(() => {
    state.key = { root: 7, mode: "min" };
    renderSoundsList();
  });
  assert.deepEqual(await cells(), [["E min", "Re-pitched from D min to match your session"],
    ["124 bpm", "Stretched from 100 BPM to match your DAW"]]);
  // A new tempo from the DAW redraws the cells and the chip; a new position does not.
  await p.emit("context", { ...CONTEXT, tempo: 100 });
  assert.deepEqual((await cells())[1], ["100 bpm", ""]);
  assert.equal(await p.eval(() => document.querySelectorAll(".link-chip")[1].textContent), "100 BPM");
  await p.eval(() => { document.querySelector("#soundsList .sound-row").dataset.mark = "kept"; });
  await p.emit("context", { ...CONTEXT, tempo: 100, pos: "3.2.1" });
  assert.equal(await p.eval(() => document.querySelector("#soundsList .sound-row").dataset.mark), "kept");
  await p.emit("context", { ...CONTEXT });
  await p.eval(() => document.querySelector('[data-act="link-key"]').click());
  await p.eval(() => document.querySelector('[data-act="link-tempo"]').click());
  assert.deepEqual(await cells(), [["D min", ""], ["100 bpm", ""]]);
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll(".link-chip"), (e) => e.title)),
    ["Click to match sounds to your session key", "Click to match sounds to your DAW tempo"]);
});

test("menus: filters, the Kindra pill with its runs, sound-alike and a row's AI actions", async (t) => {
  const p = await soundsPage(t);
  let styleLookups = 0;
  p.route("GET /api/kindra/models", (req) => {
    styleLookups += 1;
    return { status: 200, body: req.query.kindra_ids === "kin-new" ? { data: { playlists: [] } } : { data: { playlists: [{ playlist_id: "st-1" }] } } };
  });
  const menu = () => p.eval(() => Array.from(document.querySelectorAll(".menu .menu-item, .menu .menu-head"),
    (e) => [(e.querySelector(".menu-label") || e).textContent, e.getAttribute("aria-checked")]));
  const pick = (v) => p.eval((x) => Array.from(document.querySelectorAll(".menu-item")).find((e) => e.dataset.v === x).click(), v);

  await p.eval(() => document.querySelector('[data-act="filter-menu"][data-filter="inst"]').click());
  const inst = await menu();
  assert.deepEqual(inst.slice(0, 3), [["Any instrument", "true"], ["Drums", "false"], ["Bass", "false"]]);
  assert.equal(inst.length, 11);
  await pick("f:drums");
  await p.eval(() => document.querySelector('[data-act="filter-menu"][data-filter="mood"]').click());
  assert.deepEqual((await menu()).map(([l]) => l), ["Any mood", "Dark", "Warm", "Dreamy", "Driving", "Nostalgic"]);
  await pick("f:Warm");
  assert.deepEqual(await p.eval(() => [state.filters, Array.from(document.querySelectorAll('[data-act="filter-menu"]'), (e) => e.textContent)]),
    [{ inst: "drums", genre: null, mood: "Warm" }, ["Drums", "Genre", "Warm"]]);
  await p.eval(() => document.querySelector('[data-act="filter-menu"][data-filter="inst"]').click());
  await pick("");
  assert.equal(await p.eval(() => state.filters.inst), null);

  await p.eval(() => {
    state.filters = { inst: null, genre: null, mood: null };
    const add = (r) => decorate(addAsset({ kind: "kindra", ...r })).id;
    state.kindraMine = [add({ id: "k-mia", kindraType: "voice", name: "Mia", cloneId: "vc-1", mine: true }),
      add({ id: "k-leo", kindraType: "voice", name: "Leo", modelName: "leo-rvc", training: { p: 0.4 } })];
    state.kindraLib = [add({ id: "k-nova", kindraType: "artist", name: "Nova", kindraId: "kin-5", desc: "Dream pop" }),
      add({ id: "k-new", kindraType: "artist", name: "Fresh", kindraId: "kin-new", desc: "New" })];
    document.querySelector('[data-act="sound-kindra"]').click();
  });
  assert.deepEqual(await menu(), [["No Kindra", "true"], ["Voice", null], ["Mia", "false"], ["Artist", null], ["Nova", "false"],
    ["Fresh", "false"], ["Browse and train Kindra…", "false"]]);
  await pick("k:k-mia");
  assert.deepEqual(await p.eval(() => {
    const pill = document.querySelector('[data-act="sound-kindra"]');
    return [document.getElementById("soundSearch").placeholder, pill.textContent, pill.title, document.activeElement.id];
  }), ["Describe a vocal for Mia — “airy oohs and ad-libs”", "Mia", "New sounds use this Kindra", "soundSearch"]);
  p.runs = [];
  await p.eval(() => generateSounds(1, "la la love, softly"));
  assert.deepEqual(p.runs, [["generate_singing", { lyrics: "la la love", prompt: "124 bpm, F minor", vocal_id: "vc-1" }]]);
  assert.equal(await p.eval(() => getA(state.sounds[0]).genre), "Mia Kindra");

  p.runs = [];
  await p.eval(async () => {
    setSoundKindra("k-nova");
    await generateSounds(1, "shimmer");
    await generateSounds(1, "shimmer again");
    setSoundKindra("k-new");
    await generateSounds(1, "anything");
  });
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.kindra_id, pay.core_style_id, pay.generation_style, pay.kindra_type,
    /^shimmer(?: again)?, [A-Za-z]+, 124 bpm, F minor$/.test(pay.style_of_music)]), Array(2).fill(
    ["kindra_generate", "kin-5", "st-1", "instrumental", "core", true]));
  assert.equal(styleLookups, 2, "a style found is remembered; none found is asked again");
  assert.ok((await rows(p)).includes("failed: Fresh has no styles to generate from yet. Try again once it finishes training."));
  assert.equal(await p.eval(() => document.getElementById("soundSearch").placeholder), "Describe a sound in the Fresh style");

  // Sound-alike lists the session's audio; a row's menu sends it to the chat.
  p.runs = [];
  await p.eval(() => {
    setSoundKindra(null);
    decorate(addAsset({ id: "cap", name: "Vox take — capture 1", kind: "audio", source: "capture", fileId: "f-cap" }));
    decorate(addAsset({ id: "pic", name: "Cover", kind: "image", source: "file" }));
    state.session = ["cap", "pic"];
    document.querySelector('[data-act="soundalike"]').click();
  });
  assert.deepEqual((await menu()).map(([l]) => l), ["Make sounds like…", "Vox take — capture 1", "Choose a file…"]);
  await pick("a:cap");
  await p.until(() => p.runs.length === 2, "the sound-alike runs");
  assert.deepEqual(p.runs.map(([tool, pay]) => [tool, pay.reference]), [["similar_music", "f-cap"], ["similar_music", "f-cap"]]);
  const row = await p.eval(() => state.sounds.find((id) => getA(id) && !getA(id).failed && !getA(id).skeleton));
  await p.eval((id) => Array.from(document.querySelectorAll('[data-act="ai-menu"]')).find((e) => e.dataset.id === id).click(), row);
  assert.deepEqual((await menu()).map(([l]) => l), ["Make 4 variations", "Find similar", "Extend", "Separate stems", "Change key or tempo",
    "Reimagine a section", "Turn into MIDI", "Use in Quillmate"]);
  await pick("chat");
  assert.deepEqual(await p.eval(() => [state.tab, state.attachments, document.activeElement.id]), ["agent", [row], "prompt"]);
});
