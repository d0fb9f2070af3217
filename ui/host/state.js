// The page's constants, its state and the small helpers every part uses.
// Set by the build (the account service's website, named in the empty
// library text).
const WEBSITE = "@OQ_WEBSITE_URL@";
const PAGE_ACCENT = "#4ad1e0";
const LOOK_KEY = "oq.look.";
const SEARCH_DELAY_MS = 120;
const TOAST_MS = 3200;
const DRAG_THRESHOLD_PX = 6;
const SUB_INSTRUMENT = "Pick an instrument from your Library, or drop a .oq instrument here.";
const SUB_EFFECT = "Pick an effect from your Library, or drop a .oq effect here.";

const linux = platformName() === "linux";
const $ = function (id) { return document.getElementById(id); };
const search = $("search");
const list = $("list");

let fp = null;
let kb = null;
let level = 0;
let state = { product: "Orquilo", instrument: true, plugin: null };
let view = "plugin";
let libMode = "plugins";
let plugins = [];
let audio = [];
let toastTimer = 0;
let searchTimer = 0;
// Answers that a newer request has overtaken are dropped, so a slow answer
// never paints over a fresher one.
let initSerial = 0;
let listSerial = 0;
// A drag that this page started itself (Linux drag-out of an audio row):
// dropping it back on the window must not try to load it as a package.
let ownDrag = false;

function platformName() {
  const data = juce && juce.initialisationData;
  const v = data ? data.__juce__platform : undefined;
  const first = Array.isArray(v) ? v[0] : v;
  return typeof first === "string" ? first : "";
}

function textOf(v) { return v === undefined || v === null ? "" : String(v); }
function isObject(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

function el(tag, cls, text) {
  const n = document.createElement(tag);
  if (cls) n.setAttribute("class", cls);
  if (text !== undefined) n.textContent = text;
  return n;
}
