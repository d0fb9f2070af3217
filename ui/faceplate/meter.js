// The output meter: two bars (L, R) with clip LEDs and peak lines, or a VU
// needle when the skin's meter style is "needle". Both follow the host's
// level function on every animation frame with their own ballistics.

const METER_RISE = 0.6, METER_FALL = 0.12;
const PEAK_HOLD_MS = 700, PEAK_FALL = 0.008, CLIP_MS = 600, CLIP_DB = -0.1;
const NEEDLE_REST = -48;

function meterState() {
  return { bars: [{ level: 0, peak: 0, peakAt: -Infinity }, { level: 0, peak: 0, peakAt: -Infinity }], clipAt: -Infinity, angle: NEEDLE_REST, lit: false };
}

// The linear peak the level function gives, 0 when it throws or gives no number.
function readLevel(fn) {
  try {
    const v = Number(fn());
    return isFinite(v) ? v : 0;
  } catch (e) {
    return 0;
  }
}

// One animation frame at time `now` (ms) with linear peak `peak`.
function meterTick(m, peak, now) {
  const db = peak > 0 ? 20 * Math.log10(peak) : -90;
  const target = clamp01((db + 60) / 66);
  m.bars.forEach(function (b) {
    b.level += (target - b.level) * (target > b.level ? METER_RISE : METER_FALL);
    if (b.level > b.peak) {
      b.peak = b.level;
      b.peakAt = now;
    } else if (now - b.peakAt >= PEAK_HOLD_MS) {
      b.peak = Math.max(b.level, b.peak - PEAK_FALL);
    }
  });
  if (db >= CLIP_DB) m.clipAt = now;
  m.lit = now - m.clipAt < CLIP_MS;
  m.angle += (NEEDLE_REST + 96 * clamp01((db + 20) / 23) - m.angle) * 0.1;
  return m;
}

function buildMeter(ctx) {
  const doc = ctx.doc;
  const bars = ["L", "R"].map(function (name) {
    const led = h(doc, "div", { class: "oq-clip-led" });
    const fill = h(doc, "div", { class: "oq-meter-fill" });
    const pk = h(doc, "div", { class: "oq-meter-peak" });
    const el = h(doc, "div", { class: "oq-meter-bar", "data-ch": name }, led,
      h(doc, "div", { class: "oq-meter-track" }, fill, h(doc, "div", { class: "oq-meter-segs" }), pk),
      h(doc, "div", { class: "oq-meter-name" }, name));
    return { el: el, led: led };
  });
  const face = svg(doc, "svg", { class: "oq-vu-face", viewBox: "0 0 120 70", "aria-hidden": "true", focusable: "false" },
    svg(doc, "path", { class: "oq-vu-scale", d: "M 17.5 44.3 A 60 60 0 0 1 102.5 44.3" }),
    svg(doc, "path", { class: "oq-vu-red", d: "M 89.3 34.4 A 60 60 0 0 1 102.5 44.3" }));
  const needle = h(doc, "div", { class: "oq-vu-needle" });
  const block = h(doc, "div", { class: "oqfp-meter", role: "img", "aria-label": "Output level" },
    h(doc, "div", { class: "oq-meters" }, bars.map(function (b) { return b.el; })),
    h(doc, "div", { class: "oq-vu" }, face, h(doc, "div", { class: "oq-vu-label" }, "VU"), needle));
  ctx.meter = { bars: bars, needle: needle, state: meterState() };
  return block;
}

function drawMeter(mv) {
  const m = mv.state;
  mv.bars.forEach(function (b, i) {
    setVar(b.el, "--lv", fmt3(m.bars[i].level));
    setVar(b.el, "--pk", fmt3(m.bars[i].peak));
    b.led.classList.toggle("on", m.lit);
  });
  setVar(mv.needle, "--needle", fmt3(m.angle) + "deg");
}

function startMeter(ctx) {
  const mv = ctx.meter;
  if (!mv || !ctx.level) return;
  const win = ctx.win;
  let frame = 0;
  const tick = function (now) {
    meterTick(mv.state, readLevel(ctx.level), now);
    drawMeter(mv);
    frame = win.requestAnimationFrame(tick);
  };
  drawMeter(mv);
  frame = win.requestAnimationFrame(tick);
  ctx.cleanups.push(function () { win.cancelAnimationFrame(frame); });
}
