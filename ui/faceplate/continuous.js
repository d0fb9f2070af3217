// The shared interaction of continuous controls (knobs, faders, sliders,
// value bars, number boxes): drags, double-click, context menu, wheel, keys.

const DRAG_PX_VERTICAL = 150;
const DRAG_PX_HORIZONTAL = 200;
const FINE_DRAG = 0.15;

function copyValue(ctx, p) {
  try {
    const clip = ctx.win.navigator.clipboard;
    const done = clip && clip.writeText(formatValue(p, ctx.values[p.id]));
    if (done && typeof done.catch === "function") done.catch(function () {});
  } catch (e) { /* no clipboard: nothing to copy into */ }
}

function valueMenu(ctx, p, anchor, numeric) {
  const items = [{ label: "Reset to default", hint: "Double-click", run: function () { gesture(ctx, p, defaultOf(p)); } }];
  if (numeric) items.push({ label: "Type a value\u2026", hint: "Ctrl-click", run: function () { openTypeIn(ctx, p, anchor); } });
  items.push({ separator: true });
  items.push({ label: "Copy value", run: function () { copyValue(ctx, p); } });
  openMenu(ctx, anchor, items, paramName(p));
}

function hoverStatus(ctx, p, el, isDragging) {
  el.addEventListener("pointerenter", function () { showStatus(ctx, p); });
  el.addEventListener("pointerleave", function () { if (!isDragging()) showStatus(ctx, null); });
}

// o.mode: "relative" or "absolute"; o.axis: "v" or "h"; o.track: the element
// an absolute drag measures against; o.cell: the enclosing control cell.
function bindContinuous(ctx, p, el, o) {
  let drag = null;
  el.setAttribute("tabindex", "0");
  el.setAttribute("role", "slider");
  el.setAttribute("aria-label", paramName(p));

  const setActive = function (on) {
    el.classList.toggle("active", on);
    if (o.cell) o.cell.classList.toggle("active", on);
  };
  const trackFraction = function (e) {
    const r = (o.track || el).getBoundingClientRect();
    if (o.axis === "v") return r.height > 0 ? 1 - (e.clientY - r.top) / r.height : 0;
    return r.width > 0 ? (e.clientX - r.left) / r.width : 0;
  };
  const relativeValue = function (e) {
    let dist = o.axis === "v" ? (drag.y - e.clientY) / DRAG_PX_VERTICAL : (e.clientX - drag.x) / DRAG_PX_HORIZONTAL;
    if (e.shiftKey) dist *= FINE_DRAG;
    return fromNorm(p, drag.start + dist);
  };
  const endDrag = function () {
    if (!drag) return;
    drag = null;
    setActive(false);
    emitChange(ctx, p, "end");
  };

  el.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    if (e.ctrlKey || e.metaKey) {
      openTypeIn(ctx, p, el);
      return;
    }
    el.focus({ preventScroll: true });
    try { el.setPointerCapture(e.pointerId); } catch (err) { /* pointer already gone */ }
    drag = { id: e.pointerId, x: e.clientX, y: e.clientY, start: toNorm(p, ctx.values[p.id]) };
    setActive(true);
    emitChange(ctx, p, "begin");
    showStatus(ctx, p);
    if (o.mode === "absolute") setUser(ctx, p, fromNorm(p, trackFraction(e)), "change");
  });
  el.addEventListener("pointermove", function (e) {
    if (!drag || e.pointerId !== drag.id) return;
    setUser(ctx, p, o.mode === "absolute" ? fromNorm(p, trackFraction(e)) : relativeValue(e), "change");
  });
  el.addEventListener("pointerup", function (e) { if (drag && e.pointerId === drag.id) endDrag(); });
  el.addEventListener("pointercancel", function (e) { if (drag && e.pointerId === drag.id) endDrag(); });
  el.addEventListener("lostpointercapture", function (e) { if (drag && e.pointerId === drag.id) endDrag(); });

  el.addEventListener("dblclick", function (e) {
    e.preventDefault();
    gesture(ctx, p, defaultOf(p));
  });
  el.addEventListener("contextmenu", function (e) {
    e.preventDefault();
    valueMenu(ctx, p, el, true);
  });
  el.addEventListener("wheel", function (e) {
    e.preventDefault();
    // Shift turns many mice's vertical wheel into a horizontal one.
    const d = e.deltaY || (e.shiftKey ? e.deltaX : 0);
    if (!d) return;
    const by = (e.shiftKey ? 0.005 : 0.025) * -Math.sign(d);
    gesture(ctx, p, fromNorm(p, toNorm(p, ctx.values[p.id]) + by));
    showStatus(ctx, p);
  }, { passive: false });
  el.addEventListener("keydown", function (e) {
    const pos = toNorm(p, ctx.values[p.id]);
    const u = unitStep(p, e.shiftKey);
    let to = null;
    switch (e.key) {
      case "ArrowUp": case "ArrowRight": to = pos + u; break;
      case "ArrowDown": case "ArrowLeft": to = pos - u; break;
      case "PageUp": to = pos + 0.1; break;
      case "PageDown": to = pos - 0.1; break;
      case "Home": to = 0; break;
      case "End": to = 1; break;
      case "Enter":
        e.preventDefault();
        openTypeIn(ctx, p, el);
        return;
      default: return;
    }
    e.preventDefault();
    gesture(ctx, p, fromNorm(p, to));
    showStatus(ctx, p);
  });
  hoverStatus(ctx, p, el, function () { return drag !== null; });
}

// Accessible value of a continuous control.
function ariaValue(el, p, v) {
  el.setAttribute("aria-valuemin", String(Math.min(lowOf(p), highOf(p))));
  el.setAttribute("aria-valuemax", String(Math.max(lowOf(p), highOf(p))));
  el.setAttribute("aria-valuenow", String(Number(v)));
  el.setAttribute("aria-valuetext", formatValue(p, v));
}
