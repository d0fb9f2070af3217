// Displays found from parameter names when a layout names none: an
// envelope, a compressor transfer curve, an EQ from band parameters or else
// a filter response.

function paramWords(p) {
  return (String(p.id) + " " + (typeof p.name === "string" ? p.name : "")).toLowerCase();
}

function isNumeric(p) { return p.type === "float" || p.type === "int"; }

function hasWord(words, w) {
  return new RegExp("(^|[ _])" + w + "($|[ _])").test(words);
}

function groupOf(p) { return typeof p.group === "string" ? p.group : ""; }

function unitIs(p, u) { return typeof p.unit === "string" && p.unit.trim().toLowerCase() === u; }

// The id without the longest of the suffixes it ends in (optionally after
// "_" or "-"), or null when none matches or nothing is left: "cutoff" is a
// whole word, not "cutof" + "f".
function stripSuffix(id, suffixes) {
  const low = String(id).toLowerCase();
  const byLength = suffixes.slice().sort(function (a, b) { return b.length - a.length; });
  for (let i = 0; i < byLength.length; i++) {
    const s = byLength[i];
    if (low.length >= s.length && low.slice(-s.length) === s) {
      let pre = low.slice(0, -s.length);
      if (/[_-]$/.test(pre)) pre = pre.slice(0, -1);
      return pre || null;
    }
  }
  return null;
}

function bandShape(prefix, name) {
  const t = (prefix + " " + (typeof name === "string" ? name : "")).toLowerCase();
  if (/low[ _-]?cut|high[ _-]?pass|hp/.test(t)) return "lowcut";
  if (/high[ _-]?cut|low[ _-]?pass|lp/.test(t)) return "highcut";
  if (/low|bass|sub/.test(t)) return "lowshelf";
  if (/high|treble|air|top/.test(t)) return "highshelf";
  return "bell";
}

function findEnvelope(nums) {
  const attacks = nums.filter(function (p) { return /attack|(^|[ _])atk/.test(paramWords(p)); });
  for (let i = 0; i < attacks.length; i++) {
    const a = attacks[i], g = groupOf(a);
    const same = nums.filter(function (p) { return p !== a && groupOf(p) === g; });
    const isRel = function (p) { const w = paramWords(p); return w.indexOf("release") >= 0 || hasWord(w, "rel"); };
    const rel = same.filter(isRel)[0] || nums.filter(function (p) { return p !== a && paramWords(p).indexOf("release") >= 0; })[0];
    if (!rel) continue;
    const dec = same.filter(function (p) { const w = paramWords(p); return w.indexOf("decay") >= 0 || hasWord(w, "dec"); })[0];
    const sus = same.filter(function (p) { const w = paramWords(p); return w.indexOf("sustain") >= 0 || hasWord(w, "sus"); })[0];
    const d = { type: "V03", attack: a.id, release: rel.id, group: g };
    if (dec) d.decay = dec.id;
    if (sus) d.sustain = sus.id;
    return d;
  }
  return null;
}

function findTransfer(nums) {
  const thr = nums.filter(function (p) { const w = paramWords(p); return w.indexOf("threshold") >= 0 || hasWord(w, "thr"); })[0];
  const ratio = nums.filter(function (p) { return paramWords(p).indexOf("ratio") >= 0; })[0];
  return thr && ratio ? { type: "V05", threshold: thr.id, ratio: ratio.id, group: groupOf(thr) } : null;
}

function findBands(nums) {
  const bands = [];
  nums.forEach(function (f) {
    if (!unitIs(f, "hz")) return;
    const prefix = stripSuffix(f.id, ["freq", "frequency", "f", "hz", "cutoff"]);
    if (!prefix) return;
    const gain = nums.filter(function (p) {
      return p !== f && unitIs(p, "db") && (stripSuffix(p.id, ["gain", "g", "db", "level"]) || String(p.id).toLowerCase()) === prefix;
    })[0];
    if (!gain) return;
    const q = nums.filter(function (p) {
      return p !== f && p !== gain && stripSuffix(p.id, ["q", "width", "bw", "res", "resonance"]) === prefix;
    })[0];
    const band = { shape: bandShape(prefix, f.name), freq: f.id, gain: gain.id };
    if (q) band.q = q.id;
    bands.push(band);
  });
  return bands;
}

function findFilter(params, nums) {
  const cut = nums.filter(function (p) {
    const w = paramWords(p);
    return unitIs(p, "hz") && (w.indexOf("cutoff") >= 0 || hasWord(w, "cut") || w.indexOf("filter") >= 0);
  })[0];
  if (!cut) return null;
  const g = groupOf(cut);
  const isRes = function (p) { const w = paramWords(p); return w.indexOf("reso") >= 0 || hasWord(w, "res") || hasWord(w, "q"); };
  const res = nums.filter(function (p) { return p !== cut && groupOf(p) === g && isRes(p); })[0] ||
    nums.filter(function (p) { return p !== cut && paramWords(p).indexOf("reso") >= 0; })[0];
  const mode = params.filter(function (p) {
    const w = paramWords(p);
    return p.type === "enum" && groupOf(p) === g && (w.indexOf("mode") >= 0 || w.indexOf("type") >= 0 || w.indexOf("filter") >= 0);
  })[0];
  const filter = { freq: cut.id };
  if (res) filter.res = res.id;
  if (mode) filter.mode = mode.id;
  return { type: "E01", filter: filter, group: g };
}

function autoDisplays(params) {
  const list = (Array.isArray(params) ? params : []).filter(function (p) {
    return isPlainObject(p) && (typeof p.id === "string" || typeof p.id === "number") && p.hidden !== true;
  });
  const nums = list.filter(isNumeric);
  const out = [];
  const env = findEnvelope(nums);
  if (env) out.push(env);
  const tr = findTransfer(nums);
  if (tr) out.push(tr);
  const bands = findBands(nums);
  if (bands.length >= 2) out.push({ type: "E01", bands: bands, group: null });
  else {
    const f = findFilter(list, nums);
    if (f) out.push(f);
  }
  return out;
}
