// The stepper (S03): down, value, up. An enum moves one option, a number one
// step; both stop at the ends.

function stepperTarget(p, v, dir) {
  if (paramKind(p) === "enum") {
    const opts = optionsOf(p);
    let i = -1;
    for (let k = 0; k < opts.length; k++) if (opts[k].value === v) { i = k; break; }
    if (!opts.length) return v;
    const j = Math.max(0, Math.min(opts.length - 1, i + dir));
    return opts[j].value;
  }
  const step = stepOf(p) || 1;
  const next = clampToRange(p, Number(v) + dir * step);
  return p.type === "int" ? Math.round(next) : Number(next.toPrecision(12));
}

function buildStepper(ctx, p) {
  const doc = ctx.doc;
  const name = paramName(p);
  const down = h(doc, "button", { type: "button", class: "oq-step-btn oq-step-down", "aria-label": name + " down" }, chevronIcon(doc, "down"));
  const up = h(doc, "button", { type: "button", class: "oq-step-btn oq-step-up", "aria-label": name + " up" }, chevronIcon(doc, "up"));
  const value = h(doc, "div", { class: "oq-value oq-step-value", "aria-live": "polite" });
  const box = h(doc, "div", { class: "oq-stepper oq-screen", "data-code": "S03" }, down, value, up);
  const cell = h(doc, "div", { class: "oq-cell oq-cell-stepper", "data-code": "S03", title: p.description || null },
    box, h(doc, "div", { class: "oq-label" }, name));
  [[down, -1], [up, 1]].forEach(function (b) {
    b[0].addEventListener("click", function () {
      gesture(ctx, p, stepperTarget(p, ctx.values[p.id], b[1]));
      showStatus(ctx, p);
    });
  });
  hoverStatus(ctx, p, box, function () { return false; });
  const draw = function () { setText(value, formatValue(p, ctx.values[p.id])); };
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}
