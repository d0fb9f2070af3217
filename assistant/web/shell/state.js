// The assistant page's shell: the page state, the asset table and its
// decoration, the display helpers every view uses, the header and tabs,
// drawing and tab switching, menus, toasts, the coach mark, the asset picker,
// and the one click, input and key listeners; then the DAW rail.
//
// The page is eight classic scripts in strict mode sharing one global scope,
// each assembled from the parts sources.txt lists (README.md):
//   app.js           shell, overlays, dispatch; region "DAW rail"
//   app-backend.js   regions "Start-up and sign-in", "Preview and drag"
//   app-generate.js  regions "Generation", "Sounds", "Chat", "Tools",
//                    "Style models", "Library and packages"
// Each region registers its own actions (ACTIONS), typing routes (INPUTS),
// Enter routes (ENTER_KEYS) and form handlers (FORMS), and defines the
// functions the shell calls by name (renderRail, renderSounds, ...).
//
// Outside text never becomes markup: views build elements with h() and put
// text in as text; addresses go through httpsUrl().

/* ===== Constants ===== */

// Instrument families: label, icon, tile hue, waveform shape.
const INSTR = {
  drums: { label: "Drums", icon: "drum", hue: "amber", shape: "drums" },
  perc: { label: "Percussion", icon: "drum", hue: "copper", shape: "perc" },
  tabla: { label: "Percussion", icon: "drum", hue: "amber", shape: "perc" },
  bass: { label: "Bass", icon: "audio-waveform", hue: "indigo", shape: "bass" },
  bass808: { label: "Bass", icon: "audio-waveform", hue: "indigo", shape: "oneshot" },
  keys: { label: "Keys", icon: "piano", hue: "violet", shape: "keys" },
  synth: { label: "Synth", icon: "audio-lines", hue: "magenta", shape: "arp" },
  strings: { label: "Strings", icon: "guitar", hue: "copper", shape: "lead" },
  woodwind: { label: "Woodwind", icon: "wind", hue: "green", shape: "lead" },
  pad: { label: "Pad", icon: "cloud", hue: "slate", shape: "pad" },
  texture: { label: "Texture", icon: "waves", hue: "teal", shape: "texture" },
  vocals: { label: "Vocals", icon: "mic-vocal", hue: "blue", shape: "vocal" },
  vchop: { label: "Vocals", icon: "mic-vocal", hue: "blue", shape: "oneshot" },
  fx: { label: "FX", icon: "sparkles", hue: "crimson", shape: "riser" },
  song: { label: "Song", icon: "music", hue: "magenta", shape: "song" },
};

// Modalities a tool or slot takes or gives.
const MOD = {
  audio: { label: "Audio", icon: "audio-lines" },
  midi: { label: "MIDI", icon: "keyboard-music" },
  video: { label: "Video", icon: "clapperboard" },
  image: { label: "Image", icon: "image" },
  text: { label: "Text", icon: "type" },
  stems: { label: "Stems", icon: "layers" },
  report: { label: "Report", icon: "file-text" },
  model: { label: "Model", icon: "brain" },
  plugin: { label: "Plugin", icon: "sliders-vertical" },
};

const STEM_COLORS = ["#93d3fb", "#f5b994", "#a79bf8", "#5ed29b", "#f1a2c2", "#ef7a6a"];
const NOTE = ["C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B"];
const TABS = [
  { key: "agent", label: "Quillmate" },
  { key: "library", label: "Library" },
  { key: "tools", label: "Tools" },
  { key: "kindra", label: "Kindra" },
  { key: "sounds", label: "Sounds" },
  { key: "plugins", label: "Plugins" },
];
const VIEW_IDS = {
  agent: "viewAgent",
  sounds: "viewSounds",
  kindra: "viewKindra",
  tools: "viewTools",
  library: "viewLibrary",
  plugins: "viewPlugins",
};
// The website of the account service; start-up replaces it with the
// plug-in's configured address.
let WEBSITE = "https://orquilo.com";

/* ===== Page state ===== */

const state = {
  // Screen and sign-in
  screen: "login",
  login: { step: "choose", error: "", code: "", email: "", url: "", provider: null },
  user: null,
  lastUserId: null,
  // Host context
  ctx: {
    host: "Detecting host…",
    format: "",
    sampleRate: 48000,
    channels: "Stereo",
    tempo: 120,
    hasTempo: false,
    sig: [4, 4],
    playing: false,
    pos: "1.1.1",
    loop: null,
    track: { name: "This track", color: "#93d3fb", known: false },
    araSupported: false,
    videoHost: false,
  },
  manualTempo: null,
  modeVideo: false,
  modeChosen: false,
  // Key
  key: null,
  keyState: "none",
  // Capture
  capture: { state: "idle", bars: 4, seconds: 10, done: 0 },
  araOn: false,
  // Session
  session: [],
  selSession: null,
  // Sounds
  sounds: [],
  kit: [],
  soundsType: "all",
  query: "",
  linkKey: true,
  linkTempo: true,
  filters: { inst: null, genre: null, mood: null },
  sort: "Best fit",
  soundKindra: null,
  // Selection and preview
  sel: null,
  playingId: null,
  sync: true,
  semis: 0,
  format: "WAV",
  previewOutput: "host",
  // Saved marks
  liked: new Set(),
  // Chat
  thread: [],
  attachments: [],
  agentMode: "Standard",
  model: "v7",
  chatTitle: "New chat",
  viewingChat: null,
  sessionProjectId: null,
  // Tools
  toolsSeg: "tools",
  toolsQuery: "",
  toolOpen: null,
  toolRuns: {},
  toolForm: {},
  // Library
  libFilter: "all",
  library: [],
  libCursor: null,
  libDone: false,
  libLoading: false,
  libQuery: "",
  libAutoPages: 0,
  // Style models
  kindraFilter: "all",
  kindraQuery: "",
  kindraView: null,
  kindraMine: [],
  kindraLib: [],
  kindraSaved: new Set(),
  kindraLoaded: false,
  kindraFailed: false,
  kindraMode: null,
  kindraInput: null,
  kindraPrompt: {},
  kindraOpts: {},
  kindraRuns: {},
  train: { type: "voice", recs: [], name: "", consent: false, share: "me", captureInto: false },
  // Settings and build
  uiScale: 1,
  coachSeen: false,
  version: "",
  uiVersion: "",
  dragOutFolder: "",
  os: "mac",
  // Account link
  offline: false,
  projectId: null,
  localSessionId: null,
  sessionName: "",
  // Page view
  tab: "sounds",
};

/* ===== Assets ===== */

const ASSETS = new Map();
let assetCounter = 0;

function newId(prefix = "a") {
  assetCounter += 1;
  return prefix + assetCounter.toString(36);
}

function getA(id) {
  return ASSETS.get(id);
}

function addAsset(record) {
  const a = record;
  if (!a.id) a.id = newId();
  if (!a.seed) a.seed = a.id + (a.name || "");
  ASSETS.set(a.id, a);
  return a;
}

// The family of a stem from its name.
function stemInst(name) {
  const n = String(name || "").toLowerCase();
  if (/vocal|vox/.test(n)) return "vocals";
  if (/kick|snare|hat|perc/.test(n)) return "perc";
  if (/drum/.test(n)) return "drums";
  if (/bass/.test(n)) return "bass";
  if (/key|piano|chord/.test(n)) return "keys";
  if (/pad/.test(n)) return "pad";
  if (/fx/.test(n)) return "fx";
  return "synth";
}

// Presentation of an asset: icon, tile hue and waveform shape.
function decorate(a) {
  if (!a) return a;
  const fam = INSTR[a.inst];
  switch (a.kind) {
    case "midi":
      Object.assign(a, { icon: "keyboard-music", hue: "green", shape: "keys" });
      break;
    case "video":
      Object.assign(a, { icon: "clapperboard", hue: "crimson" });
      break;
    case "image":
      Object.assign(a, { icon: "image", hue: "copper" });
      break;
    case "text":
      Object.assign(a, { icon: "file-text", hue: "rose" });
      break;
    case "stems":
      Object.assign(a, { icon: "layers", hue: "slate", shape: (fam && fam.shape) || "song" });
      break;
    case "kindra":
      a.icon = a.icon || "kindra";
      a.hue = a.hue || (fam && fam.hue) || "violet";
      a.shape = a.kindraType === "voice" ? "vocal" : (fam && fam.shape) || "song";
      break;
    default:
      a.icon = (fam && fam.icon) || "audio-lines";
      a.hue = (fam && fam.hue) || "indigo";
      a.shape = a.shape || (fam && fam.shape) || "song";
  }
  return a;
}
