// The XY pad (V06): two parameters as one dot on a square pad, x from left
// to right and y from bottom to top.

function buildXYPad(ctx, d) {
  const doc = ctx.doc;
  const xp = numericParam(ctx, d.x), yp = numericParam(ctx, d.y);
  if (!xp || !yp) return null;
  const hLine = h(doc, "div", { class: "oq-xy-line h" }), vLine = h(doc, "div", { class: "oq-xy-line v" });
  const dot = h(doc, "div", { class: "oq-xy-dot" });
  const pad = h(doc, "div", { class: "oq-xy", "data-code": "V06", role: "group", "aria-label": paramName(xp) + " / " + paramName(yp) },
    vLine, hLine, dot,
    h(doc, "div", { class: "oq-xy-name x" }, paramName(xp)), h(doc, "div", { class: "oq-xy-name y" }, paramName(yp)));
  const fromPointer = function (e) {
    const pt = drawingPoint(pad, e, 1, 1);
    setUser(ctx, xp, fromNorm(xp, pt.x), "change");
    setUser(ctx, yp, fromNorm(yp, 1 - pt.y), "change");
  };
  fromPointer.onDown = fromPointer;
  bindHandleDrag(ctx, pad, [xp, yp], fromPointer);
  const draw = function () {
    const x = toNorm(xp, ctx.values[xp.id]) * 100, y = (1 - toNorm(yp, ctx.values[yp.id])) * 100;
    setVar(dot, "left", fmt3(x) + "%");
    setVar(dot, "top", fmt3(y) + "%");
    setVar(vLine, "left", fmt3(x) + "%");
    setVar(hLine, "top", fmt3(y) + "%");
  };
  listenTo(ctx, [xp, yp], draw);
  draw();
  return h(doc, "div", { class: "oq-xy-wrap" }, pad);
}
