// Display objects (from "ui/layout.json" or found automatically) turned into
// their elements, and what every display shares: a screen frame with a
// corner title, redraws whenever one of its parameters changes, and the
// pointer's position in drawing units.

function numericParam(ctx, id) {
  const p = (typeof id === "string" || typeof id === "number") ? ctx.paramById[id] : undefined;
  return p && isNumeric(p) ? p : null;
}

function anyParam(ctx, id) {
  return (typeof id === "string" || typeof id === "number") && ctx.paramById[id] ? ctx.paramById[id] : null;
}

// Redraws `draw` whenever one of the parameters changes, from the user or the host.
function listenTo(ctx, params, draw) {
  params.forEach(function (p) {
    if (!p) return;
    (ctx.listeners[p.id] = ctx.listeners[p.id] || []).push(draw);
  });
}

function displayFrame(ctx, code, corner, extraClass) {
  const doc = ctx.doc;
  return h(doc, "div", { class: "oq-display oq-screen" + (extraClass ? " " + extraClass : ""), "data-code": code },
    h(doc, "div", { class: "oq-display-corner" }, corner));
}

// The pointer in the units of a drawing w x h stretched over el.
function drawingPoint(el, e, w, hgt) {
  const r = el.getBoundingClientRect();
  return { x: r.width > 0 ? (e.clientX - r.left) / r.width * w : 0, y: r.height > 0 ? (e.clientY - r.top) / r.height * hgt : 0 };
}

function numberOr(v, d) {
  return typeof v === "number" && isFinite(v) ? v : d;
}

// A drag bound to one handle: begin for `params` on press, move(e, start)
// on every move, end for the same parameters on release or cancel.
function bindHandleDrag(ctx, el, params, move) {
  let drag = null;
  el.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    try { el.setPointerCapture(e.pointerId); } catch (err) { /* pointer already gone */ }
    drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
    params.forEach(function (p) { emitChange(ctx, p, "begin"); });
    if (move.onDown) move.onDown(e, drag);
  });
  el.addEventListener("pointermove", function (e) {
    if (drag && e.pointerId === drag.id) move(e, drag);
  });
  const end = function (e) {
    if (!drag || e.pointerId !== drag.id) return;
    drag = null;
    params.forEach(function (p) { emitChange(ctx, p, "end"); });
  };
  el.addEventListener("pointerup", end);
  el.addEventListener("pointercancel", end);
  el.addEventListener("lostpointercapture", end);
}

function buildDisplay(ctx, d) {
  if (!isPlainObject(d)) return null;
  const type = typeof d.type === "string" ? d.type.toUpperCase() : "";
  if (type === "E01") return buildFreqDisplay(ctx, d);
  if (type === "V03") return buildEnvelope(ctx, d);
  if (type === "V05") return buildTransfer(ctx, d);
  if (type === "V06") return buildXYPad(ctx, d);
  return null;
}
