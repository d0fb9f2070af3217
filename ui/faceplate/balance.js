// Balanced rows: the body's grid gets as many equal columns as make the
// panels fill their rows evenly (six panels where five fit give 3 + 3).
// A panel that holds only the output meter does not take a column of its
// own: it stands as a slim strip at the right end of the rows, as tall as
// they are together.

const BODY_GAP = 14;
const PANEL_MIN_DEFAULT = 200;

function balancedColumns(n, bodyWidth, paddingX, panelMin, gap) {
  if (n <= 0) return 1;
  const fit = Math.max(1, Math.floor((bodyWidth - paddingX + gap) / (panelMin + gap)));
  return Math.min(n, Math.ceil(n / Math.ceil(n / fit)));
}

// The meter strip when the body allows one: the meter-only panel comes
// last, and every wide panel (they span every row's width) comes before the
// first ordinary one, so the strip can span the ordinary rows alone.
// Returns {panel, wideBefore, normal} or null.
function meterStrip(panels) {
  const last = panels[panels.length - 1];
  if (!last || !last.classList.contains("oq-meter-only") || last.classList.contains("wide")) return null;
  let wideBefore = 0;
  let normal = 0;
  for (let i = 0; i < panels.length - 1; i++) {
    if (!panels[i].classList.contains("wide")) normal++;
    else if (normal > 0) return null;
    else wideBefore++;
  }
  return normal > 0 ? { panel: last, wideBefore: wideBefore, normal: normal } : null;
}

function watchBalance(ctx, body) {
  const win = ctx.win;
  const apply = function () {
    const cs = win.getComputedStyle(body);
    const min = parseFloat(cs.getPropertyValue("--panel-min"));
    const gap = parseFloat(cs.columnGap);
    const g = gap >= 0 ? gap : BODY_GAP;
    const panels = Array.prototype.slice.call(body.querySelectorAll(":scope > .oq-panel"));
    const strip = meterStrip(panels);
    let n = panels.filter(function (p) { return !p.classList.contains("wide"); }).length;
    // The layout width, not the drawn one: a page may show the faceplate
    // scaled.
    let width = body.clientWidth;
    if (strip) {
      strip.panel.style.removeProperty("grid-row");
      setVar(body, "grid-template-columns", "minmax(0, 1fr) max-content");
      setVar(strip.panel, "grid-column", "-2 / -1");
      width -= strip.panel.offsetWidth + g;
      n = strip.normal;
    }
    const cols = balancedColumns(n, width,
      (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0),
      min > 0 ? min : PANEL_MIN_DEFAULT, g);
    const template = "repeat(" + cols + ", minmax(0, 1fr))" + (strip ? " max-content" : "");
    body.setAttribute("data-cols", String(cols));
    setVar(body, "grid-template-columns", template);
    if (strip) setVar(strip.panel, "grid-row", (strip.wideBefore + 1) + " / span " + Math.ceil(strip.normal / cols));
  };
  ctx.relayout = apply;
  apply();
  if (typeof win.ResizeObserver === "function") {
    const ro = new win.ResizeObserver(apply);
    ro.observe(body);
    ctx.cleanups.push(function () { ro.disconnect(); });
  }
}
