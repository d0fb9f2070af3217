// Typing a value: a text field over the control, prefilled with the value
// text. Enter or leaving the field commits, Escape cancels.

const TYPE_IN_WIDTH = 96;

function openTypeIn(ctx, p, anchor) {
  closeMenu(ctx);
  if (ctx.typeIn) ctx.typeIn.cancel();
  const field = h(ctx.doc, "input", {
    type: "text", class: "oq-typein", "aria-label": paramName(p), spellcheck: "false", autocomplete: "off",
  });
  field.value = formatValue(p, ctx.values[p.id]);
  let done = false;
  const finish = function (commit) {
    if (done) return;
    done = true;
    ctx.typeIn = null;
    const text = field.value;
    if (field.parentNode) field.parentNode.removeChild(field);
    if (commit) {
      const v = parseValue(p, text);
      if (!isNaN(v)) gesture(ctx, p, v);
    }
    if (anchor.isConnected) anchor.focus({ preventScroll: true });
  };
  field.addEventListener("keydown", function (e) {
    e.stopPropagation();
    if (e.key === "Enter") { e.preventDefault(); finish(true); }
    else if (e.key === "Escape") { e.preventDefault(); finish(false); }
  });
  field.addEventListener("blur", function () { finish(true); });
  field.addEventListener("pointerdown", function (e) { e.stopPropagation(); });
  ctx.chassis.appendChild(field);
  setVar(field, "width", TYPE_IN_WIDTH + "px");
  placeInChassis(ctx, field, anchor, true);
  ctx.typeIn = { cancel: function () { finish(false); } };
  field.focus({ preventScroll: true });
  field.select();
}
