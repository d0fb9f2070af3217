// Displays (EQ and filter responses, envelope, transfer curve, XY pad) and
// the output meter's drawing. The layout already reserves their places;
// until the drawings exist, no display is found automatically, a display
// object builds nothing (its panel keeps its controls), and the meter block
// is an empty box in its panel.

function automaticDisplays(params) {
  return [];
}

function buildDisplay(ctx, d) {
  return null;
}

function buildMeter(ctx) {
  return h(ctx.doc, "div", { class: "oqfp-meter", role: "img", "aria-label": "Output level" });
}
