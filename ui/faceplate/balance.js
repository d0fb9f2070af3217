// Balanced rows: the body's grid gets as many equal columns as make the
// panels fill their rows evenly (six panels where five fit give 3 + 3).

const BODY_GAP = 14;
const PANEL_MIN_DEFAULT = 200;

function balancedColumns(n, bodyWidth, paddingX, panelMin, gap) {
  if (n <= 0) return 1;
  const fit = Math.max(1, Math.floor((bodyWidth - paddingX + gap) / (panelMin + gap)));
  return Math.min(n, Math.ceil(n / Math.ceil(n / fit)));
}

function watchBalance(ctx, body) {
  const win = ctx.win;
  const apply = function () {
    const cs = win.getComputedStyle(body);
    const min = parseFloat(cs.getPropertyValue("--panel-min"));
    const gap = parseFloat(cs.columnGap);
    const n = body.querySelectorAll(":scope > .oq-panel:not(.wide)").length;
    const cols = balancedColumns(n, body.getBoundingClientRect().width,
      (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0),
      min > 0 ? min : PANEL_MIN_DEFAULT, gap >= 0 ? gap : BODY_GAP);
    if (body.getAttribute("data-cols") !== String(cols)) {
      body.setAttribute("data-cols", String(cols));
      setVar(body, "grid-template-columns", "repeat(" + cols + ", minmax(0, 1fr))");
    }
  };
  apply();
  if (typeof win.ResizeObserver === "function") {
    const ro = new win.ResizeObserver(apply);
    ro.observe(body);
    ctx.cleanups.push(function () { ro.disconnect(); });
  }
}
