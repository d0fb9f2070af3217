// Knobs (K01 knob, K02 bipolar, K03 stepped, K04 hero, K05 dot ring, K07
// small) drawn on a 100 x 100 view box: ticks, a 270-degree arc track with
// the value arc, the body and its pointer. The rotary selector (S05) reuses
// the face.

const KNOB_START_DEG = 135;
const KNOB_SWEEP_DEG = 270;
const ARC_RADIUS = 44;
const ARC_SEGMENTS = 27;
const DOT_COUNT = 24;

function knobPoint(r, t) {
  const a = (KNOB_START_DEG + KNOB_SWEEP_DEG * t) * Math.PI / 180;
  return [50 + r * Math.cos(a), 50 + r * Math.sin(a)];
}

function fmt2(x) { return String(Math.round(x * 1000) / 1000); }

// A full circle from the arc's start, clockwise on screen; with a path length
// of 100 the 270-degree sweep is 75 long.
function arcPath() {
  const a = knobPoint(ARC_RADIUS, 0), b = knobPoint(ARC_RADIUS, 180 / KNOB_SWEEP_DEG);
  return "M" + fmt2(a[0]) + " " + fmt2(a[1]) + " A44 44 0 1 1 " + fmt2(b[0]) + " " + fmt2(b[1]) +
    " A44 44 0 1 1 " + fmt2(a[0]) + " " + fmt2(a[1]);
}

function tickCount(p, code) {
  if (code !== "K03") return 11;
  const steps = p.type === "int" ? Math.round(highOf(p) - lowOf(p)) : Math.round((highOf(p) - lowOf(p)) / (stepOf(p) || 1));
  return Math.max(2, Math.min(13, steps + 1));
}

function ticksGroup(doc, n, always) {
  const g = svg(doc, "g", { class: "oq-ticks" + (always ? " always" : "") });
  for (let i = 0; i < n; i++) {
    const t = n > 1 ? i / (n - 1) : 0;
    const a = knobPoint(49, t), b = knobPoint(55, t);
    g.appendChild(svg(doc, "line", { x1: fmt2(a[0]), y1: fmt2(a[1]), x2: fmt2(b[0]), y2: fmt2(b[1]) }));
  }
  return g;
}

function segmentDashes() {
  const gap = 75 / ARC_SEGMENTS - 0.9;
  const parts = [];
  for (let i = 0; i < ARC_SEGMENTS; i++) parts.push("0.9", fmt2(gap));
  parts.push("0.9", "100");
  return parts.join(" ");
}

// The knob face: returns {el, draw(t)} where t is the position 0..1.
function knobFace(doc, code, size, ticks, alwaysTicks) {
  const face = svg(doc, "svg", { class: "oq-knob-svg", viewBox: "0 0 100 100", "aria-hidden": "true", focusable: "false" });
  let drawArc = null, drawDots = null;
  if (code === "K05") {
    const dots = [];
    for (let i = 0; i < DOT_COUNT; i++) {
      const a = (-90 + 360 * i / DOT_COUNT) * Math.PI / 180;
      const d = svg(doc, "circle", { class: "oq-dot", cx: fmt2(50 + 45 * Math.cos(a)), cy: fmt2(50 + 45 * Math.sin(a)), r: "2.8" });
      dots.push(d);
      face.appendChild(d);
    }
    drawDots = function (t) {
      const lit = Math.round(t * (DOT_COUNT - 1));
      dots.forEach(function (d, i) { d.classList.toggle("on", i === lit); });
    };
  } else {
    if (ticks > 0) face.appendChild(ticksGroup(doc, ticks, alwaysTicks));
    if (code !== "S05") {
      const path = arcPath();
      face.appendChild(svg(doc, "path", { class: "oq-arc-track", d: path, pathLength: "100", "stroke-dasharray": "75 100" }));
      const value = svg(doc, "path", { class: "oq-arc-value", d: path, pathLength: "100" });
      face.appendChild(value);
      face.appendChild(svg(doc, "path", { class: "oq-arc-seg", d: path, pathLength: "100", "stroke-dasharray": segmentDashes() }));
      drawArc = function (t) {
        const a = code === "K02" ? Math.min(t, 0.5) : 0, b = code === "K02" ? Math.max(t, 0.5) : t;
        value.setAttribute("stroke-dasharray", "0 " + fmt2(75 * a) + " " + fmt2(75 * (b - a)) + " 100");
      };
    }
  }
  const body = h(doc, "div", { class: "oq-knob-body" }, h(doc, "div", { class: "oq-knob-ptr" }));
  const el = h(doc, "div", { class: "oq-knob", "data-code": code, "data-size": size }, face, body);
  return {
    el: el,
    draw: function (t) {
      if (drawArc) drawArc(t);
      if (drawDots) drawDots(t);
      setVar(el, "--rot", fmt2(code === "K05" ? t * 330 : -135 + KNOB_SWEEP_DEG * t) + "deg");
    },
  };
}

function knobSize(code, hint, hero) {
  const s = hintSize(hint);
  if (s) return s;
  if (code === "K04") return "hero";
  if (code === "K07") return "s";
  return hero ? "xl" : "m";
}

function buildKnob(ctx, p, code, hint, hero) {
  const doc = ctx.doc;
  const size = knobSize(code, hint, hero);
  const face = knobFace(doc, code, size, code === "K05" ? 0 : tickCount(p, code), code === "K03");
  const label = h(doc, "div", { class: "oq-label" }, paramName(p));
  const value = h(doc, "div", { class: "oq-value" });
  const cell = h(doc, "div", { class: "oq-cell oq-cell-knob" + (hero ? " hero" : ""), "data-code": code, title: p.description || null },
    face.el, label, value);
  const draw = function () {
    const v = ctx.values[p.id];
    face.draw(toNorm(p, v));
    setText(value, formatValue(p, v));
    ariaValue(face.el, p, v);
  };
  bindContinuous(ctx, p, face.el, { mode: "relative", axis: "v", cell: cell });
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}
