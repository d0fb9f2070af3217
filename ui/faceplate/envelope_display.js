// The envelope display (V03): a 600 x 140 drawing of attack, decay, sustain
// and release with a handle for each parameter that exists.

const ENV_W = 600, ENV_H = 140, ENV_TOP = 16, ENV_BOTTOM = 128;
const ENV_SEG = ENV_W / 4.2;

// n: normalised values {a, d, s, r}; flat: no decay and no sustain parameter.
function envelopePoints(n, flat) {
  const x0 = 8;
  const x1 = x0 + 10 + n.a * ENV_SEG;
  const x2 = x1 + 10 + n.d * ENV_SEG;
  const x3 = x2 + 0.9 * ENV_SEG;
  const x4 = x3 + 10 + n.r * ENV_SEG;
  const ys = flat ? ENV_TOP : ENV_TOP + (1 - n.s) * (ENV_BOTTOM - ENV_TOP);
  return [[x0, ENV_BOTTOM], [x1, ENV_TOP], [x2, ys], [x3, ys], [x4, ENV_BOTTOM]];
}

function envelopePath(pt) {
  const f = function (p) { return fmt3(p[0]) + " " + fmt3(p[1]); };
  return "M" + f(pt[0]) +
    " Q" + f([(pt[0][0] + pt[1][0]) / 2, pt[1][1] + 6]) + " " + f(pt[1]) +
    " Q" + f([pt[1][0] + 4, pt[2][1]]) + " " + f(pt[2]) +
    " L" + f(pt[3]) +
    " Q" + f([pt[3][0] + 6, ENV_BOTTOM]) + " " + f(pt[4]);
}

function buildEnvelope(ctx, d) {
  const doc = ctx.doc;
  const a = numericParam(ctx, d.attack);
  if (!a) return null;
  const dec = numericParam(ctx, d.decay), sus = numericParam(ctx, d.sustain), rel = numericParam(ctx, d.release);
  const frame = displayFrame(ctx, "V03", "Envelope", "oq-env");
  const graph = svg(doc, "svg", { class: "oq-graph", viewBox: "0 0 600 140", preserveAspectRatio: "none", "aria-hidden": "true", focusable: "false" });
  const mid = fmt3((ENV_TOP + ENV_BOTTOM) / 2);
  graph.appendChild(svg(doc, "g", { class: "oq-grid" }, svg(doc, "line", { x1: "0", x2: "600", y1: mid, y2: mid })));
  const fill = svg(doc, "path", { class: "oq-curve-fill" });
  const curve = svg(doc, "path", { class: "oq-curve" });
  graph.appendChild(fill);
  graph.appendChild(curve);
  const area = h(doc, "div", { class: "oq-graph-area" }, graph);
  const norm = function (p, dflt) { return p ? toNorm(p, ctx.values[p.id]) : dflt; };
  // [parameter, point index, vertical]
  const handles = [[a, 1, false], [dec, 2, false], [sus, 3, true], [rel, 4, false]].filter(function (x) { return x[0]; })
    .map(function (x) {
      const p = x[0];
      const el = h(doc, "div", { class: "oq-handle", "data-param": String(p.id) });
      let start = 0;
      const move = function (e, drag) {
        const r = graph.getBoundingClientRect();
        const n = x[2] ? start - (r.height > 0 ? (e.clientY - drag.y) / r.height : 0) * (ENV_H / (ENV_BOTTOM - ENV_TOP))
          : start + (r.width > 0 ? (e.clientX - drag.x) / r.width : 0) * (ENV_W / ENV_SEG);
        setUser(ctx, p, fromNorm(p, n), "change");
      };
      move.onDown = function () { start = toNorm(p, ctx.values[p.id]); };
      bindHandleDrag(ctx, el, [p], move);
      area.appendChild(el);
      return { el: el, index: x[1] };
    });
  const draw = function () {
    const pts = envelopePoints({ a: norm(a, 0.2), d: norm(dec, 0.3), s: norm(sus, 0.7), r: norm(rel, 0.4) }, !dec && !sus);
    const path = envelopePath(pts);
    curve.setAttribute("d", path);
    fill.setAttribute("d", path + " L" + fmt3(pts[0][0]) + " " + ENV_BOTTOM + " Z");
    handles.forEach(function (hd) {
      setVar(hd.el, "left", fmt3(pts[hd.index][0] / ENV_W * 100) + "%");
      setVar(hd.el, "top", fmt3(pts[hd.index][1] / ENV_H * 100) + "%");
    });
  };
  listenTo(ctx, [a, dec, sus, rel], draw);
  draw();
  frame.appendChild(area);
  return frame;
}
