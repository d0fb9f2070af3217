// Notes, the shown range and the computer-keyboard octave: pure functions.

const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const BLACK_CLASSES = [1, 3, 6, 8, 10];

function clampInt(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }

function noteName(note) {
  return NOTE_NAMES[((note % 12) + 12) % 12] + (Math.floor(note / 12) - 1);
}

function isBlack(note) { return BLACK_CLASSES.indexOf(((note % 12) + 12) % 12) >= 0; }

function rangeBound(v, d) {
  const n = typeof v === "number" && !isNaN(v) ? Math.round(v) : d;
  return clampInt(n, 0, 127);
}

// Both ends land on white keys at least an octave apart, inside 0..127.
function normaliseRange(low, high) {
  let lo = rangeBound(low, 36);
  let hi = rangeBound(high, 96);
  if (hi < lo) { const t = lo; lo = hi; hi = t; }
  if (hi - lo < 12) {
    hi = Math.min(127, lo + 12);
    lo = Math.max(0, hi - 12);
  }
  if (isBlack(lo)) lo -= 1;
  if (isBlack(hi)) hi += 1;
  return { low: lo, high: hi };
}

function defaultBase(low, high) {
  if (low <= 60 && high >= 72) return 60;
  return clampInt(Math.ceil(low / 12) * 12, 0, 120);
}

function octaveFits(base, low, high) { return base >= low && base + 12 <= high; }

// Computer keys by key code: semitones above the octave base.
const KEY_SEMITONES = Object.freeze({
  KeyA: 0, KeyW: 1, KeyS: 2, KeyE: 3, KeyD: 4, KeyF: 5, KeyT: 6, KeyG: 7,
  KeyY: 8, KeyH: 9, KeyU: 10, KeyJ: 11, KeyK: 12,
});

function keyCodeOf(e) {
  if (e.code) return String(e.code);
  return "Key" + String(e.key === undefined || e.key === null ? "" : e.key).toUpperCase();
}
