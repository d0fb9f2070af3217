/* ===== Waveforms, rolls and art ===== */

const SONG_SECTIONS = [
  [0.1, 0.35],
  [0.32, 0.55],
  [0.5, 0.88],
  [0.62, 0.5],
  [0.86, 0.92],
  [Infinity, 0.4],
];

// n bar heights in 0.04..1, from real peaks or from the asset's seed and shape.
function waveValues(a, n) {
  const peaks = Array.isArray(a.peaks) ? a.peaks : null;
  if (peaks && peaks.length) {
    const len = peaks.length;
    const out = [];
    for (let i = 0; i < n; i++) {
      const from = Math.floor((i * len) / n);
      const to = Math.max(from + 1, Math.floor(((i + 1) * len) / n));
      let m = 0;
      for (let j = from; j < to && j < len; j++) m = Math.max(m, Number(peaks[j]) || 0);
      out.push(Math.max(0.04, m));
    }
    return out;
  }
  const r = rng(a.seed || a.id);
  const out = [];
  const clamp = (v) => Math.min(1, Math.max(0.05, v));
  const PI = Math.PI;
  for (let i = 0; i < n; i++) {
    const t = i / n;
    let v;
    switch (a.shape) {
      case "drums":
        v = i % 8 === 0 ? 0.9 + 0.1 * r() : i % 8 === 4 ? 0.68 + 0.16 * r() : 0.16 + 0.22 * r();
        break;
      case "perc":
        v = i % 4 === 0 ? 0.55 + 0.25 * r() : 0.2 + 0.24 * r();
        break;
      case "bass":
        v = 0.4 + 0.4 * Math.abs(Math.sin(8 * PI * t + 0.4)) + 0.08 * r();
        break;
      case "keys":
        v = 0.22 + 0.58 * Math.exp(-3 * ((4 * t) % 1)) + 0.07 * r();
        break;
      case "arp":
        v = (0.3 + 0.5 * Math.abs(Math.sin(32 * PI * t))) * (0.72 + 0.28 * r());
        break;
      case "lead":
        v = Math.sin(3 * PI * t) > -0.3 ? 0.3 + 0.55 * r() * Math.abs(Math.sin(9 * PI * t)) + 0.12 : 0.05 + 0.05 * r();
        break;
      case "pad":
        v = 0.3 + 0.22 * Math.sin(2 * PI * t + 1) + 0.05 * r();
        break;
      case "texture":
        v = 0.1 + 0.18 * r();
        if (r() > 0.93) v += 0.3;
        break;
      case "vocal": {
        const ph = Math.sin(6 * PI * t);
        v = ph > -0.15 ? 0.22 + 0.62 * r() * (0.6 + 0.4 * ph) : 0.04 + 0.05 * r();
        break;
      }
      case "riser":
        v = 0.06 + 0.9 * t * t + 0.04 * r();
        break;
      case "oneshot":
        v = Math.exp(-5.5 * t) * (0.85 + 0.15 * r()) + 0.02;
        break;
      case "song":
        v = SONG_SECTIONS.find(([end]) => t < end)[1] * (0.62 + 0.38 * r());
        break;
      default:
        v = 0.2 + 0.6 * r();
    }
    out.push(clamp(v));
  }
  return out;
}

const waveCache = new Map();

// The path of the bars in a 100 × 100 box, cached per asset, count and peaks.
function wavePath(a, n) {
  const key = `${a.id}|${n}|${Array.isArray(a.peaks) ? a.peaks.length : 0}`;
  let d = waveCache.get(key);
  if (d === undefined) {
    const w = 100 / n;
    d = waveValues(a, n)
      .map((v, i) => {
        const x = i * w + 0.2 * w;
        const hgt = 92 * v;
        return `M${x.toFixed(3)} ${(50 - hgt / 2).toFixed(3)}h${(0.6 * w).toFixed(3)}v${hgt.toFixed(3)}h${(-0.6 * w).toFixed(3)}Z`;
      })
      .join("");
    waveCache.set(key, d);
  }
  return d;
}

// The waveform, drawn twice: the second copy shows what has played (--p).
function waveHTML(a, n = 64) {
  const d = wavePath(a, n);
  const draw = (cls) =>
    svg(
      "svg",
      { class: cls, viewBox: "0 0 100 100", preserveAspectRatio: "none", "aria-hidden": "true" },
      svg("path", { d }),
    );
  const el = h("div", { class: "wf", dataset: { wf: a.id } }, draw("wf-all"), draw("wf-played"));
  el.style.setProperty("--p", "0%");
  return el;
}

function rollHTML(a) {
  const r = rng((a.seed || a.id) + "roll");
  const notes = [];
  for (let i = 0; i < 32;) {
    if (r() < 0.36) {
      i += 1;
      continue;
    }
    const pitch = Math.floor(10 * r());
    const len = 1 + Math.floor(3 * r());
    notes.push(
      svg("rect", {
        x: ((i / 32) * 100).toFixed(3),
        y: pitch * 10,
        width: ((Math.min(len, 32 - i) / 32) * 100).toFixed(3),
        height: 9,
        rx: 1,
        fill: "#5ed29b",
        "fill-opacity": 0.85,
      }),
    );
    i += len;
  }
  return h(
    "div",
    { class: "roll" },
    svg("svg", { viewBox: "0 0 100 100", preserveAspectRatio: "none", "aria-hidden": "true" }, ...notes),
  );
}

const ART_PALETTES = [
  ["#ff7a59", "#c83a5a", "#2a1030"],
  ["#f5b994", "#eb5d84", "#1d0e2a"],
  ["#93d3fb", "#5b4fd6", "#0c1030"],
  ["#5ed29b", "#2a6f6b", "#081816"],
];

// A CSS background for image and video assets.
function artStyle(seed) {
  const r = rng(seed);
  const [c0, c1, c2] = ART_PALETTES[Math.floor(r() * 4)];
  const p = () => Math.round(r() * 100);
  return (
    `radial-gradient(circle at ${p()}% ${p()}%, ${c0} 0%, transparent 58%), ` +
    `radial-gradient(circle at ${p()}% ${p()}%, ${c1} 0%, transparent 52%), linear-gradient(135deg, ${c2}, #050507)`
  );
}

// A square icon badge in the asset's hue.
function tileHTML(a, cls) {
  return h("span", { class: ["tile", cls], dataset: { hue: a.hue || "graphite" } }, ic(a.icon || "audio-lines"));
}

// An honest empty state for a view with nothing to show.
function emptyState(icon, title, line) {
  return h(
    "div",
    { class: "empty" },
    h("span", { class: "tile tile--lg", dataset: { hue: "graphite" } }, ic(icon)),
    h("h2", { class: "empty-title", text: title }),
    h("p", { class: "empty-line", text: line }),
  );
}
