/* ===== Region: Sounds and kit ===== */
// The Sounds tab: sounds generated for this session, listed with key and
// tempo cells that follow the DAW, and "Built for this session", a kit of
// four parts fitted to the selected clip. Every run goes through runOp.
//
// For the other regions: generateSounds(n, query, opts), newKit(),
// soundAlike(asset), setSoundKindra(id), guessSoundInst(text).

const TYPE_LABEL = { all: "All", loop: "Loops", "one-shot": "One-shots", stems: "Stems", midi: "MIDI" };
const INSTR_FILTER = ["drums", "bass", "keys", "synth", "strings", "woodwind", "pad", "texture", "vocals", "fx"];
const GENRES = [
  "Neo-soul",
  "Dark pop",
  "R&B",
  "Trap",
  "Indian fusion",
  "Indian classical",
  "Lo-fi",
  "Afro house",
  "Cinematic",
  "EDM",
  "Ambient",
];
const MOODS = ["Dark", "Warm", "Dreamy", "Driving", "Nostalgic"];
const KIT_PARTS = [
  { name: "Drums", family: "drums", stem: "Drums" },
  { name: "Bass", family: "bass", stem: "Bass" },
  { name: "Keys", family: "keys", stem: "Keyboard" },
  { name: "Texture", family: "texture", stem: "FX" },
];
const SORTS = ["Best fit", "Newest", "Saved first", "Tempo"];
const SOUND_TAKES_MAX = 3;
const SOUND_SECONDS_MAX = 300;
const EXTEND_SECONDS_MAX = 85;
const ONE_SHOT_SECONDS = 3;
const KIT_BARS = 8;
const STYLE_PROMPT_MAX = 200;
const SCROLL_MARGIN_PX = 60;
// A family filter also shows the families that belong to it.
const FAMILY_ALSO = { drums: ["perc", "tabla"], bass: ["bass808"], vocals: ["vchop"] };
const NOT_MELODIC = new Set(["drums", "perc", "texture", "fx"]);
// Words that name a family, the first match winning.
const FAMILY_WORDS = [
  ["tabla", ["tabla"]],
  ["perc", ["shaker", "perc", "conga", "bongo"]],
  ["drums", ["drum", "kick", "snare", "hat", "beat", "groove", "break"]],
  ["bass808", ["808"]],
  ["bass", ["bass", "sub"]],
  ["keys", ["rhodes", "piano", "keys", "chord", "organ"]],
  ["synth", ["arp", "pluck", "synth", "lead"]],
  ["pad", ["pad", "wash", "ambient", "drone"]],
  ["vocals", ["vocal", "vox", "chop", "choir"]],
  ["strings", ["sitar", "guitar", "string", "violin", "sarangi"]],
  ["woodwind", ["flute", "bansuri", "sax", "woodwind"]],
  ["fx", ["riser", "sweep", "impact", "fx", "transition"]],
  ["texture", ["vinyl", "texture", "noise", "room", "rain", "tape"]],
];
const GUESS_ANY = ["keys", "synth", "drums", "bass"];

// The family a description names (the Sounds table, which differs from the
// one that names imported files).
function guessSoundInst(text) {
  const t = String(text || "").toLowerCase();
  for (const [family, words] of FAMILY_WORDS) if (words.some((w) => t.includes(w))) return family;
  return GUESS_ANY[Math.floor(Math.random() * GUESS_ANY.length)];
}

const beforeDash = (name) => String(name || "").split(" — ")[0];
const soundModel = () => (state.soundKindra ? getA(state.soundKindra) || null : null);

function setSoundKindra(id) {
  state.soundKindra = id && getA(id) ? id : null;
  renderSounds();
  const el = document.getElementById("soundSearch");
  if (el) el.focus();
}

/* --- Filtering and sorting --- */

function filteredSounds() {
  const f = state.filters;
  const q = state.query.trim().toLowerCase();
  return state.sounds.map(getA).filter((a) => {
    if (!a) return false;
    // Placeholders, and the failed rows a run leaves in their place with
    // their Retry, stand for the run whatever the filters say.
    if (a.skeleton || a.failed) return true;
    if (state.soundsType !== "all" && a.type !== (state.soundsType === "stems" ? "stem" : state.soundsType))
      return false;
    if (f.inst && a.inst !== f.inst && !(FAMILY_ALSO[f.inst] || []).includes(a.inst)) return false;
    if (f.genre && a.genre !== f.genre) return false;
    if (f.mood && a.mood !== f.mood) return false;
    if (!q || a.forQuery) return true;
    const fam = INSTR[a.inst];
    return `${a.name || ""} ${a.genre || ""} ${(fam && fam.label) || ""} ${a.mood || ""}`.toLowerCase().includes(q);
  });
}

function fitOf(a) {
  const key = state.key && a.key && a.key.root === state.key.root ? 0 : 1;
  const tempo = Number(a.bpm) > 0 && tempoKnown() ? Math.abs(Number(a.bpm) - Number(state.ctx.tempo)) / 20 : 0.5;
  return (a.skeleton ? -1 : 0) + key + tempo;
}

function sortedSounds() {
  const list = filteredSounds();
  switch (state.sort) {
    case "Best fit":
      return list
        .map((a) => [fitOf(a), a])
        .sort((x, y) => x[0] - y[0])
        .map(([, a]) => a);
    case "Tempo":
      return list.slice().sort((x, y) => (Number(x.bpm) || 999) - (Number(y.bpm) || 999));
    case "Saved first":
      return list.slice().sort((x, y) => Number(state.liked.has(y.id)) - Number(state.liked.has(x.id)));
    default:
      return list;
  }
}
