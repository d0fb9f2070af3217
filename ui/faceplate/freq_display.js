// The EQ and filter response display (E01): a 600 x 200 drawing of
// 20 Hz..20 kHz against +-18 dB, the summed response of its bands and one
// draggable node per band.

const FG_W = 600, FG_H = 200, FG_TOP = 14, FG_RANGE_DB = 18;
const FG_GRID_HZ = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
const FG_POINTS = 201;

function fgX(f) { return FG_W * Math.log(f / 20) / Math.log(1000); }
function fgF(x) { return 20 * Math.pow(1000, x / FG_W); }
function fgY(db) { return 100 - db * (100 - FG_TOP) / FG_RANGE_DB; }

function bandResponse(shape, f, f0, g, q) {
  const r = f / f0, x = Math.log2(r);
  switch (shape) {
    case "lowshelf": return g / (1 + r * r);
    case "highshelf": return g / (1 + 1 / (r * r));
    case "lowcut": return 10 * Math.log10(1 / (1 + Math.pow(1 / r, 4)));
    case "highcut": return 10 * Math.log10(1 / (1 + Math.pow(r, 4)));
    case "notch": {
      const bw = 0.35 / Math.max(0.1, q);
      return -30 * Math.exp(-x * x / (2 * bw * bw));
    }
    case "bandpass": {
      const k = x * 1.6 * Math.max(0.3, q / 2);
      return 10 * Math.log10(1 / (1 + k * k * 6));
    }
    default: {
      const bw = 1.1 / Math.max(0.1, q);
      return g * Math.exp(-x * x / (2 * (bw / 2) * (bw / 2)));
    }
  }
}

// A filter's response: its shape without gain, plus a resonance peak on cuts.
function filterResponse(shape, f, f0, q) {
  let v = bandResponse(shape, f, f0, 0, q);
  if (shape === "lowcut" || shape === "highcut") {
    const k = 3 * Math.log2(f / f0);
    v += Math.max(0, q - 0.7) * 3 * Math.exp(-k * k);
  }
  return v;
}

function filterShape(modeText) {
  const t = String(modeText).toLowerCase();
  if (t.indexOf("hp") >= 0 || t.indexOf("high") >= 0) return "lowcut";
  if (t.indexOf("bp") >= 0 || t.indexOf("band") >= 0) return "bandpass";
  if (t.indexOf("notch") >= 0) return "notch";
  return "highcut";
}

// bands: [{shape, f0, g, q, filter}] -> the 201 curve points [x, y].
function responsePoints(bands) {
  const pts = [];
  for (let i = 0; i < FG_POINTS; i++) {
    const x = FG_W * i / (FG_POINTS - 1), f = fgF(x);
    let db = 0;
    bands.forEach(function (b) { db += b.filter ? filterResponse(b.shape, f, b.f0, b.q) : bandResponse(b.shape, f, b.f0, b.g, b.q); });
    pts.push([x, Math.min(198, Math.max(2, fgY(db)))]);
  }
  return pts;
}

// Where a band's node sits in the drawing; its height stays inside the graph.
function nodePosition(b) {
  let y = fgY(0);
  if (b.filter) y = fgY(0) - 6 * (b.q - 0.5);
  else if (b.hasGain && ["bell", "lowshelf", "highshelf"].indexOf(b.shape) >= 0) y = fgY(b.g);
  return { x: fgX(b.f0), y: Math.min(188, Math.max(12, y)) };
}

function fmt3(x) { return String(Math.round(x * 1000) / 1000); }

function pointsPath(pts) {
  return pts.map(function (p, i) { return (i ? "L" : "M") + fmt3(p[0]) + " " + fmt3(p[1]); }).join(" ");
}

const FG_SHAPES = ["bell", "lowshelf", "highshelf", "lowcut", "highcut", "notch", "bandpass"];

function buildFreqDisplay(ctx, d) {
  const doc = ctx.doc;
  const isFilter = isPlainObject(d.filter);
  let bands;
  if (isFilter) {
    const fp = numericParam(ctx, d.filter.freq);
    if (!fp) return null;
    bands = [{ freq: fp, res: numericParam(ctx, d.filter.res), mode: anyParam(ctx, d.filter.mode) }];
  } else {
    bands = (Array.isArray(d.bands) ? d.bands : []).filter(isPlainObject).map(function (b) {
      const shape = typeof b.shape === "string" && FG_SHAPES.indexOf(b.shape.toLowerCase()) >= 0 ? b.shape.toLowerCase() : "bell";
      return { shape: shape, freq: numericParam(ctx, b.freq), gain: numericParam(ctx, b.gain), q: numericParam(ctx, b.q) };
    }).filter(function (b) { return b.freq; });
    if (!bands.length) return null;
  }
  const frame = displayFrame(ctx, "E01", isFilter ? "Filter" : "EQ", isFilter ? "oq-freq" : "oq-freq oq-eq");
  const graph = svg(doc, "svg", { class: "oq-graph", viewBox: "0 0 600 200", preserveAspectRatio: "none", "aria-hidden": "true", focusable: "false" });
  const grid = svg(doc, "g", { class: "oq-grid" });
  FG_GRID_HZ.forEach(function (f) {
    const x = fmt3(fgX(f));
    grid.appendChild(svg(doc, "line", { x1: x, x2: x, y1: "0", y2: "200" }));
  });
  if (!isFilter) {
    [-12, -6, 0, 6, 12].forEach(function (db) {
      const y = fmt3(fgY(db));
      grid.appendChild(svg(doc, "line", { x1: "0", x2: "600", y1: y, y2: y, class: db === 0 ? "strong" : null }));
    });
  }
  const fill = svg(doc, "path", { class: "oq-curve-fill" });
  const curve = svg(doc, "path", { class: "oq-curve" });
  graph.appendChild(grid);
  graph.appendChild(fill);
  graph.appendChild(curve);
  // The axis labels stand beside the drawing, never on it: the frequencies
  // in a strip under the plot, an EQ's decibels in a gutter at its right.
  const plot = h(doc, "div", { class: "oq-plot" }, graph);
  const row = h(doc, "div", { class: "oq-plot-row" }, plot);
  const xAxis = h(doc, "div", { class: "oq-axis oq-axis-x" });
  const area = h(doc, "div", { class: "oq-graph-area oq-freq-area" + (isFilter ? "" : " oq-db-axis") }, xAxis, row);
  [[100, "100"], [1000, "1k"], [10000, "10k"]].forEach(function (l) {
    const el = h(doc, "div", { class: "oq-graph-label" }, l[1]);
    setVar(el, "left", fmt3(fgX(l[0]) / FG_W * 100) + "%");
    xAxis.appendChild(el);
  });
  if (!isFilter) {
    const yAxis = h(doc, "div", { class: "oq-axis oq-axis-y" });
    [[12, "+12"], [-12, "\u221212"]].forEach(function (l) {
      const el = h(doc, "div", { class: "oq-graph-label" }, l[1]);
      setVar(el, "top", fmt3(fgY(l[0]) / FG_H * 100) + "%");
      yAxis.appendChild(el);
    });
    row.appendChild(yAxis);
  }

  const state = function (b) {
    const f0 = numberOr(ctx.values[b.freq.id], 1000);
    if (isFilter) {
      const q = b.res ? 0.5 + 6 * toNorm(b.res, ctx.values[b.res.id]) : 0.7;
      const shape = b.mode ? filterShape(ctx.values[b.mode.id]) : "highcut";
      return { shape: shape, f0: f0, g: 0, q: q, filter: true };
    }
    return { shape: b.shape, f0: f0, g: b.gain ? numberOr(ctx.values[b.gain.id], 0) : 0,
      q: b.q ? numberOr(ctx.values[b.q.id], 0.7) : 0.7, hasGain: !!b.gain };
  };
  const nodes = bands.map(function (b, i) {
    const qParam = isFilter ? b.res : b.q;
    const node = h(doc, "div", { class: "oq-node", "data-band": String(i + 1) }, String(i + 1));
    const dragged = [b.freq, b.gain || qParam].filter(Boolean);
    bindHandleDrag(ctx, node, dragged, function (e) {
      const pt = drawingPoint(graph, e, FG_W, FG_H);
      let fv = clampToRange(b.freq, fgF(pt.x));
      if (b.freq.type === "int") fv = Math.round(fv);
      setUser(ctx, b.freq, fv, "change");
      if (b.gain) setUser(ctx, b.gain, clampToRange(b.gain, (100 - pt.y) * FG_RANGE_DB / (100 - FG_TOP)), "change");
      else if (qParam) setUser(ctx, qParam, fromNorm(qParam, clamp01((100 - pt.y) / (100 - FG_TOP) + 0.2)), "change");
    });
    if (qParam) {
      node.addEventListener("wheel", function (e) {
        e.preventDefault();
        if (!e.deltaY) return;
        gesture(ctx, qParam, fromNorm(qParam, toNorm(qParam, ctx.values[qParam.id]) + (e.deltaY < 0 ? 0.03 : -0.03)));
      }, { passive: false });
    }
    plot.appendChild(node);
    return node;
  });
  const draw = function () {
    const st = bands.map(state);
    const pts = responsePoints(st);
    const path = pointsPath(pts);
    curve.setAttribute("d", path);
    fill.setAttribute("d", path + " L600 " + fmt3(fgY(0)) + " L0 " + fmt3(fgY(0)) + " Z");
    st.forEach(function (s, i) {
      const pos = nodePosition(s);
      setVar(nodes[i], "left", fmt3(pos.x / FG_W * 100) + "%");
      setVar(nodes[i], "top", fmt3(pos.y / FG_H * 100) + "%");
    });
  };
  const watched = [];
  bands.forEach(function (b) { watched.push(b.freq, b.gain, b.q, b.res, b.mode); });
  listenTo(ctx, watched, draw);
  draw();
  frame.appendChild(area);
  return frame;
}
