/* ===== Region: Style models ===== */
// The Kindra tab: the service's style models (trained voices, instant voice
// clones, instruments and artist styles) loaded from seven catalogue
// requests, the grids of the user's own and the explorable models, a model's
// detail where it is tried on the session, and the training view that trains
// new ones from recordings, captures or library files.
//
// For the other regions: KINDRA_TYPES, KINDRA_MODE_IN, TRAIN_TYPES,
// loadKindra(), renderKindra(), openKindraTrain(type, inputId),
// watchTraining(name), kindraArt(model, size), forgetKindraWatches() (sign-out:
// the trainings watched are the account's). Catalogue answers that arrive
// after the account changed are dropped.

const KINDRA_TYPES = {
  voice: {
    label: "Voice",
    icon: "mic-vocal",
    modes: [
      ["swap", "Swap a vocal"],
      ["sing", "Sing lyrics"],
    ],
  },
  instrument: {
    label: "Instrument",
    icon: "guitar",
    modes: [
      ["melody", "Play a melody"],
      ["midi", "Play MIDI"],
      ["loops", "Make loops"],
    ],
  },
  artist: {
    label: "Artist",
    icon: "kindra",
    modes: [
      ["write", "Write a song"],
      ["restyle", "Restyle a clip"],
    ],
  },
};
const KINDRA_MODE_IN = {
  swap: "audio",
  melody: "audio",
  restyle: "audio",
  midi: "midi",
  sing: "text",
  write: "text",
  loops: null,
};

const TRAIN_TYPES = {
  voice: {
    label: "Voice",
    need: "10+ min of dry vocals",
    icon: "mic-vocal",
    hue: "blue",
    model: "voice",
    family: "vocals",
    min: 600,
    minutes: 25,
    name: "My voice 2",
    tips: [
      "Dry vocals: no reverb, doubling or tuning",
      "One singer per recording",
      "Your full range, low to high",
      "Same mic and room if you can",
    ],
  },
  clone: {
    label: "Instant voice clone",
    need: "15–30 s, one take",
    icon: "zap",
    hue: "magenta",
    model: "voice",
    family: "vocals",
    min: 15,
    max: 30,
    minutes: 1,
    name: "Quick clone",
    tips: ["One clean take, 15–30 seconds", "Sing or speak naturally", "A quiet room, close to the mic"],
  },
  instrument: {
    label: "Instrument",
    need: "10+ min of solo playing",
    icon: "guitar",
    hue: "copper",
    model: "instrument",
    family: "strings",
    min: 600,
    minutes: 30,
    name: "My instrument",
    tips: [
      "Solo instrument, no backing track",
      "Play across the whole range",
      "Soft and loud passages",
      "Clean recordings, light effects",
    ],
  },
  artist: {
    label: "Artist style",
    need: "3+ finished songs",
    icon: "kindra",
    hue: "rose",
    model: "artist",
    family: "song",
    min: 3,
    minutes: 40,
    name: "My sound 2",
    tips: [
      "Finished, mixed songs in your style",
      "Variety helps: tempos, moods, sections",
      "Only songs you own the rights to",
    ],
  },
};
const KINDRA_USES = [
  "Sounds: four sounds at a time in your session",
  "Quillmate: tag it in any message",
  "Voice Swap",
  "Voice to Instrument",
  "Sing Lyrics",
  "Remix",
];
// A voice or instrument dataset is one zip of 48 kHz mono 16-bit WAV files
// that the plug-in's upload must take whole (100 MiB); 17 minutes keeps it
// below that with room for the archive's own headers.
const TRAIN_MAX_SECONDS = 17 * 60;
const KINDRA_WATCH_MS = 6 * 3600000;
const KINDRA_STALE_MS = 2 * 86400000;
const KINDRA_RELOAD_MS = 60000;
const KINDRA_AFTER_TRAINING_MS = 15000;
const VOICE_HUES = ["rose", "amber", "violet", "slate"];
const INSTRUMENT_HUES = ["copper", "green", "amber", "violet", "teal", "indigo"];
const DROPPED_VOICE = /^(failed|error|cancell?ed|uploaded)$/i;

const kindraWatched = new Map(); // name -> start time (ms)
const kindraStyles = new Map(); // model id -> core style id
let kindraLoading = null;
let kindraReloadTimer = null;

// The list in a catalogue answer: the body itself or its first list.
function catalogueList(body) {
  if (Array.isArray(body)) return body;
  if (!isPlainObject(body)) return [];
  for (const k of ["items", "models", "results", "data", "kindras", "voiceModels", "instruments"]) {
    if (Array.isArray(body[k])) return body[k];
    if (isPlainObject(body[k])) {
      const inner = catalogueList(body[k]);
      if (inner.length) return inner;
    }
  }
  return [];
}

function kindraModel(fields) {
  const a = { kind: "kindra", source: "kindra", tags: [], ...fields };
  const existing = getA(a.id);
  if (existing && existing.kind === "kindra") {
    Object.assign(existing, a);
    return decorate(existing);
  }
  return decorate(addAsset(a));
}

function voiceRow(r, mine) {
  if (!isPlainObject(r) || DROPPED_VOICE.test(String(r.status || "").trim())) return null;
  const created = r.created_at || r.createdAt;
  if (r.oq_voice_id) {
    return {
      id: `kindra-clone-${r.oq_voice_id}`,
      kindraType: "voice",
      name: String(r.name || "Voice clone"),
      desc: "Instant voice clone",
      cloneId: String(r.oq_voice_id),
      mine: true,
      hue: "magenta",
      icon: "zap",
      inst: "vocals",
      tags: ["Only you"],
      trainedOn: whenLabel(created),
    };
  }
  const key = r.rvcModelId || r.modelName;
  if (!key) return null;
  const status = String(r.status || "");
  const failed = mine && /fail|error/i.test(status);
  const instrument = r.kind === "instrument";
  const m = {
    id: `kindra-v-${r.rvcModelId || r.modelName}`,
    kindraType: "voice",
    name: String(r.modelName || "Voice"),
    modelName: String(r.modelName || ""),
    desc: instrument ? "Instrument" : "Voice model",
    previewUrl: httpsUrl(r.previewDemoUrl),
    coverUrl: httpsUrl(r.modelCoverart),
    mine,
    hue: mine ? "magenta" : VOICE_HUES[hash(String(key)) % 4],
    icon: instrument ? "guitar" : "mic-vocal",
    inst: instrument ? "strings" : "vocals",
    tags: mine ? ["Only you"] : [],
    trainedOn: whenLabel(created),
    failed,
    training: null,
  };
  if (mine && status && status.toLowerCase() !== "completed" && !failed) {
    const cur = Number(r.currentEpoch) || 0;
    const total = Number(r.epoch) || 0;
    const at = Date.parse(created);
    m.training = {
      p: total ? cur / total : 0,
      cur,
      total,
      status,
      started: whenLabel(created),
      stale: !cur && Number.isFinite(at) && Date.now() - at > KINDRA_STALE_MS,
    };
  }
  return m;
}

function instrumentRow(r, mine) {
  if (!isPlainObject(r) || r.id === undefined || r.id === null) return null;
  return {
    id: `kindra-i-${r.id}`,
    kindraType: "instrument",
    name: String(r.name || "Instrument"),
    modelName: String(r.name || ""),
    desc: "Instrument",
    previewUrl: httpsUrl(r.previewUrl),
    inst: "strings",
    icon: "guitar",
    hue: INSTRUMENT_HUES[hash(String(r.id)) % 6],
    mine,
    tags: [mine ? "Only you" : "Studio-recorded"],
    trainedOn: whenLabel(r.created_at || r.createdAt),
  };
}

function artistRow(r, mine) {
  if (!isPlainObject(r) || !r.kindra_id) return null;
  const training = mine && String(r.kindra_status || "") === "Training";
  return {
    id: `kindra-a-${r.kindra_id}`,
    kindraType: "artist",
    name: String(r.kindra_name || r.artist_name || "Artist style"),
    kindraId: String(r.kindra_id),
    desc: String(r.description || r.category || "Artist style"),
    tags: Array.isArray(r.tags) ? r.tags.map(String) : [],
    uses: r.generationcount === undefined ? "" : String(r.generationcount),
    coverUrl: httpsUrl(r.kindra_coverart),
    inst: "song",
    icon: "kindra",
    hue: "crimson",
    mine,
    training: training ? { p: 0, cur: 0, total: 0, status: "Training", started: "", stale: false } : null,
    trainedOn: whenLabel(r.created_at || r.createdAt),
  };
}

async function artistIdentity() {
  const id = await OQ.catalog.kindraIdentity();
  const artistId = isPlainObject(id)
    ? id.artistId || id.artist_id || (isPlainObject(id.identity) && id.identity.artistId)
    : null;
  return artistId ? OQ.catalog.kindraByArtist(artistId) : [];
}

function loadKindra() {
  if (kindraLoading) return kindraLoading;
  const c = OQ.catalog;
  const requests = [
    [() => c.voiceModels("voice", "community"), voiceRow, false],
    [() => c.voiceModels("voice", "public"), voiceRow, false],
    [() => c.voiceModels("voice", "private"), voiceRow, true],
    [() => c.voiceModels("instrument", "community"), instrumentRow, false],
    [() => c.voiceModels("instrument", "private"), instrumentRow, true],
    [() => c.kindraPublic(1, 48), artistRow, false],
    [artistIdentity, artistRow, true],
  ];
  const who = accountKey();
  const run = Promise.allSettled(requests.map(([ask]) => Promise.resolve().then(ask))).then((answers) => {
    if (who !== accountKey()) return;
    const mine = [];
    const lib = [];
    const seen = new Set();
    // Own models first, so a model in both lists is shown as the user's.
    const order = requests.map((r, i) => i).sort((x, y) => Number(requests[y][2]) - Number(requests[x][2]));
    for (const i of order) {
      if (answers[i].status !== "fulfilled") continue;
      const [, map, own] = requests[i];
      for (const row of catalogueList(answers[i].value)) {
        const fields = map(row, own);
        if (!fields || seen.has(fields.id)) continue;
        seen.add(fields.id);
        (own ? mine : lib).push(kindraModel(fields).id);
      }
    }
    // Models trained here that the catalogues do not list yet stay first.
    const listed = new Set(mine.map((id) => getA(id).name));
    const local = state.kindraMine.filter(
      (id) => !seen.has(id) && getA(id) && getA(id).localTraining && !listed.has(getA(id).name),
    );
    state.kindraMine = [...local, ...mine];
    state.kindraLib = lib;
    state.kindraLoaded = true;
    state.kindraFailed = answers.every((a) => a.status === "rejected");
    checkWatched();
    if (state.tab === "kindra") renderKindra();
  });
  kindraLoading = run;
  const done = () => {
    if (kindraLoading === run) kindraLoading = null;
  };
  run.then(done, done);
  return run;
}

function reloadKindraIn(ms) {
  clearTimeout(kindraReloadTimer);
  kindraReloadTimer = setTimeout(() => {
    kindraReloadTimer = null;
    loadKindra();
  }, ms);
}

function forgetKindraWatches() {
  kindraWatched.clear();
  clearTimeout(kindraReloadTimer);
  kindraReloadTimer = null;
}

function watchTraining(name) {
  if (name) kindraWatched.set(name, Date.now());
  reloadKindraIn(KINDRA_RELOAD_MS);
}

function readyLine(name, type) {
  const what = type === "voice" ? "a vocal" : type === "instrument" ? "a melody" : "a song idea";
  return `“${name}” is ready. Try it on ${what}.`;
}

function checkWatched() {
  for (const [name, at] of Array.from(kindraWatched)) {
    const m = state.kindraMine.map(getA).find((a) => a && a.name === name && !a.localTraining);
    if (!m) {
      if (Date.now() - at > KINDRA_WATCH_MS) kindraWatched.delete(name);
      continue;
    }
    if (m.training) continue;
    kindraWatched.delete(name);
    if (m.failed) toast(`“${name}” didn’t finish training`, "circle-alert");
    else toast(readyLine(name, m.desc === "Instrument" ? "instrument" : m.kindraType), "kindra");
  }
  if (kindraWatched.size) reloadKindraIn(KINDRA_RELOAD_MS);
}
