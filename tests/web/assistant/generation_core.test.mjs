// The generation core's pure parts in the page: schema resolution and form
// fields, payload fitting, keys, outputs into assets and result blocks, the
// registry's grouping and card binding, file tokens, and the signed-address
// cache under the fake clock.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startAssistantPages } from "../support/assistant_page.mjs";

// Moves the fake clock on without running every animation frame on the way.
async function jump(p, ms) {
  await p.page.clock.fastForward(ms);
  await p.settle();
}

let pages;
before(async () => { pages = await startAssistantPages(); });
after(() => pages.close());

test("resolveSchema follows $ref, one-entry allOf and anyOf with null, at most 8 steps", async (t) => {
  const p = await pages.open(t);
  const chain = Object.fromEntries(Array.from({ length: 9 }, (_, i) =>
    [`D${i + 1}`, i < 8 ? { $ref: `#/$defs/D${i + 2}` } : { type: "boolean" }]));
  const schema = {
    $defs: { Mode: { type: "string", enum: ["a", "b"], title: "Mode" }, Loop: { $ref: "#/$defs/Loop" }, ...chain },
    definitions: { Old: { type: "integer", minimum: 1 } },
  };
  const rows = [
    [{ $ref: "#/$defs/Mode", description: "d" }, { type: "string", enum: ["a", "b"], title: "Mode", description: "d" }],
    [{ $ref: "#/$defs/Mode", enum: ["c"] }, { type: "string", enum: ["c"], title: "Mode" }],
    [{ $ref: "#/definitions/Old" }, { type: "integer", minimum: 1 }],
    [{ $ref: "#/$defs/Missing", title: "x" }, { $ref: "#/$defs/Missing", title: "x" }],
    [{ allOf: [{ $ref: "#/$defs/Mode" }], title: "Own" }, { type: "string", enum: ["a", "b"], title: "Own" }],
    [{ allOf: [{ type: "string" }, { maxLength: 3 }] }, { allOf: [{ type: "string" }, { maxLength: 3 }] }],
    [{ anyOf: [{ type: "integer", minimum: 1 }, { type: "null" }], title: "N", default: 2, description: "n", examples: [1] },
      { type: "integer", minimum: 1, title: "N", default: 2, description: "n" }],
    [{ anyOf: [{ $ref: "#/$defs/Mode" }, { type: "null" }] }, { type: "string", enum: ["a", "b"], title: "Mode" }],
    [{ anyOf: [{ type: "integer" }, { type: "string" }] }, { anyOf: [{ type: "integer" }, { type: "string" }] }],
    // Eight steps reach the end of a chain of eight; a ninth is not taken.
    [{ $ref: "#/$defs/D2" }, { type: "boolean" }],
    [{ $ref: "#/$defs/D1" }, { $ref: "#/$defs/D9" }],
    [{ $ref: "#/$defs/Loop" }, { $ref: "#/$defs/Loop" }],
    ["text", "text"],
  ];
  for (const [node, want] of rows) {
    assert.deepEqual(await p.eval(([s, n]) => resolveSchema(s, n), [schema, node]), want, JSON.stringify(node));
  }
});

test("schemaFields: hidden fields, file inputs, widgets, labels, and the order files, text, choices, rest", async (t) => {
  const p = await pages.open(t);
  const schema = {
    required: ["prompt", "song"],
    $defs: { Fmt: { type: "string", enum: ["wav", "mp3"] }, Clip: { type: "string", "x-oq-file-input": { kind: "audio", max_bytes: 1000 } } },
    properties: {
      user_id: { type: "string" }, project_id: { type: "string" }, _secret: { type: "string" }, webhookUrl: { type: "string" },
      callback_url: { type: "string" }, ghost: { type: "string", "x-oq-widget": "hidden" },
      numVersions: { type: "integer", minimum: 1, maximum: 3 },
      format: { $ref: "#/$defs/Fmt" },
      prompt: { type: "string", title: "What to make" },
      title: { type: "string", maxLength: 80 },
      notes: { type: "string", maxLength: 200 },
      song: { $ref: "#/$defs/Clip" },
      media_url: { type: "string" },
      cover_art: { description: "An image as <@file:id>" },
      refs: { type: "array", items: { type: "string", "x-oq-file-input": { accept: ["video/mp4"] } } },
      loud: { type: "boolean", default: true },
      tags: { type: "array", items: { type: "string", enum: ["x", "y"] } },
      words: { type: "array", items: { type: "string" } },
      blobs: { type: "array", items: { type: "object" } },
      extra: { type: "object" },
      seed: { anyOf: [{ type: "number" }, { type: "null" }], default: 3 },
      free: {},
      score: { type: "string", "x-oq-file-input": { accept: "audio/midi" } },
    },
  };
  const fields = await p.eval((s) => schemaFields(s), schema);
  const brief = fields.map((f) => {
    const o = { name: f.name, type: f.type, label: f.label };
    if (f.required) o.required = true;
    for (const k of ["accept", "multiple", "integer", "min", "max", "options", "maxLength", "default"]) if (f[k] !== undefined && f[k] !== false) o[k] = f[k];
    return o;
  });
  assert.deepEqual(brief, [
    { name: "song", type: "file", label: "Song", required: true, accept: "audio" },
    { name: "cover_art", type: "file", label: "Cover Art", accept: "image" },
    { name: "refs", type: "file", label: "Refs", accept: "video", multiple: true },
    { name: "score", type: "file", label: "Score", accept: "midi" },
    { name: "prompt", type: "textarea", label: "What to make", required: true },
    { name: "notes", type: "textarea", label: "Notes", maxLength: 200 },
    { name: "format", type: "enum", label: "Format", options: ["wav", "mp3"] },
    { name: "tags", type: "multi", label: "Tags", options: ["x", "y"] },
    { name: "numVersions", type: "number", label: "Num Versions", integer: true, min: 1, max: 3 },
    { name: "title", type: "string", label: "Title", maxLength: 80 },
    { name: "loud", type: "bool", label: "Loud", default: true },
    { name: "words", type: "list", label: "Words" },
    { name: "seed", type: "number", label: "Seed", default: 3 },
    { name: "free", type: "string", label: "Free" },
  ]);
  assert.deepEqual(fields[0].file, { kind: "audio", max_bytes: 1000 });
  // Without a file field the address fields stay; no properties, no fields.
  assert.deepEqual(await p.eval(() => schemaFields({ properties: { media_url: { type: "string" } } }).map((f) => f.name)), ["media_url"]);
  assert.deepEqual(await p.eval(() => [schemaFields({}), schemaFields(null), schemaFields({ properties: [] })]), [[], [], []]);
  const labels = [["", "output_format", "Output Format"], ["Key and tempo", "x", "Key and tempo"], [null, "stemType2Name", "Stem Type2 Name"],
    ["", "BPM", "BPM"]];
  for (const [title, name, want] of labels) assert.equal(await p.eval(([a, b]) => fieldLabel(a, b), [title, name]), want);
});

test("fitPayload places each value under the first candidate the schema has, in the property's form", async (t) => {
  const p = await pages.open(t);
  const schema = {
    $defs: { Fmt: { type: "string", enum: ["wav", "mp3"] } },
    properties: {
      n: { type: "integer", maximum: 3, minimum: 1 }, count: { type: "integer" }, format: { $ref: "#/$defs/Fmt" },
      level: { type: "number", minimum: -1.5 }, prompt: { type: "string", maxLength: 5 }, mode: { enum: [1, 2, "Auto"] },
      song: { type: "string" }, flag: { type: "boolean" },
    },
  };
  const rows = [
    [["versions|num_versions|n|count", 2], { n: 2 }],
    [["versions|num_versions|n|count", 7.6], { n: 3 }],
    [["n", "0"], { n: 1 }],
    [["n", "lots"], {}],
    [["count", "12.4"], { count: 12 }],
    [["format", "WAV"], { format: "wav" }],
    [["format", "ogg"], {}],
    [["level", -4], { level: -1.5 }],
    [["prompt|description", "a very long prompt"], { prompt: "a ver" }],
    [["mode", "auto"], { mode: "Auto" }],
    [["mode", 2], { mode: 2 }],
    [["mode", "2"], { mode: 2 }],
    [["mode", 3], {}],
    [["description", "x"], {}],
    [["song", ""], {}],
    [["song", null], {}],
    [["flag", false], { flag: false }],
  ];
  for (const [[cands, value], want] of rows) {
    assert.deepEqual(await p.eval(([s, c, v]) => fitPayload(s, { [c]: v }), [schema, cands, value]), want, `${cands} ${value}`);
  }
  // Pairs in order, candidates as arrays; a later pair for the same property wins.
  assert.deepEqual(await p.eval((s) => fitPayload(s, [[["x", "song"], "one"], [["song"], "two"], [["count"], 4]]), schema),
    { song: "two", count: 4 });
  assert.deepEqual(await p.eval(() => fitPayload(null, { prompt: "x" })), {});
});

test("parseKey reads a key at the start of a text", async (t) => {
  const p = await pages.open(t);
  const rows = [
    ["Bbm", { root: 10, mode: "min" }], ["F# major", { root: 6, mode: "maj" }], ["H minor", null], ["E♭ minor", { root: 3, mode: "min" }],
    ["C", { root: 0, mode: "maj" }], ["am", { root: 9, mode: "min" }], ["AM", { root: 9, mode: "maj" }], ["  g#min7", { root: 8, mode: "min" }],
    ["Cmajor", { root: 0, mode: "maj" }], ["D minorish", { root: 2, mode: "maj" }], ["C♯ m", { root: 1, mode: "min" }],
    ["Cb", { root: 11, mode: "maj" }], ["B MINOR", { root: 11, mode: "min" }], ["", null], [42, null], [null, null],
  ];
  for (const [text, want] of rows) assert.deepEqual(await p.eval((x) => parseKey(x), text), want, String(text));
  // Shown with flats, as the page writes keys.
  assert.deepEqual(await p.eval(() => [keyLabel(parseKey("F# major"), true), keyLabel(parseKey("Bbm"), true)]), ["G♭ major", "B♭ minor"]);
});

test("assetFromOutput: the kind by MIME type and extension, stems, MIDI, documents, packages and metadata", async (t) => {
  const p = await pages.open(t);
  const hash = "abcdef0123456789abcdef0123456789abcdef01";
  const rows = [
    [{ url: "https://cdn.example/a.mp3", mimeType: "audio/mpeg", fileId: "1" }, { id: "f-1", kind: "audio", type: "song", inst: "song" }],
    [{ url: "https://cdn.example/a.mid?sig=1", blob_hash: hash }, { id: "b-" + hash.slice(0, 24), kind: "midi", type: "midi" }],
    [{ url: "https://cdn.example/Take.MIDI", file_id: "2" }, { id: "f-2", kind: "midi" }],
    [{ mime_type: "image/png", fileId: "3" }, { id: "f-3", kind: "image" }],
    [{ url: "https://cdn.example/v.webm?x=1.mp3", fileId: "4" }, { id: "f-4", kind: "video" }],
    [{ url: "https://cdn.example/a.flac", fileId: "5" }, { id: "f-5", kind: "audio" }],
    [{ url: "https://cdn.example/a.bin", mimeType: "application/json", fileId: "6", metadataJson: '{"filename":"data.json"}' },
      { id: "f-6", kind: "text", ext: "json", name: "data.json" }],
    [{ mimeType: "text/javascript", fileId: "7", metadata_json: '{"title":"Synth"}' }, { kind: "text", ext: "js", name: "Synth" }],
    [{ mimeType: "application/x-thing", fileId: "8" }, { kind: "text", ext: "txt", name: "Base" }],
    [{ mimeType: "audio/wav", role: "VOCALS", fileId: "9" }, { kind: "audio", type: "stem", isStem: true, stemName: "Vocals", inst: "vocals" }],
    [{ mimeType: "audio/wav", role: "brass_and_woodwinds", fileId: "10" }, { isStem: true, stemName: "Brass And Woodwinds", inst: "synth" }],
    [{ mimeType: "audio/wav", role: "component", fileId: "11" }, { isStem: true, type: "stem" }],
    [{ mimeType: "audio/wav", role: "master", fileId: "12", metadataJson: { stemType: "drums" } }, { isStem: true }],
    [{ mimeType: "audio/wav", role: "master", fileId: "13" }, { isStem: undefined, type: "song" }],
    [{ mimeType: "audio/midi", role: "bass_midi", fileId: "14" }, { kind: "midi", isStem: undefined, type: "midi" }],
    [{ mimeType: "audio/wav", role: "piano_midi", fileId: "15" }, { kind: "midi", type: "midi" }],
    [{ mimeType: "application/zip", fileId: "16", metadataJson: JSON.stringify({ oq_plugin: { name: "Tape Wobble", kind: "effect" } }) },
      { kind: "text", ext: "oq", name: "Tape Wobble", oqPlugin: { name: "Tape Wobble", kind: "effect" } }],
    [{ mimeType: "audio/mpeg", fileId: "17", metadataJson: JSON.stringify({ song_name: "Night", title: "x", bpm: "92", duration_ms: 30500,
      musical_key: "F minor", cover_blob_hash: "c0ffee" }) },
    { name: "Night", bpm: 92, dur: 30.5, key: { root: 5, mode: "min" }, coverBlobHash: "c0ffee" }],
    [{ mimeType: "audio/mpeg", fileId: "18", metadataJson: '{"tempo_bpm":"fast","duration_seconds":12,"key_signature":"Dorian"}' },
      { bpm: undefined, dur: 12, key: { root: 2, mode: "maj" } }],
    [{ mimeType: "audio/mpeg", fileId: "19", metadataJson: "{not json" }, { name: "Base", source: "ai" }],
    [{ mimeType: "audio/mpeg", role: "streaming", fileId: "20" }, null],
    [{ mimeType: "video/mp4", role: "streaming", fileId: "21" }, { kind: "video" }],
    [{ url: "http://cdn.example/a.wav" }, { kind: "audio", previewUrl: undefined }],
    [{ url: "https://cdn.example/a.wav" }, { kind: "audio", previewUrl: "https://cdn.example/a.wav" }],
  ];
  for (const [raw, want] of rows) {
    const got = await p.eval((r) => {
      const a = assetFromOutput(r, "Base", undefined);
      return a && JSON.parse(JSON.stringify({ ...a, present: true }, (k, v) => (v === undefined ? null : v)));
    }, raw);
    if (want === null) {
      assert.equal(got, null, JSON.stringify(raw));
      continue;
    }
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k] ?? undefined, v, `${JSON.stringify(raw)}: ${k}`);
    assert.equal(got.source, "ai");
  }
  // A new id without file or blob; the same output twice is the same asset; extra fields lie over the record.
  const r = await p.eval(() => {
    const a = assetFromOutput({ url: "https://cdn.example/x.wav" }, "", { inst: "drums", genre: "Funk" });
    const b = assetFromOutput({ mimeType: "audio/wav", fileId: "1" }, "Other");
    return [a.id.startsWith("r"), a.name, a.inst, a.genre, a.icon, b.name, getA("f-1") === b];
  });
  assert.deepEqual(r, [true, "Result", "drums", "Funk", "drum", "Base", true]);
});

test("blocksFromOutput: blocks in order, the report, text or code, covers and stem colours", async (t) => {
  const p = await pages.open(t);
  const audio = (id, extra = {}) => ({ mimeType: "audio/mpeg", fileId: id, ...extra });
  const run = (output, opts) => p.eval(([o, x]) => {
    const r = blocksFromOutput(o, x);
    return { blocks: r.blocks, assets: r.assets.map((a) => a.id), covers: r.assets.map((a) => a.coverBlobHash || null),
      colors: r.assets.map((a) => a.color || null) };
  }, [output, opts]);

  let r = await run({ assets: [audio("a1"), audio("s1", { role: "drums" }), audio("s2", { role: "bass" }),
    { mimeType: "image/png", fileId: "i1", blobHash: "img0" }] });
  assert.deepEqual(r.blocks, [
    { type: "audio", label: "Audio", ids: ["f-a1"] },
    { type: "stems", label: "2 stems", ids: ["f-s1", "f-s2"], view: "rows" },
  ]);
  assert.deepEqual(r.covers, ["img0", null, null, null], "the audio takes the image as its cover");
  assert.deepEqual(r.colors, [null, "#93d3fb", "#f5b994", null]);

  r = await run({ assets: [audio("s3", { role: "streaming" })] });
  assert.deepEqual([r.blocks, r.assets], [[], []]);

  const everything = {
    assets: [audio("b1"), audio("b2"), { mimeType: "audio/midi", fileId: "m1" }, { mimeType: "image/png", fileId: "i2" },
      { mimeType: "video/mp4", fileId: "v1" }, { mimeType: "application/zip", fileId: "k1", metadataJson: '{"oq_plugin":{"name":"Pad"}}' },
      { mimeType: "text/markdown", fileId: "d1" }, { mimeType: "text/csv", fileId: "d2" }],
    metadataJson: JSON.stringify({ key: "A minor", extra: "x", tempo: 0, stem_count: 4, loudness_lufs: -9.5, key_strength: 0.876,
      sample_rate: 44100, duration_seconds: 75, nested: { a: 1 } }),
    text: "  Here are your files.  ",
  };
  r = await run(everything, { label: "Song Maker" });
  assert.deepEqual(r.blocks.map((b) => [b.type, b.label, b.ids || b.rows || b.body]), [
    ["audio", "Song Maker", ["f-b1", "f-b2"]],
    ["midi", "MIDI", ["f-m1"]],
    ["video", "Video", ["f-v1"]],
    ["oqplugin", "Plugin", ["f-k1"]],
    ["files", "2 files", ["f-d1", "f-d2"]],
    ["report", "Result", [["Tempo", "Not detected"], ["Key", "A minor"], ["Key confidence", "88%"], ["Duration", "1:15"],
      ["Sample rate", "44.1 kHz"], ["Stems", "4"], ["Loudness", "-9.5 LUFS"]]],
    ["text", "Result", "Here are your files."],
  ]);
  r = await run({ assets: [audio("c1"), audio("c2")] });
  assert.equal(r.blocks[0].label, "2 takes");
  r = await run({ assets: [{ mimeType: "image/png", fileId: "i3" }, { mimeType: "image/png", fileId: "i4" }], metadataJson: '{"tempo":120}' });
  assert.deepEqual(r.blocks, [{ type: "image", label: "Images", ids: ["f-i3", "f-i4"] },
    { type: "report", label: "Result", rows: [["Tempo", "120.0 BPM"]], icon: "file-text" }]);

  // Text: only without assets or with documents; code when it reads as code.
  const texts = [
    [{ text: "const answer = 42;" }, { type: "code", label: "Code", body: "const answer = 42;" }],
    [{ text: "import x from 'y'\nexport default x" }, { type: "text", label: "Result", body: "import x from 'y'\nexport default x", clamp: false }],
    [{ text: "A calm pad in D minor; it breathes." }, { type: "text", label: "Result", body: "A calm pad in D minor; it breathes.", clamp: false }],
    [{ text: "x".repeat(601) }, { type: "text", label: "Result", body: "x".repeat(601), clamp: true }],
    [{ text: "#include <x>\nint main() {}" }, { type: "code", label: "Code", body: "#include <x>\nint main() {}" }],
  ];
  for (const [o, want] of texts) assert.deepEqual((await run(o)).blocks, [want], o.text.slice(0, 30));
  assert.deepEqual((await run({ assets: [audio("e1")], text: "Done!" })).blocks.map((b) => b.type), ["audio"]);
  assert.deepEqual((await run({ text: "   " })).blocks, []);
});

test("the registry: grouped by operation without internal ones, ranked by version; cards bind by alias, name and model", async (t) => {
  const p = await pages.open(t, { clock: true });
  const tools = [
    { id: "g5", operation: "generate_music", model: "v5" }, { id: "g7", operation: "generate_music", model: "v7" },
    { id: "gx", operation: "generate_music", model: "beta" }, { id: "g10", operation: "generate_music", model: "pro-v10" },
    { id: "g7b", operation: "generate_music", model: "v7b" },
    { id: "ns", operation: "name_song", model: "v1" }, { id: "wt", name: "wait_for_task" },
    { id: "sep", operation: "separate_stems", model: "v5" },
    { id: "c1", operation: "convert", model: "audio-to-midi-v2" }, { id: "c2", operation: "convert", model: "video-to-audio-v1" },
    { id: "tk", name: "tempo_key", model: "v5" },
    { id: "ai", operation: "AI Sound & FX Generator", model: "v1" },
  ];
  p.route("GET /api/v2/tools", { status: 200, body: { tools } });
  assert.equal(await p.eval(() => bindCard({ name: "Convert" })), null, "null until the registry is loaded");
  const groups = await p.eval(async () => Array.from(await registry(), ([op, rows]) => [op, rows.map((r) => r.id)]));
  assert.deepEqual(groups, [
    ["generate_music", ["g10", "g7", "g5", "gx", "g7b"]], ["separate_stems", ["sep"]], ["convert", ["c1", "c2"]],
    ["tempo_key", ["tk"]], ["AI Sound & FX Generator", ["ai"]],
  ]);
  const keys = await p.eval(() => ["AI Sound & FX Generator", "the_stem-separation TOOL", "Generate an Album"].map(normKey));
  assert.deepEqual(keys, ["soundandfx", "stemseparation", "album"]);
  const cards = [
    [{ name: "Music", aliases: ["nothing", "generatemusic", "music"] }, ["generate_music", ["g10", "g7", "g5", "gx", "g7b"]]],
    [{ name: "Stems", aliases: ["stems"] }, ["separate_stems", ["sep"]]],
    [{ name: "Audio to MIDI", aliases: ["convert"], modelFilter: /audio-to-midi/ }, ["convert", ["c1"]]],
    [{ name: "Video to audio", aliases: ["conv"], modelFilter: /video/ }, ["convert", ["c2"]]],
    [{ name: "Nothing", aliases: ["convert"], modelFilter: /lyrics/ }, null],
    [{ name: "Tempo key", aliases: [] }, ["tempo_key", ["tk"]]],
    [{ name: "Tempo & Key", aliases: [] }, null],
    [{ name: "Sound & FX" }, ["AI Sound & FX Generator", ["ai"]]],
    [{ name: "Stems", aliases: ["stems"], webOnly: true }, null],
  ];
  for (const [card, want] of cards) {
    const got = await p.eval((c) => {
      const b = bindCard(c.modelFilter ? { ...c, modelFilter: new RegExp(c.modelFilter) } : c);
      return b && [b.operation, b.rows.map((r) => r.id)];
    }, { ...card, modelFilter: card.modelFilter && card.modelFilter.source });
    assert.deepEqual(got, want, card.name);
  }
  const rows = await p.eval(() => {
    const b = bindCard({ name: "Music", aliases: ["music"] });
    return [rowFor(b, "v5").id, rowFor(b, "v9").id, rowFor(b).id, rowFor(null, "v5")];
  });
  assert.deepEqual(rows, ["g5", "g10", "g10", null]);
  // Kept 60 s; forced, or older, it is asked again; a sign-out forgets it.
  await p.eval(() => registry());
  assert.equal(p.requests.length, 1);
  await jump(p, 60000);
  await p.eval(() => registry());
  assert.equal(p.requests.length, 2);
  await p.eval(() => registry(true));
  await p.eval(() => { forgetAccountCaches(); });
  assert.equal(await p.eval(() => bindCard({ name: "Tempo key" })), null);
});

test("file tokens, mentions, errors and the session context", async (t) => {
  const p = await pages.open(t);
  const r = await p.eval(() => [
    fileToken({ name: "Vox <take>: 2" }, "f1"), fileToken({}, "f2"), fileToken(null, "f3"),
    plainMentions("Use <@file:f1:Vox  take  2> and <@file:f2> with <@file:f3:>"),
  ]);
  assert.deepEqual(r, ["<@file:f1:Vox  take   2>", "<@file:f2:file>", "<@file:f3:file>", "Use Vox  take  2 and file with "]);
  const errors = await p.eval(() => [reportError(new ApiError(401, {})), reportError(new ApiError(500, { message: "Boom" })),
    reportError(new GenerationError({ friendlyMessage: "Try again later" })), reportError(null), reportError(new Error(""))]);
  assert.deepEqual(errors, ["Sign in again to keep working.", "Boom", "Try again later", "That didn’t work", "That didn’t work"]);
  const rows = [
    [{ tempo: 124, hasTempo: true, sig: [4, 4] }, null, null, "124 bpm", 7.741935483870968],
    [{ tempo: 90.5, hasTempo: true, sig: [6, 8] }, { root: 2, mode: "min" }, null, "90.5 bpm, D minor", 7.955801104972376],
    [{ tempo: 120, hasTempo: false, sig: [0, 0] }, { root: 7, mode: "maj" }, null, "G major", 8],
    [{ tempo: 120, hasTempo: false, sig: [3, 4] }, null, 100, "120 bpm", 6],
  ];
  for (const [ctx, key, manual, prompt, seconds] of rows) {
    const got = await p.eval(([c, k, m]) => {
      Object.assign(state.ctx, c);
      state.key = k;
      state.manualTempo = m;
      return [ctxPrompt(), secondsForBars(4)];
    }, [ctx, key, manual]);
    assert.deepEqual(got, [prompt, seconds], JSON.stringify(ctx));
  }
});

test("signed addresses: minted once per 40 minutes, https only, thumbnails falling back to the raw file", async (t) => {
  const p = await pages.open(t, { clock: true });
  const minted = [];
  p.route("POST /api/library/mint-url", (req) => {
    const { blobHash, role } = req.body;
    minted.push(`${blobHash}:${role}`);
    if (blobHash === "nothumb" && role === "thumb_256") return { status: 404, body: {} };
    if (blobHash === "plain") return { status: 200, body: { url: `http://cdn.example/${blobHash}` } };
    return { status: 200, body: { url: `https://cdn.example/${blobHash}/${role || "raw"}?n=${minted.length}` } };
  });
  const first = await p.eval(() => Promise.all([mintCached("h1", "master"), mintCached("h1", "master")]));
  assert.deepEqual(first, ["https://cdn.example/h1/master?n=1", "https://cdn.example/h1/master?n=1"], "one request for both");
  await jump(p, 40 * 60000 - 1);
  assert.equal(await p.eval(() => mintCached("h1", "master")), "https://cdn.example/h1/master?n=1");
  assert.equal(minted.length, 1);
  await jump(p, 1);
  assert.equal(await p.eval(() => mintCached("h1", "master")), "https://cdn.example/h1/master?n=2");
  assert.equal(await p.eval(() => mintCached("plain", "")), "");
  assert.equal(await p.eval(() => mintCached("plain", "")), "");
  assert.deepEqual(minted.slice(2), ["plain:", "plain:"], "a refused address is not kept");
  // The preview address by kind, and the asset's own address first.
  const previews = await p.eval(() => Promise.all([
    assetPreviewUrl({ kind: "audio", blobHash: "h2" }), assetPreviewUrl({ kind: "midi", blobHash: "h2" }),
    assetPreviewUrl({ kind: "audio", previewUrl: "https://own.example/a.mp3", blobHash: "h2" }),
    assetPreviewUrl({ kind: "audio", previewUrl: "javascript:alert(1)" }), assetPreviewUrl({ kind: "audio" }),
  ]));
  assert.deepEqual(previews, ["https://cdn.example/h2/download_mp3?n=5", "https://cdn.example/h2/raw?n=6", "https://own.example/a.mp3", null, null]);
  const images = await p.eval(() => Promise.all([imageUrl("h3"), imageUrl("nothumb"), imageUrl("")]));
  assert.deepEqual(images, ["https://cdn.example/h3/thumb_256?n=7", "https://cdn.example/nothumb/raw?n=9", null]);
  // Thumbnails in front of their art, once; a non-https address leaves the art.
  p.expectError(/Failed to load resource/);
  const thumbs = await p.eval(() => {
    const box = h("div", {}, h("span", { id: "t1", dataset: { thumb: "h3" } }, "art"), h("span", { id: "t2", dataset: { thumb: "plain" } }, "art"),
      h("span", { id: "t3", dataset: { thumb: "" } }));
    document.body.appendChild(box);
    hydrateThumbs(box);
    hydrateThumbs(box);
    return [...box.children].map((e) => [e.id, e.hasAttribute("data-thumb")]);
  });
  await p.until(() => minted.length === 11, "the thumbnails' mints");
  await p.settle();
  const after = await p.eval(() => Array.from(document.querySelectorAll("#t1 img, #t2 img, #t3 img"), (i) => [i.parentNode.id, i.getAttribute("src")]));
  assert.deepEqual(thumbs, [["t1", false], ["t2", false], ["t3", false]]);
  assert.deepEqual(after, [["t1", "https://cdn.example/h3/thumb_256?n=7"]]);
  // Clearing forgets the addresses, also one on its way.
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}/again` } }));
  await p.eval(() => forgetSignedAddresses());
  assert.equal(await p.eval(() => mintCached("h1", "master")), "https://cdn.example/h1/again");
});
