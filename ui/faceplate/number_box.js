// The number box (N01): the value text in a screen box, dragged vertically.

function buildNumberBox(ctx, p) {
  const doc = ctx.doc;
  const box = h(doc, "div", { class: "oq-numbox oq-screen", "data-code": "N01" });
  const cell = h(doc, "div", { class: "oq-cell oq-cell-numbox", "data-code": "N01", title: p.description || null },
    box, h(doc, "div", { class: "oq-label" }, paramName(p)));
  const draw = function () {
    const v = ctx.values[p.id];
    setText(box, formatValue(p, v));
    ariaValue(box, p, v);
  };
  bindContinuous(ctx, p, box, { mode: "relative", axis: "v", cell: cell });
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}
