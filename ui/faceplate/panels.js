// Drawing the body's panels: each control built from its element code, then
// arranged as the section label, the display, the row of switches and
// choices, the knob row and the column of horizontal controls (beside the
// meter block when the panel holds it).

function buildControl(ctx, p, hints) {
  const hint = hints[p.id];
  const code = elementFor(p, hint);
  const kind = paramKind(p);
  const hero = hintSize(hint) === "hero" || code === "K04" || ctx.heroIds.indexOf(p.id) >= 0;
  let el;
  if (kind === "bool") el = buildToggle(ctx, p, code);
  else if (kind === "enum") {
    el = code === "S01" ? buildDropdown(ctx, p) : code === "S03" ? buildStepper(ctx, p)
      : code === "S05" ? buildRotary(ctx, p) : buildSegments(ctx, p, code);
  } else if (code.charAt(0) === "L") el = buildLinear(ctx, p, code);
  else if (code === "N01") el = buildNumberBox(ctx, p);
  else if (code === "S03") el = buildStepper(ctx, p);
  else el = buildKnob(ctx, p, code, hint, hero);
  el.setAttribute("data-param", String(p.id));
  return { el: el, code: code, kind: kind };
}

// A panel with nothing to show (no title, no controls, no meter and a
// display that cannot be built) is not drawn; returns null then.
function buildPanel(ctx, pn, hints) {
  const doc = ctx.doc;
  const display = pn.display ? buildDisplay(ctx, pn.display) : null;
  if (!display && !pn.params.length && !pn.hasMeter && !pn.title) return null;
  const panel = h(doc, "section", { class: "oq-panel" + (pn.wide ? " wide" : ""), role: "group", "aria-label": pn.title || null });
  if (pn.title) panel.appendChild(h(doc, "div", { class: "oq-section" }, pn.title));
  if (display) {
    // A screen whose corner would repeat the panel's title ("Filter" in
    // the panel "Filter") leaves the word to the title.
    const corner = display.querySelector(".oq-display-corner");
    if (corner && pn.title && corner.textContent.toLowerCase() === String(pn.title).trim().toLowerCase()) corner.hidden = true;
    panel.appendChild(display);
  }
  const choices = h(doc, "div", { class: "oq-row oq-row-choices" });
  const knobs = h(doc, "div", { class: "oq-row oq-row-knobs" });
  const lines = h(doc, "div", { class: "oq-col oq-col-lines" });
  pn.params.forEach(function (p) {
    const c = buildControl(ctx, p, hints);
    if (c.kind !== "number") choices.appendChild(c.el);
    else if (HORIZONTAL_CODES.indexOf(c.code) >= 0) lines.appendChild(c.el);
    else knobs.appendChild(c.el);
  });
  if (choices.firstChild) panel.appendChild(choices);
  const main = [knobs.firstChild ? knobs : null, lines.firstChild ? lines : null];
  if (pn.hasMeter && !display && !pn.params.length) {
    // The meter alone: a slim strip beside the other panels (balance.js),
    // not a panel's worth of empty space.
    panel.classList.add("oq-meter-only");
    panel.appendChild(buildMeter(ctx));
  } else if (pn.hasMeter) {
    panel.appendChild(h(doc, "div", { class: "oq-meter-row" }, h(doc, "div", { class: "oq-meter-main" }, main), buildMeter(ctx)));
  } else {
    main.forEach(function (m) { if (m) panel.appendChild(m); });
  }
  return panel;
}

function buildDrawer(ctx, advanced, hints) {
  const doc = ctx.doc;
  const row = h(doc, "div", { class: "oq-row oq-row-adv" });
  advanced.forEach(function (p) { row.appendChild(buildControl(ctx, p, hints).el); });
  return h(doc, "details", { class: "oq-drawer" },
    h(doc, "summary", { class: "oq-drawer-summary" }, h(doc, "span", null, "Advanced"), chevronIcon(doc, "down")), row);
}
