// The chassis (C01) and its fixed parts: screws, art and texture layers, the
// header (C02) with wordmark, preset bar and power button (B04), and the
// footer (C11) with the status line and the "Made with Orquilo" mark (X09).

function buildHeader(ctx, presets) {
  const doc = ctx.doc, plugin = ctx.plugin;
  const title = typeof plugin.name === "string" ? plugin.name : String(plugin.id || "");
  const header = h(doc, "header", { class: "oq-header" },
    h(doc, "div", { class: "oq-lightbar", "aria-hidden": "true" }),
    h(doc, "div", { class: "oq-wordmark" },
      h(doc, "span", { class: "oq-title", title: title }, title),
      h(doc, "span", { class: "oq-badge" }, plugin.kind === "instrument" ? "Instrument" : "Effect")),
    h(doc, "div", { class: "oq-spacer" }));
  if (presets.length) header.appendChild(buildPresetBar(ctx, presets));
  if (typeof ctx.onBypass === "function") {
    const power = h(doc, "button", { type: "button", class: "oq-power", "data-code": "B04", "aria-label": "Power", title: "Power" }, powerIcon(doc));
    power.addEventListener("click", function () {
      setBypassDisplay(ctx, !ctx.bypassed);
      ctx.onBypass(ctx.bypassed);
    });
    ctx.powerButton = power;
    header.appendChild(power);
  }
  return header;
}

function setBypassDisplay(ctx, b) {
  ctx.bypassed = !!b;
  ctx.root.classList.toggle("bypassed", ctx.bypassed);
  if (ctx.powerButton) {
    ctx.powerButton.classList.toggle("on", !ctx.bypassed);
    ctx.powerButton.setAttribute("aria-pressed", ctx.bypassed ? "false" : "true");
  }
}

function buildFooter(ctx) {
  const doc = ctx.doc;
  const img = h(doc, "img", { class: "oq-mark-img", alt: "", width: "14", height: "14" });
  img.src = MARK_IMAGE;
  ctx.statusEl = h(doc, "div", { class: "oq-status", role: "status" });
  showStatus(ctx, null);
  return h(doc, "footer", { class: "oq-footer" }, ctx.statusEl,
    h(doc, "div", { class: "oq-mark", "data-code": "X09" }, img, h(doc, "span", null, "Made with Orquilo")));
}

function buildChassis(ctx, plan) {
  const doc = ctx.doc;
  const chassis = h(doc, "div", { class: "oq-chassis", "data-code": "C01" },
    h(doc, "div", { class: "oq-screws", "aria-hidden": "true" },
      h(doc, "span", { class: "oq-screw tl" }), h(doc, "span", { class: "oq-screw tr" }),
      h(doc, "span", { class: "oq-screw bl" }), h(doc, "span", { class: "oq-screw br" })),
    h(doc, "div", { class: "oq-art", "aria-hidden": "true" }),
    h(doc, "div", { class: "oq-tex oq-tex-grain", "aria-hidden": "true" }),
    h(doc, "div", { class: "oq-tex oq-tex-brushed", "aria-hidden": "true" }),
    h(doc, "div", { class: "oq-tex oq-tex-ruled", "aria-hidden": "true" }));
  ctx.chassis = chassis;
  chassis.appendChild(buildHeader(ctx, presetList(ctx.plugin)));
  const body = h(doc, "div", { class: "oq-body" });
  plan.panels.forEach(function (pn) {
    const panel = buildPanel(ctx, pn, plan.hints);
    if (panel) body.appendChild(panel);
  });
  chassis.appendChild(body);
  if (plan.advanced.length) chassis.appendChild(buildDrawer(ctx, plan.advanced, plan.hints));
  chassis.appendChild(buildFooter(ctx));
  ctx.body = body;
  return chassis;
}
