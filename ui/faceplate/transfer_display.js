// The compressor transfer curve (V05): input against output, -60..0 dB on
// both axes of a 160 x 160 drawing. Shown only; it is not dragged.

const TR_SIZE = 160;

function trX(db) { return (db + 60) / 60 * TR_SIZE; }
function trY(db) { return TR_SIZE - (db + 60) / 60 * TR_SIZE; }

// The curve's points and the threshold actually drawn.
function transferCurve(threshold, ratio) {
  const t = Math.min(0, Math.max(-60, numberOr(threshold, 0)));
  const r = Math.max(1, numberOr(ratio, 1));
  const pts = [];
  for (let i = -60; i <= 0; i++) pts.push([trX(i), trY(i < t ? i : t + (i - t) / r)]);
  return { t: t, points: pts };
}

function buildTransfer(ctx, d) {
  const doc = ctx.doc;
  const tp = numericParam(ctx, d.threshold), rp = numericParam(ctx, d.ratio);
  if (!tp || !rp) return null;
  const frame = displayFrame(ctx, "V05", "Transfer", "oq-transfer");
  const graph = svg(doc, "svg", { class: "oq-transfer-svg", viewBox: "0 0 160 160", "aria-hidden": "true", focusable: "false" });
  const grid = svg(doc, "g", { class: "oq-grid" });
  [40, 80, 120].forEach(function (v) {
    grid.appendChild(svg(doc, "line", { x1: String(v), x2: String(v), y1: "0", y2: "160" }));
    grid.appendChild(svg(doc, "line", { x1: "0", x2: "160", y1: String(v), y2: String(v) }));
  });
  graph.appendChild(grid);
  graph.appendChild(svg(doc, "line", { class: "oq-unity", x1: "0", y1: "160", x2: "160", y2: "0" }));
  const thr = svg(doc, "line", { class: "oq-threshold", y1: "0", y2: "160" });
  const curve = svg(doc, "path", { class: "oq-curve" });
  graph.appendChild(thr);
  graph.appendChild(curve);
  const draw = function () {
    const c = transferCurve(ctx.values[tp.id], ctx.values[rp.id]);
    curve.setAttribute("d", pointsPath(c.points));
    thr.setAttribute("x1", fmt3(trX(c.t)));
    thr.setAttribute("x2", fmt3(trX(c.t)));
  };
  listenTo(ctx, [tp, rp], draw);
  draw();
  frame.appendChild(graph);
  return frame;
}
