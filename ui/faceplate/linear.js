// Linear controls: the vertical fader (L01), horizontal sliders (L02, L03
// bipolar, L06 dry/wet) and the value bar (L05).

// Track fill from a to b and the cap at v.
function drawTrack(el, t, bipolar) {
  const a = bipolar ? Math.min(t, 0.5) : 0, b = bipolar ? Math.max(t, 0.5) : t;
  setVar(el, "--a", fmt2(a));
  setVar(el, "--b", fmt2(b));
  setVar(el, "--v", fmt2(t));
}

function buildLinear(ctx, p, code) {
  const doc = ctx.doc;
  const label = h(doc, "span", { class: "oq-label" }, paramName(p));
  const value = h(doc, "span", { class: "oq-value" });
  let cell, control, opts, bipolar = false;
  if (code === "L01") {
    control = h(doc, "div", { class: "oq-fader", "data-code": code },
      h(doc, "div", { class: "oq-track" }, h(doc, "div", { class: "oq-fill" }), h(doc, "div", { class: "oq-cap" })));
    cell = h(doc, "div", { class: "oq-cell oq-cell-fader", "data-code": code, title: p.description || null }, control, label, value);
    opts = { mode: "absolute", axis: "v" };
    bipolar = isBipolar(p);
  } else if (code === "L05") {
    control = h(doc, "div", { class: "oq-vbar oq-screen", "data-code": code }, h(doc, "div", { class: "oq-fill" }), label, value);
    cell = h(doc, "div", { class: "oq-line oq-line-vbar", "data-code": code, title: p.description || null }, control);
    opts = { mode: "relative", axis: "h" };
  } else {
    control = h(doc, "div", { class: "oq-slider", "data-code": code },
      h(doc, "div", { class: "oq-track" }, h(doc, "div", { class: "oq-fill" }), h(doc, "div", { class: "oq-cap" })));
    cell = h(doc, "div", { class: "oq-line oq-line-slider", "data-code": code, title: p.description || null },
      h(doc, "div", { class: "oq-line-top" }, label, value), control,
      code === "L06" ? h(doc, "div", { class: "oq-ends" }, h(doc, "span", null, "Dry"), h(doc, "span", null, "Wet")) : null);
    opts = { mode: "absolute", axis: "h" };
    bipolar = code === "L03";
  }
  opts.cell = cell;
  opts.track = control.querySelector(".oq-track") || control;
  const draw = function () {
    const v = ctx.values[p.id];
    drawTrack(control, toNorm(p, v), bipolar);
    setText(value, formatValue(p, v));
    ariaValue(control, p, v);
  };
  bindContinuous(ctx, p, control, opts);
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}
