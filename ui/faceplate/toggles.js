// Two-state controls: toggle button with LED (B02), flip switch (B03) and
// check box (B08). A click is a gesture to the inverted value.

function buildToggle(ctx, p, code) {
  const doc = ctx.doc;
  const name = paramName(p);
  let btn, cell, value = null;
  if (code === "B03") {
    btn = h(doc, "button", { type: "button", class: "oq-flip", role: "switch", "aria-label": name, "data-code": code },
      h(doc, "span", { class: "oq-flip-lever" }));
    value = h(doc, "div", { class: "oq-value" });
    cell = h(doc, "div", { class: "oq-cell oq-cell-flip", "data-code": code, title: p.description || null },
      btn, h(doc, "div", { class: "oq-label" }, name), value);
  } else if (code === "B08") {
    btn = h(doc, "button", { type: "button", class: "oq-check", role: "checkbox", "data-code": code, title: p.description || null },
      h(doc, "span", { class: "oq-check-box" }, icon(doc, "oq-check-mark", "M5 12.5l4.5 4.5L19 7.5")),
      h(doc, "span", { class: "oq-label" }, name));
    cell = btn;
  } else {
    btn = h(doc, "button", { type: "button", class: "oq-btn oq-toggle", "data-code": code, title: p.description || null },
      h(doc, "span", { class: "oq-led" }), h(doc, "span", { class: "oq-label" }, name));
    cell = btn;
  }
  btn.addEventListener("click", function () {
    gesture(ctx, p, !ctx.values[p.id]);
    showStatus(ctx, p);
  });
  btn.addEventListener("contextmenu", function (e) {
    e.preventDefault();
    valueMenu(ctx, p, btn, false);
  });
  hoverStatus(ctx, p, btn, function () { return false; });
  const draw = function () {
    const on = !!ctx.values[p.id];
    btn.classList.toggle("on", on);
    if (code === "B02") btn.setAttribute("aria-pressed", on ? "true" : "false");
    else btn.setAttribute("aria-checked", on ? "true" : "false");
    if (value) setText(value, formatValue(p, on));
  };
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}
